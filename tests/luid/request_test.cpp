/*
 * Checks how luid::reqbuild lays out a request and reports failure, by handing it a FakeProc whose
 * answers the tests can change. Successful cases compare the whole buffer, zero tail included,
 * through str and padded. Failing ones check errno along with the returned ReqError, and cwdsize
 * tells whether the working directory was asked for and with how much room.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "request.h"

using luid::ReqError;

namespace {

// A process with fixed answers.  cwd behaves as getcwd does and records
// the buffer size it was given.
struct FakeProc : luid::ProcInfo {
	pid_t pidv = 4711;
	uid_t uidv = 200;
	const char* ttyv = "/dev/tty01";
	std::string dir = "/usr/spool/work";
	int cwderr = 0;
	size_t cwdsize = 0;

	pid_t pid() override { return pidv; }
	uid_t uid() override { return uidv; }
	const char* tty() override
	{
		if (!ttyv)
			errno = ENOTTY;
		return ttyv;
	}
	bool cwd(std::span<char> buf) override
	{
		cwdsize = buf.size();
		if (cwderr) {
			errno = cwderr;
			return false;
		}
		// The NUL needs a byte too: 995 characters fit a 996-byte buffer, 996 give ERANGE.
		if (dir.size() + 1 > buf.size()) {
			errno = ERANGE;
			return false;
		}
		std::memcpy(buf.data(), dir.c_str(), dir.size() + 1);
		return true;
	}
};

std::string padded(std::string text)
{
	text.resize(luid::reqsize, '\0');
	return text;
}

std::string str(const luid::Request& r)
{
	return std::string(r.begin(), r.end());
}

}  // namespace

TEST(Request, FieldsJoinedByBlanksThenZeroes)
{
	struct Case {
		std::string arg1;
		std::optional<std::string_view> arg2;
		std::string text;
	};
	const Case cases[] = {
		{"ls", "-l", "4711 200 /dev/tty01 /usr/spool/work ls -l"},
		{"ls", std::nullopt, "4711 200 /dev/tty01 /usr/spool/work ls"},  // no trailing blank
		{"a b", "", "4711 200 /dev/tty01 /usr/spool/work a b "},          // nothing quoted
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		FakeProc p;
		luid::Request r;
		// Nonzero filler, so the comparison fails if reqbuild leaves a byte of the tail unwritten.
		r.fill(0xAA);
		ASSERT_EQ(luid::reqbuild(p, c.arg1, c.arg2, r), ReqError::none);
		EXPECT_EQ(str(r), padded(c.text));
	}
}

// "4711 200 /dev/tty01" is 19 bytes, so with ls and -l the directory gets
// 1020 - 19 - 2 - 3 = 996 bytes: 995 characters and the NUL.
TEST(Request, WorkingDirectoryGetsTheRoomLeft)
{
	struct Case {
		size_t dirlen;
		std::string arg1;
		std::optional<std::string_view> arg2;
		long room;           // buffer the directory is read into, -1 when not read
		ReqError want;
	};
	const std::string a999(999, 'a');
	const std::string a1000(1000, 'a');
	const std::string huge(100000, 'a');
	// An absent arg2 costs nothing: with ls alone the room is 1020 - 19 - 2 = 999. A 999-character
	// arg1 leaves 2; one of 1000 leaves 1, too little for "/" and its NUL, so toolong is expected
	// and the directory is not read.
	const Case cases[] = {
		{995, "ls", "-l", 996, ReqError::none},
		{996, "ls", "-l", 996, ReqError::getcwd},
		{998, "ls", std::nullopt, 999, ReqError::none},
		{999, "ls", std::nullopt, 999, ReqError::getcwd},
		{1, a999, std::nullopt, 2, ReqError::none},       // room 2: only "/" fits
		{2, a999, std::nullopt, 2, ReqError::getcwd},
		{1, a1000, std::nullopt, -1, ReqError::toolong},  // room 1
		{1, huge, std::nullopt, -1, ReqError::toolong},
		{1, "ls", huge, -1, ReqError::toolong},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.dirlen << " " << c.arg1.size() << " " << c.room);
		FakeProc p;
		p.dir = "/" + std::string(c.dirlen - 1, 'd');
		luid::Request r;
		// Cleared so that an errno left by the previous case cannot satisfy the checks below.
		errno = 0;
		ReqError e = luid::reqbuild(p, c.arg1, c.arg2, r);
		ASSERT_EQ(e, c.want);
		EXPECT_EQ(p.cwdsize, c.room < 0 ? 0 : static_cast<size_t>(c.room));
		if (e == ReqError::getcwd) {
			EXPECT_EQ(errno, ERANGE);
		}
		if (e == ReqError::toolong) {
			EXPECT_EQ(errno, E2BIG);
		}
		if (e == ReqError::none) {
			std::string want = "4711 200 /dev/tty01 " + p.dir + " " + c.arg1;
			if (c.arg2)
				want += " " + std::string(*c.arg2);
			EXPECT_EQ(str(r), padded(want));
		}
	}
}

TEST(Request, FailuresInOrder)
{
	const std::string huge(2000, 'a');
	{
		// No terminal is reported before the arguments are measured.
		FakeProc p;
		// Two faults at once: the 2000-byte argument alone would be toolong, so ttyname shows
		// which check comes first.
		p.ttyv = nullptr;
		luid::Request r;
		EXPECT_EQ(luid::reqbuild(p, huge, std::nullopt, r), ReqError::ttyname);
		EXPECT_EQ(errno, ENOTTY);
		EXPECT_EQ(p.cwdsize, 0u);
	}
	{
		FakeProc p;
		// Differs from the ERANGE of a small buffer, so the check shows that cwd's own errno
		// reaches the caller.
		p.cwderr = ENOENT;
		luid::Request r;
		EXPECT_EQ(luid::reqbuild(p, "ls", std::nullopt, r), ReqError::getcwd);
		EXPECT_EQ(errno, ENOENT);
	}
}
