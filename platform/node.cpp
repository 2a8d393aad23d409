#include "node.h"

#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>

namespace svadm {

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
	if (fd && fstat(fd.get(), &st) < 0)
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
