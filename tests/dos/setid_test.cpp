// The DOS commands and format installed set-uid root, run by a stranger:
// the privileges open a floppy drive and nothing else, flpinit formats
// the very node it examined however its name is repointed at the prompt,
// and format works on no name at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cmdenv.h"
#include "image.h"
#include "loopdev.h"
#include "setid.h"

using cmdenv::contents;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Image;

namespace {

// True when the kernel has a floppy driver, so that a node of major 2
// may lead to a real drive.
bool floppydriver()
{
	std::ifstream in("/proc/devices");
	std::string line;
	bool block = false;
	while (std::getline(in, line)) {
		if (line == "Block devices:")
			block = true;
		if (block && line.find(" 2 fd") != std::string::npos)
			return true;
	}
	return false;
}

void makenode(const std::string& path, mode_t type, unsigned maj, unsigned min)
{
	if (mknod(path.c_str(), type | 0600, makedev(maj, min)) < 0)
		throw std::runtime_error("mknod " + path);
}

// Points link at target in one step, as a user would repoint it.
void repoint(const std::string& link, const std::string& target)
{
	std::string fresh = link + ".new";
	unlink(fresh.c_str());
	if (symlink(target.c_str(), fresh.c_str()) < 0 || rename(fresh.c_str(), link.c_str()) < 0)
		throw std::runtime_error("repoint " + link);
}

}  // namespace

// A stranger points a link at a floppy node, starts the set-uid flpinit
// on the link and, at the prompt, repoints it at a file of root's, at
// another driver's device or at another floppy drive.  flpinit goes on
// with the node it examined, and formats nothing else: here that node is
// no drive (there is no floppy driver), so its open fails.  Where the
// driver exists the node may be a real drive, which a test must not
// format.
TEST(Setid, FlpinitOpensOnlyTheNodeItExamined)
{
	setid::Setting s;
	if (!s.ready().empty())
		GTEST_SKIP() << s.ready();
	if (floppydriver())
		GTEST_SKIP() << "the floppy node could be a real drive here";
	std::string fd0 = s.t.path("fd0");
	makenode(fd0, S_IFBLK, 2, 28);  // drive 0, 1440 KB
	makenode(s.t.path("fd1"), S_IFBLK, 2, 29);
	makenode(s.t.path("loop"), S_IFBLK, 7, 0);
	// Root's file, of a size "format" would fill.
	std::string victim = s.t.write("victim", std::string(1474560, 'v'), 0600);
	std::string link = s.own("mine") + "/floppy";
	std::string flpinit = s.program("flpinit");
	const std::string prompt = "\nInsert new diskette for " + link + "\nand press <Return> when ready\n";

	for (const std::string& target : {fd0, victim, s.t.path("fd1"), s.t.path("loop")}) {
		SCOPED_TRACE(target);
		repoint(link, fd0);
		setid::Session run(s.who, flpinit, {"-q", link});
		ASSERT_TRUE(run.expect(prompt));
		repoint(link, target);
		run.send("\n");
		EXPECT_EQ(outcome(run.finish()), (Outcome{prompt, "flpinit: Can't open " + link + "\n", 1}));
		EXPECT_EQ(contents(victim), std::string(1474560, 'v'));
	}
}

// Special files that are not floppy drives, owned by root and closed to
// others: the set-uid commands open them with the stranger's rights, so
// not at all.  A terminal of root's is not read from either.
TEST(Setid, CommandsOpenOnlyFloppiesWithPrivileges)
{
	setid::Setting s;
	if (!s.ready().empty())
		GTEST_SKIP() << s.ready();
	std::string zero = s.t.path("zero"), null = s.t.path("null");
	makenode(zero, S_IFCHR, 1, 5);
	makenode(null, S_IFCHR, 1, 3);
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	std::string pty = ptsname(master);
	std::string mine = s.own("mine");
	std::string in = mine + "/in";
	{
		std::ofstream f(in);
		f << "data\n";
	}
	ASSERT_EQ(chmod(in.c_str(), 0644), 0);

	std::string flplist = s.program("flplist"), flptype = s.program("flptype"), flpcopy = s.program("flpcopy");
	for (const std::string& dev : {zero, null, pty}) {
		SCOPED_TRACE(dev);
		std::string cant = "can't open " + dev + "\n";
		EXPECT_EQ(outcome(setid::run(s.who, flplist, {dev + ":"})), (Outcome{"", "flplist: " + cant, 1}));
		EXPECT_EQ(outcome(setid::run(s.who, flplist, {dev + ":"}, "", "flpview")), (Outcome{"", "flpview: " + cant, 1}));
		EXPECT_EQ(outcome(setid::run(s.who, flptype, {dev + ":x"})), (Outcome{"", "flptype: " + cant, 1}));
		EXPECT_EQ(outcome(setid::run(s.who, flpcopy, {dev + ":x", mine + "/out"})), (Outcome{"", "flpcopy: " + cant, 1}));
		EXPECT_EQ(outcome(setid::run(s.who, flpcopy, {in, dev + ":x"})),
		          (Outcome{"", "flpcopy: " + cant + "flpcopy: " + dev + " not a DOS disk\n", 1}));
	}
	EXPECT_EQ(access((mine + "/out").c_str(), F_OK), -1);
	close(master);
}

// A disk image attached to a loop device that only root may open: the
// stranger can neither list it, nor copy a file off it, nor write to it.
TEST(Setid, RootOnlyLoopDeviceStaysClosed)
{
	setid::Setting s;
	if (!s.ready().empty())
		GTEST_SKIP() << s.ready();
	Image img{dosimg::floppy(1440)};
	img.file(0, "SECRET.TXT", "root's secret\r\n");
	std::string path = s.t.path("disk.img");
	img.save(path);
	std::string before = contents(path);
	loopdev::Loop loop(path);
	if (!loop.why().empty())
		GTEST_SKIP() << loop.why();
	struct stat st;
	ASSERT_EQ(stat(loop.name().c_str(), &st), 0);
	if (st.st_mode & 0066)
		GTEST_SKIP() << loop.name() << " is open to others here";
	std::string dev = loop.name();
	std::string mine = s.own("mine");
	std::string in = mine + "/in";
	{
		std::ofstream f(in);
		f << "data\n";
	}
	ASSERT_EQ(chmod(in.c_str(), 0644), 0);

	std::string cant = "can't open " + dev + "\n";
	EXPECT_EQ(outcome(setid::run(s.who, s.program("flplist"), {dev + ":"})), (Outcome{"", "flplist: " + cant, 1}));
	EXPECT_EQ(outcome(setid::run(s.who, s.program("flpcopy"), {dev + ":secret.txt", mine + "/out"})),
	          (Outcome{"", "flpcopy: " + cant, 1}));
	EXPECT_EQ(access((mine + "/out").c_str(), F_OK), -1);
	EXPECT_EQ(outcome(setid::run(s.who, s.program("flpcopy"), {in, dev + ":x"})),
	          (Outcome{"", "flpcopy: " + cant + "flpcopy: " + dev + " not a DOS disk\n", 1}));
	EXPECT_EQ(contents(path), before);
}

// A set-uid format formats a descriptor its caller hands it open for
// writing, and never a name: not root's file, not even the caller's own.
TEST(Setid, FormatWorksOnlyOnHandedDescriptors)
{
	setid::Setting s;
	if (!s.ready().empty())
		GTEST_SKIP() << s.ready();
	const size_t size = 368640;
	std::string victim = s.t.write("victim", std::string(size, 'v'), 0644);
	std::string mine = s.own("mine") + "/img";
	{
		std::ofstream f(mine);
		f << std::string(size, 'm');
	}
	ASSERT_EQ(chown(mine.c_str(), s.who.uid, s.who.gid), 0);
	std::string format = s.program("format");
	auto viashell = [&](const std::string& tail) {
		return setid::run(s.who, "/bin/sh", {"-c", "exec \"$0\" -qf " + tail, format});
	};
	const std::string named = ": will not format a name with set-id privileges (hand it a descriptor as /dev/fd/N)\n";

	EXPECT_EQ(outcome(viashell(victim)), (Outcome{"", "format: " + victim + named, 1}));
	EXPECT_EQ(outcome(viashell(mine)), (Outcome{"", "format: " + mine + named, 1}));
	EXPECT_EQ(outcome(viashell("/dev/fd/3 3<" + victim)), (Outcome{"", "format: /dev/fd/3: not open for writing\n", 1}));
	EXPECT_NE(viashell("/dev/fd/3 3<>" + victim).status, 0);  // the shell may not open it
	EXPECT_EQ(contents(victim), std::string(size, 'v'));
	EXPECT_EQ(contents(mine), std::string(size, 'm'));

	EXPECT_EQ(outcome(viashell("/dev/fd/3 3<>" + mine)), (Outcome{"", "", 0}));
	EXPECT_EQ(contents(mine), std::string(size, '\xF6'));
}
