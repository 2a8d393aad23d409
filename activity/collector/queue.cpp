#include "queue.h"

namespace actcol {

namespace {

constexpr uint64_t NSEC = 1000000000;

uint64_t seconds(unsigned __int128 ns)
{
	return static_cast<uint64_t>(ns / NSEC);
}

}  // namespace

void QueueSampler::look(int64_t now, uint64_t run, uint64_t blocked, uint64_t freepages)
{
	freemem_ += freepages;
	freemcnt_++;
	if (started_ && now > last_) {
		auto dt = static_cast<uint64_t>(now - last_);
		totalns_ += dt;
		if (run > 0) {
			runns_ += dt;
			runlenns_ += static_cast<unsigned __int128>(run) * dt;
		}
		if (blocked > 0) {
			swpns_ += dt;
			swplenns_ += static_cast<unsigned __int128>(blocked) * dt;
		}
	}
	started_ = true;
	last_ = now;
}

QueueCounters QueueSampler::counters() const
{
	QueueCounters c = base_;
	c.runocc += seconds(runns_);
	c.runque += seconds(runlenns_);
	c.swpocc += seconds(swpns_);
	c.swpque += seconds(swplenns_);
	c.queuecnt += static_cast<uint64_t>(totalns_ * static_cast<uint64_t>(hz_) / NSEC);
	c.freemem += freemem_;
	c.freemcnt += freemcnt_;
	return c;
}

}  // namespace actcol
