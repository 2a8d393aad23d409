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

namespace {

// A descriptor reading bytes from their start.
int memfile(const std::string& bytes)
{
	int fd = memfd_create("records", 0);
	if (fd >= 0 && (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
	                lseek(fd, 0, SEEK_SET) != 0)) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// n records of blocksize bytes, each filled with bytes of its number.
std::string numbered(size_t n, size_t blocksize)
{
	std::string b;
	for (size_t i = 0; i < n; ++i)
		b.append(blocksize, static_cast<char>(i % 251 + 1));
	return b;
}

// Whether rec holds a record of number i read whole: blocksize bytes
// of i's, then zeros.
bool holds(const actrep::SampleRecord& rec, size_t i, size_t blocksize)
{
	auto b = rec.bytes();
	for (size_t k = 0; k < b.size(); ++k)
		if (b[k] != (k < blocksize ? i % 251 + 1 : 0))
			return false;
	return true;
}

// The ways the reader reads: in batches, and a record at a time through
// the input's buffer (a stream, or records shorter than a sample_record).
struct ReadMode {
	const char* name;
	bool alone;
	size_t blocksize;
};
constexpr ReadMode readmodes[] = {
	{"batches", true, actrep::SAMPLE_SIZE},
	{"stream", false, actrep::SAMPLE_SIZE},
	{"short records", true, 600},
};

}  // namespace

TEST(RecordReader, TheBaseStaysAsItWasReadWhateverIsReadAfterIt)
{
	// Far more records than two batches hold, and bases kept for one
	// record, for ten, and for the whole pass.
	constexpr size_t N = 400;
	for (const ReadMode& m : readmodes)
		for (size_t every : {size_t{1}, size_t{10}, N}) {
			SCOPED_TRACE(std::string(m.name) + ", a new base every " + std::to_string(every));
			actrep::Input in(memfile(numbered(N, m.blocksize)));
			actrep::RecordReader r;
			r.start(in, static_cast<int32_t>(m.blocksize), m.alone);
			const actrep::SampleRecord* base = r.initial(1);
			size_t basenumber = 0;
			for (size_t i = 0; i < N; ++i) {
				actrep::SampleRecord* rec = r.next(base);
				ASSERT_NE(rec, nullptr);
				ASSERT_NE(rec, base);
				ASSERT_TRUE(holds(*rec, i, m.blocksize)) << "record " << i;
				if (i > 0) {
					ASSERT_TRUE(holds(*base, basenumber, m.blocksize)) << "base " << basenumber << " at " << i;
				}
				if (i % every == 0) {
					base = rec;
					basenumber = i;
				}
			}
			EXPECT_EQ(r.next(base), nullptr);
			EXPECT_TRUE(holds(*base, basenumber, m.blocksize));
		}
}

TEST(RecordReader, ARecordIsCutShortOnlyWhereTheInputEndsAndTheNextReadGoesOn)
{
	// The cut record lands where whole records were read before it.
	constexpr size_t N = 100;
	for (const ReadMode& m : readmodes) {
		SCOPED_TRACE(m.name);
		size_t half = m.blocksize / 2;
		std::string file = numbered(N + 1, m.blocksize).substr(0, N * m.blocksize + half);
		actrep::Input in(memfile(file));
		actrep::RecordReader r;
		r.start(in, static_cast<int32_t>(m.blocksize), m.alone);
		const actrep::SampleRecord* base = r.initial(1);
		actrep::SampleRecord* rec = nullptr;
		for (size_t i = 0; i < N; ++i) {
			rec = r.next(base);
			ASSERT_NE(rec, nullptr);
			ASSERT_TRUE(holds(*rec, i, m.blocksize));
		}
		rec = r.next(base);
		ASSERT_NE(rec, nullptr);
		EXPECT_TRUE(holds(*rec, N, half)) << "the cut record, completed with zeros";
		const actrep::SampleRecord* cut = rec;
		EXPECT_EQ(r.next(base), nullptr);
		EXPECT_TRUE(holds(*cut, N, half)) << "the end changes nothing";

		// The file grows: the next records begin right after the cut.
		std::string more(m.blocksize - half, '\x30');
		more.append(m.blocksize, '\x31');
		ASSERT_EQ(pwrite(in.fd(), more.data(), more.size(), static_cast<off_t>(file.size())),
		          static_cast<ssize_t>(more.size()));
		rec = r.next(base);
		ASSERT_NE(rec, nullptr);
		std::string want = more.substr(0, m.blocksize) + std::string(actrep::SAMPLE_SIZE - m.blocksize, '\0');
		EXPECT_EQ(std::string(rec->bytes().begin(), rec->bytes().end()), want);
		rec = r.next(base);
		ASSERT_NE(rec, nullptr);
		want = more.substr(m.blocksize) + std::string(actrep::SAMPLE_SIZE - (more.size() - m.blocksize), '\0');
		EXPECT_EQ(std::string(rec->bytes().begin(), rec->bytes().end()), want);
		EXPECT_EQ(r.next(base), nullptr);
	}
}

TEST(RecordReader, EachPassStartsWhereTheInputStands)
{
	// What a pass read ahead is dropped when the next pass starts over
	// a rewound input; an input that still holds buffered bytes (the
	// header just read) is read on from them.
	for (const ReadMode& m : readmodes) {
		SCOPED_TRACE(m.name);
		std::string file = std::string(16, '\x7f') + numbered(100, m.blocksize);
		actrep::Input in(memfile(file));
		std::array<uint8_t, 16> head;
		ASSERT_EQ(in.read(head), 16);
		actrep::RecordReader r;
		const actrep::SampleRecord* base = r.initial(1);
		for (int pass = 0; pass < 3; ++pass) {
			r.start(in, static_cast<int32_t>(m.blocksize), m.alone);
			for (size_t i = 0; i < (pass == 1 ? 100 : 7); ++i) {
				actrep::SampleRecord* rec = r.next(base);
				ASSERT_NE(rec, nullptr);
				ASSERT_TRUE(holds(*rec, i, m.blocksize)) << "pass " << pass << " record " << i;
				base = rec;
			}
			ASSERT_TRUE(in.seek(16));
		}
	}
}
