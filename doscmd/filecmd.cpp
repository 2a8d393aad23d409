/*
 * Sorts arguments into options and operands, and feeds a search's matches to a callback, round by
 * round.
 */
#include "filecmd.h"

#include <cstring>

#include "filedata.h"
#include "seize.h"
#include "volume.h"

using namespace dos;

namespace dosfile {

namespace {

constexpr size_t MAXOPERANDS = 128;

}  // namespace

cmdline readargs(int argc, char** argv, bool allowverbose)
{
	cmdline c{{}, CONV_AUTO, false};
	for (int i = 1; i < argc; ++i) {
		const char* a = argv[i];
		if (a[0] == '-') {
			// Only the letter right after the '-' counts.
			switch (a[1]) {
			case 'm':
				c.convmode = CONV_TEXT;
				continue;
			case 'r':
				c.convmode = CONV_RAW;
				continue;
			case 'c':
				continue;
			case 'v':
				if (allowverbose) {
					c.verbose = true;
					continue;
				}
				// Leaves only the switch, so a -v that is not allowed is reported as unknown.
				break;
			}
			errmsgf(1, "unknown option \"-%c\"", a[1]);
		}
		if (c.ops.size() == MAXOPERANDS)
			errmsg("too many files", 1);
		// With an empty path, the pair alone can't tell a bare disk from a Unix file.
		c.ops.push_back({parsearg(a), std::strchr(a, ':') != nullptr});
	}
	return c;
}

void eachmatch(matchlist& list, unsigned r, const std::function<bool(const dos_dirent&)>& fn)
{
	while (r != NOTFOUND) {
		for (size_t i = 0; i < list.count(); ++i)
			if (!fn(list[i]))
				return;
		if (!list.more())
			return;
		// Refills the same list, so fn must not keep references to entries.
		r = findmore(list);
	}
}

}  // namespace dosfile
