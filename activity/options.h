// actrep's command line: personalities, options and the checks on them.
#pragma once

#include <functional>
#include <memory>

#include "settings.h"

namespace actrep {

// Opens the processor control device; null when it cannot be opened.
using ProbeOpen = std::function<std::unique_ptr<ProcCtl>()>;

// Fills set from the command line: the personality from the base name of
// argv[0] (any other name runs as actrep), the options, the checks after
// them (probing the processor control device through probe unless -K was
// given), file or live mode with the input names, and the final section
// list.  Messages go to standard error.  Returns -1 when the run goes on,
// otherwise the exit status.
int setup(Settings& set, int argc, char** argv, const ProbeOpen& probe);

// The usage text of a personality.
const char* usage(int personality);

// The letters -A stands for under a personality.
const char* fulllist(int personality);

}  // namespace actrep
