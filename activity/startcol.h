// Starting the outside collector for live mode.
#pragma once

#include <sys/types.h>

#include "settings.h"

namespace actrep {

// Starts $SVADM_ROOT/usr/lib/sa/actcol with its standard output on a
// pipe and the arguments t, sample count and, when a processor was
// asked for, the CPU text and the recording name (with -o).  Returns the
// pipe's read end and sets pid; on failure (pipe, fork, or an exec that
// the child reports back) returns -1, the message printed.
int startcollector(const Settings& set, pid_t& pid);

// The path of the collector.
std::string collectorpath();

}  // namespace actrep
