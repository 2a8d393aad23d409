#include "pause.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <time.h>

namespace actcol {

namespace {

constexpr int64_t LOOKSTEP = 100000000;   // ns between looks at the queues

volatile sig_atomic_t gotsignal = 0;

void onsignal(int)
{
	gotsignal = 1;
}

// The signal mask to wait with: the held-back signals let through.
sigset_t waitmask;

}  // namespace

void catchsignals()
{
	struct sigaction sa = {};
	sa.sa_handler = onsignal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	sigset_t hold;
	sigemptyset(&hold);
	sigaddset(&hold, SIGINT);
	sigaddset(&hold, SIGTERM);
	sigprocmask(SIG_BLOCK, &hold, &waitmask);
	sigdelset(&waitmask, SIGINT);
	sigdelset(&waitmask, SIGTERM);
}

bool stopped()
{
	return gotsignal != 0;
}

int64_t monotonic()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Woke pause(Collector& c, int watchfd, const std::function<int64_t()>& left)
{
	int64_t nextlook = monotonic() + LOOKSTEP;
	for (;;) {
		if (gotsignal)
			return Woke::stop;
		int64_t now = monotonic();
		if (now >= nextlook) {
			c.look(now);
			nextlook = std::max(nextlook + LOOKSTEP, now + LOOKSTEP / 2);
		}
		int64_t wait = left();
		if (wait <= 0)
			return Woke::due;
		wait = std::min(wait, nextlook - now);
		if (wait < 0)
			wait = 0;
		timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
		pollfd p{watchfd, 0, 0};
		int n = ppoll(&p, watchfd >= 0 ? 1 : 0, &ts, &waitmask);
		if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
			return Woke::closed;
	}
}

}  // namespace actcol
