// The mount tables, file data and text conversion, and writing to disks
// made by mkfs.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "direntry.h"
#include "filedata.h"
#include "libtest.h"
#include "loopback.h"
#include "lookup.h"
#include "mnttab.h"
#include "run.h"
#include "disk.h"

using namespace dos;
using dosimg::Image;
using libtest::Fatal;
using libtest::OpenDisk;

namespace {

// Each test here starts with libtest::setup(). The tests share one process and the library keeps
// its disk state in globals such as vol, so a new test in this file belongs on this fixture.
class Data : public ::testing::Test {
protected:
	void SetUp() override { libtest::setup(); }
};

// One mount-table record.
std::string record(const std::string& n1, const std::string& n2, uint16_t flags = 0)
{
	// Layout built here: first name at 0, second at 32, flags at 64 with the low byte first, time
	// at 68. The zero fill ends a name shorter than 32 bytes; one of 32 bytes fills its field and
	// has no NUL. The bytes 0x78 0x56 0 0 read back as the time 0x5678.
	std::string r(72, '\0');
	std::copy_n(n1.begin(), std::min<size_t>(n1.size(), 32), r.begin());
	std::copy_n(n2.begin(), std::min<size_t>(n2.size(), 32), r.begin() + 32);
	r[64] = static_cast<char>(flags);
	r[65] = static_cast<char>(flags >> 8);
	r[68] = 0x78;
	r[69] = 0x56;
	return r;
}

// Carries the rest of names that overflow the record before it, so it has to follow that record
// directly.
std::string continuation(const std::string& more1, const std::string& more2)
{
	// Both marker words have seven letters and the zero fill adds a NUL, so the first eight bytes
	// of each 32-byte field are taken and 24 are left for the name.
	std::string r = record("nowhere", "nothing");
	std::copy_n(more1.begin(), std::min<size_t>(more1.size(), 24), r.begin() + 8);
	std::copy_n(more2.begin(), std::min<size_t>(more2.size(), 24), r.begin() + 40);
	return r;
}

// Writes the bytes as given, whole records or not, which lets a test end the table with a
// fragment. An existing table is replaced.
void writemnttab(const std::string& data)
{
	std::filesystem::create_directories(libtest::root() + "/etc");
	FILE* f = fopen((libtest::root() + "/etc/mnttab").c_str(), "w");
	fwrite(data.data(), 1, data.size(), f);
	fclose(f);
}

// A memory stream holding data, for writefile and copyout.
struct Stream {
	// The data goes into an unnamed temporary file, rewound so that the library reads from its
	// first byte. The Stream owns f and the destructor closes it; a copied Stream would close it
	// twice.
	explicit Stream(const std::string& data = "")
	{
		f = tmpfile();
		fwrite(data.data(), 1, data.size(), f);
		rewind(f);
	}
	~Stream() { fclose(f); }
	std::string contents()
	{
		// Stdio needs a flush or a reposition between writing and reading the same stream. Reading
		// leaves the position at the end of the file.
		fflush(f);
		rewind(f);
		std::string s;
		// An int, so that a byte 0xFF in the data is not taken for EOF.
		int c;
		while ((c = getc(f)) != EOF)
			s += static_cast<char>(c);
		return s;
	}
	FILE* f;
};

// What copyout delivers for one file, as a string. When copyout throws, the string is lost with
// the Stream, so a test that wants the bytes delivered before the error keeps a Stream of its own.
std::string out(unsigned start, uint32_t size, int mode)
{
	Stream s;
	copyout(start, size, s.f, mode);
	return s.contents();
}

}  // namespace

TEST_F(Data, MountTableSecondNameCounts)
{
	// Five characters replace five, so the name stays 40 long: 32 go into the record's second
	// field and 8 into the continuation. The 30 bytes at the end are less than a record of 72.
	std::string forty(40, 'd');
	forty.replace(0, 5, "/dev/");
	writemnttab(record("/dev/first", "/mnt") + record("/mnt2", "/dev/fd0") + record("x", forty.substr(0, 32)) +
	            continuation("", forty.substr(32)) + std::string(30, 'z'));
	EXPECT_TRUE(ismounted("/dev/fd0"));
	// A name in the first field does not count as mounted, and neither does the 32-byte beginning
	// of a longer name.
	EXPECT_FALSE(ismounted("/dev/first"));
	EXPECT_TRUE(ismounted(forty));
	EXPECT_FALSE(ismounted(forty.substr(0, 32)));

	auto t = openmnttab(0);
	ASSERT_TRUE(t);
	std::string n1, n2;
	unsigned flags = 0;
	int32_t time = 0;
	ASSERT_TRUE(t->next(&n1, 1024, &n2, 1024, &flags, &time));
	EXPECT_EQ(n1, "/dev/first");
	EXPECT_EQ(time, 0x5678);
	ASSERT_TRUE(t->next(&n1, 1024, &n2, 1024, nullptr, nullptr));
	// The table has four whole records but gives three results: this call joins the third record
	// and its continuation into one 40-character name.
	ASSERT_TRUE(t->next(&n1, 8, &n2, 1024, nullptr, nullptr));
	EXPECT_EQ(n1, "x");
	EXPECT_EQ(n2, forty);
	EXPECT_FALSE(t->next(&n1, 1024, &n2, 1024, nullptr, nullptr));  // the partial record is not one

	// An empty table and a missing one both mean that nothing is mounted.
	writemnttab("");
	EXPECT_FALSE(ismounted("/dev/fd0"));
	unlink((libtest::root() + "/etc/mnttab").c_str());
	EXPECT_FALSE(ismounted("/dev/fd0"));
}

TEST_F(Data, MountTableOpenFlags)
{
	std::string tab = libtest::root() + "/usr/nserve/rmnttab";
	std::filesystem::create_directories(libtest::root() + "/usr/nserve");
	// The first two opens need the table to be missing: without MNT_CREATE the open fails, with it
	// the file is made.
	unlink(tab.c_str());

	testing::internal::CaptureStderr();
	EXPECT_FALSE(openrmnttab(MNT_VERBOSE));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open " + tab + "\n");

	auto t = openrmnttab(MNT_CREATE);  // missing: made, and empty
	ASSERT_TRUE(t);
	// Null outputs are accepted; the return value alone tells whether there was a record.
	EXPECT_FALSE(t->next(nullptr, 0, nullptr, 0, nullptr, nullptr));
	EXPECT_TRUE(std::filesystem::exists(tab));

	FILE* f = fopen(tab.c_str(), "w");
	fwrite(record("a", "b").data(), 1, 72, f);
	fclose(f);
	// A mode unlike 0644, so that the check after MNT_TRUNC shows the mode being set and not
	// merely left over.
	chmod(tab.c_str(), 0600);
	t = openrmnttab(MNT_CREATE);  // present: read
	ASSERT_TRUE(t);
	EXPECT_TRUE(t->next(nullptr, 0, nullptr, 0, nullptr, nullptr));
	t = openrmnttab(MNT_TRUNC);
	ASSERT_TRUE(t);
	EXPECT_EQ(std::filesystem::file_size(tab), 0u);
	struct stat st;
	stat(tab.c_str(), &st);
	EXPECT_EQ(st.st_mode & 0777, 0644u);

	// The lock file is held while the table is open.
	t = openrmnttab(MNT_LOCK);
	ASSERT_TRUE(t);
	std::string lock = libtest::root() + "/usr/nserve/.rmnt.lock";
	stat(lock.c_str(), &st);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	// Asks from a child whether the lock is held. Record locks belong to a process: the owner's
	// own F_TEST succeeds, and closing any descriptor of the file in the owner would drop the
	// lock. The child leaves by _exit so that it does not flush the parent's stdio buffers.
	// Returns 1 for held, 0 for free.
	auto tested = [&] {
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(lock.c_str(), O_WRONLY);
			_exit(lockf(fd, F_TEST, 0) == 0 ? 0 : 1);
		}
		int s;
		waitpid(pid, &s, 0);
		return WEXITSTATUS(s);
	};
	EXPECT_EQ(tested(), 1);
	// Destroying the table is what gives up the lock.
	t.reset();
	EXPECT_EQ(tested(), 0);
}

TEST_F(Data, LinuxMountsByNameOrDevice)
{
	svtest::TempTree t;
	// The mount list writes a space in a name as \040, and the name asked for is the decoded one.
	// The prefix /dev/my must not match, the blank last line must do no harm, and a missing list
	// means not mounted.
	std::string mounts = t.write("mounts", "proc /proc proc rw 0 0\n/dev/my\\040disk /mnt vfat rw 0 0\n\n");
	EXPECT_TRUE(procmounted("/dev/my disk", mounts));
	EXPECT_TRUE(procmounted("proc", mounts));
	EXPECT_FALSE(procmounted("/dev/my", mounts));
	EXPECT_FALSE(procmounted("/dev/fd0", t.path("none")));
}

// An image is found behind a loop device by the file itself: the sysfs
// name of its backing file may be any link to it.  A loop's partitions
// come with it; a mount of any of them, by number or by source name,
// counts.
TEST_F(Data, LoopDevicesBackedByAnImage)
{
	svtest::TempTree t;
	std::string img = t.write("disk.img", "x");
	std::string other = t.write("other.img", "y");
	// A hard link has the same device and inode as disk.img under a different path, so comparing
	// path strings would miss it.
	ASSERT_EQ(link(img.c_str(), t.path("another name").c_str()), 0);
	// A small sysfs: dev holds major:minor, a partition is a subdirectory with its own dev, and
	// loop/backing_file is there only for an attached loop.
	t.write("sys/loop3/dev", "7:3\n");
	t.write("sys/loop3/loop/backing_file", t.path("another name") + "\n");
	t.write("sys/loop3/loop3p1/dev", "259:1\n");
	t.write("sys/loop3/loop3p2/dev", "259:2\n");
	t.write("sys/loop4/dev", "7:4\n");
	t.write("sys/loop4/loop/backing_file", other + "\n");
	t.write("sys/loop5/dev", "7:5\n");  // not attached
	t.write("sys/vda/dev", "254:0\n");
	struct stat st;
	ASSERT_EQ(stat(img.c_str(), &st), 0);

	std::vector<loopnode> loops = backingloops(st, t.path("sys"), t.path("dev"));
	ASSERT_EQ(loops.size(), 3u);
	std::vector<std::pair<std::string, dev_t>> got;
	for (const loopnode& l : loops)
		got.emplace_back(l.path, l.rdev);
	// The loop itself has to come first; its partitions may follow in whatever order the directory
	// was read, so just those are sorted.
	std::sort(got.begin() + 1, got.end());
	EXPECT_EQ(got, (std::vector<std::pair<std::string, dev_t>>{{t.path("dev") + "/loop3", makedev(7, 3)},
	                                                           {t.path("dev") + "/loop3p1", makedev(259, 1)},
	                                                           {t.path("dev") + "/loop3p2", makedev(259, 2)}}));
	// A directory is backed by nothing.
	ASSERT_EQ(stat(t.root().c_str(), &st), 0);
	EXPECT_TRUE(backingloops(st, t.path("sys"), t.path("dev")).empty());

	// The optional fields before the lone "-" vary in number: one here, none or two in the cases
	// below. The file system type and the source therefore have to be found from the "-", not by a
	// fixed column.
	const std::string root = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
	struct Case {
		std::string mountinfo;
		bool mounted;
	};
	const std::vector<Case> cases{
		{root, false},
		{root + "40 22 7:4 / /mnt rw - ext2 " + t.path("dev") + "/loop4 rw\n", false},
		{root + "40 22 7:3 / /mnt rw - ext2 /dev/whatever rw\n", true},
		{root + "40 22 259:2 / /mnt rw shared:7 master:2 - ext2 somewhere rw\n", true},
		// A file system that shows a number of its own names its source.
		{root + "40 22 0:45 / /mnt rw - btrfs " + t.path("dev") + "/loop3p1 rw\n", true},
		{"", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(loopmounted(loops, t.write("mountinfo", c.mountinfo)), c.mounted) << c.mountinfo;
	EXPECT_FALSE(loopmounted(loops, t.path("none")));
	// With no loops to look for, even a mounted 7:3 does not count.
	EXPECT_FALSE(loopmounted({}, t.write("mountinfo", root + "40 22 7:3 / /mnt rw - ext2 x rw\n")));
}

TEST_F(Data, TextConversionOut)
{
	struct {
		std::vector<std::string> pieces;
		std::string want;
	} cases[] = {
		{{"a\r\nb\r\n\x1a"}, "a\nb\n"},
		{{"a\rb"}, "a\rb"},
		{{"\r\r\n"}, "\r\n"},
		{{"x\r", "\ny"}, "x\ny"},  // a CR held from one piece to the next
		{{"end\x1a", "more"}, "end"},
	};
	for (const auto& c : cases) {
		Stream s;
		// crlfout returns true once it has met the Ctrl-Z, and nothing after that may be passed
		// on: "more" in the last case must not appear.
		bool ended = false;
		for (const std::string& p : c.pieces)
			if (!ended)
				ended = crlfout(std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()), s.f);
		EXPECT_EQ(s.contents(), c.want);
	}
}

TEST_F(Data, CopyoutDecidesPerFile)
{
	// One byte outside the text alphabet, or a Ctrl-Z before the end, makes CONV_AUTO deliver the
	// file unchanged. LONG has 1205 bytes in three 512-byte clusters, with its line ends in the
	// second and third, so the conversion has to carry on across clusters.
	Image img{dosimg::floppy(1440)};
	struct file {
		const char* name;
		std::string data;
		std::string autoout;
	} files[] = {
		{"TEXT", "a\r\nb\r\n\x1a", "a\nb\n"},
		{"NUL", std::string("a\r\n\0", 4), std::string("a\r\n\0", 4)},
		{"MIDZ", "a\x1a\r\nb", "a\x1a\r\nb"},
		{"HIGH", "caf\xe9\r\n", "caf\xe9\r\n"},
		{"ENDCR", "line\r", "line\r"},
		{"LONG", std::string(600, 'x') + "\r\n" + std::string(600, 'y') + "\r\n\x1a",
		 std::string(600, 'x') + "\n" + std::string(600, 'y') + "\n"},
		{"EMPTY", "", ""},
	};
	for (const file& f : files)
		img.file(0, f.name, f.data);
	OpenDisk d(img);
	for (const file& f : files) {
		matchlist m(1);
		ASSERT_EQ(lookup(0, f.name, m), 0u) << f.name;
		EXPECT_EQ(out(m[0].cluster(), m[0].size(), CONV_AUTO), f.autoout) << f.name;
		EXPECT_EQ(out(m[0].cluster(), m[0].size(), CONV_RAW), f.data) << f.name;
	}
	matchlist m(1);
	// The lower-case name finds TEXT.
	lookup(0, "text", m);
	EXPECT_EQ(out(m[0].cluster(), m[0].size(), CONV_TEXT), "a\nb\n");
}

TEST_F(Data, CopyoutStopsOnBrokenChains)
{
	Image img{dosimg::floppy(1440)};
	// 1000 bytes take two clusters, while the size passed below, 5000, would need ten: the chain
	// ends before the size is met.
	unsigned shortc = img.file(0, "SHORT", std::string(1000, 's'));
	unsigned far = img.file(0, "FAR", std::string(1024, 'f'));
	img.setfat(far, 3000);  // beyond the last cluster
	OpenDisk d(img);
	testing::internal::CaptureStderr();
	EXPECT_THROW(out(shortc, 5000, CONV_RAW), Fatal);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: ERROR internal inconsistency in DOS disk\n");

	testing::internal::CaptureStderr();
	EXPECT_THROW(out(far, 1024, CONV_RAW), Fatal);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: cluster 3000 unreadable\n");
}

// A chain that runs back into itself, or into a cluster the FAT calls
// free, delivers the file's bytes up to there and then stops the
// command: never a cluster twice, never a free one, in any mode, and
// whether the size asks for more bytes or not.
TEST_F(Data, CopyoutStopsAtDamagedChains)
{
	Image img{dosimg::floppy(1440)};
	std::string data = std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c');
	// Each file has three clusters in a row. After the changes LOOP goes loop, loop+1, loop+2,
	// loop+1; SELF stays on its first cluster; GAP ends in a free cluster after its first.
	unsigned loop = img.file(0, "LOOP", data);
	unsigned self = img.file(0, "SELF", data);
	unsigned gap = img.file(0, "GAP", data);
	img.setfat(loop + 2, loop + 1);
	img.setfat(self, self);
	img.setfat(gap + 1, 0);
	OpenDisk d(img);
	struct Case {
		unsigned start;
		uint32_t size;
		std::string out, err;
	};
	const std::string loops = "doslib: cluster chain runs back into cluster ";
	// Size 100 lies within the first cluster and 512 just fills it, yet both report the damage:
	// the chain is followed past the bytes that are due. Size 2048 asks for a fourth cluster and
	// gets three.
	const std::vector<Case> cases{
		{loop, 1536, data, loops + std::to_string(loop + 1) + "\n"},
		{loop, 2048, data, loops + std::to_string(loop + 1) + "\n"},
		{loop, 100, data.substr(0, 100), loops + std::to_string(loop + 1) + "\n"},
		{self, 1536, data.substr(0, 512), loops + std::to_string(self) + "\n"},
		{gap, 1536, data.substr(0, 512), "doslib: cluster chain runs into free cluster " + std::to_string(gap + 1) + "\n"},
		{gap, 512, data.substr(0, 512), "doslib: cluster chain runs into free cluster " + std::to_string(gap + 1) + "\n"},
	};
	for (const Case& c : cases) {
		// The data has no CR, LF or Ctrl-Z, so the same bytes are due in all three modes.
		for (int mode : {CONV_RAW, CONV_TEXT, CONV_AUTO}) {
			SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.size) + " mode " + std::to_string(mode));
			Stream s;
			testing::internal::CaptureStderr();
			EXPECT_THROW(copyout(c.start, c.size, s.f, mode), Fatal);
			EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
			EXPECT_EQ(s.contents(), c.out);
		}
	}
}

TEST_F(Data, WritefileStoresAndConverts)
{
	Image img{dosimg::floppy(720)};  // 1024-byte clusters
	// Takes slot 0 and cluster 2, so the entry for cases[i] is got[i + 1].
	img.file(0, "OLD", "x");
	OpenDisk d(img);
	struct {
		const char* name;
		std::string data;
		int mode;
		std::string stored;
	} cases[] = {
		{"t.txt", "a\nb\n", CONV_TEXT, "a\r\nb\r\n\x1a"},
		{"auto.txt", "plain\n", CONV_AUTO, "plain\r\n\x1a"},
		{"auto.bin", "caf\xe9\n", CONV_AUTO, "caf\xe9\n"},
		{"raw.txt", "a\nb\n", CONV_RAW, "a\nb\n"},
		{"empty.raw", "", CONV_RAW, ""},
		{"empty.txt", "", CONV_TEXT, "\x1a"},
		{"one.bin", std::string(1024, '\x01'), CONV_RAW, std::string(1024, '\x01')},
		{"big.txt", std::string(700, 'q') + "\n" + std::string(700, 'r') + "\n", CONV_TEXT,
		 std::string(700, 'q') + "\r\n" + std::string(700, 'r') + "\r\n\x1a"},
	};
	for (const auto& c : cases) {
		Stream s(c.data);
		EXPECT_TRUE(writefile(0, c.name, s.f, c.mode)) << c.name;
	}
	// The result is decoded by dosimg and not by the library that wrote it, so a mistake in the
	// library's own reading cannot hide one in its writing.
	Image disk = d.reload();
	std::vector<dosimg::Entry> got = disk.list(0);
	ASSERT_EQ(got.size(), 9u);
	for (size_t i = 0; i < std::size(cases); ++i) {
		const dosimg::Entry& e = got[i + 1];
		dos_dirent name;
		makeentry(name, cases[i].name, 0, 0, 0, 0);
		EXPECT_EQ(e.name, std::string(reinterpret_cast<const char*>(name.bytes.data()), 11));
		EXPECT_EQ(e.attr, 0);
		EXPECT_EQ(disk.contents(e), cases[i].stored) << cases[i].name;
		EXPECT_EQ(e.cluster == 0, cases[i].stored.empty()) << cases[i].name;
	}
	// One cluster's worth takes one cluster, the lowest free one.
	EXPECT_EQ(disk.chain(got[7].cluster), std::vector<unsigned>{8});
	EXPECT_EQ(dosimg::fsck(d.path()), "");
}

TEST_F(Data, WritefileOnAFullDiskLeavesItAlone)
{
	dosimg::Layout l = dosimg::floppy(360);
	l.ebpb = false;  // fsck.fat's label finding on such a disk is accepted
	Image img{l};
	img.label("FULL");
	// Clusters are numbered from 2, so there are maxcluster() - 1 of them and this leaves two
	// free. The 5000 bytes written below need five.
	img.file(0, "FILL", std::string((img.maxcluster() - 3) * 1024, 'f'));
	OpenDisk d(img);
	Stream s(std::string(5000, 'z'));
	EXPECT_FALSE(writefile(0, "big", s.f, CONV_RAW));
	Image disk = d.reload();
	// The label and FILL: the label takes a root entry too.
	EXPECT_EQ(disk.list(0).size(), 2u);
	EXPECT_EQ(disk.countfree(), 2u);
	EXPECT_EQ(dosimg::fsck(d.path()), "");
}

TEST_F(Data, WritesOnDisksMadeByMkfs)
{
	// The name is also the size in KB, passed to mkfs.fat as the block count. The 160 KB disk has
	// its geometry and table sizes spelled out.
	struct {
		const char* what;
		std::vector<std::string> args;
	} sizes[] = {
		{"160", {"-f", "2", "-r", "64", "-s", "1", "-M", "0xFE", "-h", "0", "-g", "1/8"}},
		{"360", {"-g", "2/9"}},
		{"720", {"-g", "2/9"}},
		{"1200", {"-g", "2/15"}},
		{"1440", {"-g", "2/18"}},
		{"16384", {"-F", "16"}},
	};
	for (const auto& sz : sizes) {
		svtest::TempTree t;
		std::string p = t.path("mkfs.img");
		std::vector<std::string> args = sz.args;
		args.insert(args.end(), {"-C", p, sz.what});
		svtest::RunResult r = svtest::run("/usr/sbin/mkfs.fat", args);
		ASSERT_EQ(r.status, 0) << r.err;
		// The order counts: the disk is opened first, then the buffers are allocated, then the FAT
		// is read. The checks on vol and countfree() depend on all three.
		ASSERT_TRUE(opendisk(p, O_RDWR)) << sz.what;
		ASSERT_TRUE(allocbuffers() && readfat()) << sz.what;
		EXPECT_EQ(vol.fat16, std::string(sz.what) == "16384");
		Image before = Image::load(p);
		EXPECT_EQ(countfree(), before.countfree()) << sz.what;

		// Under CONV_AUTO the first is stored as text and the second, all 0x80, as it is.
		Stream a("hello\nworld\n"), b(std::string(9000, '\x80'));
		ASSERT_TRUE(writefile(0, "hello.txt", a.f, CONV_AUTO));
		ASSERT_TRUE(writefile(0, "blob.bin", b.f, CONV_AUTO));
		matchlist m(1);
		ASSERT_EQ(lookup(0, "hello.txt", m), 0u);
		ASSERT_TRUE(removefile(0, m[0]));
		Stream c("again\n");
		ASSERT_TRUE(writefile(0, "again", c.f, CONV_TEXT));
		// Closed before the image is judged from its file, and before the next round opens another
		// disk in the same globals.
		closedisk();

		Image disk = Image::load(p);
		std::vector<dosimg::Entry> got = disk.list(0);
		ASSERT_EQ(got.size(), 2u) << sz.what;
		EXPECT_EQ(got[0].name, "AGAIN      ");  // the freed slot again
		EXPECT_EQ(disk.contents(got[0]), "again\r\n\x1a");
		EXPECT_EQ(disk.contents(got[1]), std::string(9000, '\x80'));
		EXPECT_EQ(dosimg::fsck(p), "") << sz.what;
	}
}
