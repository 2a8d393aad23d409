// The sample loop: one pass over the activity input.
#pragma once

#include <cstdint>
#include <functional>

#include "actfile.h"
#include "report.h"
#include "samples.h"
#include "settings.h"

namespace actrep {

struct Loop {
	const Settings& set;
	Samples& s;
	Report& rep;
	Input& act;
	Input* comp = nullptr;     // the companion (in live mode the same input), or none
	Recorder* rec = nullptr;   // the -o copy, or none
	int32_t blocksize = 0;
	// Run after the headers of a pass once a j header has raised
	// s.kcheckreq (the kernel identity check); empty runs none.
	std::function<void()> kernelcheck;
};

// Runs one pass: reads records until the input ends or the -e time is
// passed, keeps those inside the -s/-e window and on the -i grid, and
// hands the report's sink the first record (first pass), the headers, a
// line group per interval, the markers, the dropped samples and the
// averages; copies the window to the recording (first pass).  In live
// mode standard output is flushed after each record's output.  Fatal
// errors (out of memory, a recording write) end the process.
void sampleloop(Loop& loop, const Pass& pass);

// The "out of memory" end of the process.
[[noreturn]] void outofmemory(const Settings& set);

}  // namespace actrep
