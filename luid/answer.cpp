#include "answer.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace luid {

namespace {

// asked turns on only while SIGTERM is held back, so the handler always
// sees the phase the signal belongs to.
volatile sig_atomic_t asked = 0;
volatile sig_atomic_t answered = 0;
const char* stopprefix = "";
const char* stoptext = "";

// Writes s to standard error; safe in a signal handler.
void say(const char* s)
{
	(void)!write(2, s, std::strlen(s));
}

void onterm(int)
{
	if (asked) {
		answered = 1;
		return;
	}
	// Only write(2) and _exit(2) here: the texts were made beforehand.
	say(stopprefix);
	say(": ");
	say(stoptext);
	say("\n");
	_exit(1);
}

}  // namespace

bool catchterm(const char* prefix)
{
	stopprefix = prefix;
	stoptext = std::strerror(EINTR);
	asked = 0;

	struct sigaction sa = {};
	sa.sa_handler = onterm;
	sigemptyset(&sa.sa_mask);
	if (sigaction(SIGTERM, &sa, nullptr) < 0)
		return false;
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	return sigprocmask(SIG_UNBLOCK, &term, nullptr) == 0;
}

bool holdterm(sigset_t& waitmask)
{
	sigset_t hold;
	sigemptyset(&hold);
	sigaddset(&hold, SIGTERM);
	sigaddset(&hold, SIGPIPE);
	if (sigprocmask(SIG_BLOCK, &hold, &waitmask) < 0)
		return false;
	asked = 1;
	sigdelset(&waitmask, SIGTERM);
	return true;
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
