// The report framework and the sample loop, driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

#include "actfixture.h"
#include "printer.h"
#include "report.h"
#include "sampleloop.h"

namespace {

std::string printed(const char* fmt, int width, int prec, double v)
{
	char b[512];
	snprintf(b, sizeof b, fmt, width, prec, v);
	return b;
}

}  // namespace

TEST(Line, NumbersAsPrintfPrintsThem)
{
	std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -2.5, 0.49999999999999994, 99.5,
	                              100.5, 0.125, 0.375, 2.675, 99.995, 1e15 + 0.5, 0x1p53, 0x1p53 + 2,
	                              -0x1p60, 1e300, 4294967295.0 / 3, NAN, -NAN, INFINITY, -INFINITY,
	                              6000.0 / 90000 * 100};
	std::mt19937_64 gen(7);
	std::uniform_real_distribution<double> any(-1e7, 1e7);
	for (int i = 0; i < 2000; ++i)
		values.push_back(std::round(any(gen) * 8) / 8);   // many exact halves and quarters
	for (int i = 0; i < 2000; ++i)
		values.push_back(any(gen));
	for (double v : values)
		for (int prec : {0, 1, 2})
			for (int width : {0, 7, 12}) {
				actrep::Line line;
				line.f(v, width, prec);
				EXPECT_EQ(line.view(), printed(" %*.*f", width, prec, v)) << v << " " << prec;
			}
	actrep::Line line;
	line.d(-2147483648L, 10).d(42, 1).s("scall/s", 8).s("toolongtitle", 3).text(" \n");
	EXPECT_EQ(line.view(), " -2147483648 42  scall/s toolongtitle \n");
}

namespace {

// Runs one live-style pass of letters over stream, with standard output
// thrown away, and leaves the buffers for inspection.
void pass(const std::string& stream, const std::string& letters, actrep::Samples& s, bool hasend = false,
          float etime = 0)
{
	int fd = memfd_create("stream", 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
	lseek(fd, 0, SEEK_SET);
	actrep::Input in(fd);
	actrep::HeaderRead head;
	ASSERT_EQ(actrep::readheader(in, head), 0);
	actrep::Settings set;
	set.hasend = hasend;
	set.etime = etime;
	actrep::Printer printer(set);
	actrep::Report rep(set, s, head.head, printer);
	actrep::Loop loop{set, s, rep, in, &in, nullptr, head.head.blocksize, {}};
	std::fflush(stdout);
	FILE* saved = stdout;
	stdout = std::fopen("/dev/null", "w");
	actrep::sampleloop(loop, actrep::Pass{letters, 2});   // no system line
	std::fclose(stdout);
	stdout = saved;
}

}  // namespace

TEST(SampleBuffers, CurrentSampleAtTheEndOfAPass)
{
	// At the end of the input the current sample is the last record
	// read; when the -e time ends the pass, the record after it (a
	// marker there is replaced by the previous sample).
	auto f = acttest::ActFile::first(600)
	                 .sample("08:00:00", {{"cpu_idle", 0}, {"proc_cur", 1}})
	                 .sample("08:05:00", {{"cpu_idle", 100}, {"proc_cur", 2}})
	                 .sample("08:10:00", {{"cpu_idle", 200}, {"proc_cur", 3}});
	actrep::Samples s;
	pass(f.stream(), "u", s);
	EXPECT_EQ(s.cur->word(actrep::sampleoff("proc_cur")), 3u);
	EXPECT_EQ(s.prev->word(actrep::sampleoff("proc_cur")), 3u);
	f.sample("08:10:01", {{"cpu_idle", 50}, {"proc_cur", 4}});   // dropped, but read last
	actrep::Samples s2;
	pass(f.stream(), "u", s2);
	EXPECT_EQ(s2.cur->word(actrep::sampleoff("proc_cur")), 4u);
	actrep::Samples s3;
	pass(f.stream(), "u", s3, true, 8 * 3600 + 5 * 60);
	EXPECT_EQ(s3.cur->word(actrep::sampleoff("proc_cur")), 3u);
	f.marker(actrep::MARK_ENABLED, "09:00:00");
	actrep::Samples s4;
	pass(f.stream(), "u", s4, true, 8 * 3600 + 10 * 60 + 1);
	EXPECT_EQ(s4.cur->word(actrep::sampleoff("proc_cur")), 3u);
	// Each pass ends with a clear accumulator.
	for (size_t off : actrep::cpu_fields)
		EXPECT_EQ(s4.acc.get(off), 0u);
}
