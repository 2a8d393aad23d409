/*
 * Starts the collector as a child process whose standard output feeds a pipe, and gives the caller
 * the read end. A second pipe tells the parent how the exec went: end of file means success, an
 * errno value means failure.
 */
#include "startcol.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "root.h"

namespace actrep {

namespace {

void syserr(const Settings& set, int e)
{
	std::fprintf(stderr, "%s: %s\n", set.progname.c_str(), std::strerror(e));
}

}  // namespace

std::string collectorpath()
{
	return svadm::rootpath("/usr/lib/sa/actcol");
}

int startcollector(const Settings& set, pid_t& pid)
{
	std::string path = collectorpath();
	std::vector<std::string> args{path, std::to_string(set.tstep), std::to_string(set.nsamples)};
	if (set.cpugiven || set.allcpus) {
		args.push_back(set.cpuarg);
		if (set.recording)
			args.push_back(set.recfile);
	}
	std::vector<char*> argv;
	// These pointers reach into args, which must not change from here on.
	for (std::string& a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	// The second pipe closes on a successful exec; a failed one sends
	// its error back, so the parent does not go on without a collector.
	int out[2], report[2];
	if (pipe2(out, O_CLOEXEC) < 0) {
		syserr(set, errno);
		return -1;
	}
	if (pipe2(report, O_CLOEXEC) < 0) {
		syserr(set, errno);
		close(out[0]);
		close(out[1]);
		return -1;
	}
	std::fflush(stdout);
	pid = fork();
	if (pid < 0) {
		syserr(set, errno);
		for (int fd : {out[0], out[1], report[0], report[1]})
			close(fd);
		return -1;
	}
	if (pid == 0) {
		// If standard output was closed, the pipe itself may be descriptor 1; dup2 would then
		// leave close-on-exec set, so the flag is cleared instead.
		if (out[1] == 1)
			fcntl(1, F_SETFD, 0);
		else
			dup2(out[1], 1);
		execv(path.c_str(), argv.data());
		int e = errno;
		syserr(set, e);
		(void)!write(report[1], &e, sizeof e);
		_exit(1);
	}
	// While the parent held report[1], the read below could never see end of file.
	close(out[1]);
	close(report[1]);
	int e = 0;
	ssize_t n;
	do
		n = read(report[0], &e, sizeof e);
	while (n < 0 && errno == EINTR);
	close(report[0]);
	if (n == static_cast<ssize_t>(sizeof e)) {
		waitpid(pid, nullptr, 0);
		close(out[0]);
		return -1;
	}
	return out[0];
}

}  // namespace actrep
