// uucp-style lock files for serial lines.
//
// A program that uses line /dev/X owns /usr/spool/uucp/LCK..x, which holds
// its process id as text ("%10d\n").  Every program that opens serial
// lines follows the convention, so holding the file excludes them all.
#pragma once

#include <string>
#include <string_view>

namespace mdm {

// Returns the lock file name of device: the spool directory, "LCK.." and
// at most 9 characters of the device's last path component, lower-cased.
std::string lockname(std::string_view device);

// Takes the lock of device, asking a getty that holds the line to let go
// of it.  Returns 0 when this process now holds the lock, -1 when not.
int mlock(std::string_view device);

// Takes lock file name, removing a stale one first.  Returns 0 or -1.
int ulockf(const std::string& name);

// One attempt to create lock file name atomically, through the temporary
// file tmpname holding pidtext.  Returns 0 or -1.
int onelock(const std::string& pidtext, const std::string& tmpname, const std::string& name);

// The stale-lock check.  Returns 0 when no valid lock file name remains
// (none was there, or a damaged one or one of a dead process was
// removed), -1 when a live process holds it or it cannot be removed.
int checklock(const std::string& name);

// Removes device's lock file if this process holds it.
void rmlock(std::string_view device);

}  // namespace mdm
