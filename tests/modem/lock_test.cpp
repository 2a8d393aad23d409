// uucp lock files: names, owners alive, dead and damaged, recent locks,
// a lock directory that cannot be written, and the getty that is asked to
// let go of its line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

#include "lock.h"
#include "procs.h"
#include "root.h"
#include "run.h"
#include "tree.h"

namespace {

using svtest::deadpid;

std::string pidtext(long pid)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%10ld\n", pid);
	return buf;
}

// Every path in a tree, one a line, sorted.
std::string listing(const svtest::TempTree& t)
{
	std::vector<std::string> all;
	for (const auto& e : std::filesystem::recursive_directory_iterator(t.root()))
		all.push_back(e.path().string().substr(t.root().size()));
	std::sort(all.begin(), all.end());
	std::string out;
	for (const auto& p : all)
		out += p + "\n";
	return out;
}

// Sets a file's modification time seconds ago.
void age(const std::string& path, int seconds)
{
	timespec ts[2];
	clock_gettime(CLOCK_REALTIME, &ts[0]);
	ts[0].tv_sec -= seconds;
	ts[1] = ts[0];
	utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

TEST(LockName, LastComponentAsItIs)
{
	const std::string dir = svadm::rootpath("/var/lock") + "/";
	struct {
		std::string device, name;
	} cases[] = {
		{"/dev/ttyS0", "LCK..ttyS0"},
		{"/dev/tty1A", "LCK..tty1A"},
		{"tty1a", "LCK..tty1a"},
		{"/dev/pts/3", "LCK..3"},
		{"/dev/ttyUSB0123456789", "LCK..ttyUSB0123456789"},
		{"/dev/serial/by-id/usb-Acme_Modem_0001-if00", "LCK..usb-Acme_Modem_0001-if00"},
		{"/dev/", "LCK.."},
	};
	for (const auto& c : cases)
		EXPECT_EQ(mdm::lockname(c.device), dir + c.name) << c.device.substr(0, 40);
}

// These cases run the lock code in this process under a private root;
// the root is read once per process, and ctest runs each case in its own.
class InProcess : public ::testing::Test {
protected:
	void SetUp() override
	{
		setenv("SVADM_ROOT", tree.root().c_str(), 1);
		ASSERT_EQ(svadm::rootpath("/x"), tree.path("/x")) << "run this case in a process of its own";
		tree.mkdir("/var/lock");
	}
	svtest::TempTree tree;
};

// A symlink planted at our temporary name is removed, never written
// through.
TEST_F(InProcess, PlantedTemporarySymlinkIsNotFollowed)
{
	std::string victim = tree.write("victim", "precious\n");
	std::string tmp = tree.path("/var/lock/LTMP." + std::to_string(getpid()));
	ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);

	std::string name = mdm::lockname("/dev/ttyS9");
	ASSERT_EQ(mdm::ulockf(name), 0);
	EXPECT_EQ(tree.read("victim"), "precious\n");
	EXPECT_EQ(tree.read("/var/lock/LCK..ttyS9"), pidtext(getpid()));
	EXPECT_FALSE(tree.exists("/var/lock/LTMP." + std::to_string(getpid())));

	// Our own lock is held by a live process: a second take fails and
	// leaves it alone; release removes it.
	age(name, 60);
	EXPECT_EQ(mdm::ulockf(name), -1);
	EXPECT_TRUE(tree.exists("/var/lock/LCK..ttyS9"));
	mdm::rmlock("/dev/ttyS9");
	EXPECT_FALSE(tree.exists("/var/lock/LCK..ttyS9"));
	mdm::rmlock("/dev/ttyS9");  // not held: nothing happens
}

// The eleventh lock ends the run with 255, and the exit takes every lock
// of the process with it.
TEST_F(InProcess, FullLockTableEndsWith255)
{
	EXPECT_EXIT(
		{
			for (int i = 0; i < 11; ++i) {
				std::string dev = "/dev/tty" + std::to_string(i);
				if (mdm::mlock(dev) != 0 || !tree.exists("/var/lock/LCK..tty" + std::to_string(i)))
					std::exit(3);
			}
		},
		::testing::ExitedWithCode(255), "");
	EXPECT_TRUE(std::filesystem::is_empty(tree.path("/var/lock")));
}

// The lock cases run mdmprobe on a line that does not exist: a run that
// gets the lock ends with "Can't open device" and status 1 (and releases
// the lock), one that does not ends with status 2.
class Lock : public ::testing::Test {
protected:
	const std::string device = "/nonexistent/ttyQ1";

	void SetUp() override { tree.mkdir("/var/lock"); }

	std::string lockpath() { return tree.path("/var/lock/LCK..ttyQ1"); }

	svtest::RunResult probe(const std::string& level)
	{
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = tree.root();
		o.argv0 = "mdmprobe";
		return svtest::run(svtest::bin("mdmprobe"), {"-x", level, device}, o);
	}

	void expectlocked(const svtest::RunResult& r)
	{
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(r.err.ends_with("mdmprobe: Can't open device: " + device + "\n")) << r.err;
		EXPECT_EQ(r.status, 1);
		std::vector<std::string> left;
		for (const auto& e : std::filesystem::directory_iterator(tree.path("/var/lock")))
			left.push_back(e.path().filename().string());
		EXPECT_EQ(left, std::vector<std::string>{});
	}

	void expectrefused(const svtest::RunResult& r, const std::string& lock)
	{
		EXPECT_EQ(r.out, "Couldn't obtain lock for device " + device + "\n");
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(tree.read("/var/lock/LCK..ttyQ1"), lock);
	}

	svtest::TempTree tree;
};

TEST_F(Lock, StaleAndDamagedLocksAreRemoved)
{
	pid_t dead = deadpid();
	struct {
		const char* name;
		std::string content;  // "" for no lock file
		std::string trace;
	} cases[] = {
		{"none", "", ""},
		{"dead owner", pidtext(dead),
		 "kill pid (" + std::to_string(dead) + "), returned -1--ok to remove lock file (" + lockpath() + ")\n"},
		{"short", "      123", "Lock File--bad format--remove it!\n"},
		{"ten bytes", "      123\n", "Lock File--bad format--remove it!\n"},
		{"pid 0", pidtext(0), "Lock File--bad format--remove it!\n"},
		{"negative pid", pidtext(-1), "Lock File--bad format--remove it!\n"},
		{"no digits", "   garbage\n", "Lock File--bad format--remove it!\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if (!c.content.empty())
			tree.write("/var/lock/LCK..ttyQ1", c.content, 0444);
		auto r = probe("4");
		expectlocked(r);
		EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
	}
}

// Anyone may make a FIFO in the lock directory: one under the lock's
// name reads as nothing at all and goes like any damaged lock, rather
// than holding mdmprobe in its open.
TEST_F(Lock, PlantedFifoIsABadLock)
{
	ASSERT_EQ(mkfifo(lockpath().c_str(), 0666), 0);
	auto r = probe("4");
	expectlocked(r);
	EXPECT_NE(r.err.find("Lock File--bad format--remove it!\n"), std::string::npos) << r.err;
}

TEST_F(Lock, OldLockOfALiveOwnerIsKept)
{
	std::string mine = pidtext(getpid());
	tree.write("/var/lock/LCK..ttyQ1", mine, 0444);
	age(lockpath(), 60);
	auto r = probe("4");
	expectrefused(r, mine);
	EXPECT_TRUE(r.err.ends_with("ulockf file " + lockpath() + "\n"
	                            "Lock File--process still active--not removed\n"))
		<< r.err;
}

// A recent lock of a live owner is looked at again every 2 seconds; when
// it goes away meanwhile the lock is taken.
TEST_F(Lock, RecentLockThatGoesAway)
{
	tree.write("/var/lock/LCK..ttyQ1", pidtext(getpid()), 0444);
	std::thread remover([this] {
		std::this_thread::sleep_for(std::chrono::milliseconds(3000));
		unlink(lockpath().c_str());
	});
	auto r = probe("4");
	remover.join();
	expectlocked(r);
	EXPECT_NE(r.err.find("Recent Lock File--pause in case temporary\n"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("process still active"), std::string::npos) << r.err;
}

// One that stays is given five more looks, then refused.
TEST_F(Lock, RecentLockThatStays)
{
	std::string mine = pidtext(getpid());
	tree.write("/var/lock/LCK..ttyQ1", mine, 0444);
	auto r = probe("4");
	expectrefused(r, mine);
	std::string look = "ulockf file " + lockpath() + "\n";
	std::string want = look + "Recent Lock File--pause in case temporary\n";
	for (int i = 0; i < 5; ++i)
		want += look;
	want += "Lock File--process still active--not removed\n";
	EXPECT_TRUE(r.err.ends_with(want)) << r.err;
}

// The line is held by a getty waiting for a login: ungetty is asked to
// make it let go.
class Getty : public Lock {
protected:
	void SetUp() override
	{
		Lock::SetUp();
		tree.write("/var/lock/LCK..ttyQ1", lock, 0444);
		age(lockpath(), 60);
	}

	// The stand-in ungetty records its arguments, then lets go of the
	// line (removes the getty's lock) when told to succeed.
	void standin(int status)
	{
		std::string script = "#!/bin/sh\necho \"$0 $*\" > " + tree.path("args") + "\n";
		if (status == 0)
			script += "rm -f " + lockpath() + "\n";
		script += "exit " + std::to_string(status) + "\n";
		tree.write("/usr/lib/uucp/ungetty", script, 0755);
	}

	void utmpentry(short type, pid_t pid, const char* user = "UUGETTY")
	{
		utmp u = {};
		u.ut_type = type;
		u.ut_pid = pid;
		std::strncpy(u.ut_line, "ttyQ1", sizeof u.ut_line);
		std::strncpy(u.ut_user, user, sizeof u.ut_user);
		entries.append(reinterpret_cast<const char*>(&u), sizeof u);
		tree.write("/var/run/utmp", entries);
	}

	const std::string lock = pidtext(getpid());
	std::string entries;
};

TEST_F(Getty, UngettyLetsGo)
{
	standin(0);
	utmpentry(USER_PROCESS, 1);
	utmpentry(LOGIN_PROCESS, getpid());
	auto r = probe("6");
	expectlocked(r);
	EXPECT_EQ(tree.read("args"), tree.path("/usr/lib/uucp/ungetty") + " " + std::to_string(getpid()) + "\n");
	std::string trace =
		"ungetty(" + lockpath() + ")\n"
		"lockfile '" + lockpath() + "' open\n"
		"lock pid = " + std::to_string(getpid()) + "\n"
		"utmp->ut_pid = 1\n"
		"utmp->ut_type = 7\n"
		"utmp->ut_pid = " + std::to_string(getpid()) + "\n"
		"utmp->ut_type = 6\n"
		"forking ungetty\n"
		"ungetty done\n"
		"ungetty succeeded\n"
		"testing lock on " + lockpath() + "\n"
		"ulockf file " + lockpath() + "\n"
		"locked " + lockpath() + "\n";
	EXPECT_NE(r.err.find(trace), std::string::npos) << r.err;
}

TEST_F(Getty, UngettyFails)
{
	standin(1);
	utmpentry(LOGIN_PROCESS, getpid());
	auto r = probe("4");
	expectrefused(r, lock);
	EXPECT_TRUE(tree.exists("args"));
}

TEST_F(Getty, MissingUngetty)
{
	utmpentry(LOGIN_PROCESS, getpid());
	auto r = probe("1");
	expectrefused(r, lock);
	EXPECT_EQ(r.err, "mdmprobe args :mdmprobe:-x:1:" + device + "\n"
	                 "execl of '" + tree.path("/usr/lib/uucp/ungetty") + "' failed\n");
}

// A live owner that is not a waiting getty is left alone.
TEST_F(Getty, NotAGettyIsNotDisturbed)
{
	standin(0);
	struct {
		short type;
		pid_t pid;
		const char* user;
	} cases[] = {
		{USER_PROCESS, getpid(), "UUGETTY"},
		{LOGIN_PROCESS, deadpid(), "UUGETTY"},
		{LOGIN_PROCESS, getpid(), "LOGIN"},
	};
	for (const auto& c : cases)
		utmpentry(c.type, c.pid, c.user);
	auto r = probe("4");
	expectrefused(r, lock);
	EXPECT_FALSE(tree.exists("args"));

	unlink(tree.path("/var/run/utmp").c_str());
	r = probe("4");
	expectrefused(r, lock);
	EXPECT_FALSE(tree.exists("args"));
}

TEST_F(Lock, DeviceNames)
{
	struct {
		std::string operand, device, lock;
	} cases[] = {
		{"ttyQ1", "/dev/ttyQ1", "LCK..ttyQ1"},
		{"/nonexistent/serial/by-id/usb-Acme_0001", "/nonexistent/serial/by-id/usb-Acme_0001", "LCK..usb-Acme_0001"},
	};
	for (const auto& c : cases) {
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = tree.root();
		o.argv0 = "mdmprobe";
		auto r = svtest::run(svtest::bin("mdmprobe"), {"-x", "8", c.operand}, o);
		std::string opening = c.operand == c.device ? "" : "opening " + c.device + "\n";
		EXPECT_EQ(r.err, "mdmprobe args :mdmprobe:-x:8:" + c.operand + "\n" + opening +
		                 "lockname(" + c.device + ")\n"
		                 "mdmprobe: Can't open device: " + c.device + "\n"
		                 "lockname(" + c.device + ")\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_FALSE(tree.exists("/var/lock/" + c.lock));
	}
}

// A lock that cannot be made or removed for a reason of the file system's
// is said so, with status 1: status 2 means a live owner and nothing else.
// Nothing of the run is left behind.
TEST(LockFault, SaidSoWithStatusOne)
{
	struct Case {
		std::string name;
		std::function<void(const svtest::TempTree&)> make;
		std::string what;   // what the message names: "lock directory" or "lock file"
		std::string path;   // and its path, under the root
		std::string error;
		std::string device = "/nonexistent/ttyQ1";
	};
	std::vector<Case> cases = {
		{"no lock directory", [](const svtest::TempTree& t) { t.mkdir("/var"); },
		 "lock directory", "/var/lock", "No such file or directory"},
		{"a file for the directory", [](const svtest::TempTree& t) { t.write("/var/lock", ""); },
		 "lock directory", "/var/lock", "Not a directory"},
		{"a dangling symlink", [](const svtest::TempTree& t) {
			 t.mkdir("/var");
			 (void)!symlink(t.path("/run/lock").c_str(), t.path("/var/lock").c_str());
		 },
		 "lock directory", "/var/lock", "No such file or directory"},
		// Taken for a damaged lock, which cannot be removed.
		{"a directory for the lock file", [](const svtest::TempTree& t) { t.write("/var/lock/LCK..ttyQ1/x", ""); },
		 "lock file", "/var/lock/LCK..ttyQ1", "Is a directory"},
		{"a name too long", [](const svtest::TempTree& t) { t.mkdir("/var/lock"); },
		 "lock file", "/var/lock/LCK.." + std::string(300, 'q'), "File name too long",
		 "/nonexistent/" + std::string(300, 'q')},
	};
	if (geteuid() != 0) {
		cases.push_back({"a directory not writable", [](const svtest::TempTree& t) { chmod(t.mkdir("/var/lock").c_str(), 0555); },
		                 "lock directory", "/var/lock", "Permission denied"});
	}
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		svtest::TempTree tree;
		c.make(tree);
		std::string before = listing(tree);
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = tree.root();
		o.argv0 = "mdmprobe";
		auto r = svtest::run(svtest::bin("mdmprobe"), {c.device}, o);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "mdmprobe: " + c.what + " " + tree.path(c.path) + ": " + c.error + "\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(listing(tree), before);
		chmod(tree.path("/var/lock").c_str(), 0755);
	}
}

}  // namespace
