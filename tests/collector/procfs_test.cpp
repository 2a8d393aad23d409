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
	StatInfo st = readstat(coltest::PROC);
	EXPECT_TRUE(st.found);
	struct Case {
		int cpu;   // -1: the "cpu" line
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
		const CpuTimes* t = c.cpu < 0 ? &st.all : st.cpu(c.cpu);
		ASSERT_EQ(t != nullptr, c.found) << c.cpu;
		if (!t)
			continue;
		EXPECT_EQ(t->user, c.want.user) << c.cpu;
		EXPECT_EQ(t->sys, c.want.sys) << c.cpu;
		EXPECT_EQ(t->wio, c.want.wio) << c.cpu;
		EXPECT_EQ(t->idle, c.want.idle) << c.cpu;
	}
	ASSERT_EQ(st.cpus.size(), 2u);
	EXPECT_EQ(st.cpus[0].id, 0);
	EXPECT_EQ(st.cpus[1].id, 1);
	EXPECT_EQ(st.ctxt, 987654u);
	EXPECT_EQ(st.processes, 4321u);
	EXPECT_EQ(st.btime, 1700000000u);
	EXPECT_EQ(st.running, 3u);
	EXPECT_EQ(st.blocked, 1u);
}

// Processors that are offline have no line; the ones listed keep their
// own numbers.
TEST(Readers, StatOnlineProcessorsByNumber)
{
	svtest::TempTree t;
	std::string dir = t.mkdir("proc");
	t.write("proc/stat", "cpu  30 0 3 300 0 0 0 0\ncpu0 10 0 1 100 0 0 0 0\ncpu2 20 0 2 200 0 0 0 0\n"
	                     "cpux 1 1 1 1\ncpu99999999999 1 1 1 1\n");
	StatInfo st = readstat(dir);
	ASSERT_EQ(st.cpus.size(), 2u);
	EXPECT_EQ(st.cpus[0].id, 0);
	EXPECT_EQ(st.cpus[1].id, 2);
	EXPECT_EQ(st.cpu(2)->user, 20u);
	EXPECT_EQ(st.cpu(1), nullptr);
	EXPECT_EQ(st.all.idle, 300u);
}

TEST(Readers, PressureTotals)
{
	struct Case {
		const char* what;
		std::string cpu, io, memory;
		Stalls want;
	};
	const std::string full = "full avg10=0.00 avg60=0.00 avg300=0.00 total=999\n";
	for (const Case& c : {
		     Case{"all three", "some avg10=1.50 avg60=0.20 avg300=0.05 total=2985275\n" + full,
		          "some avg10=0.01 avg60=0.45 avg300=0.52 total=4719472\n" + full,
		          "some avg10=0.00 avg60=0.00 avg300=0.00 total=17\n" + full, {true, 2985275, 4719472, 17}},
		     // an older kernel's cpu file has no "full" line
		     Case{"no full line", "some avg10=0.00 avg60=0.00 avg300=0.00 total=5\n", "", "", {true, 5, 0, 0}},
		     Case{"no cpu file", "", "some avg10=0.00 avg60=0.00 avg300=0.00 total=5\n", "", {false, 0, 0, 0}},
		     Case{"unreadable total", "some avg10=0.00 total=x\n", "", "", {false, 0, 0, 0}},
	     }) {
		svtest::TempTree t;
		std::string dir = t.mkdir("proc");
		for (auto [name, text] : {std::pair{"cpu", c.cpu}, {"io", c.io}, {"memory", c.memory}})
			if (!text.empty())
				t.write(std::string("proc/pressure/") + name, text);
		Stalls s = readpressure(dir);
		EXPECT_EQ(s.found, c.want.found) << c.what;
		EXPECT_EQ(s.cpu, c.want.cpu) << c.what;
		EXPECT_EQ(s.io, c.want.io) << c.what;
		EXPECT_EQ(s.memory, c.want.memory) << c.what;
	}
	EXPECT_FALSE(readpressure(coltest::PROC).found);   // the prepared /proc has none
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
	StatInfo st = readstat(dir);
	EXPECT_TRUE(st.found);
	EXPECT_EQ(st.all.user, 0u);
	EXPECT_EQ(st.ctxt, 0u);
	EXPECT_EQ(st.processes, 0u);
	EXPECT_EQ(st.btime, 0u);
	EXPECT_EQ(readinterrupts(dir)[7], 5u);
	auto disks = readdiskstats(dir);
	ASSERT_EQ(disks.size(), 1u);
	EXPECT_EQ(disks[0].reads, 1u);
	EXPECT_EQ(disks[0].wsect, 0u);

	std::string none = t.path("nothing");
	EXPECT_FALSE(readstat(none).found);
	EXPECT_FALSE(readvmstat(none).found);
	EXPECT_FALSE(readmeminfo(none).found);
	EXPECT_EQ(readinterrupts(none)[0], 0u);
	EXPECT_TRUE(readdiskstats(none).empty());
	EXPECT_EQ(readtables(none).procs, 0u);
}

namespace {

constexpr int64_t MS = 1000000;

}  // namespace

namespace {

Look look(int64_t ms, uint64_t run, uint64_t blocked, uint64_t freepages)
{
	return Look{.now = ms * MS, .run = run, .blocked = blocked, .freepages = freepages, .stalls = {}};
}

Look look(int64_t ms, uint64_t run, uint64_t blocked, uint64_t freepages, Stalls s)
{
	s.found = true;
	return Look{.now = ms * MS, .run = run, .blocked = blocked, .freepages = freepages, .stalls = s};
}

}  // namespace

// Without pressure totals each look stands for the stretch since the one
// before; free memory is summed once a second, from each stretch's ends.
TEST(Queues, LooksWithoutPressure)
{
	QueueSampler q(100);
	q.look(look(0, 5, 0, 10));         // starts the clock
	q.look(look(1500, 2, 1, 20));      // 1.5 s with 2 running, 1 blocked
	q.look(look(2000, 0, 3, 30));      // 0.5 s idle run queue, 3 blocked
	q.missed();                        // not counted up to the next look
	q.look(look(2700, 9, 9, 1000));
	q.look(look(3000, 4, 0, 40));      // 0.3 s with 4 running
	QueueCounters c = q.counters();
	EXPECT_EQ(c.runocc, 1u);           // 1.8 s
	EXPECT_EQ(c.runque, 4u);           // 2 x 1.5 + 4 x 0.3 = 4.2
	EXPECT_EQ(c.swpocc, 2u);           // 2.0 s
	EXPECT_EQ(c.swpque, 3u);           // 1.5 + 1.5
	EXPECT_EQ(c.queuecnt, 230u);       // 2.3 s watched, in ticks
	EXPECT_EQ(c.freemcnt, 2u);         // 2.3 s
	EXPECT_EQ(c.freemem, 191u);        // 15 x 1.5 + 25 x 0.5 + 520 x 0.3 pages x s
}

// With pressure totals the kernel's waits give the occupied time and the
// look at the end of a stretch the length, at least 1.
TEST(Queues, PressureGivesTheOccupiedTime)
{
	struct Case {
		const char* what;
		Stalls from, to;        // microseconds
		uint64_t run, blocked;  // at the end
		uint64_t runocc, runque, swpocc, swpque;
	};
	for (const Case& c : {
		     Case{"run queue", {true, 0, 0, 0}, {true, 300000000, 0, 0}, 2, 0, 300, 600, 0, 0},
		     Case{"length at least 1", {true, 0, 0, 0}, {true, 250000000, 0, 0}, 0, 0, 250, 250, 0, 0},
		     Case{"io waits", {true, 0, 0, 0}, {true, 0, 120000000, 30000000}, 5, 3, 0, 0, 120, 360},
		     Case{"memory waits longer", {true, 5, 7, 9}, {true, 5, 10000007, 40000009}, 0, 0, 0, 0, 40, 40},
		     Case{"never more than the stretch", {true, 0, 0, 0}, {true, 1300000000, 0, 1300000000}, 1, 1, 1200, 1200, 1200, 1200},
		     Case{"a total that goes back", {true, 900, 900, 900}, {true, 100, 100, 100}, 1, 1, 0, 0, 0, 0},
	     }) {
		QueueSampler q(100);
		q.look(look(0, 9, 9, 100, c.from));
		q.look(look(1200000, c.run, c.blocked, 300, c.to));   // 1200 s
		QueueCounters r = q.counters();
		EXPECT_EQ(r.runocc, c.runocc) << c.what;
		EXPECT_EQ(r.runque, c.runque) << c.what;
		EXPECT_EQ(r.swpocc, c.swpocc) << c.what;
		EXPECT_EQ(r.swpque, c.swpque) << c.what;
		EXPECT_EQ(r.queuecnt, 120000u) << c.what;
		EXPECT_EQ(r.freemcnt, 1200u) << c.what;
		EXPECT_EQ(r.freemem, 240000u) << c.what;   // (100 + 300) / 2 pages for 1200 s
	}

	// A stretch between a look with totals and one without is not
	// counted: the two cannot be compared.
	QueueSampler q(100);
	q.look(look(0, 1, 1, 10, {true, 0, 0, 0}));
	q.look(look(1000, 1, 1, 10));
	q.look(look(2000, 1, 1, 10, {true, 1000000, 0, 0}));
	q.look(look(3000, 1, 1, 10, {true, 1500000, 0, 0}));
	QueueCounters r = q.counters();
	EXPECT_EQ(r.queuecnt, 100u);   // the last second only
	EXPECT_EQ(r.runocc, 0u);       // 0.5 s
	EXPECT_EQ(r.freemcnt, 1u);
}

TEST(Queues, SeededCountersContinue)
{
	QueueSampler s(100);
	s.seed({.runque = 10, .runocc = 5, .swpque = 1, .swpocc = 1, .queuecnt = 4294967290u,
	        .freemem = 0xffffffffu, .freemcnt = 7});
	s.look(look(0, 1, 0, 1));
	s.look(look(1000, 1, 0, 1));
	QueueCounters c = s.counters();
	EXPECT_EQ(c.runocc, 6u);
	EXPECT_EQ(c.runque, 11u);
	EXPECT_EQ(c.swpocc, 1u);
	EXPECT_EQ(c.queuecnt, 4294967390u);   // cut to 32 bits in the record
	EXPECT_EQ(c.freemem, 0x100000000u);
	EXPECT_EQ(c.freemcnt, 8u);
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

// From the files to the record's queue fields, where the kernel keeps
// pressure totals: twenty minutes between two samples, no look between.
TEST(Collect, QueuesFromPressureTotals)
{
	svtest::TempTree t;
	std::string dir = coltest::copyproc(t);
	auto pressure = [&](uint64_t cpu, uint64_t io, uint64_t memory) { coltest::addpressure(t, cpu, io, memory); };
	auto running = [&](int run, int blocked) {
		std::string stat = t.read("proc/stat");
		stat = stat.substr(0, stat.find("procs_running"));
		t.write("proc/stat", stat + "procs_running " + std::to_string(run) + "\nprocs_blocked " +
		                         std::to_string(blocked) + "\n");
	};
	pressure(5000000, 7000000, 1000000);
	Units u;
	u.hz = 100;
	u.pagesize = 4096;
	actcol::Collector c(dir, -1, u);
	ASSERT_TRUE(c.pressure());
	actrep::SampleRecord r;
	c.take(1000, 0, r);
	for (const char* f : {"runque", "runocc", "swpque", "swpocc", "queue_cnt", "freemem_lo", "freemem_cnt"})
		EXPECT_EQ(coltest::field(r, f), 0u) << f;

	// 240 s waiting for a processor with 3 runnable besides actcol; 90 s
	// for I/O and 30 s for memory, 2 blocked.
	pressure(245000000, 97000000, 31000000);
	running(4, 2);
	t.write("proc/meminfo", "MemFree: 8000 kB\n");
	c.take(2200, int64_t{1200} * 1000000000, r);
	EXPECT_EQ(coltest::field(r, "runocc"), 240u);
	EXPECT_EQ(coltest::field(r, "runque"), 720u);
	EXPECT_EQ(coltest::field(r, "swpocc"), 90u);
	EXPECT_EQ(coltest::field(r, "swpque"), 180u);
	EXPECT_EQ(coltest::field(r, "queue_cnt"), 120000u);
	EXPECT_EQ(coltest::field(r, "freemem_cnt"), 1200u);
	// MemFree went from 4000000 kB (1000000 pages) to 8000 kB (2000)
	EXPECT_EQ(coltest::field(r, "freemem_lo"), 1200u * (1000000 + 2000) / 2);
	EXPECT_EQ(coltest::field(r, "freemem_hi"), 0u);
}
