// Reading stored activity files: header forms, records, markers, the
// time window and grid, the recording copy and the companion's lock data.
#include <gtest/gtest.h>

#include <unistd.h>

#include "actfixture.h"

using acttest::ActFile;
using acttest::Lock;
using acttest::runactrep;
using acttest::sysline;
using svtest::TempTree;

namespace {

std::string uhead(const std::string& time)
{
	return "\n" + time + "    %usr    %sys    %wio   %idle (-u)\n";
}

std::string uline(const std::string& time, int usr, int sys, int wio, int idle)
{
	char b[64];
	snprintf(b, sizeof b, " %7d %7d %7d %7d \n", usr, sys, wio, idle);
	return time + b;
}

std::string uavg(int usr, int sys, int wio, int idle)
{
	char b[64];
	snprintf(b, sizeof b, "\nAverage  %7d %7d %7d %7d\n", usr, sys, wio, idle);
	return b;
}

// Appends a sample whose CPU counters stand at user and idle ticks.
ActFile& at(ActFile& f, const std::string& time, uint32_t user, uint32_t idle)
{
	return f.sample(time, {{"cpu_user", user}, {"cpu_idle", idle}});
}

// Samples every five minutes from 08:00, each interval 25% busy.
ActFile everyfive(ActFile f, int n)
{
	for (int i = 0; i < n; ++i) {
		char time[16];
		snprintf(time, sizeof time, "%.2d:%.2d:00", 8 + i * 5 / 60, i * 5 % 60);
		at(f, time, 7500u * i, 22500u * i);
	}
	return f;
}

}  // namespace

TEST(ActFile, BothHeaderFormsAndBothMagics)
{
	TempTree t;
	std::string want = sysline() + uhead("08:00:00") + uline("08:05:00", 25, 0, 0, 75) +
	                   uline("08:10:00", 25, 0, 0, 75) + uavg(25, 0, 0, 75);
	ActFile files[] = {
		everyfive(ActFile::first(), 3),
		everyfive(ActFile::first(actrep::SAMPLE_SIZE, 0, 0, actrep::MAGIC_B), 3),
		everyfive(ActFile::first(460), 3),        // records without the later fields
		everyfive(ActFile::second(2, 1), 3),      // 508-byte records from offset 8
		everyfive(ActFile::second(100, 57), 3),   // the largest that fits
	};
	for (const ActFile& f : files) {
		auto r = runactrep(t, {"-f", f.write(t, "F")});
		EXPECT_EQ(r.out, want) << f.header().blocksize;
		EXPECT_EQ(r.status, 0);
	}
	EXPECT_EQ(files[3].file().size(), 8u + 3 * 508);
}

TEST(ActFile, HeadersLargerThanARecordAreRefused)
{
	TempTree t;
	ActFile files[] = {
		everyfive(ActFile::first(2973), 3),
		everyfive(ActFile::first(-1), 3),
		everyfive(ActFile::second(100, 58), 3),
		everyfive(ActFile::second(-100, 0), 3),    // a negative block size
		// Negative counts would shrink the records below their fixed
		// fields (to 12 bytes here, read as 1970 and %usr -100).
		everyfive(ActFile::second(-28, 0), 3),
		everyfive(ActFile::second(3, -1), 3),
		// A basic device table past the end of the record.
		everyfive(ActFile::first(actrep::SAMPLE_SIZE, 100000, 0), 3),
		everyfive(ActFile::first(actrep::SAMPLE_SIZE, 100, 58), 3),
		everyfive(ActFile::first(600, 8, 1), 3),
		everyfive(ActFile::first(actrep::SAMPLE_SIZE, -1000, 1000), 3),
	};
	for (const ActFile& f : files) {
		std::string path = f.write(t, "F");
		auto r = runactrep(t, {"-o", t.path("R"), "-f", path});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "actrep: " + path + ": bad activity file header\n");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(t.read("R"), "");   // nothing recorded
	}
}

TEST(ActFile, EmptyAndHeaderOnlyFilesPrintNothing)
{
	TempTree t;
	for (const std::string& data : {std::string(), ActFile::first().file(), std::string("\x01\x00\x00", 3)}) {
		auto r = runactrep(t, {"-uc", "-f", t.write("F", data)});
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
	}
}

TEST(ActFile, RecordCutShortAtTheEndIsUsed)
{
	TempTree t;
	// The last record ends just after its time stamp.
	auto f = everyfive(ActFile::first(), 3).cutlast(actrep::TS + 4);
	auto r = runactrep(t, {"-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + uline("08:05:00", 25, 0, 0, 75) +
	                         uline("08:10:00", 25, 0, 0, 75) + uavg(25, 0, 0, 75));
}

TEST(SampleLoop, MarkersByPersonality)
{
	TempTree t;
	ActFile f = ActFile::first();
	at(f, "08:00:00", 0, 100)
	        .marker(actrep::MARK_DISABLED, "08:02:00")
	        .marker(actrep::MARK_ENABLED, "08:03:00")
	        .marker(actrep::MARK_RESTART, "08:04:00");
	at(f, "08:05:00", 0, 0);
	at(f, "08:10:00", 7500, 22500);
	at(f, "08:15:00", 15000, 45000);
	std::string path = f.write(t, "F");
	auto expect = [&](const std::string& name, const std::string& restart) {
		return sysline() + uhead("08:00:00") + "08:02:00\t" + name + " data collection disabled\n" +
		       "08:03:00\t" + name + " data collection enabled\n" + "08:04:00\t" + restart + "\n" +
		       uline("08:10:00", 25, 0, 0, 75) + uline("08:15:00", 25, 0, 0, 75) + uavg(25, 0, 0, 75);
	};
	f.write(t, "F.2", false);
	EXPECT_EQ(runactrep(t, {"-f", path}).out, expect("actrep", "unix restarts"));
	EXPECT_EQ(runactrep(t, {"-f", path}, "qelactrep").out, expect("qelactrep", "unix restarts"));
	EXPECT_EQ(runactrep(t, {"-K", "2", "-f", path}).out, expect("actrep", "ulv restarts"));
	EXPECT_EQ(runactrep(t, {"-K", "2", "-f", path}, "mpactrep").out, expect("mpactrep", "ulv restarts"));
	EXPECT_EQ(runactrep(t, {"-K", "2", "-P", "2", "-f", path}, "cpuactrep").out,
	          expect("cpuactrep", "ulv restarts"));
}

TEST(SampleLoop, AMarkerStartsAfreshAndTheAverageNeedsTwoGroupsAfterIt)
{
	TempTree t;
	ActFile f = everyfive(ActFile::first(), 3);
	f.marker(actrep::MARK_RESTART, "08:12:00");
	at(f, "08:15:00", 0, 0);   // counters from zero: only a new base
	at(f, "08:20:00", 15000, 15000);
	auto r = runactrep(t, {"-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + uline("08:05:00", 25, 0, 0, 75) +
	                         uline("08:10:00", 25, 0, 0, 75) + "08:12:00\tunix restarts\n" +
	                         uline("08:20:00", 50, 0, 0, 50));
}

TEST(SampleLoop, WindowStartingWithAMarker)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.marker(actrep::MARK_RESTART, "08:00:00");
	at(f, "08:05:00", 0, 0);
	at(f, "08:10:00", 7500, 22500);
	auto r = runactrep(t, {"-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + "08:00:00\tunix restarts\n" +
	                         uline("08:10:00", 25, 0, 0, 75));
}

TEST(SampleLoop, FourWordsNotAllEqualAreASample)
{
	TempTree t;
	const uint32_t m300 = uint32_t(-300), m400 = uint32_t(-400);
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"cpu_idle", m300}, {"cpu_user", m300}, {"cpu_sys", m300}, {"cpu_wio", m400}});
	f.sample("08:05:00", {{"cpu_idle", m300 + 22500}, {"cpu_user", m300 + 7500}, {"cpu_sys", m300},
	                      {"cpu_wio", m400}});
	auto r = runactrep(t, {"-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + uline("08:05:00", 25, 0, 0, 75));
}

TEST(SampleLoop, DroppedSampleKeepsTheBase)
{
	TempTree t;
	ActFile f = ActFile::first();
	at(f, "08:00:00", 0, 1000);
	at(f, "08:05:00", 0, 900);      // the clock went back
	at(f, "08:10:00", 3000, 7000);  // measured from 08:00
	auto r = runactrep(t, {"-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + uline("08:10:00", 33, 0, 0, 67));
}

TEST(SampleLoop, TimeWindow)
{
	TempTree t;
	ActFile f = ActFile::first();
	at(f, "08:55:00", 0, 0);
	at(f, "09:00:00", 1000, 3000);
	at(f, "09:05:00", 2000, 6000);
	at(f, "08:58:00", 4000, 8000);  // inside: -s is not tested once the window began
	at(f, "10:00:00", 6000, 10000);
	at(f, "10:00:01", 9000, 10000); // after -e 10:00: ends the pass
	at(f, "10:05:00", 9500, 10000);
	std::string path = f.write(t, "F");
	auto r = runactrep(t, {"-s", "09:00", "-e", "10:00", "-f", path});
	EXPECT_EQ(r.out, sysline() + uhead("09:00:00") + uline("09:05:00", 25, 0, 0, 75) +
	                         uline("08:58:00", 50, 0, 0, 50) + uline("10:00:00", 50, 0, 0, 50) +
	                         uavg(42, 0, 0, 58));
	// A window holding no record prints nothing at all.
	for (auto args : {std::vector<std::string>{"-s", "11:00"}, {"-e", "08:00"}, {"-s", "10:06", "-e", "11:00"}}) {
		args.insert(args.end(), {"-uc", "-f", path});
		r = runactrep(t, args);
		EXPECT_EQ(r.out, "") << args[0] << args[1];
		EXPECT_EQ(r.status, 0);
	}
}

TEST(SampleLoop, IntervalGrid)
{
	TempTree t;
	std::string path = everyfive(ActFile::first(), 6).write(t, "F");
	auto r = runactrep(t, {"-i", "600", "-o", t.path("R"), "-f", path});
	EXPECT_EQ(r.out, sysline() + uhead("08:00:00") + uline("08:10:00", 25, 0, 0, 75) +
	                         uline("08:20:00", 25, 0, 0, 75) + uavg(25, 0, 0, 75));
	// Skipped samples are recorded all the same.
	EXPECT_EQ(t.read("R"), t.read("F"));
	// With -s the grid starts at the -s time.
	r = runactrep(t, {"-s", "8:02", "-i", "600", "-f", path});
	EXPECT_EQ(r.out, sysline() + uhead("08:05:00") + uline("08:15:00", 25, 0, 0, 75) +
	                         uline("08:25:00", 25, 0, 0, 75) + uavg(25, 0, 0, 75));
	// A step too small to count at this time of day uses every sample,
	// and so does one far below the gap from the -s time.
	std::string all = runactrep(t, {"-f", path}).out;
	EXPECT_EQ(runactrep(t, {"-i", "0.000001", "-f", path}).out, all);
	EXPECT_EQ(runactrep(t, {"-s", "0:0:1", "-i", "0.000001", "-f", path}).out, all);
}

TEST(SampleLoop, SystemLineOnceWithTheFirstRecordsDate)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sampleat(1704066900, {{"cpu_idle", 0}});           // 2023-12-31 23:55:00
	f.sampleat(1704067200, {{"cpu_idle", 100}, {"cpu_user", 100}});
	auto r = runactrep(t, {"-uu", "-f", f.write(t, "F")});
	std::string pass = uhead("23:55:00") + uline("00:00:00", 50, 0, 0, 50);
	EXPECT_EQ(r.out, sysline("12/31/2023") + pass + pass);
}

TEST(Recording, WindowCopyReadsBackTheSame)
{
	TempTree t;
	ActFile f = ActFile::first(600);
	auto add = [&](const char* time, uint32_t i) {
		f.sample(time, {{"cpu_user", 1000 * i * i}, {"cpu_idle", 3000 * i}, {"scall", 77 * i}},
		         {{"lk", 9, i}});
	};
	add("08:00:00", 0);
	add("08:05:00", 1);
	add("08:10:00", 2);
	f.marker(actrep::MARK_RESTART, "08:12:00");
	add("08:15:00", 3);
	add("08:20:00", 4);
	std::string path = f.write(t, "F");
	auto r = runactrep(t, {"-uc", "-s", "8:05", "-e", "8:15", "-o", t.path("R"), "-f", path});
	ASSERT_EQ(r.status, 0) << r.err;
	// The header as read, then the records inside the window (the marker
	// too), recorded in the first pass only; the companion in step.
	EXPECT_EQ(t.read("R"), f.file().substr(0, 16) + f.file().substr(16 + 600, 4 * 600));
	EXPECT_EQ(t.read("R.l"), f.companion().substr(52, 52 + 52 + 4 + 52));
	auto back = runactrep(t, {"-uc", "-f", t.path("R")});
	EXPECT_EQ(back.out, runactrep(t, {"-uc", "-s", "8:05", "-e", "8:15", "-f", path}).out);
	EXPECT_NE(back.out.find("08:12:00\tunix restarts"), std::string::npos);
}

TEST(Recording, NeverOverTheInput)
{
	TempTree t;
	std::string path = everyfive(ActFile::first(), 3).write(t, "F");
	std::string before = t.read("F") + t.read("F.l");
	ASSERT_EQ(link(path.c_str(), t.path("L").c_str()), 0);
	std::vector<std::vector<std::string>> cases = {
		{"-o", path, "-f", path},
		{"-o", "./F", "-f", path},                 // another spelling
		{"-o", t.path("L"), "-f", path},           // a link
		{"-o", t.path("F.l"), "-f", path},         // its companion would overwrite the input's
		{"-o", "F", "-f", t.path("F.l")},          // the recording's companion is the input
	};
	for (const auto& args : cases) {
		svtest::RunOptions opt;
		opt.cwd = t.root();
		auto r = runactrep(t, args, "actrep", opt);
		EXPECT_EQ(r.err, "actrep: ofile same as ffile\n") << args[1];
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(t.read("F") + t.read("F.l"), before);
	}
	EXPECT_FALSE(t.exists("F.l.l"));
}

TEST(Recording, LockDataAsTheReaderHoldsIt)
{
	TempTree t;
	Lock a{"a_lock", 1, 10}, b{"b_lock", 2, 20}, c{"c_lock", 3, 30};
	Lock a2{"a_lock", 1, 11};
	ActFile f = ActFile::first(460);
	at(f, "08:00:00", 0, 100).locks({a});
	at(f, "08:05:00", 0, 200).lockcount(-5);            // taken as none
	at(f, "08:10:00", 0, 300).locks({a, b, c});          // more than the arrays hold
	at(f, "08:15:00", 0, 400).locks({a2});
	at(f, "08:20:00", 0, 500);
	at(f, "08:25:00", 0, 600);
	f.companionends(4);   // the last two records find no lock data
	f.write(t, "F");
	auto r = runactrep(t, {"-o", t.path("R"), "-f", t.path("F")});
	ASSERT_EQ(r.status, 0) << r.err;
	ActFile held = ActFile::first(460);
	held.sample("00:00").locks({a}).sample("00:00").sample("00:00").locks({a, b, c});
	for (int i = 0; i < 3; ++i)
		held.sample("00:00").locks({a2});
	EXPECT_EQ(t.read("R.l"), held.companion());
	EXPECT_EQ(t.read("R"), t.read("F"));
}

TEST(Recording, LockCountBeyondTheDataIsBounded)
{
	TempTree t;
	Lock a{"a_lock", 1, 10}, b{"b_lock", 2, 20};
	ActFile f = ActFile::first(460);
	at(f, "08:00:00", 0, 100).locks({a, b}).lockcount(0x7fffffff);
	f.write(t, "F");
	// The second record is cut short: 1.5 records.
	std::string comp = t.read("F.l");
	t.write("F.l", comp.substr(0, 4 + 48 + 24));
	auto r = runactrep(t, {"-o", t.path("R"), "-f", t.path("F")});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string rec = t.read("R.l");
	ASSERT_EQ(rec.size(), 4u + 2 * 48);
	EXPECT_EQ(rec.substr(0, 4), std::string("\x02\0\0\0", 4));
	EXPECT_EQ(rec.substr(4, 48 + 24), comp.substr(4, 48 + 24));
	EXPECT_EQ(rec.substr(4 + 48 + 24), std::string(24, '\0'));
}
