// actrep's command line: personalities, options and the checks on them.
//
// Setup runs in three steps, each of which the programs that read their
// command line as actrep does may call on their own: parsing the options
// and operands, the checks after them, and naming the input files.  The
// settings are complete after the three and are only read from then on.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "settings.h"

namespace actrep {

// The start of a run: reads SVADM_ROOT (before any privilege changes),
// records the program name and the effective group id, then gives up
// set-id privileges for the real group and user ids.  Returns false, the
// system error printed, when they cannot be given up.
bool startrun(Settings& set, const char* argv0);

// A program that takes actrep's command line: its invocation name, its
// personality, the option string for getopt, the letters -A stands for,
// and its usage text.
struct Program {
	const char* name;
	int personality;
	const char* optstring;
	const char* full;
	const char* usage;
};

// The personality of an invocation name: the base name of argv[0] among
// actrep's four; any other name runs as actrep.
const Program& program(const char* argv0);

// Opens the processor control device; null when it cannot be opened.
using ProbeOpen = std::function<std::unique_ptr<ProcCtl>()>;

// Options a program takes beyond actrep's, or takes in a sense of its
// own: called first with each option letter and its argument; returns
// nothing when the letter is actrep's to handle, -1 when it was handled,
// or an exit status (the message printed).
using ExtraOption = std::function<std::optional<int>(int c, const char* arg)>;

// Reads the options, the operands (none: file mode; t [n]: live mode) and
// the section list ("u" when empty; the program's full list when it holds
// an A).  Returns -1 when the run goes on, otherwise the exit status.
int parseoptions(Settings& set, const Program& prog, int argc, char** argv, const ExtraOption& extra = {});

// The checks after the options, in their order: cpuactrep without -P,
// mpactrep's every-processor request, the start and end times, the
// processor control device (through probe, unless -K gave the count),
// the CPU number, the multiprocessor system, and the live-mode time step
// and count.  Returns -1 or the exit status.
int checkoptions(Settings& set, const ProbeOpen& probe);

// The input file names: cpuactrep's processor suffix on the -f name, and
// in file mode without -f today's daily file and its companion.
void namefiles(Settings& set);

// All three steps for a program.  Messages go to standard error.  Returns
// -1 when the run goes on, otherwise the exit status.
int setup(Settings& set, const Program& prog, int argc, char** argv, const ProbeOpen& probe,
          const ExtraOption& extra);

// All three for actrep under the personality of argv[0].
int setup(Settings& set, int argc, char** argv, const ProbeOpen& probe);

// The usage text of a personality.
const char* usage(int personality);

// The letters -A stands for under a personality.
const char* fulllist(int personality);

}  // namespace actrep
