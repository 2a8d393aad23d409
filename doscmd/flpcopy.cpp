// flpcopy: copy files between the Unix file system and DOS disks.
//
// The last operand is the destination: a DOS directory or file, or a
// Unix directory or file.  Unix files go onto a DOS disk, one into a
// DOS file or several into a DOS directory; DOS files (a wildcard name
// selects several) come off a disk into a Unix file or directory.  Text
// line ends are converted with -m, or per file when the file looks like
// text; -r copies bytes unchanged.
#include <cstdio>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>

#include "copy.h"
#include "filecmd.h"
#include "filedata.h"
#include "io.h"
#include "lookup.h"
#include "mnttab.h"
#include "node.h"
#include "root.h"
#include "disk.h"

using namespace dos;

namespace {

enum kind { DOSFOLDER, UNIXFOLDER, DOSFILE, UNIXFILE };

// What the destination is.  A DOS path is looked up on its disk.  An
// operand without one is judged by the type of its file, but a bare disk
// written with a ':' is always its root directory: a disk image is no
// Unix file to overwrite.
kind classify(const dosfile::operand& dest)
{
	const dos_pair& p = dest.pair;
	if (!p.path.empty()) {
		if (doscopy::wildname(p.path))
			errmsgf(1, "%s:%s: wildcards in DOS file names not allowed", p.device.c_str(), p.path.c_str());
		// Seized for the look like for any other, so that no other
		// command is halfway through writing the FAT meanwhile.
		bool opened = false, looked = false, isdir = false;
		auto look = [&](const std::string&) {
			matchlist one(1);
			isdir = lookup(0, p.path, one) != NOTFOUND && one[0].attr() & ATTR_DIR;
			looked = true;
		};
		ondisk(p.device, O_RDONLY, look, [&](const std::string&) { return opened = true; });
		if (!opened)
			errmsgf(1, "%s not a DOS disk", p.device.c_str());
		if (!looked)
			fatalexit(1);  // not seized, or no FAT: reported
		return isdir ? DOSFOLDER : DOSFILE;
	}
	if (dest.colon)
		return DOSFOLDER;
	struct stat st;
	if (!svadm::fileid(p.device.c_str(), st))
		return UNIXFILE;  // made by the copy; its open reports a failure
	if (S_ISDIR(st.st_mode))
		return UNIXFOLDER;
	if (S_ISBLK(st.st_mode))
		return DOSFOLDER;
	if (!S_ISREG(st.st_mode))
		errmsgf(1, "bad file %s", p.device.c_str());
	return UNIXFILE;
}

}  // namespace

int main(int argc, char** argv)
{
	svadm::rootinit();
	progname = lastpart(argv[0]);
	dropsetuid();

	dosfile::cmdline c = dosfile::readargs(argc, argv, true);
	if (c.ops.size() < 2) {
		std::fprintf(stderr, "Usage: %s [-r | -m] device:path  . . .  device:path\n", progname);
		return 1;
	}
	doscopy::convmode = c.convmode;
	doscopy::verbose = c.verbose;
	const dosfile::operand& dest = c.ops.back();
	std::span<const dosfile::operand> sources(c.ops.data(), c.ops.size() - 1);

	refusemounted(dest.pair.device);
	switch (classify(dest)) {
	case DOSFOLDER:
		for (const dosfile::operand& s : sources)
			doscopy::unixtodos(s, dest.pair.device, dest.pair.path + '/' + lastpart(s.pair.device.c_str()));
		break;
	case UNIXFOLDER: {
		std::string dir = dest.pair.device;
		if (dir.back() != '/')
			dir += '/';
		for (const dosfile::operand& s : sources) {
			refusemounted(s.pair.device);
			doscopy::dostounix(s.pair, dir, false);
		}
		break;
	}
	case DOSFILE:
		if (sources.size() > 1)
			errmsgf(1, "%s:%s not a DOS directory", dest.pair.device.c_str(), dest.pair.path.c_str());
		doscopy::unixtodos(sources[0], dest.pair.device, dest.pair.path);
		break;
	case UNIXFILE:
		if (sources.size() > 1)
			errmsgf(1, "%s not a directory", dest.pair.device.c_str());
		refusemounted(sources[0].pair.device);
		doscopy::dostounix(sources[0].pair, dest.pair.device, true);
		break;
	}
	return exitstatus | svadm::closestdout(progname);
}
