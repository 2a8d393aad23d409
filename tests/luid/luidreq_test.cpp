// luidreq end to end: a stand-in daemon reads the pipe and answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fd.h"
#include "run.h"
#include "tree.h"

namespace fs = std::filesystem;
using svadm::UniqueFd;
using svtest::TempTree;

namespace {

constexpr const char* fifo = "/tcb/files/no_luid/FIFO";

// A pseudo-terminal whose slave becomes luidreq's standard input.
struct Pty {
	UniqueFd master;
	std::string name;

	Pty()
	{
		master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
		if (!master || grantpt(master.get()) < 0 || unlockpt(master.get()) < 0)
			throw std::runtime_error("no pseudo-terminal");
		name = ptsname(master.get());
	}
};

// The parent process id of pid, from /proc; -1 when it cannot be read.
pid_t parentof(pid_t pid, char* state = nullptr)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	size_t close = s.rfind(')');
	if (close == std::string::npos)
		return -1;
	char st = 0;
	long ppid = -1;
	if (sscanf(s.c_str() + close + 1, " %c %ld", &st, &ppid) != 2)
		return -1;
	if (state)
		*state = st;
	return static_cast<pid_t>(ppid);
}

// The daemon's end of the pipe, open for reading before luidreq starts
// (without waiting for a writer), so a run that fails early never blocks.
struct Daemon {
	UniqueFd fd;

	explicit Daemon(const TempTree& t)
	{
		t.mkdir("/tcb/files/no_luid");
		if (mkfifo(t.path(fifo).c_str(), 0600) < 0)
			throw std::runtime_error("mkfifo");
		fd.reset(open(t.path(fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
		if (!fd)
			throw std::runtime_error("open fifo");
	}

	// Reads what arrives until the writer has sent bytes (or, with
	// untilclose, until it has closed the pipe), giving up after 20 s.
	std::string collect(size_t bytes, bool untilclose)
	{
		std::string got;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (untilclose || got.size() < bytes) {
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				break;
			pollfd p = {fd.get(), POLLIN, 0};
			if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
				continue;
			char buf[4096];
			ssize_t n = read(fd.get(), buf, sizeof buf);
			if (n == 0)
				break;
			if (n > 0)
				got.append(buf, static_cast<size_t>(n));
		}
		return got;
	}

	// What is in the pipe now, without waiting.
	std::string pending()
	{
		std::string got;
		char buf[4096];
		ssize_t n;
		while ((n = read(fd.get(), buf, sizeof buf)) > 0)
			got.append(buf, static_cast<size_t>(n));
		return got;
	}
};

// Serves one request: reads the record, waits delay, checks that the
// process it names is our luidreq still waiting, and sends it sig.  The
// whole of what luidreq wrote ends in record; faults in problem.
struct Answer {
	int sig = SIGTERM;
	std::chrono::milliseconds delay{0};
	std::string record;
	std::string problem;
};

void serve(Daemon& d, Answer& a)
{
	a.record = d.collect(1024, false);
	if (a.record.size() < 1024) {
		a.problem = "short record: " + std::to_string(a.record.size()) + " bytes";
		return;
	}
	pid_t pid = static_cast<pid_t>(atol(a.record.c_str()));
	std::this_thread::sleep_for(a.delay);
	char state = 0;
	if (pid <= 1 || parentof(pid, &state) != getpid()) {
		a.problem = "record names " + std::to_string(pid) + ", not our child";
		return;
	}
	if (a.delay.count() > 0 && state != 'S')
		a.problem = std::string("luidreq not waiting, state ") + state;
	kill(pid, a.sig);
	a.record += d.collect(0, true);
}

svtest::RunResult runwith(const TempTree& t, const std::vector<std::string>& args, svtest::RunOptions o = {})
{
	o.env["SVADM_ROOT"] = t.root();
	o.argv0 = "luidreq";
	o.timeout_seconds = 15;
	return svtest::run(svtest::bin("luidreq"), args, o);
}

}  // namespace

TEST(Luidreq, SendsTheRecordAndEndsOnTheAnswer)
{
	struct Case {
		std::vector<std::string> args;
		std::string tail;
	};
	const Case cases[] = {
		{{"ls", "-l"}, " ls -l"},
		{{"ls"}, " ls"},
		{{"ls", "-l", "more"}, " ls -l"},  // further arguments are ignored
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.tail);
		TempTree t;
		Pty pty;
		Daemon d(t);
		std::string dir = fs::canonical(t.mkdir("usr/spool/work")).string();
		Answer a;
		std::thread daemon([&] { serve(d, a); });
		svtest::RunOptions o;
		o.stdin_file = pty.name;
		o.cwd = dir;
		auto r = runwith(t, c.args, o);
		daemon.join();
		EXPECT_EQ(a.problem, "");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		std::string want = std::to_string(atol(a.record.c_str())) + " " + std::to_string(getuid()) + " " +
		                   pty.name + " " + dir + c.tail;
		want.resize(1024, '\0');
		EXPECT_EQ(a.record, want);
	}
}

// The answer may come before luidreq has even closed the pipe, or long
// after; other signals keep their default effect.
TEST(Luidreq, WaitsForTheSignal)
{
	struct Case {
		int sig;
		int delayms;
		int status;
	};
	const Case cases[] = {
		{SIGTERM, 0, 0},
		{SIGTERM, 300, 0},
		{SIGINT, 300, 128 + SIGINT},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.sig << " after " << c.delayms << " ms");
		TempTree t;
		Pty pty;
		Daemon d(t);
		Answer a;
		a.sig = c.sig;
		a.delay = std::chrono::milliseconds(c.delayms);
		std::thread daemon([&] { serve(d, a); });
		svtest::RunOptions o;
		o.stdin_file = pty.name;
		auto r = runwith(t, {"x"}, o);
		daemon.join();
		EXPECT_EQ(a.problem, "");
		EXPECT_EQ(a.record.size(), 1024u);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, c.status);
	}
}

// Each failure has its message, and the daemon receives nothing.
TEST(Luidreq, Failures)
{
	TempTree t;
	Pty pty;
	std::string deep = t.mkdir("deep");
	for (int i = 0; i < 6; ++i) {
		deep += "/" + std::string(200, 'd');
		ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
	}
	std::string input = t.write("input", "ls\n");

	struct Case {
		std::string name;
		std::vector<std::string> args;
		std::string stdin_file;
		std::string cwd;
		std::string err;
	};
	const Case cases[] = {
		{"no argument", {}, pty.name, "", "usage: luidreq first-argument [second-argument]\n"},
		{"input from a file", {"ls"}, input, "", "ttyname: Inappropriate ioctl for device\n"},
		{"arguments too long", {std::string(1100, 'a')}, pty.name, "", "luidreq: Argument list too long\n"},
		{"directory too deep", {"ls"}, pty.name, deep, "getcwd: Numerical result out of range\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		TempTree root;
		Daemon d(root);
		svtest::RunOptions o;
		o.stdin_file = c.stdin_file;
		o.cwd = c.cwd;
		auto r = runwith(root, c.args, o);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(d.pending(), "");
	}
}

// Only a named pipe is written to: whatever else stands at its path is
// refused and left as it was.
TEST(Luidreq, PipeFailures)
{
	Pty pty;
	svtest::RunOptions o;
	o.stdin_file = pty.name;
	struct Case {
		std::string name;
		std::function<void(const TempTree&)> make;
		std::string err;
	};
	const Case cases[] = {
		{"nothing", [](const TempTree&) {}, "/tcb/files/no_luid/FIFO: No such file or directory\n"},
		{"a regular file", [](const TempTree& t) { t.write(fifo, "precious\n", 0666); },
		 "/tcb/files/no_luid/FIFO: Not a named pipe\n"},
		{"a device", [](const TempTree& t) { (void)!symlink("/dev/full", t.path(fifo).c_str()); },
		 "/tcb/files/no_luid/FIFO: Not a named pipe\n"},
		{"a directory", [](const TempTree& t) { t.mkdir(fifo); }, "/tcb/files/no_luid/FIFO: Is a directory\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		TempTree t;
		t.mkdir("/tcb/files/no_luid");
		c.make(t);
		auto r = runwith(t, {"ls"}, o);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, 1);
	}
	TempTree t;
	t.write(fifo, "precious\n", 0666);
	runwith(t, {"ls"}, o);
	EXPECT_EQ(t.read(fifo), "precious\n");
}

// The pid of this process's child named name, once one is running; 0
// when none appears within 10 seconds.
pid_t childnamed(const std::string& name)
{
	for (int i = 0; i < 1000; ++i) {
		for (const auto& e : fs::directory_iterator("/proc")) {
			std::string pid = e.path().filename().string();
			if (pid.find_first_not_of("0123456789") != std::string::npos)
				continue;
			std::ifstream f(e.path() / "comm");
			std::string comm;
			std::getline(f, comm);
			if (comm == name && parentof(static_cast<pid_t>(std::atol(pid.c_str()))) == getpid())
				return static_cast<pid_t>(std::atol(pid.c_str()));
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return 0;
}

std::string firstline(const std::string& path)
{
	std::ifstream f(path);
	std::string l;
	std::getline(f, l);
	return l;
}

// Whether pid sleeps in the open of a pipe that has no reader: the
// kernel names the wait, or else pid has slept in openat for a while.
bool inopen(pid_t pid)
{
	std::string proc = "/proc/" + std::to_string(pid);
	for (int looks = 0; looks < 3; ++looks) {
		if (firstline(proc + "/wchan") == "wait_for_partner")
			return true;
		char state = 0;
		parentof(pid, &state);
		if (state != 'S' || !firstline(proc + "/syscall").starts_with("257 "))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return true;
}

// Whether pid has path open.
bool hasopen(pid_t pid, const std::string& path)
{
	std::error_code ec;
	for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
		if (fs::read_symlink(e.path(), ec) == path)
			return true;
	}
	return false;
}

// Finds this process's luidreq child and waits, up to 10 seconds, until
// ready holds for it.  Returns its pid, or 0 when it never got there.
pid_t luidreqwhen(const std::function<bool(pid_t)>& ready)
{
	pid_t pid = childnamed("luidreq");
	for (int i = 0; pid > 0 && i < 500; ++i) {
		if (ready(pid))
			return pid;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return 0;
}

// While luidreq still waits for the daemon to open the pipe nobody has
// been asked: SIGTERM then stops it as a failed open, and the terminal's
// signals keep their default effect.
TEST(Luidreq, StoppedBeforeTheDaemonOpens)
{
	struct Case {
		int sig;
		std::string err;
		int status;
	};
	const Case cases[] = {
		{SIGTERM, "/tcb/files/no_luid/FIFO: Interrupted system call\n", 1},
		{SIGINT, "", 128 + SIGINT},
		{SIGHUP, "", 128 + SIGHUP},
	};
	Pty pty;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.sig);
		TempTree t;
		t.mkdir("/tcb/files/no_luid");
		ASSERT_EQ(mkfifo(t.path(fifo).c_str(), 0600), 0);
		std::string problem;
		std::thread stopper([&] {
			pid_t pid = luidreqwhen(inopen);
			if (pid == 0)
				problem = "luidreq never waited in the open";
			else
				kill(pid, c.sig);
		});
		svtest::RunOptions o;
		o.stdin_file = pty.name;
		auto r = runwith(t, {"x"}, o);
		stopper.join();
		EXPECT_EQ(problem, "");
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.status, c.status);
	}
}

// The daemon goes away while luidreq writes: the write fails, and that is
// an error, not an answer and not a death by SIGPIPE.
TEST(Luidreq, ReaderGoneDuringTheWrite)
{
	TempTree t;
	Pty pty;
	Daemon d(t);
	// A full pipe keeps luidreq's write waiting until the reader leaves.
	UniqueFd w(open(t.path(fifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
	ASSERT_TRUE(w);
	fcntl(w.get(), F_SETPIPE_SZ, 4096);
	char fill[4096] = {};
	while (write(w.get(), fill, sizeof fill) > 0 || write(w.get(), fill, 1) > 0) {
	}
	std::string problem;
	std::thread daemon([&] {
		std::string path = fs::canonical(t.path(fifo)).string();
		if (luidreqwhen([&](pid_t pid) { return hasopen(pid, path); }) == 0)
			problem = "luidreq never opened the pipe";
		d.fd.reset();
		w.reset();
	});
	svtest::RunOptions o;
	o.stdin_file = pty.name;
	auto r = runwith(t, {"x"}, o);
	daemon.join();
	EXPECT_EQ(problem, "");
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "/tcb/files/no_luid/FIFO: Broken pipe\n");
	EXPECT_EQ(r.status, 1);
}
