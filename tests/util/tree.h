// A private directory tree for one test, removed when the test ends.
#pragma once

#include <string>

namespace svtest {

class TempTree {
public:
	TempTree();
	~TempTree();
	TempTree(const TempTree&) = delete;
	TempTree& operator=(const TempTree&) = delete;

	const std::string& root() const { return root_; }

	// root + "/" + rel (rel may start with '/').
	std::string path(const std::string& rel) const;

	// Writes data to rel, creating parent directories; returns the full path.
	std::string write(const std::string& rel, const std::string& data, int mode = 0644) const;

	// Creates directory rel and its parents; returns the full path.
	std::string mkdir(const std::string& rel) const;

	// The whole content of rel ("" when missing).
	std::string read(const std::string& rel) const;

	bool exists(const std::string& rel) const;

private:
	std::string root_;
};

}  // namespace svtest
