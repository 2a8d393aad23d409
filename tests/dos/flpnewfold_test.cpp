// flpnewfold end to end: directories made on disk images, every image
// judged by fsck.fat afterwards.
#include <gtest/gtest.h>

#include <ctime>

#include "cmdenv.h"
#include "image.h"

using cmdenv::Env;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Entry;
using dosimg::Image;

namespace {

// The DOS date of a Unix time, in UTC as the tests run.
unsigned dosdate(time_t t)
{
	struct tm tm;
	gmtime_r(&t, &tm);
	return static_cast<unsigned>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

const Entry* find(const std::vector<Entry>& dir, const std::string& name)
{
	for (const Entry& e : dir)
		if (e.name == dosimg::name11(name))
			return &e;
	return nullptr;
}

// A disk with a file and a directory in its root.
Image sample()
{
	Image img{dosimg::floppy(1440)};
	img.file(0, "README.TXT", "hello\r\n");
	img.mkdir(0, "DOCS");
	return img;
}

// A small disk: 60 clusters of one sector, a root of 16 entries.
Image small()
{
	dosimg::Layout l;
	l.totalsectors = 64;
	l.rootentries = 16;
	l.fatsectors = 1;
	l.media = 0xF8;
	return Image{l};
}

// Checks that directory c was made in parent p: its "." and ".." entries,
// the rest of its cluster zero (behind the slots used), a chain of one
// cluster.
void expectnewdir(const Image& img, unsigned c, unsigned p, const Entry& entry, unsigned used = 2)
{
	Image copy = img;
	std::span<uint8_t> cl = copy.cluster(c);
	Entry dot = Entry::decode(cl.subspan(0, 32));
	Entry dotdot = Entry::decode(cl.subspan(32, 32));
	EXPECT_EQ(dot.name, ".          ");
	EXPECT_EQ(dot.attr, 0x10);
	EXPECT_EQ(dot.cluster, c);
	EXPECT_EQ(dotdot.name, "..         ");
	EXPECT_EQ(dotdot.attr, 0x10);
	EXPECT_EQ(dotdot.cluster, p);
	EXPECT_EQ(dot.size + dotdot.size + entry.size, 0u);
	for (const Entry* e : {&dot, &dotdot}) {
		EXPECT_EQ(e->time, entry.time);
		EXPECT_EQ(e->date, entry.date);
	}
	// The reserved bytes of both entries and every later slot are zero.
	for (size_t i = 0; i < cl.size(); ++i) {
		if (i >= used * 32 || (i < 64 && i % 32 >= 12 && i % 32 < 22)) {
			ASSERT_EQ(cl[i], 0) << "byte " << i;
		}
	}
	EXPECT_EQ(img.chain(c), std::vector<unsigned>{c});
}

}  // namespace

TEST(Flpnewfold, MakesNestedDirectories)
{
	Env env;
	std::string a = env.disk(sample());
	env.drives("A=" + a + "\n");

	time_t before = time(nullptr);
	Outcome r = outcome(env.run("flpnewfold", {"a:docs/old", "a:/new", "a:new/deeper/", "a:LongDirectoryName"}));
	time_t after = time(nullptr);
	EXPECT_EQ(r, (Outcome{"", "", 0}));

	Image img = Image::load(a);
	EXPECT_EQ(dosimg::fsck(a), "");
	std::vector<Entry> root = img.list(0);
	ASSERT_EQ(root.size(), 4u);
	const Entry* docs = find(root, "DOCS");
	const Entry* fresh = find(root, "NEW");
	const Entry* longname = find(root, "LONGDIRE");
	ASSERT_TRUE(docs && fresh && longname);
	for (const Entry* e : {fresh, longname}) {
		EXPECT_EQ(e->attr, 0x10);
		EXPECT_TRUE(e->date == dosdate(before) || e->date == dosdate(after));
		expectnewdir(img, e->cluster, 0, *e, e == fresh ? 3 : 2);
	}

	// A directory in a subdirectory, and one in a directory made by an
	// earlier argument of the same run.
	std::vector<Entry> indocs = img.list(docs->cluster);
	ASSERT_EQ(indocs.size(), 3u);
	EXPECT_EQ(indocs[2].name, dosimg::name11("OLD"));
	expectnewdir(img, indocs[2].cluster, docs->cluster, indocs[2]);
	std::vector<Entry> innew = img.list(fresh->cluster);
	ASSERT_EQ(innew.size(), 3u);
	EXPECT_EQ(innew[2].name, dosimg::name11("DEEPER"));
	expectnewdir(img, innew[2].cluster, fresh->cluster, innew[2]);

	// Our own listing reads the result too.
	svtest::RunResult l = env.run("flplist", {"a:", "a:new/*"});
	EXPECT_EQ(l.out, "\nREADME.TXT\nDOCS\nNEW\nLONGDIRE\n\nDEEPER\n");
	EXPECT_EQ(l.status, 0);
}

TEST(Flpnewfold, RefusalsWriteNothing)
{
	struct Case {
		std::vector<std::string> args;
		std::string err;  // IMG stands for the image's path
	};
	const std::vector<Case> cases{
		{{"a:"}, "flpnewfold: can't make root directory on IMG\n"},
		{{"a:///"}, "flpnewfold: can't make root directory on IMG\n"},
		{{"a:nosuch/old"}, "flpnewfold: IMG:nosuch does not exist\n"},
		{{"a:/docs/x/y"}, "flpnewfold: IMG:docs/x does not exist\n"},
		{{"a:readme.txt"}, "flpnewfold: IMG:readme.txt already exists\n"},
		{{"a:docs"}, "flpnewfold: IMG:docs already exists\n"},
		{{"a:readme.txt/x"}, "flpnewfold: IMG:readme.txt is not a directory\n"},
		{{"a:new*"}, "flpnewfold: IMG:new*: wildcards not allowed\n"},
		{{"a:docs/n?w"}, "flpnewfold: IMG:docs/n?w: wildcards not allowed\n"},
		{{"a:docs/.."}, "flpnewfold: IMG:docs/..: illegal DOS directory name\n"},
		{{"a:[]"}, "flpnewfold: IMG:[]: illegal DOS directory name\n"},
		{{"a:d*r/x", "a:fine"}, "flpnewfold: wildcards in DOS directory names not allowed\n"},
		{{"a:x", "nosuch.img:y"}, "flpnewfold: can't open nosuch.img\n"},
	};
	for (const Case& c : cases) {
		Env env;
		Image img = sample();
		std::string a = env.disk(img);
		env.drives("A=" + a + "\n");
		Outcome r = outcome(env.run("flpnewfold", c.args, cmdenv::incwd(env.t.root())));
		std::string err = c.err;
		for (size_t at; (at = err.find("IMG")) != std::string::npos;)
			err.replace(at, 3, a);
		if (c.args[0] == "a:x") {
			// The first argument was made; the second failed.
			EXPECT_EQ(r, (Outcome{"", err, 1}));
			EXPECT_EQ(Image::load(a).list(0).size(), 3u);
			continue;
		}
		EXPECT_EQ(r, (Outcome{"", err, 1})) << c.args[0];
		EXPECT_EQ(Image::load(a).bytes(), img.bytes()) << c.args[0];
	}
}

TEST(Flpnewfold, CommandLineAndDevice)
{
	Env env;
	Image img = sample();
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");

	EXPECT_EQ(outcome(env.run("flpnewfold", {})), (Outcome{"", "Usage: flpnewfold device:path  . . .\n", 1}));

	// The 129th argument stops the command before any work; 128 are
	// worked on.
	std::vector<std::string> many(129, "a:d");
	EXPECT_EQ(outcome(env.run("flpnewfold", many)), (Outcome{"", "flpnewfold: too many directories\n", 1}));
	EXPECT_EQ(Image::load(a).bytes(), img.bytes());
	many.pop_back();
	std::string exists;
	for (int i = 1; i < 128; ++i)
		exists += "flpnewfold: " + a + ":d already exists\n";
	EXPECT_EQ(outcome(env.run("flpnewfold", many)), (Outcome{"", exists, 1}));
	EXPECT_EQ(dosimg::fsck(a), "");

	env.mount(a);
	EXPECT_EQ(outcome(env.run("flpnewfold", {"a:x"})),
	          (Outcome{"", "flpnewfold: " + a + " " + cmdenv::mounted + "\n", 1}));
}

TEST(Flpnewfold, DisksItCannotUse)
{
	Env env;
	// No parameter block: the first FAT byte names the medium.
	dosimg::Layout l = dosimg::floppy(360);
	l.bpb = false;
	Image nobpb{l};
	std::string a = env.disk(nobpb, "nobpb.img");
	EXPECT_EQ(outcome(env.run("flpnewfold", {a + ":x"})),
	          (Outcome{"", "flpnewfold: " + a + " does not support DOS directories\n", 1}));
	EXPECT_EQ(Image::load(a).bytes(), nobpb.bytes());

	// FAT copies that differ, copy 1 without the media byte.
	Image differ = sample();
	differ.setfatcopy(0, 0, 0xF42);
	std::string b = env.disk(differ, "differ.img");
	EXPECT_EQ(outcome(env.run("flpnewfold", {b + ":x", b + ":y"})),
	          (Outcome{"", "flpnewfold: FAT not recognizable on " + b + "\nflpnewfold: FAT not recognizable on " + b +
	                           "\n", 1}));
	EXPECT_EQ(Image::load(b).bytes(), differ.bytes());
}

TEST(Flpnewfold, OutOfSpaceLeavesTheFat)
{
	Env env;
	// The root has no free slot.
	Image fullroot = small();
	for (int i = 0; i < 16; ++i)
		fullroot.file(0, "F" + std::to_string(i), "");
	// No free cluster.
	Image fulldisk = small();
	fulldisk.file(0, "BIG", std::string(fulldisk.countfree() * 512, 'b'));
	// A full subdirectory, and one free cluster: the new directory takes
	// it and the parent cannot grow.
	Image fullsub = small();
	unsigned docs = fullsub.mkdir(0, "DOCS");
	for (int i = 0; i < 14; ++i)
		fullsub.file(docs, "F" + std::to_string(i), "");
	fullsub.file(0, "BIG", std::string((fullsub.countfree() - 1) * 512, 'b'));

	for (auto [img, arg] : {std::pair{&fullroot, "x"}, {&fulldisk, "x"}, {&fullsub, "docs/x"}}) {
		std::string a = env.disk(*img);
		EXPECT_EQ(outcome(env.run("flpnewfold", {a + ":" + arg})),
		          (Outcome{"", "flpnewfold: out of space on " + a + "\n", 1}))
		    << arg;
		Image after = Image::load(a);
		for (unsigned c = 0; c <= img->maxcluster(); ++c)
			ASSERT_EQ(after.fat(c), img->fat(c)) << "cluster " << c;
		EXPECT_EQ(after.list(0).size(), img->list(0).size());
		EXPECT_EQ(dosimg::fsck(a), "") << arg;
	}
}

TEST(Flpnewfold, FullSubdirectoryGrows)
{
	Env env;
	Image img = small();
	unsigned docs = img.mkdir(0, "DOCS");
	for (int i = 0; i < 14; ++i)
		img.file(docs, "F" + std::to_string(i), "");
	// Whatever the free clusters held before.
	img.cluster(3)[40] = 0x77;
	img.cluster(4)[40] = 0x77;
	std::string a = env.disk(img);

	EXPECT_EQ(outcome(env.run("flpnewfold", {a + ":docs/new"})), (Outcome{"", "", 0}));
	Image after = Image::load(a);
	EXPECT_EQ(dosimg::fsck(a), "");
	std::vector<unsigned> chain = after.chain(docs);
	ASSERT_EQ(chain.size(), 2u);
	std::vector<Entry> list = after.list(docs);
	ASSERT_EQ(list.size(), 17u);
	const Entry& made = list.back();
	EXPECT_EQ(made.name, dosimg::name11("NEW"));
	expectnewdir(after, made.cluster, docs, made);
	// The parent's new cluster is zero but for the entry in its first slot.
	std::span<uint8_t> grown = after.cluster(chain[1]);
	EXPECT_EQ(Entry::decode(grown.first(32)).name, made.name);
	EXPECT_TRUE(std::all_of(grown.begin() + 32, grown.end(), [](uint8_t b) { return b == 0; }));
}
