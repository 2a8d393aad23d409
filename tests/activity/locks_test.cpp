// Section L: the changed locks of each interval and of the pass, in every
// output mode, names without their zero byte, and repeated passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "actfixture.h"
#include "sectcheck.h"

using acttest::ActFile;
using acttest::cols;
using acttest::hz100;
using acttest::Lock;
using acttest::runactrep;
using acttest::stamp;
using acttest::sysline;
using svtest::TempTree;

namespace {

std::string rateline(const std::string& name, double a, double b, double c, double d)
{
	return cols(" %-28s %9.2f %9.2f %9.2f %9.2f\n", name.c_str(), a, b, c, d);
}

std::string countline(const std::string& name, int a, int b, int c, int d)
{
	return cols(" %-28s %8d %8d %8d %8d\n", name.c_str(), a, b, c, d);
}

const std::string RATEHEAD = cols(" %-28s %9s %9s %9s %9s (-L)\n", "name", "sleeps/s", "usp-sl/s", "ksp-sl/s", "sp-acq/s");
const std::string COUNTHEAD = cols(" %-28s %8s %8s %8s %8s (-L)\n", "name", "sleeps", "usp-sl", "ksp-sl", "sp-acq");
const std::string BLANKS = "        ";

// Three locks over three samples five minutes apart.  inode_lock changes
// in the first interval, buf_hash in the second; the third lock's table
// slot is taken by another lock (a new lock_id) after the first sample.
ActFile lockfile()
{
	// Lock fields: name, id, sleeps, usp_sl, sp_acq, ksp_sl.
	return ActFile::first()
	        .sample("08:00:00", {},
	                {{"inode_lock", 1, 0, 0, 0, 0}, {"buf_hash", 2, 10, 10, 10, 10}, {"proc_table", 3, 5, 5, 5, 5}})
	        .sample("08:05:00", {{"cpu_idle", 30000}},
	                {{"inode_lock", 1, 300, 150, 3000, 30}, {"buf_hash", 2, 10, 10, 10, 10},
	                 {"proc_table_new", 33, 6, 6, 6, 6}})
	        .sample("08:10:00", {{"cpu_idle", 60000}},
	                {{"inode_lock", 1, 300, 150, 3000, 30}, {"buf_hash", 2, 610, 10, 10, 10},
	                 {"proc_table_new", 33, 36, 6, 6, 6}});
}

}  // namespace

TEST(Locks, ChangedLocksInRateMode)
{
	TempTree t;
	auto r = runactrep(t, {"-L", "-f", lockfile().write(t, "F")}, "actrep", hz100());
	// The columns: sleeps, usp-sl, ksp-sl, sp-acq.  In the Average the
	// third lock is not the one of the first sample.
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + RATEHEAD + "08:05:00" + rateline("inode_lock", 1, 0.5, 0.1, 10) +
	                         "\n08:10:00" + rateline("buf_hash", 2, 0, 0, 0) + BLANKS +
	                         rateline("proc_table_new", 0.1, 0, 0, 0) + "\n" + "\nAverage " +
	                         rateline("inode_lock", 0.5, 0.25, 0.05, 5) + "Average " + rateline("buf_hash", 1, 0, 0, 0));
	EXPECT_EQ(r.status, 0);
}

TEST(Locks, CountModes)
{
	TempTree t;
	std::string path = lockfile().write(t, "F");
	struct {
		const char* mode;
		std::string first, second;
	} cases[] = {
		{"-X", countline("inode_lock", 300, 150, 30, 3000),
		 countline("buf_hash", 610, 10, 10, 10) + BLANKS + countline("proc_table_new", 36, 6, 6, 6)},
		{"-Z", countline("inode_lock", 300, 150, 30, 3000),
		 countline("buf_hash", 600, 0, 0, 0) + BLANKS + countline("proc_table_new", 30, 0, 0, 0)},
		// Cumulative: listed when changed in the last interval (so not
		// inode_lock at 08:10), named and counted from the first sample.
		{"-C", countline("inode_lock", 300, 150, 30, 3000),
		 countline("buf_hash", 600, 0, 0, 0) + BLANKS + countline("proc_table", 31, 1, 1, 1)},
	};
	for (const auto& c : cases) {
		auto r = runactrep(t, {c.mode, "-L", "-f", path}, "qelactrep", hz100());
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + COUNTHEAD + "08:05:00" + c.first + "\n08:10:00" + c.second +
		                         "\n\n")
		        << c.mode;
	}
}

TEST(Locks, RepeatedPassesFindTheSameChanges)
{
	TempTree t;
	std::string path = lockfile().write(t, "F");
	std::string once = runactrep(t, {"-L", "-f", path}, "actrep", hz100()).out;
	auto r = runactrep(t, {"-L", "-L", "-f", path}, "actrep", hz100());
	EXPECT_EQ(r.out, once + once.substr(sysline().size()));
}

TEST(Locks, NoLockDataGivesLineEndsOnly)
{
	TempTree t;
	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}});
	std::string want = sysline() + "\n08:00:00" + RATEHEAD + "08:05:00\n08:10:00\n\n";
	EXPECT_EQ(runactrep(t, {"-L", "-f", f.write(t, "F")}, "actrep", hz100()).out, want);     // counts of 0
	EXPECT_EQ(runactrep(t, {"-L", "-f", f.write(t, "G", false)}, "actrep", hz100()).out, want);   // no companion
}

TEST(Locks, NameWithoutItsZeroByteIsTheTwentySevenBytes)
{
	// The counters that follow the name are printable text too: nothing
	// of them may join the name.
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00").sample("08:05:00", {{"cpu_idle", 30000}});
	std::string comp;
	const char* name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0";
	for (uint32_t sleeps : {0x41414141u, 0x41414141u + 300}) {
		std::vector<uint8_t> rec(4 + actrep::LOCK_SIZE);
		svadm::putle32(rec, 0, 1);
		actrep::putlock(std::span(rec).subspan(4), "", 7, sleeps, 0x42424242, 0x43434343, 0x44444444);
		std::memcpy(rec.data() + 4 + actrep::LOCK_NAME, name, actrep::LOCK_NAME_SIZE);
		comp.append(rec.begin(), rec.end());
	}
	std::string path = f.write(t, "F", false);
	t.write("F.l", comp);
	auto r = runactrep(t, {"-L", "-f", path}, "actrep", hz100());
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + RATEHEAD + "08:05:00" + rateline(name, 1, 0, 0, 0) + "\n");
}
