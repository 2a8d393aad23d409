// Queue, memory, table and level sections: q (run and swap queues), r
// (free memory and swap), v (kernel tables), n (name cache), and the two
// level sections Q (pltoCPU) and F (prfp, prfpem).  None of them is a
// plain event rate: they show averages over queue or memory samples,
// counts per interval, or current values.
#include <algorithm>
#include <cstdint>
#include <cstdio>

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

void qheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s %10s %10s", "runq-sz", "runocc", "swpq-sz", "swpocc");
	else
		std::printf(" %7s %7s %7s %7s", "runq-sz", "%runocc", "swpq-sz", "%swpocc");
}

void qinterval(Report& r)
{
	r.linestart();
	bool add = r.accumulates();
	double g = unsig(r.delta(QUEUE_CNT));
	if (g == 0)
		g = r.s.iticks;
	// Each half: the average queue length while occupied and how often it
	// was; blank columns when it never was.
	uint32_t run = r.delta(RUNOCC);
	if (r.countmode())
		std::printf(" %10ld %10ld", long{static_cast<int32_t>(r.shown(RUNQUE))},
		            long{static_cast<int32_t>(r.shown(RUNOCC))});
	else if (run == 0)
		std::printf(" %7s %7s", "  ", "  ");
	else
		std::printf(" %7.1f %7.0f", unsig(r.delta(RUNQUE)) / unsig(run), runoccupancy(unsig(run), g));
	if (run != 0 && add) {
		r.accumulate(RUNQUE);
		r.accumulate(RUNOCC);
	}
	uint32_t swp = r.delta(SWPOCC);
	if (r.countmode())
		std::printf(" %10ld %10ld", long{static_cast<int32_t>(r.shown(SWPQUE))},
		            long{static_cast<int32_t>(r.shown(SWPOCC))});
	else if (swp == 0)
		std::printf(" %7s %7s", "  ", "  ");
	else
		std::printf(" %7.1f %7.0f", unsig(r.delta(SWPQUE)) / unsig(swp), unsig(swp) / g * clockrate() * 100);
	if (swp != 0 && add) {
		r.accumulate(SWPQUE);
		r.accumulate(SWPOCC);
	}
	std::fputs("\n", stdout);
	if (add)
		r.accumulate(QUEUE_CNT);
}

void qaverage(Report& r)
{
	const Accum& acc = r.s.acc;
	auto sum = [&](size_t off) { return static_cast<double>(acc.get(off)); };
	double g = sum(QUEUE_CNT);
	if (g == 0)
		g = r.totticks;
	if (acc.get(RUNOCC) == 0)
		std::printf("Average  %7s %7s ", "  ", "  ");
	else
		std::printf("Average  %7.1f %7.0f ", sum(RUNQUE) / sum(RUNOCC), runoccupancy(sum(RUNOCC), g));
	if (acc.get(SWPOCC) == 0)
		std::printf("%7s %7s\n", "", "");
	else
		std::printf("%7.1f %7.0f\n", sum(SWPQUE) / sum(SWPOCC), sum(SWPOCC) / g * clockrate() * 100);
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

void rheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %20s %10s %10s %10s %10s", "freemem", "freeswp", "count", "availrmem", "availsmem");
	else
		std::printf(" %9s %9s %9s %9s", "freemem", "freeswp", "availrmem", "availsmem");
}

void rinterval(Report& r)
{
	const Samples& s = r.s;
	r.linestart();
	// The difference of the sums in 64 bits: a borrow from the high word
	// when the low word wrapped.
	uint64_t free = freesum(*s.cur) - freesum(*s.prev);
	auto stored = [&](size_t off) { return long{s.cur->sword(off)}; };
	auto shown = [&](size_t off) { return long{static_cast<int32_t>(r.shown(off))}; };
	switch (r.set.outmode) {
	case M_RAW:
		std::printf(" %20.0f %10ld %10ld %10ld %10ld\n", static_cast<double>(freesum(*s.cur)), stored(FREESWP),
		            stored(FREEMEM_CNT), stored(AVAILRMEM), stored(AVAILSMEM));
		break;
	case M_INTERVAL:
	case M_CUMULATIVE: {
		const SampleRecord& base = r.set.outmode == M_CUMULATIVE ? s.first : *s.prev;
		std::printf(" %20.0f %10ld %10ld %10ld %10ld\n", static_cast<double>(freesum(*s.cur) - freesum(base)),
		            stored(FREESWP), shown(FREEMEM_CNT), shown(AVAILRMEM), shown(AVAILSMEM));
		break;
	}
	default: {
		// The average free memory over the interval.
		double count = unsig(r.delta(FREEMEM_CNT));
		if (count == 0)
			count = s.iticks;
		std::printf(" %9.0f %9.0f %9.0f %9.0f\n", static_cast<double>(free) / count, unsig(s.cur->word(FREESWP)),
		            unsig(s.cur->word(AVAILRMEM)), unsig(s.cur->word(AVAILSMEM)));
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
	double count = sum(FREEMEM_CNT);
	if (count == 0)
		count = r.totticks;
	std::printf("Average  %9.0f", sum(FREEMEM_LO) / count);
	int lines = r.s.linecount;
	if (lines <= 0) {
		std::fputs("\n", stdout);
		return;
	}
	std::printf(" %9.0f", sum(FREESWP) / lines);
	std::printf(" %9.0f %9.0f\n", sum(AVAILRMEM) / lines, sum(AVAILSMEM) / lines);
}

// Section v: entries in use, table sizes and overflows; no Average.

constexpr size_t PROC_CUR = sampleoff("proc_cur");

void vheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %9s %4s %9s %4s %9s %4s %9s", "proc-sz", "ov", "inod-sz", "ov", "file-sz", "ov", "lock-sz");
	else
		std::printf("  %7s  %3s  %7s  %3s  %7s  %3s  %7s", "proc-sz", "ov", "inod-sz", "ov", "file-sz", "ov",
		            "lock-sz   ");
}

void vinterval(Report& r)
{
	const SampleRecord& c = *r.s.cur;
	r.linestart();
	int32_t proc = c.sword(PROC_CUR), procmax = c.sword(sampleoff("proc_max"));
	int32_t inode = c.sword(sampleoff("inode_cur")), inodemax = c.sword(sampleoff("inode_max"));
	int32_t file = c.sword(sampleoff("file_cur")), filemax = c.sword(sampleoff("file_max"));
	int32_t lock = c.sword(sampleoff("lock_cur")), lockmax = c.sword(sampleoff("lock_max"));
	constexpr size_t PROC_OVF = sampleoff("proc_ovf");
	constexpr size_t INODE_OVF = sampleoff("inode_ovf");
	constexpr size_t FILE_OVF = sampleoff("file_ovf");
	// The overflows of the interval (in the count modes as stored, or
	// from the previous or the first sample).
	auto ov = [&](size_t off) { return static_cast<int32_t>(r.shown(off)); };
	if (r.countmode())
		std::printf(" %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d\n", proc, procmax, ov(PROC_OVF), inode,
		            inodemax, ov(INODE_OVF), file, filemax, ov(FILE_OVF), lock, lockmax);
	else
		std::printf(" %4d/%4d %3ld %4d/%4d %3ld %4d/%4d %3ld %4d/%4d\n", proc, procmax, long{ov(PROC_OVF)},
		            inode, inodemax, long{ov(INODE_OVF)}, file, filemax, long{ov(FILE_OVF)}, lock, lockmax);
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

void nheader(Report& r)
{
	// Without the counters the header line is the suffix alone.
	r.linestart();
	if (!hascache(r))
		return;
	if (r.countmode())
		std::printf(" %10s %10s", "c_hits", "cmisses");
	else
		std::printf(" %7s %7s %7s", "c_hits", "cmisses", "(hit %)");
}

void ninterval(Report& r)
{
	if (!hascache(r)) {
		// A line end, like an idle d section, so that the next time
		// stamp starts a line of its own.
		std::fputs("\n", stdout);
		r.s.timeprinted = false;
		return;
	}
	r.linestart();
	uint32_t h = r.delta(C_HITS), m = r.delta(C_MISSES);
	if (r.countmode())
		std::printf(" %10ld %10ld\n", long{static_cast<int32_t>(r.shown(C_HITS))},
		            long{static_cast<int32_t>(r.shown(C_MISSES))});
	else
		std::printf(" %7d %7d (%d%%)\n", static_cast<int32_t>(h), static_cast<int32_t>(m),
		            static_cast<int>(hitpercent(h, m)));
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
	std::printf("Average  %7llu %7llu (%llu%%) \n", static_cast<unsigned long long>(h / lines),
	            static_cast<unsigned long long>(m / lines), static_cast<unsigned long long>(hitpercent(h, m)));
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

void Qheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s", "pltoCPU");
	else
		std::printf(" %7s %8s", "pltoCPU", "%pltoCPU");
}

void Qinterval(Report& r)
{
	const SampleRecord& c = *r.s.cur;
	r.linestart();
	if (r.countmode())
		std::printf(" %10ld\n", long{c.sword(PLTOCPU)});
	else
		std::printf(" %7d %8.2f\n", c.sword(PLTOCPU), procshare(unsig(c.word(PLTOCPU)), r));
	if (r.accumulates())
		r.s.acc.add(PLTOCPU, c.word(PLTOCPU));
}

void Qaverage(Report& r)
{
	int lines = r.s.linecount;
	if (lines <= 0) {
		std::fputs("\n", stdout);
		return;
	}
	uint64_t sum = r.s.acc.get(PLTOCPU);
	std::printf("Average  %7llu %8.2f\n", static_cast<unsigned long long>(sum / static_cast<uint64_t>(lines)),
	            procshare(static_cast<double>(sum), r) / lines);
}

void Fheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s", "prfp", "prfpem");
	else
		std::printf(" %7s %7s %7s %7s", "prfp", "%prfp", "prfpem", "%prfpem");
}

void Finterval(Report& r)
{
	const SampleRecord& c = *r.s.cur;
	r.linestart();
	if (r.countmode())
		std::printf(" %10ld %10ld\n", long{c.sword(PRFP)}, long{c.sword(PRFPEM)});
	else
		std::printf(" %7d %7.2f %7d %7.2f\n", c.sword(PRFP), procshare(unsig(c.word(PRFP)), r), c.sword(PRFPEM),
		            procshare(unsig(c.word(PRFPEM)), r));
	if (r.accumulates()) {
		r.s.acc.add(PRFP, c.word(PRFP));
		r.s.acc.add(PRFPEM, c.word(PRFPEM));
	}
}

void Faverage(Report& r)
{
	int lines = r.s.linecount;
	if (lines <= 0) {
		std::fputs("\n", stdout);
		return;
	}
	uint64_t fp = r.s.acc.get(PRFP), em = r.s.acc.get(PRFPEM);
	auto per = [&](uint64_t v) { return static_cast<unsigned long long>(v / static_cast<uint64_t>(lines)); };
	std::printf("Average  %7llu %7.2f %7llu %7.2f\n", per(fp), procshare(static_cast<double>(fp), r) / lines,
	            per(em), procshare(static_cast<double>(em), r) / lines);
}

// clang-format off
constexpr std::array<Section, 6> table{{
	{'q', qheader, qinterval, qaverage, 0},
	{'r', rheader, rinterval, raverage, 0},
	{'v', vheader, vinterval, nullptr, 0},
	{'n', nheader, ninterval, naverage, 0},
	{'Q', Qheader, Qinterval, Qaverage, 0},
	{'F', Fheader, Finterval, Faverage, 0},
}};
// clang-format on

}  // namespace

std::span<const Section> tablesections()
{
	return table;
}

}  // namespace actrep
