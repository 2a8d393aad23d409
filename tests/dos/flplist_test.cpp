// flplist and flpview end to end: the built programs on disk images in a
// private tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image.h"
#include "run.h"
#include "tree.h"

using dosimg::Image;
using dosimg::Stamp;
using svtest::RunResult;

namespace {

// Both refusals, by the private etc/mnttab and by the kernel's mount table, must end in this exact
// text; the tests put program name and device in front of it.
const std::string mounted = "is mounted. This command does not work on the mounted device or filesystem!";

// A private root with tmp/ for device locks and a defaults file.
class Env {
public:
	Env() { t.mkdir("tmp"); }

	// Saves img as name; a sound image must satisfy fsck.fat too.
	std::string disk(const Image& img, const std::string& name = "a.img", bool sound = true)
	{
		std::string p = t.path(name);
		img.save(p);
		// EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and cannot stand
		// in a function that returns a string. Pass sound as false for images damaged on purpose.
		if (sound) {
			EXPECT_EQ(dosimg::fsck(p), "") << name;
		}
		return p;
	}
	void drives(const std::string& lines) { t.write("etc/default/msdos", lines); }

	RunResult run(const std::string& prog, const std::vector<std::string>& args)
	{
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = t.root();
		return svtest::run(svtest::bin(prog), args, o);
	}

	svtest::TempTree t;
};

// The sample disk: every kind of entry a listing treats differently.
Image sample()
{
	Image img{dosimg::floppy(1440)};
	// The label takes root slot 0 and each later root entry the next one, so the slot numbers 7
	// and 8 below hold only while this order stays.
	img.label("MY DISK");
	img.file(0, "README.TXT", std::string(1234, 'r'), 0x20, Stamp{1990, 1, 5, 15, 35, 0});
	unsigned docs = img.mkdir(0, "DOCS", Stamp{1990, 1, 5, 0, 0, 0});
	// 0x06 is hidden plus system, 0x02 below hidden alone; neither file may show up in a listing.
	// The read-only bit of A.C (0x21) does not hide it.
	img.file(0, "IO.SYS", "io", 0x06, Stamp{});
	img.file(0, "SECRET", "s", 0x02, Stamp{});
	img.file(0, "MAKEFILE", "", 0x20, Stamp{2050, 12, 31, 12, 0, 0});
	img.file(0, "A.C", "int a;\n", 0x21, Stamp{2000, 2, 29, 13, 5, 58});
	img.file(0, "E5NAME.DAT", "e", 0x20, Stamp{1999, 9, 9, 9, 9, 0});
	img.slot(0, 7)[0] = 0x05;  // stands for 0xE5
	img.file(0, "GONE.TXT", "g");
	img.slot(0, 8)[0] = 0xE5;  // deleted
	img.file(docs, "ONE.TXT", "1", 0x20, Stamp{1991, 6, 7, 8, 9, 0});
	img.file(docs, "TWO", "22", 0x20, Stamp{1991, 6, 7, 20, 9, 0});
	return img;
}

// n right-aligned in width w, after at least one blank (the sign's place).
std::string pad(unsigned long n, size_t w)
{
	std::string d = std::to_string(n);
	return std::string(d.size() < w ? w - d.size() : 1, ' ') + d;
}

// The totals line, with the free space the image itself counts.
std::string freeline(unsigned count, const Image& img)
{
	return "    " + pad(count, 5) + " File(s) " +
	       pad(static_cast<unsigned long>(img.countfree()) * img.clusterbytes(), 8) + " bytes free\n";
}

}  // namespace

TEST(Flplist, RootInBothStyles)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img, "a.img", false);  // the deleted entry's cluster is lost on purpose
	env.drives("A=" + a + "\n");

	RunResult r = env.run("flpview", {"a:"});
	// Nine slots shrink to five lines: the label, the hidden IO.SYS and SECRET, and the deleted
	// GONE.TXT are left out. The label is padded to 11 characters. "\xe5" is a literal of its own
	// because a hex escape would otherwise take in the 5 that follows.
	EXPECT_EQ(r.out, " Volume in drive " + a + " is MY DISK    \n"
	                 " Directory of " + a + ":/\n"
	                 "\n"
	                 "README   TXT    1234   1-05-90   3:35p\n"
	                 "DOCS         <DIR>     1-05-90  12:00a\n"
	                 "MAKEFILE           0  12-31-50  12:00p\n"
	                 "A        C         7   2-29-00   1:05p\n"
	                 "\xe5" "5NAME   DAT       1   9-09-99   9:09a\n" +
	                 freeline(5, img));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);

	r = env.run("flplist", {"a:/"});
	EXPECT_EQ(r.out, "README.TXT\nDOCS\nMAKEFILE\nA.C\n\xe5" "5NAME.DAT\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, EmptyDisk)
{
	Env env;
	std::string a = env.disk(Image{dosimg::floppy(720)});
	RunResult r = env.run("flpview", {a});
	EXPECT_EQ(r.out, " Volume in drive " + a + " has no label\n Directory of " + a + ":/\n\n");
	// An empty listing is no failure: flpview says so on standard error, drops the totals line and
	// still exits 0, while flplist stays silent.
	EXPECT_EQ(r.err, " File not found\n");
	EXPECT_EQ(r.status, 0);
	r = env.run("flplist", {a});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, SubdirectoriesAndWildcards)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img, "a.img", false);
	std::string head = " Volume in drive " + a + " is MY DISK    \n Directory of " + a;

	RunResult r = env.run("flpview", {a + ":docs"});  // the directory's own entry
	EXPECT_EQ(r.out, head + ":/docs\n\nDOCS         <DIR>     1-05-90  12:00a\n" + freeline(1, img));
	// The wildcard reaches inside DOCS, where flpview shows and counts "." and ".." with the date
	// given to mkdir; flplist below leaves both out.
	r = env.run("flpview", {a + ":/docs/*"});
	EXPECT_EQ(r.out, head + ":/docs/*\n\n"
	                        ".            <DIR>     1-05-90  12:00a\n"
	                        "..           <DIR>     1-05-90  12:00a\n"
	                        "ONE      TXT       1   6-07-91   8:09a\n"
	                        "TWO                2   6-07-91   8:09p\n" +
	                        freeline(4, img));
	EXPECT_EQ(r.status, 0);
	r = env.run("flplist", {a + ":docs/*"});
	EXPECT_EQ(r.out, "ONE.TXT\nTWO\n");
	// With more than one argument each list starts with a blank line. "*.?" needs an extension of
	// exactly one character, so A.C matches but DOCS, MAKEFILE and README.TXT do not.
	r = env.run("flplist", {a + ":docs/*.txt", a + ":readme.txt", a + ":*.?"});
	EXPECT_EQ(r.out, "\nONE.TXT\n\nREADME.TXT\n\nA.C\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, SubdirectoryMatchesInDirectoryOrder)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	unsigned d = img.mkdir(0, "D");
	for (int i = 0; i < 40; ++i)  // three clusters of 16 entries
		img.file(d, "F" + std::to_string(i) + (i % 2 ? ".ODD" : ".EVN"), "");
	// Slots 0 and 1 are the dot entries, so F19 sits in slot 19 + 2 = 21, in the second cluster.
	// The file is empty and owns no cluster, so the image stays sound without it.
	img.slot(d, 21)[0] = 0xE5;  // F19 (after "." and "..")
	std::string a = env.disk(img);
	RunResult r = env.run("flplist", {a + ":d/*.odd"});
	std::string want;
	for (int i = 1; i < 40; i += 2)
		if (i != 19)
			want += "F" + std::to_string(i) + ".ODD\n";
	EXPECT_EQ(r.out, want);
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, DatesAndTimes)
{
	// The 12-hour clock turns at both twelves: hour 0 prints as 12:00a, hour 12 as 12:00p, hour 13
	// as 1. Month and hour are padded with a blank, day and minute with a zero.
	struct {
		Stamp when;
		const char* shown;
	} cases[] = {
		{{1990, 1, 5, 0, 0, 0}, "   1-05-90  12:00a"},
		{{1990, 1, 5, 12, 0, 0}, "   1-05-90  12:00p"},
		{{1990, 1, 5, 13, 5, 0}, "   1-05-90   1:05p"},
		{{2050, 10, 31, 23, 59, 58}, "  10-31-50  11:59p"},
		{{1980, 12, 1, 11, 30, 0}, "  12-01-80  11:30a"},
	};
	Env env;
	Image img{dosimg::floppy(1440)};
	for (size_t i = 0; i < std::size(cases); ++i)
		img.file(0, "F" + std::to_string(i), "", 0x20, cases[i].when);
	std::string a = env.disk(img);
	RunResult r = env.run("flpview", {a});
	std::istringstream lines(r.out);
	std::string line;
	for (int i = 0; i < 3; ++i)
		std::getline(lines, line);
	for (const auto& c : cases) {
		std::getline(lines, line);
		// Name, extension and size fill 8 + 1 + 3 + 8 = 20 columns, so the date field starts at
		// index 20. On a shorter line substr throws, which gtest reports as a failure.
		EXPECT_EQ(line.substr(20), c.shown) << line;
	}
}

TEST(Flplist, SeveralArgumentsAndAMountedOne)
{
	Env env;
	Image img{dosimg::floppy(360)};
	img.file(0, "X", "x");
	std::string a = env.disk(img);
	// One mount table record of 72 bytes with the device name at offset 32; the zero filling ends
	// the name.
	std::string mtab(72, '\0');
	// b.img is never created: the refusal has to come from the table before the device is opened.
	std::string b = env.t.path("b.img");
	std::copy(b.begin(), b.end(), mtab.begin() + 32);
	env.t.write("etc/mnttab", mtab);

	RunResult r = env.run("flplist", {a, a + ":x"});
	EXPECT_EQ(r.out, "\nX\n\nX\n");
	// A mounted device ends the run: the second a is not listed, whereas after one that cannot be
	// opened the later arguments still get their turn (see Errors).
	r = env.run("flplist", {a, b, a});
	EXPECT_EQ(r.out, "\nX\n");
	EXPECT_EQ(r.err, "flplist: " + b + " " + mounted + "\n");
	EXPECT_EQ(r.status, 1);

	// A device that Linux has mounted is refused too.
	std::ifstream mounts("/proc/self/mounts");
	std::string dev;
	ASSERT_TRUE(mounts >> dev);
	r = env.run("flpview", {dev + ":"});
	EXPECT_EQ(r.err, "flpview: " + dev + " " + mounted + "\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Flplist, Errors)
{
	Env env;
	std::string a = env.disk(Image{dosimg::floppy(1440)});
	Image badmedia{dosimg::floppy(1440)};
	badmedia.sector(0)[21] = 0x42;
	std::string bm = env.disk(badmedia, "bm.img", false);
	// FAT copies that differ, copy 1 without the media byte.
	Image twofats{dosimg::floppy(1440)};
	// FAT entry 0 carries the media byte in its low eight bits, so 0xF42 puts 0x42 there in one
	// copy and leaves the other as it was.
	twofats.setfatcopy(0, 0, 0xF42);
	std::string tf = env.disk(twofats, "tf.img", false);
	std::string empty = env.t.write("empty.img", "");

	std::vector<std::string> many(129, a);
	// Arguments are checked as a whole before any work: the bad pattern in third place keeps even
	// the first disk from being listed.
	struct {
		std::vector<std::string> args;
		std::string err;
		int status;
	} cases[] = {
		{{}, "Usage: flpview device:path  . . .\n", 1},
		{many, "flpview: too many directories\n", 1},
		{{a, a + ":x", a + ":d*/x"}, "flpview: wildcards in DOS directory names not allowed\n", 1},
		{{"q:"}, "flpview: can't open q\n", 1},
		{{bm}, "flpview: bad media byte on " + bm + "\n", 1},
		{{tf}, "flpview: FAT not recognizable on " + tf + "\n", 1},
		{{a + ":nothing.here"}, "flpview: " + a + ":nothing.here not found\n", 1},
		{{empty}, "flpview: can't read DOS boot sector off " + empty + "\n", 1},
	};
	for (const auto& c : cases) {
		RunResult r = env.run("flpview", c.args);
		EXPECT_EQ(r.out, "") << c.err;
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, c.status) << c.err;
	}

	// A failed argument does not stop the next one.
	RunResult r = env.run("flplist", {"q:", a});
	EXPECT_EQ(r.out, "\n");
	EXPECT_EQ(r.err, "flplist: can't open q\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Flplist, EveryMatchIsListed)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	std::string want;
	for (int i = 0; i < 200; ++i) {
		img.file(0, "R" + std::to_string(i) + ".TXT", "");
		want += "R" + std::to_string(i) + ".TXT\n";
	}
	unsigned d = img.mkdir(0, "SUB");
	std::string sub;
	for (int i = 0; i < 300; ++i) {
		img.file(d, "S" + std::to_string(i), "");
		sub += "S" + std::to_string(i) + "\n";
	}
	std::string a = env.disk(img);
	RunResult r = env.run("flplist", {a + ":*.txt"});
	EXPECT_EQ(r.out, want);
	r = env.run("flplist", {a + ":sub/s*"});
	EXPECT_EQ(r.out, sub);
	r = env.run("flpview", {a + ":sub/*"});
	EXPECT_NE(r.out.find("\n      302 File(s) "), std::string::npos);
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, DamagedDisks)
{
	Env env;
	// A directory whose chain runs back into itself.
	dosimg::Layout tiny = dosimg::floppy(1440);
	tiny.totalsectors = 60;
	tiny.fatsectors = 1;
	tiny.rootentries = 16;
	Image loop{tiny};
	unsigned d = loop.mkdir(0, "LOOP");
	for (int i = 0; i < 20; ++i)
		loop.file(d, "F" + std::to_string(i), "");
	// Two dot entries and 20 files need 22 slots, so the directory has two clusters of 16; the
	// second now points to the first instead of ending the chain.
	loop.setfat(loop.chain(d)[1], d);
	std::string l = env.disk(loop, "loop.img", false);
	// The loop lies behind the directory's end marker, where no listing
	// would look; the directory is refused all the same.
	for (std::string path : {"loop/f1", "loop/*"}) {
		RunResult r = env.run("flplist", {l + ":" + path});
		EXPECT_EQ(r.out, "") << path;
		EXPECT_EQ(r.err, "flplist: cluster chain runs back into cluster " + std::to_string(d) + "\n") << path;
		EXPECT_EQ(r.status, 1) << path;
	}
	RunResult r;

	// An entry whose first cluster lies beyond the disk.
	Image far{dosimg::floppy(1440)};
	unsigned fd = far.mkdir(0, "FAR");
	// Bytes 26 and 27 hold the first cluster, low byte first: 0xF0 and 0x0B make 0x0BF0 = 3056,
	// more than the 2880 sectors of the whole disk.
	far.slot(0, 0)[26] = 0xF0;  // cluster 3056
	far.slot(0, 0)[27] = 0x0B;
	std::string f = env.disk(far, "far.img", false);
	(void)fd;
	r = env.run("flplist", {f + ":far/*"});
	EXPECT_EQ(r.err, "flplist: can't read cluster 3056\n");
	EXPECT_EQ(r.status, 1);

	// A disk cut off inside its root directory.
	Image cut{dosimg::floppy(1440)};
	cut.file(0, "A", "");
	// Ends the image right where the root directory begins, so the boot sector and the FATs can
	// still be read and the first read of the root gets nothing.
	cut.bytes().resize(static_cast<size_t>(cut.rootstart()) * 512);
	std::string c = env.disk(cut, "cut.img", false);
	r = env.run("flpview", {c});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "read: Input/output error\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Flplist, DisksMadeByMkfs)
{
	Env env;
	for (const char* size : {"160", "180", "320", "360", "720", "1200", "1440", "16384"}) {
		std::string p = env.t.path(std::string("m") + size + ".img");
		std::vector<std::string> args = {"-C", "-n", "MKFS", p, size};
		if (std::string(size) == "16384")
			args.insert(args.begin(), {"-F", "16"});
		RunResult mk = svtest::run("/usr/sbin/mkfs.fat", args);
		ASSERT_EQ(mk.status, 0) << mk.err;
		Image img = Image::load(p);
		img.file(0, "HELLO.TXT", std::string(3000, 'h'), 0x20, Stamp{1999, 12, 31, 23, 59, 0});
		img.save(p);
		ASSERT_EQ(dosimg::fsck(p), "") << size;
		RunResult r = env.run("flpview", {p});
		EXPECT_EQ(r.out, " Volume in drive " + p + " is MKFS       \n Directory of " + p + ":/\n\n"
		                 "HELLO    TXT    3000  12-31-99  11:59p\n" + freeline(1, img)) << size;
		EXPECT_EQ(r.status, 0) << r.err;
	}
}

TEST(Flplist, WaitsForABusyDevice)
{
	Env env;
	std::string a = env.disk(Image{dosimg::floppy(720)});
	struct stat st;
	stat(a.c_str(), &st);
	// The lock is named by device and inode number; this has to build the same name as the program
	// for the two to meet.
	std::string lock = env.t.path("tmp/dosimg." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino));
	int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0444);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	pid_t holder = fork();
	if (holder == 0) {
		sleep(2);  // keeps the lock a while, then lets go
		_exit(0);
	}
	// A flock lock belongs to the open file shared by both processes and lasts until the last
	// descriptor closes. With this copy gone the child alone holds it, for about two seconds.
	close(fd);
	RunResult r = env.run("flpview", {a});
	waitpid(holder, nullptr, 0);
	// One message only: the first wait must outlast the two seconds.
	EXPECT_EQ(r.err, "flpview: device busy; 1 of 10 waits\n File not found\n");
	EXPECT_EQ(r.status, 0);
}

TEST(Flplist, FullStandardOutput)
{
	Env env;
	Image img{dosimg::floppy(720)};
	img.file(0, "X", "");
	std::string a = env.disk(img);
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = env.t.root();
	// After the -c text the shell sets $0 and $1 to the program and the image. exec puts the
	// program in the shell's place, so the status is its own; each write to /dev/full fails with
	// ENOSPC.
	RunResult r = svtest::run("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", svtest::bin("flplist"), a}, o);
	EXPECT_EQ(r.err, "flplist: stdout: No space left on device\n");
	EXPECT_EQ(r.status, 1);
}
