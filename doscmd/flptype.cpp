// flptype: write DOS files to standard output.
//
// Every operand's file, or every match of a wildcard name in directory
// order, is written out one after the other with no separator; DOS text
// is turned into Unix text with -m, or when it looks like text.
#include <cstdio>
#include <fcntl.h>

#include "filecmd.h"
#include "filedata.h"
#include "io.h"
#include "mnttab.h"
#include "root.h"
#include "disk.h"

using namespace dos;

namespace {

int convmode;

void typefile(const dos_pair& p)
{
	matchlist list(128);
	ondisk(p.device, O_RDONLY, [&](const std::string& name) {
		if (p.path.empty()) {
			errmsg("missing DOS file name", 0);
			return;
		}
		unsigned r = lookup(0, p.path, list);
		if (r == NOTFOUND) {
			errmsgf(0, "%s:%s not found", name.c_str(), p.path.c_str());
			return;
		}
		// Only the first match is tested: a later directory has size 0
		// and writes nothing.
		if (list[0].attr() & ATTR_DIR) {
			errmsgf(0, "%s:%s is a DOS directory", name.c_str(), p.path.c_str());
			return;
		}
		dosfile::eachmatch(list, r, [](const dos_dirent& e) {
			copyout(e.cluster(), e.size(), stdout, convmode);
			return true;
		});
	});
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);
	dropsetuid();

	dosfile::cmdline c = dosfile::readargs(argc, argv, false);
	if (c.ops.empty()) {
		std::fprintf(stderr, "Usage: %s [-r | -m] device:path  . . .\n", progname);
		return 1;
	}
	convmode = c.convmode;
	for (const dosfile::operand& o : c.ops) {
		refusemounted(o.pair.device);
		typefile(o.pair);
	}
	return exitstatus | svadm::closestdout(progname);
}
