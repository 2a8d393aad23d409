// Helpers for the DOS library's own tests, which run it in-process.
#pragma once

#include <fcntl.h>
#include <string>

#include "image.h"
#include "tree.h"

namespace libtest {

// What a fatal error of the library throws in these tests, in place of
// ending the process.
struct Fatal {
	int status;
};

// Makes fatal errors throw Fatal and points SVADM_ROOT at a private tree
// (with tmp/ for device locks) for the whole test process.  Call first.
void setup();
const std::string& root();

// A disk image saved to a private file and opened with the library:
// opendisk, buffers, readfat.  Throws when any of them fails.
class OpenDisk {
public:
	explicit OpenDisk(const dosimg::Image& img, int flags = O_RDWR);
	~OpenDisk();
	OpenDisk(const OpenDisk&) = delete;
	OpenDisk& operator=(const OpenDisk&) = delete;

	const std::string& path() const { return path_; }
	// The image as the library has left it on disk.
	dosimg::Image reload() const { return dosimg::Image::load(path_); }

private:
	svtest::TempTree tree_;
	std::string path_;
};

}  // namespace libtest
