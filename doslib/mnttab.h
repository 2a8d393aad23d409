// The system mount tables, and the check that refuses a mounted device.
//
// A mount table is a file of 72-byte records: two NUL-padded 32-byte
// names, 16-bit flags, 2 bytes of padding, a 32-bit time.  A name longer
// than its field goes on in continuation records ("nowhere" / "nothing"
// in the name fields, 24 more bytes of each name after them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fd.h"

namespace dos {

// Open flags of the reader.
constexpr int MNT_TRUNC = 0x1;     // create the file empty, mode 0644, and return an empty table
constexpr int MNT_CREATE = 0x2;    // create the file when it does not exist (an empty table)
constexpr int MNT_LOCK = 0x4;      // take the lock file first (lockf, waiting)
constexpr int MNT_VERBOSE = 0x100; // report failures on standard error

constexpr size_t MNTRECORD = 72;

class mnttable {
public:
	// Opens file (with lockfile for MNT_LOCK) as flags say.  Returns the
	// table, or null (reported only with MNT_VERBOSE).
	static std::unique_ptr<mnttable> open(const std::string& file, const std::string& lockfile, int flags);

	// The next entry: each name (continuations joined) cut to len - 1
	// bytes, the flags and the time; a null place is skipped.  Returns
	// false at the end of the table.
	bool next(std::string* name1, size_t len1, std::string* name2, size_t len2, unsigned* flags, int32_t* time);

	// Closing the table (destroying it) ends the lock.

private:
	std::vector<std::array<uint8_t, MNTRECORD>> records_;
	size_t cur_ = 0;
	svadm::UniqueFd lock_;
};

// /etc/mnttab with /etc/.mnt.lock, and /usr/nserve/rmnttab with
// /usr/nserve/.rmnt.lock (both under the root prefix).
std::unique_ptr<mnttable> openmnttab(int flags);
std::unique_ptr<mnttable> openrmnttab(int flags);

// True when name is the second name of an /etc/mnttab entry, or when
// Linux has it mounted (procmounted on /proc/self/mounts), or when name
// is a disk image that backs a loop device (or one whose partition) is
// mounted either way.  Silent; an unreadable table counts as nothing
// mounted.
bool ismounted(const std::string& name);

// Ends the command with the mounted-device message when ismounted(name).
void refusemounted(const std::string& name);

// True when a mounts file of Linux's form names name as a mounted
// device, or, for a block device node, names a node of the same device.
bool procmounted(const std::string& name, const std::string& mountsfile);

}  // namespace dos
