#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bytes.h"
#include "defaults.h"
#include "io.h"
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
			usleep(2000);
		}
		_exit(0);
	}
	close(p[1]);
	std::array<uint8_t, 5> buf{};
	EXPECT_EQ(svadm::readfull(p[0], buf), 5);
	EXPECT_EQ(std::string(buf.begin(), buf.end()), "abcde");
	EXPECT_EQ(svadm::readfull(p[0], buf), 3);  // end of input: the rest
	close(p[0]);
	waitpid(pid, nullptr, 0);
}
