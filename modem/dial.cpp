#include "dial.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "io.h"
#include "lock.h"

namespace mdm {

const char* progname = "mdmprobe";
int debug = 0;
linestate line;

// Linux has no constant for 76800 bit/s; that row stays B0, which setline
// takes as a speed the driver refuses (and never passes on: B0 would drop
// the modem's DTR).
const std::array<speedrow, 13> speeds = {{
	{1200, B1200, 5},
	{2400, B2400, 2},
	{4800, B4800, 2},
	{9600, B9600, 2},
	{19200, B19200, 2},
	{38400, B38400, 2},
	{57600, B57600, 2},
	{76800, B0, 2},
	{115200, B115200, 2},
	{230400, B230400, 2},
	{460800, B460800, 2},
	{921600, B921600, 2},
	{0, B0, 0},
}};

namespace {

// The answers an answer wait recognises, in the order it looks for them;
// the index is its result.
constexpr std::array<const char*, 2> expected = {"OK", "ERROR"};

// Signal state.  Once the handlers are in, SIGINT and SIGALRM stay blocked
// except while the program waits (ppoll with waitmask), so they can never
// slip in between a check and the read or pause that follows it.  The
// handlers only set flags; the waits act on them.
volatile sig_atomic_t intrflag = 0;     // SIGINT arrived: hang up
volatile sig_atomic_t timedout = 0;     // the answer wait's alarm went off
volatile sig_atomic_t alrmverbose = 0;  // alrmint traces (level 4)
bool blocked = false;
sigset_t waitmask;

void onintr(int)
{
	intrflag = 1;
}

// The SIGALRM handler of the answer waits: it marks the time-out so that
// the pending wait fails.  write(2) is safe here; stdio is not.
void alrmint(int)
{
	static const char msg[] = "alrmint: Timeout waiting for acu\n";
	int e = errno;
	if (alrmverbose)
		(void)!write(2, msg, sizeof msg - 1);
	timedout = 1;
	errno = e;
}

// Blocks SIGINT and SIGALRM once and records the mask the waits run with.
void sigsetup()
{
	if (blocked)
		return;
	sigset_t both, old;
	sigemptyset(&both);
	sigaddset(&both, SIGINT);
	sigaddset(&both, SIGALRM);
	sigprocmask(SIG_BLOCK, &both, &old);
	waitmask = old;
	sigdelset(&waitmask, SIGINT);
	sigdelset(&waitmask, SIGALRM);
	blocked = true;
}

void catchsig(int sig, void (*handler)(int))
{
	sigsetup();
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0;  // no SA_RESTART: the signal ends the wait it arrives in
	sigaction(sig, &sa, nullptr);
}

// Cancels the alarm and discards a SIGALRM that went off but was not yet
// taken, so that it cannot end a later wait.
void stopalarm()
{
	alarm(0);
	if (blocked) {
		sigset_t pending;
		sigpending(&pending);
		if (sigismember(&pending, SIGALRM)) {
			sigset_t alrm;
			sigemptyset(&alrm);
			sigaddset(&alrm, SIGALRM);
			timespec zero = {0, 0};
			sigtimedwait(&alrm, nullptr, &zero);
		}
	}
	timedout = 0;
}

const sigset_t* waitsigs()
{
	return blocked ? &waitmask : nullptr;
}

// Reads one character from the line.  Returns what read returns, or -1
// when the alarm went off first.
ssize_t readone(char* c)
{
	for (;;) {
		if (intrflag)
			hangup(1);
		if (timedout)
			return -1;
		pollfd p = {line.fd, POLLIN, 0};
		if (ppoll(&p, 1, nullptr, waitsigs()) < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		return read(line.fd, c, 1);
	}
}

// The visible form of a character in traces: printable characters as
// themselves, M- before one with the top bit set, ^X for controls.
std::string visible(unsigned char c)
{
	std::string s;
	if (c & 0x80) {
		s = "M-";
		c &= 0x7f;
	}
	if (c == 0x7f)
		s += "^?";
	else if (c < 0x20)
		s += {'^', static_cast<char>(c + 64)};
	else
		s += static_cast<char>(c);
	return s;
}

// Reads the line's attributes; a failure ends the run.
void getattr(termios& t)
{
	if (tcgetattr(line.fd, &t) == 0)
		return;
	int e = errno;
	trace(1, "%s: ", progname);
	trace(1, "tcgetattr error on %s", line.device.c_str());
	trace(1, " errno=%d\n", e);
	hangup(1);
}

// Applies attributes at once; a failure ends the run.
void setattr(const termios& t)
{
	if (tcsetattr(line.fd, TCSANOW, &t) == 0)
		return;
	int e = errno;
	trace(1, "%s: ", progname);
	trace(1, "tcsetattr error on %s", line.device.c_str());
	trace(1, " errno=%d\n", e);
	hangup(1);
}

double monotonic()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

void trace(int level, const char* fmt, ...)
{
	if (debug < level)
		return;
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
}

const speedrow& findspeed(int speed)
{
	for (const speedrow& r : speeds) {
		if (r.speed == 0)
			break;
		if (r.speed == speed)
			return r;
	}
	std::fprintf(stderr, "%s: Bad speed: %d\n", progname, speed);
	leave(1);
}

int openline()
{
	int fd = open(line.device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	line.fd = fd;
	return 0;
}

void closeline()
{
	if (line.fd >= 0)
		close(line.fd);
	line.fd = -1;
}

int setline(const speedrow& row)
{
	termios t;

	trace(3, "%s: ", progname);
	trace(3, "setting line to %d baud\n", row.speed);
	getattr(t);
	if (row.code == B0) {
		t.c_cflag |= HUPCL;
		setattr(t);
		return 1;
	}

	// Raw eight-bit input and output: every character, carriage returns
	// included, reaches the dialogue as soon as it arrives.
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	t.c_iflag &= ~(IXON | IXANY | IXOFF | ICRNL | INLCR | IGNCR);
	t.c_oflag &= ~OPOST;
	t.c_cflag &= ~(CBAUD | CBAUDEX | HUPCL | CRTSCTS);
	t.c_cflag |= CLOCAL;
	t.c_lflag &= ~(ECHO | ICANON);
	cfsetispeed(&t, row.code);
	cfsetospeed(&t, row.code);
	setattr(t);

	getattr(t);
	if (cfgetospeed(&t) != row.code) {
		t.c_cflag |= HUPCL;
		setattr(t);
		return 1;
	}

	// CLOCAL is set now, so a second open does not wait for carrier; its
	// descriptor is a blocking one, so reads wait for data.
	int fd = open(line.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		std::fprintf(stderr, "%s: Can't open device local: %s\n", progname, line.device.c_str());
		closeline();
		rmlock(line.device);
		leave(1);
	}
	closeline();
	line.fd = fd;

	// With HUPCL, closing the line drops DTR and so hangs the modem up.
	getattr(t);
	t.c_cflag |= HUPCL;
	setattr(t);
	return 0;
}

int mdmwrite(std::string_view text)
{
	trace(6, "\rSent MODEM %s", "<<");
	for (char c : text) {
		trace(6, "%s", visible(static_cast<unsigned char>(c)).c_str());
		if (write(line.fd, &c, 1) != 1) {
			int e = errno;
			trace(6, ">>-%s\n", "FAIL");
			trace(1, "ACU write error (errno=%d)\n", e);
			return -1;
		}
		nap(10);
	}
	trace(6, ">>-%s\n", "OK");
	return 0;
}

int mdmwait(int limit, std::string* buf)
{
	std::string own;
	std::string& b = buf ? *buf : own;
	b.clear();

	timedout = 0;
	alarm(static_cast<unsigned>(limit));
	trace(9, "timeout in %d seconds\n", limit);
	trace(6, "MODEM returned %s", "<<");
	for (;;) {
		char c;
		if (readone(&c) != 1) {
			stopalarm();
			trace(6, ">>-%s", "FAIL");
			trace(4, " no response\n");
			return -1;
		}
		c = static_cast<char>(c & 0x7f);
		if (c != '\0') {
			b.push_back(c);
			trace(6, "%s", visible(static_cast<unsigned char>(c)).c_str());
		}
		if (b.size() >= answermax) {
			stopalarm();
			trace(6, ">>-%s\n", "FAIL");
			return -1;
		}
		if (c != '\r')
			continue;
		// The whole buffer is searched: the echo and information lines
		// come before the answer.
		for (size_t i = 0; i < expected.size(); ++i) {
			if (b.find(expected[i]) == std::string::npos)
				continue;
			stopalarm();
			trace(6, ">>-%s\n", "OK");
			trace(4, "got %s\n", expected[i]);
			trace(6, "returning %d\n", static_cast<int>(i));
			return static_cast<int>(i);
		}
	}
}

void mdmflush()
{
	tcflush(line.fd, TCIFLUSH);
}

void nap(long ms)
{
	double end = monotonic() + static_cast<double>(ms) / 1000;
	for (;;) {
		if (intrflag)
			hangup(1);
		double left = end - monotonic();
		if (left <= 0)
			return;
		timespec ts;
		ts.tv_sec = static_cast<time_t>(left);
		ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
		ppoll(nullptr, 0, &ts, waitsigs());
	}
}

void catchintr()
{
	catchsig(SIGINT, onintr);
}

void catchalrm()
{
	alrmverbose = debug >= 4;
	catchsig(SIGALRM, alrmint);
}

void hangup(int status)
{
	// Ignoring SIGINT also discards one that is pending.
	struct sigaction sa = {};
	sa.sa_handler = SIG_IGN;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
	intrflag = 0;
	stopalarm();

	nap(500);
	if (line.fd >= 0) {
		trace(9, "hanging up");
		closeline();
	}
	rmlock(line.device);
	rmlocks();  // and any other this process holds
	leave(status);
}

void leave(int status)
{
	int st = status & 0377;
	if (svadm::closestdout(progname) != 0 && st == 0)
		st = 1;
	std::exit(st);
}

}  // namespace mdm
