// flperase, flpunfold: remove DOS files, or empty DOS directories,
// without mounting the disk.
//
// Under the name flpunfold the command removes empty directories; under
// any other name, files.  Each argument device:path names one entry or,
// with wildcards in its last component, every entry that matches; each
// match is judged and removed on its own.  A removal frees the chain in
// the FAT and marks the entry deleted; the data clusters stay as they are.
#include <cstdio>
#include <cstring>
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

// Directory removal (flpunfold) rather than file removal.
bool dirmode = false;

// The outcome of judging one match.
enum {
	REMOVED,
	REFUSED,    // read-only, hidden, system or a volume label
	ISDIR,      // a directory, in file mode
	NOTEMPTY,   // a directory that holds more than "." and ".."
	NOTDIR,     // a file, in directory mode
	FAILED,     // a write failed (reported by the library)
};

constexpr uint8_t KEEP = ATTR_RDONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_LABEL;

// True for the "." and ".." entries of a subdirectory.
bool isdotentry(const dos_dirent& e)
{
	return e.bytes[0] == '.';
}

// True when the subdirectory whose chain starts at c holds nothing but
// "." and ".." and deleted entries, up to its end marker or the end of
// its chain.  Parts of long names count for nothing: a live entry makes
// the directory not empty anyway, and parts left by no entry are litter
// that goes with the directory.
bool isempty(unsigned c)
{
	if (c == 0)
		errmsg("LOGIC ERROR isempty(root directory) !!", 1);
	bool empty = true;
	walkresult r = walkdir(c, 0, [&](unsigned, unsigned, std::span<uint8_t, DIRENT> slot) {
		if (slot[0] == SLOT_END)
			return WALK_STOP;
		if (slot[0] == SLOT_DELETED || slot[0] == '.' || slot[11] == ATTR_LONGNAME)
			return WALK_NEXT;
		empty = false;
		return WALK_STOP;
	});
	if (r.how == WALKED_READ)
		errmsgf(1, "can't read cluster %d", static_cast<int>(r.where));
	return empty;
}

// Judges the match i of the search of list, and removes it when it may
// go.
int judge(const matchlist& list, size_t i)
{
	const dos_dirent& e = list[i];
	if (e.attr() & KEEP)
		return REFUSED;
	// "." and ".." are never removed: freeing "." would free the
	// directory that holds it.
	if (e.attr() & ATTR_DIR || isdotentry(e)) {
		if (!dirmode)
			return ISDIR;
		// One that leads back up is no directory of its own to empty.
		if (!isempty(enterdir(e, list.trail())))
			return NOTEMPTY;
	} else if (dirmode) {
		return NOTDIR;
	}
	return removefile(list.dir(), e, &list.pos(i)) ? REMOVED : FAILED;
}

// Prints the report of a refused match: the device and the entry's 11
// name bytes as they stand.
void report(int code, const std::string& name, const dos_dirent& e)
{
	char n[12] = {};
	std::memcpy(n, e.bytes.data(), 11);
	switch (code) {
	case REFUSED:
		std::fprintf(stderr, "can't remove %s:%s\n", name.c_str(), n);
		break;
	case ISDIR:
		std::fprintf(stderr, "%s:%s is a directory\n", name.c_str(), n);
		break;
	case NOTEMPTY:
		std::fprintf(stderr, "directory %s:%s not empty\n", name.c_str(), n);
		break;
	case NOTDIR:
		std::fprintf(stderr, "%s:%s isn't a directory\n", name.c_str(), n);
		break;
	case FAILED:
		// The failing call has been reported; the entry may still be
		// there, which is no success.
		exitstatus = 1;
		break;
	}
}

// The work on one disk once its FAT is in fatbuf.
void removein(const std::string& name, const std::string& path, matchlist& list)
{
	if (path.empty()) {
		errmsgf(0, "can't remove root directory on %s", name.c_str());
		return;
	}
	if (lookup(0, path, list) == NOTFOUND) {
		errmsgf(0, "%s:%s not found", name.c_str(), path.c_str());
		return;
	}
	// A wildcard may match more entries than the list holds; each
	// further round goes on after the last match of the one before.
	do {
		for (size_t i = 0; i < list.count(); ++i) {
			const dos_dirent& e = list[i];
			// Matched only by a pattern; they are not the user's to judge.
			if (dirmode && isdotentry(e))
				continue;
			report(judge(list, i), name, e);
		}
	} while (list.more() && findmore(list) != NOTFOUND);
}

// Removes what one argument names: open, seize, read the FAT, remove,
// release, close.  Failures are reported and set the exit status.
void removepair(const dos_pair& pair)
{
	matchlist list(128);
	ondisk(pair.device, O_RDWR | O_SYNC, [&](const std::string& name) { removein(name, pair.path, list); });
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);
	dirmode = std::strcmp(progname, "flpunfold") == 0;
	dropsetuid();

	std::vector<dos_pair> pairs = parsepairs(argc, argv);

	for (const dos_pair& p : pairs) {
		refusemounted(p.device);
		removepair(p);
	}
	return exitstatus | svadm::closestdout(progname);
}
