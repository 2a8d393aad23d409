/*
 * Runs the sections of a pass through their header, interval and average routines, bracketing each
 * with calls to the sink. startpass comes first, because the later steps walk the lists it builds.
 * Each interval adds its CPU tick differences to the accumulator, and their sum becomes the
 * divisor of the average rates.
 */
#include "report.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace actrep {

int readclockrate()
{
	long v;
	if (const char* hz = std::getenv("HZ")) {
		v = 0;
		for (const char* p = hz; *p; ++p) {
			if (*p < '0' || *p > '9') {
				v = 0;
				break;
			}
			if (v < 1000000000)
				v = v * 10 + (*p - '0');
		}
	} else {
		v = sysconf(_SC_CLK_TCK);
	}
	// A failed sysconf returns -1, which also ends up as 100.
	return v < 1 ? 100 : static_cast<int>(v);
}

uint32_t Report::shown(size_t off) const
{
	switch (set.outmode) {
	case M_RAW:
		return s.cur->word(off);
	case M_CUMULATIVE:
		// Unsigned subtraction survives one counter wrap: from 0xfffffff0 to 0x10 gives 32.
		return s.cur->word(off) - s.first.word(off);
	default:
		return delta(off);
	}
}

void Report::titles(const Format& f, std::span<const char* const> titles)
{
	std::array<Cell, Format::MAXPIECES> c;
	size_t n = std::min(titles.size(), c.size());
	for (size_t i = 0; i < n; ++i)
		c[i] = Cell::text(titles[i], static_cast<int>(i));
	emit(f, std::span<const Cell>(c).first(n));
}

// g must be a single group bit; a combination matches none and gives false.
bool Report::owns(TotalGroup g) const
{
	for (unsigned i = 0; i < NGROUPS; ++i)
		if (g == 1u << i)
			return firstpos && owner_[i] == cur->letter;
	return false;
}

void Report::startpass(const Pass& pass)
{
	letters_ = pass.letters;
	secs_.clear();
	firsts_.clear();
	owner_.fill(0);
	for (char c : letters_) {
		const Section* sec = findsection(c);
		secs_.push_back(sec);
		// The size less one is this letter's own index, so in "bub" the second b finds index 0,
		// not 2, and is marked as a repeat.
		firsts_.push_back(letters_.find(c) == secs_.size() - 1);
		if (!sec)
			continue;
		for (unsigned i = 0; i < NGROUPS; ++i)
			if ((sec->groups & 1u << i) && owner_[i] == 0)
				owner_[i] = c;
	}
	sink.startpass(pass);
}

void Report::walk(Phase ph, void (*Section::*routine)(Report&))
{
	phase_ = ph;
	for (size_t i = 0; i < secs_.size(); ++i) {
		const Section* sec = secs_[i];
		if (!sec || !(sec->*routine))
			continue;
		// Set before the routine runs, since emit, owns and accumulates read them.
		cur = sec;
		firstpos = firsts_[i];
		sink.section(ph, *sec);
		(sec->*routine)(*this);
		sink.endsection(ph, *sec);
	}
	sink.end(ph);
}

void Report::headers()
{
	sink.begin(Phase::header, s);
	walk(Phase::header, &Section::header);
}

void Report::intervals()
{
	sink.begin(Phase::interval, s);
	// The interval length is the sum of these differences; a counter
	// that stepped back a little counts as negative here, as in u.
	for (size_t off : cpu_fields)
		s.acc.addsigned(off, static_cast<int32_t>(delta(off)));
	walk(Phase::interval, &Section::interval);
}

void Report::averages()
{
	int64_t total = 0;
	for (size_t off : cpu_fields)
		total += s.acc.getsigned(off);
	// Leaving here keeps avgrate from dividing by zero, and the sink hears nothing of the step.
	if (total <= 0)
		return;
	totticks = static_cast<double>(total);
	sink.begin(Phase::average, s);
	// In a count mode the sink gets begin alone, with no section rows.
	if (countmode())
		return;
	walk(Phase::average, &Section::average);
}

}  // namespace actrep
