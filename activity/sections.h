// The report sections, one per option letter.
//
// Each group of sections lives in a source of its own and hands out a
// table of its members; the list of those tables in sections.cpp is the
// only registry, so a section is added in one place: its group's table.
// A section's routines compute its values and hand each line to the
// report (Report::emit) with the format actrep prints it with; they
// never print themselves.
#pragma once

#include <span>

namespace actrep {

class Report;

struct Section {
	char letter;
	const char* subject;   // what it reports on: "processor time"
	// Hands over the titles (rate or count forms) as one row; the
	// framework adds the " (-x)" suffix.
	void (*header)(Report&);
	// Hands over the section's line(s) for the interval and adds to the
	// accumulator.
	void (*interval)(Report&);
	// Hands over the Average line(s) in rate mode; null when the section
	// has none.  Not called in the count modes.
	void (*average)(Report&);
	// The shared totals (TotalGroup bits) the section may own.
	unsigned groups;
	// What the values of a rate-mode line are called, by column (a cell's
	// col): the titles as the header prints them.  A section with a line
	// per thing (instances) names the thing in Row::instance, and its
	// title (device, vector, name) is not a column.
	std::span<const char* const> columns;
	bool instances = false;
};

// The section of letter c, or null for a letter that has none.
const Section* findsection(char c);

// The group tables.
std::span<const Section> ratesections();     // rates.cpp: u # y c w a m p R B t I g h S M N T
std::span<const Section> cachesections();    // cachedev.cpp: b d
std::span<const Section> tablesections();    // queues.cpp: q r v n Q F
std::span<const Section> derivedsections();  // derived.cpp: O Y U
std::span<const Section> locksections();     // locks.cpp: L
std::span<const Section> vectorsections();   // vectors.cpp: j

}  // namespace actrep
