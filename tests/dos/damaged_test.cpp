// Disks with damaged chains and directories: a file whose chain runs back
// into itself or into a free cluster, a directory whose chain loops, and
// directories whose entries lead back up.  Every command reports the
// damage with status 1, delivers no byte that is not the file's, and
// writes nothing on such a disk.
#include <gtest/gtest.h>

#include "cmdenv.h"
#include "image.h"

using cmdenv::Env;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Entry;
using dosimg::Image;

namespace {

struct Damaged {
	Image img{dosimg::floppy(1440)};
	std::string data = std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c') + std::string(512, 'd');
	unsigned loop, gap, dir, sub;

	Damaged()
	{
		img.file(0, "GOOD.TXT", "good\r\n");
		loop = img.file(0, "LOOP.TXT", data);
		gap = img.file(0, "GAP.TXT", data.substr(0, 1024));
		dir = img.mkdir(0, "DIR");
		img.file(dir, "X", "x");
		// A directory entry that leads to the root, and one inside SUB
		// that leads to SUB.
		img.put(0, Entry{dosimg::name11("UP"), 0x10, 0, 0, 0, 0});
		sub = img.mkdir(0, "SUB");
		img.put(sub, Entry{dosimg::name11("BACK"), 0x10, 0, 0, sub, 0});

		// The damage, once every cluster is given out: LOOP.TXT reads
		// a, b, c and then b again where d was; GAP.TXT reads a and then
		// runs into a cluster the FAT calls free; DIR's one cluster links
		// to itself.
		img.setfat(loop + 2, loop + 1);
		img.setfat(gap + 1, 0);
		img.setfat(dir, dir);
	}
};

}  // namespace

TEST(Damaged, EveryCommandReportsAndWritesNothing)
{
	Env env;
	Damaged d;
	std::string a = env.disk(d.img);
	env.drives("A=" + a + "\n");
	std::string f = env.t.write("f", "f\n");
	const std::string before = env.t.read("a.img");
	const std::string loops = "cluster chain runs back into cluster ";
	const std::string dirloops = loops + std::to_string(d.dir) + "\n";
	const std::string up = "directory UP leads back to the root directory\n";
	const std::string back = "directory BACK leads back into its own path\n";

	struct Case {
		std::string prog;
		std::vector<std::string> args;
		std::string out, err;  // err without the program's name
	};
	const std::vector<Case> cases{
		{"flptype", {"-r", "a:loop.txt"}, d.data.substr(0, 1536), loops + std::to_string(d.loop + 1) + "\n"},
		{"flptype", {"-r", "a:gap.txt"}, d.data.substr(0, 512),
		 "cluster chain runs into free cluster " + std::to_string(d.gap + 1) + "\n"},
		{"flptype", {"a:dir/x"}, "", dirloops},
		{"flplist", {"a:dir/*"}, "", dirloops},
		{"flpview", {"a:dir/x"}, "", dirloops},
		{"flplist", {"a:up/*"}, "", up},
		{"flplist", {"a:sub/back/*"}, "", back},
		{"flpcopy", {f, "a:dir/new"}, "", dirloops},
		{"flpcopy", {f, "a:up/new"}, "", up},
		{"flpcopy", {f, "a:sub/back/new"}, "", back},
		{"flpnewfold", {"a:dir/new"}, "", dirloops},
		{"flpnewfold", {"a:up/new"}, "", up},
		{"flpnewfold", {"a:sub/back/new"}, "", back},
		{"flperase", {"a:dir/x"}, "", dirloops},
		{"flpunfold", {"a:dir"}, "", dirloops},
		{"flpunfold", {"a:up"}, "", up},
		{"flpunfold", {"a:sub/back"}, "", back},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.prog + " " + c.args.back());
		EXPECT_EQ(outcome(env.run(c.prog, c.args)), (Outcome{c.out, c.prog + ": " + c.err, 1}));
		ASSERT_EQ(env.t.read("a.img"), before);
	}

	// Copied out, the file holds the bytes up to the damage, no more.
	std::string out = env.t.mkdir("out");
	EXPECT_EQ(outcome(env.run("flpcopy", {"-r", "a:loop.txt", out})),
	          (Outcome{"", "flpcopy: " + loops + std::to_string(d.loop + 1) + "\n", 1}));
	EXPECT_EQ(env.t.read("out/loop.txt"), d.data.substr(0, 1536));
	// The sound parts of the disk still read.
	EXPECT_EQ(outcome(env.run("flptype", {"a:good.txt"})), (Outcome{"good\n", "", 0}));
	EXPECT_EQ(outcome(env.run("flplist", {"a:sub/*"})), (Outcome{"BACK\n", "", 0}));
}
