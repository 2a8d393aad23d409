#include "pause.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "fd.h"

namespace actcol {

namespace {

constexpr int64_t NSEC = 1000000000;

volatile sig_atomic_t gotsignal = 0;

void onsignal(int)
{
	gotsignal = 1;
}

// The signal mask to wait with: the held-back signals let through.
sigset_t waitmask;

int64_t clocknow(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return static_cast<int64_t>(ts.tv_sec) * NSEC + ts.tv_nsec;
}

timespec nstots(int64_t ns)
{
	if (ns < 0)
		ns = 0;
	return {static_cast<time_t>(ns / NSEC), static_cast<long>(ns % NSEC)};
}

// A timer that fires when clock reads due; on the wall clock it also
// fires (read fails with ECANCELED) when the clock is set.  An invalid
// descriptor when the system gives none.
svadm::UniqueFd timerat(clockid_t clock, int64_t due)
{
	svadm::UniqueFd fd(timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK));
	if (!fd)
		return fd;
	itimerspec it{};
	it.it_value = nstots(due);
	int flags = TFD_TIMER_ABSTIME | (clock == CLOCK_REALTIME ? TFD_TIMER_CANCEL_ON_SET : 0);
	if (timerfd_settime(fd.get(), flags, &it, nullptr) < 0)
		fd.reset();
	return fd;
}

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
	return clocknow(CLOCK_MONOTONIC);
}

int64_t realtime()
{
	return clocknow(CLOCK_REALTIME);
}

Woke pause(Collector& c, int watchfd, clockid_t clock, int64_t due, int64_t step)
{
	svadm::UniqueFd timer = timerat(clock, due);
	int64_t nextlook = step > 0 ? monotonic() + step : 0;
	for (;;) {
		if (gotsignal)
			return Woke::stop;
		int64_t left = due - clocknow(clock);
		if (left <= 0)
			return Woke::due;
		if (step > 0 && monotonic() >= nextlook) {
			c.look(monotonic());
			nextlook = std::max(nextlook + step, monotonic() + step / 2);
		}

		// Sleep on the timer alone, or until the next look; without a
		// timer, for the time left as it reads now.
		bool timed = !timer || step > 0;
		int64_t wait = timer ? INT64_MAX : left;
		if (step > 0)
			wait = std::min(wait, nextlook - monotonic());
		timespec ts = nstots(wait);
		pollfd p[2] = {{timer.get(), POLLIN, 0}, {watchfd, 0, 0}};
		int n = ppoll(p, 2, timed ? &ts : nullptr, &waitmask);
		if (n > 0 && (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
			return Woke::closed;
		if (n > 0 && (p[0].revents & POLLIN)) {
			// Fired, or the wall clock was set (ECANCELED): the time
			// left is asked again above, on a timer set anew.
			uint64_t fired;
			(void)!::read(timer.get(), &fired, sizeof fired);
			timer = timerat(clock, due);
		}
	}
}

}  // namespace actcol
