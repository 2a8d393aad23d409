// Section j: the kernel check after the headers, the lines of the vectors
// that moved, their averages, the output modes and the vector names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "actfixture.h"
#include "coff.h"
#include "fd.h"
#include "printer.h"
#include "report.h"
#include "sampleloop.h"

using acttest::ActFile;
using acttest::sysline;
using svtest::TempTree;

namespace {

const std::string JHEAD = "   vector   ints/s (MP only) (-j)\n";
const std::string JCOUNTHEAD = "     vector       ints (-j)\n";
const std::string UHEAD = "    %usr    %sys    %wio   %idle (-u)\n";
const std::string BLANKS = "        ";

// A rate line of section j after its line start: " %8s %8.2f\n".
std::string jline(const std::string& name, double rate)
{
	char b[64];
	snprintf(b, sizeof b, " %8s %8.2f\n", name.c_str(), rate);
	return b;
}

// Three samples five minutes apart, 30000 ticks each interval: vector 0
// takes 100 interrupts a second throughout, vector 14 0.5 a second in the
// first interval only, vector 255 0.02 a second in the second only.
ActFile threesamples(ActFile f = ActFile::first())
{
	f.sample("08:00:00", {{"ints[0]", 5}, {"ints[14]", 7}})
	        .sample("08:05:00", {{"cpu_idle", 30000}, {"ints[0]", 30005}, {"ints[14]", 157}})
	        .sample("08:10:00",
	                {{"cpu_idle", 60000}, {"ints[0]", 60005}, {"ints[14]", 157}, {"ints[255]", 6}});
	return f;
}

// What section j prints over threesamples with every name shown as name.
std::string threereport(const std::string& name)
{
	return "\n08:00:00" + JHEAD + "08:05:00" + jline(name, 100) + BLANKS + jline(name, 0.5) + "\n" +
	       "08:10:00" + jline(name, 100) + BLANKS + jline(name, 0.02) + "\n" + "\nAverage " +
	       jline(name, 100) + BLANKS + jline(name, 0.25) + BLANKS + jline(name, 0.01);
}

std::string coff(std::vector<kerntest::Sym> syms)
{
	kerntest::Coff c;
	c.syms = std::move(syms);
	return c.build();
}

// actrep in a private root with a kernel at /unix, no boot record and a
// plain file for kernel memory.
class Vectors : public ::testing::Test {
protected:
	TempTree t;

	void SetUp() override
	{
		t.write("dev/kmem", std::string(64, '\0'));
		t.write("unix", coff({{"clockintr", 0xc0001000}}));
	}

	svtest::RunResult run(const std::vector<std::string>& args, const std::string& name = "actrep")
	{
		svtest::RunOptions opt;
		opt.env["HZ"] = "100";
		return acttest::runactrep(t, args, name, opt);
	}
};

}  // namespace

TEST_F(Vectors, NamesByProcessorSetting)
{
	// Not multiprocessor: no names.  Multiprocessor by -K: the device
	// was never opened, so every name is "unknown".
	std::string f = threesamples().write(t, "sa/sa05");
	threesamples().write(t, "sa/sa05.2");
	struct {
		std::string name;
		std::vector<std::string> args;
		std::string vecname;
	} cases[] = {
		{"actrep", {"-j", "-f", f}, ""},
		{"actrep", {"-K", "2", "-j", "-f", f}, "unknown"},
		{"cpuactrep", {"-K", "2", "-P", "2", "-j", "-f", f}, "unknown"},
	};
	for (const auto& c : cases) {
		auto r = run(c.args, c.name);
		EXPECT_EQ(r.out, sysline() + threereport(c.vecname)) << c.args[0];
		EXPECT_EQ(r.err, "") << c.args[0];
		EXPECT_EQ(r.status, 0) << c.args[0];
	}
}

TEST_F(Vectors, PassWithoutInterruptsHasNoAverageText)
{
	// The counters stand still (at a nonzero level): each interval is
	// its time stamp and the section's line end; the averages are the
	// blank line alone.
	auto f = ActFile::first()
	                 .sample("08:00:00", {{"ints[3]", 9}})
	                 .sample("08:05:00", {{"cpu_idle", 30000}, {"ints[3]", 9}})
	                 .sample("08:10:00", {{"cpu_idle", 60000}, {"ints[3]", 9}});
	auto r = run({"-j", "-f", f.write(t, "F")});
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + JHEAD + "08:05:00\n08:10:00\n\n");
	EXPECT_EQ(r.status, 0);
}

TEST_F(Vectors, KernelFromTheBootRecord)
{
	// /unix is gone; the boot record names the kernel that is there.
	unlink(t.path("unix").c_str());
	t.write("stand/unix.2", coff({{"clockintr", 0xc0001000}}));
	t.write("etc/ps/booted.system", "KERNEL=" + t.path("stand/unix.2") + "\nINODE=1,0x100\n");
	auto r = run({"-j", "-f", threesamples().write(t, "F")});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, sysline() + threereport(""));
	EXPECT_EQ(r.status, 0);
}

TEST_F(Vectors, FailedKernelCheck)
{
	// The check runs after the j header, and only once a j header has
	// asked for it: a u pass before it prints whole.
	std::string f = threesamples().write(t, "F");
	const std::string rec = t.path("etc/ps/booted.system");
	const std::string upass = "\n08:00:00" + UHEAD + "08:05:00       0       0       0     100 \n" +
	                          "08:10:00       0       0       0     100 \n" +
	                          "\nAverage        0       0       0     100\n";
	struct {
		std::string bootrec;
		std::vector<std::string> args;
		std::string out;
		std::string err;
	} cases[] = {
		{"KERNEL=/stand/unix\n", {"-j", "-f", f}, "\n08:00:00" + JHEAD,
		 "Kernel check failed, kernel = /stand/unix\nError: No checks defined in " + rec + "\n"},
		{"QELUTSNAME=0xd0001000\nINODE=1,2\n", {"-u", "-j", "-f", f}, upass + "\n08:00:00" + JHEAD,
		 "Kernel check failed, kernel = <Unknown>\nError: No kernel named in " + rec + "\n"},
	};
	for (const auto& c : cases) {
		t.write("etc/ps/booted.system", c.bootrec);
		auto r = run(c.args);
		EXPECT_EQ(r.out, sysline() + c.out) << c.bootrec;
		EXPECT_EQ(r.err, c.err) << c.bootrec;
		EXPECT_EQ(r.status, 2) << c.bootrec;
	}
}

TEST_F(Vectors, UnreadableKernelOrKernelMemory)
{
	std::string f = threesamples().write(t, "F");
	std::string good = coff({{"clockintr", 0xc0001000}});
	std::string nosyms = good, nostrings = good;
	kerntest::put32(nosyms, kerntest::F_NSYMS, 0xffffffff);
	size_t lenword = kerntest::get32(good, kerntest::F_SYMPTR) + 18 * kerntest::get32(good, kerntest::F_NSYMS);
	kerntest::put32(nostrings, lenword, 0x7fffffff);
	kerntest::Coff nobss;
	nobss.sections = {".text", ".data"};
	struct {
		std::optional<std::string> kernel;
		bool kmem;
		std::string err;
	} cases[] = {
		{"\x7f" "ELF\x01\x01\x01" + std::string(60, '\0'), true, "actrep: namelist not in a.out format\n"},
		{std::string("\x4c\x01\x03\x00", 4), true, "actrep: read error in namelist file\n"},
		{nobss.build(), true, "actrep: .text, .data, or .bss was not found in section headers\n"},
		{nosyms, true, "actrep: read error in namelist file\n"},
		{nostrings, true, "actrep: read error in string table\n"},
		{std::nullopt, true, "actrep: cannot open namelist file\n"},
		{good, false, "actrep: No such file or directory\n"},
	};
	for (const auto& c : cases) {
		if (c.kernel)
			t.write("unix", *c.kernel);
		else
			unlink(t.path("unix").c_str());
		if (c.kmem)
			t.write("dev/kmem", "");
		else
			unlink(t.path("dev/kmem").c_str());
		auto r = run({"-j", "-f", f});
		EXPECT_EQ(r.out, sysline() + "\n08:00:00" + JHEAD) << c.err;
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1) << c.err;
	}
}

TEST_F(Vectors, LiveWithAnotherSection)
{
	// One pass over j and u: j's own line end makes the u line start
	// with blanks, also after an interval in which no vector moved; j's
	// Average lines come before u's.
	ActFile f = threesamples();
	f.sample("08:15:00", {{"cpu_idle", 90000}, {"ints[0]", 60005}, {"ints[14]", 157}, {"ints[255]", 6}});
	acttest::installcollector(t, f.stream());
	auto r = run({"-ju", "5", "3"});
	const std::string u = BLANKS + "       0       0       0     100 \n";
	EXPECT_EQ(r.out, sysline() + "\n08:00:00" + JHEAD + BLANKS + UHEAD + "\n" +
	                         "08:05:00" + jline("", 100) + BLANKS + jline("", 0.5) + "\n" + u + "\n" +
	                         "08:10:00" + jline("", 100) + BLANKS + jline("", 0.02) + "\n" + u + "\n" +
	                         "08:15:00" + "\n" + u + "\n" +
	                         "\nAverage " + jline("", 60000.0 / 900) + BLANKS + jline("", 150.0 / 900) + BLANKS +
	                         jline("", 6.0 / 900) + "Average        0       0       0     100\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
}

namespace {

// The processor control device, answering request 11 from a table; a
// pair not in it makes the request fail.
class FakeProcCtl : public actrep::ProcCtl {
public:
	std::map<std::pair<int, int>, actrep::VectorInfo> answers;
	int queries = 0;

	int cpucount(int&) override { return -1; }
	int vector(int cpu, int vec, actrep::VectorInfo& info) override
	{
		queries++;
		auto it = answers.find({cpu, vec});
		if (it == answers.end())
			return -1;
		info = it->second;
		return 0;
	}
};

// The sample loop run in this process, as actrep runs it after a first
// pass (so no system line): one Samples for the whole run, a pass per
// element of passes over stream, and the kernel check slot given.
// Returns what the passes printed.
std::string report(const std::string& stream, actrep::Settings& set, actrep::Samples& s,
                   const std::vector<std::string>& passes, std::function<void()> kernelcheck)
{
	int fd = memfd_create("stream", 0);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
	lseek(fd, 0, SEEK_SET);
	actrep::Input in(fd);
	actrep::HeaderRead head;
	EXPECT_EQ(actrep::readheader(in, head), 0);
	actrep::Printer printer(set);
	actrep::Report rep(set, s, head.head, printer);
	actrep::Loop loop{set, s, rep, in, nullptr, nullptr, head.head.blocksize, std::move(kernelcheck)};

	std::fflush(stdout);
	FILE* saved = stdout;
	FILE* out = std::tmpfile();
	stdout = out;
	int number = 1;
	for (const std::string& letters : passes) {
		in.seek(static_cast<off_t>(head.head.firstrecord()));
		actrep::sampleloop(loop, actrep::Pass{letters, ++number});
	}
	std::fflush(out);
	stdout = saved;
	std::string text;
	std::rewind(out);
	for (int c; (c = std::fgetc(out)) != EOF;)
		text += static_cast<char>(c);
	std::fclose(out);
	return text;
}

actrep::Settings settings()
{
	return actrep::Settings{};
}

}  // namespace

TEST(VectorNamesInReport, FromTheDeviceAndTheNamelist)
{
	TempTree t;
	std::string kernel = coff({{"locore", 0x100}, {"clockintrhandler", 0xc0001000}, {"kbdintr", 0xc0002000}});
	svadm::UniqueFd kfd(open(t.write("unix", kernel).c_str(), O_RDONLY));
	actrep::Namelist nl;
	ASSERT_EQ(actrep::loadnamelist(kfd.get(), nl), nullptr);

	// The run reports on CPU 3, processor index 2.
	auto dev = std::make_unique<FakeProcCtl>();
	FakeProcCtl* fake = dev.get();
	fake->answers[{2, 0}] = {false, 0xc0001010};   // inside a long name: cut to nine
	fake->answers[{2, 1}] = {false, 0xc0002000};
	fake->answers[{2, 14}] = {true, 0xc0002000};
	fake->answers[{2, 15}] = {false, 0x50};         // below every symbol: hexadecimal
	fake->answers[{0, 255}] = {false, 0xc0002000};  // another processor's: unknown here
	actrep::Settings set = settings();
	set.mpflag = 1;
	set.ncpu = 4;
	set.cpunum = 3;
	set.procctl = std::move(dev);

	ActFile f = ActFile::first();
	for (uint32_t i = 0; i < 3; ++i) {
		char time[16];
		snprintf(time, sizeof time, "08:%.2d:00", i * 5);
		f.sample(time, {{"cpu_idle", 30000 * i}, {"ints[0]", 300 * i}, {"ints[1]", 600 * i},
		                {"ints[14]", 900 * i}, {"ints[15]", 1200 * i}, {"ints[255]", 1500 * i}});
	}
	auto s = std::make_unique<actrep::Samples>();
	int checks = 0;
	std::string out = report(f.file(), set, *s, {"j"}, [&] {
		checks++;
		s->nl = nl;
	});
	auto group = [](const std::vector<double>& rates) {
		const char* names[] = {"clockintr", "kbdintr  ", "shared", "50       ", "unknown"};
		std::string g;
		for (size_t i = 0; i < rates.size(); ++i)
			g += (i ? BLANKS : "") + jline(names[i], rates[i]);
		return g;
	};
	std::vector<double> rates{1, 2, 3, 4, 5};
	EXPECT_EQ(out, "\n08:00:00" + JHEAD + "08:05:00" + group(rates) + "\n" + "08:10:00" + group(rates) + "\n" +
	                       "\nAverage " + group(rates));
	EXPECT_EQ(jline("clockintr", 1), " clockintr     1.00\n");   // one wider than the title's column
	EXPECT_EQ(checks, 1);
	// Each vector was asked of the device once; later lines and the
	// averages took the cached names.
	EXPECT_EQ(fake->queries, 5);
	EXPECT_EQ(s->vecnames.count(), 5);
}

TEST(VectorNamesInReport, CheckRunsAfterTheHeadersOfEveryLaterPass)
{
	ActFile f = threesamples();
	actrep::Settings set = settings();
	auto s = std::make_unique<actrep::Samples>();
	std::vector<size_t> at;   // how much had been printed when the check ran
	std::string out = report(f.file(), set, *s, {"u", "j", "u", "j"}, [&] {
		std::fflush(stdout);
		at.push_back(static_cast<size_t>(std::ftell(stdout)));
	});
	ASSERT_EQ(at.size(), 3u);
	EXPECT_TRUE(out.substr(0, at[0]).ends_with("\n08:00:00" + JHEAD));
	EXPECT_TRUE(out.substr(0, at[1]).ends_with("\n08:00:00" + UHEAD));
	EXPECT_TRUE(out.substr(0, at[2]).ends_with("\n08:00:00" + JHEAD));
	EXPECT_EQ(s->kcheckreq, 2);
}

TEST(VectorNamesInReport, CountModes)
{
	// Vector 3 counts up; vector 4 passes 2^32, which the raw mode
	// shows as a signed number.  The count modes have no Average lines.
	ActFile f = ActFile::first()
	                    .sample("08:00:00", {{"ints[3]", 10}, {"ints[4]", 0xfffffff0}})
	                    .sample("08:05:00", {{"cpu_idle", 30000}, {"ints[3]", 40}, {"ints[4]", 0xfffffff5}})
	                    .sample("08:10:00", {{"cpu_idle", 60000}, {"ints[3]", 100}, {"ints[4]", 3}});
	struct {
		int mode;
		long v[4];   // vectors 3 and 4, first interval, then second
	} cases[] = {
		{actrep::M_RAW, {40, -11, 100, 3}},
		{actrep::M_INTERVAL, {30, 5, 60, 14}},
		{actrep::M_CUMULATIVE, {30, 5, 90, 19}},
	};
	for (const auto& c : cases) {
		actrep::Settings set = settings();
		set.outmode = c.mode;
		auto s = std::make_unique<actrep::Samples>();
		std::string out = report(f.file(), set, *s, {"j"}, nullptr);
		char want[256];
		snprintf(want, sizeof want, "%9s %10ld\n        %9s %10ld\n\n", "", c.v[0], "", c.v[1]);
		std::string i1 = want;
		snprintf(want, sizeof want, "%9s %10ld\n        %9s %10ld\n\n", "", c.v[2], "", c.v[3]);
		EXPECT_EQ(out, "\n08:00:00" + JCOUNTHEAD + "08:05:00" + i1 + "08:10:00" + want + "\n") << c.mode;
		EXPECT_EQ(s->kcheckreq, 1);
	}
}

TEST(VectorNamesInReport, RepeatedLetterAddsOnce)
{
	ActFile f = threesamples();
	actrep::Settings set = settings();
	auto s = std::make_unique<actrep::Samples>();
	std::string out = report(f.file(), set, *s, {"jj"}, nullptr);
	std::string i1 = jline("", 100) + BLANKS + jline("", 0.5) + "\n";
	std::string i2 = jline("", 100) + BLANKS + jline("", 0.02) + "\n";
	std::string avg = "Average " + jline("", 100) + BLANKS + jline("", 0.25) + BLANKS + jline("", 0.01);
	EXPECT_EQ(out, "\n08:00:00" + JHEAD + BLANKS + JHEAD + "\n" + "08:05:00" + i1 + BLANKS + i1 + "\n" +
	                       "08:10:00" + i2 + BLANKS + i2 + "\n" + "\n" + avg + avg);
}
