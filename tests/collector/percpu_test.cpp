// The per-processor daily files saDD.N: what actcol -d writes into them,
// how they keep the daily files' contract, and cpuactrep reading them.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "coltest.h"
#include "daily.h"
#include "run.h"
#include "tree.h"

using namespace actcol;

namespace {

// 2024-03-05 00:00:00 UTC; the tests run with TZ=UTC.
constexpr time_t DAY5 = 1709596800;
constexpr time_t HOUR = 3600;

svtest::RunOptions rooted(const svtest::TempTree& t, const std::string& proc)
{
	svtest::RunOptions o;
	o.env = {{"SVADM_ROOT", t.root()}, {"ACTCOL_PROC", proc}};
	return o;
}

// The daily files of today under t's root, as "usr/adm/sa/saDD".
std::string today(const svtest::TempTree& t)
{
	return dailyname(t.path("usr/adm/sa"), time(nullptr)).substr(t.root().size() + 1);
}

std::vector<actrep::SampleRecord> records(const svtest::TempTree& t, const std::string& name)
{
	return coltest::dailyrecords(t.read(name), t.read(name + ".l"));
}

// A /proc/stat of two processors with the given user and idle ticks; the
// "cpu" line is their sum, as the kernel writes it.
std::string stat2(uint32_t user0, uint32_t idle0, uint32_t user1, uint32_t idle1)
{
	auto line = [](const std::string& name, uint32_t user, uint32_t idle) {
		return name + " " + std::to_string(user) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
	};
	return line("cpu ", user0 + user1, idle0 + idle1) + line("cpu0", user0, idle0) + line("cpu1", user1, idle1) +
	       "ctxt 10\nbtime 1700000000\nprocesses 5\nprocs_running 1\nprocs_blocked 0\n";
}

std::string hms(uint32_t ts)
{
	auto t = static_cast<time_t>(ts);
	struct tm tm;
	gmtime_r(&t, &tm);
	char buf[16];
	std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
	return buf;
}

// The first lines of a report on records whose first is stamped ts.
std::string systemline(uint32_t ts)
{
	struct utsname u {};
	uname(&u);
	auto t = static_cast<time_t>(ts);
	struct tm tm;
	gmtime_r(&t, &tm);
	char buf[512];
	std::snprintf(buf, sizeof buf, "\n%s %s %s %s    %.2d/%.2d/%d\n", u.sysname, u.nodename, u.release, u.machine,
	              tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
	return buf;
}

actrep::SampleRecord sample(time_t ts, uint32_t idle)
{
	actrep::SampleRecord r;
	r.setword(actrep::CPU_IDLE, idle);
	r.setword(actrep::TS, static_cast<uint32_t>(ts));
	return r;
}

std::vector<CpuLine> cpus(std::initializer_list<int> ids)
{
	std::vector<CpuLine> v;
	for (int id : ids)
		v.push_back({id, CpuTimes{.user = 100u + static_cast<uint64_t>(id), .sys = 1, .wio = 2, .idle = 3}});
	return v;
}

}  // namespace

// saDD.N holds the record of saDD with the times of processor N - 1 as
// its line gives them; every other byte is the same.
TEST(PerProcessor, ActcolWritesOneFilePerOnlineProcessor)
{
	svtest::TempTree t;
	std::string proc = coltest::copyproc(t);
	time_t before = time(nullptr);
	auto r = svtest::run(svtest::bin("actcol"), {"-d", "1", "2"}, rooted(t, proc));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	std::string name = today(t);
	if (dailyname("", before) != dailyname("", time(nullptr)))
		GTEST_SKIP() << "the run crossed midnight";

	auto all = records(t, name);
	ASSERT_EQ(all.size(), 2u);
	struct Want {
		std::string suffix;
		uint32_t user, sys, wio, idle;
	};
	for (const Want& w : {
		     Want{"", 600, 156, 25, 20040},   // the cpu line shared out over two
		     Want{".1", 700, 209, 30, 20040},
		     Want{".2", 500, 104, 20, 20040},
	     }) {
		auto recs = records(t, name + w.suffix);
		ASSERT_EQ(recs.size(), 2u) << w.suffix;
		for (size_t i = 0; i < recs.size(); i++) {
			EXPECT_EQ(coltest::field(recs[i], "cpu_user"), w.user) << w.suffix;
			EXPECT_EQ(coltest::field(recs[i], "cpu_sys"), w.sys) << w.suffix;
			EXPECT_EQ(coltest::field(recs[i], "cpu_wio"), w.wio) << w.suffix;
			EXPECT_EQ(coltest::field(recs[i], "cpu_idle"), w.idle) << w.suffix;
			auto a = all[i].bytes(), b = recs[i].bytes();
			EXPECT_TRUE(std::equal(a.begin() + 16, a.end(), b.begin() + 16)) << w.suffix << " record " << i;
		}
	}
	EXPECT_FALSE(t.exists(name + ".3"));
	EXPECT_FALSE(t.exists(name + ".0"));
}

// End to end: samples of two collector runs, then the reports.  actrep
// reads the whole system's saDD; cpuactrep -P N reads saDD.N, by -f or as
// the default daily name.
TEST(PerProcessor, CpuactrepReportsEachProcessor)
{
	svtest::TempTree t;
	std::string proc = coltest::copyproc(t);
	time_t before = time(nullptr);
	// processor 0 stays idle, processor 1 is busy for three quarters of
	// the first interval and all of the second
	for (const std::string& stat : {stat2(0, 1000, 0, 1000), stat2(0, 1100, 300, 1100), stat2(0, 1300, 500, 1100)}) {
		t.write("proc/stat", stat);
		auto r = svtest::run(svtest::bin("actcol"), {"-d", "1", "1"}, rooted(t, proc));
		ASSERT_EQ(r.status, 0) << r.err;
	}
	std::string name = today(t);
	if (dailyname("", before) != dailyname("", time(nullptr)))
		GTEST_SKIP() << "the run crossed midnight";
	auto recs = records(t, name);
	ASSERT_EQ(recs.size(), 3u);
	uint32_t ts[3];
	for (size_t i = 0; i < 3; i++)
		ts[i] = coltest::field(recs[i], "ts");

	auto report = [&](const char* l1, const char* l2, const char* avg) {
		return systemline(ts[0]) + "\n" + hms(ts[0]) + "    %usr    %sys    %wio   %idle (-u)\n" + hms(ts[1]) + l1 +
		       hms(ts[2]) + l2 + "\nAverage" + avg;
	};
	struct Case {
		std::string prog;
		std::vector<std::string> args;
		std::string out;
	};
	std::string file = t.path(name);
	for (const Case& c : {
		     // the whole system: both processors' ticks, halved
		     Case{"actrep", {"-u", "-f", file},
		          report("      60       0       0      40 \n", "      50       0       0      50 \n",
		                 "       56       0       0      44\n")},
		     Case{"cpuactrep", {"-K", "2", "-P", "1", "-f", file},
		          report("       0       0       0     100 \n", "       0       0       0     100 \n",
		                 "        0       0       0     100\n")},
		     Case{"cpuactrep", {"-K", "2", "-P", "2", "-f", file},
		          report("      75       0       0      25 \n", "     100       0       0       0 \n",
		                 "       83       0       0      17\n")},
		     Case{"cpuactrep", {"-K", "2", "-P", "2"},
		          report("      75       0       0      25 \n", "     100       0       0       0 \n",
		                 "       83       0       0      17\n")},
	     }) {
		svtest::RunOptions o;
		o.env = {{"SVADM_ROOT", t.root()}};
		o.argv0 = c.prog;
		auto r = svtest::run(svtest::bin(c.prog), c.args, o);
		EXPECT_EQ(r.status, 0) << c.prog << " " << testing::PrintToString(c.args) << r.err;
		EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
		EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
	}
}

// Each pair keeps the daily files' contract on its own: a processor that
// goes offline misses records, one that comes back goes on in its file,
// a restart marker and the midnight sample go into every file, and a
// pair that cannot be written keeps none of the others from theirs.
TEST(PerProcessor, EachPairKeepsTheContract)
{
	svtest::TempTree t;
	std::string foreign("\xab\xbc\x2a\x32\xfc\x01\0\0\0\0\0\0\0\0\0\0", 16);   // block size 508
	t.write("sa/sa05.3", foreign);
	DailySet s("actcol", t.path("sa"));
	EXPECT_EQ(s.append(sample(DAY5 + 8 * HOUR, 1), cpus({0, 1}), DAY5), 0);
	EXPECT_EQ(s.append(sample(DAY5 + 9 * HOUR, 2), cpus({0}), DAY5), 0);   // processor 1 offline
	testing::internal::CaptureStderr();
	EXPECT_EQ(s.append(sample(DAY5 + 10 * HOUR, 3), cpus({0, 1, 2}), DAY5), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
	          "actcol: " + t.path("sa/sa05.3") + ": not an activity file of this collector\n");
	EXPECT_EQ(t.read("sa/sa05.3"), foreign);

	// A later collector after a reboot at 11:00, whose last sample of the
	// day is the midnight one.
	DailySet g("actcol", t.path("sa"));
	EXPECT_EQ(g.append(sample(DAY5 + 12 * HOUR, 4), cpus({0, 1}), DAY5 + 11 * HOUR), 0);
	EXPECT_EQ(g.append(sample(DAY5 + 24 * HOUR, 5), cpus({0, 1}), DAY5 + 11 * HOUR), 0);

	struct Want {
		std::string name;
		std::vector<uint32_t> idle;   // per record; 0 for the restart marker
		uint32_t user;
	};
	const uint32_t M = static_cast<uint32_t>(actrep::MARK_RESTART);
	for (const Want& w : {
		     Want{"sa05", {1, 2, 3, M, 4, 5}, 0},
		     Want{"sa05.1", {3, 3, 3, M, 3, 3}, 100},
		     Want{"sa05.2", {3, 3, M, 3, 3}, 101},
		     Want{"sa06", {5}, 0},
		     Want{"sa06.1", {3}, 100},
		     Want{"sa06.2", {3}, 101},
	     }) {
		auto r = coltest::dailyrecords(t.read("sa/" + w.name), t.read("sa/" + w.name + ".l"));
		ASSERT_EQ(r.size(), w.idle.size()) << w.name;
		for (size_t i = 0; i < r.size(); i++) {
			EXPECT_EQ(r[i].word(actrep::CPU_IDLE), w.idle[i]) << w.name << " record " << i;
			if (w.idle[i] != M) {
				EXPECT_EQ(r[i].word(actrep::CPU_USER), w.user) << w.name << " record " << i;
			}
		}
	}
	// The processors' own files mark the restart where they stood.
	auto two = coltest::dailyrecords(t.read("sa/sa05.2"), t.read("sa/sa05.2.l"));
	EXPECT_EQ(two[0].word(actrep::TS), DAY5 + 8 * HOUR);
	EXPECT_EQ(two[1].word(actrep::TS), DAY5 + 10 * HOUR);
	EXPECT_EQ(two[2].word(actrep::TS), DAY5 + 11 * HOUR);
	EXPECT_FALSE(t.exists("sa/sa06.3"));
}
