// Exclusive use of a DOS device, and termination signals held back
// around write-back.
//
// Commands exclude each other per device through a lock file under /tmp:
// /tmp/NNNNNdos for a device node (NNNNN its device number as a signed
// 16-bit value) and /tmp/dosimg.DEV.INO for a disk image.  A busy device
// is waited for ten times, up to ten seconds each, and taken as soon as
// its holder lets go.  While a device is seized, SIGHUP, SIGINT, SIGQUIT
// and SIGTERM release it and end the command with status 1; inside
// holdsigs/relsigs they wait until relsigs.
#pragma once

namespace dos {

// The descriptor of the seized device, -1 when none.
extern int seizedfd;

// Milliseconds of one wait for a busy device (10000; tests shorten it).
extern unsigned seizepause;

// The lock of the device open on fd, found in or added to devtable.
// Returns its descriptor, or -1 after a message.
int devsem(int fd);

// Takes the device open on fd for this process.  Returns true when it is
// held, false when it could not be had (the caller reports "can't seize").
bool seize(int fd);

// Gives the seized device (fd must be seizedfd) back.
void release(int fd);

// Holds SIGHUP, SIGINT, SIGQUIT and SIGTERM back until relsigs; if one
// came meanwhile, relsigs releases the device and exits with status 1.
// Sections nest: a section inside another ends with the outer one.
void holdsigs();
void relsigs();

}  // namespace dos
