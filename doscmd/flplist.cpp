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

	std::vector<dos_pair> pairs = parsepairs(argc, argv);
	doslist::several = pairs.size() > 1;

	for (const dos_pair& p : pairs) {
		refusemounted(p.device);
		doslist::listpair(p);
	}
	return exitstatus | svadm::closestdout(progname);
}
