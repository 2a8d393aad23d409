// actrep's run settings: set once from the command line, then only read
// by the sample loop, the report framework and the sections; and the
// pass, which the pass driver hands each run of the sample loop.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "procctl.h"

namespace actrep {

enum Personality {
	P_ACTREP = 1,
	P_CPUACTREP = 2,
	P_MPACTREP = 3,
	P_QELACTREP = 4,
};

// Output modes.  Modes 1, 2 and 4 are the count modes; any other value
// reports rates.
enum OutMode {
	M_RATE = 0,
	M_RAW = 1,        // -X: the current sample as stored
	M_INTERVAL = 2,   // -Z: current minus previous
	M_CUMULATIVE = 4, // -C: current minus the first sample of the pass
};

struct Settings {
	int personality = 0;
	std::string progname;        // argv[0] as given; prefixes every message
	gid_t savedegid = 0;         // taken back only to read kernel memory

	std::string sections;        // letters in command-line order, repeats kept
	int outmode = M_RATE;

	bool hasstart = false, hasend = false;
	float stime = 0, etime = 0;  // seconds after local midnight
	bool hasinterval = false;
	float interval = 0;          // -i seconds

	bool hasfile = false;        // -f given
	std::string infile, incomp;  // the activity file and its companion
	bool recording = false;      // -o given
	std::string recfile, reccomp;

	bool live = false;           // positional arguments t [n]
	int tstep = 0;
	int nsamples = 0;

	bool hascpuopt = false;      // -P given, whatever its text
	std::string cpuarg;          // -P text (9 characters), or "A"
	int cpunum = 1;
	bool cpugiven = false;       // -P with a number
	bool allcpus = false;        // -P A, mpactrep, or a multiprocessor

	bool hasK = false;
	int ncpu = 0;                // processors, from -K or the probe
	int mpflag = 0;              // 1 on a multiprocessor system
	std::unique_ptr<ProcCtl> procctl;  // the device, when it opened

	bool countmode() const
	{
		return outmode == M_RAW || outmode == M_INTERVAL || outmode == M_CUMULATIVE;
	}
};

// One run of the sample loop: in file mode one per section letter, in
// live mode one for all of them.
struct Pass {
	std::string letters;   // the sections of this pass, in order
	int number = 1;        // 1 for the first pass; the system line and
	                       // the recording belong to it
};

}  // namespace actrep
