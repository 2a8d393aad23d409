// Section j: interrupts per vector.  For every vector whose counter
// moved in the interval, the name of the kernel function that serves it
// and its interrupt rate.  The names need the kernel's namelist, so the
// header asks the sample loop to run the kernel check, which loads it.
#include "vectors.h"

#include <algorithm>
#include <array>
#include <charconv>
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

constexpr std::array<const char*, 1> jtitles{"ints/s"};

void jheader(Report& r)
{
	if (r.countmode()) {
		static constexpr std::array<const char*, 2> t{"vector", "ints"};
		r.titles(" %10s %10s", t);
	} else {
		static constexpr std::array<const char*, 3> t{"vector", "ints/s", "(MP only)"};
		r.titles(" %8s %8s %s", t);
	}
	r.s.kcheckreq++;
}

// Hands over the line of a vector: its name and one value.  What the
// line is about is the vector's number, followed by its name when it has
// one: names are blank on a system that is not multiprocessor, and
// several vectors may be "unknown" or "shared".
void vecline(Report& r, const Format& f, size_t vec, Cell value)
{
	std::string name = vecname(r, vec);
	std::array<char, 32> inst;
	auto end = std::to_chars(inst.data(), inst.data() + 4, vec).ptr;
	size_t n = static_cast<size_t>(end - inst.data());
	std::string_view shown = name;
	while (!shown.empty() && shown.back() == ' ')
		shown.remove_suffix(1);
	if (!shown.empty() && n + 1 + shown.size() <= inst.size()) {
		inst[n++] = ' ';
		std::copy(shown.begin(), shown.end(), inst.begin() + static_cast<std::ptrdiff_t>(n));
		n += shown.size();
	}
	const Cell c[] = {Cell::text(name), value};
	r.emit(std::string_view(inst.data(), n), f, c);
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
		static constexpr Format count = " %8s %10ld\n"_unrolled;
		static constexpr Format rate = " %8s %8.2f\n"_unrolled;
		if (r.countmode())
			vecline(r, count, vec, Cell::integer(static_cast<int32_t>(r.shown(off)), 0));
		else
			vecline(r, rate, vec, Cell::real(r.rate(off), 0));
		if (r.accumulates())
			r.s.acc.add(off, d);
	}
	r.closelines();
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
			r.averagelead();
			started = true;
		}
		vecline(r, " %8s %8.2f\n", vec, Cell::real(r.avgrate(off), 0));
	}
}

constexpr std::array<Section, 1> table{{
	{'j', "interrupts per vector", jheader, jinterval, javerage, 0, jtitles, true},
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
