// The /proc readers and the queue sampler, on the prepared /proc copy.
#include <gtest/gtest.h>

#include "coltest.h"
#include "collect.h"
#include "procfs.h"
#include "queue.h"
#include "tree.h"

using namespace actcol;

TEST(Readers, StatGroupsTheProcessorTimes)
{
	struct Case {
		int cpu;
		bool found;
		CpuTimes want;
	};
	for (const Case& c : {
		     // user+nice, system+irq+softirq, iowait, idle+steal
		     Case{-1, true, {1200, 313, 50, 40080}},
		     Case{0, true, {700, 209, 30, 20040}},
		     Case{1, true, {500, 104, 20, 20040}},
		     Case{2, false, {}},
	     }) {
		StatInfo st = readstat(coltest::PROC, c.cpu);
		EXPECT_TRUE(st.found);
		EXPECT_EQ(st.cpufound, c.found) << c.cpu;
		EXPECT_EQ(st.cpu.user, c.want.user) << c.cpu;
		EXPECT_EQ(st.cpu.sys, c.want.sys) << c.cpu;
		EXPECT_EQ(st.cpu.wio, c.want.wio) << c.cpu;
		EXPECT_EQ(st.cpu.idle, c.want.idle) << c.cpu;
		EXPECT_EQ(st.ncpu, 2);
		EXPECT_EQ(st.ctxt, 987654u);
		EXPECT_EQ(st.processes, 4321u);
		EXPECT_EQ(st.btime, 1700000000u);
		EXPECT_EQ(st.running, 3u);
		EXPECT_EQ(st.blocked, 1u);
	}
}

TEST(Readers, VmstatMeminfoAndTables)
{
	VmInfo vm = readvmstat(coltest::PROC);
	EXPECT_EQ(vm.pswpin, 12u);
	EXPECT_EQ(vm.pswpout, 34u);
	EXPECT_EQ(vm.pgfault, 56789u);
	EXPECT_EQ(vm.pgmajfault, 321u);

	MemInfo m = readmeminfo(coltest::PROC);
	EXPECT_EQ(m.memfree, 4000000u);
	EXPECT_EQ(m.memavailable, 6000000u);
	EXPECT_EQ(m.swapfree, 1500000u);
	EXPECT_EQ(m.commitlimit, 6000000u);
	EXPECT_EQ(m.committed, 2000000u);

	Tables t = readtables(coltest::PROC);
	EXPECT_EQ(t.files, 1472u);
	EXPECT_EQ(t.filemax, 9223372036854775807u);
	EXPECT_EQ(t.inodes, 8000u);
	EXPECT_EQ(t.inodenr, 9000u);
	EXPECT_EQ(t.procs, 3u);       // 1, 2 and 100; not sys
	EXPECT_EQ(t.pidmax, 32768u);
	EXPECT_EQ(t.locks, 3u);       // the waiter is not a lock
}

TEST(Readers, InterruptsNumberedLinesSummedOverProcessors)
{
	Interrupts ints = readinterrupts(coltest::PROC);
	uint64_t total = 0;
	for (uint64_t v : ints)
		total += v;
	EXPECT_EQ(ints[0], 42u);
	EXPECT_EQ(ints[1], 9u);
	EXPECT_EQ(ints[8], 1u);
	EXPECT_EQ(ints[24], 1500u);   // not the 65536 of "65536-edge"
	EXPECT_EQ(total, 42u + 9 + 1 + 1500);   // NMI, LOC and vector 300 left out
}

TEST(Readers, DiskstatsWholeDisksOnly)
{
	std::vector<Disk> d = readdiskstats(coltest::PROC);
	ASSERT_EQ(d.size(), 4u);
	EXPECT_EQ(d[0].name, "sda");
	EXPECT_EQ(d[1].name, "nvme0n1");
	EXPECT_EQ(d[2].name, "mmcblk0");   // the older, shorter line form
	EXPECT_EQ(d[3].name, "dm-0");
	EXPECT_FALSE(d[0].stacked);
	EXPECT_TRUE(d[3].stacked);
	EXPECT_EQ(d[0].reads, 1000u);
	EXPECT_EQ(d[0].rsect, 20000u);
	EXPECT_EQ(d[0].writes, 2000u);
	EXPECT_EQ(d[0].wsect, 30000u);
	EXPECT_EQ(d[0].ioticks, 1234u);
	EXPECT_EQ(d[0].queuetime, 5678u);
	EXPECT_EQ(d[2].ioticks, 15u);
	EXPECT_EQ(d[2].queuetime, 11u);
}

TEST(Readers, MissingOrBrokenFilesGiveZeros)
{
	svtest::TempTree t;
	std::string dir = t.mkdir("proc");
	t.write("proc/stat", "cpu  x y\nctxt\nprocesses -5\nbtime 12abc\n");
	t.write("proc/interrupts", "garbage\n 7: 5 x\n999999999999999999999: 1\n");
	t.write("proc/diskstats", "8 0\n   8 0 sda 1 2\n");
	StatInfo st = readstat(dir, -1);
	EXPECT_TRUE(st.found);
	EXPECT_TRUE(st.cpufound);
	EXPECT_EQ(st.cpu.user, 0u);
	EXPECT_EQ(st.ctxt, 0u);
	EXPECT_EQ(st.processes, 0u);
	EXPECT_EQ(st.btime, 0u);
	EXPECT_EQ(readinterrupts(dir)[7], 5u);
	auto disks = readdiskstats(dir);
	ASSERT_EQ(disks.size(), 1u);
	EXPECT_EQ(disks[0].reads, 1u);
	EXPECT_EQ(disks[0].wsect, 0u);

	std::string none = t.path("nothing");
	EXPECT_FALSE(readstat(none, -1).found);
	EXPECT_FALSE(readvmstat(none).found);
	EXPECT_FALSE(readmeminfo(none).found);
	EXPECT_EQ(readinterrupts(none)[0], 0u);
	EXPECT_TRUE(readdiskstats(none).empty());
	EXPECT_EQ(readtables(none).procs, 0u);
}

namespace {

constexpr int64_t MS = 1000000;

}  // namespace

TEST(Queues, TimeWeightedSecondsAndTicks)
{
	QueueSampler q(100);
	q.look(0, 5, 0, 10);            // starts the clock
	q.look(1500 * MS, 2, 1, 20);    // 1.5 s with 2 running, 1 blocked
	q.look(2000 * MS, 0, 3, 30);    // 0.5 s idle run queue, 3 blocked
	q.missed(2700 * MS);            // 0.7 s not sampled
	q.look(3000 * MS, 4, 0, 40);    // 0.3 s with 4 running
	QueueCounters c = q.counters();
	EXPECT_EQ(c.runocc, 1u);        // 1.8 s
	EXPECT_EQ(c.runque, 4u);        // 2 x 1.5 + 4 x 0.3 = 4.2
	EXPECT_EQ(c.swpocc, 2u);        // 2.0 s
	EXPECT_EQ(c.swpque, 3u);        // 1.5 + 1.5
	EXPECT_EQ(c.queuecnt, 230u);    // 2.3 s sampled, in ticks
	EXPECT_EQ(c.freemem, 100u);
	EXPECT_EQ(c.freemcnt, 4u);

	QueueSampler s(100);
	s.seed({.runque = 10, .runocc = 5, .swpque = 1, .swpocc = 1, .queuecnt = 4294967290u,
	        .freemem = 0xffffffffu, .freemcnt = 7});
	s.look(0, 1, 0, 1);
	s.look(1000 * MS, 1, 0, 1);
	c = s.counters();
	EXPECT_EQ(c.runocc, 6u);
	EXPECT_EQ(c.runque, 11u);
	EXPECT_EQ(c.queuecnt, 4294967390u);   // cut to 32 bits in the record
	EXPECT_EQ(c.freemem, 0x100000001u);
	EXPECT_EQ(c.freemcnt, 9u);
}

// Disks keep their places in the device table for the whole run.
TEST(Collect, DiskSlotsStayPut)
{
	svtest::TempTree t;
	std::string dir = t.mkdir("proc");
	auto disks = [&](const std::string& text) { t.write("proc/diskstats", text); };
	Units u;
	u.hz = 100;
	actcol::Collector c(dir, -1, u);
	actrep::SampleRecord r;
	auto io = [&r](int slot, const char* w) {
		return coltest::field(r, "xdev[" + std::to_string(slot) + "]." + w);
	};

	disks(" 8 0 sda 10 0 100 0 20 0 200 0 0 1000 2000\n 8 16 sdb 1 0 8 0 1 0 8 0 0 10 10\n");
	c.take(1000, 0, r);
	EXPECT_EQ(coltest::field(r, "xdev_cnt[0]"), 2u);
	EXPECT_EQ(io(0, "io_ops"), 30u);
	EXPECT_EQ(io(0, "io_bcnt"), 300u);
	EXPECT_EQ(io(0, "io_act"), 100u);
	EXPECT_EQ(io(0, "io_resp"), 200u);

	// sda goes away, sdc comes: sda keeps slot 0 with its counts.
	disks(" 8 16 sdb 2 0 16 0 2 0 16 0 0 20 20\n 8 32 sdc 5 0 40 0 0 0 0 0 0 50 50\n");
	c.take(1001, 0, r);
	EXPECT_EQ(coltest::field(r, "xdev_cnt[0]"), 3u);
	EXPECT_EQ(io(0, "io_ops"), 30u);
	EXPECT_EQ(io(1, "io_ops"), 4u);
	EXPECT_EQ(io(2, "io_ops"), 5u);
	EXPECT_EQ(coltest::field(r, "bread"), 100u + 16 + 40);

	// sda returns with its counts begun again: they go on from before.
	disks(" 8 0 sda 3 0 30 0 0 0 0 0 0 100 100\n 8 16 sdb 2 0 16 0 2 0 16 0 0 20 20\n");
	c.take(1002, 0, r);
	EXPECT_EQ(io(0, "io_ops"), 33u);
	EXPECT_EQ(io(0, "io_bcnt"), 330u);
	EXPECT_EQ(io(0, "io_act"), 110u);
	EXPECT_EQ(coltest::field(r, "bread"), 130u + 16 + 40);
}
