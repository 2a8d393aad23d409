// flptype end to end: DOS files on standard output.
#include <gtest/gtest.h>

#include "cmdenv.h"

using cmdenv::Env;
using cmdenv::same;
using dosimg::Image;
using svtest::RunResult;

namespace {

Image sample()
{
	Image img{dosimg::floppy(720)};
	// CRLF line ends and a Ctrl-Z as the very last byte: the default mode takes this for text.
	img.file(0, "README.TXT", "read\r\nme\r\n\x1a");
	img.file(0, "A.BAT", "@echo a\r\n");
	img.file(0, "B.BAT", "@echo b\r\n");
	img.file(0, "DATA.BIN", std::string("\x00\x01\r\n\xff", 5));
	unsigned docs = img.mkdir(0, "DOCS");
	img.file(docs, "NOTE.TXT", "note\r\n");
	img.mkdir(docs, "SUB");
	// The literal is split after \x1a, as the hex escape would otherwise run on into the a of
	// "after".
	img.file(0, "TAIL.TXT", "tail\r\n\x1a" "after");
	return img;
}

}  // namespace

TEST(Flptype, WritesFiles)
{
	Env env;
	std::string a = env.disk(sample());
	env.drives("A=" + a + "\n");
	// Text loses its CRs and the closing Ctrl-Z; -r copies the bytes unchanged; -m converts even
	// what is not text and stops at the first Ctrl-Z, so TAIL.TXT ends after "tail". Of -r and -m
	// the later one counts, and an option may stand between file names.
	struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
		{{"a:readme.txt"}, "read\nme\n"},
		{{"-r", "a:readme.txt"}, "read\r\nme\r\n\x1a"},
		{{"a:tail.txt"}, "tail\r\n\x1a" "after"},  // a Ctrl-Z within: not text
		{{"-r", "-m", "a:TAIL.TXT"}, "tail\n"},
		{{"a:data.bin"}, std::string("\x00\x01\r\n\xff", 5)},
		{{"-m", "a:data.bin"}, std::string("\x00\x01\n\xff", 4)},
		{{"a:*.bat"}, "@echo a\n@echo b\n"},
		{{"a:docs/*.txt", "-c", "a:a.bat"}, "note\n@echo a\n"},
		// Only the first match is tested for a directory: DOCS writes nothing.
		{{"a:*"}, "read\nme\n@echo a\n@echo b\n" + std::string("\x00\x01\r\n\xff", 5) + "tail\r\n\x1a" "after"},
	};
	for (const auto& c : cases) {
		RunResult r = env.run("flptype", c.args);
		EXPECT_EQ(r.out, c.out) << c.args.back();
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
	}
}

TEST(Flptype, EveryMatchInDirectoryOrder)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	std::string root, sub;
	for (int i = 0; i < 200; ++i) {
		img.file(0, "R" + std::to_string(i) + ".TXT", std::to_string(i) + ",");
		root += std::to_string(i) + ",";
	}
	unsigned d = img.mkdir(0, "SUB");
	for (int i = 0; i < 300; ++i) {
		// 1002 bytes take more than one 512-byte cluster, and the letter changes from file to
		// file, so a skipped, doubled or swapped match shows. Converted, 300 files of 1001 bytes
		// make 300,300.
		std::string data = std::string(1000, static_cast<char>('a' + i % 26)) + "\r\n";
		img.file(d, "S" + std::to_string(i), data);
		sub += data.substr(0, 1000) + "\n";
	}
	std::string a = env.disk(img);
	RunResult r = env.run("flptype", {a + ":r*.txt"});
	EXPECT_EQ(r.out, root);
	EXPECT_EQ(r.status, 0);
	r = env.run("flptype", {a + ":sub/s*"});
	EXPECT_TRUE(same(r.out, sub));
	EXPECT_EQ(r.status, 0);
}

TEST(Flptype, Errors)
{
	Env env;
	std::string a = env.disk(sample());
	// FAT copies that differ, copy 1 without the media byte.
	Image twofats{dosimg::floppy(1440)};
	twofats.setfatcopy(0, 0, 0xF42);
	std::string tf = env.disk(twofats, "tf.img");
	// m.img is never created; its name in the mount table record, at offset 32, has to be enough
	// for the refusal.
	std::string m = env.t.path("m.img");
	std::string mtab(72, '\0');
	std::copy(m.begin(), m.end(), mtab.begin() + 32);
	env.t.write("etc/mnttab", mtab);
	env.drives("A=" + a + "\n");

	std::vector<std::string> many(129, "a:a.bat");
	struct {
		std::vector<std::string> args;
		std::string out, err;
	} cases[] = {
		{{}, "", "Usage: flptype [-r | -m] device:path  . . .\n"},
		{{"-m"}, "", "Usage: flptype [-r | -m] device:path  . . .\n"},
		{{"-v", "a:a.bat"}, "", "flptype: unknown option \"-v\"\n"},
		{many, "", "flptype: too many files\n"},
		{{"a:d*/x"}, "", "flptype: wildcards in DOS directory names not allowed\n"},
		{{"a:a.bat", m + ":x", "a:b.bat"}, "@echo a\n", "flptype: " + m + " " + cmdenv::mounted + "\n"},
		{{"a:"}, "", "flptype: missing DOS file name\n"},
		{{"a:docs", "a:docs/sub"}, "", "flptype: " + a + ":docs is a DOS directory\nflptype: " + a + ":docs/sub is a DOS directory\n"},
		{{"a:docs/*"}, "", "flptype: " + a + ":docs/* is a DOS directory\n"},
		{{"a:nothing"}, "", "flptype: " + a + ":nothing not found\n"},
		{{"q:x", "a:a.bat"}, "@echo a\n", "flptype: can't open q\n"},
		{{tf + ":x", "a:b.bat"}, "@echo b\n", "flptype: FAT not recognizable on " + tf + "\n"},
	};
	for (const auto& c : cases) {
		RunResult r = env.run("flptype", c.args);
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1) << c.err;
	}
}

TEST(Flptype, DamagedFiles)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	unsigned c = img.file(0, "SHORT.TXT", std::string(1500, 's'));
	// On the empty disk the file gets clusters c to c + 2, since 1500 bytes need three of 512.
	// Ending the chain at c + 1 leaves 2 * 512 = 1024 bytes, which are written before the error.
	img.setfat(c + 1, img.eoc());  // the chain ends a cluster early
	img.file(0, "FAR.TXT", "far");
	img.slot(0, 1)[26] = 0xF0;  // first cluster 3056, beyond the disk
	img.slot(0, 1)[27] = 0x0B;
	std::string a = env.disk(img);
	RunResult r = env.run("flptype", {"-r", a + ":short.txt"});
	EXPECT_EQ(r.out, std::string(1024, 's'));
	EXPECT_EQ(r.err, "flptype: ERROR internal inconsistency in DOS disk\n");
	EXPECT_EQ(r.status, 1);
	// The unreadable cluster ends the whole run: short.txt would have given 1024 bytes, but
	// nothing comes out.
	r = env.run("flptype", {a + ":far.txt", a + ":short.txt"});
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "flptype: cluster 3056 unreadable\n");
	EXPECT_EQ(r.status, 1);
}

TEST(Flptype, FullStandardOutput)
{
	Env env;
	std::string a = env.disk(sample());
	svtest::RunOptions o;
	o.env["SVADM_ROOT"] = env.t.root();
	// Quoting "$1" keeps the shell from expanding the * in the argument. Two files match, yet the
	// failed output is reported once.
	RunResult r = svtest::run("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", svtest::bin("flptype"), a + ":*.bat"}, o);
	EXPECT_EQ(r.err, "flptype: stdout: No space left on device\n");
	EXPECT_EQ(r.status, 1);
}
