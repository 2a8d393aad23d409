// actexport's side of the report: a sink that takes the values the
// sections hand actrep's printer and passes them on, by column, to one of
// the export formats (a Writer).  Nothing is computed here: every figure
// is the one actrep prints, before its printf format rounds it.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"
#include "sections.h"

namespace actexport {

using actrep::Section;

// When values were taken: the time of a record, or the Average of the
// pass.
struct When {
	bool average = false;
	time_t ts = 0;
	struct tm tm {};
	// ISO 8601 with the offset of the record's local time
	// ("2024-03-05T09:20:00+00:00"), or "average".
	std::string iso;
};

// A column of a section, as the export names it.
struct Column {
	std::string title;    // as actrep's header prints it: %usr, r+w/s
	std::string metric;   // svadm_u_pct_usr, svadm_d_r_w_per_s
};

// The columns of a section, by a cell's col.
const std::vector<Column>& columns(const Section& sec);

// The metric name of a title: "svadm_" + the letter + "_" + the title with
// '%' written as "pct_", "/s" as "_per_s" and every other character
// outside [a-zA-Z0-9_] as '_'.
std::string metricname(char letter, std::string_view title);

struct Value {
	int col;
	double x;
};

// One line of a section: what it is about (a device, vector or lock;
// empty where the section has one line) and its values.  A column the
// line leaves blank has no value.
struct Values {
	const Section* sec;
	std::string_view instance;
	std::span<const Value> v;
};

class Writer {
public:
	virtual ~Writer() = default;
	// The first record of the window.
	virtual void start(const When&) {}
	// The values of a section at an interval's end or in the Average.
	virtual void values(const When&, const Values&) = 0;
	// All the sections of an interval have been handed over.
	virtual void endinterval(const When&) {}
	// A marker record (actrep::MARK_RESTART, ...); secs are the sections
	// of the run.
	virtual void marker(const When&, int32_t /*code*/, std::span<const Section* const> /*secs*/) {}
	// A sample dropped because its interval was not positive.
	virtual void gap(const When&) {}
};

// The sink: turns the report's rows into values and times for a writer.
class Exporter : public actrep::Sink {
public:
	explicit Exporter(Writer& w) : w_(w) {}

	void startpass(const actrep::Pass& pass) override;
	void begin(actrep::Phase ph, const actrep::Samples& s) override;
	void row(actrep::Phase ph, const Section& sec, const actrep::Row& row) override;
	void end(actrep::Phase ph) override;
	void marker(int32_t code, const actrep::Samples& s) override;
	void dropped(const actrep::Samples& s) override;

private:
	void settime(const actrep::Samples& s);

	Writer& w_;
	std::vector<const Section*> secs_;
	When when_;
	std::vector<Value> vals_;
};

// The node name of this system, as the system line shows it.
std::string hostname();

}  // namespace actexport
