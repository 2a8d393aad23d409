// Sections b (buffer cache) and d (devices): titles, values, output modes,
// the kilobyte conversion, hit percentages, device names, the skip rule
// and the bounds of the device tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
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

const char* const BHEAD = "08:00:00 bread/s lread/s %rcache bwrit/s lwrit/s %wcache pread/s pwrit/s (-b)\n";
const char* const BCOUNTHEAD = "08:00:00      bread      lread      bwrit      lwrit      pread      pwrit (-b)\n";

std::string bline(int a, int b, int c, int d, int e, int f, int g, int h)
{
	return cols(" %7d %7d %7d %7d %7d %7d %7d %7d\n", a, b, c, d, e, f, g, h);
}

std::string bcount(int a, int b, int c, int d, int e, int f)
{
	return cols(" %10d %10d %10d %10d %10d %10d\n", a, b, c, d, e, f);
}

// Three samples five minutes apart (30000 ticks at HZ=100).
ActFile cachefile()
{
	return ActFile::first()
	        .sample("08:00:00", {{"bread", 1000}, {"lread", 2000}, {"bwrit", 3000}, {"lwrit", 4000},
	                             {"phread", 10}, {"phwrit", 20}, {"fraw_rd", 30}, {"fraw_wr", 40}})
	        .sample("08:05:00", {{"cpu_idle", 30000}, {"bread", 1600}, {"lread", 8600}, {"bwrit", 4200},
	                             {"lwrit", 7000}, {"phread", 310}, {"phwrit", 170}, {"fraw_rd", 630},
	                             {"fraw_wr", 190}})
	        // lread and bread grow alike; bwrit does not grow.
	        .sample("08:10:00", {{"cpu_idle", 60000}, {"bread", 3400}, {"lread", 10400}, {"bwrit", 4200},
	                             {"lwrit", 10000}, {"phread", 610}, {"phwrit", 470}, {"fraw_rd", 630},
	                             {"fraw_wr", 190}});
}

}  // namespace

TEST(BufferCache, RateModeKilobytesHitsAndRawTransfers)
{
	TempTree t;
	auto r = runactrep(t, {"-b", "-f", cachefile().write(t, "F")}, "actrep", hz100());
	EXPECT_EQ(r.out, sysline() + "\n" + BHEAD + "08:05:00" + bline(1, 11, 91, 2, 5, 60, 3, 1) + "08:10:00" +
	                         bline(3, 3, 0, 0, 5, 100, 1, 1) + "\nAverage " + bline(2, 7, 71, 1, 5, 80, 2, 1));
	EXPECT_EQ(r.status, 0);
}

TEST(BufferCache, CountModesShowBlocks)
{
	TempTree t;
	std::string path = cachefile().write(t, "F");
	struct {
		const char* mode;
		std::string lines;
	} cases[] = {
		{"-X", "08:05:00" + bcount(1600, 8600, 4200, 7000, 940, 360) + "08:10:00" +
		               bcount(3400, 10400, 4200, 10000, 1240, 660)},
		{"-Z", "08:05:00" + bcount(600, 6600, 1200, 3000, 900, 300) + "08:10:00" +
		               bcount(1800, 1800, 0, 3000, 300, 300)},
		{"-C", "08:05:00" + bcount(600, 6600, 1200, 3000, 900, 300) + "08:10:00" +
		               bcount(2400, 8400, 1200, 6000, 1200, 600)},
	};
	for (const auto& c : cases) {
		auto r = runactrep(t, {c.mode, "-b", "-f", path}, "qelactrep", hz100());
		EXPECT_EQ(r.out, sysline() + "\n" + BCOUNTHEAD + c.lines + "\n") << c.mode;
	}
}

TEST(BufferCache, HitPercentagesStayBetweenZeroAndHundred)
{
	// More blocks read than logical reads, in each interval and in the
	// sums: both shares are 0, never 100.
	TempTree t;
	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"bread", 2400 * i}, {"lread", 1200 * i},
		                         {"bwrit", 600 * i}});
	auto r = runactrep(t, {"-b", "-f", f.write(t, "F")}, "actrep", hz100());
	std::string line = bline(4, 2, 0, 1, 0, 0, 0, 0);
	EXPECT_EQ(r.out, sysline() + "\n" + BHEAD + "08:05:00" + line + "08:10:00" + line + "\nAverage " + line);
}

TEST(BufferCache, KilobytesHalvedPerSampleAndRoundedUpInTheAverage)
{
	// Five blocks a second: 2.5 KB an interval (printed to even), 3 KB
	// each in the sums.
	TempTree t;
	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i), 1), {{"cpu_idle", 100 * i}, {"bread", 5 * i}, {"lread", 5 * i}});
	auto r = runactrep(t, {"-b", "-f", f.write(t, "F")}, "actrep", hz100());
	std::string line = bline(2, 2, 0, 0, 0, 0, 0, 0);
	EXPECT_EQ(r.out, sysline() + "\n" + BHEAD + "08:00:01" + line + "08:00:02" + line + "\nAverage " +
	                         bline(3, 3, 0, 0, 0, 0, 0, 0));
}

namespace {

const char* const DHEAD = "  device   %busy     avque     r+w/s    blks/s    avwait    avserv (-d)\n";
const char* const DCOUNTHEAD = "  device        r+w       blks    io_resp     io_act (-d)\n";

std::string dline(const std::string& name, double busy, double avque, double rw, double blks, double avwait,
                  double avserv)
{
	return name + cols(" %7.2f   %7.2f   %7.2f   %7.2f   %7.2f   %7.2f\n", busy, avque, rw, blks, avwait, avserv);
}

std::string dcount(const std::string& name, int a, int b, int c, int d)
{
	return name + cols(" %10d %10d %10d %10d\n", a, b, c, d);
}

// Sets the four words of device entry dev ("dev[0]", "xdev[3]") in the
// record appended last.
void device(ActFile& f, const std::string& dev, uint32_t ops, uint32_t bcnt, uint32_t act, uint32_t resp)
{
	f.set(dev + ".io_ops", ops).set(dev + ".io_bcnt", bcnt).set(dev + ".io_act", act).set(dev + ".io_resp", resp);
}

}  // namespace

TEST(Devices, NamesRatesSkipsAndAverages)
{
	// Basic table wd-0, wd-1, fl-0; extended table with three SCSI
	// disks, one Swrm and thirteen ct- devices (xdev[4] to xdev[16]).
	TempTree t;
	ActFile f = ActFile::first(actrep::SAMPLE_SIZE, 2, 1);
	auto counts = [&] { f.set("xdev_cnt[0]", 3).set("xdev_cnt[3]", 1).set("xdev_cnt[5]", 13); };
	f.sample("08:00:00");
	counts();
	f.sample("08:05:00", {{"cpu_idle", 30000}});
	counts();
	device(f, "dev[0]", 3000, 12000, 15000, 45000);
	device(f, "dev[1]", 100, 0, 0, 0);       // requests, no busy time
	device(f, "dev[2]", 300, 600, 45000, 30000);   // busy past the interval, responses below it
	device(f, "xdev[1]", 0, 0, 500, 0);     // busy time, no requests
	device(f, "xdev[2]", 600, 1200, 3000, 6000);
	device(f, "xdev[3]", 30, 30, 300, 300);
	device(f, "xdev[16]", 6, 12, 60, 180);
	f.sample("08:10:00", {{"cpu_idle", 60000}});
	counts();
	device(f, "dev[0]", 6000, 24000, 30000, 90000);
	device(f, "dev[1]", 100, 0, 500, 0);     // now busy time alone: never shown, never summed
	device(f, "dev[2]", 300, 600, 45000, 30000);
	device(f, "xdev[1]", 0, 0, 500, 0);
	device(f, "xdev[2]", 600, 1200, 3000, 6000);
	device(f, "xdev[3]", 30, 30, 300, 300);
	device(f, "xdev[16]", 6, 12, 60, 180);

	auto r = runactrep(t, {"-d", "-f", f.write(t, "F")}, "actrep", hz100());
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + DHEAD +
	                         "08:05:00" + dline("  wd-0  ", 50, 3, 10, 40, 100, 50) +
	                         "        " + dline("  fl-0  ", 100, 30000.0 / 45000, 1, 2, 0, 1500) +
	                         "        " + dline(" Sdsk-2 ", 10, 2, 2, 4, 50, 50) +
	                         "        " + dline("  Swrm0 ", 1, 1, 0.1, 0.1, 0, 100) +
	                         "        " + dline("   ct-12", 0.2, 3, 0.02, 0.04, 200, 100) + "\n" +
	                         "08:10:00" + dline("  wd-0  ", 50, 3, 10, 40, 100, 50) + "\n" +
	                         "\nAverage " + dline("  wd-0  ", 50, 3, 10, 40, 100, 50) +
	                         // Waiting time below zero is 0 in the Average too.
	                         "        " + dline("  fl-0  ", 75, 30000.0 / 45000, 0.5, 1, 0, 1500) +
	                         "        " + dline(" Sdsk-2 ", 5, 2, 1, 2, 50, 50) +
	                         "        " + dline("  Swrm0 ", 0.5, 1, 0.05, 0.05, 0, 100) +
	                         "        " + dline("   ct-12", 0.1, 3, 0.01, 0.02, 200, 100));
}

TEST(Devices, CountModes)
{
	// The io_resp column holds the response total in raw mode and the
	// waiting part (response minus busy time) in the other two.
	TempTree t;
	ActFile f = ActFile::first(actrep::SAMPLE_SIZE, 1, 0);
	f.sample("08:00:00");
	device(f, "dev[0]", 10, 20, 30, 50);
	f.sample("08:05:00", {{"cpu_idle", 30000}});
	device(f, "dev[0]", 110, 420, 330, 850);
	f.sample("08:10:00", {{"cpu_idle", 60000}});
	device(f, "dev[0]", 160, 520, 430, 1000);
	std::string path = f.write(t, "F");
	struct {
		const char* mode;
		std::string first, second;
	} cases[] = {
		{"-X", dcount("  wd-0  ", 110, 420, 850, 330), dcount("  wd-0  ", 160, 520, 1000, 430)},
		{"-Z", dcount("  wd-0  ", 100, 400, 500, 300), dcount("  wd-0  ", 50, 100, 50, 100)},
		{"-C", dcount("  wd-0  ", 100, 400, 500, 300), dcount("  wd-0  ", 150, 500, 550, 400)},
	};
	for (const auto& c : cases) {
		auto r = runactrep(t, {c.mode, "-d", "-f", path}, "qelactrep", hz100());
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + DCOUNTHEAD + "08:05:00" + c.first + "\n08:10:00" + c.second +
		                         "\n\n")
		        << c.mode;
	}
}

TEST(Devices, IdleSystemPrintsTimeStampsAndABareAverage)
{
	TempTree t;
	ActFile f = ActFile::first(actrep::SAMPLE_SIZE, 2, 1);
	for (uint32_t i = 0; i < 3; ++i)
		f.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}, {"xdev_cnt[0]", 4}});
	auto r = runactrep(t, {"-d", "-f", f.write(t, "F")}, "actrep", hz100());
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + DHEAD + "08:05:00\n08:10:00\n\nAverage \n");
}

TEST(Devices, TablesFollowTheHeaderAndStayInsideTheRecord)
{
	// One busy entry per file: 1% busy, one request a second.
	struct {
		ActFile file;
		const char* field;   // the busy entry
		const char* name;
		std::vector<acttest::Field> extra;
	} cases[] = {
		{ActFile::second(2, 1), "dev[2]", "  fl-0  ", {}},
		{ActFile::first(actrep::SAMPLE_SIZE, 0, 2), "dev[1]", "  fl-1  ", {}},
		{ActFile::first(actrep::SAMPLE_SIZE, -3, 1), "dev[0]", "  fl-0  ", {}},
		{ActFile::first(actrep::SAMPLE_SIZE, 1, 0), "xdev[0]", " Sflp-0 ", {{"xdev_cnt[8]", 1}}},
		// The basic table runs to the end of the record at most: in a
		// full record entry 156 is the last (a longer table is refused
		// with the header).
		{ActFile::first(actrep::SAMPLE_SIZE, 157, 0), "dev[156]", "  wd-156", {}},
		// The extended counts reach 76 entries at most; a negative
		// count is none.  Entry 76 would be dptch and the words after.
		{ActFile::first(actrep::SAMPLE_SIZE, 0, 0), "xdev[75]", " Sdsk-75",
		 {{"xdev_cnt[1]", 0xfffffffb}, {"xdev_cnt[0]", 1000}, {"xdev_cnt[2]", 5}}},
	};
	TempTree t;
	for (auto& c : cases) {
		std::string e = c.field;
		for (uint32_t i = 0; i < 2; ++i) {
			c.file.sample(stamp(int(i)), {{"cpu_idle", 30000 * i}});
			for (const auto& x : c.extra)
				c.file.set(x.name, x.value);
			device(c.file, e, 300 * i, 0, 300 * i, 300 * i);
			if (e.rfind("xdev", 0) == 0)
				for (const char* past : {"dptch", "idler", "swidle", "pltocpu"})
					c.file.set(past, 1000 * i);
		}
		auto r = runactrep(t, {"-d", "-f", c.file.write(t, "F")}, "actrep", hz100());
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + DHEAD + "08:05:00" + dline(c.name, 1, 1, 1, 0, 0, 10) + "\n")
		        << c.name;
	}
}

TEST(Devices, RatesAreTheFormulasOverCountsOfEveryMagnitude)
{
	// Twenty SCSI disks over two intervals, with counts from a few to
	// near 2^32, at three clock rates: each column is its formula,
	// worked one operation at a time in double precision.
	std::mt19937_64 gen(59);
	auto any = [&] { return static_cast<uint32_t>(gen() >> (32 + gen() % 32)) | 1; };
	constexpr int N = 20;
	TempTree t;
	for (const char* hz : {"100", "60", "1000"}) {
		ActFile f = ActFile::first(actrep::SAMPLE_SIZE, 0, 0);
		std::array<std::array<uint32_t, 4>, N> at{};   // ops, bcnt, act, resp
		std::string want = sysline() + "\n08:00:00" + DHEAD;
		const uint32_t idle[] = {0, 29999, 30000 + any() % 1000000};
		for (int k = 0; k < 3; ++k) {
			f.sample(stamp(k), {{"cpu_idle", idle[k]}, {"xdev_cnt[0]", N}});
			for (int d = 0; d < N; ++d) {
				std::array<uint32_t, 4> was = at[d];
				for (uint32_t& w : at[d])
					w += k ? any() : 0;
				device(f, "xdev[" + std::to_string(d) + "]", at[d][0], at[d][1], at[d][2], at[d][3]);
				if (k == 0)
					continue;
				double ops = at[d][0] - was[0], bcnt = at[d][1] - was[1], act = at[d][2] - was[2],
				       resp = at[d][3] - was[3];
				double ticks = static_cast<float>(idle[k] - idle[k - 1]), rate = std::atoi(hz);
				want += (d ? "        " : stamp(k)) +
				        dline(" Sdsk-" + std::to_string(d) + (d < 10 ? " " : ""), std::min(100.0, act / ticks * 100),
				              resp / act, ops / ticks * rate, bcnt / ticks * rate,
				              std::max(0.0, (resp - act) / ops / rate * 1000), act / ops / rate * 1000);
			}
			if (k)
				want += "\n";
		}
		svtest::RunOptions o;
		o.env["HZ"] = hz;
		auto r = runactrep(t, {"-d", "-f", f.write(t, "F")}, "actrep", o);
		EXPECT_EQ(r.out.substr(0, r.out.find("\nAverage")), want) << "HZ=" << hz;
	}
}
