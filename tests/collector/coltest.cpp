/*
 * Feeds the collector's tests with a prepared /proc, splits what actcol writes into records, and
 * runs actcol as a child process. The splitters report bad framing through EXPECT, so a test
 * carries on with whatever whole records were found. A Running owns the child and the read end of
 * its pipe; -1 in either member means already reaped or closed, which tells the destructor what is
 * left to do.
 */
#include "coltest.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"

namespace coltest {

std::string copyproc(const svtest::TempTree& t, const std::string& rel)
{
	std::string dst = t.path(rel);
	std::filesystem::copy(PROC, dst, std::filesystem::copy_options::recursive);
	return dst;
}

void addpressure(const svtest::TempTree& t, uint64_t cpu, uint64_t io, uint64_t memory, const std::string& rel)
{
	auto some = [](uint64_t total) {
		return "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(total) +
		       "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
	};
	t.write(rel + "/pressure/cpu", some(cpu));
	t.write(rel + "/pressure/io", some(io));
	t.write(rel + "/pressure/memory", some(memory));
}

uint32_t field(const actrep::SampleRecord& r, const std::string& name)
{
	auto off = actrep::fieldoffset(name);
	EXPECT_TRUE(off.has_value()) << name;
	// A failed EXPECT does not stop the test, so an unknown name must not reach the empty
	// optional.
	return off ? r.word(*off) : 0;
}

actrep::SampleRecord record(const std::string& bytes, size_t off)
{
	actrep::SampleRecord r;
	// off must not pass the end of bytes, or the unsigned subtraction wraps.
	size_t n = std::min(actrep::SAMPLE_SIZE, bytes.size() - off);
	std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(off), n, r.bytes().begin());
	return r;
}

namespace {

// The explicit length keeps the zero bytes, at the first of which a plain literal would end.
const std::string HEADER("\xab\xbc\x2a\x32\x9c\x0b\0\0\0\0\0\0\0\0\0\0", 16);

}  // namespace

std::vector<actrep::SampleRecord> records(const std::string& stream)
{
	std::vector<actrep::SampleRecord> out;
	EXPECT_EQ(stream.substr(0, 16), HEADER);
	const size_t step = actrep::SAMPLE_SIZE + 4;
	EXPECT_EQ((stream.size() - 16) % step, 0u) << stream.size();
	for (size_t off = 16; off + step <= stream.size(); off += step) {
		out.push_back(record(stream, off));
		EXPECT_EQ(stream.substr(off + actrep::SAMPLE_SIZE, 4), std::string(4, '\0'));
	}
	return out;
}

std::vector<actrep::SampleRecord> dailyrecords(const std::string& file, const std::string& companion)
{
	std::vector<actrep::SampleRecord> out;
	EXPECT_EQ(file.substr(0, 16), HEADER);
	EXPECT_EQ((file.size() - 16) % actrep::SAMPLE_SIZE, 0u) << file.size();
	for (size_t off = 16; off + actrep::SAMPLE_SIZE <= file.size(); off += actrep::SAMPLE_SIZE)
		out.push_back(record(file, off));
	EXPECT_EQ(companion, std::string(4 * out.size(), '\0'));
	return out;
}

Running::Running(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
	int p[2];
	// Close-on-exec keeps the read end out of actcol; otherwise closeoutput would not leave the
	// pipe without a reader.
	if (pipe2(p, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe");
	std::string prog = svtest::bin("actcol");
	pid_ = fork();
	if (pid_ == 0) {
		dup2(p[1], 1);
		std::vector<std::string> store = args;
		std::vector<char*> argv{prog.data()};
		for (auto& a : store)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		for (const auto& e : env)
			putenv(const_cast<char*>(e.c_str()));
		::signal(SIGPIPE, SIG_DFL);
		execv(prog.c_str(), argv.data());
		_exit(127);
	}
	// While this copy of the write end stayed open, read would never see the end of the output.
	close(p[1]);
	out_ = p[0];
}

Running::~Running()
{
	if (out_ >= 0)
		close(out_);
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
}

std::string Running::read(size_t n)
{
	std::string s(n, '\0');
	size_t got = 0;
	while (got < n) {
		// A pipe may hand over fewer bytes than asked for, hence the loop.
		ssize_t r = ::read(out_, s.data() + got, n - got);
		if (r <= 0)
			break;
		got += static_cast<size_t>(r);
	}
	s.resize(got);
	return s;
}

void Running::closeoutput()
{
	close(out_);
	out_ = -1;
}

void Running::signal(int sig)
{
	kill(pid_, sig);
}

int Running::wait(double& seconds)
{
	timespec a, b;
	clock_gettime(CLOCK_MONOTONIC, &a);
	int st = 0;
	waitpid(pid_, &st, 0);
	clock_gettime(CLOCK_MONOTONIC, &b);
	// Once reaped, the number may belong to another process, so the destructor must not kill it.
	pid_ = -1;
	// The nanosecond part may be negative: from 1.9 to 2.1 gives 1 - 0.8 = 0.2.
	seconds = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace coltest
