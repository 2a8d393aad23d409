// The queue and free-memory sums.
//
// The report wants, per interval, how long the run and swap queues were
// occupied, how long they were while occupied, and the average free
// memory.  The collector builds those sums from looks at the system: at
// every sample, and between samples only where it must (actcol.cpp's
// lookstep says when).
//
// Where the kernel keeps pressure totals, the occupied time of an
// interval is the kernel's own: the time tasks waited for a processor
// (the run queue), and the larger of the times tasks waited for I/O and
// for memory (the swap queue; the two overlap, a task waiting for a page
// from swap counts in both).  The kernel totals each over the
// processors, a processor's waiting time weighted by its busy time.  The length while
// occupied is procs_running less the collector, and procs_blocked, as
// the look at the interval's end finds them, and at least 1.  Without
// pressure totals each look stands for the time since the look before:
// the queue counts as occupied for all of it when the look found it so,
// with the length found.
//
// The report measures occupancy per whole second of queue time, so the
// occupancy sums are kept in seconds (runocc grows by one for each second
// the run queue was occupied, runque by the length times those seconds),
// queue_cnt counts the clock ticks watched, and free memory is summed as
// one look a second would sum it: the average of the pages free at the
// two ends of each stretch, times its seconds, with those seconds as the
// look count.
#pragma once

#include <cstdint>

#include "procfs.h"

namespace actcol {

// The record's queue and free-memory counters, as sums since the sampler
// began (or since the counts it was seeded with).
struct QueueCounters {
	uint64_t runque = 0, runocc = 0;
	uint64_t swpque = 0, swpocc = 0;
	uint64_t queuecnt = 0;     // clock ticks watched
	uint64_t freemem = 0;      // free pages summed once a second
	uint64_t freemcnt = 0;     // seconds in that sum
};

// What one look found.
struct Look {
	int64_t now = 0;          // nanoseconds of a monotonic clock
	uint64_t run = 0;         // procs_running less the collector
	uint64_t blocked = 0;     // procs_blocked
	uint64_t freepages = 0;   // free memory in pages
	Stalls stalls;            // the pressure totals, where the kernel keeps them
};

class QueueSampler {
public:
	// hz: clock ticks per second, the unit of queuecnt.
	explicit QueueSampler(long hz) : hz_(hz > 0 ? hz : 100) {}

	// Continues from counters read back from a stored record.
	void seed(const QueueCounters& c) { base_ = c; }

	// Adds the stretch since the previous look.  The first look, and the
	// first after a missed one, only starts the clock.
	void look(const Look& l);

	// A look that could not be made: the stretch up to the next look is
	// not counted.
	void missed() { started_ = false; }

	QueueCounters counters() const;

private:
	long hz_;
	QueueCounters base_;
	bool started_ = false;
	Look last_;
	// Sums in nanoseconds (and length x nanoseconds, and pages x
	// nanoseconds x 2) of the time watched.
	unsigned __int128 runns_ = 0, runlenns_ = 0;
	unsigned __int128 swpns_ = 0, swplenns_ = 0;
	unsigned __int128 totalns_ = 0;
	unsigned __int128 freens2_ = 0;
};

}  // namespace actcol
