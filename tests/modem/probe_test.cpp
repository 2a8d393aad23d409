// mdmprobe against a fake modem on a pseudo-terminal.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fakemodem.h"
#include "procs.h"
#include "run.h"
#include "tree.h"

using svtest::FakeModem;
using Heard = FakeModem::Heard;
using svtest::childnamed;
using svtest::deadpid;

namespace {

const std::string setup = "AT&FX4Q0E1";

// Another program that opens serial lines the Linux way: it creates
// LCK..NAME exclusively with its pid in the HDB form ("%10d\n"), and
// removes a lock whose owner is gone before trying once more.  Returns
// true when pid now holds the line.
bool otherlock(const std::string& file, pid_t pid)
{
	for (int attempt = 0; attempt < 2; ++attempt) {
		int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd >= 0) {
			dprintf(fd, "%10d\n", static_cast<int>(pid));
			close(fd);
			return true;
		}
		if (errno != EEXIST)
			return false;
		std::ifstream f(file);
		long owner = 0;
		if (f >> owner && owner > 0 && (kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM))
			return false;
		unlink(file.c_str());
	}
	return false;
}


class Probe : public ::testing::Test {
protected:
	void SetUp() override { tree.mkdir("/var/lock"); }

	svtest::RunResult probe(std::vector<std::string> args)
	{
		args.push_back(modem.device());
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = tree.root();
		o.argv0 = "mdmprobe";
		return svtest::run(svtest::bin("mdmprobe"), args, o);
	}

	// The files in the lock directory: none of the run's may be left.
	std::vector<std::string> lockdir()
	{
		std::vector<std::string> out;
		for (const auto& e : std::filesystem::directory_iterator(tree.path("/var/lock")))
			out.push_back(e.path().filename().string());
		return out;
	}

	std::string lockfile()
	{
		return tree.path("/var/lock/LCK.." + modem.device().substr(modem.device().rfind('/') + 1));
	}

	// A modem that identifies itself.
	void identifies()
	{
		modem.replies["ATI0"] = {{"28800"}};
		modem.replies["ATI1"] = {{"Acme 28.8", "Rev 2"}};
		modem.replies["AT+FCLASS=?"] = {{"0,1,2"}};
	}

	svtest::TempTree tree;
	FakeModem modem;
};

std::vector<int> speedsheard(const std::vector<Heard>& h)
{
	std::vector<int> out;
	for (const Heard& x : h)
		out.push_back(x.speed);
	return out;
}

TEST_F(Probe, ScanClimbsToTheFirstGapAndProbesAt9600)
{
	modem.speeds = {2400, 4800, 9600, 19200, 38400};
	modem.erroroff = true;
	identifies();
	modem.replies["ATI2"] = {};  // only the echo and OK: prints nothing
	std::mutex mu;
	std::string locktext;
	struct stat lockst = {};
	modem.onheard = [&](const std::string&) {
		std::lock_guard<std::mutex> g(mu);
		if (locktext.empty()) {
			locktext = tree.read(lockfile().substr(tree.root().size()));
			stat(lockfile().c_str(), &lockst);
		}
	};
	modem.start();

	auto r = probe({});
	EXPECT_EQ(r.out,
	          "BAUD 2400-38400\n"
	          "ATI0 28800\n"
	          "ATI1 Acme 28.8\n"
	          "ATI1 Rev 2\n"
	          "ATI3 Error\n"
	          "ATI4 Error\n"
	          "AT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	// Three attempts are used up by ATI2: ATI3 and ATI4 get one each.
	std::vector<Heard> want = {
		{1200, setup}, {2400, setup}, {4800, setup}, {9600, setup}, {19200, setup},
		{38400, setup}, {57600, setup}, {9600, setup}, {9600, "ATI0"}, {9600, "ATI1"},
		{9600, "ATI2"}, {9600, "ATI3"}, {9600, "ATI4"}, {9600, "AT+FCLASS=?"},
	};
	EXPECT_EQ(modem.heard(), want);

	// While it ran the line was locked with its pid, read-only.
	std::lock_guard<std::mutex> g(mu);
	ASSERT_EQ(locktext.size(), 11u);
	EXPECT_EQ(locktext.back(), '\n');
	int pid = std::atoi(locktext.c_str());
	EXPECT_GT(pid, 0);
	EXPECT_EQ(locktext, std::string(10 - std::to_string(pid).size(), ' ') + std::to_string(pid) + "\n");
	EXPECT_EQ(lockst.st_mode & 07777, 0444u);
	if (geteuid() == 0) {
		const passwd* pw = getpwnam("uucp");
		EXPECT_EQ(lockst.st_uid, pw ? pw->pw_uid : 5);
	}
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

struct ScanCase {
	const char* name;
	std::set<int> speeds;
	bool erroroff;
	const char* baud;
	int probed;
	std::vector<int> scanned;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
	*os << c.name;
}

class Scan : public Probe, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, ReportsTheRangeAndProbesAtItsChoice)
{
	const ScanCase& c = GetParam();
	modem.speeds = c.speeds;
	modem.erroroff = c.erroroff;
	identifies();
	modem.start();

	auto r = probe({"-i", "0"});
	EXPECT_EQ(r.out, std::string(c.baud) + "\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	std::vector<int> want = c.scanned;
	want.push_back(c.probed);
	want.push_back(c.probed);
	EXPECT_EQ(speedsheard(modem.heard()), want);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modems, Scan, ::testing::Values(
	// No 9600 inside the range: the lowest speed is probed.
	ScanCase{"NoNineSixInside", {19200, 38400}, true, "BAUD 19200-38400", 19200,
	         {1200, 2400, 4800, 9600, 19200, 38400, 57600}},
	// One speed, ended by a modem that stays silent at the next.
	ScanCase{"OnlyTwelveHundred", {1200}, false, "BAUD 1200", 1200, {1200, 2400}},
	// 76800 bit/s, which the driver refuses, is passed over.
	ScanCase{"PastARefusedSpeed", {57600, 115200, 230400}, true, "BAUD 57600-230400", 57600,
	         {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800}}),
	[](const auto& info) { return std::string(info.param.name); });

TEST_F(Probe, NoSpeedAnswers)
{
	modem.erroroff = true;
	modem.start();
	auto r = probe({});
	EXPECT_EQ(r.out, "Cannot access modem on any baud rate !\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	std::vector<int> all = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
	EXPECT_EQ(speedsheard(modem.heard()), all);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

TEST_F(Probe, FixedSpeedSkipsTheScan)
{
	modem.speeds = {9600, 19200};
	identifies();
	modem.start();
	auto r = probe({"-b", "9600", "-i", "0"});
	EXPECT_EQ(r.out, "BAUD 9600\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	std::vector<Heard> want = {{9600, setup}, {9600, "AT+FCLASS=?"}};
	EXPECT_EQ(modem.heard(), want);
}

TEST_F(Probe, FixedSpeedFailures)
{
	struct {
		std::vector<std::string> args;
		std::string err;
		size_t heard;
	} cases[] = {
		// Ends while the options are read: no lock, no trace.
		{{"-x", "8", "-b", "9601"}, "mdmprobe: Bad speed: 9601\n", 0},
		// The driver has no such speed.
		{{"-b", "76800"}, "mdmprobe: Couldn't access modem at 76800 baud\n", 0},
		// The modem says ERROR at 9600.
		{{"-b", "9600"}, "mdmprobe: Couldn't access modem at 9600 baud\n", 1},
	};
	modem.speeds = {2400};
	modem.erroroff = true;
	modem.start();
	size_t before = 0;
	for (const auto& c : cases) {
		auto r = probe(c.args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(modem.heard().size(), before + c.heard) << c.err;
		before = modem.heard().size();
		EXPECT_EQ(lockdir(), std::vector<std::string>{});
	}
}

TEST_F(Probe, AttemptsAreSharedByAllCommands)
{
	modem.speeds = {9600};
	modem.replies["ATI0"] = {{}, false};
	modem.replies["ATI1"] = {{}, false};
	modem.replies["ATI2"] = {{"Acme"}};
	modem.start();
	auto r = probe({"-b", "9600", "-i", "3"});
	EXPECT_EQ(r.out, "BAUD 9600\nATI0 Error\nATI1 Error\nATI2 Acme\nAT+FCLASS=? Error\n");
	EXPECT_EQ(r.status, 0);
	std::vector<Heard> want = {
		{9600, setup}, {9600, "ATI0"}, {9600, "ATI0"}, {9600, "ATI0"},
		{9600, "ATI1"}, {9600, "ATI2"}, {9600, "AT+FCLASS=?"},
	};
	EXPECT_EQ(modem.heard(), want);
}

// Each answer wait has its alarm: a second time-out ends only its wait.
TEST_F(Probe, TimeOutsInARow)
{
	modem.speeds = {9600};
	identifies();
	modem.replies["ATI0"].mute = 2;
	modem.start();
	auto r = probe({"-b", "9600", "-i", "2"});
	EXPECT_EQ(r.out, "BAUD 9600\nATI0 28800\nATI1 Acme 28.8\nATI1 Rev 2\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(modem.heard().size(), 6u);
}

// Mark parity and NUL bytes on the line change nothing.
TEST_F(Probe, ParityBitsAndNulsAreDropped)
{
	modem.speeds = {9600};
	modem.noisy = true;
	identifies();
	modem.start();
	auto r = probe({"-b", "9600", "-i", "2"});
	EXPECT_EQ(r.out, "BAUD 9600\nATI0 28800\nATI1 Acme 28.8\nATI1 Rev 2\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.status, 0);
}

TEST_F(Probe, TracesEveryStepAtLevelNine)
{
	modem.speeds = {9600};
	identifies();
	modem.replies["ATI0"].mute = 1;
	modem.start();
	auto r = probe({"-x", "9", "-b", "9600", "-i", "1"});
	const std::string& dev = modem.device();
	std::string lock = lockfile();
	EXPECT_EQ(r.out, "BAUD 9600\nATI0 28800\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err,
	          "mdmprobe args :mdmprobe:-x:9:-b:9600:-i:1:" + dev + "\n"
	          "lockname(" + dev + ")\n"
	          "mdmprobe: setting line to 9600 baud\n"
	          "\rSent MODEM <<AT&FX4Q0E1^M>>-OK\n"
	          "timeout in 2 seconds\n"
	          "MODEM returned <<AT&FX4Q0E1^M^M^JOK^M>>-OK\n"
	          "got OK\n"
	          "returning 0\n"
	          "nap for 20 ms\n"
	          "\rSent MODEM <<ATI0>>-OK\n"
	          "\rSent MODEM <<^M>>-OK\n"
	          "timeout in 2 seconds\n"
	          "MODEM returned <<alrmint: Timeout waiting for acu\n"
	          ">>-FAIL no response\n"
	          "nap for 40 ms\n"
	          "\rSent MODEM <<ATI0>>-OK\n"
	          "\rSent MODEM <<^M>>-OK\n"
	          "timeout in 2 seconds\n"
	          "MODEM returned <<ATI0^M^M^J28800^M^J^M^JOK^M>>-OK\n"
	          "got OK\n"
	          "returning 0\n"
	          "First line = ATI0\n"
	          "line = 28800\n"
	          "\rSent MODEM <<AT+FCLASS=?>>-OK\n"
	          "\rSent MODEM <<^M>>-OK\n"
	          "timeout in 2 seconds\n"
	          "MODEM returned <<AT+FCLASS=?^M^M^J0,1,2^M^J^M^JOK^M>>-OK\n"
	          "got OK\n"
	          "returning 0\n"
	          "First line = AT+FCLASS=?\n"
	          "line = 0,1,2\n"
	          "hanging up"
	          "lockname(" + dev + ")\n");
	EXPECT_EQ(r.status, 0);
}

TEST_F(Probe, ErrorEndsTheWaitAndWritesShowVisibleForms)
{
	modem.speeds = {9600};
	modem.start();
	auto r = probe({"-x", "6", "-b", "9600", "-s", "A\x01\x7f\xe1\r"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	          "mdmprobe args :mdmprobe:-x:6:-b:9600:-s:A\x01\x7f\xe1\r:" + modem.device() + "\n"
	          "mdmprobe: setting line to 9600 baud\n"
	          "\rSent MODEM <<A^A^?M-a^M>>-OK\n"
	          "MODEM returned <<A^A^?a^M^M^JERROR^M>>-OK\n"
	          "got ERROR\n"
	          "returning 1\n"
	          "mdmprobe: Couldn't access modem at 9600 baud\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

// An interrupt hangs up at once; what was printed is kept.
TEST_F(Probe, InterruptHangsUp)
{
	modem.speeds = {9600};
	identifies();
	modem.replies["ATI1"].mute = 100;
	modem.onheard = [&](const std::string& cmd) {
		if (cmd == "ATI1")
			kill(std::atoi(tree.read(lockfile().substr(tree.root().size())).c_str()), SIGINT);
	};
	modem.start();
	auto r = probe({"-b", "9600"});
	EXPECT_EQ(r.out, "BAUD 9600\nATI0 28800\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(modem.heard().back().command, "ATI1");
	EXPECT_EQ(modem.heard().size(), 3u);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

// A SIGTERM ends the run as its default action would, and takes the lock
// with it.
TEST_F(Probe, TerminationRemovesTheLock)
{
	modem.speeds = {9600};
	identifies();
	modem.replies["ATI1"].mute = 100;
	modem.onheard = [&](const std::string& cmd) {
		if (cmd == "ATI1")
			kill(std::atoi(tree.read(lockfile().substr(tree.root().size())).c_str()), SIGTERM);
	};
	modem.start();
	auto r = probe({"-b", "9600"});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 128 + SIGTERM);
	EXPECT_EQ(modem.heard().back().command, "ATI1");
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

// mdmprobe and another program that follows the Linux convention keep
// each other off the line, whichever comes first.
TEST_F(Probe, ExcludesAnotherProgramBothWays)
{
	modem.speeds = {9600};
	identifies();
	std::mutex mu;
	bool othergot = true;
	std::string locktext;
	modem.onheard = [&](const std::string& cmd) {
		std::lock_guard<std::mutex> g(mu);
		if (cmd == setup) {
			othergot = otherlock(lockfile(), getpid());
			locktext = tree.read(lockfile().substr(tree.root().size()));
		}
	};
	modem.start();
	auto r = probe({"-b", "9600", "-i", "0"});
	EXPECT_EQ(r.out, "BAUD 9600\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.status, 0);
	{
		std::lock_guard<std::mutex> g(mu);
		EXPECT_FALSE(othergot);
		EXPECT_NE(std::atol(locktext.c_str()), static_cast<long>(getpid())) << locktext;
	}
	EXPECT_EQ(lockdir(), std::vector<std::string>{});

	// Now the other program holds the line (for a while: not a passing
	// lock), and mdmprobe keeps off it.
	ASSERT_TRUE(otherlock(lockfile(), getpid()));
	timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
	utimensat(AT_FDCWD, lockfile().c_str(), old, 0);
	size_t heard = modem.heard().size();
	r = probe({"-b", "9600", "-i", "0"});
	EXPECT_EQ(r.out, "Couldn't obtain lock for device " + modem.device() + "\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(modem.heard().size(), heard);
	char want[16];
	std::snprintf(want, sizeof want, "%10d\n", static_cast<int>(getpid()));
	EXPECT_EQ(tree.read(lockfile().substr(tree.root().size())), want);
	std::string name = lockfile().substr(lockfile().rfind('/') + 1);
	EXPECT_EQ(lockdir(), std::vector<std::string>{name});
}

// A lock that the other program left when it died is stale: mdmprobe
// removes it and goes on at once.
TEST_F(Probe, RemovesAStaleLockOfAnotherProgram)
{
	ASSERT_TRUE(otherlock(lockfile(), deadpid()));
	modem.speeds = {9600};
	identifies();
	modem.start();
	auto start = std::chrono::steady_clock::now();
	auto r = probe({"-b", "9600", "-i", "0"});
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	EXPECT_EQ(r.out, "BAUD 9600\nAT+FCLASS=? 0,1,2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

// Stopped while it waits for a recent lock of another program to go
// away, mdmprobe ends as the signal's default action would and leaves
// the other's lock alone and nothing of its own.
TEST_F(Probe, StoppedWhileWaitingForTheLock)
{
	modem.start();
	std::string name = lockfile().substr(lockfile().rfind('/') + 1);
	for (int sig : {SIGTERM, SIGINT}) {
		SCOPED_TRACE(sig);
		ASSERT_TRUE(otherlock(lockfile(), getpid()));
		std::string held = tree.read(lockfile().substr(tree.root().size()));
		std::thread stopper([&] {
			pid_t pid = childnamed("mdmprobe");
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			if (pid > 0)
				kill(pid, sig);
		});
		auto r = probe({"-b", "9600"});
		stopper.join();
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 128 + sig);
		EXPECT_EQ(lockdir(), std::vector<std::string>{name});
		EXPECT_EQ(tree.read(lockfile().substr(tree.root().size())), held);
		unlink(lockfile().c_str());
	}
	EXPECT_EQ(modem.heard(), std::vector<Heard>{});
}

TEST_F(Probe, FailedOutputIsAnError)
{
	modem.speeds = {9600};
	identifies();
	modem.start();
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = tree.root();
	auto r = svtest::run("/bin/sh", {"-c", "exec \"$0\" -b 9600 -i 0 \"$1\" >/dev/full", svtest::bin("mdmprobe"), modem.device()}, o);
	EXPECT_EQ(r.err, svtest::bin("mdmprobe") + ": stdout: No space left on device\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(lockdir(), std::vector<std::string>{});
}

TEST(Usage, BadCommandLines)
{
	const std::string usage = "Usage: mdmprobe [-x debug] [-b baud] [-i max_i] [-s setup] devicename\n";
	const std::vector<std::string> cases[] = {{}, {"tty1", "tty2"}, {"-z", "tty1"}, {"-b"}};
	svtest::TempTree t;
	for (const auto& args : cases) {
		svtest::RunOptions o;
		o.env["SVADM_ROOT"] = t.root();
		o.argv0 = "mdmprobe";
		auto r = svtest::run(svtest::bin("mdmprobe"), args, o);
		EXPECT_EQ(r.out, "");
		// getopt names a rejected option before the usage text.
		EXPECT_TRUE(r.err.ends_with(usage)) << r.err;
		if (args.empty() || args[0][0] != '-') {
			EXPECT_EQ(r.err, usage);
		}
		EXPECT_EQ(r.status, 1);
	}
}

}  // namespace
