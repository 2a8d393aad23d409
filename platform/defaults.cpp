/*
 * Scans the stream that open left in file_ afresh for each lookup, keeping no parsed settings
 * between calls.
 */
#include "defaults.h"

#include <cstdlib>
#include <cstring>

namespace svadm {

bool DefaultsFile::open(const std::string& path)
{
	file_.reset(std::fopen(path.c_str(), "r"));
	return file_ != nullptr;
}

std::optional<std::string> DefaultsFile::read(const std::string& key)
{
	if (!file_)
		return std::nullopt;
	std::rewind(file_.get());
	char* line = nullptr;
	size_t cap = 0;
	ssize_t len;
	std::optional<std::string> found;
	while ((len = getline(&line, &cap, file_.get())) >= 0) {
		if (static_cast<size_t>(len) < key.size() || std::memcmp(line, key.data(), key.size()) != 0)
			continue;
		if (len > 0 && line[len - 1] == '\n')
			--len;
		// With key "A=", the 11 bytes of "A=/dev/fd0\n" drop to 10 without the newline, leaving 8
		// for "/dev/fd0".
		found.emplace(line + key.size(), static_cast<size_t>(len) - key.size());
		break;
	}
	std::free(line);
	return found;
}

}  // namespace svadm
