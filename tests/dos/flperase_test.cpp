// flperase and flpunfold end to end: files and directories removed from
// disk images, every image judged by fsck.fat afterwards.
#include <gtest/gtest.h>

#include <set>

#include "cmdenv.h"
#include "image.h"

using cmdenv::Env;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Entry;
using dosimg::Image;

namespace {

std::string replaceall(std::string s, const std::string& what, const std::string& with)
{
	for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size())
		s.replace(at, what.size(), with);
	return s;
}

// The slot of directory dir that holds name (11 bytes), and its index.
std::pair<unsigned, std::vector<uint8_t>> slotof(Image& img, unsigned dir, const std::string& name11)
{
	for (unsigned i = 0;; ++i) {
		std::span<uint8_t> s = img.slot(dir, i);
		if (s[0] == 0)
			throw std::runtime_error("no entry " + name11);
		if (std::equal(name11.begin(), name11.end(), s.begin()))
			return {i, std::vector<uint8_t>(s.begin(), s.end())};
	}
}

// Checks that the entries named (by NAME.EXT) were removed from dir and
// nothing else changed: each removed slot has only its first byte
// changed to 0xE5, its chain is free, and every other FAT entry and
// every data cluster is as it was.
void expectremoved(Image before, Image after, unsigned dir, const std::vector<std::string>& names)
{
	std::set<unsigned> freed;
	for (const std::string& n : names) {
		auto [index, slot] = slotof(before, dir, dosimg::name11(n));
		std::span<uint8_t> now = after.slot(dir, index);
		EXPECT_EQ(now[0], 0xE5) << n;
		EXPECT_TRUE(std::equal(slot.begin() + 1, slot.end(), now.begin() + 1)) << n;
		for (unsigned c : before.chain(Entry::decode(slot).cluster))
			freed.insert(c);
		// Mark it deleted in the expectation as well.
		before.slot(dir, index)[0] = 0xE5;
	}
	for (unsigned c = 0; c <= before.maxcluster(); ++c)
		ASSERT_EQ(after.fat(c), freed.count(c) ? 0u : before.fat(c)) << "cluster " << c;
	// Outside the FAT copies, only the directory slots may differ.
	for (unsigned s = 0; s < before.layout().totalsectors; ++s) {
		if (s >= before.fatstart() && s < before.rootstart())
			continue;
		ASSERT_TRUE(std::ranges::equal(before.sector(s), after.sector(s))) << "sector " << s;
	}
}

// A disk with every kind of entry the commands judge differently.
Image sample()
{
	Image img{dosimg::floppy(1440)};
	img.label("LABEL");
	img.file(0, "A.TXT", std::string(700, 'a'));  // two clusters
	img.file(0, "RO.TXT", "r", 0x21);
	img.file(0, "B.TXT", "b");
	img.file(0, "HID.TXT", "h", 0x22);
	img.file(0, "EMPTY.TXT", "");
	img.file(0, "SYS.TXT", "s", 0x24);
	img.file(0, "README", "readme");
	unsigned docs = img.mkdir(0, "DOCS");
	img.file(docs, "FILE.TXT", "f");
	unsigned sub2 = img.mkdir(docs, "SUB2");
	img.file(sub2, "X", "x");
	img.mkdir(docs, "SUB1");
	img.mkdir(0, "RODIR", {}, 0x11);
	img.mkdir(0, "EMPTY");
	unsigned dels = img.mkdir(0, "DELS");
	img.file(dels, "GONE", "");
	img.slot(dels, 2)[0] = 0xE5;
	unsigned endmark = img.mkdir(0, "ENDMARK");
	// A live entry behind the end marker does not count.
	img.putat(endmark, 3, Entry{dosimg::name11("GHOST"), 0x20, 0, 0, 0, 0});
	return img;
}

unsigned dirof(const Image& img, const std::string& name)
{
	for (const Entry& e : img.list(0))
		if (e.name == dosimg::name11(name))
			return e.cluster;
	throw std::runtime_error("no directory " + name);
}

}  // namespace

TEST(Flperase, WildcardRemovesWhatItMay)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");

	Outcome r = outcome(env.run("flperase", {"a:*.txt", "a:readme"}));
	EXPECT_EQ(r, (Outcome{"", "can't remove " + a + ":RO      TXT\n" + "can't remove " + a + ":HID     TXT\n" +
	                              "can't remove " + a + ":SYS     TXT\n", 0}));
	Image after = Image::load(a);
	expectremoved(img, after, 0, {"A.TXT", "B.TXT", "EMPTY.TXT", "README"});
	EXPECT_EQ(dosimg::fsck(a), "");
}

TEST(Flperase, JudgesEachMatch)
{
	struct Case {
		std::string prog, arg, err;  // IMG stands for the image's path
	};
	const std::vector<Case> cases{
		{"flperase", "a:docs", "IMG:DOCS        is a directory\n"},
		{"flperase", "a:rodir", "can't remove IMG:RODIR      \n"},
		{"flpunfold", "a:rodir", "can't remove IMG:RODIR      \n"},
		{"flpunfold", "a:ro.txt", "can't remove IMG:RO      TXT\n"},
		{"flpunfold", "a:b.txt", "IMG:B       TXT isn't a directory\n"},
		{"flpunfold", "a:docs", "directory IMG:DOCS        not empty\n"},
		{"flpunfold", "a:LABEL", "IMG:LABEL not found\n"},
		// "." and ".." are never removed; flpunfold passes over them.
		{"flperase", "a:docs/*", "IMG:.           is a directory\nIMG:..          is a directory\n"
		                         "IMG:SUB2        is a directory\nIMG:SUB1        is a directory\n"},
	};
	for (const Case& c : cases) {
		Env env;
		Image img = sample();
		std::string a = env.disk(img);
		env.drives("A=" + a + "\n");
		Outcome r = outcome(env.run(c.prog, {c.arg}));
		std::string err = replaceall(c.err, "IMG", a);
		if (c.arg == "a:LABEL")
			err = c.prog + ": " + err;
		if (c.arg == "a:docs/*") {
			EXPECT_EQ(r, (Outcome{"", err, 0}));
			expectremoved(img, Image::load(a), dirof(img, "DOCS"), {"FILE.TXT"});
			EXPECT_EQ(dosimg::fsck(a), "");
			continue;
		}
		EXPECT_EQ(r, (Outcome{"", err, c.arg == "a:LABEL" ? 1 : 0})) << c.prog << " " << c.arg;
		EXPECT_EQ(Image::load(a).bytes(), img.bytes()) << c.prog << " " << c.arg;
	}
}

TEST(Flpunfold, RemovesEmptyDirectories)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");

	// Empty: only "." and "..", or deleted entries too, or live entries
	// behind the end marker.
	Outcome r = outcome(env.run("flpunfold", {"a:empty", "a:DELS", "a:endmark/", "a:docs/*"}));
	EXPECT_EQ(r, (Outcome{"", replaceall("IMG:FILE    TXT isn't a directory\ndirectory IMG:SUB2        not empty\n", "IMG", a),
	                      0}));
	Image after = Image::load(a);
	// What the three removals in the root leave; then SUB1 in DOCS.
	Image mid = img;
	for (std::string n : {"EMPTY", "DELS", "ENDMARK"})
		mid.slot(0, slotof(mid, 0, dosimg::name11(n)).first)[0] = 0xE5;
	for (unsigned c : img.chain(dirof(img, "EMPTY")))
		mid.setfat(c, 0);
	for (unsigned c : img.chain(dirof(img, "DELS")))
		mid.setfat(c, 0);
	for (unsigned c : img.chain(dirof(img, "ENDMARK")))
		mid.setfat(c, 0);
	expectremoved(mid, after, dirof(img, "DOCS"), {"SUB1"});
	EXPECT_EQ(dosimg::fsck(a), "");
}

TEST(Flperase, EveryMatchOfAWildcard)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	std::vector<std::string> inroot, insub;
	for (int i = 0; i < 130; ++i) {
		inroot.push_back("R" + std::to_string(i) + ".DAT");
		img.file(0, inroot.back(), std::string(600, 'r'));
	}
	unsigned big = img.mkdir(0, "BIG");
	for (int i = 0; i < 140; ++i) {
		insub.push_back("S" + std::to_string(i));
		img.file(big, insub.back(), "s");
	}
	std::string a = env.disk(img);

	EXPECT_EQ(outcome(env.run("flperase", {a + ":big/*", a + ":*.dat"})),
	          (Outcome{"", a + ":.           is a directory\n" + a + ":..          is a directory\n", 0}));
	Image after = Image::load(a);
	EXPECT_EQ(dosimg::fsck(a), "");
	std::vector<Entry> root = after.list(0);
	ASSERT_EQ(root.size(), 1u);
	EXPECT_EQ(root[0].name, dosimg::name11("BIG"));
	EXPECT_EQ(after.list(big).size(), 2u);  // "." and ".."
	EXPECT_EQ(after.countfree(), after.maxcluster() - 1 - img.chain(big).size());
}

TEST(Flperase, ErrorsAndCommandLine)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");
	for (std::string prog : {"flperase", "flpunfold"}) {
		EXPECT_EQ(outcome(env.run(prog, {})), (Outcome{"", "Usage: " + prog + " device:path  . . .\n", 1}));
		EXPECT_EQ(outcome(env.run(prog, {"a:", "b:/", "a:///"}, cmdenv::incwd(env.t.root()))),
		          (Outcome{"", prog + ": can't remove root directory on " + a + "\n" + prog + ": can't open b\n" + prog +
		                           ": can't remove root directory on " + a + "\n",
		                   1}));
		EXPECT_EQ(outcome(env.run(prog, {"a:nosuch", "a:docs/q*.x", "a:d*/x"})),
		          (Outcome{"", prog + ": wildcards in DOS directory names not allowed\n", 1}));
		EXPECT_EQ(outcome(env.run(prog, {"a:nosuch", "a:docs/q*.x"})),
		          (Outcome{"", prog + ": " + a + ":nosuch not found\n" + prog + ": " + a + ":docs/q*.x not found\n", 1}));
		std::vector<std::string> many(129, "a:nosuch");
		EXPECT_EQ(outcome(env.run(prog, many)), (Outcome{"", prog + ": too many directories\n", 1}));
	}
	EXPECT_EQ(Image::load(a).bytes(), img.bytes());

	// FAT copies that differ, copy 1 without the media byte.
	Image differ = sample();
	differ.setfatcopy(0, 0, 0xF42);
	std::string b = env.disk(differ, "differ.img");
	EXPECT_EQ(outcome(env.run("flperase", {b + ":a.txt"})),
	          (Outcome{"", "flperase: FAT not recognizable on " + b + "\n", 1}));
	EXPECT_EQ(Image::load(b).bytes(), differ.bytes());

	env.mount(a);
	EXPECT_EQ(outcome(env.run("flpunfold", {"a:empty"})),
	          (Outcome{"", "flpunfold: " + a + " " + cmdenv::mounted + "\n", 1}));
	EXPECT_EQ(Image::load(a).bytes(), img.bytes());
}

// FAT copies that differ but whose copy 1 is sound (what a write cut
// between the copies leaves) are read through copy 1 by every command;
// the next command that writes brings copy 2 in line, even when it
// writes nothing else.
TEST(Flperase, FatCopiesThatDifferAreReadThroughCopyOne)
{
	Env env;
	Image img = sample();
	Entry a;
	for (const Entry& e : img.list(0))
		if (e.name == dosimg::name11("A.TXT"))
			a = e;
	img.setfatcopy(1, a.cluster, 0);  // copy 2 from before the file
	img.setfatcopy(1, img.chain(a.cluster)[1], 0);
	std::string d = env.disk(img);
	EXPECT_EQ(outcome(env.run("flptype", {d + ":a.txt"})), (Outcome{std::string(700, 'a'), "", 0}));
	EXPECT_EQ(env.run("flpview", {d + ":a.txt"}).status, 0);
	EXPECT_EQ(Image::load(d).bytes(), img.bytes());  // readers write nothing

	EXPECT_EQ(outcome(env.run("flperase", {d + ":nosuch"})), (Outcome{"", "flperase: " + d + ":nosuch not found\n", 1}));
	Image got = Image::load(d);
	for (unsigned c = 0; c <= got.maxcluster(); ++c)
		ASSERT_EQ(got.fat(c, 1), got.fat(c, 0)) << c;
	EXPECT_EQ(dosimg::fsck(d), "");
	EXPECT_EQ(outcome(env.run("flperase", {d + ":a.txt"})), (Outcome{"", "", 0}));
	EXPECT_EQ(dosimg::fsck(d), "");
}
