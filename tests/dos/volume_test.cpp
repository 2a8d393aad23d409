// The FAT volume, directory entries and names, lookup and wildcards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>

#include "direntry.h"
#include "libtest.h"
#include "lookup.h"
#include "operand.h"
#include "disk.h"
#include "run.h"

using namespace dos;
using dosimg::Image;
using dosimg::Layout;
using libtest::Fatal;
using libtest::OpenDisk;

namespace {

class Volume : public ::testing::Test {
protected:
	void SetUp() override { libtest::setup(); }
};

std::string name11(const dos_dirent& e)
{
	return std::string(reinterpret_cast<const char*>(e.bytes.data()), 11);
}

std::vector<uint8_t> fatcopy()
{
	auto s = vol.fatbuf.span();
	return {s.begin(), s.end()};
}

// A disk of n data clusters with a 12-bit or 16-bit FAT as n calls for.
Layout withclusters(unsigned n)
{
	Layout l;
	l.clustersectors = 1;
	l.rootentries = 16;
	l.fatsectors = n > 4085 ? (2 * (n + 2) + 511) / 512 : (3 * (n + 2) / 2 + 2 + 511) / 512;
	l.totalsectors = 1 + 2 * l.fatsectors + 1 + n;
	l.media = 0xF8;
	return l;
}

// Saves img and runs opendisk on it; returns the messages it printed.
std::string tryopen(const Image& img, bool* opened = nullptr)
{
	svtest::TempTree t;
	std::string p = t.path("d.img");
	img.save(p);
	testing::internal::CaptureStderr();
	auto name = opendisk(p, O_RDONLY);
	std::string err = testing::internal::GetCapturedStderr();
	if (opened)
		*opened = name.has_value();
	closedisk();
	std::string::size_type at;
	while ((at = err.find(p)) != std::string::npos)
		err.replace(at, p.size(), "IMG");
	return err;
}

}  // namespace

TEST_F(Volume, GeometryFromBootSectorOrMediaTable)
{
	{
		OpenDisk d(Image{dosimg::floppy(1440)});
		EXPECT_TRUE(vol.hasbpb);
		EXPECT_EQ(vol.fatstart, 1u);
		EXPECT_EQ(vol.rootstart, 19u);
		EXPECT_EQ(vol.datastart, 33u);
		EXPECT_EQ(vol.maxcluster, 2848u);
		EXPECT_FALSE(vol.fat16);
	}
	{
		// No parameter block, first FAT byte 0xFD: a 360 KB disk.
		Layout l = dosimg::floppy(360);
		l.bpb = false;
		OpenDisk d(Image{l});
		EXPECT_FALSE(vol.hasbpb);
		EXPECT_EQ(vol.fatsectors, 2u);
		EXPECT_EQ(vol.rootsectors, 7u);
		EXPECT_EQ(vol.clustersectors, 2u);
		EXPECT_EQ(vol.totalsectors, 720u);
		EXPECT_EQ(vol.rootstart, 5u);
		EXPECT_EQ(vol.datastart, 12u);
		EXPECT_EQ(vol.maxcluster, 355u);
	}
	{
		Layout l = dosimg::floppy(160);
		l.clustersectors = 2;  // single-sided: always one sector per cluster
		OpenDisk d(Image{l});
		EXPECT_EQ(vol.clustersectors, 1u);
	}
	{
		Layout l = dosimg::fat16disk();
		l.totalsectors = 70000;  // over 16 bits: the count at offset 32
		l.clustersectors = 16;
		l.fatsectors = 18;
		Image img{l};
		img.bytes().resize(static_cast<size_t>(img.datastart()) * 512);
		OpenDisk d(img);
		EXPECT_EQ(vol.totalsectors, 70000u);
		EXPECT_TRUE(vol.fat16);
	}
	for (unsigned n : {4085u, 4086u}) {
		OpenDisk d(Image{withclusters(n)});
		EXPECT_EQ(vol.maxcluster, n + 1);
		EXPECT_EQ(vol.fat16, n == 4086) << n;
	}
}

TEST_F(Volume, RefusesDisksThatCannotBeRight)
{
	auto damaged = [](auto change) {
		Image img{dosimg::floppy(1440)};
		change(img.sector(0));
		return img;
	};
	EXPECT_EQ(tryopen(damaged([](auto b) { b[21] = 0x12; })), "doslib: bad media byte on IMG\n");
	const char* geometry = "doslib: bad DOS disk geometry on IMG\n";
	EXPECT_EQ(tryopen(damaged([](auto b) { b[13] = 0; })), geometry);
	EXPECT_EQ(tryopen(damaged([](auto b) { b[22] = 0; b[23] = 0; })), geometry);
	EXPECT_EQ(tryopen(damaged([](auto b) { b[14] = 0; b[15] = 0; })), geometry);        // FAT over the boot sector
	EXPECT_EQ(tryopen(damaged([](auto b) { b[17] = 0xFF; b[18] = 0xFF; })), geometry);  // data beyond the end
	EXPECT_EQ(tryopen(damaged([](auto b) { b[22] = 2; })), geometry);                   // FAT too small
	EXPECT_EQ(tryopen(damaged([](auto b) {
		          b[19] = b[20] = 0;  // 2^31 sectors of 1 sector: more clusters than links can name
		          b[32] = b[33] = b[34] = 0;
		          b[35] = 0x80;
		          b[22] = b[23] = 0xFF;
	          })),
	          geometry);

	Image empty{dosimg::floppy(1440)};
	empty.bytes().clear();
	EXPECT_EQ(tryopen(empty), "doslib: can't read DOS boot sector off IMG\n");
	testing::internal::CaptureStderr();
	EXPECT_FALSE(opendisk("/nonexistent/disk", O_RDONLY));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: can't open /nonexistent/disk\n");

	// A disk short of its last clusters still opens; reads fail later.
	Image cut{dosimg::floppy(1440)};
	cut.bytes().resize(40 * 512);
	bool opened = false;
	EXPECT_EQ(tryopen(cut, &opened), "");
	EXPECT_TRUE(opened);
}

// A disk that is no DOS disk of ours is told for what it is where that
// can be seen in its first sector: FAT32, blank, or a partition table
// (with where the partitions start); anything else keeps the message of
// what is wrong with it.
TEST_F(Volume, SaysWhatADiskIsWhenItIsNoDosDisk)
{
	// A first sector of these bytes, on a disk of 64 sectors.
	auto disk = [](auto fill) {
		Image img{dosimg::floppy(1440)};
		img.bytes().assign(64 * 512, 0);
		fill(img.sector(0));
		return img;
	};
	// A partition table entry: active flag, type, first sector and size.
	auto part = [](std::span<uint8_t> b, int n, uint8_t flag, uint8_t type, uint32_t start, uint32_t size) {
		std::span<uint8_t> e = b.subspan(446 + 16 * n, 16);
		e[0] = flag;
		e[4] = type;
		for (int i = 0; i < 4; ++i) {
			e[8 + i] = static_cast<uint8_t>(start >> 8 * i);
			e[12 + i] = static_cast<uint8_t>(size >> 8 * i);
		}
		b[510] = 0x55;
		b[511] = 0xAA;
	};
	struct Case {
		const char* what;
		std::function<void(std::span<uint8_t>)> fill;
		std::string err;  // after "doslib: "
	};
	const std::vector<Case> cases{
		{"all zero", [](auto) {}, "IMG: no DOS file system on it: its first sector is blank"},
		{"low-level formatted", [](auto b) { std::fill(b.begin(), b.end(), 0xF6); },
		 "IMG: no DOS file system on it: its first sector is blank"},
		{"one partition", [&](auto b) { part(b, 0, 0x80, 0x06, 2048, 30000); },
		 "IMG: a partition table, not a DOS file system; partitions at byte 1048576"},
		{"three partitions, one slot unused",
		 [&](auto b) {
			 part(b, 0, 0x00, 0x01, 63, 100);
			 part(b, 2, 0x00, 0x0E, 163, 100);
			 part(b, 3, 0x80, 0x83, 4096, 100);
			 b[0] = 0xFA;  // boot code
		 },
		 "IMG: a partition table, not a DOS file system; partitions at byte 32256, 83456, 2097152"},
		{"no signature", [&](auto b) { part(b, 0, 0x80, 0x06, 2048, 30000); b[511] = 0; }, "bad media byte on IMG"},
		{"a flag no table has", [&](auto b) { part(b, 0, 0x12, 0x06, 2048, 30000); }, "bad media byte on IMG"},
		{"a partition at sector 0", [&](auto b) { part(b, 1, 0x80, 0x06, 0, 30000); }, "bad media byte on IMG"},
		{"no partition at all", [&](auto b) { b[510] = 0x55; b[511] = 0xAA; }, "bad media byte on IMG"},
		{"FAT32",
		 [](auto b) {
			 b[12] = 0x02;  // 512 bytes a sector
			 b[13] = 1;
			 b[14] = 32;  // reserved sectors
			 b[16] = 2;
			 b[21] = 0xF8;
			 b[36] = 0x10;  // sectors per FAT, 32 bits
			 b[66] = 0x29;
			 std::copy_n("FAT32   ", 8, b.begin() + 82);
			 b[510] = 0x55;
			 b[511] = 0xAA;
		 },
		 "IMG: FAT32 disks are not supported"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(tryopen(disk(c.fill)), "doslib: " + c.err + "\n") << c.what;

	// As mkfs.fat makes one (a sparse file).
	svtest::TempTree t;
	std::string p = t.path("fat32.img");
	ASSERT_EQ(svtest::run("/usr/sbin/mkfs.fat", {"-F", "32", "-C", p, "34000"}).status, 0);
	testing::internal::CaptureStderr();
	EXPECT_FALSE(opendisk(p, O_RDONLY));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: " + p + ": FAT32 disks are not supported\n");
	closedisk();
}

TEST_F(Volume, FatCopiesThatDiffer)
{
	// Copy 1 is read when the copies differ, unless it lacks the media
	// byte; copies that agree are taken as they stand.
	struct {
		const char* what;
		std::function<void(Image&)> damage;
		bool usable, differ;
	} cases[] = {
		{"equal", [](Image&) {}, true, false},
		{"copy 2 behind by an entry", [](Image& i) { i.setfatcopy(1, 700, 0x123); }, true, true},
		{"copy 2 without the media byte", [](Image& i) { i.setfatcopy(1, 0, 0xF42); }, true, true},
		{"copy 2 cut off", [](Image& i) { i.bytes().resize(5 * 512); }, true, true},
		{"copy 1 without the media byte", [](Image& i) { i.setfatcopy(0, 0, 0xF42); }, false, true},
		{"both without it, alike", [](Image& i) { i.setfat(0, 0xF42); }, true, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Image img{dosimg::floppy(720)};
		img.file(0, "A.TXT", std::string(3000, 'a'));
		c.damage(img);
		svtest::TempTree t;
		img.save(t.path("d"));
		ASSERT_TRUE(opendisk(t.path("d"), O_RDWR));
		ASSERT_TRUE(allocbuffers());
		EXPECT_EQ(readfat(), c.usable);
		EXPECT_EQ(fatsdiffer(), c.differ);
		if (c.usable) {
			EXPECT_EQ(nextcluster(2), 3u);
			EXPECT_EQ(nextcluster(700), 0u);  // as copy 1 has it
			// The next write brings copy 2 in line, with the change.
			setfat(600, 0xFFF);
			EXPECT_TRUE(writefat());
			Image got = Image::load(t.path("d"));
			for (unsigned e : {0u, 2u, 700u, 600u})
				EXPECT_EQ(got.fat(e, 1), got.fat(e, 0)) << e;
			EXPECT_EQ(got.fat(600), 0xFFFu);
		}
		closedisk();
	}
}

TEST_F(Volume, WritefatWritesWhatChanged)
{
	Image img{dosimg::floppy(1440)};
	img.file(0, "A.TXT", std::string(3000, 'a'));
	svtest::TempTree t;
	std::string p = t.path("d");
	img.save(p);
	ASSERT_TRUE(opendisk(p, O_RDWR));
	ASSERT_TRUE(allocbuffers());
	ASSERT_TRUE(readfat());
	// A sector the process knows to hold what fatbuf holds is not
	// written again: a mark put there behind its back stays.
	Image marked = Image::load(p);
	marked.sector(1 + 9 + 5)[100] = 0x77;
	marked.save(p);
	setfat(400, 0xFFF);  // in sector 1 of each copy
	ASSERT_TRUE(writefat());
	Image got = Image::load(p);
	EXPECT_EQ(got.fat(400, 0), 0xFFFu);
	EXPECT_EQ(got.fat(400, 1), 0xFFFu);
	EXPECT_EQ(got.sector(1 + 9 + 5)[100], 0x77);
	// After forgetfat every sector of both copies is written.
	forgetfat();
	ASSERT_TRUE(writefat());
	EXPECT_EQ(Image::load(p).sector(1 + 9 + 5)[100], 0);
	closedisk();
}

TEST_F(Volume, FatEntriesBothWidths)
{
	for (Layout l : {dosimg::floppy(1440), dosimg::fat16disk()}) {
		OpenDisk d(Image{l});
		unsigned eoc = vol.fat16 ? 0xFFFF : 0xFFF;
		EXPECT_EQ(setfat(101, 0x345), 0u);
		EXPECT_EQ(setfat(102, 0x678), 0u);
		EXPECT_EQ(setfat(103, 0x9AB), 0u);
		EXPECT_EQ(nextcluster(101), 0x345u);
		EXPECT_EQ(nextcluster(102), 0x678u);
		EXPECT_EQ(nextcluster(103), 0x9ABu);
		EXPECT_EQ(setfat(102, 0), 0x678u);
		EXPECT_EQ(nextcluster(101), 0x345u);
		EXPECT_EQ(nextcluster(103), 0x9ABu);
		EXPECT_EQ(markeoc(5), 0u);
		EXPECT_EQ(nextcluster(5), eoc);

		// Outside the disk: reads as end of chain, never stored.
		std::vector<uint8_t> before = fatcopy();
		EXPECT_EQ(nextcluster(vol.maxcluster + 1), eoc);
		EXPECT_EQ(setfat(vol.maxcluster + 1, 7), eoc);
		EXPECT_EQ(setfat(0xFFFFFFFF, 7), eoc);
		EXPECT_EQ(fatcopy(), before);
		// The edges of the link rule.
		EXPECT_TRUE(isdatacluster(vol.fat16 ? 0xFFF7 : 0xFF7));
		EXPECT_FALSE(isdatacluster(vol.fat16 ? 0xFFF8 : 0xFF8));
		EXPECT_FALSE(isdatacluster(1));
	}
}

TEST_F(Volume, AllocationFollowsItsHints)
{
	{
		OpenDisk d(Image{withclusters(10)});  // clusters 2..11, 12-bit
		for (unsigned c : {2u, 3u, 5u, 8u})
			markeoc(c);
		EXPECT_EQ(alloccluster(2), 4u);  // even hint: from there on
		EXPECT_EQ(alloccluster(4), 6u);
		EXPECT_EQ(alloccluster(7), 7u);  // odd hint: from 2 again
		EXPECT_EQ(alloccluster(8), 9u);
		EXPECT_EQ(alloccluster(0), 10u);  // never clusters 0 and 1
		EXPECT_EQ(countfree(), 1u);
		EXPECT_EQ(alloccluster(10), 11u);
		std::vector<uint8_t> full = fatcopy();
		EXPECT_EQ(alloccluster(2), NOCLUSTER);
		EXPECT_EQ(fatcopy(), full);
		EXPECT_EQ(countfree(), 0u);
	}
	{
		// An even maxcluster leaves a lone last entry outside the pairs.
		// Entries 0 and 1 of this damaged FAT are free, yet not taken.
		Image img{withclusters(9)};
		img.setfat(0, 0);
		img.setfat(1, 0);
		for (unsigned c = 3; c < 10; ++c)
			img.setfat(c, 0xFFF);
		OpenDisk d(img);
		EXPECT_EQ(countfree(), 2u);
		EXPECT_EQ(alloccluster(1), 2u);
		EXPECT_EQ(alloccluster(2), 10u);
	}
	{
		OpenDisk d(Image{dosimg::fat16disk()});
		markeoc(40);
		EXPECT_EQ(alloccluster(39), 39u);
		EXPECT_EQ(alloccluster(39), 41u);  // 16-bit: upward from the hint
		EXPECT_EQ(alloccluster(1), 2u);
	}
}

// However takings and freeings follow each other, a search finds the
// cluster the plain search from its hint finds: what the library skips as
// known to be taken is taken.
TEST_F(Volume, AllocationFindsWhatThePlainSearchFinds)
{
	struct {
		const char* what;
		Layout layout;
	} cases[] = {
		{"12-bit, odd maxcluster", withclusters(300)},
		{"12-bit, even maxcluster", withclusters(301)},
		{"16-bit", withclusters(4200)},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		Image img{k.layout};
		unsigned maxc = img.maxcluster();
		bool fat16 = img.fat16();
		// The model: entry values, and the search as the format has it.
		std::vector<unsigned> model(maxc + 1, 0);
		uint32_t seed = 12345;
		auto rnd = [&](unsigned n) {
			seed = seed * 1103515245 + 12345;
			return (seed >> 8) % n;
		};
		for (unsigned c = 2; c <= maxc; ++c)
			if (rnd(3) == 0) {
				img.setfat(c, img.eoc());
				model[c] = img.eoc();
			}
		auto plain = [&](unsigned hint) {
			if (fat16) {
				for (unsigned c = std::max(hint, 2u); c <= maxc; ++c)
					if (model[c] == 0)
						return c;
				return NOCLUSTER;
			}
			unsigned start = hint & 1 || hint < 2 ? 2 : hint;
			for (unsigned c = start; 3 * c / 2 < 3 * maxc / 2; c += 2) {
				if (model[c] == 0)
					return c;
				if (model[c + 1] == 0)
					return c + 1;
			}
			return maxc % 2 == 0 && model[maxc] == 0 ? maxc : NOCLUSTER;
		};
		OpenDisk d(img);
		std::vector<unsigned> taken;
		unsigned hint = 2, full = 0;
		for (int step = 0; step < 10000 && full < 20; ++step) {
			unsigned r = rnd(10);
			if (r < 2 && !taken.empty()) {
				size_t i = rnd(static_cast<unsigned>(taken.size()));
				freecluster(taken[i]);
				model[taken[i]] = 0;
				taken.erase(taken.begin() + static_cast<long>(i));
				continue;
			}
			// The hint a caller gives: the cluster it took last, at times
			// one far off or none.
			if (r == 2)
				hint = rnd(maxc + 3);
			unsigned want = plain(hint);
			unsigned got = alloccluster(hint);
			ASSERT_EQ(got, want) << "step " << step << " hint " << hint;
			if (got == NOCLUSTER) {
				++full;
				hint = 2;
				continue;
			}
			model[got] = fat16 ? 0xFFFF : 0xFFF;
			taken.push_back(got);
			hint = got;
		}
		EXPECT_GT(full, 0u);  // the disk filled up on the way
		for (unsigned c = 2; c <= maxc; ++c)
			ASSERT_EQ(nextcluster(c), model[c]) << c;
	}
}

TEST_F(Volume, CountfreeAgreesWithTheDisk)
{
	for (Layout l : {dosimg::floppy(360), dosimg::floppy(1200), withclusters(101), dosimg::fat16disk()}) {
		Image img{l};
		img.file(0, "A", std::string(5000, 'a'));
		img.mkdir(0, "D");
		OpenDisk d(img);
		EXPECT_EQ(countfree(), img.countfree());
	}
}

// A walk stops before the first cluster that a sound chain could not
// hold: one it has passed already, or one the FAT marks free.  A link
// beyond the disk is handed on for its read to fail.
TEST_F(Volume, ChainWalkStopsAtDamage)
{
	// A four-cluster file from cluster c, its FAT entry c + at set to to
	// (an offset from c, or one of the values below).
	constexpr int FREE = -1, BEYOND = -2, UNTOUCHED = -3;
	struct Case {
		const char* what;
		unsigned at;
		int to;
		std::vector<int> walked;  // offsets from c; BEYOND for cluster 3000
		chainfault fault;
		int stop;                 // offset of the cluster it stopped at
	};
	const std::vector<Case> cases{
		{"sound", 0, UNTOUCHED, {0, 1, 2, 3}, CHAIN_SOUND, 0},
		{"back to the start", 3, 0, {0, 1, 2, 3}, CHAIN_LOOPS, 0},
		{"back to the middle", 3, 1, {0, 1, 2, 3}, CHAIN_LOOPS, 1},
		{"onto itself", 0, 0, {0}, CHAIN_LOOPS, 0},
		{"into a free cluster", 1, FREE, {0}, CHAIN_FREE, 1},
		{"from a free cluster", 0, FREE, {}, CHAIN_FREE, 0},
		{"beyond the disk", 1, BEYOND, {0, 1, BEYOND}, CHAIN_SOUND, 0},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.what);
		Image img{dosimg::floppy(1440)};
		unsigned c = img.file(0, "FILE", std::string(2048, 'x'));
		if (k.to == FREE)
			img.setfat(c + k.at, 0);
		else if (k.to == BEYOND)
			img.setfat(c + k.at, 3000);
		else if (k.to != UNTOUCHED)
			img.setfat(c + k.at, c + static_cast<unsigned>(k.to));
		OpenDisk d(img);
		std::vector<int> walked;
		chainwalk w(c);
		for (; w.more(); w.advance())
			walked.push_back(w.cluster() == 3000 ? BEYOND : static_cast<int>(w.cluster() - c));
		EXPECT_EQ(walked, k.walked);
		EXPECT_EQ(w.fault(), k.fault);
		if (k.fault != CHAIN_SOUND) {
			EXPECT_EQ(w.cluster(), c + static_cast<unsigned>(k.stop));
		}
	}
}

TEST_F(Volume, DosNames)
{
	struct {
		const char* path;
		const char* name;
		const char* rest;
		const char* out;  // what dosname prints with warnings on
	} cases[] = {
		{"readme.txt", "README  TXT", "", ""},
		{"verylongname.text", "VERYLONGTEX", "", "Warning: renaming filename verylongname.text to VERYLONG.TEX\n"},
		{".profile", "PROFILE    ", "", ""},
		{"a+b.c", "AB      C  ", "", "Warning: renaming filename a+b.c to AB      .C  \n"},
		{"a.b.c", "A       B  ", "", ""},
		{"a.b.cd", "A       B  ", "", "Warning: renaming filename a.b.cd to A       .B  \n"},
		{"/a/b", "A          ", "/b", ""},
		{"..x", "X          ", "", ""},
		{"..", "           ", "", ""},
		{"*.c", "*       C  ", "", ""},
		{"x..y", "X       Y  ", "", ""},
		{"a b/c d", "AB         ", "/cd", "Warning: renaming filename a b/c d to AB      .   \n"},
	};
	for (const auto& c : cases) {
		dos_dirent e;
		testing::internal::CaptureStdout();
		auto rest = dosname(c.path, e);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.path;
		ASSERT_TRUE(rest) << c.path;
		EXPECT_EQ(*rest, c.rest) << c.path;
		EXPECT_EQ(name11(e), c.name) << c.path;
	}

	dos_dirent e;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(dosname("[]", e));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: [] is an illegal DOS filename\n");
	namewarnings = false;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(dosname("[]", e));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(name11(e), "           ");
	namewarnings = true;

	dosname(std::string("\xe5x"), e);
	EXPECT_EQ(e.bytes[0], 0x05);
}

TEST_F(Volume, ShownAndUnixNames)
{
	dos_dirent e;
	auto set = [&](const char* n11) { std::copy_n(n11, 11, e.bytes.begin()); };
	set("FOO     TXT");
	EXPECT_EQ(showname(e), "FOO.TXT");
	EXPECT_EQ(unixname("/tmp/", e), "/tmp/foo.txt");
	set("FOO        ");
	EXPECT_EQ(showname(e), "FOO");
	set("A B     C  ");
	EXPECT_EQ(showname(e), "AB.C");
	// A name off a hostile disk never leads out of the directory.
	set("../ETC     ");
	EXPECT_EQ(unixname("/tmp/out/", e), "/tmp/out/.._etc");
}

TEST_F(Volume, MakeentryStampsLocalTime)
{
	dos_dirent e;
	makeentry(e, "notes.txt", ATTR_ARCHIVE, 631553145 /* 1990-01-05 15:25:45 UTC */, 77, 1234);
	EXPECT_EQ(name11(e), "NOTES   TXT");
	EXPECT_EQ(e.attr(), ATTR_ARCHIVE);
	EXPECT_EQ(e.time(), (15u << 11) | (25u << 5) | 22u);
	EXPECT_EQ(e.date(), (10u << 9) | (1u << 5) | 5u);
	EXPECT_EQ(e.cluster(), 77u);
	EXPECT_EQ(e.size(), 1234u);
	for (int i = 12; i < 22; ++i)
		EXPECT_EQ(e.bytes[i], 0);
}

TEST_F(Volume, AddentryFillsTheRootThenRefuses)
{
	Layout l = dosimg::floppy(1440);
	l.rootentries = 32;
	Image img{l};
	for (int i = 0; i < 16; ++i)
		img.file(0, "F" + std::to_string(i), "");
	img.slot(0, 3)[0] = 0xE5;
	OpenDisk d(img);
	dos_dirent e;
	std::vector<std::string> names;
	for (int i = 0; i < 18; ++i) {
		makeentry(e, "n" + std::to_string(i), 0, 0, 0, 0);
		bool added = addentry(0, e);
		EXPECT_EQ(added, i < 17) << i;
	}
	Image out = d.reload();
	EXPECT_EQ(dosimg::Entry::decode(out.slot(0, 3)).name, "N0         ");   // the deleted slot first
	EXPECT_EQ(dosimg::Entry::decode(out.slot(0, 16)).name, "N1         ");  // then the next sector
	EXPECT_EQ(out.list(0).size(), 32u);
	EXPECT_EQ(dosimg::fsck(d.path()), "");
}

// Adding many entries goes on where the last one went, yet still into
// the first free slot: a slot this process frees is used again, and a
// directory changed behind its back (here: emptied, as a new format
// would leave it) is searched from its start, never past its end mark.
TEST_F(Volume, AddentryGoesOnFromTheLastOneWhileThatHolds)
{
	Image img{dosimg::floppy(1440)};
	unsigned dir = img.mkdir(0, "DOCS");
	for (int i = 0; i < 5; ++i)
		img.file(dir, "F" + std::to_string(i), "x");
	OpenDisk d(img);
	auto add = [&](const std::string& name) {
		dos_dirent e;
		makeentry(e, name, 0, 0, 0, 0);
		EXPECT_TRUE(addentry(dir, e)) << name;
	};
	auto at = [&](unsigned index) { return dosimg::Entry::decode(d.reload().slot(dir, index)).name; };
	for (int i = 0; i < 20; ++i)
		add("n" + std::to_string(i));
	EXPECT_EQ(at(7), "N0         ");
	EXPECT_EQ(at(26), "N19        ");
	ASSERT_TRUE(delentry(dir, std::span<const uint8_t, 11>(reinterpret_cast<const uint8_t*>("F2         "), 11)));
	add("again");
	EXPECT_EQ(at(4), "AGAIN      ");
	add("next");
	EXPECT_EQ(at(27), "NEXT       ");

	// Behind the process's back, the directory loses all but "." and "..".
	Image now = d.reload();
	for (unsigned i = 2; i < 32; ++i)
		std::fill_n(now.slot(dir, i).begin(), 32, 0);
	now.save(d.path());
	add("fresh");
	EXPECT_EQ(at(2), "FRESH      ");
	EXPECT_EQ(at(3)[0], 0);
}

TEST_F(Volume, AddentryGrowsAFullSubdirectory)
{
	Image img{dosimg::floppy(720)};  // two sectors (32 slots) per cluster
	unsigned dir = img.mkdir(0, "DOCS");
	for (int i = 0; i < 30; ++i)
		img.file(dir, "F" + std::to_string(i), "x");
	img.file(0, "AFTER", "y");  // takes the cluster after the directory's
	OpenDisk d(img);
	dos_dirent e;
	makeentry(e, "new.txt", 0, 0, 0, 0);
	ASSERT_TRUE(addentry(dir, e));
	ASSERT_TRUE(writefat());
	Image out = d.reload();
	std::vector<unsigned> chain = out.chain(dir);
	ASSERT_EQ(chain.size(), 2u);
	std::span<uint8_t> grown = out.cluster(chain[1]);
	EXPECT_EQ(dosimg::Entry::decode(grown).name, "NEW     TXT");
	EXPECT_TRUE(std::all_of(grown.begin() + 32, grown.end(), [](uint8_t b) { return b == 0; }));
	EXPECT_EQ(out.list(dir).size(), 33u);
	EXPECT_EQ(dosimg::fsck(d.path()), "");
}

TEST_F(Volume, AddentryReportsWhatItCannotRead)
{
	Image img{dosimg::floppy(1440)};
	unsigned dir = img.mkdir(0, "DOCS");
	img.setfat(dir, 3000);  // a link beyond the disk's last cluster
	for (int i = 0; i < 16; ++i)
		img.file(dir, "F" + std::to_string(i), "");
	img.setfat(dir, 3000);
	OpenDisk d(img);
	std::vector<uint8_t> fat = fatcopy();
	dos_dirent e;
	makeentry(e, "x", 0, 0, 0, 0);
	testing::internal::CaptureStderr();
	EXPECT_FALSE(addentry(dir, e));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "read: Input/output error\n");
	EXPECT_EQ(fatcopy(), fat);

	testing::internal::CaptureStderr();
	EXPECT_THROW(addentry(1, e), Fatal);  // a "directory" with no chain at all
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: ERROR DOS disk internals inconsistent !!\n");
}

TEST_F(Volume, RemovefileFreesAndWrites)
{
	Image img{dosimg::floppy(1440)};
	img.label("KEEPME");
	unsigned a = img.file(0, "A.TXT", std::string(1500, 'a'));
	img.file(0, "B.TXT", "b");
	unsigned loop = img.file(0, "LOOP", std::string(2048, 'l'));
	img.setfat(loop + 3, loop);  // a cycle: freeing must end
	OpenDisk d(img);
	matchlist m(1);
	ASSERT_EQ(lookup(0, "a.txt", m), 0u);
	ASSERT_TRUE(removefile(0, m[0]));
	ASSERT_EQ(lookup(0, "loop", m), 0u);
	ASSERT_TRUE(removefile(0, m[0]));
	Image out = d.reload();
	for (unsigned c = a; c < a + 3; ++c)
		EXPECT_EQ(out.fat(c), 0u);
	std::vector<dosimg::Entry> left = out.list(0);
	ASSERT_EQ(left.size(), 2u);
	EXPECT_EQ(left[0].name, "KEEPME     ");
	EXPECT_EQ(left[1].name, "B       TXT");
	EXPECT_EQ(out.slot(0, 1)[0], 0xE5);
	EXPECT_EQ(dosimg::Entry::decode(out.slot(0, 1)).name, "\xe5       TXT");  // only the first byte changes
	EXPECT_EQ(dosimg::fsck(d.path()), "");

	// A label is never deleted by name; a missing entry is a logic error.
	testing::internal::CaptureStderr();
	EXPECT_THROW(delentry(0, std::span<const uint8_t, 11>(reinterpret_cast<const uint8_t*>("KEEPME     "), 11)), Fatal);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: LOGIC ERROR KEEPME      not found in cluster 0\n");
}

TEST_F(Volume, RemovefileWriteFailureKeepsTheFat)
{
	Image img{dosimg::floppy(1440)};
	img.file(0, "A.TXT", std::string(1500, 'a'));
	OpenDisk d(img, O_RDONLY);
	matchlist m(1);
	ASSERT_EQ(lookup(0, "a.txt", m), 0u);
	std::vector<uint8_t> fat = fatcopy();
	testing::internal::CaptureStderr();
	EXPECT_FALSE(removefile(0, m[0]));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "write: Bad file descriptor\n");
	EXPECT_EQ(fatcopy(), fat);
}

TEST_F(Volume, WildcardMatching)
{
	Image img{dosimg::floppy(1440)};
	for (const char* n : {"A", "ABC", "A.TXT", "AB.C", "A.C", "B.C"})
		img.file(0, n, "");
	img.label("ALABEL");
	img.file(0, "ADEL", "");
	img.slot(0, 7)[0] = 0xE5;  // deleted: "\xe5DEL"
	OpenDisk d(img);
	struct {
		const char* pattern;
		std::vector<std::string> names;
	} cases[] = {
		{"*", {"A", "ABC", "A.TXT", "AB.C", "A.C", "B.C"}},
		{"*.*", {"A.TXT", "AB.C", "A.C", "B.C"}},
		{"?.c", {"A.C", "B.C"}},
		{"a*", {"A", "ABC", "A.TXT", "AB.C", "A.C"}},
		{"*l*", {}},  // neither the label nor the deleted entry
		{"a?c", {"ABC", "A.C"}},  // '?' is any one character, '.' too
	};
	for (const auto& c : cases) {
		matchlist m;
		unsigned r = lookup(0, c.pattern, m);
		std::vector<std::string> got;
		for (size_t i = 0; i < m.count(); ++i)
			got.push_back(showname(m[i]));
		EXPECT_EQ(got, c.names) << c.pattern;
		EXPECT_EQ(r, c.names.empty() ? NOTFOUND : 0u) << c.pattern;
		if (m.count() > 0 && m.count() < m.capacity()) {
			EXPECT_EQ(m[m.count()].bytes[0], 0) << c.pattern;
		}
	}
	matchlist one(1);
	EXPECT_EQ(lookup(0, "alabel", one), NOTFOUND);  // a label is never found by name
}

TEST_F(Volume, PathLookup)
{
	Image img{dosimg::floppy(720)};
	img.file(0, "FILE", "f");
	unsigned docs = img.mkdir(0, "DOCS");
	for (int i = 0; i < 40; ++i)
		img.file(docs, "F" + std::to_string(i), "");
	img.file(0, "HIDDEN", "");
	img.slot(0, 2)[0] = 0;  // a never-used slot ends the root here
	OpenDisk d(img);
	matchlist m(1);
	EXPECT_EQ(lookup(0, "docs", m), 0u);
	EXPECT_EQ(m[0].cluster(), docs);
	// F35 stands in the second cluster of DOCS: the result names it.
	EXPECT_EQ(lookup(0, "docs/f35", m), img.chain(docs)[1]);
	EXPECT_EQ(lookup(0, "/docs/f0", m), docs);
	EXPECT_EQ(lookup(0, "docs/../file", m), NOTFOUND);
	EXPECT_EQ(lookup(0, "file/x", m), NOTFOUND);
	EXPECT_EQ(lookup(0, "hidden", m), NOTFOUND);
}

TEST_F(Volume, WildcardRoundsCoverEveryMatchOnce)
{
	Image img{dosimg::floppy(1440)};
	unsigned dir = img.mkdir(0, "MANY");
	for (int i = 0; i < 300; ++i)
		img.file(dir, "F" + std::to_string(i) + ".TXT", "");
	OpenDisk d(img);
	for (size_t slots : {128u, 1u}) {
		matchlist m(slots);
		std::vector<std::string> seen;
		std::vector<size_t> rounds;
		for (unsigned r = lookup(0, "many/*.txt", m); r != NOTFOUND; r = findmore(m)) {
			rounds.push_back(m.count());
			for (size_t i = 0; i < m.count(); ++i)
				seen.push_back(showname(m[i]));
		}
		ASSERT_EQ(seen.size(), 300u) << slots;
		for (int i = 0; i < 300; ++i)
			EXPECT_EQ(seen[i], "F" + std::to_string(i) + ".TXT");
		if (slots == 128)
			EXPECT_EQ(rounds, (std::vector<size_t>{127, 127, 46}));
		else
			EXPECT_EQ(rounds.size(), 300u);
	}
}

TEST_F(Volume, UnreadableSubdirectoryStops)
{
	Image img{dosimg::floppy(1440)};
	unsigned dir = img.mkdir(0, "DOCS");
	img.file(dir, "A", "a");
	img.bytes().resize(static_cast<size_t>(img.datastart()) * 512);  // no data area at all
	svtest::TempTree t;
	img.save(t.path("d"));
	ASSERT_TRUE(opendisk(t.path("d"), O_RDONLY));
	ASSERT_TRUE(allocbuffers() && readfat());
	matchlist m;
	testing::internal::CaptureStderr();
	EXPECT_THROW(lookup(0, "docs/a", m), Fatal);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: can't read cluster " + std::to_string(dir) + "\n");
	closedisk();
}
