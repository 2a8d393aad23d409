#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "answer.h"

namespace {

enum class Inherit { plain, blocked, ignored };
enum class Sender { early, self, later, none };

// Runs catchterm, holdterm and waitterm in a child whose SIGTERM came in
// as inherit, with SIGTERM sent as sender says: by the process itself
// before holdterm (before the request is written: someone stopping it),
// by the process itself between holdterm and waitterm (an answer that
// beats the wait), by another process a little later, or not at all.  An
// alarm ends a child that waits too long.  Returns the child's wait
// status; its standard error goes to errfd.
int answered(Inherit inherit, Sender sender, int errfd = 2)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		dup2(errfd, 2);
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
		if (!luid::catchterm("/some/FIFO"))
			_exit(2);
		if (sender == Sender::early)
			kill(getpid(), SIGTERM);
		sigset_t waitmask;
		if (!luid::holdterm(waitmask))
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

// A SIGTERM before the request is written is no answer: it ends the
// process at once as an interrupted open, whatever state SIGTERM came in.
TEST(Answer, EarlySignalIsAFailure)
{
	for (Inherit in : {Inherit::plain, Inherit::blocked, Inherit::ignored}) {
		SCOPED_TRACE(testing::Message() << "inherit " << static_cast<int>(in));
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		int st = answered(in, Sender::early, p[1]);
		close(p[1]);
		char buf[256];
		ssize_t n = read(p[0], buf, sizeof buf);
		close(p[0]);
		ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
		EXPECT_EQ(WEXITSTATUS(st), 1);
		EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "/some/FIFO: Interrupted system call\n");
	}
}

TEST(Answer, WaitsWhileNoneComes)
{
	int st = answered(Inherit::plain, Sender::none);
	ASSERT_TRUE(WIFSIGNALED(st));
	EXPECT_EQ(WTERMSIG(st), SIGALRM);
}
