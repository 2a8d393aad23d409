/*
 * Runs set-user-ID programs for tests as an unprivileged user and captures what they print.
 * Setting checks that such runs can work here, picks the user and installs root-owned copies in
 * its tree. Session forks, drops to that user, executes the program and talks to it over three
 * pipes, gathering output in one result that expect() searches and finish() returns. finish()
 * comes last, since it closes the input and reaps the child.
 */
#include "setid.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace setid {

namespace {

// An id in the range no distribution hands out by itself that has no
// account and no group.
std::optional<Stranger> pickstranger()
{
	// One number must be free both as a user and as a group, because it serves as both ids. If
	// 61234 has only a group, 61235 is tried next.
	for (unsigned id = 61234; id < 64000; ++id)
		if (!getpwuid(id) && !getgrgid(id))
			return Stranger{id, id};
	return std::nullopt;
}

double now()
{
	// The monotonic clock keeps deadlines right when the system time is changed during a test.
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

Setting::Setting()
{
	if (geteuid() != 0) {
		why_ = "needs root to install a set-user-ID program";
		return;
	}
	struct statvfs fs;
	// On a nosuid mount the kernel ignores the set-uid bit at exec, so the copies would run with
	// the stranger's own rights.
	if (statvfs(t.root().c_str(), &fs) == 0 && fs.f_flag & ST_NOSUID) {
		why_ = "the temporary directory is mounted nosuid";
		return;
	}
	std::optional<Stranger> s = pickstranger();
	if (!s) {
		why_ = "no free user id";
		return;
	}
	who = *s;
	// The stranger may pass through the tree (and read what is readable).
	if (chmod(t.root().c_str(), 0755) < 0)
		why_ = "can't open the tree to other users";
	t.mkdir("setid");
}

std::string Setting::program(const std::string& prog)
{
	std::string p = t.path("setid/" + prog);
	if (access(p.c_str(), F_OK) == 0)
		return p;
	std::ifstream in(svtest::bin(prog), std::ios::binary);
	std::ostringstream s;
	s << in.rdbuf();
	t.write("setid/" + prog, s.str(), 0755);
	// The owner is set before the mode, because chown can clear the set-uid bit of an executable.
	if (chown(p.c_str(), 0, 0) < 0 || chmod(p.c_str(), 04755) < 0)
		throw std::runtime_error("can't make " + p + " set-uid root");
	return p;
}

std::string Setting::own(const std::string& rel)
{
	std::string p = t.mkdir(rel);
	if (chown(p.c_str(), who.uid, who.gid) < 0)
		throw std::runtime_error("can't give " + p + " to the stranger");
	return p;
}

Session::Session(const Stranger& who, const std::string& program, const std::vector<std::string>& args,
                 const std::string& argv0, const std::vector<std::string>& env)
{
	// A program that ends before it reads its input must not end the
	// test with it.
	signal(SIGPIPE, SIG_IGN);
	int in[2], out[2], err[2];
	// Close-on-exec keeps the spare pipe ends out of the program. If it held the write end of its
	// own input, it would never see end of file there.
	if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe");
	std::vector<std::string> envs;
	for (char** e = environ; *e; ++e)
		if (!std::string_view(*e).starts_with("ASAN_OPTIONS="))
			envs.push_back(*e);
	// The leak checker cannot look into a set-id process.
	envs.push_back("ASAN_OPTIONS=detect_leaks=0");
	envs.insert(envs.end(), env.begin(), env.end());
	std::vector<char*> envp;
	// These pointers lead into envs, which must not grow or change from here until execve.
	for (std::string& e : envs)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	std::string a0 = argv0.empty() ? program : argv0;
	std::vector<std::string> store = args;
	std::vector<char*> argv{a0.data()};
	for (std::string& a : store)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	pid_ = fork();
	if (pid_ < 0)
		throw std::runtime_error("fork");
	if (pid_ == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// An ignored signal stays ignored across execve, so the default is restored for the
		// program.
		signal(SIGPIPE, SIG_DFL);
		// Groups go first and the user id last, since giving up root takes away the right to
		// change the others. Setting the saved ids too leaves no way back to root.
		if (setgroups(0, nullptr) < 0 || setresgid(who.gid, who.gid, who.gid) < 0 ||
		    setresuid(who.uid, who.uid, who.uid) < 0)
			_exit(126);
		execve(program.c_str(), argv.data(), envp.data());
		_exit(127);
	}
	// While the parent held out[1] or err[1], reading those pipes would never reach end of file.
	close(in[0]);
	close(out[1]);
	close(err[1]);
	in_ = in[1];
	out_ = out[0];
	err_ = err[0];
}

Session::~Session()
{
	// After finish() pid_ is -1, so a process id that may have been reused is not killed.
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	for (int fd : {in_, out_, err_})
		if (fd >= 0)
			close(fd);
}

void Session::readsome(int ms)
{
	// A stream that has ended has descriptor -1, which poll skips.
	pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
	if (poll(p, 2, ms) <= 0)
		return;
	int* fds[2] = {&out_, &err_};
	std::string* sinks[2] = {&r_.out, &r_.err};
	for (int i = 0; i < 2; ++i) {
		if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
			continue;
		char buf[4096];
		ssize_t n = read(*fds[i], buf, sizeof buf);
		if (n <= 0) {
			close(*fds[i]);
			*fds[i] = -1;
		} else {
			sinks[i]->append(buf, static_cast<size_t>(n));
		}
	}
}

bool Session::expect(const std::string& text, int seconds)
{
	double deadline = now() + seconds;
	// The search covers all output since the start, so text split between two reads is found, and
	// text already seen matches at once.
	while (r_.out.find(text) == std::string::npos) {
		if (out_ < 0 || now() > deadline)
			return false;
		readsome(100);
	}
	return true;
}

void Session::send(const std::string& text)
{
	if (in_ >= 0 && write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) && errno != EPIPE)
		throw std::runtime_error("write to the program");
}

svtest::RunResult Session::finish(int seconds)
{
	if (in_ >= 0) {
		close(in_);
		in_ = -1;
	}
	double deadline = now() + seconds;
	while ((out_ >= 0 || err_ >= 0) && now() < deadline)
		readsome(100);
	bool killed = out_ >= 0 || err_ >= 0;
	if (killed)
		kill(pid_, SIGKILL);
	int st = 0;
	while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
	}
	pid_ = -1;
	if (killed)
		r_.err += "[killed after timeout]";
	// Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
	r_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return r_;
}

svtest::RunResult run(const Stranger& who, const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::string& argv0)
{
	Session s(who, program, args, argv0);
	s.send(input);
	return s.finish();
}

}  // namespace setid
