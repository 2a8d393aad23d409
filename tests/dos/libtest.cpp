/*
 * Runs the DOS library inside the test process, with fatal errors turned into exceptions and a
 * private tree and image file to work on.
 */
#include "libtest.h"

#include <fcntl.h>
#include <stdexcept>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

#include "operand.h"
#include "disk.h"

namespace libtest {

namespace {

[[noreturn]] void thrower(int status)
{
	throw Fatal{status};
}

}  // namespace

// The process's tree.  A forked child that ends through exit() must not
// remove it under its parent.
struct ProcessTree {
	std::unique_ptr<svtest::TempTree> tree = std::make_unique<svtest::TempTree>();
	pid_t owner = getpid();
	~ProcessTree()
	{
		if (getpid() != owner)
			(void)tree.release();
	}
};

const std::string& root()
{
	static ProcessTree p;
	// Initialised once, so later calls neither repeat the mkdir nor set SVADM_ROOT again.
	static const bool ready = [] {
		p.tree->mkdir("tmp");
		setenv("SVADM_ROOT", p.tree->root().c_str(), 1);
		return true;
	}();
	(void)ready;
	return p.tree->root();
}

void setup()
{
	root();
	dos::setexithook(thrower);
	dos::progname = "doslib";
	dos::exitstatus = 0;
}

OpenDisk::OpenDisk(const dosimg::Image& img, int flags) : path_(tree_.path("disk.img"))
{
	img.save(path_);
	if (!dos::opendisk(path_, flags))
		throw std::runtime_error("opendisk failed");
	if (!dos::allocbuffers() || !dos::readfat())
		throw std::runtime_error("FAT not readable");
}

OpenDisk::~OpenDisk()
{
	// Runs before path_ and tree_ are destroyed, so the disk is closed while its file still
	// exists.
	dos::closedisk();
}

}  // namespace libtest
