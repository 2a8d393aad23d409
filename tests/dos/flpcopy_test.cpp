// flpcopy end to end: the built program on disk images in a private tree,
// every image it wrote checked by fsck.fat and decoded.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmdenv.h"

using cmdenv::dostext;
using cmdenv::entry;
using cmdenv::Env;
using cmdenv::same;
using cmdenv::sound;
using dosimg::Image;
using svtest::RunResult;

namespace {

// Bytes of every value, NUL and 0x80 up included.
std::string binary(size_t n)
{
	std::string s(n, '\0');
	// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 512
	// is 2, so clusters delivered twice or out of order show up. The first byte is NUL, which
	// makes the data binary from its first cluster on.
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
	return s;
}

// Exactly n bytes of numbered lines, so that a lost or repeated piece shows. The last line is cut
// to make room for its newline. n must be at least 1, since n - 1 would wrap at 0.
std::string lines(size_t n)
{
	std::string s;
	for (size_t i = 0; s.size() < n; ++i)
		s += "line " + std::to_string(i) + " of some text\n";
	s.resize(n - 1);
	return s + '\n';
}

// A record with only its second name filled, at byte 32, which is the name that marks a device as
// mounted.
std::string mnttab(const std::string& device)
{
	std::string r(72, '\0');
	std::copy_n(device.begin(), std::min<size_t>(device.size(), 32), r.begin() + 32);
	return r;
}

}  // namespace

TEST(Flpcopy, RoundTripsByteForByte)
{
	struct {
		const char* what;
		std::string data;
		std::string opt;     // in and out
		bool text;           // stored converted
	} cases[] = {
		{"text", lines(3000), "", true},
		{"text -m", lines(2100), "-m", true},
		{"text -r", lines(1500), "-r", false},
		{"binary", binary(5000), "", false},
		{"binary -r", binary(1024), "-r", false},
		{"empty", "", "", true},
		{"empty -r", "", "-r", false},
	};
	// Three disks that differ in cluster size and FAT width. The cases on one disk all store to
	// FILE.DAT, so from the second on each also replaces a file of another length and kind.
	for (dosimg::Layout layout : {dosimg::floppy(1440), dosimg::floppy(360), dosimg::fat16disk()}) {
		Env env;
		Image img{layout};
		img.file(0, "KEEP.TXT", "keep\r\n");
		std::string a = env.disk(img);
		for (const auto& c : cases) {
			SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(layout.totalsectors) + " sectors");
			std::string src = env.t.write("in", c.data);
			std::vector<std::string> args;
			if (!c.opt.empty())
				args.push_back(c.opt);
			args.insert(args.end(), {src, a + ":file.dat"});
			RunResult r = env.run("flpcopy", args);
			EXPECT_EQ(r.out + r.err, "");
			EXPECT_EQ(r.status, 0);

			Image got = sound(a);
			dosimg::Entry e = entry(got, 0, "FILE.DAT");
			std::string stored = c.text ? dostext(c.data) : c.data;
			EXPECT_EQ(e.size, stored.size());
			EXPECT_EQ(e.attr, 0);
			// An empty raw file has no cluster at all. Empty text is different: what is stored is
			// dostext of nothing.
			EXPECT_EQ(e.cluster == 0, stored.empty());
			EXPECT_TRUE(same(got.contents(e), stored));
			// The chain must be as long as the size needs, rounded up: 5000 bytes in 512-byte
			// clusters give 5511 / 512 = 10.
			EXPECT_EQ(got.chain(e.cluster).size(), (stored.size() + got.clusterbytes() - 1) / got.clusterbytes());

			// The same command turned round: the last two arguments are swapped for disk source
			// and Unix target, and an option in front stays.
			args.back() = env.t.path("out");
			args.end()[-2] = a + ":file.dat";
			r = env.run("flpcopy", args);
			EXPECT_EQ(r.out + r.err, "");
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(same(env.t.read("out"), c.data));
		}
		// KEEP.TXT and FILE.DAT: the replacements left no second entry.
		EXPECT_EQ(Image::load(a).list(0).size(), 2u);
	}
}

TEST(Flpcopy, TextTestLooksAtTheFirstClusterOnly)
{
	Env env;
	Image img{dosimg::floppy(1440)};  // 512-byte clusters
	// The NUL is byte 512, the first of the second cluster, so the file already counts as text and
	// loses its CRs while the NUL passes through. In early it is byte 511, still in the first
	// cluster, and the file is copied unchanged.
	std::string late = std::string(512, 'x') + '\0' + "\r\nz\r\n";
	std::string early = std::string(511, 'x') + '\0' + "\r\nz\r\n";
	img.file(0, "LATE", late);
	img.file(0, "EARLY", early);
	img.file(0, "ZLAST", "a\r\nb\x1a");
	img.file(0, "ZMID", "a\x1a\r\nb");
	img.file(0, "LONE", "a\rb\r");
	std::string a = env.disk(img);

	// A Ctrl-Z as the last byte is dropped as an end mark; one in the middle makes the file raw. A
	// CR without an LF after it is kept.
	struct {
		const char* name;
		std::string out;
	} off[] = {
		{"late", std::string(512, 'x') + '\0' + "\nz\n"},
		{"early", early},
		{"zlast", "a\nb"},
		{"zmid", "a\x1a\r\nb"},
		{"lone", "a\rb\r"},
	};
	for (const auto& c : off) {
		RunResult r = env.run("flpcopy", {a + ":" + c.name, env.t.path("out")});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(env.t.read("out"), c.out) << c.name;
	}

	// Onto the disk: one byte outside the text alphabet makes the file
	// raw only within the first cluster's worth.
	struct {
		const char* name;
		std::string data;
		bool text;
	} on[] = {
		{"on1", std::string(512, 'a') + "\x80\n", true},
		{"on2", std::string(511, 'a') + "\x80\n", false},
		{"on3", "tab\tform\f\n", true},
		{"on4", "a\x1a\n", false},
	};
	for (const auto& c : on) {
		RunResult r = env.run("flpcopy", {env.t.write(c.name, c.data), a + ":"});
		EXPECT_EQ(r.status, 0) << r.err;
		Image got = sound(a);
		EXPECT_TRUE(same(got.contents(entry(got, 0, c.name)), c.text ? dostext(c.data) : c.data)) << c.name;
	}
}

TEST(Flpcopy, SourceThatCannotBeRewound)
{
	Env env;
	std::string a = env.disk(Image{dosimg::floppy(1440)});
	// Gives the image the drive letter A. Messages still name the image's path and not the letter.
	env.drives("A=" + a + "\n");
	// The text test needs the start of the data before the copy begins, and a pipe cannot be wound
	// back to it. The long text has to come out whole all the same.
	struct {
		const char* name;
		std::string data;
		bool text;
	} cases[] = {
		{"small.txt", "one line\n", true},
		{"long.txt", lines(300000), true},  // past what the stream keeps of its start
		{"data.bin", binary(70000), false},
	};
	for (const auto& c : cases) {
		svtest::RunOptions o;
		o.stdin_data = c.data;
		RunResult r = env.run("flpcopy", {"/dev/stdin", std::string("a:") + c.name}, o);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);
		Image got = sound(a);
		EXPECT_TRUE(same(got.contents(entry(got, 0, c.name)), c.text ? dostext(c.data) : c.data)) << c.name;
	}
	// A FIFO as well.
	std::string fifo = env.t.path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// Opening a FIFO for writing blocks until a reader opens it, so the writer needs a process of
	// its own.
	pid_t writer = fork();
	if (writer == 0) {
		int fd = open(fifo.c_str(), O_WRONLY);
		std::string s = lines(5000);
		_exit(write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1);
	}
	RunResult r = env.run("flpcopy", {fifo, "a:fifo.txt"});
	int st;
	// If flpcopy never opened the FIFO, the writer is still stuck in its open and a plain waitpid
	// would hang the test. In that case it is killed and then reaped.
	if (waitpid(writer, &st, WNOHANG) == 0) {
		ADD_FAILURE() << "the FIFO was not read";
		kill(writer, SIGKILL);
		waitpid(writer, &st, 0);
	}
	EXPECT_EQ(r.status, 0) << r.err;
	Image got = sound(a);
	EXPECT_TRUE(same(got.contents(entry(got, 0, "FIFO.TXT")), dostext(lines(5000))));
}

TEST(Flpcopy, IntoUnixDirectories)
{
	Env env;
	Image img{dosimg::floppy(720)};
	img.file(0, "README.TXT", "read\r\nme\r\n\x1a");
	img.file(0, "DATA.BIN", binary(3000));
	img.file(0, "NOEXT", "plain\r\n");
	unsigned docs = img.mkdir(0, "DOCS");
	img.file(docs, "ONE.TXT", "1\r\n");
	img.file(docs, "TWO.TXT", "2\r\n");
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");
	env.t.mkdir("out");
	env.t.mkdir("all");
	env.t.mkdir("docs");

	// The pattern *.* needs an extension, so NOEXT and DOCS do not match. The option is accepted
	// after a source as well as before it, and -r leaves CRs and the Ctrl-Z in place.
	RunResult r = env.run("flpcopy", {"-r", "a:*.*", "-v", env.t.path("out")});
	std::string out = env.t.path("out/");
	EXPECT_EQ(r.err, out + "readme.txt\n" + out + "data.bin\n\t2 Files copied\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(env.t.read("out/readme.txt"), "read\r\nme\r\n\x1a");
	EXPECT_EQ(env.t.read("out/data.bin"), binary(3000));
	EXPECT_FALSE(env.t.exists("out/noext"));

	// A directory among the matches is reported; the others are copied.
	r = env.run("flpcopy", {"a:*", env.t.path("all") + "/"});
	EXPECT_EQ(r.err, "flpcopy: " + a + ":" + dosimg::name11("DOCS") + " is a DOS directory\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(env.t.read("all/readme.txt"), "read\nme\n");
	EXPECT_EQ(env.t.read("all/noext"), "plain\n");
	EXPECT_EQ(env.t.read("all/data.bin"), binary(3000));

	r = env.run("flpcopy", {"-v", "a:docs/*", "a:noext", env.t.path("docs")});
	std::string d = env.t.path("docs/");
	EXPECT_EQ(r.err, "flpcopy: " + a + ":" + dosimg::name11(".") + " is a DOS directory\n"
	                 "flpcopy: " + a + ":" + dosimg::name11("..") + " is a DOS directory\n" +
	                 d + "one.txt\n" + d + "two.txt\n\t2 Files copied\n" + d + "noext\n\t1 Files copied\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(env.t.read("docs/two.txt"), "2\n");

	// Into one file: only the first match.
	r = env.run("flpcopy", {"a:docs/*.txt", env.t.path("one")});
	EXPECT_EQ(r.err, "Destination is not a directory.\nflpcopy: Only the first file was copied.\n\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(env.t.read("one"), "1\n");
	// Replaces the file of the step before. With a file as the target, -v prints the name and no
	// count.
	r = env.run("flpcopy", {"-v", "a:readme.txt", env.t.path("one")});
	EXPECT_EQ(r.err, env.t.path("one") + "\n");
	EXPECT_EQ(env.t.read("one"), "read\nme\n");

	// A directory is not copied into a file, and writes nothing.
	r = env.run("flpcopy", {"a:docs", env.t.path("dirfile")});
	EXPECT_EQ(r.err, "flpcopy: " + a + ":" + dosimg::name11("DOCS") + " is a DOS directory\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(env.t.exists("dirfile"));
	// README.TXT, DATA.BIN, NOEXT and DOCS: copying off the disk changed nothing in its root.
	EXPECT_EQ(sound(a).list(0).size(), 4u);
}

TEST(Flpcopy, EveryMatchIsCopied)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	for (int i = 0; i < 150; ++i)
		img.file(0, "R" + std::to_string(i) + ".TXT", "r" + std::to_string(i));
	unsigned sub = img.mkdir(0, "SUB");
	// With . and .. this makes 142 entries of 32 bytes, 16 to a cluster, so the directory runs
	// over nine clusters and the search has to follow its chain to the end.
	for (int i = 0; i < 140; ++i)
		img.file(sub, "S" + std::to_string(i), "s" + std::to_string(i));
	std::string a = env.disk(img);
	env.t.mkdir("r");
	env.t.mkdir("s");
	RunResult r = env.run("flpcopy", {"-v", a + ":*.txt", env.t.path("r")});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.err.ends_with("\n\t150 Files copied\n")) << r.err;
	// The pattern s* passes over . and .., which would otherwise turn the status into 1.
	r = env.run("flpcopy", {"-r", a + ":sub/s*", env.t.path("s")});
	EXPECT_EQ(r.status, 0);
	for (int i = 0; i < 150; ++i)
		EXPECT_EQ(env.t.read("r/r" + std::to_string(i) + ".txt"), "r" + std::to_string(i));
	for (int i = 0; i < 140; ++i)
		EXPECT_EQ(env.t.read("s/s" + std::to_string(i)), "s" + std::to_string(i));
}

TEST(Flpcopy, OntoDosDirectoriesAndFiles)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	unsigned docs = img.mkdir(0, "DOCS");
	std::string a = env.disk(img);
	env.drives("A=" + a + "\n");
	std::string f1 = env.t.write("f1", "first\n");
	// The source lies in a Unix subdirectory; its DOS name comes from the last part of the path
	// alone.
	std::string f2 = env.t.write("sub/f2.c", binary(700));
	std::string lng = env.t.write("verylongname.text", "long\n");

	// The name is cut to eight characters and the extension to three. The warning goes to standard
	// output and does not change the status.
	RunResult r = env.run("flpcopy", {f1, f2, lng, "a:docs"});
	EXPECT_EQ(r.out, "Warning: renaming filename verylongname.text to VERYLONG.TEX\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	Image got = sound(a);
	EXPECT_EQ(got.contents(entry(got, docs, "F1")), "first\r\n\x1a");
	EXPECT_EQ(got.contents(entry(got, docs, "F2.C")), binary(700));
	EXPECT_EQ(got.contents(entry(got, docs, "VERYLONG.TEX")), "long\r\n\x1a");

	// A bare disk with a ':' is its root, though the disk is an image file.
	r = env.run("flpcopy", {f1, f2, "a:"});
	EXPECT_EQ(r.status, 0) << r.err;
	got = sound(a);
	EXPECT_EQ(got.contents(entry(got, 0, "F1")), "first\r\n\x1a");
	// A slash after the colon means the root as well; F1 is there already and is replaced.
	r = env.run("flpcopy", {f1, a + ":/"});
	EXPECT_EQ(r.status, 0) << r.err;

	// A DOS file, new or in a subdirectory.
	r = env.run("flpcopy", {f1, "a:docs/new.txt"});
	EXPECT_EQ(r.status, 0) << r.err;
	r = env.run("flpcopy", {f1, "a:renamed"});
	EXPECT_EQ(r.status, 0) << r.err;
	got = sound(a);
	EXPECT_EQ(got.contents(entry(got, docs, "NEW.TXT")), "first\r\n\x1a");
	EXPECT_EQ(got.contents(entry(got, 0, "RENAMED")), "first\r\n\x1a");

	// Several sources need a directory as the target, and NEW is not one.
	r = env.run("flpcopy", {f1, f2, "a:new"});
	EXPECT_EQ(r.err, "flpcopy: " + a + ":new not a DOS directory\n");
	EXPECT_EQ(r.status, 1);
	r = env.run("flpcopy", {f1, "a:nodir/x"});
	EXPECT_EQ(r.err, "flpcopy: no path to nodir/x on " + a + "\n");
	EXPECT_EQ(r.status, 1);
	r = env.run("flpcopy", {f1, "a:renamed/x"});  // a file is no directory
	EXPECT_EQ(r.err, "flpcopy: no path to renamed/x on " + a + "\n");
	// DOCS, F1, F2.C and RENAMED: the three refused copies left no entry behind.
	EXPECT_EQ(sound(a).list(0).size(), 4u);
}

TEST(Flpcopy, ReplacingAndRefusing)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	img.file(0, "OLD.TXT", binary(1500));
	// The attributes are the archive bit 0x20 with read-only 0x01, hidden 0x02 or system 0x04. Any
	// one of these three protects a file from being replaced.
	img.file(0, "RO.TXT", "ro", 0x21);
	img.file(0, "HID", "h", 0x22);
	img.file(0, "SYS", "s", 0x24);
	unsigned docs = img.mkdir(0, "DOCS");
	img.file(docs, "INNER", binary(600));
	std::string a = env.disk(img);
	unsigned before = img.countfree();
	std::string src = env.t.write("new", "new text\n");

	RunResult r = env.run("flpcopy", {src, a + ":old.txt"});
	EXPECT_EQ(r.status, 0) << r.err;
	r = env.run("flpcopy", {src, a + ":docs/inner"});
	EXPECT_EQ(r.status, 0) << r.err;
	Image got = sound(a);
	EXPECT_EQ(got.contents(entry(got, 0, "OLD.TXT")), "new text\r\n\x1a");
	EXPECT_EQ(got.contents(entry(got, docs, "INNER")), "new text\r\n\x1a");
	// OLD.TXT gives back three clusters (1500 bytes) and INNER two (600 bytes), and each new text
	// takes one, so three more are free than before.
	EXPECT_EQ(got.countfree(), before + 3 - 1 + 2 - 1);
	EXPECT_EQ(got.list(0).size(), 5u);

	for (const char* name : {"ro.txt", "hid", "sys"}) {
		r = env.run("flpcopy", {src, a + ":" + name});
		EXPECT_EQ(r.err, "flpcopy: can't remove " + a + ":" + name + "\n");
		EXPECT_EQ(r.status, 1);
	}
	// Into a directory, the name comes from the source.
	std::string docsfile = env.t.write("x/docs", "d");
	r = env.run("flpcopy", {docsfile, src, a + ":"});
	EXPECT_EQ(r.err, "flpcopy: can't remove " + a + ":/docs\n");
	EXPECT_EQ(r.status, 1);
	got = sound(a);
	EXPECT_EQ(got.contents(entry(got, 0, "RO.TXT")), "ro");
	EXPECT_EQ(got.contents(entry(got, 0, "NEW")), "new text\r\n\x1a");
}

// A replaced file stays on the disk until its successor is: the new data
// goes into free clusters, the old entry is rewritten where it stands,
// and only then the old chain is freed.  A disk without room for both
// files replaces the old way, the old file removed first.
TEST(Flpcopy, ReplaceKeepsTheOldFileUntilTheNewOneIsWritten)
{
	// The old file has 40 clusters of 1024 bytes. In the first two cases the rest of the disk
	// takes the new file's 5 clusters easily; in the last two it has 20 free and the new file
	// needs 30.
	struct {
		const char* what;
		bool pipe;
		size_t newsize;
		bool beside;  // stored beside the old file
	} cases[] = {
		{"room for both", false, 5000, true},
		{"room for both, from a pipe", true, 5000, true},
		{"only the old file's room", false, 30000, false},
		{"only the old file's room, from a pipe", true, 30000, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Env env;
		Image img{dosimg::floppy(360)};  // 1024-byte clusters
		unsigned gone = img.file(0, "GONE", "x");
		img.file(0, "KEEP.TXT", "keep\r\n");
		img.file(0, "OLD.BIN", binary(40000));
		// Leaves 19 clusters free. GONE's cluster, freed below, makes 20, and OLD.BIN's 40 would
		// bring it to 60, enough for the 30 needed.
		if (!c.beside)
			img.file(0, "FILL", std::string((img.countfree() - 19) * 1024, 'f'));
		// The root slots are GONE 0, KEEP.TXT 1 and OLD.BIN 2, and 0xE5 marks a deleted entry.
		// Where the new entry lands, slot 2 or slot 0, tells which way the replacement went.
		img.slot(0, 0)[0] = 0xE5;  // a free slot before the old entry
		img.setfat(gone, 0);
		std::string a = env.disk(img);
		// Taken from the image before the run, as the program is about to free this chain.
		std::vector<unsigned> oldchain = img.chain(entry(img, 0, "OLD.BIN").cluster);
		std::string data = binary(c.newsize);
		svtest::RunOptions o;
		std::string src = "/dev/stdin";
		if (c.pipe)
			o.stdin_data = data;
		else
			src = env.t.write("new", data);
		RunResult r = env.run("flpcopy", {"-r", src, a + ":old.bin"}, o);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_EQ(r.status, 0);

		Image got = sound(a);
		// Rewritten where it stands; the old way takes the first free slot.
		EXPECT_EQ(got.slot(0, c.beside ? 0 : 2)[0], 0xE5);
		EXPECT_EQ(dosimg::Entry::decode(got.slot(0, c.beside ? 2 : 0)).name, dosimg::name11("OLD.BIN"));
		dosimg::Entry e = entry(got, 0, "OLD.BIN");
		EXPECT_TRUE(same(got.contents(e), data));
		EXPECT_EQ(e.attr, 0);
		// Beside the old file, the new chain may share no cluster with it. In the old one's room
		// it has to share some, since 20 clusters were free and 30 are used.
		bool overlap = false;
		for (unsigned cl : got.chain(e.cluster))
			overlap = overlap || std::find(oldchain.begin(), oldchain.end(), cl) != oldchain.end();
		EXPECT_EQ(overlap, !c.beside);
		EXPECT_EQ(got.countfree(), img.countfree() + oldchain.size() - got.chain(e.cluster).size());
	}

	// A pipe too long to be read twice that does not fit beside the old
	// file is not stored, and the old file stays.
	Env env;
	Image img{dosimg::floppy(1440)};
	// 700 KB are 1400 of the disk's 2847 clusters, which leaves 1447 free. The 1520 for 760 KB
	// would fit only with the old file gone, and removing it first would risk both files.
	img.file(0, "OLD.BIN", binary(700 * 1024));
	std::string a = env.disk(img);
	svtest::RunOptions o;
	o.stdin_data = binary(760 * 1024);
	RunResult r = env.run("flpcopy", {"-r", "/dev/stdin", a + ":old.bin"}, o);
	EXPECT_EQ(r.err, "flpcopy: no space on " + a + "\n");
	EXPECT_EQ(r.status, 1);
	Image got = sound(a);
	EXPECT_TRUE(same(got.contents(entry(got, 0, "OLD.BIN")), binary(700 * 1024)));
	EXPECT_EQ(got.countfree(), img.countfree());
}

TEST(Flpcopy, NoSpaceLeavesTheOldFileRemovedAndNothingLeaked)
{
	Env env;
	dosimg::Layout small = dosimg::floppy(360);  // 1024-byte clusters
	Image img{small};
	img.file(0, "OLD.BIN", binary(2000));
	// Leaves 10 clusters free. Together with the two of OLD.BIN that is 12, and the new file needs
	// 20, so it does not fit even in the old file's room.
	img.file(0, "FILL", std::string((img.countfree() - 10) * 1024, 'f'));
	std::string a = env.disk(img);
	ASSERT_EQ(img.countfree(), 10u);
	std::string big = env.t.write("big", binary(20 * 1024));

	RunResult r = env.run("flpcopy", {big, a + ":old.bin"});
	EXPECT_EQ(r.err, "flpcopy: no space on " + a + "\n");
	EXPECT_EQ(r.status, 1);
	Image got = sound(a);
	// entry() gives an empty name when there is no such file. The old file is gone, and its two
	// clusters bring the free count from 10 to 12.
	EXPECT_EQ(entry(got, 0, "OLD.BIN").name, "");
	EXPECT_EQ(got.countfree(), 12u);
	EXPECT_EQ(got.contents(entry(got, 0, "FILL")), std::string(img.list(0)[1].size, 'f'));

	// A full root directory is no space either.
	Image full{small};
	// 112 entries fill the root of a 360 KB disk. The files are empty, so clusters are plentiful
	// and it is the missing slot that stops the copy; the free count afterwards shows that no
	// cluster stayed taken.
	for (int i = 0; i < 112; ++i)
		full.file(0, "E" + std::to_string(i), "");
	std::string b = env.disk(full, "b.img");
	r = env.run("flpcopy", {big, b + ":one.more"});
	EXPECT_EQ(r.err, "flpcopy: no space on " + b + "\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(sound(b).countfree(), full.countfree());
}

TEST(Flpcopy, BadNames)
{
	Env env;
	std::string a = env.disk(Image{dosimg::floppy(1440)});
	env.drives("A=" + a + "\n");
	std::string src = env.t.write("src", "s");
	// An illegal name is reported on standard output, a wildcard on standard error. Each comes
	// both from a source's own name and from the target path.
	struct {
		std::vector<std::string> args;
		std::string out, err;
	} cases[] = {
		{{env.t.write("[]", "x"), "a:"}, "Error: [] is an illegal DOS filename\n", ""},
		{{src, "a:[]"}, "Error: [] is an illegal DOS filename\n", ""},
		{{env.t.write("d/...", "x"), "a:"}, "Error: ... is an illegal DOS filename\n", ""},
		{{src, "a:.."}, "Error: .. is an illegal DOS filename\n", ""},
		{{env.t.write("w*c", "x"), "a:"}, "", "flpcopy: " + a + ":/w*c: wildcards in DOS file names not allowed\n"},
		{{src, "a:*.txt"}, "", "flpcopy: " + a + ":*.txt: wildcards in DOS file names not allowed\n"},
		{{src, "a:x?"}, "", "flpcopy: " + a + ":x?: wildcards in DOS file names not allowed\n"},
	};
	for (const auto& c : cases) {
		RunResult r = env.run("flpcopy", c.args);
		EXPECT_EQ(r.out, c.out) << c.args[0];
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
	}
	// No case may leave an entry behind, not even an empty file.
	EXPECT_TRUE(sound(a).list(0).empty());
}

TEST(Flpcopy, Errors)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	img.file(0, "X.TXT", "x");
	img.mkdir(0, "DIR");
	std::string a = env.disk(img);
	std::string b = env.disk(Image{dosimg::floppy(720)}, "b.img");
	// FAT copies that differ, copy 1 without the media byte.
	Image twofats{dosimg::floppy(1440)};
	// Entry 0 of a 12-bit FAT holds the media byte in its low eight bits. Here those are 0x42 in
	// one copy, while the other copy keeps its proper value.
	twofats.setfatcopy(0, 0, 0xF42);
	std::string tf = env.disk(twofats, "tf.img");
	env.drives("A=" + a + "\nB=" + b + "\n");
	std::string f = env.t.write("f", "f");
	std::string dir = env.t.mkdir("dir");
	std::string m = env.t.path("m.img");
	// The test never creates m.img. That the message says mounted, and not that it can't be
	// opened, shows that the mount table is consulted first.
	env.t.write("etc/mnttab", mnttab(m));

	// 129 sources and a target, which is past what the program takes.
	std::vector<std::string> many(129, f);
	many.push_back("a:");
	// In the last case the first two sources fail and the third is still copied. A bad source is
	// reported and passed over, while a bad target ends the command.
	struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{}, "Usage: flpcopy [-r | -m] device:path  . . .  device:path\n"},
		{{"-m", "a:x"}, "Usage: flpcopy [-r | -m] device:path  . . .  device:path\n"},
		{{"-c", "-vx", "-q", f, "a:"}, "flpcopy: unknown option \"-q\"\n"},
		{many, "flpcopy: too many files\n"},
		{{f, "a:d*/x"}, "flpcopy: wildcards in DOS directory names not allowed\n"},
		{{f, m + ":x"}, "flpcopy: " + m + " " + cmdenv::mounted + "\n"},
		{{m + ":x", dir}, "flpcopy: " + m + " " + cmdenv::mounted + "\n"},
		{{m + ":x", env.t.path("nofile")}, "flpcopy: " + m + " " + cmdenv::mounted + "\n"},
		{{f, "q:x"}, "flpcopy: can't open q\nflpcopy: q not a DOS disk\n"},
		{{f, tf + ":x"}, "flpcopy: FAT not recognizable on " + tf + "\n"},
		{{f, "/dev/null"}, "flpcopy: bad file /dev/null\n"},
		{{"a:x.txt", "b:x.txt", f}, "flpcopy: " + f + " not a directory\n"},
		{{"a:x.txt", env.t.path("no/such/dir")}, "flpcopy: can't open " + env.t.path("no/such/dir") + " for writing\n"},
		{{"a:x.txt", "b:y"}, "flpcopy: both " + a + " and " + b + " are DOS disks\n"},
		{{"a:", "b:"}, "flpcopy: both " + a + " and " + b + " are DOS disks\n"},
		{{env.t.path("none"), dir, "a:"},
		 "flpcopy: can't open " + env.t.path("none") + " for reading\nflpcopy: can't open " + dir + " for reading\n"},
		{{"a:nothing", dir}, "flpcopy: " + a + ":nothing not found\n"},
		{{"a:dir/x", env.t.path("y")}, "flpcopy: " + a + ":dir/x not found\n"},
		{{"a:nodir/x", env.t.path("y")}, "flpcopy: " + a + ":nodir/x not found\n"},
		{{"a:", dir}, "flpcopy: No DOS file has been specified for " + a + ":\n\n"},
		{{"q:x", tf + ":x", "a:x.txt", dir},
		 "flpcopy: can't open q\nflpcopy: FAT not recognizable on " + tf + "\n"},
	};
	for (const auto& c : cases) {
		RunResult r = env.run("flpcopy", c.args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1) << c.err;
	}
	EXPECT_EQ(env.t.read("dir/x.txt"), "x");  // after the two failures
	// None of the failures above may have changed A or B.
	EXPECT_EQ(dosimg::fsck(a), "");
	EXPECT_EQ(Image::load(a).list(0).size(), 2u);
	EXPECT_EQ(Image::load(b).list(0).size(), 0u);
}

TEST(Flpcopy, WriteErrorOnTheUnixSide)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	img.file(0, "FULL.TXT", lines(9000));
	img.file(0, "FINE.TXT", "fine\r\n");
	std::string a = env.disk(img);
	std::string out = env.t.mkdir("out");
	// Writing to /dev/full fails with ENOSPC. Through the link flpcopy meets that error on its
	// first file, and it has to report it, leave it out of the count and go on to the next.
	ASSERT_EQ(symlink("/dev/full", (out + "/full.txt").c_str()), 0);
	RunResult r = env.run("flpcopy", {"-v", a + ":f*.txt", out});
	EXPECT_EQ(r.err, "flpcopy: " + out + "/full.txt: No space left on device\n" + out + "/fine.txt\n\t1 Files copied\n");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(env.t.read("out/fine.txt"), "fine\n");
}

TEST(Flpcopy, NeverWritesOntoTheDiskItReads)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	// The lower-case Unix name of this file is a.img, so copying it into the image's directory
	// would truncate the very image it is read from.
	img.file(0, "A.IMG", "a file named like the image\r\n");
	std::string a = env.disk(img);
	std::string before = env.t.read("a.img");
	// Into the image's directory, and onto the image's own name.
	for (const std::string& target : {env.t.root(), a}) {
		RunResult r = env.run("flpcopy", {a + ":a.img", target});
		EXPECT_EQ(r.err, "flpcopy: " + a + " is the DOS disk being read\n") << target;
		EXPECT_EQ(r.status, 1);
		// Compared inside EXPECT_TRUE so that a failure does not print two whole disk images.
		EXPECT_TRUE(env.t.read("a.img") == before);
	}
	sound(a);
}

// Interrupts: a real signal at a chosen point of the work, sent by a
// tracer when the program enters its nth write to a byte offset of
// [lo, hi): a pwrite(2) there, or a write(2) to a file it last
// positioned there with lseek.
namespace {

// status is the exit status, or 128 plus the signal number if a signal ended the program. sent
// stays false when fewer than nth writes fell in the range, and then the run proves nothing about
// interrupts.
struct Traced {
	int status = -1;
	bool sent = false;
	std::string err;
};

// The range is in bytes with hi left out, and nth counts from 1. Blocks until the program has
// ended, and returns its status and what it wrote to standard error.
Traced signalled(Env& env, const std::vector<std::string>& args, uint64_t lo, uint64_t hi, int nth, int sig)
{
	std::string prog = svtest::bin("flpcopy");
	std::string errfile = env.t.path("traced.err");
	std::vector<std::string> store{prog};
	store.insert(store.end(), args.begin(), args.end());
	// The pointers lead into the strings of store, which must not change or move before the exec.
	std::vector<char*> argv;
	for (std::string& s : store)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	// The leak checker traces the process itself, which a traced
	// process cannot allow.
	const char* asan = std::getenv("ASAN_OPTIONS");
	// Later options override earlier ones, so this goes behind whatever the environment has set.
	// It is built before the fork, which leaves the child little to do.
	std::string asanopts = std::string(asan ? asan : "") + ":detect_leaks=0";

	pid_t pid = fork();
	if (pid == 0) {
		// Standard error goes to a file and not to a pipe, since nobody would drain a pipe while
		// the tracer waits for the program.
		int e = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		int n = open("/dev/null", O_RDWR);
		dup2(n, 0);
		dup2(n, 1);
		dup2(e, 2);
		setenv("SVADM_ROOT", env.t.root().c_str(), 1);
		setenv("ASAN_OPTIONS", asanopts.c_str(), 1);
		// Makes the exec below stop the child with SIGTRAP, which is the stop the parent waits for
		// first.
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(prog.c_str(), argv.data());
		_exit(127);
	}
	Traced t;
	int st;
	waitpid(pid, &st, 0);  // stopped at the exec
	// TRACESYSGOOD sets bit 0x80 in the signal of a system call stop, which tells it from a plain
	// SIGTRAP. EXITKILL ends the program if the test dies.
	ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
	std::map<uint64_t, uint64_t> offset;  // descriptor -> where lseek put it
	int seen = 0, pass = 0;
	for (;;) {
		// Runs the program to its next system call entry or exit, or to a signal. A signal held at
		// a stop reaches the program only if it is handed back here.
		ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(pass)));
		pass = 0;
		if (waitpid(pid, &st, 0) < 0 || WIFEXITED(st) || WIFSIGNALED(st))
			break;
		// Not a system call stop. The signal sent further down also arrives here first and is then
		// passed on; a plain SIGTRAP comes from the tracing itself and is swallowed.
		if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
			if (WSTOPSIG(st) != SIGTRAP)
				pass = WSTOPSIG(st);  // a signal for the program: deliver it
			continue;
		}
		__ptrace_syscall_info si{};
		// A system call stops twice, on entry and on exit. Taking entries alone counts a write
		// once, and before it has happened.
		if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof si), &si) <= 0 || si.op != PTRACE_SYSCALL_INFO_ENTRY)
			continue;
		uint64_t fd = si.entry.args[0];
		std::optional<uint64_t> at;
		// Writes do not advance the recorded offset: several writes after one lseek all count at
		// the place where it put the descriptor.
		if (si.entry.nr == SYS_lseek && si.entry.args[2] == SEEK_SET)
			offset[fd] = si.entry.args[1];
		else if (si.entry.nr == SYS_write && offset.count(fd))
			at = offset[fd];
		else if (si.entry.nr == SYS_pwrite64)
			at = si.entry.args[3];
		// seen goes up only for writes inside the range, because the tests before it cut the
		// expression short. The equality holds once, so one signal is sent, and it is pending
		// before the write begins.
		if (at && *at >= lo && *at < hi && ++seen == nth) {
			kill(pid, sig);
			t.sent = true;
		}
	}
	t.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	t.err = env.t.read("traced.err");
	return t;
}

}  // namespace

TEST(Flpcopy, InterruptsLeaveCleanDisks)
{
	enum { DATA, ROOT, FAT };
	// The disk has two FAT copies: writes 1 and 2 to the FAT store the new chain, and write 3
	// begins freeing the old one.
	struct {
		const char* what;
		int where, nth, sig;
	} cases[] = {
		{"SIGINT in the first data write", DATA, 1, SIGINT},
		{"SIGTERM in the second data write", DATA, 2, SIGTERM},
		{"SIGHUP at the rewritten entry", ROOT, 1, SIGHUP},
		{"SIGQUIT at the new chain's FAT", FAT, 1, SIGQUIT},
		{"SIGINT at the old chain's FAT", FAT, 3, SIGINT},
	};
	// 150 clusters, which go out as a run of 64 KB and one of the rest.
	std::string data = binary(150 * 512);
	// One byte over four clusters, so the old file has five.
	std::string olddata = binary(4 * 512 + 1);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Env env;
		Image img{dosimg::floppy(1440)};
		img.file(0, "KEEP.TXT", "keep\r\n");
		img.file(0, "OLD.BIN", olddata);
		std::string a = env.disk(img);
		std::string src = env.t.write("src", data);
		// The three areas lie one behind the other: FAT, root directory, data. These are sector
		// numbers, each area ending where the next begins, and are turned into bytes for the call.
		uint64_t lo = c.where == DATA ? img.datastart() : c.where == ROOT ? img.rootstart() : img.fatstart();
		uint64_t hi = c.where == DATA ? img.layout().totalsectors : c.where == ROOT ? img.datastart() : img.rootstart();

		// The old file stays until the new one is complete: its data,
		// the FAT that gives it its chain, the old entry rewritten to
		// point at it, the old chain freed in the FAT.
		Traced t = signalled(env, {src, a + ":old.bin"}, lo * 512, hi * 512, c.nth, c.sig);
		// Without the signal the checks below would pass or fail for the wrong reason, so the test
		// stops here.
		ASSERT_TRUE(t.sent);
		EXPECT_EQ(t.err, "");
		// Status 1 and not 128 plus the signal: the program catches the signal and ends by its own
		// exit.
		EXPECT_EQ(t.status, 1);

		Image got = sound(a);
		EXPECT_EQ(got.contents(entry(got, 0, "KEEP.TXT")), "keep\r\n");
		EXPECT_EQ(got.list(0).size(), 2u);
		if (c.where == DATA) {
			// Ended at once: nothing refers to what was written.
			EXPECT_TRUE(same(got.contents(entry(got, 0, "OLD.BIN")), olddata));
			// Data clusters were written, but no FAT entry claims them, so the free count is as it
			// was.
			EXPECT_EQ(got.countfree(), img.countfree());
		} else {
			// Held back until the write-back is complete.
			EXPECT_TRUE(same(got.contents(entry(got, 0, "OLD.BIN")), data));
			// The old file gives back 5 clusters and the new one takes 150. Even a signal at the
			// first FAT write lets the replacement run to its end.
			EXPECT_EQ(got.countfree(), img.countfree() + 5 - 150);
		}
		// The device was released.
		RunResult r = env.run("flplist", {a});
		EXPECT_EQ(r.err, "");
	}
}
