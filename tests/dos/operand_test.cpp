// Operands, messages, privileged opens, device seizing and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libtest.h"
#include "operand.h"
#include "seize.h"
#include "disk.h"

using namespace dos;
using libtest::Fatal;

namespace {

class Operand : public ::testing::Test {
protected:
	void SetUp() override { libtest::setup(); }
};

std::string lockname(const std::string& image)
{
	struct stat st;
	stat(image.c_str(), &st);
	return libtest::root() + "/tmp/dosimg." + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
}

// True when another open of the lock file can take it now.
bool lockfree(const std::string& name)
{
	int fd = open(name.c_str(), O_RDONLY);
	if (fd < 0)
		return false;
	bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
	close(fd);
	return ok;
}

// Runs fn in a child process and returns its exit status (128 + signal).
template <class F>
int inchild(F fn)
{
	std::fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		fn();
		_exit(0);
	}
	int st;
	waitpid(pid, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

TEST_F(Operand, SplitsDeviceAndPath)
{
	svtest::TempTree t;
	std::string msdos = libtest::root() + "/etc/default/msdos";
	std::filesystem::create_directories(libtest::root() + "/etc/default");
	FILE* f = fopen(msdos.c_str(), "w");
	fputs("A=/dev/fd0\nB=/images/b.img\n", f);
	fclose(f);

	struct {
		const char* operand;
		const char* device;
		const char* path;
	} cases[] = {
		{"a:", "/dev/fd0", ""},
		{"A:/", "/dev/fd0", ""},
		{"a:dir//", "/dev/fd0", "dir"},
		{"b:dir/*.txt", "/images/b.img", "dir/*.txt"},
		{"/tmp/file", "/tmp/file", ""},
		{"ab:x", "ab", "x"},
		{"c:x", "c", "x"},
		{"b:*.c", "/images/b.img", "*.c"},
		{"b:/x/y", "/images/b.img", "/x/y"},
	};
	for (const auto& c : cases) {
		dos_pair p = parsearg(c.operand);
		EXPECT_EQ(p.device, c.device) << c.operand;
		EXPECT_EQ(p.path, c.path) << c.operand;
	}
}

TEST_F(Operand, WildcardInDirectoryStops)
{
	for (const char* op : {"b:d*r/x.txt", "b:/?/x", "b:a/b*/c"}) {
		testing::internal::CaptureStderr();
		EXPECT_THROW(parsearg(op), Fatal) << op;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: wildcards in DOS directory names not allowed\n");
	}
	EXPECT_EQ(parsearg("b:dir*").path, "dir*");
}

TEST_F(Operand, MessagesAndStatus)
{
	EXPECT_STREQ(lastpart("/usr/bin/flpview"), "flpview");
	EXPECT_STREQ(lastpart("flpview"), "flpview");

	testing::internal::CaptureStderr();
	errmsg2("/dev/fd0", "is mounted.", 0);
	errmsgf(0, "can't open %s", std::string(300, 'x').c_str());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(exitstatus, 1);
	std::string cut = "can't open " + std::string(132 - 11, 'x');
	EXPECT_EQ(err, "doslib: /dev/fd0 is mounted.\ndoslib: " + cut + "\n");

	testing::internal::CaptureStderr();
	try {
		errmsg("no memory for buffers", 1);
		ADD_FAILURE() << "a fatal message returned";
	} catch (const Fatal& f) {
		EXPECT_EQ(f.status, 1);
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: no memory for buffers\n");
}

TEST_F(Operand, OpenagainBuildsTheFormatName)
{
	svtest::TempTree t;
	t.mkdir("dev");
	std::string reopened = t.write("dev/fd148ds9", "");
	std::string given = t.path("dev/fd1");

	vol.media = 0xFD;
	auto name = openagain(given, O_RDONLY);
	ASSERT_TRUE(name);
	EXPECT_EQ(*name, reopened);
	EXPECT_TRUE(vol.diskfd);

	// Not in the given directory: the second try is in /dev, and its
	// failure is reported.
	unlink(reopened.c_str());
	testing::internal::CaptureStderr();
	name = openagain(given, O_RDONLY);
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_TRUE(name);
	EXPECT_EQ(*name, "/dev/fd148ds9");
	EXPECT_FALSE(vol.diskfd);
	EXPECT_EQ(err, "doslib: can't open /dev/fd148ds9\n");

	// Linux has no format names: the disk is read on its own node.
	t.write("dev/fd1", "");
	name = openagain(given, O_RDONLY);
	ASSERT_TRUE(name);
	EXPECT_EQ(*name, given);
	EXPECT_TRUE(vol.diskfd);

	// Without a digit the name would be "/dev/fd", a directory here.
	std::string nodigit = t.write("dev/fdx", "");
	name = openagain(nodigit, O_RDONLY);
	ASSERT_TRUE(name);
	EXPECT_EQ(*name, nodigit);

	vol.media = 0xF9;  // known, but no format name
	EXPECT_FALSE(openagain(given, O_RDONLY));
}

TEST_F(Operand, ImageIsNeverReopened)
{
	dosimg::Layout l = dosimg::floppy(360);  // media 0xFD has a format name
	libtest::OpenDisk d(dosimg::Image{l});
	EXPECT_TRUE(vol.diskfd);
	EXPECT_EQ(vol.media, 0xFD);
}

// As a set-user-ID root program run by an ordinary user: only a floppy
// block node is opened with the saved id; every other file, special or
// not, is opened with the user's own rights.
TEST_F(Operand, PrivilegedRetryOnlyForFloppyNodes)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to play a set-user-ID program";
	svtest::TempTree t;
	struct Node {
		const char* name;
		mode_t type;
		unsigned maj, min;
	};
	const std::vector<Node> nodes{
		{"null", S_IFCHR, 1, 3},   // reads as an empty disk when opened
		{"zero", S_IFCHR, 1, 5},
		{"loop", S_IFBLK, 7, 0},   // another driver's block device
		{"fd0", S_IFBLK, 2, 28},   // a floppy drive
	};
	for (const Node& n : nodes)
		if (mknod(t.path(n.name).c_str(), n.type | 0600, makedev(n.maj, n.min)) < 0)
			GTEST_SKIP() << "mknod refused here: " << strerror(errno);
	std::string plain = t.write("plain", "x", 0600);
	chmod(t.root().c_str(), 0755);

	int st = inchild([&] {
		if (setresuid(65534, 0, 0) < 0)
			_exit(10);
		dropsetuid();
		if (geteuid() != 65534 || saveduid != 0)
			_exit(11);
		for (std::string n : {"null", "zero", "loop"}) {
			errno = 0;
			if (opendev(t.path(n).c_str(), O_RDONLY) >= 0 || errno != EACCES || geteuid() != 65534)
				_exit(12);
		}
		errno = 0;
		if (opendev(plain.c_str(), O_RDONLY) >= 0 || errno != EACCES)
			_exit(13);
		// The floppy node is tried again as root: whatever the drive
		// then says, it is no longer the user's permission.
		errno = 0;
		int fd = opendev(t.path("fd0").c_str(), O_RDONLY);
		if ((fd < 0 && errno == EACCES) || geteuid() != 65534)
			_exit(14);
		_exit(0);
	});
	EXPECT_EQ(st, 0);
}

// Only a file that can hold a disk is opened, and nothing waits: a FIFO
// with no writer is refused at once, as is a directory.
TEST_F(Operand, OnlyDisksAreOpened)
{
	svtest::TempTree t;
	std::string fifo = t.path("fifo");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	std::string dir = t.mkdir("dir");
	std::string img = t.write("img", std::string(512, '\0'));
	alarm(10);  // a wait would fail the test rather than hang it
	for (int flags : {O_RDONLY, O_RDWR}) {
		errno = 0;
		EXPECT_LT(opendev(fifo.c_str(), flags), 0);
		EXPECT_EQ(errno, ENODEV);
		errno = 0;
		EXPECT_LT(opendev(dir.c_str(), flags), 0);
		EXPECT_EQ(errno, EISDIR);
		errno = 0;
		EXPECT_LT(opendev(t.path("nosuch").c_str(), flags), 0);
		EXPECT_EQ(errno, ENOENT);
		int fd = opendev(img.c_str(), flags);
		EXPECT_GE(fd, 0);
		close(fd);
	}
	alarm(0);
}

TEST_F(Operand, SeizeExcludesAndReleases)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(1440)});
	std::string lock = lockname(d.path());
	int fd = vol.diskfd.get();
	ASSERT_TRUE(seize(fd));
	EXPECT_EQ(seizedfd, fd);
	struct stat st;
	ASSERT_EQ(lstat(lock.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0444u);
	EXPECT_FALSE(lockfree(lock));
	release(fd);
	EXPECT_EQ(seizedfd, -1);
	EXPECT_TRUE(lockfree(lock));

	// A device node is keyed by its number.
	int null = open("/dev/null", O_RDONLY);
	ASSERT_GE(devsem(null), 0);
	EXPECT_TRUE(std::filesystem::exists(libtest::root() + "/tmp/00259dos"));
	close(null);

	testing::internal::CaptureStderr();
	EXPECT_THROW(release(fd), Fatal);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "doslib: LOGIC ERROR incorrect seize/release sequence\n");
}

TEST_F(Operand, BusyDeviceWaitsTenTimes)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(720)});
	ASSERT_GE(devsem(vol.diskfd.get()), 0);
	int other = open(lockname(d.path()).c_str(), O_RDONLY);
	ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
	seizepause = 1;
	testing::internal::CaptureStderr();
	EXPECT_FALSE(seize(vol.diskfd.get()));
	std::string want;
	for (int i = 1; i <= 10; ++i)
		want += "doslib: device busy; " + std::to_string(i) + " of 10 waits\n";
	EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
	close(other);
	EXPECT_TRUE(seize(vol.diskfd.get()));
	release(vol.diskfd.get());
}

TEST_F(Operand, WaitingEndsWhenTheHolderLetsGo)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(720)});
	ASSERT_GE(devsem(vol.diskfd.get()), 0);
	int other = open(lockname(d.path()).c_str(), O_RDONLY);
	ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
	pid_t holder = fork();
	if (holder == 0) {
		usleep(200000);
		_exit(0);  // the lock goes with the last descriptor
	}
	close(other);
	seizepause = 60000;
	timespec t0, t1;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	testing::internal::CaptureStderr();
	bool got = seize(vol.diskfd.get());
	std::string err = testing::internal::GetCapturedStderr();
	clock_gettime(CLOCK_MONOTONIC, &t1);
	waitpid(holder, nullptr, 0);
	EXPECT_TRUE(got);
	EXPECT_EQ(err, "doslib: device busy; 1 of 10 waits\n");
	// Taken at the release, not at the end of the minute's wait.
	EXPECT_LT(t1.tv_sec - t0.tv_sec, 30);
	release(vol.diskfd.get());
	seizepause = 10000;
}

TEST_F(Operand, PlantedSymlinkIsNotFollowed)
{
	svtest::TempTree t;
	std::string target = t.path("victim");
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(160)});
	std::string lock = lockname(d.path());
	ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
	testing::internal::CaptureStderr();
	EXPECT_FALSE(seize(vol.diskfd.get()));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), lock + ": Too many levels of symbolic links\n");
	EXPECT_FALSE(std::filesystem::exists(target));
	unlink(lock.c_str());
}

TEST_F(Operand, DevtableHoldsTwentyDevices)
{
	// In a child, so that the table of this process stays free.
	svtest::TempTree t;
	std::string err = t.path("err");
	int st = inchild([&] {
		freopen(err.c_str(), "w", stderr);
		int held = 0;
		for (int i = 0; i < 22; ++i) {
			int fd = open(t.write("d" + std::to_string(i), "").c_str(), O_RDONLY);
			held += devsem(fd) >= 0;
		}
		fflush(stderr);
		_exit(held);
	});
	// Alone in its process (as ctest runs it) the child holds all 20.
	EXPECT_LE(st, 20);
	std::string want;
	for (int i = st; i < 22; ++i)
		want += "doslib: too many devices for devtable[]\n";
	EXPECT_EQ(t.read("err"), want);
}

TEST_F(Operand, TerminationSignalReleasesAndExits)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(1440)});
	std::string lock = lockname(d.path());
	int st = inchild([&] {
		if (!seize(vol.diskfd.get()))
			_exit(10);
		raise(SIGTERM);
		_exit(11);  // not reached
	});
	EXPECT_EQ(st, 1);
	EXPECT_TRUE(lockfree(lock));
}

TEST_F(Operand, HeldSignalTakesEffectAtRelsigs)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(1440)});
	std::string lock = lockname(d.path());
	svtest::TempTree t;
	std::string mark = t.path("written");
	// However the section began (inside a seize, outside any, or inside
	// one that a release ended), the write-back of the section still
	// happens, then the command ends with status 1, the device free.
	struct {
		const char* what;
		std::function<void()> begin;
		std::vector<int> sigs;
	} cases[] = {
		{"inside a seize",
		 [] {
			 if (!seize(vol.diskfd.get()))
				 _exit(10);
			 holdsigs();
		 },
		 {SIGINT, SIGHUP}},
		{"outside any seize", [] { holdsigs(); }, {SIGTERM}},
		{"its seize released",
		 [] {
			 if (!seize(vol.diskfd.get()))
				 _exit(10);
			 holdsigs();
			 release(vol.diskfd.get());
		 },
		 {SIGTERM}},
	};
	int st;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		std::remove(mark.c_str());
		st = inchild([&] {
			c.begin();
			for (int sig : c.sigs)
				raise(sig);
			close(open(mark.c_str(), O_CREAT | O_WRONLY, 0644));
			relsigs();
			_exit(11);
		});
		EXPECT_EQ(st, 1);
		EXPECT_TRUE(std::filesystem::exists(mark));
		EXPECT_TRUE(lockfree(lock));
	}

	// A section inside another ends with the outer one.
	std::remove(mark.c_str());
	st = inchild([&] {
		if (!seize(vol.diskfd.get()))
			_exit(10);
		holdsigs();
		holdsigs();
		raise(SIGQUIT);
		relsigs();
		close(open(mark.c_str(), O_CREAT | O_WRONLY, 0644));
		relsigs();
		_exit(11);
	});
	EXPECT_EQ(st, 1);
	EXPECT_TRUE(std::filesystem::exists(mark));

	// Without a signal the section changes nothing.
	st = inchild([&] {
		if (!seize(vol.diskfd.get()))
			_exit(10);
		holdsigs();
		relsigs();
		release(vol.diskfd.get());
		_exit(0);
	});
	EXPECT_EQ(st, 0);
}

TEST_F(Operand, IgnoredSignalStaysIgnored)
{
	libtest::OpenDisk d(dosimg::Image{dosimg::floppy(1440)});
	int st = inchild([&] {
		signal(SIGINT, SIG_IGN);
		for (int round = 0; round < 2; ++round) {
			if (!seize(vol.diskfd.get()))
				_exit(10);
			raise(SIGINT);
			holdsigs();
			raise(SIGINT);
			relsigs();
			release(vol.diskfd.get());
			raise(SIGINT);  // between operands too
		}
		_exit(0);
	});
	EXPECT_EQ(st, 0);
}
