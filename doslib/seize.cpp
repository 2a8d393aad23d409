#include "seize.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The deferral section's state.
volatile sig_atomic_t arrived = 0;
std::array<struct sigaction, 4> beforehold;

// A termination signal while the device is seized: give it back and end.
// Only async-signal-safe calls.
void releaseandexit(int)
{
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

void pause(unsigned ms)
{
	timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
	}
}

}  // namespace

int devsem(int fd)
{
	struct stat st;
	if (fstat(fd, &st) < 0)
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
	for (int waits = 0;;) {
		errno = 0;
		if (flock(sem, LOCK_EX | LOCK_NB) == 0)
			break;
		if (errno != EWOULDBLOCK || waits == WAITS)
			return false;
		++waits;
		std::fprintf(stderr, "%s: device busy; %d of %d waits\n", progname, waits, WAITS);
		pause(seizepause);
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
	int sem = devsem(fd);
	if (sem < 0)
		return;
	flock(sem, LOCK_UN);
	seizedlock = -1;
	seizedfd = -1;
	// What was ignored before (a command run in the background) stays
	// ignored between operands.
	restoresigs(beforeseize);
}

void holdsigs()
{
	arrived = 0;
	catchsigs(deferred, beforehold);
}

void relsigs()
{
	if (arrived) {
		if (seizedfd != -1)
			release(seizedfd);
		std::exit(1);
	}
	restoresigs(beforehold);
}

}  // namespace dos
