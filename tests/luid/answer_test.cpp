#include <gtest/gtest.h>

#include <csignal>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "answer.h"

namespace {

enum class Inherit { plain, blocked, ignored };
enum class Sender { self, later, none };

// Runs catchterm and waitterm in a child whose SIGTERM came in as
// inherit, with the answer sent as sender says: by the process itself
// between the two calls (an answer that beats the wait), by another
// process a little later, or not at all.  An alarm ends a child that
// waits too long.  Returns the child's wait status.
int answered(Inherit inherit, Sender sender)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		sigset_t term;
		sigemptyset(&term);
		sigaddset(&term, SIGTERM);
		if (inherit == Inherit::blocked)
			sigprocmask(SIG_BLOCK, &term, nullptr);
		if (inherit == Inherit::ignored)
			signal(SIGTERM, SIG_IGN);
		itimerval limit = {};
		limit.it_value.tv_usec = sender == Sender::none ? 200000 : 0;
		limit.it_value.tv_sec = sender == Sender::none ? 0 : 10;
		setitimer(ITIMER_REAL, &limit, nullptr);
		sigset_t waitmask;
		if (!luid::catchterm(waitmask))
			_exit(2);
		if (sender == Sender::self)
			kill(getpid(), SIGTERM);
		if (sender == Sender::later && fork() == 0) {
			usleep(100000);
			kill(getppid(), SIGTERM);
			_exit(0);
		}
		luid::waitterm(waitmask);
		struct sigaction sa;
		sigaction(SIGTERM, nullptr, &sa);
		_exit(sa.sa_handler == SIG_DFL ? 0 : 3);
	}
	int st = 0;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	return st;
}

}  // namespace

TEST(Answer, EndsTheWaitWhenEverItComes)
{
	for (Inherit in : {Inherit::plain, Inherit::blocked, Inherit::ignored}) {
		for (Sender s : {Sender::self, Sender::later}) {
			SCOPED_TRACE(testing::Message() << "inherit " << static_cast<int>(in) << " sender " << static_cast<int>(s));
			int st = answered(in, s);
			ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
			EXPECT_EQ(WEXITSTATUS(st), 0);
		}
	}
}

TEST(Answer, WaitsWhileNoneComes)
{
	int st = answered(Inherit::plain, Sender::none);
	ASSERT_TRUE(WIFSIGNALED(st));
	EXPECT_EQ(WTERMSIG(st), SIGALRM);
}
