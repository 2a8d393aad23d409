#include "seize.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node.h"
#include "operand.h"
#include "root.h"

namespace dos {

int seizedfd = -1;
unsigned seizepause = 10000;

namespace {

constexpr int WAITS = 10;
constexpr std::array<int, 4> termsigs{SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// One device this process has used: a device node by its number, a disk
// image by its file.  The lock descriptor stays open for the process.
struct devent {
	bool image;
	int16_t key;
	dev_t dev;
	ino_t ino;
	int lockfd;
};

struct devtable_t {
	std::array<devent, 20> entry;
	int used = 0;
};

devtable_t& devtable()
{
	static devtable_t table;
	return table;
}

// The lock of the seized device, for the release-and-exit handler.
volatile sig_atomic_t seizedlock = -1;

// Dispositions in force before seize, put back by release.
std::array<struct sigaction, 4> beforeseize;

// The deferral section's state.  Inside a seize the release-and-exit
// handler is already there for every signal that is not ignored, and it
// defers the signal itself while holding is set, so that a section costs
// no change of dispositions; outside one the section installs deferred
// and puts back what it found.
volatile sig_atomic_t arrived = 0;
volatile sig_atomic_t holding = 0;
std::array<struct sigaction, 4> beforehold;
int holddepth = 0;  // sections open, one inside the other

// A termination signal while the device is seized: give it back and end,
// or inside a section note it for relsigs.  Only async-signal-safe calls.
void releaseandexit(int)
{
	if (holding) {
		arrived = 1;
		return;
	}
	if (seizedlock >= 0)
		flock(seizedlock, LOCK_UN);
	_exit(1);
}

void deferred(int)
{
	arrived = 1;
}

// Installs handler for each termination signal unless it is ignored, and
// keeps the dispositions that were in force.
void catchsigs(void (*handler)(int), std::array<struct sigaction, 4>& kept)
{
	for (size_t i = 0; i < termsigs.size(); ++i) {
		sigaction(termsigs[i], nullptr, &kept[i]);
		if (kept[i].sa_handler == SIG_IGN && !(kept[i].sa_flags & SA_SIGINFO))
			continue;
		struct sigaction sa = {};
		sa.sa_handler = handler;
		sa.sa_flags = SA_RESTART;
		sigemptyset(&sa.sa_mask);
		for (int s : termsigs)
			sigaddset(&sa.sa_mask, s);
		sigaction(termsigs[i], &sa, nullptr);
	}
}

void restoresigs(const std::array<struct sigaction, 4>& kept)
{
	for (size_t i = 0; i < termsigs.size(); ++i)
		sigaction(termsigs[i], &kept[i], nullptr);
}

// The end of a pause: it only interrupts the wait.
void alarmtick(int)
{
}

// Waits for the lock on fd for at most one pause of ms milliseconds: a
// blocking flock that SIGALRM cuts short.  The timer repeats, so a tick
// that comes before the flock starts to wait only makes that wait one
// pause longer.  Returns 0 when the lock is taken, else the error (EINTR
// when the pause ran out).
int waitlock(int fd, unsigned ms)
{
	struct sigaction sa = {}, oldsa;
	sa.sa_handler = alarmtick;  // no SA_RESTART: the flock returns EINTR
	sigemptyset(&sa.sa_mask);
	sigaction(SIGALRM, &sa, &oldsa);
	ms = std::max(ms, 1u);  // a zero timer would never go off
	timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
	itimerval timer{tv, tv};
	setitimer(ITIMER_REAL, &timer, nullptr);
	int r = flock(fd, LOCK_EX) == 0 ? 0 : errno;
	itimerval off{};
	setitimer(ITIMER_REAL, &off, nullptr);
	sigaction(SIGALRM, &oldsa, nullptr);
	return r;
}

}  // namespace

int devsem(int fd)
{
	struct stat st;
	if (!svadm::fileid(fd, st))
		errmsgf(1, "LOGIC ERROR can't fstat(%d)", fd);
	bool image = S_ISREG(st.st_mode);
	int16_t key = static_cast<int16_t>(st.st_rdev & 0xFFFF);
	devtable_t& t = devtable();
	for (int i = 0; i < t.used; ++i) {
		const devent& e = t.entry[i];
		if (e.image == image && (image ? e.dev == st.st_dev && e.ino == st.st_ino : e.key == key))
			return e.lockfd;
	}
	if (t.used == static_cast<int>(t.entry.size())) {
		errmsg("too many devices for devtable[]", 0);
		return -1;
	}

	char name[1024];
	std::string tmp = svadm::rootpath("/tmp");
	if (image)
		std::snprintf(name, sizeof name, "%s/dosimg.%ju.%ju", tmp.c_str(), static_cast<uintmax_t>(st.st_dev),
		              static_cast<uintmax_t>(st.st_ino));
	else
		std::snprintf(name, sizeof name, "%s/%05ddos", tmp.c_str(), key);
	// /tmp is shared: a planted symlink must not redirect the lock, and a
	// planted FIFO must not hang the open.
	int lockfd = open(name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0444);
	if (lockfd < 0) {
		std::perror(name);
		return -1;
	}
	struct stat ls;
	if (fstat(lockfd, &ls) < 0 || !S_ISREG(ls.st_mode)) {
		std::fprintf(stderr, "%s: not a regular file\n", name);
		close(lockfd);
		return -1;
	}
	// Another user's lock file keeps its owner's mode; that is harmless.
	(void)fchmod(lockfd, 0444);
	t.entry[t.used++] = {image, key, st.st_dev, st.st_ino, lockfd};
	return lockfd;
}

bool seize(int fd)
{
	int sem = devsem(fd);
	if (sem < 0)
		return false;
	// A busy device is waited for ten times, a pause each, with a message
	// before each wait; the wait ends as soon as the holder lets go.
	errno = 0;
	if (flock(sem, LOCK_EX | LOCK_NB) < 0) {
		if (errno != EWOULDBLOCK)
			return false;
		for (int waits = 1;; ++waits) {
			std::fprintf(stderr, "%s: device busy; %d of %d waits\n", progname, waits, WAITS);
			int r = waitlock(sem, seizepause);
			if (r == 0)
				break;
			if (r != EINTR)
				return false;
			if (waits == WAITS) {
				// The last try, at the end of the last pause.
				if (flock(sem, LOCK_EX | LOCK_NB) < 0)
					return false;
				break;
			}
		}
	}
	seizedfd = fd;
	seizedlock = sem;
	catchsigs(releaseandexit, beforeseize);
	return true;
}

void release(int fd)
{
	if (fd != seizedfd || fd < 0)
		errmsg("LOGIC ERROR incorrect seize/release sequence", 1);
	int sem = seizedlock >= 0 ? static_cast<int>(seizedlock) : devsem(fd);
	if (sem < 0)
		return;
	flock(sem, LOCK_UN);
	seizedlock = -1;
	seizedfd = -1;
	// What was ignored before (a command run in the background) stays
	// ignored between operands.
	restoresigs(beforeseize);
	// A section still open goes on deferring, now by a handler of its own.
	if (holding) {
		holding = 0;
		catchsigs(deferred, beforehold);
	}
}

void holdsigs()
{
	if (holddepth++ > 0)
		return;
	arrived = 0;
	if (seizedfd != -1)
		holding = 1;
	else
		catchsigs(deferred, beforehold);
}

void relsigs()
{
	if (holddepth == 0 || --holddepth > 0)
		return;
	bool own = !holding;  // the section installed handlers of its own
	holding = 0;          // from here a signal ends the command at once
	if (arrived) {
		if (seizedfd != -1)
			release(seizedfd);
		std::exit(1);
	}
	if (own)
		restoresigs(beforehold);
}

}  // namespace dos
