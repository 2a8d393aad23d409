// What every DOS command refuses before it reads or writes a byte: a
// name that is no disk (a FIFO must not make a command wait), a disk
// image whose loop device the kernel has mounted, and disks of kinds the
// commands do not read, which they name.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cmdenv.h"
#include "image.h"
#include "loopdev.h"

using cmdenv::Env;
using cmdenv::contents;
using cmdenv::outcome;
using cmdenv::Outcome;
using dosimg::Image;

namespace {

// One command on a disk named DISK, and what it must say.
struct Use {
	std::string prog;
	std::vector<std::string> args;  // DISK stands for the disk's name
	std::string err;                // DISK too; the program's name comes first
};

std::vector<std::string> with(const std::vector<std::string>& args, const std::string& disk)
{
	std::vector<std::string> out;
	for (std::string a : args) {
		for (size_t at = a.find("DISK"); at != std::string::npos; at = a.find("DISK"))
			a.replace(at, 4, disk);
		out.push_back(a);
	}
	return out;
}

}  // namespace

// A FIFO (with no writer), a directory and a socket are no disks: each
// command says it cannot open them, at once.
TEST(Refusals, NonDisksAtOnce)
{
	Env env;
	std::string fifo = env.t.path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string in = env.t.write("in", "data\n");
	const std::string cant = ": can't open DISK\n";
	const std::vector<Use> uses{
		{"flplist", {"DISK:"}, cant},
		{"flpview", {"DISK:"}, cant},
		{"flptype", {"DISK:x"}, cant},
		{"flpcopy", {"DISK:x", env.t.path("out")}, cant},
		{"flpcopy", {in, "DISK:x"}, cant + "flpcopy: DISK not a DOS disk\n"},
		{"flpnewfold", {"DISK:d"}, cant},
		{"flperase", {"DISK:x"}, cant},
		{"flpunfold", {"DISK:d"}, cant},
	};
	svtest::RunOptions quick;
	quick.timeout_seconds = 10;
	std::string sock = env.t.path("socket");
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	ASSERT_LT(sock.size(), sizeof addr.sun_path);
	std::copy(sock.begin(), sock.end(), addr.sun_path);
	ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
	for (const std::string& disk : {fifo, env.t.mkdir("dir"), sock}) {
		for (const Use& u : uses) {
			SCOPED_TRACE(u.prog + " " + disk);
			std::string err = u.prog + with({u.err}, disk)[0];
			EXPECT_EQ(outcome(env.run(u.prog, with(u.args, disk), quick)), (Outcome{"", err, 1}));
		}
	}
	EXPECT_FALSE(env.t.exists("out"));
	close(s);
}

// A disk image that holds a DOS disk at its start and another file
// system further on, which a loop device attached at that offset has
// mounted.  While it is mounted every command refuses the image, by any
// name, as a mounted device; once it is only attached, the commands
// work on it again.
TEST(Refusals, LoopMountedImage)
{
	Env env;
	Image img{dosimg::floppy(1440)};
	img.file(0, "KEEP.TXT", "kept\r\n");
	std::string path = env.disk(img);
	const uint64_t offset = 2 << 20;
	ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(offset + (1 << 20))), 0);
	std::string alias = env.t.path("alias.img");
	ASSERT_EQ(link(path.c_str(), alias.c_str()), 0);
	std::string in = env.t.write("in", "data\n");

	loopdev::Loop loop(path, offset);
	if (!loop.why().empty())
		GTEST_SKIP() << loop.why();
	std::string before = contents(path);
	{
		loopdev::Mount mount(loop.name(), env.t.mkdir("mnt"));
		if (!mount.why().empty())
			GTEST_SKIP() << mount.why();
		before = contents(path);
		const std::string mounted = ": DISK " + cmdenv::mounted + "\n";
		const std::vector<Use> uses{
			{"flplist", {"DISK:"}, mounted},
			{"flpview", {"DISK:"}, mounted},
			{"flptype", {"DISK:keep.txt"}, mounted},
			{"flpcopy", {"DISK:keep.txt", env.t.path("out")}, mounted},
			{"flpcopy", {in, "DISK:x"}, mounted},
			{"flpnewfold", {"DISK:d"}, mounted},
			{"flperase", {"DISK:keep.txt"}, mounted},
			{"flpunfold", {"DISK:d"}, mounted},
			{"flpinit", {"-fq", "DISK"}, mounted},
		};
		for (const std::string& disk : {path, alias}) {
			for (const Use& u : uses) {
				SCOPED_TRACE(u.prog + " " + disk);
				std::string err = u.prog + with({u.err}, disk)[0];
				EXPECT_EQ(outcome(env.run(u.prog, with(u.args, disk))), (Outcome{"", err, 1}));
			}
		}
		EXPECT_EQ(contents(path), before);
		EXPECT_FALSE(env.t.exists("out"));
	}

	// Attached but not mounted: the disk is the commands' again.
	EXPECT_EQ(outcome(env.run("flplist", {alias + ":"})), (Outcome{"KEEP.TXT\n", "", 0}));
	EXPECT_EQ(outcome(env.run("flpnewfold", {path + ":d"})), (Outcome{"", "", 0}));
	EXPECT_EQ(outcome(env.run("flplist", {path + ":"})), (Outcome{"KEEP.TXT\nD\n", "", 0}));
	EXPECT_EQ(dosimg::fsck(path), "");
}

// FAT32, a partitioned disk and a blank one are named for what they are.
TEST(Refusals, DisksOfOtherKinds)
{
	Env env;
	std::string f32 = env.t.path("f32.img");
	ASSERT_EQ(svtest::run("/usr/sbin/mkfs.fat", {"-F", "32", "-C", f32, "34000"}).status, 0);
	std::string blank = env.t.write("blank.img", std::string(1474560, '\0'));
	std::string table(1 << 20, '\0');
	table[446] = '\x80';
	table[446 + 4] = 0x0C;
	table[446 + 9] = 0x08;  // from sector 2048
	table[446 + 13] = 0x01;
	table[510] = 0x55;
	table[511] = '\xAA';
	std::string parted = env.t.write("parted.img", table);
	std::string in = env.t.write("in", "data\n");
	const std::vector<std::pair<std::string, std::string>> disks{
		{f32, "FAT32 disks are not supported"},
		{blank, "no DOS file system on it: its first sector is blank"},
		{parted, "a partition table, not a DOS file system; partitions at byte 1048576"},
	};
	for (const auto& [disk, why] : disks) {
		SCOPED_TRACE(disk);
		std::string before = contents(disk);
		EXPECT_EQ(outcome(env.run("flpview", {disk + ":"})), (Outcome{"", "flpview: " + disk + ": " + why + "\n", 1}));
		EXPECT_EQ(outcome(env.run("flpcopy", {in, disk + ":x"})),
		          (Outcome{"", "flpcopy: " + disk + ": " + why + "\nflpcopy: " + disk + " not a DOS disk\n", 1}));
		EXPECT_EQ(outcome(env.run("flperase", {disk + ":x"})), (Outcome{"", "flperase: " + disk + ": " + why + "\n", 1}));
		EXPECT_EQ(contents(disk), before);
	}
}
