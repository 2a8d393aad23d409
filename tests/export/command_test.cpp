// actexport's command line: actrep's messages and statuses for bad
// options, files and headers; the default section and file; write
// errors, on standard output and on -o, which leave the old file in
// place; the metric names.
#include <gtest/gtest.h>

#include <ctime>
#include <dirent.h>

#include "exporter.h"
#include "exptest.h"

using acttest::ActFile;
using exptest::runexport;
using svtest::TempTree;

namespace {

const std::string USAGE =
	"usage: actexport [-T format] [-o file] [-ubdnycwaqvmprARBghjtIQFSOL] t [n]\n"
	"       actexport [-T format] [-o file] [-ubdnycwaqvmprARBghjtIQFSOL][-s hh:mm][-e hh:mm][-i ss][-f file]\n"
	"       format: csv (the default), json, openmetrics, textfile or svg\n";

ActFile twosamples()
{
	return ActFile::first()
	        .sample("08:00:00", {{"cpu_idle", 100}})
	        .sample("08:05:00", {{"cpu_idle", 22600}, {"cpu_user", 7500}});
}

// The names in a directory other than . and ..
std::vector<std::string> names(const std::string& dir)
{
	std::vector<std::string> n;
	DIR* d = opendir(dir.c_str());
	while (dirent* e = d ? readdir(d) : nullptr)
		if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
			n.push_back(e->d_name);
	if (d)
		closedir(d);
	std::sort(n.begin(), n.end());
	return n;
}

}  // namespace

TEST(ExportCommand, Refusals)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	std::string bad = ActFile::second(-28, 0).sample("08:00:00").write(t, "B");
	struct {
		std::vector<std::string> args;
		std::string err;
		int status;
	} cases[] = {
		{{"-T", "xml", "-f", f}, "actexport: unknown format xml\n" + USAGE, 2},
		{{"-T"}, "actexport: option requires an argument -- 'T'\n" + USAGE, 2},
		{{"-z"}, "actexport: invalid option -- 'z'\n" + USAGE, 2},
		{{"-X", "-f", f}, "actexport: invalid option -- 'X'\n" + USAGE, 2},     // qelactrep's only
		{{"-P", "1", "-f", f}, "actexport: invalid option -- 'P'\n" + USAGE, 2},
		{{"-f", t.path("nope")}, "actexport: Can't open " + t.path("nope") + "\n", 1},
		{{"-f", std::string(1030, 'x')}, "actexport: -f filename arg too big\n", 1},
		{{"-s", "abc", "-f", f}, "actexport: abc -- illegal argument for option  s\n", 1},
		{{"-i", "x", "-f", f}, "actexport: x -- illegal argument for option  i\n", 1},
		{{"-s", "9", "-e", "8", "-f", f}, "actexport: Incompatible start and end times specified (etime <= stime)\n", 1},
		{{"0", "3"}, "actexport: Time step and/or number of steps requested are invalid\n", 1},
		{{"-f", bad}, "actexport: " + bad + ": bad activity file header\n", 1},
		{{"-o", f, "-f", f}, "actexport: ofile same as ffile\n", 1},
		{{"-o", t.path("F.l"), "-f", f}, "actexport: ofile same as ffile\n", 1},   // nor its companion
		{{"-o", "", "-f", f}, "actexport:  -- illegal argument for option  o\n", 1},
		{{"-o", t.path("no/dir/out"), "-f", f}, "actexport: " + t.path("no/dir/out") + ": No such file or directory\n", 1},
	};
	for (const auto& c : cases) {
		auto r = runexport(t, c.args);
		EXPECT_EQ(r.out, "") << c.args[0];
		EXPECT_EQ(r.err, c.err) << c.args[0];
		EXPECT_EQ(r.status, c.status) << c.args[0];
	}
	EXPECT_EQ(t.read("F"), twosamples().file());   // nothing overwritten
}

TEST(ExportCommand, TodaysFileAndSectionUByDefault)
{
	TempTree t;
	time_t now = time(nullptr);
	struct tm tm {};
	gmtime_r(&now, &tm);
	char name[32];
	std::snprintf(name, sizeof name, "/usr/adm/sa/sa%.2d", tm.tm_mday);
	exptest::sampleday(t, name);
	auto r = runexport(t, {});
	EXPECT_EQ(r.status, 0) << r.err;
	auto rows = exptest::parsecsv(r.out);
	ASSERT_GT(rows.size(), 4u * 70);
	for (size_t i = 1; i < rows.size(); ++i)
		EXPECT_EQ(rows[i][2], "u");
	// Repeated letters give one set of rows; -A the sections of actrep -A.
	EXPECT_EQ(runexport(t, {"-uuu"}).out, r.out);
	std::string seen;
	for (const auto& row : exptest::parsecsv(runexport(t, {"-A"}).out))
		if (row.size() == 6 && seen.find(row[2]) == std::string::npos && row[2] != "section")
			seen += row[2];
	EXPECT_EQ(seen, "ubdnycwaqvmprBRgh");
}

TEST(ExportCommand, WriteErrorsFailAndLeaveTheOldFile)
{
	TempTree t;
	std::string f = twosamples().write(t, "F");
	svtest::RunOptions opt;
	opt.env["SVADM_ROOT"] = t.root();
	auto full = svtest::run("/bin/sh", {"-c", "exec \"$0\" -f \"$1\" >/dev/full", svtest::bin("actexport"), f}, opt);
	EXPECT_EQ(full.err, svtest::bin("actexport") + ": stdout: No space left on device\n");
	EXPECT_EQ(full.status, 1);

	// A file size limit makes the write fail part way: the old file
	// stays as it was and no temporary file is left.
	std::string day = exptest::sampleday(t, "/day/sa05");
	std::string dir = t.mkdir("out");
	t.write("out/day.csv", "old\n");
	for (const char* format : {"csv", "json", "openmetrics", "textfile", "svg"}) {
		auto r = svtest::run("/bin/sh",
		                     {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" -T \"$1\" -A -o \"$2\" -f \"$3\"",
		                      svtest::bin("actexport"), format, dir + "/day.csv", day},
		                     opt);
		// OpenMetrics spools each family to a temporary file first.
		std::string failed = std::string(format) == "openmetrics" ? "temporary file" : dir + "/day.csv";
		EXPECT_EQ(r.err, svtest::bin("actexport") + ": " + failed + ": File too large\n") << format;
		EXPECT_EQ(r.status, 1) << format;
		EXPECT_EQ(t.read("out/day.csv"), "old\n") << format;
		EXPECT_EQ(names(dir), std::vector<std::string>{"day.csv"}) << format;
	}
	// A good run replaces it, readable by others as a new file would be.
	auto ok = exptest::runexport(t, {"-o", dir + "/day.csv", "-f", day});
	EXPECT_EQ(ok.status, 0) << ok.err;
	EXPECT_EQ(t.read("out/day.csv"), exptest::runexport(t, {"-f", day}).out);
	EXPECT_EQ(names(dir), std::vector<std::string>{"day.csv"});
}

TEST(ExportCommand, MetricNames)
{
	struct {
		char letter;
		const char* title;
		const char* metric;
	} cases[] = {
		{'u', "%usr", "svadm_u_pct_usr"},
		{'d', "r+w/s", "svadm_d_r_w_per_s"},
		{'c', "scall/s", "svadm_c_scall_per_s"},
		{'n', "(hit %)", "svadm_n__hit_pct__"},
		{'Q', "%pltoCPU", "svadm_Q_pct_pltoCPU"},
		{'v', "proc-sz", "svadm_v_proc_sz"},
		{'I', "IOcpuints/s", "svadm_I_IOcpuints_per_s"},
		{'L', "sp-acq/s", "svadm_L_sp_acq_per_s"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(actexport::metricname(c.letter, c.title), c.metric);
	// Every column of every section has a name of its own.
	for (char letter : std::string("ubdnycwaqvmprBRghjtIQFSOL")) {
		const actrep::Section* s = actrep::findsection(letter);
		ASSERT_TRUE(s);
		std::set<std::string> metrics;
		for (const actexport::Column& col : actexport::columns(*s)) {
			EXPECT_TRUE(metrics.insert(col.metric).second) << col.metric;
			EXPECT_EQ(col.metric.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
			          std::string::npos);
		}
		EXPECT_FALSE(metrics.empty()) << letter;
	}
}
