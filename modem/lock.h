// uucp-style lock files for serial lines, in the Linux convention.
//
// A program that uses line /dev/X owns /var/lock/LCK..X, X the device's
// last path component as it is, and the file holds the owner's process id
// as text ("%10d\n").  Every program on the system that opens serial lines
// follows the convention, so holding the file excludes them all.  A lock
// whose owner has died is stale, and the next program that wants the line
// removes it.
//
// A lock this process holds never outlives it when it can help it: every
// exit releases it, and so does a SIGTERM or SIGINT that ends the run
// (unlockonsig).
#pragma once

#include <string>
#include <string_view>

namespace mdm {

// Returns the lock file name of device: the lock directory, "LCK.." and
// the device's last path component, unchanged.
std::string lockname(std::string_view device);

// Takes the lock of device, asking a getty that holds the line to let go
// of it.  Returns 0 when this process now holds the lock, -1 when not:
// when lockfault() then tells of no fault, a live process holds the line.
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

// Why the last ulockf failed, when no live owner was to blame: what could
// not be written (the lock directory, or a lock file in it), its path and
// the system error.  errnum is 0 when the last failure was a live owner
// or there was none.
struct lockfailure {
	const char* what = "";
	std::string path;
	int errnum = 0;
};
const lockfailure& lockfault();

// Removes device's lock file if this process holds it.
void rmlock(std::string_view device);

// Removes every lock file this process holds.
void rmlocks();

// Makes sig remove the lock files this process holds and then end the
// process as the signal's default action would.  For SIGTERM, and for
// SIGINT until the dialogue installs its orderly hang-up.
void unlockonsig(int sig);

}  // namespace mdm
