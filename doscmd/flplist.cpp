// flplist, flpview: list DOS directories without mounting the disk.
//
// Under the name flplist the names alone, one a line; under any other
// name (flpview) the DOS listing with label, sizes, dates and free space.
#include <cstdio>
#include <cstring>
#include <vector>

#include "io.h"
#include "list.h"
#include "mnttab.h"
#include "root.h"

using namespace dos;

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);
	doslist::shortstyle = std::strcmp(progname, "flplist") == 0;
	dropsetuid();

	std::vector<dos_pair> pairs;
	for (int i = 1; i < argc; ++i) {
		pairs.push_back(parsearg(argv[i]));
		if (pairs.size() > 128)
			errmsg("too many directories", 1);
	}
	if (pairs.empty()) {
		std::fprintf(stderr, "Usage: %s device:path  . . .\n", progname);
		return 1;
	}
	doslist::several = pairs.size() > 1;

	for (const dos_pair& p : pairs) {
		if (ismounted(p.device))
			errmsg2(p.device.c_str(), "is mounted. This command does not work on the mounted device or filesystem!", 1);
		doslist::listpair(p);
	}
	return exitstatus | svadm::closestdout(progname);
}
