/*
 * Runs losetup, mke2fs and mount through the shell; each destructor undoes only what its
 * constructor managed, and a failed command leaves its reason in why_.
 */
#include "loopdev.h"

#include <unistd.h>

#include "run.h"

namespace loopdev {

namespace {

svtest::RunResult shell(const std::string& script, const std::vector<std::string>& args)
{
	// After -c, sh takes the word behind the script as $0, so args begin at $1 and never become
	// script text.
	std::vector<std::string> a{"-c", script, "sh"};
	a.insert(a.end(), args.begin(), args.end());
	svtest::RunOptions o;
	o.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
	return svtest::run("/bin/sh", a, o);
}

}  // namespace

Loop::Loop(const std::string& file, uint64_t offset)
{
	if (geteuid() != 0) {
		why_ = "needs root to attach a loop device";
		return;
	}
	svtest::RunResult r = shell("losetup -f --show -o \"$2\" \"$1\"", {file, std::to_string(offset)});
	if (r.status != 0 || r.out.size() < 2) {
		why_ = "no loop device here: " + r.err;
		return;
	}
	name_ = r.out.substr(0, r.out.find('\n'));
}

Loop::~Loop()
{
	if (!name_.empty())
		shell("losetup -d \"$1\"", {name_});
}

Mount::Mount(const std::string& device, const std::string& dir) : dir_(dir)
{
	svtest::RunResult r = shell("mke2fs -q -F \"$1\" && mount -t ext2 \"$1\" \"$2\"", {device, dir});
	if (r.status != 0) {
		why_ = "can't mount a file system here: " + r.err;
		// An empty dir_ tells the destructor that there is nothing to unmount.
		dir_.clear();
	}
}

Mount::~Mount()
{
	if (!dir_.empty())
		shell("umount \"$1\"", {dir_});
}

}  // namespace loopdev
