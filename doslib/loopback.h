// The loop devices a disk image backs.
//
// An image file attached to a loop device is a disk the kernel may have
// mounted: writing to the file then writes under the mounted file
// system.  The loops are found by the file itself (its st_dev and
// st_ino), never by its name, since any link to it names the same disk.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace dos {

// A loop device, or a partition of one: its node's name and its number.
struct loopnode {
	std::string path;  // "/dev/loop0", "/dev/loop0p1"
	dev_t rdev;
};

// The loop devices whose backing file is the file st describes, each
// followed by its partitions.  A loop is matched by what the kernel says
// of its backing file (through the device, where it may be opened), or
// else by the file its sysfs backing_file names.  sysblock and devdir
// are /sys/block and /dev but for tests.
std::vector<loopnode> backingloops(const struct stat& st, const std::string& sysblock = "/sys/block",
                                   const std::string& devdir = "/dev");

// True when a mountinfo file of Linux's form has a file system mounted
// from one of nodes, by its device number or by its source name.
bool loopmounted(const std::vector<loopnode>& nodes, const std::string& mountinfo);

}  // namespace dos
