// The daemon's answer: SIGTERM to the process that sent the request.
//
// A SIGTERM counts as the answer only from the moment the request is
// being written.  One that comes before, while luidreq still waits for the
// daemon to open its pipe, cannot be: nobody has been asked yet.  It is
// someone stopping luidreq (a user, a time limit, a service manager), and
// it ends luidreq at once as a failed open.
#pragma once

#include <csignal>

namespace luid {

// Installs the SIGTERM handler, with an empty handler mask, and lets
// SIGTERM through even if it came in blocked or ignored.  Until holdterm,
// a SIGTERM ends the process at once with status 1, after
// "PREFIX: Interrupted system call" on standard error (prefix is kept,
// not copied).  Returns false with errno set when the handler cannot be
// installed.
bool catchterm(const char* prefix);

// Marks the start of the write: from here a SIGTERM is the daemon's
// answer.  Holds SIGTERM back, so that an answer coming before the wait
// begins stays pending instead of being lost, and SIGPIPE too, so that a
// pipe whose reader has gone fails the write instead of killing the
// process.  Sets waitmask to the mask to wait under: the one the process
// had, with SIGTERM let through.  Returns false with errno set.
bool holdterm(sigset_t& waitmask);

// Sleeps, with no time limit, until the SIGTERM handler has run, then
// restores SIGTERM's default action.  Other signals keep theirs.
void waitterm(const sigset_t& waitmask);

}  // namespace luid
