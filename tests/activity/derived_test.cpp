// Sections O (direct I/O), Y (synchronous writes) and U (asynchronous
// status), and the shared totals that b, T, M, N, O and Y sum in one pass.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "actfixture.h"
#include "sectcheck.h"

using acttest::ActFile;
using acttest::cols;
using acttest::hz100;
using acttest::runactrep;
using acttest::stamp;
using acttest::sysline;
using svtest::TempTree;

namespace {

std::string qel(const TempTree& t, const std::string& path, const std::string& letter, const std::string& mode = "")
{
	std::vector<std::string> args;
	if (!mode.empty())
		args.push_back(mode);
	args.insert(args.end(), {"-" + letter, "-f", path});
	return runactrep(t, args, "qelactrep", hz100()).out;
}

}  // namespace

TEST(DirectIO, RatesBlocksAndTheFaioShare)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"aio_rd", 10}, {"aio_wr", 20}, {"aio_rdblk", 30}, {"aio_wrblk", 40}, {"faio_rd", 50},
	                      {"faio_wr", 60}, {"faio_rdblk", 70}, {"faio_wrblk", 80}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"aio_rd", 310}, {"aio_wr", 170}, {"aio_rdblk", 1230},
	                      {"aio_wrblk", 640}, {"faio_rd", 350}, {"faio_wr", 60}, {"faio_rdblk", 970},
	                      {"faio_wrblk", 380}});
	// No asynchronous I/O at all in the second interval.
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"aio_rd", 310}, {"aio_wr", 170}, {"aio_rdblk", 1230},
	                      {"aio_wrblk", 640}, {"faio_rd", 350}, {"faio_wr", 60}, {"faio_rdblk", 970},
	                      {"faio_wrblk", 380}});
	std::string path = f.write(t, "F");
	EXPECT_EQ(qel(t, path, "O"), sysline() + "\n08:00:00  read/s write/s  blks/s %direct (-O)\n" +
	                                     "08:05:00    2.00    0.50   10.00      40\n" +
	                                     "08:10:00    0.00    0.00    0.00       0\n" +
	                                     "\nAverage     1.00    0.25    5.00      40\n");
	// The same section under actrep.
	EXPECT_EQ(runactrep(t, {"-O", "-f", path}, "actrep", hz100()).out, qel(t, path, "O"));

	std::string head = "\n08:00:00       read      write       blks (-O)\n";
	auto line = [](int a, int b, int c) { return cols(" %10d %10d %10d\n", a, b, c); };
	EXPECT_EQ(qel(t, path, "O", "-X"),
	          sysline() + head + "08:05:00" + line(660, 230, 3220) + "08:10:00" + line(660, 230, 3220) + "\n");
	EXPECT_EQ(qel(t, path, "O", "-Z"),
	          sysline() + head + "08:05:00" + line(600, 150, 3000) + "08:10:00" + line(0, 0, 0) + "\n");
	EXPECT_EQ(qel(t, path, "O", "-C"),
	          sysline() + head + "08:05:00" + line(600, 150, 3000) + "08:10:00" + line(600, 150, 3000) + "\n");
}

TEST(SyncWrites, FileAndFileSystemBlocksAndTheSyncShare)
{
	// One-second intervals.  Two blocks written are 1.5 KB (the + 1), so
	// one synchronous block is 66.67%; the share is at most 100.
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"bwrit", 100}, {"file_sblk", 10}, {"sync_sblk", 20}});
	f.sample("08:00:01", {{"cpu_idle", 100}, {"bwrit", 102}, {"file_sblk", 10}, {"sync_sblk", 21}});
	f.sample("08:00:02", {{"cpu_idle", 200}, {"bwrit", 106}, {"file_sblk", 11}, {"sync_sblk", 23}});
	f.sample("08:00:03", {{"cpu_idle", 300}, {"bwrit", 106}, {"file_sblk", 11}, {"sync_sblk", 26}});
	std::string path = f.write(t, "F");
	auto line = [](double a, double b, double c) { return cols(" %12.2f %12.2f %8.2f\n", a, b, c); };
	// The Average's kilobytes are rounded-up halves: 1 + 2 + 0.
	EXPECT_EQ(qel(t, path, "Y"), sysline() + "\n08:00:00  file_sblk/s  fsys_sblk/s    %sync (-Y)\n" +
	                                     "08:00:01" + line(0, 1, 66.666667) + "08:00:02" + line(1, 1, 80) +
	                                     "08:00:03" + line(0, 3, 100) + "\nAverage" +
	                                     line(1.0 / 3, 2 - 1.0 / 3, 100));

	// The second count column is the whole of sync_sblk.
	std::string head = "\n08:00:00  file_sblk  fsys_sblk (-Y)\n";
	auto count = [](int a, int b) { return cols(" %10d %10d\n", a, b); };
	EXPECT_EQ(qel(t, path, "Y", "-X"), sysline() + head + "08:00:01" + count(10, 21) + "08:00:02" + count(11, 23) +
	                                           "08:00:03" + count(11, 26) + "\n");
	EXPECT_EQ(qel(t, path, "Y", "-Z"), sysline() + head + "08:00:01" + count(0, 1) + "08:00:02" + count(1, 2) +
	                                           "08:00:03" + count(0, 3) + "\n");
	EXPECT_EQ(qel(t, path, "Y", "-C"), sysline() + head + "08:00:01" + count(0, 1) + "08:00:02" + count(1, 3) +
	                                           "08:00:03" + count(1, 6) + "\n");
}

TEST(AsyncStatus, RatesAndTheCompletedShare)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"aio_status", 5}, {"aio_complete", 5}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"aio_status", 305}, {"aio_complete", 245}});
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"aio_status", 305}, {"aio_complete", 275}});   // no status requests
	f.sample("08:15:00", {{"cpu_idle", 90000}, {"aio_status", 335}, {"aio_complete", 335}});   // more complete: 100
	std::string path = f.write(t, "F");
	auto line = [](double a, double b, double c) { return cols(" %14.2f %14.2f %14.2f\n", a, b, c); };
	EXPECT_EQ(qel(t, path, "U"), sysline() + "\n08:00:00   aio_status/s aio_complete/s      %complete (-U)\n" +
	                                     "08:05:00" + line(1, 0.8, 80) + "08:10:00" + line(0, 0.1, 0) + "08:15:00" +
	                                     line(0.1, 0.2, 100) + "\nAverage " + line(330 / 900.0, 330 / 900.0, 100));

	std::string head = "\n08:00:00     aio_status   aio_complete (-U)\n";
	auto count = [](int a, int b) { return cols(" %14d %14d\n", a, b); };
	EXPECT_EQ(qel(t, path, "U", "-X"), sysline() + head + "08:05:00" + count(305, 245) + "08:10:00" +
	                                           count(305, 275) + "08:15:00" + count(335, 335) + "\n");
	EXPECT_EQ(qel(t, path, "U", "-Z"), sysline() + head + "08:05:00" + count(300, 240) + "08:10:00" + count(0, 30) +
	                                           "08:15:00" + count(30, 60) + "\n");
	EXPECT_EQ(qel(t, path, "U", "-C"), sysline() + head + "08:05:00" + count(300, 240) + "08:10:00" +
	                                           count(300, 270) + "08:15:00" + count(330, 330) + "\n");
}

namespace {

// The Average block of a report: from its first Average line to the end.
std::string averages(const std::string& out)
{
	size_t at = out.find("\nAverage");
	return at == std::string::npos ? "" : out.substr(at + 1);
}

}  // namespace

TEST(SharedTotals, EachIntervalIsSummedOnceWhoeverOwnsTheGroup)
{
	// Every field that a summing section reads moves by a different
	// amount in each interval, odd ones among them (so that the kilobyte
	// halves round).  A live pass with several letters must give each letter
	// the Average it has in a file pass of its own: the first user of a
	// shared total sums it, the others read it, and a repeated letter
	// adds once.
	const std::vector<std::pair<const char*, uint32_t>> steps = {
		{"bread", 7},      {"lread", 23},     {"bwrit", 5},       {"lwrit", 11},        {"phread", 3},
		{"phwrit", 2},     {"fraw_rd", 13},   {"fraw_wr", 17},    {"aio_rd", 19},       {"aio_wr", 29},
		{"aio_rdblk", 31}, {"aio_wrblk", 37}, {"faio_rd", 41},    {"faio_wr", 43},      {"faio_rdblk", 47},
		{"faio_wrblk", 53}, {"file_sblk", 1}, {"sync_sblk", 3},   {"aio_status", 59},   {"aio_complete", 57},
		{"runque", 9},     {"runocc", 4},     {"swpque", 6},      {"swpocc", 2},        {"queue_cnt", 3000},
		{"freemem_lo", 2500}, {"freemem_cnt", 1}, {"c_hits", 90}, {"c_misses", 9},
		{"dev[0].io_ops", 21}, {"dev[0].io_bcnt", 85}, {"dev[0].io_act", 33}, {"dev[0].io_resp", 77},
	};
	ActFile f = ActFile::first(actrep::SAMPLE_SIZE, 1, 0);
	for (uint32_t i = 0; i < 5; ++i) {
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"freeswp", 4000 + 100 * i}, {"pltocpu", 3 + i},
		                         {"prfp", 2 * i}, {"proc_cur", 40}});
		for (const auto& [field, step] : steps)
			f.set(field, step * 51 * i * i * i);
	}
	TempTree t;
	std::string path = f.write(t, "F");
	acttest::installcollector(t, f.stream());
	for (const char* letters : {"bT", "Tb", "bY", "Yb", "bTY", "YTb", "MO", "OM", "NO", "ON", "MNO", "ONM", "bMNTOY",
	                            "bb", "dd", "qq", "rr", "nn", "OO", "YY", "UU", "QQ", "FF", "TbT", "dbqrnQFOYU"}) {
		std::string want;
		for (const char* c = letters; *c; ++c)
			want += averages(qel(t, path, std::string(1, *c)));
		auto r = runactrep(t, {std::string("-") + letters, "5", "4"}, "qelactrep", hz100());
		EXPECT_EQ(averages(r.out), want) << letters;
	}
}
