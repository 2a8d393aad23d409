// svadm as a machine gets it: installed into a stage directory (DESTDIR),
// and as the Debian package, unpacked and installed by dpkg under a root
// of its own.  From either place alone (SVADM_ROOT at that root) the
// programs report on this machine, collect a day's file and format a
// floppy image, every page reads, and what was put there is exactly what
// the manifest lists and what removal takes away again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "image.h"
#include "run.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace {

const std::string prefix = SVADM_PREFIX;
const std::string bindir = prefix + "/" SVADM_BINDIR_REL;
const std::string mandir = prefix + "/" SVADM_MANDIR_REL;

// Runs a tool found on the search path.
svtest::RunResult tool(const std::string& name, std::vector<std::string> args, const svtest::RunOptions& o = {})
{
	args.insert(args.begin(), name);
	return svtest::run("/usr/bin/env", args, o);
}

std::vector<std::string> lines(const std::string& text)
{
	std::vector<std::string> v;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		v.push_back(l);
	return v;
}

// Every entry under dir that is no directory (links to directories
// included), as an absolute path with dir for its root: "/usr/bin/actrep".
std::set<std::string> entries(const std::string& dir)
{
	std::set<std::string> s;
	for (const auto& e : fs::recursive_directory_iterator(dir))
		if (e.is_symlink() || !e.is_directory())
			s.insert(e.path().string().substr(dir.size()));
	return s;
}

// The names in dir ("actrep", "cpuactrep", ...).
std::set<std::string> names(const std::string& dir)
{
	std::set<std::string> s;
	for (const auto& e : fs::directory_iterator(dir))
		s.insert(e.path().filename().string());
	return s;
}

// Installs this build's component into stage and returns the entries of
// its manifest.
std::set<std::string> install(const std::string& stage, const std::string& component)
{
	svtest::RunOptions o;
	o.env["DESTDIR"] = stage;
	svtest::RunResult r = svtest::run(SVADM_CMAKE, {"--install", SVADM_BUILD, "--component", component}, o);
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(r.err, "");
	std::ifstream in(std::string(SVADM_BUILD) + "/install_manifest_" + component + ".txt");
	std::set<std::string> s;
	for (std::string l; std::getline(in, l);)
		s.insert(l);
	return s;
}

std::string today()
{
	time_t now = time(nullptr);
	struct tm tm;
	gmtime_r(&now, &tm);
	char buf[64];
	std::snprintf(buf, sizeof buf, "%.2d/%.2d/%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
	return buf;
}

std::string dayfile()
{
	time_t now = time(nullptr);
	struct tm tm;
	gmtime_r(&now, &tm);
	char buf[32];
	std::snprintf(buf, sizeof buf, "/usr/adm/sa/sa%.2d", tm.tm_mday);
	return buf;
}

// What one daily collection leaves in the real directory /var/adm/sa,
// with the link and the collector's lock: the day's file and companion,
// and a pair per processor of this machine (saDD.N, N from 1).
std::set<std::string> collected(const std::string& day)
{
	std::set<std::string> s{"/usr/adm", "/var/adm/sa/actcol.lock"};
	std::ifstream stat("/proc/stat");
	std::string line;
	int cpus = 0;
	while (std::getline(stat, line))
		cpus += line.starts_with("cpu") && line.size() > 3 && std::isdigit(static_cast<unsigned char>(line[3]));
	for (int n = 0; n <= cpus; ++n) {
		std::string f = "/var/adm/sa" + day + (n ? "." + std::to_string(n) : "");
		s.insert(f);
		s.insert(f + ".l");
	}
	return s;
}

// The system line actrep starts its report with, for a record of today.
std::string systemline()
{
	struct utsname u;
	uname(&u);
	return std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.machine + "    " + today();
}

// Checks a report of section u: the system line, the header, intervals
// lines and, with two or more, the Average line; each line's four
// percentages make about 100.
void expectureport(const std::string& out, size_t intervals)
{
	std::vector<std::string> l = lines(out);
	ASSERT_EQ(l.size(), 4 + intervals + (intervals >= 2 ? 2 : 0)) << out;
	EXPECT_EQ(l[0], "");
	EXPECT_EQ(l[1], systemline());
	EXPECT_EQ(l[2], "");
	auto stamped = [](const std::string& line) {
		int h, m, s;
		return line.size() > 8 && line[2] == ':' && line[5] == ':' &&
		       std::sscanf(line.c_str(), "%2d:%2d:%2d", &h, &m, &s) == 3;
	};
	EXPECT_TRUE(stamped(l[3])) << l[3];
	EXPECT_EQ(l[3].substr(8), "    %usr    %sys    %wio   %idle (-u)");
	auto percentages = [](const std::string& line) {
		int u, y, w, i;
		ASSERT_EQ(std::sscanf(line.c_str() + 8, "%d %d %d %d", &u, &y, &w, &i), 4) << line;
		EXPECT_GE(u + y + w + i, 98) << line;
		EXPECT_LE(u + y + w + i, 102) << line;
	};
	for (size_t k = 0; k < intervals; ++k) {
		EXPECT_TRUE(stamped(l[4 + k])) << l[4 + k];
		percentages(l[4 + k]);
	}
	if (intervals >= 2) {
		EXPECT_EQ(l[4 + intervals], "");
		EXPECT_TRUE(l.back().starts_with("Average ")) << l.back();
		percentages(l.back());
	}
}

// Runs what an administrator first tries on a machine that holds root as
// its own: a live report, a day's collection and its report, a floppy
// image formatted, every page read.
void worksfrom(const std::string& root)
{
	SCOPED_TRACE(root);
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = root;
	const std::string bin = root + bindir + "/";

	// actrep starts /usr/lib/sa/actcol: the root's own.
	svtest::RunResult r = svtest::run(bin + "actrep", {"-u", "1", "2"}, o);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	expectureport(r.out, 2);

	// Two samples a second apart; their one interval can come out empty
	// (and be dropped) when both fall in one clock tick.
	r = svtest::run(bin + "actcol", {"-d", "1", "2"}, o);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(fs::is_regular_file(root + dayfile())) << dayfile();
	r = svtest::run(bin + "actrep", {"-u"}, o);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	if (lines(r.out).size() == 4)
		expectureport(r.out, 0);
	else
		expectureport(r.out, 1);

	// flpinit starts the root's own format, which fills the image with
	// 0xF6 before flpinit writes the file system.  It seizes the disk, as
	// every DOS command does, by a lock file in the root's /tmp, which
	// every system has and no install makes: made here, and taken away
	// again with the lock.
	const bool madetmp = fs::create_directories(root + "/tmp");
	fs::permissions(root + "/tmp", fs::perms::all | fs::perms::sticky_bit);
	svtest::TempTree t;
	std::string img = t.write("floppy.img", std::string(1474560, '\0'));
	r = svtest::run(bin + "flpinit", {"-f", img}, o);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out,
	          "\nFormatting...Format complete \n\n   1457664 bytes total disk space\n   1457664 bytes available "
	          "on disk\n\n");
	EXPECT_EQ(dosimg::fsck(img), "");
	std::string disk = t.read("floppy.img");
	EXPECT_EQ(static_cast<uint8_t>(disk[21]), 0xF0);
	EXPECT_EQ(static_cast<uint8_t>(disk.back()), 0xF6);
	if (madetmp)
		fs::remove_all(root + "/tmp");

	// Every page reads.
	svtest::RunOptions m;
	m.env = {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}};
	size_t pages = 0;
	for (const char* section : {"/man1", "/man8"}) {
		for (const std::string& page : names(root + mandir + section)) {
			SCOPED_TRACE(page);
			r = tool("man", {"-l", root + mandir + section + "/" + page}, m);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);
			++pages;
		}
	}
	EXPECT_GT(pages, 0u);
}

// Every page of man/ is installed, in its section.
void expectpages(const std::string& root)
{
	std::set<std::string> want, got;
	for (const std::string& page : names(SVADM_SOURCE "/man"))
		want.insert(page);
	for (const char* section : {"/man1", "/man8"})
		for (const std::string& page : names(root + mandir + section)) {
			EXPECT_EQ(page.substr(page.size() - 1), std::string(section).substr(4)) << page;
			got.insert(page);
		}
	EXPECT_EQ(got, want);
}

}  // namespace

TEST(Install, StagedInstallWorksFromItsStage)
{
	svtest::TempTree t;
	const std::string stage = t.mkdir("stage");
	std::set<std::string> manifest = install(stage, "svadm");

	// The manifest lists what is there, links included, and nothing else.
	EXPECT_EQ(entries(stage), manifest);
	// Every program built and its second names, the names as links.
	EXPECT_EQ(names(stage + bindir), names(SVADM_BUILD "/bin"));
	for (const std::string& n : names(SVADM_BUILD "/bin")) {
		fs::path built = fs::path(SVADM_BUILD "/bin") / n;
		fs::path got = fs::path(stage + bindir) / n;
		EXPECT_EQ(fs::is_symlink(got), fs::is_symlink(built)) << n;
		if (fs::is_symlink(built)) {
			EXPECT_EQ(fs::read_symlink(got), fs::read_symlink(built)) << n;
		}
	}
	// The collector at actrep's path, by a relative link.
	fs::path actcol = stage + "/usr/lib/sa/actcol";
	ASSERT_TRUE(fs::is_symlink(actcol));
	EXPECT_TRUE(fs::read_symlink(actcol).is_relative());
	EXPECT_EQ(fs::canonical(actcol), fs::canonical(stage + bindir + "/actcol"));
	expectpages(stage);

	// The daily directory: /usr/adm a link to ../var/adm, made only when
	// there is none.
	EXPECT_EQ(install(stage, "dailydir"), std::set<std::string>{});
	EXPECT_TRUE(fs::is_directory(stage + "/var/adm/sa"));
	ASSERT_TRUE(fs::is_symlink(stage + "/usr/adm"));
	EXPECT_EQ(fs::read_symlink(stage + "/usr/adm"), "../var/adm");
	const std::string other = t.mkdir("other/usr/adm");
	install(t.path("other"), "dailydir");
	EXPECT_FALSE(fs::is_symlink(other));
	EXPECT_TRUE(fs::is_directory(t.path("other/var/adm/sa")));

	worksfrom(stage);
	// The collection went through the link.
	std::string day = dayfile().substr(sizeof "/usr/adm/sa" - 1);
	EXPECT_TRUE(fs::is_regular_file(stage + "/var/adm/sa" + day));

	// Uninstalling takes away everything but the day's files (and the
	// link that reaches them); without them nothing is left.
	svtest::RunOptions o;
	o.env["DESTDIR"] = stage;
	std::vector<std::string> uninstall{"-DMANIFEST=" SVADM_BUILD "/install_manifest_svadm.txt", "-P",
	                                   SVADM_SOURCE "/cmake/uninstall.cmake"};
	svtest::RunResult r = svtest::run(SVADM_CMAKE, uninstall, o);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(entries(stage), collected(day));
	for (const std::string& e : entries(stage))
		if (e.starts_with("/var/adm/sa/sa"))
			fs::remove(stage + e);
	install(stage, "svadm");
	r = svtest::run(SVADM_CMAKE, uninstall, o);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(entries(stage), std::set<std::string>{});
	for (const char* gone : {"/var/adm", "/usr/lib/sa", "/usr/share/doc/svadm"})
		EXPECT_FALSE(fs::exists(stage + gone)) << gone;
}

TEST(Package, DebHoldsTheInstallAndWorks)
{
	svtest::TempTree t;
	svtest::RunResult r = svtest::run(SVADM_CPACK, {"--config", SVADM_BUILD "/CPackConfig.cmake", "-G", "DEB", "-B",
	                                                t.path("out")});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	r = tool("dpkg", {"--print-architecture"});
	ASSERT_EQ(r.status, 0);
	const std::string deb = t.path("out/svadm_" SVADM_VERSION "_" + lines(r.out).at(0) + ".deb");
	ASSERT_TRUE(fs::exists(deb)) << deb;

	// Exactly the install: what dpkg-deb lists but the directories.
	r = tool("dpkg-deb", {"-c", deb});
	ASSERT_EQ(r.status, 0) << r.err;
	std::set<std::string> held;
	for (const std::string& l : lines(r.out)) {
		std::istringstream f(l);
		std::string perms, owner, size, date, time, path;
		f >> perms >> owner >> size >> date >> time >> path;
		if (perms[0] != 'd')
			held.insert(path.substr(1));
	}
	EXPECT_EQ(held, install(t.mkdir("stage"), "svadm"));

	// Depends from the shared libraries; the maintainer scripts.
	r = tool("dpkg-deb", {"-f", deb, "Depends"});
	EXPECT_NE(r.out.find("libc6 ("), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("libstdc++6 ("), std::string::npos) << r.out;
	r = tool("dpkg-deb", {"-I", deb});
	for (const char* script : {"postinst", "prerm", "postrm"})
		EXPECT_NE(r.out.find(script), std::string::npos) << script;

	// Unpacked, it works from where it lies.
	const std::string root = t.mkdir("root");
	r = tool("dpkg-deb", {"-x", deb, root});
	ASSERT_EQ(r.status, 0) << r.err;
	expectpages(root);
	worksfrom(root);

	// Every page passes the linter.
	for (const char* section : {"/man1", "/man8"})
		for (const std::string& page : names(root + mandir + section)) {
			r = tool("mandoc", {"-T", "lint", "-W", "warning", root + mandir + section + "/" + page});
			EXPECT_EQ(r.out + r.err, "") << page;
			EXPECT_EQ(r.status, 0) << page;
		}

	// The service unit passes systemd's checks, in a root that has the
	// package and systemd's own units.
	const std::string check = t.mkdir("verify");
	fs::copy(root, check, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
	fs::create_directories(check + "/usr/lib/systemd/system");
	fs::copy("/usr/lib/systemd/system", check + "/usr/lib/systemd/system",
	         fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
	r = tool("systemd-analyze", {"verify", "--root=" + check, check + prefix + "/lib/systemd/system/actcol.service"});
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_EQ(r.status, 0);
}

// dpkg itself installs and removes the package under a root of its own:
// postinst makes the daily directory and the /usr/adm link (never over an
// /usr/adm there is), removal takes them away unless daily files are in
// it, and keeps those files even on purge.
TEST(Package, DpkgInstallsAndRemovesIt)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "dpkg needs root";
	svtest::TempTree t;
	svtest::RunResult r = svtest::run(SVADM_CPACK, {"--config", SVADM_BUILD "/CPackConfig.cmake", "-G", "DEB", "-B",
	                                                t.path("out")});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	std::string deb;
	for (const std::string& n : names(t.path("out")))
		if (n.ends_with(".deb"))
			deb = t.path("out/" + n);

	const std::string root = t.mkdir("root");
	for (const char* d : {"info", "updates", "triggers"})
		t.mkdir("root/var/lib/dpkg/" + std::string(d));
	t.write("root/var/lib/dpkg/status", "");
	auto dpkg = [&](std::vector<std::string> args) {
		// The system's libraries are not in this root's database, and the
		// maintainer scripts run outside it, with DPKG_ROOT set.
		args.insert(args.begin(), {"--root=" + root, "--force-script-chrootless", "--force-depends", "--log=/dev/null"});
		svtest::RunResult r = tool("dpkg", args);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
	};
	auto left = [&] {
		std::set<std::string> s;
		for (const std::string& e : entries(root))
			if (!e.starts_with("/var/lib/dpkg/"))
				s.insert(e);
		return s;
	};

	dpkg({"-i", deb});
	EXPECT_TRUE(fs::is_directory(root + "/var/adm/sa"));
	ASSERT_TRUE(fs::is_symlink(root + "/usr/adm"));
	EXPECT_EQ(fs::read_symlink(root + "/usr/adm"), "../var/adm");
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = root;
	r = svtest::run(root + bindir + "/actcol", {"-d", "1", "1"}, o);
	EXPECT_EQ(r.status, 0) << r.err;
	std::string day = dayfile().substr(sizeof "/usr/adm/sa" - 1);
	EXPECT_TRUE(fs::is_regular_file(root + "/var/adm/sa" + day));

	// Purged, the day's files stay, with what reaches them.
	dpkg({"--purge", "svadm"});
	EXPECT_EQ(left(), collected(day));

	// Without them nothing is left.
	for (const std::string& e : left())
		if (e.starts_with("/var/adm/sa/sa"))
			fs::remove(root + e);
	dpkg({"-i", deb});
	dpkg({"-r", "svadm"});
	EXPECT_EQ(left(), std::set<std::string>{});
	EXPECT_FALSE(fs::exists(root + "/var/adm"));

	// An /usr/adm of the machine's own is left as it is.
	t.mkdir("root/usr/adm");
	dpkg({"-i", deb});
	EXPECT_FALSE(fs::is_symlink(root + "/usr/adm"));
	EXPECT_TRUE(fs::is_directory(root + "/var/adm/sa"));
	dpkg({"--purge", "svadm"});
	EXPECT_TRUE(fs::is_directory(root + "/usr/adm"));
	EXPECT_FALSE(fs::exists(root + "/var/adm"));
}
