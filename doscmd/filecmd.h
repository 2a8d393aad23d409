// Code shared by the commands that move file data, flpcopy and flptype:
// their command line, the work on one disk, and the matches of a search.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "direntry.h"
#include "lookup.h"
#include "operand.h"

namespace dosfile {

// One operand, and whether it was written with a ':' (then it names a
// DOS disk, whatever kind of file its device is).
struct operand {
	dos::dos_pair pair;
	bool colon = false;
};

struct cmdline {
	std::vector<operand> ops;
	int convmode;      // dos::CONV_AUTO, or the last of -m and -r
	bool verbose;      // -v was given
};

// Reads options and operands in any order: -m, -r and -c, and -v when
// verbose is allowed; any other option, or a 129th operand, ends the
// command with its message.
cmdline readargs(int argc, char** argv, bool allowverbose);

// Calls fn for every match of the search that left its first round in
// list with result r (lookup's), round after round in directory order,
// so a wildcard may match more entries than the list holds.  fn returns
// false to stop.
void eachmatch(dos::matchlist& list, unsigned r, const std::function<bool(const dos::dos_dirent&)>& fn);

}  // namespace dosfile
