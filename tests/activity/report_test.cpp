// The report framework and the counter rate sections: layouts, output
// modes, the clock-tick rate, differences and the averages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actfixture.h"

using acttest::ActFile;
using acttest::runactrep;
using acttest::sysline;
using svtest::TempTree;

namespace {

// The HZ variable gives the program its clock-tick rate, on which the conversion from ticks to
// seconds depends.
svtest::RunOptions hz(const std::string& value)
{
	svtest::RunOptions o;
	o.env["HZ"] = value;
	return o;
}

// The value is passed eight times, enough for the widest section, and printf ignores arguments
// beyond its conversions, so one helper serves lines of two to eight columns. Each conversion in f
// must take a double.
std::string fmt(const char* f, double a)
{
	char b[256];
	snprintf(b, sizeof b, f, a, a, a, a, a, a, a, a);
	return b;
}

// Here the conversions must be plain %d: %ld with an int argument is undefined, so the count
// formats go through intformat first.
std::string fmt(const char* f, int a)
{
	char b[256];
	snprintf(b, sizeof b, f, a, a, a, a, a, a, a, a);
	return b;
}

std::string fmt(const char* f, const std::vector<const char*>& s)
{
	std::vector<const char*> v = s;
	// Padding a copy to eight entries makes v[0] to v[7] valid for short title lists; printf
	// ignores the surplus empty strings.
	v.resize(8, "");
	char b[256];
	snprintf(b, sizeof b, f, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
	return b;
}

// The section table of the counter rate family, as the report shows it.
struct Member {
	char letter;
	// Names of the record fields to set, in column order. A title can differ from its field, as
	// dirbk is headed dirbks in the count modes.
	std::vector<const char*> fields;
	// The headings have no time stamp and no line end; the test adds the stamp in front and the
	// section suffix behind.
	const char* rhead;
	std::vector<const char*> rtitles;
	const char* chead;
	std::vector<const char*> ctitles;
	// Data formats bring their own line end, unlike the headings.
	const char* rline;
	const char* cline;
	// Includes the word Average and the gap after it, which is one blank in sections M, N and T
	// and two in the others.
	const char* avg;
};

const std::vector<Member>& members()
{
	static const std::vector<Member> m = {
		{'y', {"rawch", "canch", "outch", "rcvin", "xmtin", "mdmin"},
		 " %7s %7s %7s %7s %7s %7s", {"rawch/s", "canch/s", "outch/s", "rcvin/s", "xmtin/s", "mdmin/s"},
		 " %10s %10s %10s %10s %10s %10s", {"rawch", "canch", "outch", "rcvin", "xmtin", "mdmin"},
		 " %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n", " %10ld %10ld %10ld %10ld %10ld %10ld\n",
		 "Average  %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f\n"},
		{'c', {"scall", "sread", "swrit", "fork", "exec", "rchar", "wchar"},
		 " %7s %7s %7s %7s %7s %8s %8s", {"scall/s", "sread/s", "swrit/s", "fork/s", "exec/s", "rchar/s", "wchar/s"},
		 " %7s %7s %7s %7s %7s %7s %7s", {"scall", "sread", "swrit", "fork", "exec", "rchar", "wchar"},
		 " %7.0f %7.0f %7.0f %7.2f %7.2f %8.0f %8.0f\n", " %7d %7d %7d %7d %7d %7d %7d\n",
		 "Average  %7.0f %7.0f %7.0f %7.2f %7.2f %8.0f %8.0f\n"},
		{'w', {"swpin", "bswin", "swpot", "bswot", "pswch"},
		 " %7s %7s %7s %7s %7s", {"swpin/s", "bswin/s", "swpot/s", "bswot/s", "pswch/s"},
		 " %10s %10s %10s %10s %10s", {"swpin", "bswin", "swpot", "bswot", "pswch"},
		 " %7.2f %7.1f %7.2f %7.1f %7.0f\n", " %10ld %10ld %10ld %10ld %10ld\n",
		 "Average  %7.2f %7.1f %7.2f %7.1f %7.0f\n"},
		{'a', {"iget", "namei", "dirbk"},
		 " %7s %7s %7s", {"iget/s", "namei/s", "dirbk/s"},
		 " %10s %10s %10s", {"iget", "namei", "dirbks"},
		 " %7.0f %7.0f %7.0f\n", " %10ld %10ld %10ld\n", "Average  %7.0f %7.0f %7.0f\n"},
		{'m', {"msg", "sema"},
		 " %7s %7s", {"msg/s", "sema/s"}, " %10s %10s", {"msg", "sema"},
		 " %7.2f %7.2f\n", " %10ld %10ld\n", "Average  %7.2f %7.2f\n"},
		{'p', {"vflt", "pflt", "pgfil", "rclm"},
		 " %7s %7s %7s %7s", {"vflt/s", "pflt/s", "pgfil/s", "rclm/s"},
		 " %10s %10s %10s %10s", {"vflt", "pflt", "pgfil", "rclm"},
		 " %7.2f %7.2f %7.2f %7.2f\n", " %10ld %10ld %10ld %10ld\n", "Average  %7.2f %7.2f %7.2f %7.2f\n"},
		{'R', {"dptch", "idler", "swidle"},
		 " %7s %7s %8s", {"dptch/s", "idler/s", "swidle/s"},
		 " %10s %10s %10s", {"dptch", "idler", "swidle"},
		 " %7.2f %7.2f %8.2f\n", " %10ld %10ld %10ld\n", "Average  %7.2f %7.2f %8.2f\n"},
		{'B', {"cpybuf", "slpcpybuf"},
		 " %8s %11s", {"cpybuf/s", "slpcpybuf/s"}, " %10s %10s", {"cpybuf", "slpcpybuf"},
		 " %8.2f %11.2f\n", " %10ld %10ld\n", "Average  %8.2f %11.2f\n"},
		{'t', {"prdp", "swdnm"},
		 " %7s %7s", {"prdp/s", "swdnm/s"}, " %10s %10s", {"prdp/s", "swdnm/s"},
		 " %7.2f %7.2f\n", " %10ld %10ld\n", "Average  %7.2f %7.2f\n"},
		{'I', {"cpuints_snd", "cpuints_rcv", "iocpuints"},
		 " %13s %13s %11s", {"cpuints_snd/s", "cpuints_rcv/s", "IOcpuints/s"},
		 " %14s %14s %14s", {"cpuints_snd/s", "cpuints_rcv/s", "IOcpuints/s"},
		 " %13.2f %13.2f %11.2f\n", " %14ld %14ld %14ld\n", "Average  %13.2f %13.2f %11.2f\n"},
		{'g', {"ovsiohw", "ovsiodma", "ovclist"},
		 " %9s %10s %9s", {"ovsiohw/s", "ovsiodma/s", "ovclist/s"},
		 " %10s %10s %10s", {"ovsiohw/s", "ovsiodma/s", "ovclist/s"},
		 " %9.2f %10.2f %9.2f\n", " %10ld %10ld %10ld\n", "Average  %9.2f %10.2f %9.2f\n"},
		{'h', {"mpbuf", "ompb", "mphbuf", "omphbuf", "pbuf", "spbuf", "dmabuf", "sdmabuf"},
		 " %7s %7s %8s %9s %7s %7s %8s %9s",
		 {"mpbuf/s", "ompb/s", "mphbuf/s", "omphbuf/s", "pbuf/s", "spbuf/s", "dmabuf/s", "sdmabuf/s"},
		 " %7s %7s %7s %7s %7s %7s %7s %7s",
		 {"mpbuf", "ompb", "mphbuf", "omphbuf", "pbuf", "spbuf", "dmabuf", "sdmabuf"},
		 " %7.2f %7.2f %8.2f %9.2f %7.2f %7.2f %8.2f %9.2f\n", " %7d %7d %7d %7d %7d %7d %7d %7d\n",
		 "Average  %7.2f %7.2f %8.2f %9.2f %7.2f %7.2f %8.2f %9.2f\n"},
		{'S', {"reqblk", "oreqblk"},
		 " %8s %9s", {"reqblk/s", "oreqblk/s"}, " %10s %10s", {"reqblk", "oreqblk"},
		 " %8.2f %9.2f\n", " %10ld %10ld\n", "Average  %8.2f %9.2f\n"},
		{'M', {"aio_rd", "aio_rdblk", "aio_wr", "aio_wrblk"},
		 " %12s %12s %12s %12s", {"aio_rd/s", "aio_rdblk/s", "aio_wr/s", "aio_wrblk/s"},
		 " %10s %10s %10s %10s", {"aio_rd", "aio_rdblk", "aio_wr", "aio_wrblk"},
		 " %12.2f %12.2f %12.2f %12.2f\n", " %10d %10d %10d %10d\n", "Average %12.2f %12.2f %12.2f %12.2f\n"},
		{'N', {"faio_rd", "faio_rdblk", "faio_wr", "faio_wrblk"},
		 " %12s %12s %12s %12s", {"faio_rd/s", "faio_rdblk/s", "faio_wr/s", "faio_wrblk/s"},
		 " %10s %10s %10s %10s", {"faio_rd", "faio_rdblk", "faio_wr", "faio_wrblk"},
		 " %12.2f %12.2f %12.2f %12.2f\n", " %10d %10d %10d %10d\n", "Average %12.2f %12.2f %12.2f %12.2f\n"},
		{'T', {"fraw_rd", "fraw_wr"},
		 " %12s %12s", {"fraw_rd/s", "fraw_wr/s"}, " %10s %10s", {"fraw_rd", "fraw_wr"},
		 " %12.2f %12.2f\n", " %10d %10d\n", "Average %12.2f %12.2f\n"},
	};
	return m;
}

// The count formats with their values as int.
std::string intformat(std::string f)
{
	// Each turn drops the l of one "ld", so " %10ld" becomes " %10d", and the loop ends when no
	// "ld" is left. Formats already written with %d pass through unchanged.
	for (size_t p; (p = f.find("ld")) != std::string::npos;)
		f.erase(p, 1);
	return f;
}

}  // namespace

TEST(RateSections, EveryMemberInRateAndCumulativeMode)
{
	TempTree t;
	for (const Member& m : members()) {
		// Every field moves by 3000 in each interval; the intervals last
		// 300 and 600 seconds at 100 ticks a second.
		const char* times[] = {"08:00:00", "08:05:00", "08:10:00"};
		// Idle ticks alone set the interval lengths, 30000 and 60000. The time stamps are five
		// minutes apart both times, so the second rate comes out right only if it is taken from
		// the ticks and not from the clock.
		const uint32_t idle[] = {0, 30000, 90000};
		ActFile g = ActFile::first();
		for (int i = 0; i < 3; ++i) {
			// The sample has to be added before set is called, because set fills in the record
			// added last.
			g.sample(times[i], {{"cpu_idle", idle[i]}});
			// All fields of a section rise by the same amount, so one value can fill every column
			// of an expected line.
			for (const char* field : m.fields)
				g.set(field, 1000 + 3000u * i);
		}
		std::string path = g.write(t, "F");
		std::string letter = std::string("-") + m.letter;
		std::string suffix = std::string(" (-") + m.letter + ")\n";

		auto r = runactrep(t, {letter, "-f", path}, "qelactrep", hz("100"));
		// 3000 over 300 seconds is 10 and over 600 seconds is 5. The Average is total over total,
		// 6000 in 900 seconds or 6.67, not 7.5, the mean of the two lines.
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + fmt(m.rhead, m.rtitles) + suffix +
		                         "08:05:00" + fmt(m.rline, 10.0) + "08:10:00" + fmt(m.rline, 5.0) + "\n" +
		                         fmt(m.avg, 6000.0 / 90000 * 100))
		        << m.letter;

		r = runactrep(t, {"-C", letter, "-f", path}, "qelactrep", hz("100"));
		std::string cline = intformat(m.cline);
		// -C subtracts the first sample's 1000 from 4000 and 7000. A blank line ends the report
		// and no Average follows.
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + fmt(m.chead, m.ctitles) + suffix + "08:05:00" +
		                         fmt(cline.c_str(), 3000) + "08:10:00" + fmt(cline.c_str(), 6000) + "\n")
		        << m.letter;
	}
}

// Each share is of the ticks in its interval: 300 + 100 + 10 + 300 = 710, so user time is 300 /
// 710 = 42%. The Average uses the totals, 800 / 1410 = 57%. Columns are rounded one by one and
// need not add up to 100; the first line gives 99.
TEST(RateSections, ProcessorTimeInEveryMode)
{
	TempTree t;
	std::string path = ActFile::first()
	                           .sample("08:00:00", {{"cpu_user", 100}, {"cpu_sys", 50}, {"cpu_wio", 10}, {"cpu_idle", 1000}})
	                           .sample("08:05:00", {{"cpu_user", 400}, {"cpu_sys", 150}, {"cpu_wio", 20}, {"cpu_idle", 1300}})
	                           .sample("08:10:00", {{"cpu_user", 900}, {"cpu_sys", 250}, {"cpu_wio", 20}, {"cpu_idle", 1400}})
	                           .write(t, "F");
	std::string counthead = "\n08:00:00        usr        sys        wio       idle (-u)\n";
	// The cases from -X on name no section, and the report is still the -u one, so that is the
	// default.
	struct {
		const char* mode;
		std::string out;
	} cases[] = {
		{"-u", "\n08:00:00    %usr    %sys    %wio   %idle (-u)\n"
		       "08:05:00      42      14       1      42 \n"
		       "08:10:00      71      14       0      14 \n"
		       "\n"
		       "Average       57      14       1      28\n"},
		{"-X", counthead + "08:05:00        400        150         20       1300 \n"
		                   "08:10:00        900        250         20       1400 \n\n"},
		{"-Z", counthead + "08:05:00        300        100         10        300 \n"
		                   "08:10:00        500        100          0        100 \n\n"},
		{"-C", counthead + "08:05:00        300        100         10        300 \n"
		                   "08:10:00        800        200         10        400 \n\n"},
		// The last of -X, -Z, -C wins.
		{"-XZC", counthead + "08:05:00        300        100         10        300 \n"
		                     "08:10:00        800        200         10        400 \n\n"},
	};
	for (const auto& c : cases) {
		// No HZ is passed, since shares and counts of ticks do not depend on the tick rate.
		auto r = runactrep(t, {c.mode, "-f", path}, "qelactrep");
		EXPECT_EQ(r.out, sysline() + c.out) << c.mode;
	}
}

TEST(RateSections, ClockTickRateFromHZ)
{
	TempTree t;
	// With a single interval the report stops after its line, without an Average.
	std::string path = ActFile::first()
	                           .sample("08:00:00", {{"cpu_idle", 0}})
	                           .sample("08:05:00", {{"cpu_idle", 30000}, {"scall", 3000}})
	                           .write(t, "F");
	std::string head = sysline() + "\n08:00:00 scall/s sread/s swrit/s  fork/s  exec/s  rchar/s  wchar/s (-c)\n";
	// 30000 ticks are 300 seconds at 100 a second but 600 at 50, so the same 3000 calls give 10 or
	// 5 a second.
	std::string at100 = head + "08:05:00      10       0       0    0.00    0.00        0        0\n";
	std::string at50 = head + "08:05:00       5       0       0    0.00    0.00        0        0\n";
	EXPECT_EQ(runactrep(t, {"-c", "-f", path}, "actrep", hz("100")).out, at100);
	EXPECT_EQ(runactrep(t, {"-c", "-f", path}, "actrep", hz("50")).out, at50);
	// A value that is not wholly a positive number falls back to 100: 50x is not read as 50, and 0
	// can't become a divisor.
	for (const char* bad : {"abc", "", "0", "50x", "-50"})
		EXPECT_EQ(runactrep(t, {"-c", "-f", path}, "actrep", hz(bad)).out, at100) << bad;
}

// The counter goes from 4294967290 through zero to 10. Unsigned 32-bit subtraction gives 6 + 10 =
// 16, and 100 ticks are one second, so the rate is 16.
TEST(RateSections, WrappedCounterGivesItsTrueIncrease)
{
	TempTree t;
	std::string path = ActFile::first()
	                           .sample("08:00:00", {{"cpu_idle", 0}, {"scall", 4294967290u}})
	                           .sample("08:00:01", {{"cpu_idle", 100}, {"scall", 10}})
	                           .write(t, "F");
	auto r = runactrep(t, {"-c", "-f", path}, "actrep", hz("100"));
	EXPECT_EQ(r.out, sysline() + "\n08:00:00 scall/s sread/s swrit/s  fork/s  exec/s  rchar/s  wchar/s (-c)\n"
	                             "08:00:01      16       0       0    0.00    0.00        0        0\n");
}

TEST(RateSections, AveragesOfADayPastTwoToTheThirtySecond)
{
	// 3e9 characters read in each of three intervals: the sums pass 2^32.
	TempTree t;
	ActFile f = ActFile::first();
	for (uint64_t i = 0; i < 4; ++i) {
		char time[16];
		snprintf(time, sizeof time, "08:%.2d:00", int(i) * 5);
		// The cast wraps the counter as a 32-bit record would: 6000000000 is stored as 1705032704.
		// Each difference is still 3000000000 modulo 2^32, but the total of 9000000000 has to be
		// summed in a wider type.
		f.sample(time, {{"cpu_idle", uint32_t(30000 * i)}, {"rchar", uint32_t(3000000000ull * i)}});
	}
	auto r = runactrep(t, {"-c", "-f", f.write(t, "F")}, "actrep", hz("100"));
	// 3000000000 over 300 seconds and 9000000000 over 900 seconds are both 10000000. The text
	// serves the Average too, because "Average " is as long as a time stamp.
	std::string line = "       0       0       0    0.00    0.00 10000000        0\n";
	EXPECT_EQ(r.out, sysline() + "\n08:00:00 scall/s sread/s swrit/s  fork/s  exec/s  rchar/s  wchar/s (-c)\n" +
	                         "08:05:00" + line + "08:10:00" + line + "08:15:00" + line + "\nAverage " + line);
}

// A record whose tick total goes backwards prints no line and does not become the baseline, so the
// last interval is 90000 - 30000 = 60000. It still takes a number, which is why the lines are
// numbered 1 and 3.
TEST(RateSections, IntervalDiagnosticsCountOverTheWholeProcess)
{
	TempTree t;
	std::string path = ActFile::first()
	                           .sample("08:00:00", {{"cpu_idle", 0}})
	                           .sample("08:05:00", {{"cpu_idle", 30000}})
	                           .sample("08:07:00", {{"cpu_idle", 29000}})   // dropped, but counted
	                           .sample("08:10:00", {{"cpu_idle", 90000}})
	                           .write(t, "F");
	std::string head = "\n08:00:00     tdiff    sample (-#)\n";
	// The letter given twice prints the section twice in one process, and the numbering goes on
	// with 4 and 6 instead of starting again.
	auto r = runactrep(t, {"-##", "-f", path}, "qelactrep");
	// The Average 29666.7 is 89000 / 3, which is 30000 - 1000 + 60000 over three intervals, the
	// dropped one included.
	EXPECT_EQ(r.out, sysline() + head + "08:05:00   30000.0         1\n08:10:00   60000.0         3\n"
	                                    "\nAverage    29666.7\n" +
	                         head + "08:05:00   30000.0         4\n08:10:00   60000.0         6\n"
	                                "\nAverage    29666.7\n");
	// A new process starts numbering at 1 again. Under -X the tdiff column holds the stored tick
	// total, 90000 on the second line, and not the 60000 of the interval.
	r = runactrep(t, {"-X", "-#", "-f", path}, "qelactrep");
	EXPECT_EQ(r.out, sysline() + "\n08:00:00      tdiff     sample (-#)\n"
	                             "08:05:00      30000          1\n08:10:00      90000          3\n\n");
}
