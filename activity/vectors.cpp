// Section j: interrupts per vector.  For every vector whose counter
// moved in the interval, the name of the kernel function that serves it
// and its interrupt rate.  The names need the kernel's namelist, so the
// header asks the sample loop to run the kernel check, which loads it.
#include "vectors.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "kcheck.h"
#include "record.h"
#include "report.h"
#include "sections.h"

namespace actrep {

namespace {

constexpr size_t NVECTORS = 256;

constexpr size_t intsoff(size_t vec)
{
	return INTS + 4 * vec;
}

// The name of vector vec on the processor the run reports on (the CPU
// number, 1 by default, less one).
std::string vecname(Report& r, size_t vec)
{
	VecSource src{r.set.mpflag != 0, r.set.procctl.get(), &r.s.nl};
	return r.s.vecnames.lookup(src, static_cast<int>(vec), r.set.cpunum - 1);
}

void jheader(Report& r)
{
	r.linestart();
	if (r.countmode())
		std::printf(" %10s %10s", "vector", "ints");
	else
		std::printf(" %8s %8s %s", "vector", "ints/s", "(MP only)");
	r.s.kcheckreq++;
}

// One line per vector whose counter changed, so the set of lines differs
// from interval to interval; then a line end of the section's own, after
// which the next section starts with blanks even when no vector printed.
void jinterval(Report& r)
{
	for (size_t vec = 0; vec < NVECTORS; ++vec) {
		size_t off = intsoff(vec);
		uint32_t d = r.delta(off);
		if (d == 0)
			continue;
		r.linestart();
		Line line;
		line.s(vecname(r, vec).c_str(), 8);
		if (r.countmode())
			line.d(static_cast<int32_t>(r.shown(off)), 10);
		else
			line.f(r.rate(off), 8, 2);
		line.text("\n").put();
		if (r.accumulates())
			r.s.acc.add(off, d);
	}
	std::fputs("\n", stdout);
	r.s.timeprinted = false;
}

// "Average " comes just before the first vector that took interrupts in
// the pass; a pass in which none did prints no Average text at all.
void javerage(Report& r)
{
	bool started = false;
	for (size_t vec = 0; vec < NVECTORS; ++vec) {
		size_t off = intsoff(vec);
		if (r.s.acc.get(off) == 0)
			continue;
		if (!started) {
			std::fputs("Average ", stdout);
			r.s.timeprinted = true;
			started = true;
		}
		r.linestart();
		Line line;
		line.s(vecname(r, vec).c_str(), 8).f(r.avgrate(off), 8, 2).text("\n").put();
	}
}

constexpr std::array<Section, 1> table{{
	{'j', jheader, jinterval, javerage, 0},
}};

}  // namespace

std::span<const Section> vectorsections()
{
	return table;
}

void runkernelcheck(const Settings& set, Samples& s)
{
	// What the report printed so far comes before the check's messages.
	std::fflush(stdout);
	int status = kernelcheck(set.progname.c_str(), set.savedegid, s.nl);
	if (status != 0)
		std::exit(status);
}

}  // namespace actrep
