// Waiting between samples, and the signals that end a run.
//
// SIGINT and SIGTERM are held back except while the collector waits, so
// a record is never cut short by them: a run ends between samples, at
// once.  SIGPIPE is ignored; a closed output shows as a write error.
#pragma once

#include <cstdint>
#include <functional>

#include "collect.h"

namespace actcol {

// Holds back SIGINT and SIGTERM, catches them, and ignores SIGPIPE.
void catchsignals();

// True once SIGINT or SIGTERM has arrived.
bool stopped();

// Nanoseconds of the monotonic clock.
int64_t monotonic();

enum class Woke {
	due,      // the time came
	stop,     // SIGINT or SIGTERM
	closed,   // watchfd's reader went away
};

// Waits until left() (the nanoseconds still to wait, asked again after
// every look) is 0 or less, looking at the queues through c ten times a
// second.  When watchfd is not -1, a hang-up or error on it (a pipe
// whose reader has gone) ends the wait too.
Woke pause(Collector& c, int watchfd, const std::function<int64_t()>& left);

}  // namespace actcol
