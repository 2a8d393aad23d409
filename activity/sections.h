// The section dispatch: one slot per section letter.
//
// Each group of sections lives in its own source and hands the
// dispatch a table of its members (see sections.cpp).  A section's
// routines are called with the report; they print through printf and
// start every line through Report::linestart().
#pragma once

#include <span>

namespace actrep {

class Report;

struct Section {
	char letter;
	// Prints the titles (rate or count forms) after starting the line;
	// the framework then prints the " (-x)" suffix.
	void (*header)(Report&);
	// Prints the section's line(s) for the interval and adds to the
	// accumulator.
	void (*interval)(Report&);
	// Prints the Average line(s) in rate mode; null when the section has
	// none.  Not called in the count modes.
	void (*average)(Report&);
	// The shared totals (TotalGroup bits) the section may own.
	unsigned groups;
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
