// The daemon's answer: SIGTERM to the process that sent the request.
#pragma once

#include <csignal>

namespace luid {

// Installs the SIGTERM handler, with an empty handler mask, and holds
// SIGTERM back, so that an answer coming before the wait begins stays
// pending instead of being lost.  Call before the request is sent.  Sets
// waitmask to the mask to wait under: the one the process had, with
// SIGTERM let through even if it came in blocked.  Returns false with
// errno set when the handler cannot be installed.
bool catchterm(sigset_t& waitmask);

// Sleeps, with no time limit, until the SIGTERM handler has run, then
// restores SIGTERM's default action.  Other signals keep theirs.
void waitterm(const sigset_t& waitmask);

}  // namespace luid
