// Sections q (queues), r (free memory), v (kernel tables), n (name
// cache), Q and F (levels): titles, values, output modes and Averages.
#include <gtest/gtest.h>

#include <string>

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

// Runs letter over path in rate mode (actrep) or in a count mode
// (qelactrep) and returns standard output.
std::string report(const TempTree& t, const std::string& path, const std::string& letter,
                   const std::string& mode = "")
{
	// The mode goes first, so report(t, p, "q", "-Z") runs qelactrep with -Z -q -f p, and an empty
	// mode runs actrep with -q -f p. hz100() fixes the tick rate, so 100 ticks are one second in
	// the figures expected below.
	std::vector<std::string> args;
	if (!mode.empty())
		args.push_back(mode);
	args.insert(args.end(), {"-" + letter, "-f", path});
	return runactrep(t, args, mode.empty() ? "actrep" : "qelactrep", hz100()).out;
}

// " %7s" with a blank title; also the eight blanks that start a line.
const std::string blank7 = "        ";

}  // namespace

// The counters are cumulative, so the first sample only supplies the baseline and the time in the
// heading, and each later sample gives one line. A queue length is the growth of the length
// counter over the growth of the occupied counter, and an occupancy is occupied seconds over
// seconds of queue time.
TEST(Queues, OccupancyLengthsAndBlankColumns)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"runque", 5}, {"runocc", 7}, {"swpque", 11}, {"swpocc", 13}, {"queue_cnt", 100}});
	// Run queue half the time, two long; swap queue a tenth, 1.5 long.
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"runque", 305}, {"runocc", 157}, {"swpque", 56},
	                      {"swpocc", 43}, {"queue_cnt", 30100}});
	// Run queue never occupied (its length is not summed); no queue
	// time, so the interval stands in; %swpocc is not limited.
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"runque", 355}, {"runocc", 157}, {"swpque", 656},
	                      {"swpocc", 643}, {"queue_cnt", 30100}});
	// 150 ticks of queue time count as one whole second: 200% shows 100.
	f.sample("08:15:00", {{"cpu_idle", 90000}, {"runque", 359}, {"runocc", 159}, {"swpque", 656},
	                      {"swpocc", 643}, {"queue_cnt", 30250}});
	std::string path = f.write(t, "F");
	// First line: (305 - 5) / (157 - 7) = 2.0 long, and 150 of (30100 - 100) / 100 = 300 seconds
	// is 50%. Second line: 600 / 600 = 1.0 for the swap queue, and 600 over the interval's 300
	// seconds is 200%. The Average run queue length is 304 / 152 = 2.0; the 50 added while runocc
	// stood still is left out, or it would be 354 / 152 = 2.3.
	EXPECT_EQ(report(t, path, "q"),
	          sysline() + "\n08:00:00 runq-sz %runocc swpq-sz %swpocc (-q)\n" +
	                  "08:05:00     2.0      50     1.5      10\n" +
	                  "08:10:00" + blank7 + blank7 + "     1.0     200\n" +
	                  "08:15:00     2.0     100" + blank7 + blank7 + "\n" +
	                  // 152 of 30100 ticks in whole seconds; 630 of 30150.
	                  "\nAverage      2.0      50     1.0     209\n");

	std::string head = "\n08:00:00    runq-sz     runocc    swpq-sz     swpocc (-q)\n";
	auto line = [](int a, int b, int c, int d) { return cols(" %10d %10d %10d %10d\n", a, b, c, d); };
	// -X prints the stored counters with no baseline taken off, so the first line holds exactly
	// the values given to the 08:05:00 sample.
	EXPECT_EQ(report(t, path, "q", "-X"), sysline() + head + "08:05:00" + line(305, 157, 56, 43) + "08:10:00" +
	                                              line(355, 157, 656, 643) + "08:15:00" +
	                                              line(359, 159, 656, 643) + "\n");
	// -Z prints the growth since the sample before. Count modes have no blank columns: the run
	// queue growth of 50 with occupancy 0, blank in the rate report, is shown as it is.
	EXPECT_EQ(report(t, path, "q", "-Z"), sysline() + head + "08:05:00" + line(300, 150, 45, 30) + "08:10:00" +
	                                              line(50, 0, 600, 600) + "08:15:00" + line(4, 2, 0, 0) + "\n");
	// -C prints the growth since the first sample, which must therefore be kept through the whole
	// pass: 359 - 5 = 354 and 159 - 7 = 152 on the last line.
	EXPECT_EQ(report(t, path, "q", "-C"), sysline() + head + "08:05:00" + line(300, 150, 45, 30) + "08:10:00" +
	                                              line(350, 150, 645, 630) + "08:15:00" +
	                                              line(354, 152, 645, 630) + "\n");
}

// freemem_lo and freemem_hi are the two halves of one 64-bit sum, and they must be joined before
// subtracting: 4294967296 + 599704 - 4294967000 = 600000, which over 400 - 100 = 300 samples is
// 2000.
TEST(FreeMemory, SixtyFourBitSumsAndCurrentValues)
{
	// The low word of the sum wraps in the first interval; the second
	// has no free-memory samples, so the interval ticks stand in.
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"freemem_lo", 4294967000u}, {"freemem_hi", 0}, {"freemem_cnt", 100},
	                      {"freeswp", 41000}, {"availrmem", 5500}, {"availsmem", 9500}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"freemem_lo", 599704}, {"freemem_hi", 1}, {"freemem_cnt", 400},
	                      {"freeswp", 40000}, {"availrmem", 5000}, {"availsmem", 9000}});
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"freemem_lo", 899704}, {"freemem_hi", 1}, {"freemem_cnt", 400},
	                      {"freeswp", 38000}, {"availrmem", 4000}, {"availsmem", 8000}});
	std::string path = f.write(t, "F");
	auto line = [](double a, double b, double c, double d) { return cols(" %9.0f %9.0f %9.0f %9.0f\n", a, b, c, d); };
	// In the second interval freemem_cnt stays at 400, so 300000 is divided by 30000 ticks and
	// gives 10. Those ticks do not enter the Average, which is 900000 / 300 = 3000. The other
	// three columns are plain means of the printed lines, (40000 + 38000) / 2 = 39000, without the
	// first sample's 41000.
	EXPECT_EQ(report(t, path, "r"), sysline() + "\n08:00:00   freemem   freeswp availrmem availsmem (-r)\n" +
	                                        "08:05:00" + line(2000, 40000, 5000, 9000) + "08:10:00" +
	                                        line(10, 38000, 4000, 8000) + "\nAverage " +
	                                        line(3000, 39000, 4500, 8500));

	std::string head = "\n08:00:00              freemem    freeswp      count  availrmem  availsmem (-r)\n";
	// The sum is passed as a double because 4295567000 does not fit a 32-bit integer, while a
	// double holds it exactly.
	auto count = [](double a, int b, int c, int d, int e) {
		return cols(" %20.0f %10d %10d %10d %10d\n", a, b, c, d, e);
	};
	EXPECT_EQ(report(t, path, "r", "-X"), sysline() + head + "08:05:00" + count(4295567000.0, 40000, 400, 5000, 9000) +
	                                              "08:10:00" + count(4295867000.0, 38000, 400, 4000, 8000) + "\n");
	// freeswp keeps its current value in all the count modes, but availrmem and availsmem become
	// differences here and have to be printed signed: 5000 - 5500 = -500.
	EXPECT_EQ(report(t, path, "r", "-Z"), sysline() + head + "08:05:00" + count(600000, 40000, 300, -500, -500) +
	                                              "08:10:00" + count(300000, 38000, 0, -1000, -1000) + "\n");
	// Measured from the first sample, availrmem is 4000 - 5500 = -1500 on the second line, and the
	// count stays at 300 because no free-memory sample was added.
	EXPECT_EQ(report(t, path, "r", "-C"), sysline() + head + "08:05:00" + count(600000, 40000, 300, -500, -500) +
	                                              "08:10:00" + count(900000, 38000, 300, -1500, -1500) + "\n");
}

// The current values are summed line by line for the Average, so these sums have to start afresh
// at a marker just as the counter baselines do.
TEST(FreeMemory, CurrentValuesAverageOverTheLinesAfterAMarker)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"freeswp", 100}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"freeswp", 100000}, {"availrmem", 100000}});
	f.marker(actrep::MARK_RESTART, "08:06:00");
	// The first sample after the marker is the new baseline and prints no line, so its freeswp of
	// 1 enters no mean.
	f.sample("08:10:00", {{"freeswp", 1}});
	f.sample("08:15:00", {{"cpu_idle", 30000}, {"freeswp", 3000}, {"availrmem", 500}});
	f.sample("08:20:00", {{"cpu_idle", 60000}, {"freeswp", 1000}, {"availrmem", 1500}});
	std::string out = report(t, f.write(t, "F"), "r");
	// (3000 + 1000) / 2 = 2000 and (500 + 1500) / 2 = 1000. If the 08:05:00 line were still in the
	// sum, freeswp would come to 104000 / 3, about 34667. The comparison also requires that the
	// output has just one Average line.
	EXPECT_EQ(acttest::averagelines(out), cols("Average  %9d %9d %9d %9d\n", 0, 2000, 1000, 0)) << out;
}

// Table sizes are states and are shown as current/maximum straight from the record; only the
// overflow counters are differenced. The lock table has no overflow column. Even after two
// intervals the report ends with a blank line and no Average.
TEST(KernelTables, EntriesSizesAndOverflowsWithoutAverage)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"proc_ovf", 1}, {"inode_ovf", 2}, {"file_ovf", 3}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"proc_cur", 45}, {"proc_max", 200}, {"proc_ovf", 3},
	                      {"inode_cur", 300}, {"inode_max", 600}, {"inode_ovf", 2}, {"file_cur", 120},
	                      {"file_max", 600}, {"file_ovf", 4}, {"lock_cur", 6}, {"lock_max", 200}});
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"proc_cur", 1045}, {"proc_max", 2000}, {"proc_ovf", 3},
	                      {"inode_cur", 310}, {"inode_max", 600}, {"inode_ovf", 7}, {"file_cur", 121},
	                      {"file_max", 600}, {"file_ovf", 4}, {"lock_cur", 7}, {"lock_max", 200}});
	std::string path = f.write(t, "F");
	// proc_ovf gives 3 - 1 = 2 and then 3 - 3 = 0, and inode_ovf gives 7 - 2 = 5 in the second
	// interval. The entry 1045/2000 fills its column completely, so it also checks that four-digit
	// sizes keep the columns aligned.
	EXPECT_EQ(report(t, path, "v"),
	          sysline() + "\n08:00:00  proc-sz   ov  inod-sz   ov  file-sz   ov  lock-sz    (-v)\n" +
	                  "08:05:00   45/ 200   2  300/ 600   0  120/ 600   1    6/ 200\n" +
	                  "08:10:00 1045/2000   0  310/ 600   5  121/ 600   0    7/ 200\n\n");
	std::string head = "\n08:00:00   proc-sz   ov   inod-sz   ov   file-sz   ov   lock-sz (-v)\n";
	// The process table maximum differs between the two samples, so it is picked by p: 45 goes
	// with 200 and 1045 with 2000. The other maxima are the same on both lines.
	auto line = [](int p, int o1, int i, int o2, int fl, int o3, int l) {
		return cols(" %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d %4d\n", p, p == 45 ? 200 : 2000, o1, i, 600, o2, fl,
		            600, o3, l, 200);
	};
	// The modes differ only in the overflow columns. For proc_ovf, -X shows the stored 3 and 3, -Z
	// the growth 2 and 0, and -C the growth since the first sample, 2 and 2.
	EXPECT_EQ(report(t, path, "v", "-X"), sysline() + head + "08:05:00" + line(45, 3, 300, 2, 120, 4, 6) +
	                                              "08:10:00" + line(1045, 3, 310, 7, 121, 4, 7) + "\n");
	EXPECT_EQ(report(t, path, "v", "-Z"), sysline() + head + "08:05:00" + line(45, 2, 300, 0, 120, 1, 6) +
	                                              "08:10:00" + line(1045, 0, 310, 5, 121, 0, 7) + "\n");
	EXPECT_EQ(report(t, path, "v", "-C"), sysline() + head + "08:05:00" + line(45, 2, 300, 0, 120, 1, 6) +
	                                              "08:10:00" + line(1045, 2, 310, 5, 121, 1, 7) + "\n");
}

TEST(NameCache, CountsPerIntervalAndHitPercentage)
{
	TempTree t;
	ActFile f = ActFile::first(600);
	f.sample("08:00:00", {{"c_hits", 100}, {"c_misses", 10}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"c_hits", 1000}, {"c_misses", 110}});
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"c_hits", 1000}, {"c_misses", 110}});   // no lookups
	std::string path = f.write(t, "F");
	// 900 hits in 1000 lookups are 90%. The second interval has no lookups and must show 0%
	// instead of dividing by zero. The Average counts are per interval, 900 / 2 = 450, but its
	// percentage comes from the totals, since the mean of 90 and 0 would be 45. The Average line
	// alone has a blank after the percentage.
	EXPECT_EQ(report(t, path, "n"), sysline() + "\n08:00:00  c_hits cmisses (hit %) (-n)\n" +
	                                        "08:05:00     900     100 (90%)\n08:10:00       0       0 (0%)\n" +
	                                        "\nAverage      450      50 (90%) \n");
	std::string head = "\n08:00:00     c_hits    cmisses (-n)\n";
	// The count modes have no percentage column, and the idle second interval repeats the stored
	// values here, shows zeros under -Z and repeats 900 and 100 under -C.
	EXPECT_EQ(report(t, path, "n", "-X"), sysline() + head + "08:05:00       1000        110\n" +
	                                              "08:10:00       1000        110\n\n");
	EXPECT_EQ(report(t, path, "n", "-Z"), sysline() + head + "08:05:00        900        100\n" +
	                                              "08:10:00          0          0\n\n");
	EXPECT_EQ(report(t, path, "n", "-C"), sysline() + head + "08:05:00        900        100\n" +
	                                              "08:10:00        900        100\n\n");
}

TEST(NameCache, PercentagesOfLargeCountsDoNotWrap)
{
	// 50 million hits times 100 passes 2^32.
	TempTree t;
	ActFile f = ActFile::first(600);
	// The counters are cumulative, so each interval adds 50 million hits and as many misses. A
	// product kept in 32 bits would wrap from 5000000000 to 705032704 and show 7% instead of 50%.
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"c_hits", 50000000 * i}, {"c_misses", 50000000 * i}});
	EXPECT_EQ(report(t, f.write(t, "F"), "n"), sysline() + "\n08:00:00  c_hits cmisses (hit %) (-n)\n" +
	                                                   "08:05:00 50000000 50000000 (50%)\n" +
	                                                   "08:10:00 50000000 50000000 (50%)\n" +
	                                                   "\nAverage  50000000 50000000 (50%) \n");
}

TEST(NameCache, RecordsWithoutTheCountersEndEachIntervalWithALineEnd)
{
	// 508-byte records (three devices): the header is the suffix alone,
	// an interval is its time stamp and a line end, there is no Average.
	TempTree t;
	// The device table starts at byte 460 and takes 16 bytes a device, so 460 + 3 * 16 = 508 is
	// where the record ends.
	ActFile f = ActFile::second(2, 1);
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"cpu_user", 3000 * i}});
	EXPECT_EQ(report(t, f.write(t, "F"), "n"), sysline() + "\n08:00:00 (-n)\n08:05:00\n08:10:00\n\n");
	EXPECT_EQ(report(t, f.write(t, "F"), "n", "-Z"), sysline() + "\n08:00:00 (-n)\n08:05:00\n08:10:00\n\n");

	// In one live pass with u the time stamps stay on lines of their own.
	acttest::installcollector(t, f.stream());
	auto r = runactrep(t, {"-nu", "5", "3"}, "actrep", hz100());
	// 3000 of the 33000 ticks in an interval are user time, 9%, and the other 30000 are idle, 91%.
	std::string uline = blank7 + "       9       0       0      91 \n";
	EXPECT_EQ(r.out, sysline() + "\n08:00:00 (-n)\n" + blank7 + "    %usr    %sys    %wio   %idle (-u)\n\n" +
	                         "08:05:00\n" + uline + "\n" + "08:10:00\n" + uline + "\n" +
	                         "\nAverage        9       0       0      91\n");
}

// The shares are 9 / 45 = 20% and 18 / 60 = 30%. In the Average the level (9 + 18) / 2 = 13.5 is
// cut to 13 for display, but the share is taken from the uncut value: 13.5 / 60 = 22.50%.
TEST(Levels, PltoCpuAndPrfpShareOfTheProcessTable)
{
	TempTree t;
	ActFile f = ActFile::first();
	f.sample("08:00:00", {{"pltocpu", 1}, {"prfp", 1}, {"prfpem", 1}, {"proc_cur", 10}});
	f.sample("08:05:00", {{"cpu_idle", 30000}, {"pltocpu", 9}, {"prfp", 9}, {"prfpem", 3}, {"proc_cur", 45}});
	f.sample("08:10:00", {{"cpu_idle", 60000}, {"pltocpu", 18}, {"prfp", 12}, {"prfpem", 6}, {"proc_cur", 60}});
	std::string path = f.write(t, "F");
	// The Average share is of the process table at the end of the pass.
	EXPECT_EQ(report(t, path, "Q"), sysline() + "\n08:00:00 pltoCPU %pltoCPU (-Q)\n" +
	                                        "08:05:00       9    20.00\n08:10:00      18    30.00\n" +
	                                        "\nAverage       13    22.50\n");
	// The same holds for both levels here: 10.5 is shown as 10 and 4.5 as 4, while the shares are
	// 10.5 / 60 = 17.50 and 4.5 / 60 = 7.50. A share taken from the displayed 10 would be 16.67.
	EXPECT_EQ(report(t, path, "F"), sysline() + "\n08:00:00    prfp   %prfp  prfpem %prfpem (-F)\n" +
	                                        "08:05:00       9   20.00       3    6.67\n" +
	                                        "08:10:00      12   20.00       6   10.00\n" +
	                                        "\nAverage       10   17.50       4    7.50\n");
	// The count modes show the stored values, whatever the mode.
	for (const char* mode : {"-X", "-Z", "-C"}) {
		// Differencing would show up at once: 18 would become 9 under -Z and 17 under -C.
		EXPECT_EQ(report(t, path, "Q", mode), sysline() + "\n08:00:00    pltoCPU (-Q)\n" +
		                                              "08:05:00          9\n08:10:00         18\n\n")
		        << mode;
		EXPECT_EQ(report(t, path, "F", mode), sysline() + "\n08:00:00       prfp     prfpem (-F)\n" +
		                                              "08:05:00          9          3\n" +
		                                              "08:10:00         12          6\n\n")
		        << mode;
	}
}

// proc_cur is not set in these samples and is zero, and it is the divisor of each share. The
// result has to be 0.00 on the interval lines and in the Average, while the levels themselves are
// still printed.
TEST(Levels, AnEmptyProcessTableGivesNoShare)
{
	TempTree t;
	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"pltocpu", 4}, {"prfp", 2}, {"prfpem", 0}});
	std::string path = f.write(t, "F");
	EXPECT_EQ(acttest::averagelines(report(t, path, "Q")), "Average        4     0.00\n");
	EXPECT_EQ(report(t, path, "F"), sysline() + "\n08:00:00    prfp   %prfp  prfpem %prfpem (-F)\n" +
	                                        "08:05:00       2    0.00       0    0.00\n" +
	                                        "08:10:00       2    0.00       0    0.00\n" +
	                                        "\nAverage        2    0.00       0    0.00\n");
}
