// Live mode: the collector on a pipe, its arguments, the one pass over
// all letters, flushing per interval, recording, and its end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "actfixture.h"
#include "startcol.h"

using acttest::ActFile;
using acttest::collectorargs;
using acttest::installcollector;
using acttest::runactrep;
using acttest::sysline;
using svtest::TempTree;

namespace {

// Three samples, 25% busy, scall rising by 3000 per 300 seconds; each
// record carries one lock.
ActFile threesamples()
{
	ActFile f = ActFile::first(600);
	for (uint32_t i = 0; i < 3; ++i) {
		char time[16];
		snprintf(time, sizeof time, "08:%.2d:00", i * 5);
		f.sample(time, {{"cpu_user", 7500 * i}, {"cpu_idle", 22500 * i}, {"scall", 3000 * i}},
		         {{"lk", 1, i}});
	}
	return f;
}

const std::string UHEAD = "    %usr    %sys    %wio   %idle (-u)\n";
const std::string CHEAD = " scall/s sread/s swrit/s  fork/s  exec/s  rchar/s  wchar/s (-c)\n";
const std::string ULINE = "      25       0       0      75 \n";
const std::string CLINE = "      10       0       0    0.00    0.00        0        0\n";
const std::string UAVG = "Average       25       0       0      75\n";
const std::string CAVG = "Average       10       0       0    0.00    0.00        0        0\n";
const std::string BLANKS = "        ";

}  // namespace

TEST(Live, CollectorArguments)
{
	TempTree t;
	installcollector(t, threesamples().stream());
	std::string actcol = t.path("/usr/lib/sa/actcol") + "\n";
	struct {
		std::vector<std::string> args;
		std::string collector;
	} cases[] = {
		{{"5"}, "5\n2\n"},
		{{"5", "3"}, "5\n4\n"},
		{{"05", "3", "9"}, "5\n4\n"},
		{{"-K", "2", "5", "3"}, "5\n4\nA\n"},
		{{"-K", "2", "-P", "2", "7"}, "7\n2\n2\n"},
		{{"-P", "A", "-K", "3", "7"}, "7\n2\nA\n"},
		{{"-f", t.path("nofile"), "-o", t.path("R"), "5"}, "5\n2\n"},
	};
	for (const auto& c : cases) {
		auto r = runactrep(t, c.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(collectorargs(t), actcol + c.collector) << c.args[0];
	}
}

TEST(Live, CollectorGetsTheCpuAndRecordingNames)
{
	// Only a system whose processor control device answers reaches this
	// form (-K and -o exclude each other), so the collector is started
	// directly here.  This is the only test of the file that resolves a
	// fixed path in its own process.
	static TempTree t;
	setenv("SVADM_ROOT", t.root().c_str(), 1);
	installcollector(t, "data");
	actrep::Settings set;
	set.progname = "actrep";
	set.tstep = 5;
	set.nsamples = 3;
	set.allcpus = true;
	set.cpuarg = "A";
	set.recording = true;
	set.recfile = "rec";
	pid_t pid = -1;
	int fd = actrep::startcollector(set, pid);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(actrep::collectorpath(), t.path("/usr/lib/sa/actcol"));
	char buf[16];
	EXPECT_EQ(read(fd, buf, sizeof buf), 4);
	close(fd);
	int st = 0;
	waitpid(pid, &st, 0);
	EXPECT_EQ(st, 0);
	EXPECT_EQ(collectorargs(t), t.path("/usr/lib/sa/actcol") + "\n5\n3\nA\nrec\n");
}

TEST(Live, OnePassOverAllLettersFromAStreamInPieces)
{
	TempTree t;
	installcollector(t, threesamples().stream(), {7, 0, "", false});
	auto r = runactrep(t, {"-uc", "5", "2"}, "actrep", {});
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + UHEAD + BLANKS + CHEAD + "\n" +
	                         "08:05:00" + ULINE + BLANKS + CLINE + "\n" +
	                         "08:10:00" + ULINE + BLANKS + CLINE + "\n" +
	                         "\n" + UAVG + CAVG);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Live, RepeatedLetterPrintsTwiceAndAddsOnce)
{
	TempTree t;
	installcollector(t, threesamples().stream());
	auto r = runactrep(t, {"-cc", "5", "2"});
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + CHEAD + BLANKS + CHEAD + "\n" +
	                         "08:05:00" + CLINE + BLANKS + CLINE + "\n" +
	                         "08:10:00" + CLINE + BLANKS + CLINE + "\n" +
	                         "\n" + CAVG + CAVG);
	// The same for a section that sums a shared total: T owns the fraw
	// totals at its first place only.
	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(i == 0 ? "08:00:00" : i == 1 ? "08:05:00" : "08:10:00",
		         {{"cpu_idle", 30000 * i}, {"fraw_rd", 600 * i}});
	installcollector(t, f.stream());
	std::string tavg = "Average         2.00         0.00\n";
	r = runactrep(t, {"-TT", "5", "2"}, "qelactrep");
	EXPECT_EQ(r.out.substr(r.out.rfind("\n\n")), "\n\n" + tavg + tavg);
}

TEST(Live, RecordingOfTheStream)
{
	TempTree t;
	ActFile f = threesamples();
	installcollector(t, f.stream(), {100, 0, "", false});
	auto r = runactrep(t, {"-o", t.path("R"), "5", "2"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(t.read("R"), f.file());
	EXPECT_EQ(t.read("R.l"), f.companion());
	// A recording named like the -f file is refused before it exists.
	r = runactrep(t, {"-f", t.path("X"), "-o", t.path("X"), "5"});
	EXPECT_EQ(r.err, "actrep: ofile same as ffile\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(t.exists("X"));
}

TEST(Live, CollectorThatCannotStart)
{
	TempTree t;
	auto r = runactrep(t, {"5", "2"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "actrep: No such file or directory\n");
	EXPECT_EQ(r.status, 1);
	t.write("/usr/lib/sa/actcol", "not a program", 0644);
	r = runactrep(t, {"5", "2"});
	EXPECT_EQ(r.err, "actrep: Permission denied\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Live, BadHeaderNamesTheCollector)
{
	TempTree t;
	installcollector(t, ActFile::first(4000).stream());
	auto r = runactrep(t, {"5", "2"});
	EXPECT_EQ(r.err, "actrep: " + t.path("/usr/lib/sa/actcol") + ": bad activity file header\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Live, CollectorIsInterruptedAndWaitedFor)
{
	TempTree t;
	installcollector(t, threesamples().stream(), {0, 0, "", true});
	auto r = runactrep(t, {"5", "2"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(t.read("actcol.int"), "SIGINT\n");
}

TEST(Live, EachIntervalIsSeenAsItArrives)
{
	// The collector holds back after the second record until the test
	// has seen that interval's line on actrep's output.
	TempTree t;
	ActFile f = threesamples();
	size_t held = 16 + 2 * (600 + 52);
	installcollector(t, f.stream(), {0, held, t.path("go"), false});

	int out[2];
	ASSERT_EQ(pipe(out), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		dup2(out[1], 1);
		close(out[0]);
		setenv("SVADM_ROOT", t.root().c_str(), 1);
		setenv("TZ", "UTC", 1);
		execl(svtest::bin("actrep").c_str(), "actrep", "-u", "5", "2", static_cast<char*>(nullptr));
		_exit(127);
	}
	close(out[1]);
	std::string seen;
	bool early = false;
	for (int waited = 0; waited < 5000;) {
		pollfd p{out[0], POLLIN, 0};
		if (poll(&p, 1, 50) <= 0) {
			waited += 50;
			continue;
		}
		char buf[4096];
		ssize_t n = read(out[0], buf, sizeof buf);
		if (n <= 0)
			break;
		seen.append(buf, static_cast<size_t>(n));
		if (seen.find("08:05:00" + ULINE) != std::string::npos) {
			early = true;
			break;
		}
	}
	EXPECT_TRUE(early) << "the first interval did not arrive before the rest: " << seen;
	t.write("go", "");
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		seen.append(buf, static_cast<size_t>(n));
	close(out[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	EXPECT_EQ(seen, sysline() + "\n08:00:00" + UHEAD + "08:05:00" + ULINE + "08:10:00" + ULINE + "\n" + UAVG);
	EXPECT_EQ(st, 0);
}

TEST(Live, CollectorThatCannotBeForked)
{
	// No process may be added: as root, drop to an unprivileged user
	// first, since the limit does not hold for root.
	TempTree t;
	installcollector(t, threesamples().stream());
	int err[2];
	ASSERT_EQ(pipe(err), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		dup2(err[1], 2);
		int devnull = open("/dev/null", O_WRONLY);
		dup2(devnull, 1);
		if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
			_exit(126);
		rlimit none{0, 0};
		setrlimit(RLIMIT_NPROC, &none);
		setenv("SVADM_ROOT", t.root().c_str(), 1);
		// A sanitizer build's leak checker needs a thread of its own,
		// which the limit forbids too.
		setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
		execl(svtest::bin("actrep").c_str(), "actrep", "5", "2", static_cast<char*>(nullptr));
		_exit(127);
	}
	close(err[1]);
	std::string text;
	char buf[512];
	for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<size_t>(n));
	close(err[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	EXPECT_EQ(text, "actrep: Resource temporarily unavailable\n");
	EXPECT_TRUE(WIFEXITED(st));
	EXPECT_EQ(WEXITSTATUS(st), 1);
	EXPECT_EQ(collectorargs(t), "");
}
