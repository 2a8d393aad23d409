// The queue and free-memory sampler.
//
// Linux keeps no running sums of its queues, so the collector looks at
// them itself, about ten times a second between samples: procs_running
// stands for the run queue (less the sampler, which is running while it
// looks) and procs_blocked for the swap queue, the processes waiting in
// the kernel.  The report measures queue occupancy per whole second of
// queue time, so the sums are kept in seconds: runocc grows by one for
// every second during which the run queue was occupied, runque by the
// queue length times those seconds; each look stands for the time since
// the previous look.  queue_cnt counts the clock ticks that were sampled.
// Free memory is summed once per look, in pages, with its look count.
#pragma once

#include <cstdint>

namespace actcol {

// The record's queue and free-memory counters, as sums since the sampler
// began (or since the counts it was seeded with).
struct QueueCounters {
	uint64_t runque = 0, runocc = 0;
	uint64_t swpque = 0, swpocc = 0;
	uint64_t queuecnt = 0;     // clock ticks sampled
	uint64_t freemem = 0;      // sum of free pages over the looks
	uint64_t freemcnt = 0;     // number of looks in that sum
};

class QueueSampler {
public:
	// hz: clock ticks per second, the unit of queuecnt.
	explicit QueueSampler(long hz) : hz_(hz > 0 ? hz : 100) {}

	// Continues from counters read back from a stored record.
	void seed(const QueueCounters& c) { base_ = c; }

	// One look at time now (nanoseconds of a monotonic clock): run is
	// procs_running less the sampler, blocked is procs_blocked, freepages
	// the free memory in pages.  The first look only starts the clock.
	void look(int64_t now, uint64_t run, uint64_t blocked, uint64_t freepages);

	// A look that could not be made: the time since the last look is not
	// counted as sampled.
	void missed(int64_t now) { last_ = now; started_ = true; }

	QueueCounters counters() const;

private:
	long hz_;
	QueueCounters base_;
	bool started_ = false;
	int64_t last_ = 0;
	// Sums in nanoseconds (and length x nanoseconds) of sampled time.
	unsigned __int128 runns_ = 0, runlenns_ = 0;
	unsigned __int128 swpns_ = 0, swplenns_ = 0;
	unsigned __int128 totalns_ = 0;
	uint64_t freemem_ = 0, freemcnt_ = 0;
};

}  // namespace actcol
