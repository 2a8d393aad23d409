// Taking a sample of the running system.
//
// A Collector reads the /proc files of one sample, each once, and turns
// them into a sample_record; it keeps the queue sums (see queue.h), to
// which every sample and every look between samples adds.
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
	long hz = 100;         // clock ticks per second (USER_HZ)
	long pagesize = 4096;  // bytes per page
};

// Fills rec (cleared first) from r: the mapping of kernel counts to the
// record's fields, described in the table in collect.cpp.  cpu is -1 for
// the whole system, whose processor times are the "cpu" line shared out
// over the processors (so the four grow by the ticks that pass, as the
// report's interval length wants), else a processor whose own line gives
// them as it stands (0 when it has none).
void fillrecord(const Readings& r, const Units& u, int cpu, actrep::SampleRecord& rec);

// Sets the four processor-time fields of rec to t, each divided by share.
void setcputimes(actrep::SampleRecord& rec, const CpuTimes& t, uint64_t share = 1);

// A restart marker stamped ts.
void fillrestart(time_t ts, actrep::SampleRecord& rec);

class Collector {
public:
	// dir: the directory read as /proc; cpu: -1 for all processors, else
	// the processor index whose cpu line gives the CPU times.
	Collector(std::string dir, int cpu, const Units& u);

	// Continues the queue counters from a stored record.
	void seed(const QueueCounters& q) { queues_.seed(q); }

	// True when the kernel keeps pressure totals, so the queues need no
	// looks between samples (decided when the collector is made).
	bool pressure() const { return pressure_; }

	// One look at the queues and free memory between samples, at
	// monotonic time now (ns).
	void look(int64_t now);

	// Reads a whole sample stamped ts, taken at monotonic time now, into
	// rec, and returns what was read for it (valid until the next take).
	const Readings& take(time_t ts, int64_t now, actrep::SampleRecord& rec);

private:
	void look(int64_t now, const StatInfo& st, const MemInfo& mem);
	struct Slot {
		Disk base;   // sums carried over a counter reset
		Disk last;   // the counts read last
	};
	void placedisks(std::vector<Disk>& disks);

	std::string dir_;
	int cpu_;
	Units units_;
	QueueSampler queues_;
	bool pressure_;
	std::vector<Slot> slots_;
	Readings last_;
};

// The queue counters stored in rec.
QueueCounters storedqueues(const actrep::SampleRecord& rec);

}  // namespace actcol
