// Arbitrary bytes as a DOS disk image: open it, read the FAT, list the
// whole tree in both styles, write every file out, and store and remove
// a file.  Fatal errors of the library unwind to here instead of ending
// the process; anything else (a crash, a hang, a sanitizer report) is a
// fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "direntry.h"
#include "filedata.h"
#include "list.h"
#include "lookup.h"
#include "operand.h"
#include "root.h"
#include "seize.h"
#include "disk.h"

using namespace dos;

namespace {

struct Fatal {};

[[noreturn]] void thrower(int)
{
	throw Fatal{};
}

int diskmem = -1;     // the image, in memory
std::string diskname;  // and its name for opendisk
std::FILE* sink;       // where file contents go

// Lists dir and every subdirectory below it, to a bounded depth and
// number of directories, and writes each file out.
void walk(const std::string& name, const std::string& dir, int depth, int& dirsleft)
{
	for (bool s : {false, true}) {
		doslist::shortstyle = s;
		matchlist l;
		doslist::showlisting(name, dir, l);
	}
	std::string pattern = dir.empty() ? "*" : dir + "/*";
	std::vector<std::string> subdirs;
	matchlist m;
	for (unsigned r = lookup(0, pattern, m); r != NOTFOUND; r = findmore(m)) {
		for (size_t i = 0; i < m.count(); ++i) {
			const dos_dirent& e = m[i];
			std::string n = showname(e);
			if (!(e.attr() & ATTR_DIR))
				copyout(e.cluster(), e.size(), sink, CONV_AUTO);
			else if (n != "." && n != ".." && !n.empty() && subdirs.size() < 8)
				subdirs.push_back(n);
		}
	}
	for (const std::string& sub : subdirs) {
		if (depth >= 4 || --dirsleft < 0)
			return;
		walk(name, dir.empty() ? sub : dir + "/" + sub, depth + 1, dirsleft);
	}
}

// Stores a small file in the root and in the first subdirectory, then
// removes the first file found.
void change()
{
	static const char text[] = "line one\nline two\n";
	std::FILE* in = fmemopen(const_cast<char*>(text), sizeof text - 1, "r");
	writefile(0, "new.txt", in, CONV_AUTO);
	matchlist m;
	if (lookup(0, "*", m) != NOTFOUND) {
		for (size_t i = 0; i < m.count(); ++i) {
			if (!(m[i].attr() & ATTR_DIR) || showname(m[i]).empty() || m[i].bytes[0] == '.')
				continue;
			writefile(m[i].cluster(), "sub.txt", in, CONV_RAW);
			break;
		}
	}
	std::fclose(in);
	matchlist one(1);
	for (const char* victim : {"new.txt", "*"})
		if (lookup(0, victim, one) == 0 && !(one[0].attr() & (ATTR_DIR | ATTR_LABEL)))
			removefile(0, one[0]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	char root[] = "/tmp/svadm-fuzz.XXXXXX";
	if (!mkdtemp(root) || mkdir((std::string(root) + "/tmp").c_str(), 0755) < 0)
		std::abort();
	setenv("SVADM_ROOT", root, 1);
	svadm::rootinit();
	progname = "fuzz";
	setexithook(thrower);
	diskmem = memfd_create("disk", 0);
	if (diskmem < 0)
		std::abort();
	diskname = "/proc/self/fd/" + std::to_string(diskmem);
	sink = std::fopen("/dev/null", "w");
	if (!sink || !std::freopen("/dev/null", "w", stdout))
		std::abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (ftruncate(diskmem, 0) < 0 || pwrite(diskmem, data, size, 0) != static_cast<ssize_t>(size))
		std::abort();
	namewarnings = true;
	try {
		if (auto name = opendisk(diskname, O_RDWR)) {
			if (seize(vol.diskfd.get())) {
				if (allocbuffers() && readfat()) {
					int dirsleft = 16;
					walk(*name, "", 0, dirsleft);
					countfree();
					change();
				}
				release(vol.diskfd.get());
			}
		}
	} catch (const Fatal&) {
		if (seizedfd >= 0)
			release(seizedfd);
	}
	closedisk();
	exitstatus = 0;
	return 0;
}
