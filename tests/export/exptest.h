// Helpers for actexport's tests: running it, the bundled sample day, and
// reading back what it and actrep print.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "actfixture.h"
#include "run.h"
#include "tree.h"

namespace exptest {

// Runs actexport with SVADM_ROOT at t and TZ=UTC.
svtest::RunResult runexport(const svtest::TempTree& t, const std::vector<std::string>& args,
                            svtest::RunOptions opt = {});

// Writes the bundled sample day (what the demo shows: 2024-03-05, a
// sample every twenty minutes, a restart at 06:12:37) at rel and its
// companion; returns the full path.
std::string sampleday(const svtest::TempTree& t, const std::string& rel, const std::vector<std::string>& more = {});

// The records of a CSV text (RFC 4180: CR LF line ends, quoted fields).
std::vector<std::vector<std::string>> parsecsv(const std::string& text);

// One line of values: what it is about (empty for a one-line section)
// and its values as text.
struct Row {
	std::string instance;
	std::vector<std::string> values;
};

// A report by time ("hh:mm:ss", or "average") and section letter: the
// rows in the order printed.
using Report = std::map<std::string, std::map<char, std::vector<Row>>>;

// actrep's text report of one section letter (a file-mode pass), taken
// apart: each interval's and the Average's lines, their tokens; name
// columns (device, lock) go to the instance.  Markers are left out.
Report parseactrep(const std::string& out, char letter);

// actexport's CSV by time (the clock time of the ISO stamp, or "average")
// and section; the values in column order, and the metric of each.
struct CsvRow {
	std::string instance;
	std::vector<std::string> metrics;
	std::vector<double> values;
};
std::map<std::string, std::map<char, std::vector<CsvRow>>> csvbytime(const std::string& csv);

// The path of a program found on PATH, or "" when there is none.
std::string findprogram(const std::string& name);

}  // namespace exptest
