// A library the crash tests preload into a DOS command: it counts the
// writes the command makes to one disk image and, at the nth, sends the
// command a signal or makes that write fail; it can also stop the clock,
// so that two runs write the same time stamps.  Set by the environment:
//
//	SVADM_SHIM_DISK   the image whose writes count (none: nothing counts)
//	SVADM_SHIM_PROG   count only in the program of this name
//	SVADM_SHIM_AT     the write, counted from 1, that the signal or failure hits
//	SVADM_SHIM_SIG    the signal sent just before that write is made
//	SVADM_SHIM_FAIL   when set, that write fails with EIO instead
//	SVADM_SHIM_COUNT  a file that keeps the number of writes counted so far,
//	                  by every process that counts into it
//	SVADM_SHIM_TIME   the Unix time time() returns
//
// A signal the command holds back lets the write go ahead; any other
// signal ends the command before the write, as a cut at that boundary
// would.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct shimstate {
	bool counting = false;
	dev_t dev = 0;
	ino_t ino = 0;
	long at = 0;
	int sig = 0;
	bool fail = false;
	int countfd = -1;
	long count = 0;  // by this process
	long before = 0; // by the processes before it, in the count file
	bool fixedtime = false;
	time_t now = 0;
};

shimstate state;

long number(const char* name)
{
	const char* v = std::getenv(name);
	return v ? std::strtol(v, nullptr, 10) : 0;
}

__attribute__((constructor)) void setup()
{
	if (const char* t = std::getenv("SVADM_SHIM_TIME")) {
		state.fixedtime = true;
		state.now = static_cast<time_t>(std::strtoll(t, nullptr, 10));
	}
	const char* disk = std::getenv("SVADM_SHIM_DISK");
	const char* prog = std::getenv("SVADM_SHIM_PROG");
	if (!disk || (prog && std::strcmp(prog, program_invocation_short_name) != 0))
		return;
	struct stat st;
	if (stat(disk, &st) < 0)
		return;
	state.counting = true;
	state.dev = st.st_dev;
	state.ino = st.st_ino;
	state.at = number("SVADM_SHIM_AT");
	state.sig = static_cast<int>(number("SVADM_SHIM_SIG"));
	state.fail = std::getenv("SVADM_SHIM_FAIL") != nullptr;
	if (const char* c = std::getenv("SVADM_SHIM_COUNT")) {
		state.countfd = open(c, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		char buf[24] = {};
		if (state.countfd >= 0 && pread(state.countfd, buf, sizeof buf - 1, 0) > 0)
			state.before = std::strtol(buf, nullptr, 10);
	}
}

// Called before every write: false when this write is to fail.
bool passes(int fd)
{
	if (!state.counting)
		return true;
	struct stat st;
	if (fstat(fd, &st) < 0 || st.st_dev != state.dev || st.st_ino != state.ino)
		return true;
	int saved = errno;
	++state.count;
	if (state.countfd >= 0) {
		char buf[24];
		int n = std::snprintf(buf, sizeof buf, "%20ld\n", state.before + state.count);
		if (pwrite(state.countfd, buf, static_cast<size_t>(n), 0) < 0) {
			// The count is lost; the test sees a short file.
		}
	}
	if (state.count != state.at) {
		errno = saved;
		return true;
	}
	if (state.fail) {
		errno = EIO;
		return false;
	}
	if (state.sig)
		kill(getpid(), state.sig);
	errno = saved;
	return true;
}

template <typename Fn>
Fn next(const char* name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n)
{
	static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
	return passes(fd) ? real(fd, buf, n) : -1;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off)
{
	static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
	return passes(fd) ? real(fd, buf, n, off) : -1;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off)
{
	static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
	return passes(fd) ? real(fd, buf, n, off) : -1;
}

ssize_t writev(int fd, const struct iovec* iov, int n)
{
	static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
	return passes(fd) ? real(fd, iov, n) : -1;
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t off)
{
	static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
	return passes(fd) ? real(fd, iov, n, off) : -1;
}

time_t time(time_t* t)
{
	time_t now;
	if (state.fixedtime) {
		now = state.now;
	} else {
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		now = ts.tv_sec;
	}
	if (t)
		*t = now;
	return now;
}

}  // extern "C"
