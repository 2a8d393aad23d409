// The sample buffers: owned by the sample loop, read by the report.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "actfile.h"
#include "namelist.h"
#include "record.h"
#include "vecname.h"

namespace actrep {

// The accumulator: per-word sums shaped like a sample_record, filled by
// the interval routines and read by the averages.  The sums are 64-bit,
// so a day of a fast counter (rchar passes 2^32 easily) still averages
// right; what is added per interval is the 32-bit wrapping difference (or
// a current value).  The CPU-time fields, whose differences the report
// reads as signed numbers, are summed as signed.
class Accum {
public:
	void add(size_t off, uint32_t v) { w_[off / 4] += v; }
	void add64(size_t off, uint64_t v) { w_[off / 4] += v; }
	void addsigned(size_t off, int32_t v) { w_[off / 4] += static_cast<uint64_t>(static_cast<int64_t>(v)); }
	uint64_t get(size_t off) const { return w_[off / 4]; }
	int64_t getsigned(size_t off) const { return static_cast<int64_t>(w_[off / 4]); }
	void clearword(size_t off) { w_[off / 4] = 0; }
	void clear() { w_.fill(0); }

private:
	std::array<uint64_t, SAMPLE_WORDS> w_{};
};

struct Samples {
	// Where the records are read; first, so that it is built before the
	// pointers into it.
	RecordReader records;
	// The record just read and the base of the current interval: records
	// the reader holds.  Making the current sample the previous one sets
	// the pointer instead of copying the record.
	SampleRecord* cur = records.initial(0);
	SampleRecord* prev = records.initial(1);
	SampleRecord first;  // the first record inside the window of the pass
	Accum acc;           // cleared at the end of every pass
	LockArrays locks;

	int lockrecords = 0; // records so far with a nonzero lock count
	float iticks = 0;    // length of the current interval in clock ticks
	// The sum of all interval ticks and the number of intervals, over
	// the whole process.  The sum is kept in double precision: in single
	// precision a long run's sum stops growing by whole intervals.
	double totiticks = 0;
	int icount = 0;
	int linecount = 0;   // the line count handed to the averages
	struct tm tm {};     // the local time of the current record
	int kcheckreq = 0;   // raised by a j header; stays raised
	// Section j's names: the kernel namelist, loaded afresh by each
	// kernel check, and the vector name cache, kept for the whole run.
	Namelist nl;
	VectorNames vecnames;

	Samples() = default;
	Samples(const Samples&) = delete;
	Samples& operator=(const Samples&) = delete;
};

}  // namespace actrep
