#include "lock.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include "dial.h"
#include "fd.h"
#include "io.h"
#include "root.h"

namespace mdm {

namespace {

constexpr std::string_view lockdir = "/var/lock";
constexpr std::string_view ungettypath = "/usr/lib/uucp/ungetty";
constexpr std::string_view utmppath = "/var/run/utmp";

constexpr size_t lockmax = 10;   // slots of the lock table
constexpr size_t pidlen = 11;    // "%10d\n"

// The lock files this process holds.  A freed slot is reused before the
// table grows.  Each slot owns a copy of its name in a buffer of its own,
// so that the signal handler can walk the table without allocating and
// without meeting a destructor; the table changes only while the ending
// signals are held back (holdsigs).
struct lockslot {
	bool held = false;
	std::array<char, PATH_MAX> name{};
};

struct locktable {
	std::array<lockslot, lockmax> slot{};
	size_t used = 0;
};

constinit locktable locks;

// Why the last lock attempt failed, when it was not a live owner.
lockfailure fault;

// Holds SIGTERM and SIGINT back for its lifetime, so that a handler never
// sees the lock table half changed, nor a lock file made and not yet in
// the table.
class holdsigs {
public:
	holdsigs()
	{
		sigset_t s;
		sigemptyset(&s);
		sigaddset(&s, SIGTERM);
		sigaddset(&s, SIGINT);
		sigprocmask(SIG_BLOCK, &s, &old_);
	}
	~holdsigs() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
	holdsigs(const holdsigs&) = delete;
	holdsigs& operator=(const holdsigs&) = delete;

private:
	sigset_t old_;
};

// The handler of unlockonsig: only unlink(2), signal(2) and raise(3),
// which are safe here.  The signal, blocked while the handler runs, is
// taken with its default action as soon as the handler returns.
void unlockandend(int sig)
{
	int e = errno;
	for (size_t i = 0; i < locks.used; ++i) {
		if (locks.slot[i].held)
			unlink(locks.slot[i].name.data());
	}
	signal(sig, SIG_DFL);
	raise(sig);
	errno = e;
}

// The pid text and temporary file name, made once per process.
struct lockself {
	std::string pidtext;
	std::string tmpname;
};

const lockself& self()
{
	static const lockself s = [] {
		lockself v;
		char buf[32];
		std::snprintf(buf, sizeof buf, "%*d\n", 10, static_cast<int>(getpid()));
		v.pidtext = buf;
		std::snprintf(buf, sizeof buf, "%d", static_cast<int>(getpid()));
		v.tmpname = svadm::rootpath(lockdir) + "/LTMP." + buf;
		return v;
	}();
	return s;
}

// The ids of the user and group "uucp", looked up once; 5 when missing.
uid_t uucpuid()
{
	static const uid_t uid = [] {
		const passwd* pw = getpwnam("uucp");
		return pw ? pw->pw_uid : static_cast<uid_t>(5);
	}();
	return uid;
}

gid_t uucpgid()
{
	static const gid_t gid = [] {
		const group* gr = getgrnam("uucp");
		return gr ? gr->gr_gid : static_cast<gid_t>(5);
	}();
	return gid;
}

// The process id in a lock file's text: leading blanks skipped, then an
// optional sign and decimal digits.  Returns 0 when the text holds no
// usable id (no digits, zero, negative, or beyond any pid), which marks
// the file as damaged: such an id must never be signalled.
pid_t lockpid(std::span<const uint8_t> text)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
		++i;
	bool neg = i < text.size() && text[i] == '-';
	if (neg)
		++i;
	long long v = 0;
	for (; i < text.size() && std::isdigit(text[i]); ++i)
		v = v * 10 + (text[i] - '0');
	if (neg || v <= 0 || v > INT_MAX)
		return 0;
	return static_cast<pid_t>(v);
}

// Records a failure that no live owner is to blame for.
void setfault(const char* what, const std::string& path, int errnum)
{
	fault.what = what;
	fault.path = path;
	fault.errnum = errnum;
}

// Removes a lock file found stale or damaged.  Returns 0, or -1 when it
// is still there.
int removelock(const std::string& name)
{
	if (unlink(name.c_str()) < 0 && errno != ENOENT) {
		setfault("lock file", name, errno);
		trace(4, "ulockf failed in unlink()\n");
		return -1;
	}
	return 0;
}

// Puts name into the lock table.  Returns false when the table is full
// or the name does not fit a slot.  Call with the signals held.
bool remember(const std::string& name)
{
	size_t i = 0;
	while (i < locks.used && locks.slot[i].held)
		++i;
	if (i == lockmax || name.size() >= PATH_MAX)
		return false;
	lockslot& s = locks.slot[i];
	std::memcpy(s.name.data(), name.c_str(), name.size() + 1);
	s.held = true;
	if (i == locks.used)
		++locks.used;
	return true;
}

// One onelock, and the name into the lock table when it succeeds, with
// the ending signals held back throughout: a signal then finds either no
// lock file or one that the table knows of.
int takelock(const std::string& name)
{
	const lockself& s = self();
	holdsigs hold;
	if (onelock(s.pidtext, s.tmpname, name) != 0)
		return -1;
	if (!remember(name)) {
		// The run ends here; the lock just made is not in the table, so
		// the hang-up exit would not release it.
		unlink(name.c_str());
		hangup(-1);
	}
	return 0;
}

// Whether the login accounting records show pid as a getty waiting for a
// login on its line ("UUGETTY", login process).
bool isgetty(unsigned pid)
{
	std::string path = svadm::rootpath(utmppath);
	if (utmpname(path.c_str()) != 0)
		return false;
	setutent();
	bool found = false;
	while (const utmp* u = getutent()) {
		if (std::strncmp(u->ut_user, "UUGETTY", sizeof u->ut_user) != 0)
			continue;
		trace(6, "utmp->ut_pid = %u\n", static_cast<unsigned>(u->ut_pid));
		trace(6, "utmp->ut_type = %u\n", static_cast<unsigned>(u->ut_type));
		if (static_cast<unsigned>(u->ut_pid) == pid && u->ut_type == LOGIN_PROCESS) {
			found = true;
			break;
		}
	}
	endutent();
	return found;
}

// Runs ungetty for the getty pid and waits for it.  Returns true when it
// exited with status 0, meaning the getty gave up the line.
bool ungetty(unsigned pid)
{
	std::string path = svadm::rootpath(ungettypath);
	char arg[16];
	std::snprintf(arg, sizeof arg, "%u", pid);

	trace(6, "forking ungetty\n");
	pid_t child = fork();
	if (child < 0)
		return false;
	if (child == 0) {
		// Until the exec the child would run our handlers, which remove
		// the parent's locks.
		signal(SIGTERM, SIG_DFL);
		signal(SIGINT, SIG_DFL);
		(void)!setgid(uucpgid());
		execl(path.c_str(), path.c_str(), arg, static_cast<char*>(nullptr));
		trace(1, "execl of '%s' failed\n", path.c_str());
		_exit(255);
	}
	int st = 0;
	while (waitpid(child, &st, 0) < 0) {
		if (errno != EINTR)
			return false;
	}
	trace(6, "ungetty done\n");
	return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

std::string lockname(std::string_view device)
{
	trace(8, "lockname(%.*s)\n", static_cast<int>(device.size()), device.data());
	size_t slash = device.rfind('/');
	std::string_view base = slash == std::string_view::npos ? device : device.substr(slash + 1);
	return svadm::rootpath(lockdir) + "/LCK.." + std::string(base);
}

int onelock(const std::string& pidtext, const std::string& tmpname, const std::string& name)
{
	// The temporary name is ours (it carries our pid); one left over from
	// an earlier process of the same pid, or planted there, is removed,
	// and the new file is created exclusively, never through a symlink.
	unlink(tmpname.c_str());
	svadm::UniqueFd fd(open(tmpname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444));
	if (!fd) {
		int e = errno;
		trace(4, "onelock(): creat() failure, errno: %d\n", e);
		if (e == EMFILE || e == ENFILE)
			unlink(tmpname.c_str());
		setfault("lock directory", svadm::rootpath(lockdir), e);
		return -1;
	}
	// A lock file without its full pid text looks damaged to every other
	// program, which would remove it and take the line; so a short write
	// fails the attempt.
	auto text = std::span(reinterpret_cast<const uint8_t*>(pidtext.data()), pidtext.size());
	if (!svadm::writefull(fd.get(), text)) {
		int e = errno;
		trace(4, "onelock(): write() failure, errno: %d\n", e);
		fd.reset();
		unlink(tmpname.c_str());
		setfault("lock directory", svadm::rootpath(lockdir), e);
		return -1;
	}
	fchmod(fd.get(), 0444);
	(void)!fchown(fd.get(), uucpuid(), uucpgid());
	fd.reset();

	// The link is the atomic test: it fails when the lock file exists.
	// Any other failure is the lock directory's, or a name it cannot
	// hold, and no owner is to blame.
	if (link(tmpname.c_str(), name.c_str()) == 0) {
		unlink(tmpname.c_str());
		return 0;
	}
	int e = errno;
	if (e != EEXIST)
		setfault("lock file", name, e);
	trace(4, "%s: ", std::strerror(e));
	trace(4, "link(%s, ", tmpname.c_str());
	trace(4, "%s)\n", name.c_str());
	unlink(tmpname.c_str());
	return -1;
}

int checklock(const std::string& name)
{
	bool waiting = false;
	int looks = 0;

	for (;;) {
		// Without O_NONBLOCK a FIFO planted under the lock's name in the
		// world-writable lock directory would hold us in the open; read
		// at once, it is a lock of bad format like any other.
		svadm::UniqueFd fd(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
		int e = errno;
		trace(4, "ulockf file %s\n", name.c_str());
		if (!fd) {
			if (e == ENOENT)
				return 0;
			trace(4, "Lock File--can't read (errno %d) --remove it!\n", e);
			return removelock(name);
		}
		std::array<uint8_t, pidlen> text;
		ssize_t n = svadm::readfull(fd.get(), text);
		fd.reset();
		pid_t pid = n == static_cast<ssize_t>(pidlen) ? lockpid(text) : 0;
		if (pid == 0) {
			trace(4, "Lock File--bad format--remove it!\n");
			return removelock(name);
		}
		int k = kill(pid, 0);
		if (k < 0 && errno != EPERM) {
			trace(4, "kill pid (%d), ", static_cast<int>(pid));
			trace(4, "returned %d", k);
			trace(4, "--ok to remove lock file (%s)\n", name.c_str());
			return removelock(name);
		}

		// The owner is alive.  A lock made in the last ten seconds may
		// be a dialer's passing one: look again every two seconds, five
		// times at most.
		if (waiting) {
			if (++looks == 5)
				break;
			sleep(2);
			continue;
		}
		struct stat st;
		if (stat(name.c_str(), &st) < 0 || st.st_mtime <= std::time(nullptr) - 10)
			break;
		trace(4, "Recent Lock File--pause in case temporary\n");
		waiting = true;
		sleep(2);
	}
	trace(4, "Lock File--process still active--not removed\n");
	return -1;
}

int ulockf(const std::string& name)
{
	const lockself& s = self();
	fault = {};
	if (takelock(name) == 0)
		return 0;
	unlink(s.tmpname.c_str());
	if (fault.errnum != 0 || checklock(name) != 0)
		return -1;
	if (takelock(name) != 0) {
		unlink(s.tmpname.c_str());
		trace(4, "ulockf failed in onelock()\n");
		return -1;
	}
	return 0;
}

const lockfailure& lockfault()
{
	return fault;
}

int mlock(std::string_view device)
{
	std::string name = lockname(device);
	if (ulockf(name) == 0)
		return 0;
	if (fault.errnum != 0)
		return -1;

	// The line may be held by a getty that is only waiting for a login.
	trace(5, "ungetty(%s)\n", name.c_str());
	struct closer {
		void operator()(std::FILE* f) const { std::fclose(f); }
	};
	int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);   // a FIFO: as in checklock
	if (fd < 0)
		return -1;
	std::unique_ptr<std::FILE, closer> f(fdopen(fd, "r"));
	if (!f) {
		close(fd);
		return -1;
	}
	trace(5, "lockfile '%s' open\n", name.c_str());
	unsigned pid;
	if (std::fscanf(f.get(), "%u", &pid) != 1)
		return -1;
	trace(6, "lock pid = %u\n", pid);
	if (pid == 0 || pid > INT_MAX || !isgetty(pid))
		return -1;

	if (ungetty(pid)) {
		trace(6, "ungetty succeeded\n");
		for (int i = 0; i < 3; ++i) {
			sleep(1);
			trace(5, "testing lock on %s\n", name.c_str());
			if (checklock(name) == 0)
				break;
		}
	}
	if (ulockf(name) != 0)
		return -1;
	trace(5, "locked %s\n", name.c_str());
	return 0;
}

void rmlock(std::string_view device)
{
	std::string name = lockname(device);
	holdsigs hold;
	for (size_t i = 0; i < locks.used; ++i) {
		lockslot& s = locks.slot[i];
		if (s.held && name == s.name.data()) {
			unlink(s.name.data());
			s.held = false;
		}
	}
}

void rmlocks()
{
	holdsigs hold;
	for (size_t i = 0; i < locks.used; ++i) {
		lockslot& s = locks.slot[i];
		if (s.held) {
			unlink(s.name.data());
			s.held = false;
		}
	}
}

void unlockonsig(int sig)
{
	struct sigaction sa = {};
	sa.sa_handler = unlockandend;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGTERM);
	sigaddset(&sa.sa_mask, SIGINT);
	sigaction(sig, &sa, nullptr);
}

}  // namespace mdm
