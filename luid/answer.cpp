#include "answer.h"

namespace luid {

namespace {

volatile sig_atomic_t answered = 0;

void onterm(int)
{
	answered = 1;
}

}  // namespace

bool catchterm(sigset_t& waitmask)
{
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	if (sigprocmask(SIG_BLOCK, &term, &waitmask) < 0)
		return false;
	sigdelset(&waitmask, SIGTERM);

	struct sigaction sa = {};
	sa.sa_handler = onterm;
	sigemptyset(&sa.sa_mask);
	return sigaction(SIGTERM, &sa, nullptr) == 0;
}

void waitterm(const sigset_t& waitmask)
{
	// SIGTERM is held back everywhere but inside sigsuspend, so the
	// handler cannot run between the test and the sleep.
	while (!answered)
		sigsuspend(&waitmask);
	signal(SIGTERM, SIG_DFL);
}

}  // namespace luid
