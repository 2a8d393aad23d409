// Waiting between samples, and the signals that end a run.
//
// SIGINT and SIGTERM are held back except while the collector waits, so
// a record is never cut short by them: a run ends between samples, at
// once.  SIGPIPE is ignored; a closed output shows as a write error.
//
// A wait sleeps on a timer set for the time the next sample is due, so a
// collector whose queues need no looks in between (see queue.h) does not
// wake at all until then; on the wall clock the timer follows the clock
// when it is set.
#pragma once

#include <cstdint>
#include <ctime>

#include "collect.h"

namespace actcol {

// Holds back SIGINT and SIGTERM, catches them, and ignores SIGPIPE.
void catchsignals();

// True once SIGINT or SIGTERM has arrived.
bool stopped();

// Nanoseconds of the monotonic clock, and of the wall clock.
int64_t monotonic();
int64_t realtime();

enum class Woke {
	due,      // the time came
	stop,     // SIGINT or SIGTERM
	closed,   // watchfd's reader went away
};

// Waits until clock (CLOCK_MONOTONIC or CLOCK_REALTIME) reads due
// nanoseconds, looking at the queues through c every step nanoseconds
// (0: not at all).  When watchfd is not -1, a hang-up or error on it (a
// pipe whose reader has gone) ends the wait too.
Woke pause(Collector& c, int watchfd, clockid_t clock, int64_t due, int64_t step);

}  // namespace actcol
