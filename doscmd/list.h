// The listing of flplist (bare names) and flpview (the DOS style).
#pragma once

#include <string>

#include "lookup.h"
#include "operand.h"

namespace doslist {

// The short style (flplist) rather than the DOS style.
extern bool shortstyle;
// More than one argument: every listing starts with an empty line.
extern bool several;

// Lists one argument: opens and seizes its disk, reads the FAT, lists,
// releases and closes.  Failures are reported and set the exit status.
void listpair(const dos::dos_pair& p);

// The listing proper, on a disk whose FAT has been read: the header, the
// entries of path (the root when empty) and the totals.  name is the
// device name of the messages and the header.
void showlisting(const std::string& name, const std::string& path, dos::matchlist& list);

}  // namespace doslist
