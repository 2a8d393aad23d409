// actrep's text report: the sink that lays the sections' rows out as
// the report prints them.
//
// Layout rules it keeps: a header group starts with an empty line and
// the time stamp of the first record; an interval group starts with the
// record's time stamp; every line after the first of a group begins with
// eight blanks, so that it lines up under the time stamp (the
// time-printed flag says whether the stamp was just printed); a pass of
// two or more letters ends each group with an empty line; the Average
// lines follow an empty line.
#pragma once

#include "line.h"
#include "report.h"
#include "settings.h"

namespace actrep {

class Printer : public Sink {
public:
	explicit Printer(const Settings& set) : set_(set) {}

	void startpass(const Pass& pass) override { nletters_ = pass.letters.size(); }
	void firstrecord(const Samples& s) override;
	void begin(Phase ph, const Samples& s) override;
	void section(Phase ph, const Section& sec) override;
	void row(Phase ph, const Section& sec, const Row& row) override;
	void closelines() override;
	void averagelead() override;
	void endsection(Phase ph, const Section& sec) override;
	void end(Phase ph) override;
	void marker(int32_t code, const Samples& s) override;

private:
	// Prints the record's time as hh:mm:ss and sets the time-printed flag.
	void timestamp(const Samples& s);
	// Eight blanks, unless the time stamp was just printed (then the
	// flag is cleared and nothing printed).
	void linestart();

	const Settings& set_;
	Line line_;
	size_t nletters_ = 0;
	bool timeprinted_ = false;
	bool leadopen_ = false;   // a section's "Average " is waiting for its lines
};

}  // namespace actrep
