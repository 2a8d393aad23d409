/*
 * Checks key lookup in a defaults file, little-endian access at odd offsets, reads joined across a
 * slow pipe, and file identity without times. The tests share no state; those that need files make
 * them in a TempTree of their own. The pipe test forks a writer and reaps it, and the identity
 * test takes plain stat as its reference.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bytes.h"
#include "defaults.h"
#include "io.h"
#include "node.h"
#include "tree.h"

using svtest::TempTree;

TEST(Defaults, FindsFirstLineStartingWithKey)
{
	TempTree t;
	std::string f = t.write("msdos", "# drives\nA=/dev/fd0\nAB=x\nA=/dev/second\nB=\nC=/dev/hd\n");
	svadm::DefaultsFile d;
	ASSERT_TRUE(d.open(f));
	EXPECT_EQ(d.read("A="), "/dev/fd0");
	EXPECT_EQ(d.read("B="), "");
	EXPECT_EQ(d.read("C="), "/dev/hd");  // last line, no trailing newline
	EXPECT_EQ(d.read("D="), std::nullopt);
	EXPECT_EQ(d.read("A="), "/dev/fd0");  // each lookup starts again at the top
}

TEST(Defaults, MissingFileFindsNothing)
{
	svadm::DefaultsFile d;
	EXPECT_FALSE(d.open("/nonexistent/msdos"));
	EXPECT_EQ(d.read("A="), std::nullopt);
}

TEST(Bytes, LittleEndianRoundTrip)
{
	std::array<uint8_t, 8> b{};
	// 0xFFFFFED4 is 2^32 - 300, so the signed read gives -300. It fills bytes 1 to 4, lowest
	// first, and the 16-bit value follows in bytes 5 and 6.
	svadm::putle32(b, 1, 0xFFFFFED4u);
	svadm::putle16(b, 5, 0xBEEF);
	EXPECT_EQ(b[1], 0xD4);
	EXPECT_EQ(b[4], 0xFF);
	EXPECT_EQ(svadm::getle32s(b, 1), -300);
	EXPECT_EQ(svadm::getle16(b, 5), 0xBEEF);
	EXPECT_EQ(b[5], 0xEF);
}

TEST(Io, ReadFullJoinsPiecesOfAPipe)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		for (char c : std::string("abcdefgh")) {
			(void)!write(p[1], &c, 1);
			// The pause lets the bytes arrive one by one, so a single read would tend to come back
			// short.
			usleep(2000);
		}
		_exit(0);
	}
	// The parent's copy of the write end must go, or the second readfull would never see end of
	// input.
	close(p[1]);
	std::array<uint8_t, 5> buf{};
	EXPECT_EQ(svadm::readfull(p[0], buf), 5);
	EXPECT_EQ(std::string(buf.begin(), buf.end()), "abcde");
	EXPECT_EQ(svadm::readfull(p[0], buf), 3);  // end of input: the rest
	close(p[0]);
	waitpid(pid, nullptr, 0);
}

// fileid tells what stat tells of a file but its times, through a name
// (links followed) or a descriptor, a held one too.
TEST(Node, FileidIsStatWithoutTheTimes)
{
	svtest::TempTree t;
	std::string file = t.write("f", std::string(1234, 'x'), 0640);
	std::string dir = t.mkdir("d");
	std::string link = t.path("l");
	ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
	// The link must report its target's inode, and the device node gives st_rdev a value worth
	// comparing.
	for (const std::string& path : {file, dir, link, std::string("/dev/null")}) {
		SCOPED_TRACE(path);
		struct stat want, byname, byfd, byheld;
		ASSERT_EQ(stat(path.c_str(), &want), 0);
		ASSERT_TRUE(svadm::fileid(path.c_str(), byname));
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		ASSERT_TRUE(svadm::fileid(fd, byfd));
		close(fd);
		svadm::UniqueFd held = svadm::holdpath(path.c_str(), byheld);
		ASSERT_TRUE(held);
		for (const struct stat* got : {&byname, &byfd, &byheld}) {
			EXPECT_EQ(got->st_mode, want.st_mode);
			EXPECT_EQ(got->st_dev, want.st_dev);
			EXPECT_EQ(got->st_ino, want.st_ino);
			EXPECT_EQ(got->st_rdev, want.st_rdev);
			EXPECT_EQ(got->st_nlink, want.st_nlink);
			EXPECT_EQ(got->st_uid, want.st_uid);
			EXPECT_EQ(got->st_gid, want.st_gid);
			EXPECT_EQ(got->st_size, want.st_size);
			EXPECT_EQ(got->st_mtim.tv_sec, 0);
			EXPECT_EQ(got->st_ctim.tv_sec, 0);
		}
	}
	struct stat st;
	errno = 0;
	EXPECT_FALSE(svadm::fileid(t.path("none").c_str(), st));
	EXPECT_EQ(errno, ENOENT);
	EXPECT_FALSE(svadm::fileid(-1, st));
	EXPECT_EQ(errno, EBADF);
}
