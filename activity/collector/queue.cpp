#include "queue.h"

#include <algorithm>

namespace actcol {

namespace {

constexpr uint64_t NSEC = 1000000000;

uint64_t seconds(unsigned __int128 ns)
{
	return static_cast<uint64_t>(ns / NSEC);
}

// The growth of a kernel total in microseconds, as nanoseconds of a
// stretch dt long: a total never counts more than the stretch (the
// kernel's clock and ours differ a little) and never goes back.
uint64_t stall(uint64_t from, uint64_t to, uint64_t dt)
{
	if (to <= from)
		return 0;
	uint64_t us = to - from;
	return us > dt / 1000 ? dt : us * 1000;
}

}  // namespace

void QueueSampler::look(const Look& l)
{
	if (started_ && l.now > last_.now && l.stalls.found == last_.stalls.found) {
		auto dt = static_cast<uint64_t>(l.now - last_.now);
		totalns_ += dt;
		freens2_ += static_cast<unsigned __int128>(last_.freepages + l.freepages) * dt;
		uint64_t run = 0, swp = 0, runlen = l.run, swplen = l.blocked;
		if (l.stalls.found) {
			run = stall(last_.stalls.cpu, l.stalls.cpu, dt);
			swp = std::max(stall(last_.stalls.io, l.stalls.io, dt),
			               stall(last_.stalls.memory, l.stalls.memory, dt));
			runlen = std::max<uint64_t>(runlen, 1);
			swplen = std::max<uint64_t>(swplen, 1);
		} else {
			run = l.run > 0 ? dt : 0;
			swp = l.blocked > 0 ? dt : 0;
		}
		runns_ += run;
		runlenns_ += static_cast<unsigned __int128>(runlen) * run;
		swpns_ += swp;
		swplenns_ += static_cast<unsigned __int128>(swplen) * swp;
	}
	// A look with pressure totals after one without (or the other way)
	// cannot be compared with it: it only starts the clock again.
	started_ = true;
	last_ = l;
}

QueueCounters QueueSampler::counters() const
{
	QueueCounters c = base_;
	c.runocc += seconds(runns_);
	c.runque += seconds(runlenns_);
	c.swpocc += seconds(swpns_);
	c.swpque += seconds(swplenns_);
	c.queuecnt += static_cast<uint64_t>(totalns_ * static_cast<uint64_t>(hz_) / NSEC);
	c.freemem += seconds(freens2_ / 2);
	c.freemcnt += seconds(totalns_);
	return c;
}

}  // namespace actcol
