// The system's defaults-file reader.
//
// A defaults file is text, one setting per line, such as "A=/dev/fd0".
// Looking a key up finds the first line that starts with the key and gives
// the rest of that line, its newline removed.  Callers pass the whole key
// including its '=' ("A=", "KERNEL=").
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace svadm {

class DefaultsFile {
public:
	// Opens path, closing any file opened before.  Returns true on success.
	bool open(const std::string& path);
	void close() { file_.reset(); }
	bool isopen() const { return file_ != nullptr; }

	// Returns the text after the first line starting with key, or nothing
	// when the file is not open or has no such line.  Each call reads the
	// file from its start.
	std::optional<std::string> read(const std::string& key);

private:
	struct Closer {
		void operator()(std::FILE* f) const { std::fclose(f); }
	};
	std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace svadm
