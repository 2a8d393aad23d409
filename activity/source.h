// The activity input of a run, shared by the programs that read activity
// data as actrep does: the stored file and its companion in file mode, or
// the collector's pipe in live mode; its header; and the end of the
// collector.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "actfile.h"
#include "settings.h"

namespace actrep {

struct Source {
	std::optional<Input> act;
	std::optional<Input> comp;   // file mode: the companion, when it opened
	bool live = false;
	pid_t collector = -1;
	std::string name;            // the input as messages name it
	HeaderRead head;

	// Where the sample loop reads lock data: in live mode the stream
	// itself, in file mode the companion or nothing.
	Input* companion() { return live ? &*act : comp ? &*comp : nullptr; }
};

// Opens the input the settings name: in live mode starts the collector;
// in file mode opens the activity file ("Can't open" when it does not)
// and its companion (the run goes on without one).  Returns false, the
// message printed, when the run cannot go on (status 1).
bool opensource(const Settings& set, Source& src);

// Reads the header and checks that its records fit ("bad activity file
// header").  Returns false, the message printed, on failure (status 1).
bool readsourceheader(const Settings& set, Source& src);

// Positions a file-mode input at its first record and the companion at
// its start, for another pass.
void rewind(Source& src);

// In live mode, tells the collector to end (SIGINT) and waits for it.
void endsource(Source& src);

// Whether writing out (and, when given, outcomp) would overwrite the
// input or its companion: the same name as the -f or daily file, or any
// name that reaches one of the input files.
bool reachesinput(const Settings& set, const std::string& out, const std::string* outcomp = nullptr);

}  // namespace actrep
