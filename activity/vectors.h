// Section j's side of the sample loop: the kernel check.
#pragma once

#include "samples.h"
#include "settings.h"

namespace actrep {

// The kernel check that a j header asks for, run by the sample loop after
// the headers of every pass from then on: loads the booted kernel's
// namelist afresh into s.nl.  When the check fails its messages are on
// standard error and the process ends with its status (2 for a kernel
// that does not match its boot record, 1 when kernel memory, the kernel
// file or its namelist cannot be read).
void runkernelcheck(const Settings& set, Samples& s);

}  // namespace actrep
