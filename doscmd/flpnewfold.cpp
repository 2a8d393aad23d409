// flpnewfold: make DOS directories without mounting the disk.
//
// Each argument device:path names one new, empty directory.  Its first
// cluster is written with its "." and ".." entries, then the FAT copies
// that give it that cluster, and its entry in the parent directory last,
// all with the termination signals held back, so that the disk never
// refers to a cluster that has not been written or that its FAT gives
// to no one.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

#include "direntry.h"
#include "io.h"
#include "lookup.h"
#include "mnttab.h"
#include "operand.h"
#include "root.h"
#include "seize.h"
#include "disk.h"

using namespace dos;

namespace {

// Makes the directory named n in directory p (0 for the root), with
// time stamp t: its cluster with "." and ".." first, then the FAT, then
// its entry in p (addentry), all with termination signals held back.
// Returns false when there is no free cluster, a write failed or the
// parent has no room; the FAT on the disk then gives nothing to the
// new cluster.
bool createdir(unsigned p, const std::string& n, time_t t)
{
	unsigned c = alloccluster(2);
	if (c == NOCLUSTER)
		return false;

	std::span<uint8_t> buf = vol.clusterbuf.span();
	std::fill(buf.begin(), buf.end(), 0);
	dos_dirent dot, dotdot;
	makeentry(dot, "", ATTR_DIR, t, c, 0);
	dot.bytes[0] = '.';
	makeentry(dotdot, "", ATTR_DIR, t, p, 0);
	dotdot.bytes[0] = dotdot.bytes[1] = '.';
	std::copy(dot.bytes.begin(), dot.bytes.end(), buf.begin());
	std::copy(dotdot.bytes.begin(), dotdot.bytes.end(), buf.begin() + DIRENT);

	holdsigs();
	bool ok = writecluster(c, buf);
	if (ok) {
		dos_dirent e;
		makeentry(e, n, ATTR_DIR, t, c, 0);
		ok = addentry(p, e);
	}
	if (!ok)
		freecluster(c);
	relsigs();
	return ok;
}

// The work on one disk once its FAT is in fatbuf.
void makein(const std::string& name, const std::string& path)
{
	if (path.empty()) {
		errmsgf(0, "can't make root directory on %s", name.c_str());
		return;
	}

	// The parent path: leading slashes gone, cut before the last '/'.
	size_t lead = std::min(path.find_first_not_of('/'), path.size());
	std::string rel = path.substr(lead);
	size_t slash = rel.rfind('/');
	std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
	std::string last = slash == std::string::npos ? rel : rel.substr(slash + 1);

	// A pattern names no one directory to make.
	if (last.find_first_of("*?") != std::string::npos) {
		errmsgf(0, "%s:%s: wildcards not allowed", name.c_str(), path.c_str());
		return;
	}
	// A name of dots or of illegal characters alone converts to blanks,
	// which no directory entry may carry.
	dos_dirent probe;
	namewarnings = false;
	dosname(last, probe);
	namewarnings = true;
	if (probe.bytes[0] == ' ') {
		errmsgf(0, "%s:%s: illegal DOS directory name", name.c_str(), path.c_str());
		return;
	}

	matchlist work(1);
	unsigned p = 0;
	if (!parent.empty()) {
		if (lookup(0, parent, work) == NOTFOUND) {
			errmsgf(0, "%s:%s does not exist", name.c_str(), parent.c_str());
			return;
		}
		// The entry would land in the clusters of a file.
		if (!(work[0].attr() & ATTR_DIR)) {
			errmsgf(0, "%s:%s is not a directory", name.c_str(), parent.c_str());
			return;
		}
		p = enterdir(work[0], work.trail());
	}

	if (lookup(p, last, work) != NOTFOUND) {
		errmsgf(0, "%s:%s already exists", name.c_str(), path.c_str());
		return;
	}
	if (!createdir(p, last, time(nullptr)))
		errmsgf(0, "out of space on %s", name.c_str());
}

// Makes the directory of one argument: open, seize, read the FAT, make,
// release, close.  Failures are reported and set the exit status.
void makedir(const dos_pair& pair)
{
	auto hasbpb = [](const std::string& name) {
		if (!vol.hasbpb)
			errmsgf(0, "%s does not support DOS directories", name.c_str());
		return vol.hasbpb;
	};
	ondisk(pair.device, O_RDWR | O_SYNC, [&](const std::string& name) { makein(name, pair.path); }, hasbpb);
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);
	dropsetuid();

	std::vector<dos_pair> pairs = parsepairs(argc, argv);

	for (const dos_pair& p : pairs) {
		refusemounted(p.device);
		makedir(p);
	}
	return exitstatus | svadm::closestdout(progname);
}
