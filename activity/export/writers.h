// The export formats, each a Writer over an Output.
//
// Every writer writes the values in full precision (the fewest digits
// that read back as the same double).  finish() writes what is left when
// the input has ended and makes it the output; it returns false, the
// message printed, when a write failed.
#pragma once

#include <memory>
#include <string>

#include "exporter.h"
#include "output.h"

namespace actexport {

class FormatWriter : public Writer {
public:
	virtual bool finish() = 0;
	// How many passes over the input the writer needs; before each pass
	// after the first, the input is rewound and nextpass() called.
	virtual int passes() const { return 1; }
	virtual void nextpass() {}
};

// What every writer is given: the output, opened; the host name; the
// section letters; whether the run is live (values arrive as the system
// is sampled).
struct WriterSetup {
	Output& out;
	std::string progname;   // prefixes messages
	std::string host;
	std::string letters;    // the sections of the run, in order
	bool live = false;
};

// CSV (RFC 4180): a header line, then a row per value:
// time,host,section,instance,metric,value.
std::unique_ptr<FormatWriter> csvwriter(const WriterSetup& w);

// JSON Lines: an object per section and instance at each time.
std::unique_ptr<FormatWriter> jsonwriter(const WriterSetup& w);

// OpenMetrics text with time stamps, a gauge family per section column,
// ending in "# EOF".
std::unique_ptr<FormatWriter> openmetricswriter(const WriterSetup& w);

// The latest interval for node_exporter's textfile collector, without
// time stamps; live with -o, the file is replaced after every interval.
std::unique_ptr<FormatWriter> textfilewriter(const WriterSetup& w);

// The name of a marker for the rows that stand for it: restart, enabled,
// disabled.
const char* markername(int32_t code);

}  // namespace actexport
