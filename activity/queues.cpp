// Queue, memory, table and level sections: q (run and swap queues), r
// (free memory and swap), v (kernel tables), n (name cache), and the two
// level sections Q (pltoCPU) and F (prfp, prfpem).  None of them is a
// plain event rate: they show averages over queue or memory samples,
// counts per interval, or current values.
#include <algorithm>
#include <cstdint>
#include <span>

#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

// Section q.

constexpr size_t RUNQUE = sampleoff("runque");
constexpr size_t RUNOCC = sampleoff("runocc");
constexpr size_t SWPQUE = sampleoff("swpque");
constexpr size_t SWPOCC = sampleoff("swpocc");
constexpr size_t QUEUE_CNT = sampleoff("queue_cnt");

// The run queue's occupancy in percent of occ samples over the queue time
// g (in ticks), counted in whole seconds (at least one tick), at most 100.
double runoccupancy(double occ, double g)
{
	int hz = clockrate();
	int64_t secs = static_cast<int64_t>(g) / hz * hz;
	if (secs < 1)
		secs = 1;
	return std::min(100.0, occ / static_cast<double>(secs) * hz * 100);
}

constexpr std::array<const char*, 4> qtitles{"runq-sz", "%runocc", "swpq-sz", "%swpocc"};

void qheader(Report& r)
{
	static constexpr std::array<const char*, 4> counttitles{"runq-sz", "runocc", "swpq-sz", "swpocc"};
	if (r.countmode())
		r.titles(" %10s %10s %10s %10s", counttitles);
	else
		r.titles(" %7s %7s %7s %7s", qtitles);
}

// Two columns of a queue: its average length while occupied and how
// often it was, or two blank columns when it never was.
void queuecells(Cell* c, int col, bool occupied, double length, double occupancy)
{
	if (occupied) {
		c[0] = Cell::real(length, col);
		c[1] = Cell::real(occupancy, col + 1);
	} else {
		c[0] = Cell::text("  ", col);
		c[1] = Cell::text("  ", col + 1);
	}
}

void qinterval(Report& r)
{
	bool add = r.accumulates();
	double g = unsig(r.delta(QUEUE_CNT));
	if (g == 0)
		g = r.s.iticks;
	uint32_t run = r.delta(RUNOCC), swp = r.delta(SWPOCC);
	std::array<Cell, 4> c;
	if (r.countmode()) {
		size_t i = 0;
		for (size_t off : {RUNQUE, RUNOCC, SWPQUE, SWPOCC})
			c[i++] = Cell::integer(static_cast<int32_t>(r.shown(off)));
		static constexpr Format count = " %10ld %10ld %10ld %10ld\n"_unrolled;
		r.emit(count, c);
	} else {
		queuecells(&c[0], 0, run != 0, run ? unsig(r.delta(RUNQUE)) / unsig(run) : 0,
		           run ? runoccupancy(unsig(run), g) : 0);
		queuecells(&c[2], 2, swp != 0, swp ? unsig(r.delta(SWPQUE)) / unsig(swp) : 0,
		           unsig(swp) / g * clockrate() * 100);
		static constexpr Format both = " %7.1f %7.0f %7.1f %7.0f\n"_unrolled;
		static constexpr Format norun = " %7s %7s %7.1f %7.0f\n"_unrolled;
		static constexpr Format noswp = " %7.1f %7.0f %7s %7s\n"_unrolled;
		static constexpr Format none = " %7s %7s %7s %7s\n"_unrolled;
		r.emit(run ? (swp ? both : noswp) : (swp ? norun : none), c);
	}
	if (!add)
		return;
	if (run != 0) {
		r.accumulate(RUNQUE);
		r.accumulate(RUNOCC);
	}
	if (swp != 0) {
		r.accumulate(SWPQUE);
		r.accumulate(SWPOCC);
	}
	r.accumulate(QUEUE_CNT);
}

void qaverage(Report& r)
{
	const Accum& acc = r.s.acc;
	auto sum = [&](size_t off) { return static_cast<double>(acc.get(off)); };
	double g = sum(QUEUE_CNT);
	if (g == 0)
		g = r.totticks;
	bool run = acc.get(RUNOCC) != 0, swp = acc.get(SWPOCC) != 0;
	std::array<Cell, 4> c;
	queuecells(&c[0], 0, run, run ? sum(RUNQUE) / sum(RUNOCC) : 0, run ? runoccupancy(sum(RUNOCC), g) : 0);
	queuecells(&c[2], 2, swp, swp ? sum(SWPQUE) / sum(SWPOCC) : 0, sum(SWPOCC) / g * clockrate() * 100);
	// The blanks of an unoccupied swap queue are empty texts here.
	if (!swp) {
		c[2] = Cell::text("", 2);
		c[3] = Cell::text("", 3);
	}
	static constexpr Format both{"Average  %7.1f %7.0f %7.1f %7.0f\n"};
	static constexpr Format norun{"Average  %7s %7s %7.1f %7.0f\n"};
	static constexpr Format noswp{"Average  %7.1f %7.0f %7s %7s\n"};
	static constexpr Format none{"Average  %7s %7s %7s %7s\n"};
	r.emit(run ? (swp ? both : noswp) : (swp ? norun : none), c);
}

// Section r.

constexpr size_t FREEMEM_LO = sampleoff("freemem_lo");
constexpr size_t FREEMEM_HI = sampleoff("freemem_hi");
constexpr size_t FREEMEM_CNT = sampleoff("freemem_cnt");
constexpr size_t FREESWP = sampleoff("freeswp");
constexpr size_t AVAILRMEM = sampleoff("availrmem");
constexpr size_t AVAILSMEM = sampleoff("availsmem");

// The 64-bit sum of free-memory samples of a record.
uint64_t freesum(const SampleRecord& rec)
{
	return static_cast<uint64_t>(rec.word(FREEMEM_HI)) << 32 | rec.word(FREEMEM_LO);
}

constexpr std::array<const char*, 4> rtitles{"freemem", "freeswp", "availrmem", "availsmem"};

void rheader(Report& r)
{
	static constexpr std::array<const char*, 5> counttitles{"freemem", "freeswp", "count", "availrmem", "availsmem"};
	if (r.countmode())
		r.titles(" %20s %10s %10s %10s %10s", counttitles);
	else
		r.titles(" %9s %9s %9s %9s", rtitles);
}

void rinterval(Report& r)
{
	const Samples& s = r.s;
	// The difference of the sums in 64 bits: a borrow from the high word
	// when the low word wrapped.
	uint64_t free = freesum(*s.cur) - freesum(*s.prev);
	auto stored = [&](size_t off) { return Cell::integer(s.cur->sword(off)); };
	auto shown = [&](size_t off) { return Cell::integer(static_cast<int32_t>(r.shown(off))); };
	static constexpr Format count = " %20.0f %10ld %10ld %10ld %10ld\n"_unrolled;
	switch (r.set.outmode) {
	case M_RAW: {
		const Cell c[] = {Cell::real(static_cast<double>(freesum(*s.cur))), stored(FREESWP), stored(FREEMEM_CNT),
		                  stored(AVAILRMEM), stored(AVAILSMEM)};
		r.emit(count, c);
		break;
	}
	case M_INTERVAL:
	case M_CUMULATIVE: {
		const SampleRecord& base = r.set.outmode == M_CUMULATIVE ? s.first : *s.prev;
		const Cell c[] = {Cell::real(static_cast<double>(freesum(*s.cur) - freesum(base))), stored(FREESWP),
		                  shown(FREEMEM_CNT), shown(AVAILRMEM), shown(AVAILSMEM)};
		r.emit(count, c);
		break;
	}
	default: {
		// The average free memory over the interval.
		double samples = unsig(r.delta(FREEMEM_CNT));
		if (samples == 0)
			samples = s.iticks;
		const Cell c[] = {Cell::real(static_cast<double>(free) / samples, 0),
		                  Cell::real(unsig(s.cur->word(FREESWP)), 1), Cell::real(unsig(s.cur->word(AVAILRMEM)), 2),
		                  Cell::real(unsig(s.cur->word(AVAILSMEM)), 3)};
		static constexpr Format rate = " %9.0f %9.0f %9.0f %9.0f\n"_unrolled;
		r.emit(rate, c);
		break;
	}
	}
	if (!r.accumulates())
		return;
	// The free-memory sum is kept whole in the accumulator's word of
	// freemem_lo (its words are 64 bits wide); the current values add as
	// they stand, for averages over the line count.
	r.s.acc.add64(FREEMEM_LO, free);
	r.accumulate(FREEMEM_CNT);
	for (size_t off : {FREESWP, AVAILRMEM, AVAILSMEM})
		r.s.acc.add(off, s.cur->word(off));
}

void raverage(Report& r)
{
	const Accum& acc = r.s.acc;
	auto sum = [&](size_t off) { return static_cast<double>(acc.get(off)); };
	double samples = sum(FREEMEM_CNT);
	if (samples == 0)
		samples = r.totticks;
	int lines = r.s.linecount;
	auto per = [&](size_t off) { return lines > 0 ? sum(off) / lines : 0; };
	const Cell c[] = {Cell::real(sum(FREEMEM_LO) / samples, 0), Cell::real(per(FREESWP), 1),
	                  Cell::real(per(AVAILRMEM), 2), Cell::real(per(AVAILSMEM), 3)};
	if (lines <= 0)
		r.emit("Average  %9.0f\n", std::span(c).first(1));
	else
		r.emit("Average  %9.0f %9.0f %9.0f %9.0f\n", c);
}

// Section v: entries in use, table sizes and overflows; no Average.

constexpr size_t PROC_CUR = sampleoff("proc_cur");

// The header's seven titles stand over eleven values ("45/ 200" under
// proc-sz, and three columns titled ov), so the export names each value
// by its table: entries in use, table size, overflows.
constexpr std::array<const char*, 11> vcolumns{"proc-sz", "proc-max", "proc-ov", "inod-sz", "inod-max", "inod-ov",
                                               "file-sz", "file-max", "file-ov", "lock-sz", "lock-max"};

void vheader(Report& r)
{
	if (r.countmode()) {
		static constexpr std::array<const char*, 7> t{"proc-sz", "ov", "inod-sz", "ov", "file-sz", "ov", "lock-sz"};
		r.titles(" %9s %4s %9s %4s %9s %4s %9s", t);
	} else {
		static constexpr std::array<const char*, 7> t{"proc-sz", "ov", "inod-sz", "ov", "file-sz", "ov", "lock-sz   "};
		r.titles("  %7s  %3s  %7s  %3s  %7s  %3s  %7s", t);
	}
}

void vinterval(Report& r)
{
	const SampleRecord& c = *r.s.cur;
	constexpr size_t PROC_OVF = sampleoff("proc_ovf");
	constexpr size_t INODE_OVF = sampleoff("inode_ovf");
	constexpr size_t FILE_OVF = sampleoff("file_ovf");
	auto cur = [&](size_t off, int col) { return Cell::integer(c.sword(off), col); };
	// The overflows of the interval (in the count modes as stored, or
	// from the previous or the first sample).
	auto ov = [&](size_t off, int col) { return Cell::integer(static_cast<int32_t>(r.shown(off)), col); };
	const Cell cells[] = {
		cur(PROC_CUR, 0), cur(sampleoff("proc_max"), 1), ov(PROC_OVF, 2),
		cur(sampleoff("inode_cur"), 3), cur(sampleoff("inode_max"), 4), ov(INODE_OVF, 5),
		cur(sampleoff("file_cur"), 6), cur(sampleoff("file_max"), 7), ov(FILE_OVF, 8),
		cur(sampleoff("lock_cur"), 9), cur(sampleoff("lock_max"), 10),
	};
	static constexpr Format count = " %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d\n"_unrolled;
	static constexpr Format rate = " %4d/%4d %3ld %4d/%4d %3ld %4d/%4d %3ld %4d/%4d\n"_unrolled;
	r.emit(r.countmode() ? count : rate, cells);
}

// Section n: only records of at least 596 bytes carry the cache counters.

constexpr size_t C_HITS = sampleoff("c_hits");
constexpr size_t C_MISSES = sampleoff("c_misses");
constexpr int32_t NAMECACHE_SIZE = static_cast<int32_t>(C_MISSES) + 4;

bool hascache(const Report& r)
{
	return r.head.blocksize >= NAMECACHE_SIZE;
}

// The hit percentage of h hits and m misses, in integers; 100 stands in
// for the divisor when there was no lookup.  Worked in 64 bits: a day's
// hits times 100 passes 2^32.
uint64_t hitpercent(uint64_t h, uint64_t m)
{
	uint64_t all = h + m;
	return h * 100 / (all == 0 ? 100 : all);
}

constexpr std::array<const char*, 3> ntitles{"c_hits", "cmisses", "(hit %)"};

void nheader(Report& r)
{
	// Without the counters the header line is the suffix alone.
	if (!hascache(r))
		return;
	if (r.countmode()) {
		static constexpr std::array<const char*, 2> t{"c_hits", "cmisses"};
		r.titles(" %10s %10s", t);
	} else {
		r.titles(" %7s %7s %7s", ntitles);
	}
}

void ninterval(Report& r)
{
	if (!hascache(r)) {
		// A line end, like an idle d section, so that the next time
		// stamp starts a line of its own.
		r.closelines();
		return;
	}
	uint32_t h = r.delta(C_HITS), m = r.delta(C_MISSES);
	if (r.countmode()) {
		const Cell c[] = {Cell::integer(static_cast<int32_t>(r.shown(C_HITS))),
		                  Cell::integer(static_cast<int32_t>(r.shown(C_MISSES)))};
		static constexpr Format count = " %10ld %10ld\n"_unrolled;
		r.emit(count, c);
	} else {
		// Counts of the interval, not rates.
		const Cell c[] = {Cell::integer(static_cast<int32_t>(h), 0), Cell::integer(static_cast<int32_t>(m), 1),
		                  Cell::integer(static_cast<int>(hitpercent(h, m)), 2)};
		static constexpr Format rate = " %7d %7d (%d%%)\n"_unrolled;
		r.emit(rate, c);
	}
	if (r.accumulates()) {
		r.accumulate(C_HITS);
		r.accumulate(C_MISSES);
	}
}

void naverage(Report& r)
{
	if (!hascache(r))
		return;
	uint64_t lines = static_cast<uint64_t>(std::max(r.s.linecount, 1));
	uint64_t h = r.s.acc.get(C_HITS), m = r.s.acc.get(C_MISSES);
	const Cell c[] = {Cell::integer(static_cast<int64_t>(h / lines), 0),
	                  Cell::integer(static_cast<int64_t>(m / lines), 1),
	                  Cell::integer(static_cast<int64_t>(hitpercent(h, m)), 2)};
	r.emit("Average  %7llu %7llu (%llu%%) \n", c);
}

// Sections Q and F: current values and their share of the process table.

constexpr size_t PLTOCPU = sampleoff("pltocpu");
constexpr size_t PRFP = sampleoff("prfp");
constexpr size_t PRFPEM = sampleoff("prfpem");

// v x 100 / proc_cur of the current sample; 0 when the table is empty.
double procshare(double v, const Report& r)
{
	uint32_t procs = r.s.cur->word(PROC_CUR);
	return procs == 0 ? 0 : v * 100 / unsig(procs);
}

// A current value and its share of the process table, as the interval
// shows them, or in the count modes the value alone.
std::array<Cell, 2> levelcells(const Report& r, size_t off, int col)
{
	const SampleRecord& c = *r.s.cur;
	return {Cell::integer(c.sword(off), col), Cell::real(procshare(unsig(c.word(off)), r), col + 1)};
}

// The Average of a current value: its mean over the line count (in
// integers) and the mean share of the process table.
std::array<Cell, 2> levelaverage(const Report& r, size_t off, int col)
{
	uint64_t sum = r.s.acc.get(off);
	auto lines = static_cast<uint64_t>(r.s.linecount);
	return {Cell::integer(static_cast<int64_t>(sum / lines), col),
	        Cell::real(procshare(static_cast<double>(sum), r) / static_cast<double>(lines), col + 1)};
}

constexpr std::array<const char*, 2> Qtitles{"pltoCPU", "%pltoCPU"};

void Qheader(Report& r)
{
	static constexpr std::array<const char*, 1> counttitles{"pltoCPU"};
	if (r.countmode())
		r.titles(" %10s", counttitles);
	else
		r.titles(" %7s %8s", Qtitles);
}

void Qinterval(Report& r)
{
	auto c = levelcells(r, PLTOCPU, 0);
	static constexpr Format count = " %10ld\n"_unrolled;
	static constexpr Format rate = " %7d %8.2f\n"_unrolled;
	if (r.countmode())
		r.emit(count, std::span(c).first(1));
	else
		r.emit(rate, c);
	if (r.accumulates())
		r.s.acc.add(PLTOCPU, r.s.cur->word(PLTOCPU));
}

void Qaverage(Report& r)
{
	if (r.s.linecount <= 0) {
		r.emit("\n", {});
		return;
	}
	r.emit("Average  %7llu %8.2f\n", levelaverage(r, PLTOCPU, 0));
}

constexpr std::array<const char*, 4> Ftitles{"prfp", "%prfp", "prfpem", "%prfpem"};

void Fheader(Report& r)
{
	static constexpr std::array<const char*, 2> counttitles{"prfp", "prfpem"};
	if (r.countmode())
		r.titles(" %10s %10s", counttitles);
	else
		r.titles(" %7s %7s %7s %7s", Ftitles);
}

void Finterval(Report& r)
{
	auto fp = levelcells(r, PRFP, 0), em = levelcells(r, PRFPEM, 2);
	if (r.countmode()) {
		const Cell c[] = {fp[0], em[0]};
		static constexpr Format count = " %10ld %10ld\n"_unrolled;
		r.emit(count, c);
	} else {
		const Cell c[] = {fp[0], fp[1], em[0], em[1]};
		static constexpr Format rate = " %7d %7.2f %7d %7.2f\n"_unrolled;
		r.emit(rate, c);
	}
	if (r.accumulates()) {
		r.s.acc.add(PRFP, r.s.cur->word(PRFP));
		r.s.acc.add(PRFPEM, r.s.cur->word(PRFPEM));
	}
}

void Faverage(Report& r)
{
	if (r.s.linecount <= 0) {
		r.emit("\n", {});
		return;
	}
	auto fp = levelaverage(r, PRFP, 0), em = levelaverage(r, PRFPEM, 2);
	const Cell c[] = {fp[0], fp[1], em[0], em[1]};
	r.emit("Average  %7llu %7.2f %7llu %7.2f\n", c);
}

// clang-format off
constexpr std::array<Section, 6> table{{
	{'q', "run and swap queues", qheader, qinterval, qaverage, 0, qtitles},
	{'r', "free memory", rheader, rinterval, raverage, 0, rtitles},
	{'v', "kernel tables", vheader, vinterval, nullptr, 0, vcolumns},
	{'n', "name cache", nheader, ninterval, naverage, 0, ntitles},
	{'Q', "pltoCPU value", Qheader, Qinterval, Qaverage, 0, Qtitles},
	{'F', "prfp and prfpem values", Fheader, Finterval, Faverage, 0, Ftitles},
}};
// clang-format on

}  // namespace

std::span<const Section> tablesections()
{
	return table;
}

}  // namespace actrep
