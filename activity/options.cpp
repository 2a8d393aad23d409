/*
 * Turns a command line into the settings of a run. The name the program was invoked under picks a
 * row of a table, which supplies the getopt string, the usage text and the letters that A expands
 * to. Parsing, checking and file naming then work in that order on one Settings object: the checks
 * rely on flags that parsing sets, and the file names on the processor number and the mode.
 * Parsing and checking return -1 to go on, or an exit status to stop. Giving up set-id privileges
 * is a separate call.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unistd.h>

#include "root.h"

namespace actrep {

namespace {

// The first row is the fallback of both lookups, so its place matters. A letter without a case in
// parseoptions() is added to the section list.
constexpr Program personalities[] = {
	{"actrep", P_ACTREP, "?ubdnycwaqvmprBRghAjtIQFo:s:e:i:f:P:SOLK:", "ubdnycwaqvmprBRgh",
	 "usage: actrep [-ubdnycwaqvmprARBghSOL][-o file] t [n]\n"
	 "       actrep [-ubdnycwaqvmprARBghSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n"},
	{"cpuactrep", P_CPUACTREP, "?ujIQARs:e:i:f:P:K:", "ujIQ",
	 "usage: cpuactrep [-ujAIQ] -P num t [n]\n"
	 "       cpuactrep [-ujAIQ] -P num [-s hh:mm][-e hh:mm][-i ss][-f file]\n"
	 "\n"
	 "       cpuactrep: CPU number must be specified with the -P option.\n"},
	{"mpactrep", P_MPACTREP, "?ubdnycwaqvmprRQBgIFhAto:s:e:i:f:SOLK:", "ubdnycwaqvmprRQBgIFh",
	 "usage: mpactrep [-ubdnycwaqvmprARQBgIFhSOL][-o file] t [n]\n"
	 "       mpactrep [-ubdnycwaqvmprARQBgIFhSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n"},
	{"qelactrep", P_QELACTREP, "?ubdnycwaqvmprRQBgIFhAto:s:e:i:f:S#OTMNLYUZXCK:", "ubdnycwaqvmprRQBgIFh",
	 "usage: qelactrep [-CXZ] [-ubdnycwaqvmprARQBgIFhS#OTMNLYU][-o file] t [n]\n"
	 "       qelactrep [-CXZ] [-ubdnycwaqvmprARQBgIFhS#OTMNLYU][-s hh:mm][-e hh:mm][-i ss][-f file]\n"},
};

const Program& desc(int personality)
{
	for (const Program& d : personalities)
		if (d.personality == personality)
			return d;
	return personalities[0];
}

// The leading decimal number of s, as atoi reads it (blanks, a sign,
// digits), held to the range of an int instead of overflowing.
int atoiclamp(const char* s)
{
	while (std::isspace(static_cast<unsigned char>(*s)))
		++s;
	bool neg = *s == '-';
	if (*s == '-' || *s == '+')
		++s;
	// Digits stop being added once v passes INT_MAX, so v stays below about 2.2e10 and cannot
	// overflow a long long: "99999999999" stops at 9999999999 and comes back as INT_MAX.
	long long v = 0;
	for (; std::isdigit(static_cast<unsigned char>(*s)); ++s)
		if (v <= INT_MAX)
			v = v * 10 + (*s - '0');
	if (neg)
		v = -v;
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

// Reads "hh[:mm[:ss]]": up to three decimal fields joined by colons, each
// as scanf's %d reads one.  Fields that are absent count as 0.  Returns
// the number of fields read.
int readclock(const char* s, double& secs)
{
	// "8:30" gives 8 x 3600 + 30 x 60 = 30600 and returns 2. Text after the last field read is
	// ignored.
	static constexpr double scale[] = {3600, 60, 1};
	secs = 0;
	int n = 0;
	for (; n < 3; ++n) {
		if (n > 0) {
			if (*s != ':')
				break;
			++s;
		}
		const char* p = s;
		while (std::isspace(static_cast<unsigned char>(*p)))
			++p;
		if (*p == '-' || *p == '+')
			++p;
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			break;
		// The number is converted from s, not p, so that a sign already stepped over still counts.
		secs += scale[n] * atoiclamp(s);
		while (std::isdigit(static_cast<unsigned char>(*p)))
			++p;
		s = p;
	}
	return n;
}

void illegal(const Settings& set, const char* arg, int opt)
{
	std::fprintf(stderr, "%s: %s -- illegal argument for option  %c\n", set.progname.c_str(), arg, opt);
}

int fail(const Settings& set, const char* text)
{
	std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), text);
	return 1;
}

// A file name and its companion must each fit a 1024-byte buffer.
bool fits(const char* name)
{
	// The 2 is for the ".l" of the companion: the longest name accepted has 1021 characters, which
	// makes 1023 with the suffix and leaves one byte for the NUL.
	return std::strlen(name) + 2 < 1024;
}

// The daily file of today: saDD, or saDD.N for cpuactrep.
void dailynames(Settings& set)
{
	time_t now = time(nullptr);
	struct tm tm {};
	localtime_r(&now, &tm);
	char day[16];
	std::snprintf(day, sizeof day, "%.2d", tm.tm_mday);
	std::string base = svadm::rootpath("/usr/adm/sa/sa") + day;
	set.infile = base;
	if (set.personality == P_CPUACTREP)
		set.infile += "." + std::to_string(set.cpunum);
	// The companion carries no processor suffix: on the 5th, processor 2 reads sa05.2 together
	// with sa05.l.
	set.incomp = base + ".l";
}

}  // namespace

const char* usage(int personality)
{
	return desc(personality).usage;
}

const char* fulllist(int personality)
{
	return desc(personality).full;
}

bool startrun(Settings& set, const char* argv0)
{
	svadm::rootinit();
	set.progname = argv0;
	// The effective group has to be saved before setgid() replaces it. The group is given up
	// before the user, because a process that has dropped root may no longer change its group.
	set.savedegid = getegid();
	if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
		std::fprintf(stderr, "%s: %s\n", argv0, std::strerror(errno));
		return false;
	}
	return true;
}

const Program& program(const char* argv0)
{
	const char* slash = std::strrchr(argv0, '/');
	const char* base = slash ? slash + 1 : argv0;
	for (const Program& d : personalities)
		if (std::strcmp(base, d.name) == 0)
			return d;
	return personalities[0];
}

int parseoptions(Settings& set, const Program& prog, int argc, char** argv, const ExtraOption& extra)
{
	set.progname = argv[0];
	set.personality = prog.personality;
	// "+": options end at the first operand, as the system's getopt does.
	std::string optstring = std::string("+") + prog.optstring;

	bool hasO = false;
	// Zero makes glibc's getopt start afresh, so a second parse in the same process does not
	// resume where the first ended.
	optind = 0;
	int c;
	while ((c = getopt(argc, argv, optstring.c_str())) != -1) {
		// The extra handler comes before the switch, so it can take over a letter handled there.
		// It is not called for '?'.
		if (extra && c != '?') {
			if (std::optional<int> st = extra(c, optarg)) {
				if (*st >= 0)
					return *st;
				continue;
			}
		}
		switch (c) {
		case 'f':
			if (!fits(optarg)) {
				std::fprintf(stderr, "%s: -f filename arg too big\n", set.progname.c_str());
				return 1;
			}
			set.hasfile = true;
			set.infile = optarg;
			set.incomp = set.infile + ".l";
			break;
		case 'o':
			// -o and -K exclude each other in either order; each case tests the flag the other one
			// sets.
			if (set.hasK)
				return fail(set, "Cannot override number of CPUs");
			if (!fits(optarg)) {
				std::fprintf(stderr, "%s: -o filename arg too big\n", set.progname.c_str());
				return 1;
			}
			hasO = true;
			set.recording = true;
			set.recfile = optarg;
			set.reccomp = set.recfile + ".l";
			break;
		case 'K':
			if (hasO)
				return fail(set, "Cannot override number of CPUs");
			if (atoiclamp(optarg) < 1)
				return fail(set, "Invalid number of CPUs");
			set.hasK = true;
			set.ncpu = atoiclamp(optarg);
			set.mpflag = 1;
			break;
		case 'P':
			set.hascpuopt = true;
			set.cpuarg = std::string(optarg).substr(0, 9);
			// atoiclamp() gives 0 for "0" and for text without a number alike, so "0" is compared
			// as text. It then counts as given and is refused by checkoptions(), while a word
			// other than "A" sets neither flag.
			if (atoiclamp(optarg) != 0 || std::strcmp(optarg, "0") == 0) {
				set.cpunum = atoiclamp(optarg);
				set.cpugiven = true;
			} else if (std::strcmp(optarg, "A") == 0) {
				set.allcpus = true;
			}
			break;
		case 's':
		case 'e': {
			double secs = 0;
			if (readclock(optarg, secs) < 1) {
				illegal(set, optarg, c);
				return 1;
			}
			(c == 's' ? set.stime : set.etime) = static_cast<float>(secs);
			(c == 's' ? set.hasstart : set.hasend) = true;
			break;
		}
		case 'i': {
			float v = 0;
			if (std::sscanf(optarg, "%f", &v) != 1) {
				illegal(set, optarg, c);
				return 1;
			}
			// A zero or negative interval is accepted but changes nothing.
			if (v > 0) {
				set.interval = v;
				set.hasinterval = true;
			}
			break;
		}
		case 'X':
			// -X, -Z and -C set the same field, so the last one given wins.
			set.outmode = M_RAW;
			break;
		case 'Z':
			set.outmode = M_INTERVAL;
			break;
		case 'C':
			set.outmode = M_CUMULATIVE;
			break;
		case '?':
			std::fputs(prog.usage, stderr);
			return 2;
		default:
			set.sections += static_cast<char>(c);
			break;
		}
	}

	// The operands: none for file mode, t [n] for live mode.
	int nargs = argc - optind;
	if (nargs > 0) {
		set.live = true;
		set.tstep = atoiclamp(argv[optind]);
		// Rates need a sample at both ends of an interval, so n intervals take n + 1 samples: "5
		// 3" gives a step of 5 and 4 samples. INT_MAX is kept as it is because adding 1 would
		// overflow.
		set.nsamples = 2;
		if (nargs >= 2) {
			int n = atoiclamp(argv[optind + 1]);
			set.nsamples = n == INT_MAX ? n : n + 1;
		}
	}

	if (set.sections.empty())
		set.sections = "u";
	// The full list replaces everything gathered, including letters given beside A.
	if (set.sections.find('A') != std::string::npos)
		set.sections = prog.full;
	return -1;
}

int checkoptions(Settings& set, const ProbeOpen& probe)
{
	if (set.personality == P_CPUACTREP && !set.hascpuopt)
		return fail(set, usage(P_CPUACTREP));
	if (set.personality == P_MPACTREP) {
		set.allcpus = true;
		set.cpuarg = "A";
	}
	if (set.hasstart && set.hasend && set.etime <= set.stime)
		return fail(set, "Incompatible start and end times specified (etime <= stime)");
	// -K has already set the count and mpflag, so the device is not opened. When the probe returns
	// null, both keep their values and the checks below decide whether the run can go on.
	if (!set.hasK) {
		set.procctl = probe();
		if (set.procctl) {
			int n = 0;
			if (set.procctl->cpucount(n) < 0)
				return fail(set, "cannot determine number of processors");
			set.ncpu = n;
			set.mpflag = 1;
		}
	}
	// This has to follow the probe, which may supply ncpu. While ncpu is 0 only the lower bound is
	// tested.
	if (set.cpugiven && (set.cpunum < 1 || (set.ncpu > 0 && set.cpunum > set.ncpu + 1))) {
		std::fprintf(stderr, "%s: Cannot monitor CPU %s\n", set.progname.c_str(), set.cpuarg.c_str());
		return 1;
	}
	if ((set.cpugiven || set.allcpus) && set.mpflag == 0)
		return fail(set, "This is not an ULV system");
	// With no processor chosen and a known count, the run covers all processors.
	if (!set.cpugiven && !set.allcpus && set.ncpu != 0) {
		set.allcpus = true;
		set.cpuarg = "A";
	}
	if (set.live && (set.tstep < 1 || set.nsamples < 2))
		return fail(set, "Time step and/or number of steps requested are invalid");
	return -1;
}

void namefiles(Settings& set)
{
	if (set.personality == P_CPUACTREP && set.hasfile) {
		// Only infile gets the suffix: "-f day -P 2" reads day.2, while incomp stays day.l as
		// parsing set it.
		std::string named = set.infile + "." + std::to_string(set.cpunum);
		if (named.size() < 1024)
			set.infile = named;
	}
	if (!set.live && !set.hasfile)
		dailynames(set);
}

int setup(Settings& set, const Program& prog, int argc, char** argv, const ProbeOpen& probe,
          const ExtraOption& extra)
{
	int status = parseoptions(set, prog, argc, argv, extra);
	// A later step runs only while the status is negative, so an exit status from parsing is
	// returned unchanged.
	if (status < 0)
		status = checkoptions(set, probe);
	if (status < 0)
		namefiles(set);
	return status;
}

int setup(Settings& set, int argc, char** argv, const ProbeOpen& probe)
{
	return setup(set, program(argv[0]), argc, argv, probe, {});
}

}  // namespace actrep
