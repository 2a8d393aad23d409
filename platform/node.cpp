#include "node.h"

#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>

namespace svadm {

namespace {

bool statid(int dirfd, const char* path, int flags, struct stat& st)
{
	struct statx sx;
	constexpr unsigned mask =
	    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE | STATX_BLOCKS;
	if (statx(dirfd, path, flags, mask, &sx) < 0)
		return false;
	st = {};
	st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	st.st_ino = sx.stx_ino;
	st.st_mode = sx.stx_mode;
	st.st_nlink = sx.stx_nlink;
	st.st_uid = sx.stx_uid;
	st.st_gid = sx.stx_gid;
	st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
	st.st_size = static_cast<off_t>(sx.stx_size);
	st.st_blksize = sx.stx_blksize;
	st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
	return true;
}

}  // namespace

bool fileid(int fd, struct stat& st)
{
	return statid(fd, "", AT_EMPTY_PATH, st);
}

bool fileid(const char* path, struct stat& st)
{
	return statid(AT_FDCWD, path, 0, st);
}

bool isfloppy(const struct stat& st)
{
	return S_ISBLK(st.st_mode) && major(st.st_rdev) == FLOPPYMAJOR;
}

bool isdisknode(const struct stat& st)
{
	return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
}

UniqueFd holdpath(const char* path, struct stat& st)
{
	UniqueFd fd(open(path, O_PATH | O_CLOEXEC));
	if (fd && !fileid(fd.get(), st))
		fd.reset();
	return fd;
}

int reopen(int fd, int flags)
{
	// The kernel's link for an open descriptor names the file itself, not
	// the path it was found by; opening it checks the file's permissions
	// as any open does.
	std::string self = "/proc/self/fd/" + std::to_string(fd);
	return open(self.c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

}  // namespace svadm
