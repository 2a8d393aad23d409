// Opening a file by what it is rather than by its name.
//
// A name can be changed between a look at it and an open of it, and an
// open alone can start something (a FIFO waits for its other end, a tape
// rewinds, a terminal becomes the controlling one).  So a privileged
// program first takes hold of the file without opening it (O_PATH),
// judges it by fstat, and then opens that very file again through its
// descriptor: what was judged is what gets opened, whatever the name
// says by then.
#pragma once

#include <sys/stat.h>

#include "fd.h"

namespace svadm {

// The floppy driver's block major number, on Linux as on the systems the
// DOS commands come from.
constexpr unsigned FLOPPYMAJOR = 2;

// The status of a file without its times: type and mode, owner, links,
// size, device and inode numbers; the times in st are zero.  A status
// that asks for a file's times makes the kernel stamp the file's next
// change finely, and a synchronous write must then put that stamp on the
// medium as well: one fstat of a disk image between two synchronous
// writes to it costs a write of its inode besides.  fileid(fd, st) looks
// at the file open on fd (a held one too), fileid(path, st) at the file
// path leads to.  Return false, errno set, on failure.
bool fileid(int fd, struct stat& st);
bool fileid(const char* path, struct stat& st);

// True for a block node of the floppy driver.
bool isfloppy(const struct stat& st);

// True for a file that can hold a DOS disk: a regular file (an image), or
// a block or character special file.
bool isdisknode(const struct stat& st);

// Takes hold of path (symbolic links followed) without opening the file
// itself, and gives its status in st (as fileid does).  Returns an invalid descriptor
// (errno set) when the name leads nowhere.
UniqueFd holdpath(const char* path, struct stat& st);

// Opens the file held by fd (from holdpath, or any descriptor) anew with
// flags, as the current effective user, never as the controlling
// terminal.  Returns the descriptor (close-on-exec) or -1 with errno set.
int reopen(int fd, int flags);

}  // namespace svadm
