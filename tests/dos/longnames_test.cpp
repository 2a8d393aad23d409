// Disks with long file names, as every system of today writes them on
// FAT disks (the published VFAT layout: parts of the name in the slots
// right before the 8.3 entry).  The commands go on showing 8.3 names,
// and every disk they change stays sound in fsck.fat's eyes through
// erase, replace, folder removal and copy-in: no part of a long name is
// left behind by the entry it belonged to, and no new entry takes up
// parts that belong to none.
#include <gtest/gtest.h>

#include "cmdenv.h"
#include "image.h"

using cmdenv::Env;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Entry;
using dosimg::Image;

namespace {

const std::string longtxt = "A long file name.txt";
const std::string longdir = "Long directory name";

// A disk whose root holds long names, one of them across the boundary
// of two root sectors, and a long-named directory with long-named files.
struct Disk {
	Image img{dosimg::floppy(1440)};
	unsigned dir;
	unsigned longat;   // the slot of ALONGF~1.TXT
	unsigned crossat;  // the slot of a file whose long name spans two sectors

	Disk()
	{
		img.file(0, "FIRST.TXT", "first\r\n");
		longat = img.putlong(0, longtxt, Entry{dosimg::name11("ALONGF~1.TXT"), 0x20, 0, 0, 0, 0});
		dir = img.longdir(0, longdir, "LONGDI~1");
		img.longfile(dir, "Inner long name.doc", "INNERL~1.DOC", "inner");
		img.file(dir, "SHORT.TXT", "short");
		for (int i = 0; i < 6; ++i)
			img.file(0, "F" + std::to_string(i), "");
		img.file(0, "PAD", "");
		// Slots 14 to 16, across the first two root sectors, and its
		// entry in slot 17.
		crossat = img.putlong(0, "A name long enough for three parts", Entry{dosimg::name11("ANAMEL~1"), 0x20, 0, 0, 0, 0});
	}
};

// The long name of the live entry name11 in dir, "" when it has none.
std::string longof(Image& img, unsigned dir, const std::string& name11)
{
	for (unsigned i = 0;; ++i) {
		std::span<uint8_t> s = img.slot(dir, i);
		if (s[0] == 0)
			return "<no entry " + name11 + ">";
		if (std::equal(name11.begin(), name11.end(), s.begin()) && s[11] != 0x0F)
			return img.longname(dir, i);
	}
}

// The parts of long names in dir that are still live.
unsigned liveparts(Image& img, unsigned dir)
{
	unsigned n = 0;
	for (unsigned i = 0; img.slot(dir, i)[0] != 0; ++i)
		n += img.slot(dir, i)[11] == 0x0F && img.slot(dir, i)[0] != 0xE5;
	return n;
}

}  // namespace

// The label search passes over the parts of long names, which carry the
// label bit; the listings show 8.3 names only.
TEST(Longnames, ListingsAndLabel)
{
	Env env;
	Disk d;
	ASSERT_EQ(dosimg::fsck(env.disk(d.img)), "");
	ASSERT_EQ(d.crossat, 17u);
	std::string a = env.t.path("a.img");
	svtest::RunResult r = env.run("flpview", {a + ":"});
	EXPECT_TRUE(r.out.starts_with(" Volume in drive " + a + " has no label\n")) << r.out;
	EXPECT_EQ(outcome(env.run("flplist", {a + ":longdi~1/*"})), (Outcome{"INNERL~1.DOC\nSHORT.TXT\n", "", 0}));
	EXPECT_EQ(outcome(env.run("flplist", {a + ":a*"})), (Outcome{"ALONGF~1.TXT\nANAMEL~1\n", "", 0}));

	// A label behind long names is found.
	d.img.label("MY DISK");
	env.disk(d.img);
	EXPECT_TRUE(env.run("flpview", {a + ":"}).out.starts_with(" Volume in drive " + a + " is MY DISK    \n"));
}

// Erasing a file or removing a folder takes its long name with it, also
// across the boundary of two sectors; nothing else changes.
TEST(Longnames, RemovalTakesTheLongName)
{
	struct Case {
		std::string prog, path;
		unsigned dir;          // 0, or 1 for the long-named directory
		std::string name11;    // the entry that goes
		unsigned partsleft;    // live parts left in the root
	};
	const std::vector<Case> cases{
		{"flperase", "alongf~1.txt", 0, "ALONGF~1TXT", 2 + 3},
		{"flperase", "anamel~1", 0, "ANAMEL~1   ", 2 + 2},
		{"flperase", "a*", 0, "ANAMEL~1   ", 2},
		{"flperase", "longdi~1/innerl~1.doc", 1, "INNERL~1DOC", 2 + 2 + 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.prog + " " + c.path);
		Env env;
		Disk d;
		std::string a = env.disk(d.img);
		EXPECT_EQ(outcome(env.run(c.prog, {a + ":" + c.path})), (Outcome{"", "", 0}));
		Image after = cmdenv::sound(a);
		EXPECT_EQ(liveparts(after, 0), c.partsleft);
		EXPECT_EQ(longof(after, 0, "LONGDI~1   "), longdir);
		if (c.dir == 1) {
			EXPECT_EQ(liveparts(after, d.dir), 0u);
		}
	}

	// An empty long-named folder goes with its name.
	Env env;
	Disk d;
	d.img.longdir(0, "Empty folder with a long name", "EMPTYF~1");
	std::string a = env.disk(d.img);
	EXPECT_EQ(outcome(env.run("flpunfold", {a + ":emptyf~1"})), (Outcome{"", "", 0}));
	Image after = cmdenv::sound(a);
	EXPECT_EQ(cmdenv::entry(after, 0, "EMPTYF~1").name, "");
	EXPECT_EQ(longof(after, 0, "ANAMEL~1   "), "A name long enough for three parts");
}

// A folder that holds nothing but deleted entries and the parts of long
// names that no entry owns any more is empty; one with a live
// long-named file is not.
TEST(Longnames, LeftoverPartsDoNotFillAFolder)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	unsigned litter = img.mkdir(0, "LITTER");
	unsigned at = img.putlong(litter, "Gone but for its name.txt", Entry{dosimg::name11("GONEBU~1.TXT"), 0x20, 0, 0, 0, 0});
	img.slot(litter, at)[0] = 0xE5;  // the entry deleted by a system that left its name
	unsigned full = img.mkdir(0, "FULL");
	img.longfile(full, "Still here.txt", "STILLH~1.TXT", "x");
	std::string a = env.disk(img, "a.img");
	EXPECT_EQ(outcome(env.run("flpunfold", {a + ":litter", a + ":full"})),
	          (Outcome{"", "directory " + a + ":" + dosimg::name11("FULL") + " not empty\n", 0}));
	Image after = cmdenv::sound(a);
	EXPECT_EQ(cmdenv::entry(after, 0, "LITTER").name, "");
	EXPECT_EQ(cmdenv::entry(after, 0, "FULL").name, dosimg::name11("FULL"));
	EXPECT_EQ(after.fat(litter), 0u);
}

// A copy never puts its entry right behind parts that belong to no
// entry (they would be taken for its long name), and a replace leaves no
// long name without its entry: the file keeps its own long name or loses
// it, while the disk stays sound.
TEST(Longnames, CopyInAndReplace)
{
	struct Case {
		const char* what;
		bool erase;         // F0 erased first, so that its slot is the first free one
		bool earlierfree;   // FIRST.TXT deleted: a free slot before the long names
		bool orphans;       // parts left in front of the first free slot
		std::string target; // the DOS name copied to
	};
	const std::vector<Case> cases{
		{"new file in an erased slot", true, false, false, "new.txt"},
		{"new file behind orphans", false, false, true, "new.txt"},
		{"replace", false, false, false, "alongf~1.txt"},
		{"replace with a free slot before", false, true, false, "alongf~1.txt"},
		{"replace of a name across two sectors", true, true, false, "anamel~1"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Env env;
		Disk d;
		if (c.earlierfree) {
			d.img.slot(0, 0)[0] = 0xE5;
			d.img.setfat(2, 0);
		}
		if (c.orphans) {
			// An entry deleted by a system that left the parts of its name.
			unsigned e = d.img.putlong(0, "Orphaned parts of a name", Entry{dosimg::name11("ORPHAN~1"), 0x20, 0, 0, 0, 0});
			d.img.slot(0, e)[0] = 0xE5;
		}
		std::string a = env.disk(d.img);
		std::string unix = env.t.write("data", "new contents\n");
		if (c.erase) {
			EXPECT_EQ(outcome(env.run("flperase", {a + ":f0"})), (Outcome{"", "", 0}));
		}
		EXPECT_EQ(outcome(env.run("flpcopy", {unix, a + ":" + c.target})), (Outcome{"", "", 0}));
		Image after = cmdenv::sound(a);
		EXPECT_EQ(outcome(env.run("flptype", {a + ":" + c.target})), (Outcome{"new contents\n", "", 0}));
		// What is not replaced keeps its long name.
		EXPECT_EQ(longof(after, 0, "LONGDI~1   "), longdir);
		if (c.target != "alongf~1.txt") {
			EXPECT_EQ(longof(after, 0, "ALONGF~1TXT"), longtxt);
		}
		if (c.target != "anamel~1") {
			EXPECT_EQ(longof(after, 0, "ANAMEL~1   "), "A name long enough for three parts");
		}
		// The copy's entry has a long name only when it is its own.
		std::string upper = c.target;
		for (char& ch : upper)
			ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
		std::string mine = longof(after, 0, dosimg::name11(upper));
		if (c.target == "new.txt") {
			EXPECT_EQ(mine, "");
		} else {
			EXPECT_TRUE(mine.empty() || mine == longtxt || mine == "A name long enough for three parts") << mine;
		}
	}
}

// A full root directory whose last slots are parts of a name whose entry
// is gone: the copy takes the first of them, and the others go.
TEST(Longnames, FullRootEndingInOrphans)
{
	Env env;
	dosimg::Layout l = dosimg::floppy(1440);
	l.rootentries = 16;
	Image img{l};
	for (int i = 0; i < 13; ++i)
		img.file(0, "F" + std::to_string(i), "");
	std::vector<std::vector<uint8_t>> parts = dosimg::lfnslots("A name whose entry never came", 0x5A);
	ASSERT_EQ(parts.size(), 3u);
	for (unsigned k = 0; k < 3; ++k)
		std::copy(parts[k].begin(), parts[k].end(), img.slot(0, 13 + k).begin());
	std::string a = env.disk(img);
	std::string unix = env.t.write("data", "x\n");
	EXPECT_EQ(outcome(env.run("flpcopy", {unix, a + ":new.txt"})), (Outcome{"", "", 0}));
	Image after = cmdenv::sound(a);
	EXPECT_EQ(Entry::decode(after.slot(0, 13)).name, dosimg::name11("NEW.TXT"));
	EXPECT_EQ(after.slot(0, 14)[0], 0xE5);
	EXPECT_EQ(after.slot(0, 15)[0], 0xE5);
	// The slots of the parts are free slots now, and then the root is full.
	EXPECT_EQ(outcome(env.run("flpcopy", {unix, env.t.write("other", "y\n"), a + ":"})), (Outcome{"", "", 0}));
	EXPECT_EQ(outcome(env.run("flpcopy", {unix, a + ":more.txt"})), (Outcome{"", "flpcopy: no space on " + a + "\n", 1}));
	cmdenv::sound(a);
}
