#include "sampleloop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace actrep {

namespace {

void recordfailed(const Loop& loop)
{
	int e = errno;
	std::fprintf(stderr, "%s: %s: %s\n", loop.set.progname.c_str(), loop.rec->failedname().c_str(),
	             std::strerror(e));
	std::exit(1);
}

// Reads the companion data of the record just read.
void companion(Loop& loop)
{
	try {
		if (readlocks(*loop.comp, loop.s.locks) == LockRead::data)
			loop.s.lockrecords++;
	} catch (const std::bad_alloc&) {
		outofmemory(loop.set);
	}
}

}  // namespace

void outofmemory(const Settings& set)
{
	std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), "out of memory");
	std::exit(1);
}

namespace {

struct PassState {
	int linecount = 0;
	int stage = 0;            // 0 before the window, 1 after its first record or a marker
	bool firstlock = false;   // the first lock array was filled in this pass
	float nextdue = 0;        // with -i, the earliest time of day of the next sample
};

// Moves the next due time past t by whole steps of the interval.  The
// steps are counted rather than added one by one: a small interval
// against a large gap would take millions of additions, and one too
// small to change the due time at its magnitude would never get there.
void advancedue(float& nextdue, float t, float interval)
{
	double steps = std::floor((static_cast<double>(t) - nextdue) / interval) + 1;
	nextdue = static_cast<float>(nextdue + steps * static_cast<double>(interval));
	if (!(nextdue > t))
		nextdue = std::nextafter(t, INFINITY);
}

// Reads and handles one record.  Returns false when the pass ends.
bool onerecord(Loop& loop, const Pass& pass, PassState& ps)
{
	const Settings& set = loop.set;
	Samples& s = loop.s;
	Report& rep = loop.rep;

	// The report finds the last record read as the current sample: the
	// one that did not end the pass.
	SampleRecord* rec = s.records.next(s.prev);
	if (!rec)
		return false;
	s.cur = rec;
	int32_t mark = s.cur->marker();
	if (loop.comp)
		companion(loop);

	// Time stamps are read as unsigned, which keeps them right after
	// 2038 as well.
	time_t ts = static_cast<time_t>(s.cur->word(TS));
	localtime_r(&ts, &s.tm);
	float t = static_cast<float>(s.tm.tm_hour * 3600.0 + s.tm.tm_min * 60.0 + s.tm.tm_sec);

	if (ps.stage == 0 && t < (set.hasstart ? set.stime : 0))
		return true;
	if (set.hasend && t > set.etime) {
		if (mark)
			s.cur = s.prev;
		return false;
	}
	if (loop.rec && pass.number == 1 && !loop.rec->record(*s.cur, loop.blocksize, s.locks))
		recordfailed(loop);

	if (ps.stage == 0) {
		if (pass.number == 1)
			rep.sink.firstrecord(s);
		rep.headers();
		s.first = *s.cur;
		s.prev->setword(TS, s.first.word(TS));
		if (s.kcheckreq && loop.kernelcheck)
			loop.kernelcheck();
		ps.stage = 1;
		if (set.hasinterval && ps.nextdue == 0)
			ps.nextdue = t;
	}

	if (mark) {
		// The next sample only becomes the new base.
		rep.sink.marker(mark, s);
		ps.linecount = 0;
		for (size_t off : level_sums)
			s.acc.clearword(off);
		ps.stage = 1;
		return true;
	}

	if (set.hasinterval && t < ps.nextdue)
		return true;

	if (s.lockrecords && !ps.firstlock) {
		s.locks.first = s.locks.cur;
		ps.firstlock = true;
	}
	if (ps.stage >= 2) {
		uint32_t ticks = 0;
		for (size_t off : cpu_fields)
			ticks += s.cur->word(off) - s.prev->word(off);
		s.iticks = static_cast<float>(static_cast<int32_t>(ticks));
		s.icount++;
		s.totiticks += s.iticks;
		if (s.iticks <= 0) {
			rep.sink.dropped(s);
			return true;   // dropped: the base stays
		}
		rep.intervals();
		ps.linecount++;
	}
	ps.stage++;
	// The current sample becomes the base, and stays where it was read
	// until the next base is taken.
	s.prev = s.cur;
	// The previous array takes the current one's data and the current
	// array keeps it too, so that when the companion ends early the last
	// lock data read stays current.
	s.locks.prev = s.locks.cur;
	if (set.hasinterval && ps.nextdue <= t)
		advancedue(ps.nextdue, t, set.interval);
	return true;
}

}  // namespace

void sampleloop(Loop& loop, const Pass& pass)
{
	Samples& s = loop.s;
	PassState ps;
	ps.nextdue = loop.set.hasstart ? loop.set.stime : 0;

	// Lock data read from the same input (the collector's stream) lies
	// between the records.
	try {
		s.records.start(loop.act, loop.blocksize, loop.comp != &loop.act);
	} catch (const std::bad_alloc&) {
		outofmemory(loop.set);
	}
	loop.rep.startpass(pass);
	for (;;) {
		bool more = onerecord(loop, pass, ps);
		if (loop.set.live)
			std::fflush(stdout);
		if (!more)
			break;
	}
	if (ps.linecount >= 2) {
		s.locks.cur = s.locks.prev;
		s.linecount = ps.linecount;
		loop.rep.averages();
		if (loop.set.live)
			std::fflush(stdout);
	}
	s.acc.clear();
}

}  // namespace actrep
