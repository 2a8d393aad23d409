// The report framework: the header, interval and averages steps that the
// sample loop calls, and what every section shares (output modes,
// differences and rates, the accumulator, shared totals).
//
// The sections compute; they do not print.  Each step walks the pass
// letters and runs the sections, which hand their lines to the report as
// rows of values (emit), each with the printf format actrep prints it
// with.  Where the rows go is the report's sink: actrep's printer lays
// them out as text (printer.h), actexport writes the same values in its
// own formats.  So both programs show one set of figures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line.h"
#include "record.h"
#include "samples.h"
#include "sections.h"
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
// else the system's rate; below 1, 100.
int readclockrate();

// The clock rate, read on first use and then fixed; inline, as every rate
// of a report is scaled by it.
inline int clockrate()
{
	static const int rate = readclockrate();
	return rate;
}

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

// The three steps of a pass that sections take part in.
enum class Phase { header, interval, average };

// One line of a section: the values it shows, in the order of its format.
struct Row {
	// What the line is about where a section has one line per thing: a
	// device, an interrupt vector, a lock; empty otherwise.
	std::string_view instance;
	const Format* format = nullptr;   // how actrep prints the cells
	std::span<const Cell> cells;
};

// Where a report goes.  The report calls, per step: begin, then for each
// pass letter section, the rows (and the framing calls the section
// makes), endsection; then end.
class Sink {
public:
	virtual ~Sink() = default;

	// A pass starts; its letters are those of the steps that follow.
	virtual void startpass(const Pass&) {}
	// The first record of the window of the first pass (before its
	// headers); s.tm is its local time.
	virtual void firstrecord(const Samples&) {}
	virtual void begin(Phase, const Samples&) {}
	virtual void section(Phase, const Section&) {}
	virtual void row(Phase, const Section&, const Row&) = 0;
	// A section that prints a line per thing ends its lines (d, j, L, and
	// n without its counters): the next section starts on a line of its
	// own.
	virtual void closelines() {}
	// The "Average " that sections d and j print once before their
	// Average lines, which then line up under it.
	virtual void averagelead() {}
	virtual void endsection(Phase, const Section&) {}
	virtual void end(Phase) {}
	// A marker record (MARK_RESTART, ...); s.tm is its local time.
	virtual void marker(int32_t /*code*/, const Samples&) {}
	// A sample dropped because its interval was not positive.
	virtual void dropped(const Samples&) {}
};

class Report {
public:
	Report(const Settings& set, Samples& s, const ActHeader& head, Sink& sink)
		: set(set), s(s), head(head), sink(sink)
	{
	}

	// Called by the sample loop.
	void startpass(const Pass& pass);   // decides the owners of the shared totals
	void headers();     // at the first record of the window
	void intervals();   // for each interval
	void averages();    // at the end of a pass with two or more line groups

	// For the sections.
	const Settings& set;
	Samples& s;
	const ActHeader& head;     // block size, N0 and N1 of the input
	Sink& sink;

	const Section* cur = nullptr;  // the section being run
	bool firstpos = false;     // its letter's first position in the pass letters
	double totticks = 0;       // total ticks, while the averages run

	bool countmode() const { return set.countmode(); }

	// Hands a line of the running section to the sink.
	void emit(std::string_view instance, const Format& f, std::span<const Cell> cells)
	{
		sink.row(phase_, *cur, Row{instance, &f, cells});
	}
	void emit(const Format& f, std::span<const Cell> cells) { emit({}, f, cells); }
	// Hands over a header's titles as one row of text cells.
	void titles(const Format& f, std::span<const char* const> titles);
	void closelines() { sink.closelines(); }
	void averagelead() { sink.averagelead(); }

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
	// Runs routine of each section of the pass letters that has one.
	void walk(Phase ph, void (*Section::*routine)(Report&));

	// The pass letters and their sections (null for a letter without
	// one), and whether each is its letter's first position, found once
	// per pass.
	std::string letters_;
	std::vector<const Section*> secs_;
	std::vector<bool> firsts_;
	Phase phase_ = Phase::header;
	std::array<char, NGROUPS> owner_{};
};

}  // namespace actrep
