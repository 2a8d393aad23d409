// The daily files: appending, mending, restarts, the day's end, and
// actcol -d itself.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "coltest.h"
#include "collect.h"
#include "daily.h"
#include "run.h"
#include "tree.h"

using namespace actcol;

namespace {

// 2024-03-05 00:00:00 UTC; the tests run with TZ=UTC.
constexpr time_t DAY5 = 1709596800;
constexpr time_t HOUR = 3600;

actrep::SampleRecord sample(time_t ts, uint32_t idle)
{
	actrep::SampleRecord r;
	r.setword(actrep::CPU_IDLE, idle);
	r.setword(actrep::TS, static_cast<uint32_t>(ts));
	return r;
}

std::vector<actrep::SampleRecord> daily(const svtest::TempTree& t, const std::string& name)
{
	return coltest::dailyrecords(t.read("sa/" + name), t.read("sa/" + name + ".l"));
}

const std::string HEADER("\xab\xbc\x2a\x32\x9c\x0b\0\0\0\0\0\0\0\0\0\0", 16);

std::string bytes(const actrep::SampleRecord& r)
{
	return std::string(r.bytes().begin(), r.bytes().end());
}

}  // namespace

TEST(Daily, CreatesThenAppends)
{
	svtest::TempTree t;
	DailyFiles f("actcol", t.path("sa"));
	EXPECT_EQ(f.append(sample(DAY5 + 8 * HOUR, 1), 0), 0);
	EXPECT_EQ(f.append(sample(DAY5 + 9 * HOUR, 2), 0), 0);
	// A second collector later in the day appends to the same files.
	DailyFiles g("actcol", t.path("sa"));
	EXPECT_EQ(g.append(sample(DAY5 + 10 * HOUR, 3), 0), 0);
	auto r = daily(t, "sa05");
	ASSERT_EQ(r.size(), 3u);
	EXPECT_EQ(r[0].word(actrep::CPU_IDLE), 1u);
	EXPECT_EQ(r[2].word(actrep::TS), DAY5 + 10 * HOUR);
}

// What a sudden stop leaves is mended before the next record goes on.
TEST(Daily, MendsWhatAStopLeft)
{
	struct Case {
		const char* what;
		std::string file;
		std::string companion;
		size_t keep;   // records kept before the new one
	};
	std::string one = HEADER + bytes(sample(DAY5 + HOUR, 1));
	std::string lock1 = std::string("\1\0\0\0", 4) + std::string(48, 'x');
	for (const Case& c : {
		     Case{"record cut short", one + std::string(100, '\7'), std::string(8, '\0'), 1},
		     Case{"companion behind", one + bytes(sample(DAY5 + 2 * HOUR, 2)), "", 2},
		     Case{"companion cut short", one, std::string(2, '\0'), 1},
		     Case{"companion with lock data", one, lock1 + std::string(4, '\0'), 1},
		     Case{"header cut short", HEADER.substr(0, 9), std::string(4, '\0'), 0},
	     }) {
		svtest::TempTree t;
		t.write("sa/sa05", c.file);
		t.write("sa/sa05.l", c.companion);
		DailyFiles f("actcol", t.path("sa"));
		EXPECT_EQ(f.append(sample(DAY5 + 3 * HOUR, 3), 0), 0) << c.what;
		std::string file = t.read("sa/sa05");
		ASSERT_EQ(file.size(), 16 + (c.keep + 1) * actrep::SAMPLE_SIZE) << c.what;
		EXPECT_EQ(coltest::record(file, 16 + c.keep * actrep::SAMPLE_SIZE).word(actrep::TS), DAY5 + 3 * HOUR) << c.what;
		std::string comp = t.read("sa/sa05.l");
		if (c.companion.starts_with(lock1))
			EXPECT_EQ(comp, lock1 + std::string(4, '\0')) << c.what;   // kept as it was, in step
		else
			EXPECT_EQ(comp, std::string(4 * (c.keep + 1), '\0')) << c.what;
	}
}

TEST(Daily, RestartMarkerAfterABoot)
{
	svtest::TempTree t;
	DailyFiles f("actcol", t.path("sa"));
	ASSERT_EQ(f.append(sample(DAY5 + 8 * HOUR, 1), DAY5), 0);
	// Booted at 09:00: the next collector's first record is a marker.
	DailyFiles g("actcol", t.path("sa"));
	ASSERT_EQ(g.append(sample(DAY5 + 10 * HOUR, 2), DAY5 + 9 * HOUR), 0);
	ASSERT_EQ(g.append(sample(DAY5 + 11 * HOUR, 3), DAY5 + 9 * HOUR), 0);
	// Same boot: no marker.
	DailyFiles h("actcol", t.path("sa"));
	ASSERT_EQ(h.append(sample(DAY5 + 12 * HOUR, 4), DAY5 + 9 * HOUR), 0);
	auto r = daily(t, "sa05");
	ASSERT_EQ(r.size(), 5u);
	EXPECT_EQ(r[0].marker(), 0);
	EXPECT_EQ(r[1].marker(), actrep::MARK_RESTART);
	EXPECT_EQ(r[1].word(actrep::TS), DAY5 + 9 * HOUR);
	for (size_t i = 2; i < 5; i++)
		EXPECT_EQ(r[i].marker(), 0);
}

TEST(Daily, MidnightSampleClosesTheDayAndOpensTheNext)
{
	svtest::TempTree t;
	DailyFiles f("actcol", t.path("sa"));
	ASSERT_EQ(f.append(sample(DAY5 + 23 * HOUR + 40 * 60, 1), 0), 0);
	ASSERT_EQ(f.append(sample(DAY5 + 24 * HOUR, 2), 0), 0);
	ASSERT_EQ(f.append(sample(DAY5 + 24 * HOUR + 20 * 60, 3), 0), 0);
	auto d5 = daily(t, "sa05");
	auto d6 = daily(t, "sa06");
	ASSERT_EQ(d5.size(), 2u);
	ASSERT_EQ(d6.size(), 2u);
	EXPECT_EQ(d5[1].word(actrep::TS), DAY5 + 24 * HOUR);
	EXPECT_EQ(d6[0].word(actrep::TS), DAY5 + 24 * HOUR);
	EXPECT_EQ(d6[1].word(actrep::CPU_IDLE), 3u);
}

TEST(Daily, FileOfAnEarlierMonthBegunAfresh)
{
	svtest::TempTree t;
	DailyFiles old("actcol", t.path("sa"));
	ASSERT_EQ(old.append(sample(DAY5 - 29 * 24 * HOUR, 1), 0), 0);   // 2024-02-05
	ASSERT_EQ(old.append(sample(DAY5 - 29 * 24 * HOUR + HOUR, 2), 0), 0);
	DailyFiles f("actcol", t.path("sa"));
	ASSERT_EQ(f.append(sample(DAY5 + HOUR, 3), DAY5 - 40 * 24 * HOUR), 0);
	auto r = daily(t, "sa05");
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].word(actrep::CPU_IDLE), 3u);
}

TEST(Daily, ForeignFileLeftAlone)
{
	svtest::TempTree t;
	std::string foreign("\xab\xbc\x2a\x32\xfc\x01\0\0\0\0\0\0\0\0\0\0", 16);   // block size 508
	foreign += std::string(508, '\1');
	t.write("sa/sa05", foreign);
	t.write("sa/sa05.l", std::string(4, '\0'));
	testing::internal::CaptureStderr();
	DailyFiles f("actcol", t.path("sa"));
	EXPECT_EQ(f.append(sample(DAY5 + HOUR, 3), 0), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "actcol: " + t.path("sa/sa05") + ": not an activity file of this collector\n");
	EXPECT_EQ(t.read("sa/sa05"), foreign);
	EXPECT_EQ(t.read("sa/sa05.l"), std::string(4, '\0'));
}

// actcol -d itself: today's files under the root prefix, appended to by
// a second run, which continues the collector's own sums.
TEST(DailyRun, AppendsToTodaysFiles)
{
	svtest::TempTree t;
	std::string proc = coltest::copyproc(t);
	svtest::RunOptions o;
	o.env = {{"SVADM_ROOT", t.root()}, {"ACTCOL_PROC", proc}};
	auto r = svtest::run(svtest::bin("actcol"), {"-d", "1", "2"}, o);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	r = svtest::run(svtest::bin("actcol"), {"-d", "1", "1"}, o);
	ASSERT_EQ(r.status, 0) << r.err;

	// The run may have crossed midnight; take the file of its last record.
	std::string name = dailyname(t.path("usr/adm/sa"), time(nullptr)).substr(t.root().size());
	auto recs = coltest::dailyrecords(t.read(name), t.read(name + ".l"));
	ASSERT_GE(recs.size(), 1u);
	if (recs.size() == 3) {
		EXPECT_GE(coltest::field(recs[2], "queue_cnt"), coltest::field(recs[1], "queue_cnt"));
		EXPECT_GE(coltest::field(recs[2], "freemem_cnt"), coltest::field(recs[1], "freemem_cnt"));
		EXPECT_GE(coltest::field(recs[2], "runocc"), coltest::field(recs[1], "runocc"));
		EXPECT_EQ(coltest::field(recs[2], "cpu_user"), 600u);
	}
}

TEST(DailyRun, SecondCollectorStandsAside)
{
	svtest::TempTree t;
	std::string proc = coltest::copyproc(t);
	t.mkdir("usr/adm/sa");
	int fd = open(t.path("usr/adm/sa/actcol.lock").c_str(), O_RDWR | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	svtest::RunOptions o;
	o.env = {{"SVADM_ROOT", t.root()}, {"ACTCOL_PROC", proc}};
	auto r = svtest::run(svtest::bin("actcol"), {"-d", "1", "1"}, o);
	close(fd);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_FALSE(t.exists(dailyname(t.path("usr/adm/sa"), time(nullptr)).substr(t.root().size())));
}

TEST(Daily, SamplesByTheClockAndAtMidnight)
{
	struct Case {
		time_t from;
		long t;
		time_t want;
	};
	for (const Case& c : {
		     Case{DAY5 + 10 * HOUR + 19 * 60 + 59, 1200, DAY5 + 10 * HOUR + 20 * 60},
		     Case{DAY5 + 10 * HOUR + 20 * 60, 1200, DAY5 + 10 * HOUR + 40 * 60},
		     Case{DAY5 + 23 * HOUR + 50 * 60, 1200, DAY5 + 24 * HOUR},
		     Case{DAY5 + 23 * HOUR + 30 * 60, 7000, DAY5 + 24 * HOUR},   // 7000 does not divide a day
		     Case{DAY5, 7000, DAY5 + 7000},
		     Case{DAY5 + 5, 1, DAY5 + 6},
	     })
		EXPECT_EQ(nextslot(c.from, c.t), c.want) << c.from << " " << c.t;
}

namespace {

// The times a process has gone to sleep and been woken: its voluntary
// context switches.
long wakeups(int pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.starts_with("voluntary_ctxt_switches:"))
			return std::stol(line.substr(line.find(':') + 1));
	return -1;
}

}  // namespace

// Between two samples a daily collector sleeps; where the kernel keeps
// pressure totals it does not wake at all, else once a second to look at
// the queues.
TEST(DailyRun, SleepsBetweenSamples)
{
	struct Case {
		bool pressure;
		long least, most;   // wake-ups in two seconds
	};
	for (const Case& c : {Case{true, 0, 0}, Case{false, 1, 4}}) {
		svtest::TempTree t;
		std::string proc = coltest::copyproc(t);
		if (c.pressure)
			coltest::addpressure(t, 1, 2, 3);
		coltest::Running a({"-d", "3600"}, {"SVADM_ROOT=" + t.root(), "ACTCOL_PROC=" + proc});
		// the first sample is taken at once
		std::string name = dailyname(t.path("usr/adm/sa"), time(nullptr)).substr(t.root().size());
		for (int i = 0; i < 500 && t.read(name).size() < 16 + actrep::SAMPLE_SIZE; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		ASSERT_EQ(t.read(name).size(), 16 + actrep::SAMPLE_SIZE) << c.pressure;
		// its other files written and synced: asleep for a while
		long before = wakeups(a.pid());
		for (int i = 0; i < 25; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			long now = wakeups(a.pid());
			if (now == before)
				break;
			before = now;
		}
		std::this_thread::sleep_for(std::chrono::seconds(2));
		long after = wakeups(a.pid());
		if (t.read(name).size() != 16 + actrep::SAMPLE_SIZE)
			continue;   // the hour came meanwhile
		ASSERT_GE(before, 0);
		EXPECT_GE(after - before, c.least) << c.pressure;
		EXPECT_LE(after - before, c.most) << c.pressure;
		a.signal(SIGTERM);
		double secs = 0;
		EXPECT_EQ(a.wait(secs), 0);
		EXPECT_LT(secs, 1.0);
	}
}

namespace {

// How a run of actcol -d 1 1 is started.
struct Launch {
	std::string prog = svtest::bin("actcol");
	std::vector<std::string> args = {"-d", "1", "1"};
	std::string argv0 = "actcol";   // as it names itself in messages
};

// Starts actcol with a read-only file system on t's /usr, in a mount
// namespace of the run's own (a user namespace too where that is what
// it takes).  False when this machine gives neither.
bool readonlyusr(const svtest::TempTree& t, Launch& l)
{
	t.mkdir("usr");
	const std::string unshare = "/usr/bin/unshare";
	const std::string mount = "mount -t tmpfs -o ro none \"$0/usr\"";
	for (std::vector<std::string> ns : {std::vector<std::string>{"-m", "--propagation", "private"}, {"-r", "-m"}}) {
		std::vector<std::string> probe = ns;
		probe.insert(probe.end(), {"sh", "-c", mount, t.root()});
		if (svtest::run(unshare, probe).status != 0)
			continue;
		l.prog = unshare;
		l.args = ns;
		l.args.insert(l.args.end(), {"sh", "-c", mount + " && exec \"$1\" -d 1 1", t.root(), svtest::bin("actcol")});
		l.argv0 = svtest::bin("actcol");   // as the shell starts it
		return true;
	}
	return false;
}

}  // namespace

// A directory that cannot be made is reported with the reason its mkdir
// gave, naming that directory, and nothing is collected.
TEST(DailyRun, DirectoryThatCannotBeMadeSaysWhy)
{
	struct Case {
		const char* what;
		std::string failed;   // the directory whose mkdir fails, under the root
		std::string reason;
		// Makes the failure; false where this machine cannot.
		std::function<bool(const svtest::TempTree&, Launch&)> prepare;
	};
	for (const Case& c : {
		     Case{"a file in the way", "/usr/adm/sa", "Not a directory",
		          [](const svtest::TempTree& t, Launch&) { return !t.write("usr/adm", "").empty(); }},
		     Case{"read-only /usr", "/usr/adm", "Read-only file system", readonlyusr},
		     Case{"no write permission", "/usr/adm", "Permission denied",
		          [](const svtest::TempTree& t, Launch&) {
			          return geteuid() != 0 && chmod(t.mkdir("usr").c_str(), 0555) == 0;   // root writes anyway
		          }},
	     }) {
		svtest::TempTree t;
		Launch l;
		if (!c.prepare(t, l))
			continue;
		svtest::RunOptions o;
		o.env = {{"SVADM_ROOT", t.root()}, {"ACTCOL_PROC", coltest::copyproc(t)}};
		if (l.prog == svtest::bin("actcol"))
			o.argv0 = l.argv0;
		auto r = svtest::run(l.prog, l.args, o);
		chmod(t.path("usr").c_str(), 0755);
		EXPECT_EQ(r.status, 1) << c.what;
		EXPECT_EQ(r.out, "") << c.what;
		EXPECT_EQ(r.err, l.argv0 + ": " + t.root() + c.failed + ": " + c.reason + "\n") << c.what;
		EXPECT_FALSE(t.exists("usr/adm/sa")) << c.what;
	}
}
