// actcol's live stream: the fields it sends from a prepared /proc, its
// arguments, and how it ends.
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "coltest.h"
#include "run.h"
#include "tree.h"

namespace {

svtest::RunResult actcol(const std::vector<std::string>& args, const std::string& proc = coltest::PROC)
{
	svtest::RunOptions o;
	o.env = {{"ACTCOL_PROC", proc}};
	o.argv0 = "actcol";
	return svtest::run(svtest::bin("actcol"), args, o);
}

const char USAGE[] = "usage: actcol t n [cpu [ofile]]\n       actcol -d t [n]\n";

}  // namespace

// Every field actcol fills, from the prepared /proc, in the report's
// units: clock ticks and pages of this machine.
TEST(Stream, FieldsFromProc)
{
	const auto hz = static_cast<uint32_t>(sysconf(_SC_CLK_TCK));
	const auto page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
	auto ticks = [hz](uint32_t ms) { return ms * hz / 1000; };
	auto pages = [page](uint32_t kb) { return static_cast<uint32_t>(uint64_t{kb} * 1024 / page); };
	auto r = actcol({"1", "2"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	auto recs = coltest::records(r.out);
	ASSERT_EQ(recs.size(), 2u);
	struct Want {
		const char* field;
		uint32_t value;
	};
	for (const auto& rec : recs) {
		for (const Want& w : {
			     // the cpu line over two processors, halved
			     Want{"cpu_user", 600}, {"cpu_sys", 156}, {"cpu_wio", 25}, {"cpu_idle", 20040},
			     // sda, nvme0n1 and mmcblk0; dm-0 is their I/O again
			     {"bread", 26080}, {"bwrit", 38160},
			     {"swpin", 12}, {"swpot", 34}, {"bswin", 12 * page / 512}, {"bswot", 34 * page / 512},
			     {"pswch", 987654}, {"fork", 4321},
			     {"vflt", 56789}, {"pgfil", 321}, {"pflt", 0}, {"rclm", 0},
			     {"freeswp", 3000000}, {"availrmem", pages(6000000)}, {"availsmem", pages(4000000)},
			     {"inode_cur", 8000}, {"inode_max", 9000}, {"file_cur", 1472}, {"file_max", 2147483647},
			     {"proc_cur", 3}, {"proc_max", 32768}, {"lock_cur", 3}, {"lock_max", 0},
			     {"scall", 0}, {"lread", 0}, {"c_hits", 0}, {"dptch", 0},
			     {"xdev_cnt[0]", 4}, {"xdev_cnt[1]", 0},
			     {"xdev[0].io_ops", 3000}, {"xdev[0].io_bcnt", 50000}, {"xdev[0].io_act", ticks(1234)}, {"xdev[0].io_resp", ticks(5678)},
			     {"xdev[1].io_ops", 700}, {"xdev[1].io_bcnt", 14000}, {"xdev[1].io_act", ticks(555)}, {"xdev[1].io_resp", ticks(987)},
			     {"xdev[2].io_ops", 30}, {"xdev[2].io_bcnt", 240}, {"xdev[2].io_act", ticks(15)}, {"xdev[2].io_resp", ticks(11)},
			     {"xdev[3].io_ops", 2200}, {"xdev[3].io_bcnt", 39000}, {"xdev[3].io_act", ticks(999)}, {"xdev[3].io_resp", ticks(1111)},
			     {"xdev[4].io_ops", 0},
			     {"ints[0]", 42}, {"ints[1]", 9}, {"ints[8]", 1}, {"ints[24]", 1500}, {"ints[2]", 0}, {"ints[255]", 0},
		     })
			EXPECT_EQ(coltest::field(rec, w.field), w.value) << w.field;
		// MemFree summed once a second over the time watched
		uint64_t freemem = static_cast<uint64_t>(coltest::field(rec, "freemem_hi")) << 32 | coltest::field(rec, "freemem_lo");
		uint64_t secs = coltest::field(rec, "freemem_cnt");
		EXPECT_GE(freemem, uint64_t{pages(4000000)} * secs);
		EXPECT_LT(freemem, uint64_t{pages(4000000)} * (secs + 1));
	}
	// The first sample is taken at once; the queues were looked at for
	// about a second before the second (this /proc has no pressure
	// totals): procs_running less actcol is 2, procs_blocked 1.
	EXPECT_EQ(coltest::field(recs[0], "queue_cnt"), 0u);
	EXPECT_EQ(coltest::field(recs[0], "freemem_cnt"), 0u);
	uint32_t sampled = coltest::field(recs[1], "queue_cnt");
	EXPECT_GE(sampled, hz * 95 / 100);
	EXPECT_LE(sampled, hz * 120 / 100);
	uint32_t occ = coltest::field(recs[1], "runocc");
	EXPECT_LE(occ, 1u);
	uint32_t que = coltest::field(recs[1], "runque");
	EXPECT_TRUE(que == 2 * occ || que == 2 * occ + 1) << occ << " " << que;
	EXPECT_LE(coltest::field(recs[1], "swpocc"), 1u);
	EXPECT_EQ(coltest::field(recs[1], "swpque"), coltest::field(recs[1], "swpocc"));
	EXPECT_EQ(coltest::field(recs[1], "freemem_cnt"), sampled / hz);
	uint32_t ts0 = coltest::field(recs[0], "ts"), ts1 = coltest::field(recs[1], "ts");
	EXPECT_LE(static_cast<uint32_t>(time(nullptr)) - ts1, 10u);
	EXPECT_TRUE(ts1 == ts0 + 1 || ts1 == ts0 + 2) << ts0 << " " << ts1;
}

TEST(Stream, CpuArgument)
{
	struct Case {
		std::vector<std::string> args;
		uint32_t user, sys, wio, idle;
	};
	for (const Case& c : {
		     Case{{"1", "1", "A"}, 600, 156, 25, 20040},
		     Case{{"1", "1", "A", "/tmp/ofile-not-written"}, 600, 156, 25, 20040},
		     Case{{"1", "1", "1"}, 700, 209, 30, 20040},
		     Case{{"1", "1", "2"}, 500, 104, 20, 20040},
		     Case{{"1", "1", "3"}, 0, 0, 0, 0},   // no such processor
	     }) {
		auto r = actcol(c.args);
		ASSERT_EQ(r.status, 0) << r.err;
		auto recs = coltest::records(r.out);
		ASSERT_EQ(recs.size(), 1u);
		EXPECT_EQ(coltest::field(recs[0], "cpu_user"), c.user) << c.args[2];
		EXPECT_EQ(coltest::field(recs[0], "cpu_sys"), c.sys) << c.args[2];
		EXPECT_EQ(coltest::field(recs[0], "cpu_wio"), c.wio) << c.args[2];
		EXPECT_EQ(coltest::field(recs[0], "cpu_idle"), c.idle) << c.args[2];
		EXPECT_EQ(coltest::field(recs[0], "pswch"), 987654u);   // system-wide whatever the processor
	}
	EXPECT_FALSE(svtest::TempTree().exists("/tmp/ofile-not-written"));
}

TEST(Stream, BadArguments)
{
	for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
		     {}, {"5"}, {"0", "2"}, {"1", "0"}, {"x", "2"}, {"1", "2x"}, {"-1", "2"}, {"1", "99999999999"},
		     {"1", "2", "0"}, {"1", "2", "B"}, {"1", "2", "A", "f", "extra"},
		     {"-d"}, {"-d", "0"}, {"-d", "1", "0"}, {"-d", "1", "2", "3"},
	     }) {
		auto r = actcol(args);
		EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, USAGE) << testing::PrintToString(args);
	}
}

// Without /proc the stream goes on, with the fields it cannot read at 0.
TEST(Stream, MissingProcLeavesZeros)
{
	svtest::TempTree t;
	auto r = actcol({"1", "2"}, t.path("none"));
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	auto recs = coltest::records(r.out);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(coltest::field(recs[1], "cpu_idle"), 0u);
	EXPECT_EQ(coltest::field(recs[1], "queue_cnt"), 0u);   // nothing could be sampled
	EXPECT_EQ(coltest::field(recs[1], "xdev_cnt[0]"), 0u);
	EXPECT_NE(coltest::field(recs[1], "ts"), 0u);
}

// SIGINT, SIGTERM or a reader gone end a long run at once, with status 0.
TEST(Stream, EndsAtOnce)
{
	for (int how : {SIGINT, SIGTERM, 0}) {
		coltest::Running c({"5", "100"}, {"ACTCOL_PROC=" + coltest::PROC});
		ASSERT_EQ(c.read(16 + actrep::SAMPLE_SIZE + 4).size(), 16 + actrep::SAMPLE_SIZE + 4);
		usleep(200000);
		if (how)
			c.signal(how);
		else
			c.closeoutput();
		double secs = 0;
		EXPECT_EQ(c.wait(secs), 0) << how;
		EXPECT_LT(secs, 1.0) << how;
	}
}

// Any other write error is no quiet end.
TEST(Stream, WriteErrorReported)
{
	int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	int err[2];
	ASSERT_GE(full, 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	std::string prog = svtest::bin("actcol");
	pid_t pid = fork();
	if (pid == 0) {
		dup2(full, 1);
		dup2(err[1], 2);
		execl(prog.c_str(), "actcol", "1", "1", static_cast<char*>(nullptr));
		_exit(127);
	}
	close(full);
	close(err[1]);
	char buf[256];
	ssize_t n = read(err[0], buf, sizeof buf);
	close(err[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	ASSERT_TRUE(WIFEXITED(st));
	EXPECT_EQ(WEXITSTATUS(st), 1);
	EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "actcol: stdout: No space left on device\n");
}
