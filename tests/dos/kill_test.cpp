// What a DOS command leaves on the disk when it is cut short at a write:
// killed outright (as by a power cut, the OOM killer or a pulled drive),
// or sent a termination signal, which the commands hold back over their
// write-back.  The preloaded shim counts each command's writes to the
// disk and acts at the nth.  Every round starts from a disk made by
// mkfs.fat that holds older files, runs one command cut at one write,
// and judges the disk: by fsck.fat -n, by reading every older file back
// with our own commands and comparing it byte for byte, and by the state
// of what the command was changing.
//
// A killed command may leave clusters that nothing reaches, and FAT
// copies that differ (copy 1 complete); the next command that writes
// brings the copies in line, which each such round checks.  A signalled
// command leaves a disk that fsck.fat finds nothing on.  An flpinit cut
// short leaves a disk no command takes for a DOS disk.
//
// Rounds: SVADM_KILL_ROUNDS kill rounds per command and disk (10 unless
// set; 100 for the full campaign), and three tenths of that number for
// each of SIGTERM, SIGINT, SIGHUP and SIGQUIT.  Each round's command
// works on data of its own size and is cut at a write of its own, so the
// rounds go over every write boundary of many runs.  Each test prints
// its figures.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cmdenv.h"
#include "image.h"
#include "shim.h"

using cmdenv::bytes;
using cmdenv::Env;
using cmdenv::dostext;
using cmdenv::textlines;
using dosimg::Entry;
using dosimg::Image;

namespace {

int killrounds()
{
	const char* v = std::getenv("SVADM_KILL_ROUNDS");
	int n = v ? std::atoi(v) : 10;
	return n > 0 ? n : 10;
}

// A size from 1 byte to about 150 KB that differs from round to round.
size_t sizefor(unsigned seed)
{
	return 1 + (seed * 7919u + seed * seed * 104729u) % 150000u;
}

enum class Disk { FAT12, FAT16 };

const char* diskname(Disk d)
{
	return d == Disk::FAT12 ? "1.44 MB FAT12" : "32 MB FAT16";
}

// Every file and directory of a disk by path ("DOCS/D1.DAT"), with the
// contents of the files.
struct Tree {
	std::map<std::string, std::string> files;
	std::map<std::string, unsigned> dirs;  // path -> first cluster
};

std::string shown(const Entry& e)
{
	std::string base = e.name.substr(0, 8), ext = e.name.substr(8);
	base.erase(base.find_last_not_of(' ') + 1);
	ext.erase(ext.find_last_not_of(' ') + 1);
	return ext.empty() ? base : base + "." + ext;
}

void walk(const Image& img, unsigned dir, const std::string& prefix, Tree& t)
{
	for (const Entry& e : img.list(dir)) {
		if (e.attr & 0x08 || e.name[0] == '.')
			continue;
		std::string p = prefix + shown(e);
		if (e.attr & 0x10) {
			t.dirs[p] = e.cluster;
			walk(img, e.cluster, p + "/", t);
		} else {
			t.files[p] = img.contents(e);
		}
	}
}

Tree treeof(const Image& img)
{
	Tree t;
	walk(img, 0, "", t);
	return t;
}

// The starting disk: a disk made by mkfs.fat, holding files in its root
// and in DOCS (whose first cluster is full, so that one more entry makes
// it grow), free space in holes, an empty directory in each.
Image startdisk(Disk d, const std::string& path)
{
	std::vector<std::string> args{"-C", "-i", "1234abcd", path, d == Disk::FAT12 ? "1440" : "32768"};
	if (d == Disk::FAT16)
		args.insert(args.begin(), {"-F", "16"});
	svtest::RunResult mk = svtest::run("/usr/sbin/mkfs.fat", args);
	if (mk.status != 0)
		throw std::runtime_error("mkfs.fat: " + mk.err);
	Image img = Image::load(path);
	img.file(0, "KEEP.TXT", textlines(3000, 1));
	for (int i = 0; i < 6; ++i)
		img.file(0, "HOLE" + std::to_string(i) + ".BIN", bytes(3000 + 1000 * static_cast<size_t>(i), 2));
	img.file(0, "BIG.BIN", bytes(40000, 3));
	img.file(0, "OLD.BIN", bytes(20000, 4));
	img.file(0, "DEL1.TXT", textlines(900, 5));
	img.mkdir(0, "EMPTY");
	unsigned docs = img.mkdir(0, "DOCS");
	img.mkdir(docs, "SUB");
	unsigned slots = img.clusterbytes() / 32;
	for (unsigned i = 3; i < slots; ++i)
		img.file(docs, "D" + std::to_string(i) + ".DAT", bytes(50 + 37 * i, i));
	// Holes: every other HOLE file removed, its slot and chain freed.
	for (unsigned i = 0; i < 6; i += 2) {
		std::string n = dosimg::name11("HOLE" + std::to_string(i) + ".BIN");
		for (unsigned k = 0;; ++k) {
			std::span<uint8_t> s = img.slot(0, k);
			if (std::equal(n.begin(), n.end(), s.begin())) {
				for (unsigned c : img.chain(Entry::decode(s).cluster))
					img.setfat(c, 0);
				s[0] = 0xE5;
				break;
			}
		}
	}
	return img;
}

// Fills the disk so that only about `left` free bytes remain.
void fill(Image& img, size_t left)
{
	size_t freebytes = static_cast<size_t>(img.countfree()) * img.clusterbytes();
	if (freebytes > left)
		img.file(0, "FILL.DAT", std::string(freebytes - left, 'F'));
}

// One kind of command to cut, for one round.
struct Round {
	std::string prog;
	std::vector<std::string> args;   // "@" is the disk, "%NAME" the Unix file NAME
	std::map<std::string, std::string> unixfiles;
	std::string input;
	std::set<std::string> targets;   // what the command may change (paths on the disk)
	// Judges the targets after a cut (killed: a kill, not a held-back
	// signal); returns what is wrong, "" when nothing.
	std::function<std::string(const Tree& before, const Tree& after, bool killed)> judge;
};

struct Scenario {
	const char* name;
	std::function<void(Image&)> prepare;  // more on the starting disk
	std::function<Round(unsigned seed)> round;
};

std::string present(const Tree& t, const std::string& p)
{
	auto f = t.files.find(p);
	return f == t.files.end() ? "" : f->second;
}

// A file that must be either as it was or gone.
std::string keptorgone(const Tree& before, const Tree& after, const std::string& p)
{
	if (!after.files.count(p) || after.files.at(p) == before.files.at(p))
		return "";
	return p + " changed";
}

// A new file that must be either absent or complete.
std::string noneorall(const Tree& after, const std::string& p, const std::string& want)
{
	if (!after.files.count(p) || after.files.at(p) == want)
		return "";
	return p + " incomplete (" + std::to_string(after.files.at(p).size()) + " bytes)";
}

std::vector<Scenario> scenarios()
{
	return {
		{"copy in", nullptr,
		 [](unsigned seed) {
			 // Raw into the full DOCS, which grows, or as text into the root.
			 bool intodocs = seed % 2 == 0;
			 std::string data = intodocs ? bytes(sizefor(seed), seed) : textlines(sizefor(seed) / 2 + 2, seed);
			 std::string target = intodocs ? "DOCS/NEW.BIN" : "NEW.TXT";
			 std::string stored = intodocs ? data : dostext(data);
			 Round r{"flpcopy", {intodocs ? "-r" : "-m", "%src", intodocs ? "@:docs/new.bin" : "@:new.txt"},
			         {{"src", data}}, "", {target}, nullptr};
			 r.judge = [target, stored](const Tree&, const Tree& after, bool) { return noneorall(after, target, stored); };
			 return r;
		 }},
		{"overwrite", nullptr,
		 [](unsigned seed) {
			 std::string data = bytes(sizefor(seed), seed);
			 Round r{"flpcopy", {"-r", "%src", "@:old.bin"}, {{"src", data}}, "", {"OLD.BIN"}, nullptr};
			 r.judge = [data](const Tree& before, const Tree& after, bool) {
				 std::string now = present(after, "OLD.BIN");
				 return now == data || now == before.files.at("OLD.BIN") ? "" : "OLD.BIN neither old nor new";
			 };
			 return r;
		 }},
		{"overwrite on a full disk", [](Image& img) { fill(img, 8 * 1024); },
		 [](unsigned seed) {
			 // Bigger than the room left beside the old file: the old
			 // file is removed first, the only way the copy fits.
			 std::string data = bytes(10000 + sizefor(seed) % 18000, seed);
			 Round r{"flpcopy", {"-r", "%src", "@:old.bin"}, {{"src", data}}, "", {"OLD.BIN"}, nullptr};
			 r.judge = [data](const Tree& before, const Tree& after, bool killed) {
				 std::string now = present(after, "OLD.BIN");
				 if (now == data || now == before.files.at("OLD.BIN"))
					 return std::string();
				 // Only a kill between the removal and the new entry
				 // leaves neither.
				 return killed && !after.files.count("OLD.BIN") ? std::string() : "OLD.BIN neither old nor new";
			 };
			 return r;
		 }},
		{"erase", nullptr,
		 [](unsigned seed) {
			 // The file in the root and a wildcard's worth in DOCS.
			 std::string first = std::to_string(1 + 2 * (seed % 3));  // D1*, D3* or D5*
			 std::string pattern = "@:docs/d" + first + "*.dat";
			 Round r{"flperase", {"@:del1.txt", pattern}, {}, "", {}, nullptr};
			 std::string prefix = "DOCS/D" + first;
			 r.judge = [prefix](const Tree& before, const Tree& after, bool) {
				 std::string bad;
				 for (const auto& [p, data] : before.files)
					 if (p == "DEL1.TXT" || p.rfind(prefix, 0) == 0)
						 bad += keptorgone(before, after, p);
				 return bad;
			 };
			 r.targets = {"DEL1.TXT", prefix + "*"};
			 return r;
		 }},
		{"remove a folder", nullptr,
		 [](unsigned) {
			 Round r{"flpunfold", {"@:empty", "@:docs/sub"}, {}, "", {"EMPTY", "DOCS/SUB"}, nullptr};
			 r.judge = [](const Tree&, const Tree&, bool) { return std::string(); };
			 return r;
		 }},
		{"make a folder", nullptr,
		 [](unsigned seed) {
			 std::string name = "NEW" + std::to_string(seed % 100);
			 Round r{"flpnewfold", {"@:" + name, "@:docs/" + name}, {}, "", {name, "DOCS/" + name}, nullptr};
			 r.judge = [](const Tree&, const Tree&, bool) { return std::string(); };
			 return r;
		 }},
	};
}

// A made directory must be whole: "." and ".." pointing right.
std::string sounddirs(const Image& img, const Tree& t)
{
	std::string bad;
	for (const auto& [p, c] : t.dirs) {
		std::vector<Entry> l = img.list(c);
		size_t slash = p.rfind('/');
		unsigned parent = slash == std::string::npos ? 0 : t.dirs.at(p.substr(0, slash));
		if (l.size() < 2 || l[0].name != dosimg::name11(".") || l[0].cluster != c || l[1].name != dosimg::name11("..") ||
		    l[1].cluster != parent)
			bad += p + " is no sound directory\n";
	}
	return bad;
}

// fsck.fat's findings that a cut write may leave: clusters nothing
// reaches, and FAT copies that differ while copy 1 is intact.
bool acceptable(const std::string& findings, bool& fatsdiffer)
{
	std::istringstream in(findings);
	std::string line;
	fatsdiffer = false;
	while (std::getline(in, line)) {
		if (line == "FATs differ but appear to be intact." || line == "  Using first FAT.") {
			fatsdiffer = true;
			continue;
		}
		if (line.rfind("Reclaimed ", 0) == 0 && line.find(" unused cluster") != std::string::npos)
			continue;
		return false;
	}
	return true;
}

struct Figures {
	int killrounds = 0, killclean = 0, killaccepted = 0, killbad = 0, fatsapart = 0;
	int sigrounds = 0, sigbad = 0, siglost = 0;
};

// The writes of one command to the disk (counted, not cut).
long countwrites(Env& env, const std::string& disk, const std::string& prog, const std::vector<std::string>& args,
                 const std::string& input)
{
	std::string count = env.t.path("count");
	std::filesystem::remove(count);
	svtest::RunOptions o = shim::at(disk, 0, SIGKILL, count);
	o.stdin_data = input;
	svtest::RunResult r = env.run(prog, args, o);
	EXPECT_EQ(r.status, 0) << prog << ": " << r.err;
	return std::atol(env.t.read("count").c_str());
}

class Campaign {
public:
	Campaign(const Scenario& s, Disk d) : s_(s), d_(d), start_(startdisk(d, env_.t.path("pristine.img")))
	{
		pristine_ = env_.t.path("pristine.img");
		disk_ = env_.t.path("disk.img");
		if (s_.prepare)
			s_.prepare(start_);
		start_.save(pristine_);
		before_ = treeof(start_);
	}

	void run()
	{
		int kills = killrounds();
		int perSignal = (kills * 3 + 9) / 10;
		const int sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
		unsigned seed = 0;
		for (int i = 0; i < kills; ++i)
			one(++seed, SIGKILL);
		for (int sig : sigs)
			for (int i = 0; i < perSignal; ++i)
				one(++seed, sig);
		std::printf("%-26s %-14s SIGKILL: %d rounds, %d clean, %d with lost clusters or FAT copies apart"
		            " (%d apart, brought in line), %d refused or damaged; held-back signals: %d rounds,"
		            " %d damaged, %d with an older file lost\n",
		            s_.name, diskname(d_), f_.killrounds, f_.killclean, f_.killaccepted, f_.fatsapart, f_.killbad,
		            f_.sigrounds, f_.sigbad, f_.siglost);
		EXPECT_EQ(f_.killbad + f_.sigbad + f_.siglost, 0);
	}

private:
	std::string arg(const std::string& a)
	{
		if (a[0] == '@')
			return disk_ + a.substr(1);
		if (a[0] == '%')
			return env_.t.path("u/" + a.substr(1));
		return a;
	}

	void one(unsigned seed, int sig)
	{
		SCOPED_TRACE(std::string(s_.name) + " on " + diskname(d_) + ", round " + std::to_string(seed) + ", signal " +
		             std::to_string(sig));
		Round r = s_.round(seed);
		for (const auto& [n, data] : r.unixfiles)
			env_.t.write("u/" + n, data);
		std::vector<std::string> args;
		for (const std::string& a : r.args)
			args.push_back(arg(a));

		std::filesystem::copy_file(pristine_, disk_, std::filesystem::copy_options::overwrite_existing);
		long writes = countwrites(env_, disk_, r.prog, args, r.input);
		ASSERT_GT(writes, 0);
		// Kills go over the boundaries in turn, signals anywhere.
		bool killed = sig == SIGKILL;
		unsigned long n = static_cast<unsigned long>(writes);
		long at = 1 + static_cast<long>(killed ? (seed - 1) % n : seed * 2654435761u % n);

		std::filesystem::copy_file(pristine_, disk_, std::filesystem::copy_options::overwrite_existing);
		svtest::RunOptions o = shim::at(disk_, at, sig);
		o.stdin_data = r.input;
		svtest::RunResult res = env_.run(r.prog, args, o);
		EXPECT_EQ(res.status, killed ? 128 + SIGKILL : 1) << res.err;
		judge(r, killed, at, writes);
	}

	void judge(const Round& r, bool killed, long at, long writes)
	{
		std::string where = " (cut at write " + std::to_string(at) + " of " + std::to_string(writes) + ")";
		const Tree& before = before_;
		std::string findings = dosimg::fsck(disk_);
		bool apart = false;
		bool ok = acceptable(findings, apart);
		(killed ? f_.killrounds : f_.sigrounds)++;
		if (!killed && !findings.empty()) {
			ADD_FAILURE() << "fsck.fat after a held-back signal" << where << ":\n" << findings;
			f_.sigbad++;
			return;
		}
		if (!ok) {
			ADD_FAILURE() << "fsck.fat" << where << ":\n" << findings;
			f_.killbad++;
			return;
		}
		// Our commands take the disk, and read every older file back.
		std::string bad = readback(before, r);
		Image got = Image::load(disk_);
		Tree after = treeof(got);
		bad += sounddirs(got, after);
		bad += r.judge(before, after, killed);
		if (!bad.empty()) {
			ADD_FAILURE() << bad << where;
			(killed ? f_.killbad : f_.siglost)++;
			return;
		}
		if (killed)
			(findings.empty() ? f_.killclean : f_.killaccepted)++;
		if (apart) {
			// The next command that writes brings the copies in line,
			// whether or not the clusters the cut left leave it room.
			f_.fatsapart++;
			svtest::RunResult fix = env_.run("flpnewfold", {disk_ + ":zzfix"});
			EXPECT_TRUE(fix.status == 0 || fix.err == "flpnewfold: out of space on " + disk_ + "\n") << fix.err;
			bool still = false;
			EXPECT_TRUE(acceptable(dosimg::fsck(disk_), still));
			EXPECT_FALSE(still) << "FAT copies still apart after a write" << where;
			EXPECT_EQ(readback(before, r), "") << where;
		}
	}

	bool istarget(const Round& r, const std::string& p)
	{
		for (const std::string& t : r.targets)
			if (p == t || (t.back() == '*' && p.rfind(t.substr(0, t.size() - 1), 0) == 0))
				return true;
		return false;
	}

	// Copies the files of the root and of DOCS out with flpcopy and
	// compares every older file that the command was not changing.
	std::string readback(const Tree& before, const Round& r)
	{
		std::string bad;
		for (const char* dir : {"", "docs/"}) {
			std::string out = env_.t.path(std::string("out/") + dir);
			std::filesystem::remove_all(out);
			env_.t.mkdir(std::string("out/") + dir);
			// In a subdirectory "." and ".." match too, and are refused.
			svtest::RunResult res = env_.run("flpcopy", {"-r", disk_ + ":" + dir + "*.*", out});
			std::string dirs = *dir ? "flpcopy: " + disk_ + ":.           is a DOS directory\nflpcopy: " + disk_ +
			                              ":..          is a DOS directory\n"
			                        : "";
			if (res.err != dirs || res.status != (*dir ? 1 : 0))
				bad += std::string("flpcopy of ") + dir + "*.*: " + res.err;
		}
		for (const auto& [p, data] : before.files) {
			if (istarget(r, p))
				continue;
			std::string lower = p;
			for (char& c : lower)
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			if (env_.t.read("out/" + lower) != data)
				bad += "older file " + p + " not read back whole\n";
		}
		for (const auto& [p, c] : before.dirs)
			if (!istarget(r, p) && env_.run("flplist", {disk_ + ":" + p}).status != 0)
				bad += "directory " + p + " not listed\n";
		return bad;
	}

	const Scenario& s_;
	Disk d_;
	Env env_;
	Image start_;
	Tree before_;
	std::string pristine_, disk_;
	Figures f_;
};

void campaign(const char* name, Disk d)
{
	for (const Scenario& s : scenarios())
		if (std::string(s.name) == name)
			return Campaign(s, d).run();
	FAIL() << "no scenario " << name;
}

// flpinit over a disk full of files: cut short, the disk must be refused
// by our commands (it holds what the low-level format left, and no boot
// sector yet); complete, it is an empty DOS disk with its label.
void initcampaign()
{
	Env env;
	env.linkformat();
	std::string pristine = env.t.path("pristine.img"), disk = env.t.path("disk.img");
	startdisk(Disk::FAT12, pristine).save(pristine);
	std::vector<std::string> args{"-f", "-q", "-v", disk};
	const std::string input = "campaign\n";
	int kills = killrounds();
	int perSignal = (kills * 3 + 9) / 10;
	Figures f;
	int refused = 0;
	unsigned seed = 0;
	std::vector<int> sigs(static_cast<size_t>(kills), SIGKILL);
	for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
		sigs.insert(sigs.end(), static_cast<size_t>(perSignal), sig);
	for (int sig : sigs) {
		++seed;
		bool killed = sig == SIGKILL;
		SCOPED_TRACE("flpinit round " + std::to_string(seed) + ", signal " + std::to_string(sig));
		std::filesystem::copy_file(pristine, disk, std::filesystem::copy_options::overwrite_existing);
		std::string count = env.t.path("count");
		std::filesystem::remove(count);
		svtest::RunOptions o = shim::at(disk, 0, SIGKILL, count, "flpinit");
		o.stdin_data = input;
		ASSERT_EQ(env.run("flpinit", args, o).status, 0);
		unsigned long writes = std::strtoul(env.t.read("count").c_str(), nullptr, 10);
		ASSERT_GT(writes, 0u);
		long at = 1 + static_cast<long>(killed ? (seed - 1) % writes : seed * 2654435761u % writes);

		std::filesystem::copy_file(pristine, disk, std::filesystem::copy_options::overwrite_existing);
		o = shim::at(disk, at, sig, "", "flpinit");
		o.stdin_data = input;
		svtest::RunResult res = env.run("flpinit", args, o);
		EXPECT_EQ(res.status, killed ? 128 + SIGKILL : 1) << res.err;
		(killed ? f.killrounds : f.sigrounds)++;

		svtest::RunResult list = env.run("flplist", {disk});
		std::string where = " (cut at write " + std::to_string(at) + " of " + std::to_string(writes) + ")";
		if (list.status != 0) {
			// Refused, by every command.
			bool ok = killed && list.err == "flplist: " + disk + ": no DOS file system on it: its first sector is blank\n" &&
			          env.run("flpcopy", {env.t.write("x", "x"), disk + ":x"}).status == 1;
			EXPECT_TRUE(ok) << list.err << where;
			(ok ? refused : (killed ? f.killbad : f.sigbad))++;
			continue;
		}
		Image got = Image::load(disk);
		std::vector<Entry> root = got.list(0);
		bool whole = dosimg::fsck(disk) == "" && root.size() == 1 && root[0].name == "CAMPAIGN   " &&
		             got.countfree() == got.maxcluster() - 1;
		EXPECT_TRUE(whole) << "an flpinit disk taken but not whole" << where;
		if (!whole)
			(killed ? f.killbad : f.sigbad)++;
		else if (killed)
			f.killclean++;
	}
	std::printf("%-26s %-14s SIGKILL: %d rounds, %d whole, %d refused, %d taken but not whole; held-back"
	            " signals: %d rounds, %d not whole\n",
	            "flpinit over a full disk", diskname(Disk::FAT12), f.killrounds, f.killclean, refused, f.killbad,
	            f.sigrounds, f.sigbad);
}

}  // namespace

TEST(KillCampaign, FlpinitFat12) { initcampaign(); }
TEST(KillCampaign, CopyInFat12) { campaign("copy in", Disk::FAT12); }
TEST(KillCampaign, CopyInFat16) { campaign("copy in", Disk::FAT16); }
TEST(KillCampaign, OverwriteFat12) { campaign("overwrite", Disk::FAT12); }
TEST(KillCampaign, OverwriteFat16) { campaign("overwrite", Disk::FAT16); }
TEST(KillCampaign, OverwriteFullFat12) { campaign("overwrite on a full disk", Disk::FAT12); }
TEST(KillCampaign, OverwriteFullFat16) { campaign("overwrite on a full disk", Disk::FAT16); }
TEST(KillCampaign, EraseFat12) { campaign("erase", Disk::FAT12); }
TEST(KillCampaign, EraseFat16) { campaign("erase", Disk::FAT16); }
TEST(KillCampaign, RemoveFolderFat12) { campaign("remove a folder", Disk::FAT12); }
TEST(KillCampaign, RemoveFolderFat16) { campaign("remove a folder", Disk::FAT16); }
TEST(KillCampaign, MakeFolderFat12) { campaign("make a folder", Disk::FAT12); }
TEST(KillCampaign, MakeFolderFat16) { campaign("make a folder", Disk::FAT16); }
