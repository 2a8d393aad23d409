// actrep on the machine itself, with the real collector.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"
#include "tree.h"

namespace {

// A tree whose /usr/lib/sa/actcol is the built collector.
void installactcol(const svtest::TempTree& t)
{
	t.mkdir("usr/lib/sa");
	std::filesystem::create_symlink(svtest::bin("actcol"), t.path("usr/lib/sa/actcol"));
}

struct Cpu {
	int usr, sys, wio, idle;
};

// The interval lines of a u report (a time stamp and four numbers), and
// the Average line last.
std::vector<Cpu> ulines(const std::string& out)
{
	std::vector<Cpu> v;
	std::istringstream in(out);
	std::string line;
	while (std::getline(in, line)) {
		Cpu c;
		int h, m, s;
		char tail;
		if (std::sscanf(line.c_str(), "%d:%d:%d %d %d %d %d %c", &h, &m, &s, &c.usr, &c.sys, &c.wio, &c.idle, &tail) == 7 ||
		    std::sscanf(line.c_str(), "Average %d %d %d %d %c", &c.usr, &c.sys, &c.wio, &c.idle, &tail) == 4)
			v.push_back(c);
	}
	return v;
}

}  // namespace

TEST(Live, ProcessorTimeAddsUp)
{
	svtest::TempTree t;
	installactcol(t);
	svtest::RunOptions o;
	o.env = {{"SVADM_ROOT", t.root()}};
	o.unset = {"ACTCOL_PROC", "HZ"};
	auto r = svtest::run(svtest::bin("actrep"), {"-u", "1", "2"}, o);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_NE(r.out.find("    %usr    %sys    %wio   %idle (-u)\n"), std::string::npos) << r.out;
	auto lines = ulines(r.out);
	ASSERT_EQ(lines.size(), 3u) << r.out;   // two intervals and the Average
	for (const Cpu& c : lines) {
		int sum = c.usr + c.sys + c.wio + c.idle;
		EXPECT_GE(sum, 98) << r.out;
		EXPECT_LE(sum, 102) << r.out;
		for (int v : {c.usr, c.sys, c.wio, c.idle}) {
			EXPECT_GE(v, 0) << r.out;
			EXPECT_LE(v, 100) << r.out;
		}
	}
}

// A busy loop on one processor shows as user time of that processor
// (actcol's CPU argument, which actrep passes with -P).
TEST(Live, BusyProcessorShowsUserTime)
{
	cpu_set_t set;
	ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
	int cpu = 0;
	while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &set))
		cpu++;
	ASSERT_LT(cpu, CPU_SETSIZE);
	pid_t busy = fork();
	if (busy == 0) {
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(cpu, &one);
		sched_setaffinity(0, sizeof one, &one);
		volatile unsigned long spin = 0;
		for (;;)
			spin = spin + 1;
	}
	ASSERT_GT(busy, 0);

	svtest::TempTree t;
	installactcol(t);
	svtest::RunOptions o;
	o.env = {{"SVADM_ROOT", t.root()}};
	o.unset = {"ACTCOL_PROC", "HZ"};
	std::string n = std::to_string(cpu + 1);
	auto r = svtest::run(svtest::bin("actrep"), {"-K", n, "-P", n, "-u", "1", "1"}, o);
	kill(busy, SIGKILL);
	waitpid(busy, nullptr, 0);
	EXPECT_EQ(r.status, 0) << r.err;
	auto lines = ulines(r.out);
	ASSERT_EQ(lines.size(), 1u) << r.out;
	EXPECT_GE(lines[0].usr, 50) << r.out;
}
