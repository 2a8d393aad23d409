// The report framework: the header, interval and averages printers that
// the sample loop calls, and what every section shares (line layout,
// output modes, differences and rates, the accumulator, shared totals).
//
// Every section prints on standard output through printf-family calls.
// A line after the first of a group starts through linestart(), so that
// it lines up under the eight-character time stamp of the first.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "numfmt.h"
#include "record.h"
#include "samples.h"
#include "settings.h"

namespace actrep {

// Accumulator fields summed by more than one section.  In each pass the
// first section of the pass letters that uses a group owns it and adds
// to it; the others leave it alone, so each interval is added once.
enum TotalGroup : unsigned {
	G_FRAW = 1u << 0,    // fraw_rd, fraw_wr: b, T
	G_AIO = 1u << 1,     // aio_rd, aio_wr, aio_rdblk, aio_wrblk: O, M
	G_FAIO = 1u << 2,    // faio_rd, faio_wr, faio_rdblk, faio_wrblk: O, N
	G_KBWRIT = 1u << 3,  // bwrit in 1-KB units: b, Y
};
inline constexpr unsigned NGROUPS = 4;

// Clock ticks per second: HZ from the environment when it is all digits,
// else the system's rate; below 1, 100.  Fixed on first use.
int clockrate();

// A 32-bit word taken as unsigned, exactly in floating point.
inline double unsig(uint32_t v)
{
	return static_cast<double>(v);
}

// A difference d of 512-byte blocks in whole kilobytes, as the
// accumulator sums block counts (sections b and Y): trunc((d + 1) x 512 /
// 1024), half the difference rounded up.
inline uint32_t kbhalf(uint32_t d)
{
	return static_cast<uint32_t>((static_cast<uint64_t>(d) + 1) / 2);
}

// A report line built in place and written at once.  Each conversion
// prints exactly what printf prints for the format named, only faster
// (numfmt.h): a day's report is mostly number formatting.  A Line may
// hold several lines; put() writes what it holds.
class Line {
public:
	Line& f(double v, int width, int prec);    // " %*.*f"
	Line& d(long v, int width);                // " %*ld"
	Line& s(std::string_view text, int width); // " %*s"
	Line& text(std::string_view t);            // t as it stands
	// Writes the line to standard output.
	void put();
	// What is built and not yet written.
	std::string_view view() const { return std::string_view(b_.data(), n_); }

private:
	// The room a conversion may take after its blank.
	std::span<char, FIELD_ROOM> field() { return std::span<char, FIELD_ROOM>(b_.data() + n_, FIELD_ROOM); }
	// Makes room for n more characters: what is built is written first
	// when they would not fit.
	void room(size_t n)
	{
		if (n_ + n > b_.size())
			put();
	}
	// Conversions too wide for the buffer, through printf.
	Line& wide(double v, int width, int prec);
	Line& wide(long v, int width);
	Line& wide(std::string_view text, int width);
	Line& longtext(std::string_view t);

	std::array<char, 4096> b_;
	size_t n_ = 0;
};

[[gnu::always_inline]] inline Line& Line::f(double v, int width, int prec)
{
	if (width < 0 || width > FIELD_WIDTH_MAX || prec < 0 || prec > FIELD_PREC_MAX)
		return wide(v, width, prec);
	room(1 + FIELD_ROOM);
	b_[n_++] = ' ';
	n_ += fixedfield(field(), v, width, prec);
	return *this;
}

inline Line& Line::d(long v, int width)
{
	if (width < 0 || width > FIELD_WIDTH_MAX)
		return wide(v, width);
	room(1 + FIELD_ROOM);
	b_[n_++] = ' ';
	n_ += intfield(field(), v, width);
	return *this;
}

inline Line& Line::s(std::string_view text, int width)
{
	if (width < 0 || width > FIELD_WIDTH_MAX || text.size() > FIELD_ROOM - FIELD_WIDTH_MAX)
		return wide(text, width);
	room(1 + FIELD_WIDTH_MAX + text.size());
	b_[n_++] = ' ';
	size_t fill = static_cast<size_t>(width) > text.size() ? static_cast<size_t>(width) - text.size() : 0;
	std::memset(b_.data() + n_, ' ', fill);
	n_ += fill;
	std::memcpy(b_.data() + n_, text.data(), text.size());
	n_ += text.size();
	return *this;
}

inline Line& Line::text(std::string_view t)
{
	if (t.size() > b_.size())
		return longtext(t);
	room(t.size());
	std::memcpy(b_.data() + n_, t.data(), t.size());
	n_ += t.size();
	return *this;
}

class Report {
public:
	Report(const Settings& set, Samples& s, const ActHeader& head) : set(set), s(s), head(head) {}

	// Called by the sample loop.
	void startpass();   // decides the owners of the shared totals
	void headers();     // at the first record of the window
	void intervals();   // for each interval
	void averages();    // at the end of a pass with two or more line groups

	// Prints the current record's time as hh:mm:ss and sets the
	// time-printed flag.
	void timestamp();
	// Prints eight blanks, unless the time stamp was just printed (then
	// it clears the flag and prints nothing).
	void linestart();

	// For the sections.
	const Settings& set;
	Samples& s;
	const ActHeader& head;     // block size, N0 and N1 of the input

	char letter = 0;           // the section being run
	bool firstpos = false;     // its letter's first position in the pass letters
	double totticks = 0;       // total ticks, while the averages print

	bool countmode() const { return set.countmode(); }

	// Current minus previous, 32-bit wrapping: what the accumulator adds.
	uint32_t delta(size_t off) const { return s.cur->word(off) - s.prev->word(off); }
	// The value a count mode shows: as stored (raw), minus previous
	// (interval count) or minus first (cumulative).  In rate mode the
	// difference from the previous sample.
	uint32_t shown(size_t off) const;
	// delta(off) / interval ticks x clock rate.
	double rate(size_t off) const { return unsig(delta(off)) / s.iticks * clockrate(); }
	// Accumulated field / total ticks x clock rate.
	double avgrate(size_t off) const { return static_cast<double>(s.acc.get(off)) / totticks * clockrate(); }

	// Whether this section adds to its own accumulator fields now: a
	// letter repeated in one pass prints each time but adds only once.
	bool accumulates() const { return firstpos; }
	// Whether this section owns the shared total g in this pass (and is
	// at its first position).
	bool owns(TotalGroup g) const;
	// Adds delta(off) to the accumulator.
	void accumulate(size_t off) { s.acc.add(off, delta(off)); }

private:
	std::array<char, NGROUPS> owner_{};
};

}  // namespace actrep
