// Taking a sample of the running system.
//
// A Collector reads the /proc files of one sample and turns them into a
// sample_record; between samples it looks at the queues (see queue.h).
// It keeps what must stay stable for a whole run: the position of every
// disk in the extended device table, and counters that continue when a
// disk is removed and comes back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "procfs.h"
#include "queue.h"
#include "record.h"

namespace actcol {

// Everything read for one sample, in the kernel's units.
struct Readings {
	time_t ts = 0;
	StatInfo stat;
	VmInfo vm;
	MemInfo mem;
	Interrupts ints{};
	std::vector<Disk> disks;   // in device-table order
	Tables tables;
	QueueCounters queues;
};

// How the readings are to be scaled.
struct Units {
	bool allcpus = true;   // the cpu line covers every processor
	long hz = 100;         // clock ticks per second (USER_HZ)
	long pagesize = 4096;  // bytes per page
};

// Fills rec (cleared first) from r: the mapping of kernel counts to the
// record's fields, described in the table in collect.cpp.
void fillrecord(const Readings& r, const Units& u, actrep::SampleRecord& rec);

// A restart marker stamped ts.
void fillrestart(time_t ts, actrep::SampleRecord& rec);

class Collector {
public:
	// dir: the directory read as /proc; cpu: -1 for all processors, else
	// the processor index whose cpu line gives the CPU times.
	Collector(std::string dir, int cpu, const Units& u);

	// Continues the queue counters from a stored record.
	void seed(const QueueCounters& q) { queues_.seed(q); }

	// One look at the queues and free memory at monotonic time now (ns).
	void look(int64_t now);

	// Reads a whole sample stamped ts, after a last look at the queues at
	// monotonic time now, into rec.  Returns the boot time read with it
	// (0 when unknown).
	uint64_t take(time_t ts, int64_t now, actrep::SampleRecord& rec);

private:
	struct Slot {
		Disk base;   // sums carried over a counter reset
		Disk last;   // the counts read last
	};
	void placedisks(std::vector<Disk>& disks);

	std::string dir_;
	int cpu_;
	Units units_;
	QueueSampler queues_;
	std::vector<Slot> slots_;
};

// The queue counters stored in rec.
QueueCounters storedqueues(const actrep::SampleRecord& rec);

}  // namespace actcol
