// Operands, messages and privileges shared by the DOS disk commands.
//
// A command names its disks and files as "device:path" operands.  A
// one-letter device is a drive letter looked up in the DOS defaults file;
// anything else is a device path (or a disk image) as it stands.  The
// commands run as the real user; the effective user id they were started
// with is used only for one retry of a refused open of a floppy drive.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace dos {

// The program name of every message: argv[0] after its last '/'.
extern const char* progname;

// The command's final status: 0 at start, 1 after the first non-fatal
// error.  Commands end with exit(exitstatus).
extern int exitstatus;

// User ids: the real one, and the effective one the program started with.
extern uid_t realuid;
extern uid_t saveduid;

// One operand after parsing.  An empty path marks a plain Unix path or a
// bare device; the command decides which.
struct dos_pair {
	std::string device;
	std::string path;
};

// Returns the part of path just past its last '/', or path itself.
const char* lastpart(const char* path);

// Writes "PROGNAME: TEXT" on standard error.  A non-zero status ends the
// process with that status; zero sets exitstatus to 1 and returns.
void errmsg(const char* text, int status);

// The same as "PROGNAME: NAME TEXT".
void errmsg2(const char* name, const char* text, int status);

// Formats a message into the 133-byte message buffer (so at most its
// first 132 characters survive) and hands it to errmsg.
void errmsgf(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Ends the process with status after a fatal error.  Normally this is
// exit(); a test or a fuzz target may install a hook that unwinds instead
// (the hook must not return).
[[noreturn]] void fatalexit(int status);
using exithook = void (*)(int status);
void setexithook(exithook hook);

// Records the effective and real user ids and goes on as the real user.
void dropsetuid();

// Opens path as the real user.  Only a file that can hold a disk is
// opened: a regular file (an image) or a block or character special file;
// anything else (a FIFO, whose open would wait) fails with ENODEV, a
// directory with EISDIR.  When the open is refused (EACCES) and the file
// is a floppy block node, it is tried once more with the saved effective
// user id; no other file is ever opened with it.  Returns a descriptor or
// -1 (errno set).
int opendev(const char* path, int flags);

// Splits one operand into device and DOS path: the device of a drive
// letter comes from /etc/default/msdos, trailing slashes of the path are
// removed, and a wildcard in a directory part stops the command.
dos_pair parsearg(const std::string& operand);

// The operands of a command that takes device:path operands alone (the
// list, make-directory and remove commands), all parsed before any is
// used.  A 129th ends the command with "too many directories"; none
// prints the usage line and ends it with status 1.
std::vector<dos_pair> parsepairs(int argc, char** argv);

}  // namespace dos
