/*
 * Runs a program as a child process with chosen arguments, environment, input and directory, and
 * collects what it prints. Everything execve needs is built before the fork; the child then only
 * wires up its descriptors and executes. The parent feeds input and drains both outputs in one
 * poll loop until both reach end of file or the deadline passes, then reaps the child and turns
 * its wait status into one number.
 */
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace svtest {

std::string bin(const std::string& name)
{
	return std::string(SVADM_BINDIR) + "/" + name;
}

namespace {

std::vector<std::string> buildenv(const RunOptions& opt)
{
	std::vector<std::string> out;
	for (char** e = environ; *e; ++e) {
		std::string kv = *e;
		std::string key = kv.substr(0, kv.find('='));
		// An inherited variable that opt.env also sets is dropped here, so the name does not
		// appear twice once the new value is appended.
		bool drop = opt.env.count(key) > 0;
		for (const auto& u : opt.unset)
			drop = drop || u == key;
		if (!drop)
			out.push_back(kv);
	}
	for (const auto& [k, v] : opt.env)
		out.push_back(k + "=" + v);
	return out;
}

// The monotonic clock keeps a change of the system time from moving the deadline.
double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& opt)
{
	// Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on 0, 1 and
	// 2 do not inherit the flag.
	int in[2], out[2], err[2];
	if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe");

	std::vector<std::string> envs = buildenv(opt);
	// These pointers refer into envs, which must stay unchanged until execve.
	std::vector<char*> envp;
	for (auto& s : envs)
		envp.push_back(s.data());
	envp.push_back(nullptr);
	std::string a0 = opt.argv0.empty() ? program : opt.argv0;
	std::vector<std::string> argstore = args;
	std::vector<char*> argv{a0.data()};
	for (auto& s : argstore)
		argv.push_back(s.data());
	argv.push_back(nullptr);

	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork");
	if (pid == 0) {
		if (!opt.stdin_file.empty()) {
			int fd = open(opt.stdin_file.c_str(), O_RDONLY);
			if (fd < 0)
				_exit(126);
			dup2(fd, 0);
		} else {
			dup2(in[0], 0);
		}
		dup2(out[1], 1);
		dup2(err[1], 2);
		// An ignored signal stays ignored across execve, so the default is restored for the
		// program.
		signal(SIGPIPE, SIG_DFL);
		if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) < 0)
			_exit(126);
		execve(program.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);

	RunResult r;
	size_t inoff = 0;
	int infd = in[1];
	// With no data to send, closing the write end gives the program end of input at once.
	if (!opt.stdin_file.empty() || opt.stdin_data.empty()) {
		close(infd);
		infd = -1;
	} else {
		// A blocking write larger than the pipe could hang while the child itself waits for its
		// output to be read.
		fcntl(infd, F_SETFL, O_NONBLOCK);
	}
	int fds[2] = {out[0], err[0]};
	std::string* sinks[2] = {&r.out, &r.err};
	double deadline = now() + opt.timeout_seconds;
	bool killed = false;
	while (fds[0] >= 0 || fds[1] >= 0) {
		pollfd p[3];
		int n = 0;
		for (int i = 0; i < 2; ++i)
			p[n++] = {fds[i], POLLIN, 0};
		// poll skips negative descriptors, so closed streams keep their slots and the indexes stay
		// fixed.
		p[n++] = {infd, POLLOUT, 0};
		int left = static_cast<int>((deadline - now()) * 1000);
		if (left <= 0) {
			kill(pid, SIGKILL);
			killed = true;
			break;
		}
		if (poll(p, static_cast<nfds_t>(n), left) < 0 && errno != EINTR)
			break;
		for (int i = 0; i < 2; ++i) {
			if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buf[65536];
			ssize_t got = read(fds[i], buf, sizeof buf);
			if (got <= 0) {
				close(fds[i]);
				fds[i] = -1;
			} else {
				sinks[i]->append(buf, static_cast<size_t>(got));
			}
		}
		if (infd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
			ssize_t w = write(infd, opt.stdin_data.data() + inoff, opt.stdin_data.size() - inoff);
			if (w > 0)
				inoff += static_cast<size_t>(w);
			if (w < 0 || inoff == opt.stdin_data.size()) {
				close(infd);
				infd = -1;
			}
		}
	}
	for (int fd : fds)
		if (fd >= 0)
			close(fd);
	if (infd >= 0)
		close(infd);
	int st = 0;
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	if (killed)
		r.err += "[killed after timeout]";
	// A child killed by SIGKILL (9) gives 128 + 9 = 137.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return r;
}

}  // namespace svtest
