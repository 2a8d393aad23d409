// actrep's command line: personalities, options, checks and their
// messages, file names and the pass list.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "actfixture.h"
#include "options.h"

using acttest::ActFile;
using acttest::runactrep;
using acttest::sysline;
using svtest::TempTree;

namespace {

// A file of two samples, 08:00 and 08:05, 25% user time between them.
ActFile twosamples()
{
	// The report works on differences: idle 22600 - 100 = 22500 and user 7500 make 30000 ticks, so
	// 25 and 75 percent as in ULINE. The idle count starts at 100, not 0, so a report of raw
	// totals would not match.
	return ActFile::first()
	        .sample("08:00:00", {{"cpu_idle", 100}})
	        .sample("08:05:00", {{"cpu_idle", 22600}, {"cpu_user", 7500}});
}

// The first sample only supplies the base, so its time stands on the heading line. With a single
// interval no Average line is expected, which is why the tests end their text after ULINE.
const std::string UHEAD = "\n08:00:00    %usr    %sys    %wio   %idle (-u)\n";
const std::string ULINE = "08:05:00      25       0       0      75 \n";

const std::string ACTREP_USAGE =
        "usage: actrep [-ubdnycwaqvmprARBghSOL][-o file] t [n]\n"
        "       actrep [-ubdnycwaqvmprARBghSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n";
// Serves two cases: after an invalid option line it ends a status 2 refusal, and without -P it is
// itself the message, with the program name before it and one more line end, at status 1.
const std::string CPU_USAGE =
        "usage: cpuactrep [-ujAIQ] -P num t [n]\n"
        "       cpuactrep [-ujAIQ] -P num [-s hh:mm][-e hh:mm][-i ss][-f file]\n"
        "\n"
        "       cpuactrep: CPU number must be specified with the -P option.\n";
const std::string MP_USAGE =
        "usage: mpactrep [-ubdnycwaqvmprARQBgIFhSOL][-o file] t [n]\n"
        "       mpactrep [-ubdnycwaqvmprARQBgIFhSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n";
const std::string QEL_USAGE =
        "usage: qelactrep [-CXZ] [-ubdnycwaqvmprARQBgIFhS#OTMNLYU][-o file] t [n]\n"
        "       qelactrep [-CXZ] [-ubdnycwaqvmprARQBgIFhS#OTMNLYU][-s hh:mm][-e hh:mm][-i ss][-f file]\n";

// One refused command line: name selects the personality, and err is the whole of standard error,
// compared byte for byte.
struct Case {
	const char* name;
	std::vector<std::string> args;
	std::string err;
	int status;
};

}  // namespace

TEST(Options, Refusals)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	// A directory in the companion's place: for -o D the main file's name is free but D.l cannot
	// be created. The same directory also serves as an -f file that opens but cannot be read.
	t.mkdir("D.l");
	std::string longname(1022, 'x');
	// Some cases mark limits. Equal -s and -e times are already refused. With -K 1, CPU 3 is
	// refused while AcceptedVariants takes CPU 2, so the highest number is the count plus one. The
	// -K and -o pair is given in both orders, as either may be parsed first.
	Case cases[] = {
		{"actrep", {"-z"}, "actrep: invalid option -- 'z'\n" + ACTREP_USAGE, 2},
		{"actrep", {"-f"}, "actrep: option requires an argument -- 'f'\n" + ACTREP_USAGE, 2},
		{"actrep", {"-X", "-f", f}, "actrep: invalid option -- 'X'\n" + ACTREP_USAGE, 2},
		{"mpactrep", {"-j"}, "mpactrep: invalid option -- 'j'\n" + MP_USAGE, 2},
		{"qelactrep", {"-P", "1"}, "qelactrep: invalid option -- 'P'\n" + QEL_USAGE, 2},
		{"cpuactrep", {"-o", "x"}, "cpuactrep: invalid option -- 'o'\n" + CPU_USAGE, 2},
		// Not a usage error: status 1, the text after the program name.
		{"cpuactrep", {"-u", "-f", f}, "cpuactrep: " + CPU_USAGE + "\n", 1},
		{"actrep", {"-f", longname}, "actrep: -f filename arg too big\n", 1},
		{"actrep", {"-o", longname}, "actrep: -o filename arg too big\n", 1},
		{"actrep", {"-K", "4", "-o", "f", "5"}, "actrep: Cannot override number of CPUs\n", 1},
		{"actrep", {"-o", "f", "-K", "4", "5"}, "actrep: Cannot override number of CPUs\n", 1},
		{"actrep", {"-K", "0"}, "actrep: Invalid number of CPUs\n", 1},
		{"actrep", {"-K", "x2"}, "actrep: Invalid number of CPUs\n", 1},
		{"actrep", {"-s", "abc"}, "actrep: abc -- illegal argument for option  s\n", 1},
		{"actrep", {"-e", ":30"}, "actrep: :30 -- illegal argument for option  e\n", 1},
		{"actrep", {"-i", "abc"}, "actrep: abc -- illegal argument for option  i\n", 1},
		{"actrep", {"-s", "8", "-e", "8"},
		 "actrep: Incompatible start and end times specified (etime <= stime)\n", 1},
		{"actrep", {"-s", "9", "-e", "8:59:59"},
		 "actrep: Incompatible start and end times specified (etime <= stime)\n", 1},
		{"actrep", {"-P", "0", "-f", f}, "actrep: Cannot monitor CPU 0\n", 1},
		{"actrep", {"-K", "1", "-P", "3", "-f", f}, "actrep: Cannot monitor CPU 3\n", 1},
		{"actrep", {"-K", "1", "-P", "-2x", "-f", f}, "actrep: Cannot monitor CPU -2x\n", 1},
		{"actrep", {"-P", "2", "-f", f}, "actrep: This is not an ULV system\n", 1},
		{"actrep", {"-P", "A", "-f", f}, "actrep: This is not an ULV system\n", 1},
		{"mpactrep", {"-f", f}, "mpactrep: This is not an ULV system\n", 1},
		{"cpuactrep", {"-K", "2", "-P", "2", "-f", t.path("x")},
		 "cpuactrep: Can't open " + t.path("x") + ".2\n", 1},
		{"cpuactrep", {"-P", "2", "-f", f}, "cpuactrep: This is not an ULV system\n", 1},
		{"actrep", {"0", "3"}, "actrep: Time step and/or number of steps requested are invalid\n", 1},
		{"actrep", {"5", "0"}, "actrep: Time step and/or number of steps requested are invalid\n", 1},
		{"actrep", {"-f", t.path("nope")}, "actrep: Can't open " + t.path("nope") + "\n", 1},
		{"actrep", {"-o", t.path("no/dir/r"), "-f", f}, "actrep: Cannot create file " + t.path("no/dir/r") + "\n", 1},
		{"actrep", {"-o", t.path("D"), "-f", f}, "actrep: Cannot create file " + t.path("D.l") + "\n", 1},
		{"actrep", {"-f", t.path("D.l")}, "actrep: Is a directory\n", 1},   // the header cannot be read
		// Any other name runs as actrep.
		{"sa", {"-z"}, "sa: invalid option -- 'z'\n" + ACTREP_USAGE, 2},
	};
	// Standard output must stay empty, so a refusal has to come before the system line. The
	// failure text reads args[0], so a case needs at least one argument.
	for (const Case& c : cases) {
		auto r = runactrep(t, c.args, c.name);
		EXPECT_EQ(r.out, "") << c.name << " " << c.args[0];
		EXPECT_EQ(r.err, c.err) << c.name << " " << c.args[0];
		EXPECT_EQ(r.status, c.status) << c.name << " " << c.args[0];
	}
}

TEST(Options, AcceptedVariants)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	std::string want = sysline() + UHEAD + ULINE;
	// Every variant must give the same report as the plain one. The failure text reads args[1], so
	// a case needs at least two arguments.
	std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
		{"actrep", {"-f", f}},
		{"actrep", {"-u", "-f", f}},
		{"actrep", {"-i", "0", "-f", f}},          // accepted, no grid
		{"actrep", {"-i", "-5", "-f", f}},
		{"actrep", {"-s", "8", "-f", f}},          // 08:00:00
		{"actrep", {"-s", "7:59:59", "-e", "8:05", "-f", f}},
		{"actrep", {"-K", "1", "-P", "2", "-f", f}},  // count + 1 is accepted
		{"actrep", {"-P", "junk", "-f", f}},       // other texts are ignored
		{"mpactrep", {"-K", "2", "-f", f}},
		{"cpuactrep", {"-K", "2", "-P", "1", "-f", t.path("G")}},
		{"qelactrep", {"-f", f}},
		{"sa", {"-f", f}},
		{"/usr/bin/actrep", {"-f", f}},
	};
	// With -P 1 cpuactrep adds the number to the -f name and opens G.1, so only that file is made,
	// without a companion. It must exist before the loop runs.
	twosamples().write(t, "G.1", false);
	for (const auto& [name, args] : cases) {
		auto r = runactrep(t, args, name);
		EXPECT_EQ(r.out, want) << name << " " << args[0] << " " << args[1];
		EXPECT_EQ(r.err, "") << name;
		EXPECT_EQ(r.status, 0) << name;
	}
	// The installed link names pick their personality too.
	svtest::RunOptions opt;
	// Here the installed path itself is run, so messages begin with that whole path while the
	// personality follows from its last part.
	opt.env["SVADM_ROOT"] = t.root();
	auto r = svtest::run(svtest::bin("cpuactrep"), {"-u"}, opt);
	EXPECT_EQ(r.err, svtest::bin("cpuactrep") + ": " + CPU_USAGE + "\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Options, MissingFieldsOfAClockTimeAreZero)
{
	// -e 8:06 after -s 8:04:30 means 08:06:00 (its own fields only).
	TempTree t;
	// If the 30 seconds of -s carried over into -e, the end would be 08:06:30 and the third sample
	// would add a line. It is there to show that they do not.
	std::string f = ActFile::first()
	                        .sample("08:04:30", {{"cpu_idle", 0}})
	                        .sample("08:06:00", {{"cpu_idle", 9000}})
	                        .sample("08:06:30", {{"cpu_idle", 12000}})
	                        .write(t, "F");
	auto r = runactrep(t, {"-s", "8:04:30", "-e", "8:06", "-f", f});
	EXPECT_EQ(r.out, sysline() + "\n08:04:30    %usr    %sys    %wio   %idle (-u)\n"
	                             "08:06:00       0       0       0     100 \n");
}

TEST(Options, DailyFileOfToday)
{
	TempTree t;
	time_t now = time(nullptr);
	struct tm tm {};
	gmtime_r(&now, &tm);
	char day[8];
	// The day has two digits, so the 7th gives sa07. It is taken in UTC and matches only if actrep
	// runs in the same zone.
	snprintf(day, sizeof day, "%.2d", tm.tm_mday);
	// No file exists yet, so the error shows the name actrep built; the same call must succeed
	// once that file is written.
	auto r = runactrep(t, {});
	EXPECT_EQ(r.err, "actrep: Can't open " + t.path("/usr/adm/sa/sa") + day + "\n");
	twosamples().write(t, std::string("/usr/adm/sa/sa") + day);
	r = runactrep(t, {});
	EXPECT_EQ(r.out, sysline() + UHEAD + ULINE);
	EXPECT_EQ(r.status, 0);
	// cpuactrep's daily file carries the CPU number.
	twosamples().write(t, std::string("/usr/adm/sa/sa") + day + ".3");
	// The number follows the day, as in sa07.3. Giving -K keeps the run from depending on a
	// processor control device.
	r = runactrep(t, {"-K", "4", "-P", "3"}, "cpuactrep");
	EXPECT_EQ(r.out, sysline() + UHEAD + ULINE);
}

TEST(Options, AllSectionsReplaceTheList)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	// Collects the section letters in printed order: each heading ends like " (-u)", and the
	// letter lies three bytes past the start of the match.
	auto suffixes = [](const std::string& out) {
		std::string s;
		for (size_t p = out.find(" (-"); p != std::string::npos; p = out.find(" (-", p + 1))
			s += out[p + 3];
		return s;
	};
	auto a = runactrep(t, {"-A", "-f", f});
	EXPECT_EQ(suffixes(a.out), "ubdnycwaqvmprBRgh");
	// Letters before or after A in the same argument add no pass of their own: the output must
	// equal that of -A alone.
	EXPECT_EQ(runactrep(t, {"-uA", "-f", f}).out, a.out);
	EXPECT_EQ(runactrep(t, {"-cAy", "-f", f}).out, a.out);
	EXPECT_EQ(suffixes(runactrep(t, {"-A", "-f", f}, "qelactrep").out), "ubdnycwaqvmprRQBgIFh");
	twosamples().write(t, "F.1", false);
	acttest::installkernel(t);   // cpuactrep's list has j
	EXPECT_EQ(suffixes(runactrep(t, {"-K", "2", "-P", "1", "-A", "-f", f}, "cpuactrep").out), "ujIQ");
	// Letters in command-line order, repeats kept, one pass each; the
	// system line comes once.
	EXPECT_EQ(suffixes(runactrep(t, {"-cuc", "-f", f}).out), "cuc");
	// Thirty passes are more than there are letters in the usage text, so the list cannot be sized
	// by the number of distinct sections.
	std::string many(30, 'u');
	auto r = runactrep(t, {"-" + many, "-f", f});
	EXPECT_EQ(suffixes(r.out), many);
	EXPECT_EQ(r.out.find("Linux"), r.out.rfind("Linux"));
}

namespace {

// A processor control device that answers request 0 with count, or
// fails it.
class FakeCtl : public actrep::ProcCtl {
public:
	explicit FakeCtl(int count) : count_(count) {}
	int cpucount(int& n) override
	{
		// A negative count stands for a device that opens but fails the request; n is then left
		// untouched.
		if (count_ < 0)
			return -1;
		n = count_;
		return 0;
	}
	int vector(int, int, actrep::VectorInfo&) override { return -1; }

private:
	int count_;
};

// Outcome of one setup() call: status -1 means carry on with set, any other value is the exit
// status.
struct SetupResult {
	int status;
	std::string err;
	actrep::Settings set;
};

// Takes args by value because setup() wants writable strings; argv points into them, so they must
// outlive the call. The closing null pointer is not counted in argc.
SetupResult runsetup(std::vector<std::string> args, int count)
{
	std::vector<char*> argv;
	for (auto& a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	SetupResult r;
	testing::internal::CaptureStderr();
	// Stands in for opening the device: 0 gives no device, a positive count one that answers, a
	// negative one that fails.
	r.status = actrep::setup(r.set, static_cast<int>(args.size()), argv.data(), [count] {
		return count == 0 ? nullptr : std::make_unique<FakeCtl>(count);
	});
	r.err = testing::internal::GetCapturedStderr();
	return r;
}

}  // namespace

TEST(Options, ProcessorControlDevice)
{
	// A device that answers makes a multiprocessor system: every
	// processor is reported unless -P names one.
	auto r = runsetup({"actrep", "-f", "F"}, 4);
	EXPECT_EQ(r.status, -1);
	EXPECT_EQ(r.set.mpflag, 1);
	EXPECT_EQ(r.set.ncpu, 4);
	EXPECT_TRUE(r.set.allcpus);
	EXPECT_EQ(r.set.cpuarg, "A");
	ASSERT_TRUE(r.set.procctl);

	r = runsetup({"cpuactrep", "-P", "5", "-f", "F"}, 4);
	EXPECT_EQ(r.status, -1);
	// Only the main file takes the CPU number; the companion keeps the plain name. CPU 5 passes
	// with 4 processors since the limit is 4 + 1, and 6 below is the first refused.
	EXPECT_EQ(r.set.infile, "F.5");
	EXPECT_EQ(r.set.incomp, "F.l");
	EXPECT_FALSE(r.set.allcpus);

	r = runsetup({"cpuactrep", "-P", "6", "-f", "F"}, 4);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "cpuactrep: Cannot monitor CPU 6\n");

	r = runsetup({"actrep"}, -1);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "actrep: cannot determine number of processors\n");

	// -K skips the probe.
	r = runsetup({"actrep", "-K", "2", "-P", "3", "5"}, -1);
	EXPECT_EQ(r.status, -1);
	EXPECT_FALSE(r.set.procctl);
	EXPECT_TRUE(r.set.live);
	// One interval needs a sample at each end, so a step without a count gives 2.
	EXPECT_EQ(r.set.nsamples, 2);
}

TEST(Options, UnansweringDeviceIsAnError)
{
	// An /dev/at1 that opens but does not answer the count request.
	TempTree t;
	// An empty regular file opens but cannot answer a device request. F does not exist either, so
	// the message also shows that the processor count is settled before the input is opened.
	t.write("/dev/at1", "");
	auto r = runactrep(t, {"-f", "F"});
	EXPECT_EQ(r.err, "actrep: cannot determine number of processors\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Options, OutputThatCannotBeWrittenFails)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	svtest::RunOptions opt;
	opt.env["SVADM_ROOT"] = t.root();
	// Writes to /dev/full fail with "No space left on device". The shell only sets up the
	// redirection: $0 is the program and $1 the file, and exec makes the status and messages
	// actrep's own.
	auto r = svtest::run("/bin/sh", {"-c", "exec \"$0\" -f \"$1\" >/dev/full", svtest::bin("actrep"), f}, opt);
	EXPECT_EQ(r.err, svtest::bin("actrep") + ": stdout: No space left on device\n");
	EXPECT_EQ(r.status, 1);
}
