#include "collect.h"

#include <algorithm>
#include <limits>

namespace actcol {

using actrep::sampleoff;
using actrep::devoff;

// Where each field of the record comes from.  Counters are the kernel's
// counts since boot, cut to 32 bits (the report takes differences modulo
// 2^32); levels are current values, capped at 2^31 - 1.
//
//  field                 source                                       unit
//  cpu_user              stat cpu: user + nice                        ticks
//  cpu_sys               stat cpu: system + irq + softirq             ticks
//  cpu_wio               stat cpu: iowait                             ticks
//  cpu_idle              stat cpu: idle + steal                       ticks
//                        (all processors: each divided by the number
//                        of cpuN lines, so the four grow by the ticks
//                        that pass; processor N: its cpuN-1 line)
//  bread, bwrit          diskstats: sectors read, written, summed      512 bytes
//                        over the disks of the device table that
//                        are not device-mapper or md devices
//  swpin, swpot          vmstat pswpin, pswpout                       pages
//  bswin, bswot          vmstat pswpin, pswpout x page size / 512     512 bytes
//  pswch                 stat ctxt                                    switches
//  fork                  stat processes                               forks
//  runocc                pressure/cpu some: time a task waited for a   seconds
//                        processor (without pressure totals: looks
//                        that found procs_running less actcol > 0)
//  runque                runocc x procs_running less actcol (>= 1)     seconds
//  swpocc                pressure/io and memory some: the larger of    seconds
//                        the two waits (without: looks that found
//                        procs_blocked > 0)
//  swpque                swpocc x procs_blocked (>= 1)                seconds
//  queue_cnt             the time watched                             ticks
//  freemem_lo/hi, _cnt   meminfo MemFree, summed once a second (the   pages
//                        mean of each stretch's two ends), seconds
//                        (see queue.h for all the queue sums)
//  freeswp               meminfo SwapFree                             512 bytes
//  availrmem             meminfo MemAvailable                         pages
//  availsmem             meminfo CommitLimit - Committed_AS (>= 0)    pages
//  vflt                  vmstat pgfault                               faults
//  pgfil                 vmstat pgmajfault                            faults
//  inode_cur, inode_max  sys/fs/inode-nr: nr_inodes - nr_free,        inodes
//                        nr_inodes
//  file_cur, file_max    sys/fs/file-nr: allocated - free, maximum    files
//  proc_cur, proc_max    numbered entries of /proc, sys/kernel/pid_max processes
//  lock_cur              locks: the locks held (not the waiters)      locks
//  ts                    the time of the sample                       seconds
//  xdev_cnt[0], xdev     diskstats: the whole disks (no partitions,    entries
//                        loop or RAM disks), in the file's order on
//                        first sight, at most 76, as type-0 entries
//    io_ops              reads + writes completed                     requests
//    io_bcnt             sectors read + written                       512 bytes
//    io_act              ms doing I/O x HZ / 1000                     ticks
//    io_resp             weighted ms in queue x HZ / 1000             ticks
//  ints[n]               interrupts: line "n:", summed over CPUs      interrupts
//
// Linux does not count these, and they stay 0: lread, lwrit, phread,
// phwrit, scall, sread, swrit, exec, iget, namei, dirbk, rchar, wchar,
// rcvin, xmtin, mdmin, rawch, canch, outch, msg, sema, pflt, rclm, the
// aio, faio and fraw counters, file_sblk, sync_sblk, reqblk, oreqblk,
// lock_max (no limit), the table overflows, c_hits, c_misses, the basic
// device table (N0 = N1 = 0), and the multiprocessor fields from dptch
// to sdmabuf.

namespace {

consteval size_t fieldcount(std::string_view name)
{
	for (const actrep::FieldDesc& f : actrep::sample_fields)
		if (f.name == name)
			return f.count;
	throw "no such sample_record field";
}

// The extended device table's room: 76 entries.
constexpr size_t MAXDISKS = fieldcount("xdev");

uint32_t counter(uint64_t v)
{
	return static_cast<uint32_t>(v);
}

uint32_t level(uint64_t v)
{
	return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
}

// Milliseconds to clock ticks, exactly floor(ms x hz / 1000) without
// overflow.
uint64_t msticks(uint64_t ms, long hz)
{
	auto h = static_cast<uint64_t>(hz);
	return ms / 1000 * h + ms % 1000 * h / 1000;
}

uint64_t kbpages(uint64_t kb, long pagesize)
{
	return kb * 1024 / static_cast<uint64_t>(pagesize > 0 ? pagesize : 4096);
}

}  // namespace

void setcputimes(actrep::SampleRecord& rec, const CpuTimes& t, uint64_t share)
{
	if (share < 1)
		share = 1;
	rec.setword(sampleoff("cpu_user"), counter(t.user / share));
	rec.setword(sampleoff("cpu_sys"), counter(t.sys / share));
	rec.setword(sampleoff("cpu_wio"), counter(t.wio / share));
	rec.setword(sampleoff("cpu_idle"), counter(t.idle / share));
}

void fillrecord(const Readings& r, const Units& u, int cpu, actrep::SampleRecord& rec)
{
	rec.clear();
	auto put = [&rec](size_t off, uint32_t v) { rec.setword(off, v); };

	if (cpu < 0)
		setcputimes(rec, r.stat.all, r.stat.cpus.size());
	else if (const CpuTimes* t = r.stat.cpu(cpu))
		setcputimes(rec, *t);

	uint64_t rsect = 0, wsect = 0;
	for (const Disk& d : r.disks)
		if (!d.stacked) {
			rsect += d.rsect;
			wsect += d.wsect;
		}
	put(sampleoff("bread"), counter(rsect));
	put(sampleoff("bwrit"), counter(wsect));

	uint64_t blocksperpage = static_cast<uint64_t>(u.pagesize > 0 ? u.pagesize : 4096) / 512;
	put(sampleoff("swpin"), counter(r.vm.pswpin));
	put(sampleoff("swpot"), counter(r.vm.pswpout));
	put(sampleoff("bswin"), counter(r.vm.pswpin * blocksperpage));
	put(sampleoff("bswot"), counter(r.vm.pswpout * blocksperpage));
	put(sampleoff("pswch"), counter(r.stat.ctxt));
	put(sampleoff("fork"), counter(r.stat.processes));

	put(sampleoff("runque"), counter(r.queues.runque));
	put(sampleoff("runocc"), counter(r.queues.runocc));
	put(sampleoff("swpque"), counter(r.queues.swpque));
	put(sampleoff("swpocc"), counter(r.queues.swpocc));
	put(sampleoff("queue_cnt"), counter(r.queues.queuecnt));
	put(sampleoff("freemem_lo"), counter(r.queues.freemem));
	put(sampleoff("freemem_hi"), counter(r.queues.freemem >> 32));
	put(sampleoff("freemem_cnt"), counter(r.queues.freemcnt));

	put(sampleoff("freeswp"), level(r.mem.swapfree * 2));
	put(sampleoff("availrmem"), level(kbpages(r.mem.memavailable, u.pagesize)));
	uint64_t commit = r.mem.commitlimit > r.mem.committed ? r.mem.commitlimit - r.mem.committed : 0;
	put(sampleoff("availsmem"), level(kbpages(commit, u.pagesize)));

	put(sampleoff("vflt"), counter(r.vm.pgfault));
	put(sampleoff("pgfil"), counter(r.vm.pgmajfault));

	put(sampleoff("inode_cur"), level(r.tables.inodes));
	put(sampleoff("inode_max"), level(r.tables.inodenr));
	put(sampleoff("file_cur"), level(r.tables.files));
	put(sampleoff("file_max"), level(r.tables.filemax));
	put(sampleoff("proc_cur"), level(r.tables.procs));
	put(sampleoff("proc_max"), level(r.tables.pidmax));
	put(sampleoff("lock_cur"), level(r.tables.locks));

	put(actrep::TS, static_cast<uint32_t>(r.ts));

	size_t ndisks = std::min(r.disks.size(), MAXDISKS);
	put(actrep::XDEV_CNT, static_cast<uint32_t>(ndisks));
	for (size_t i = 0; i < ndisks; i++) {
		const Disk& d = r.disks[i];
		size_t e = actrep::XDEV + i * actrep::DEV_SIZE;
		put(e + devoff("io_ops"), counter(d.reads + d.writes));
		put(e + devoff("io_bcnt"), counter(d.rsect + d.wsect));
		put(e + devoff("io_act"), counter(msticks(d.ioticks, u.hz)));
		put(e + devoff("io_resp"), counter(msticks(d.queuetime, u.hz)));
	}

	for (size_t v = 0; v < r.ints.size(); v++)
		put(actrep::INTS + 4 * v, counter(r.ints[v]));
}

void fillrestart(time_t ts, actrep::SampleRecord& rec)
{
	rec.clear();
	for (size_t off : actrep::cpu_fields)
		rec.setword(off, static_cast<uint32_t>(actrep::MARK_RESTART));
	rec.setword(actrep::TS, static_cast<uint32_t>(ts));
}

QueueCounters storedqueues(const actrep::SampleRecord& rec)
{
	QueueCounters q;
	q.runque = rec.word(sampleoff("runque"));
	q.runocc = rec.word(sampleoff("runocc"));
	q.swpque = rec.word(sampleoff("swpque"));
	q.swpocc = rec.word(sampleoff("swpocc"));
	q.queuecnt = rec.word(sampleoff("queue_cnt"));
	q.freemem = static_cast<uint64_t>(rec.word(sampleoff("freemem_hi"))) << 32 | rec.word(sampleoff("freemem_lo"));
	q.freemcnt = rec.word(sampleoff("freemem_cnt"));
	return q;
}

Collector::Collector(std::string dir, int cpu, const Units& u)
	: dir_(std::move(dir)), cpu_(cpu), units_(u), queues_(u.hz), pressure_(readpressure(dir_).found)
{
}

void Collector::look(int64_t now)
{
	StatInfo st = readstat(dir_);
	MemInfo mem = readmeminfo(dir_);
	look(now, st, mem);
}

void Collector::look(int64_t now, const StatInfo& st, const MemInfo& mem)
{
	if (!st.found) {
		queues_.missed();
		return;
	}
	Look l;
	l.now = now;
	// procs_running counts the collector itself, which runs while it looks.
	l.run = st.running > 0 ? st.running - 1 : 0;
	l.blocked = st.blocked;
	l.freepages = kbpages(mem.memfree, units_.pagesize);
	if (pressure_)
		l.stalls = readpressure(dir_);
	queues_.look(l);
}

// Gives each disk its slot of the device table: the slot it had before,
// or a new one at the end.  A disk that went away keeps its slot with its
// last counts, and one whose counts went down (removed and added again)
// continues from the counts it had.
void Collector::placedisks(std::vector<Disk>& disks)
{
	for (const Disk& d : disks) {
		auto same = [&d](const Slot& s) { return s.last.name == d.name; };
		auto it = std::find_if(slots_.begin(), slots_.end(), same);
		if (it == slots_.end()) {
			if (slots_.size() >= MAXDISKS)
				continue;
			slots_.push_back({Disk{.name = d.name, .stacked = d.stacked}, Disk{.name = d.name, .stacked = d.stacked}});
			it = slots_.end() - 1;
		}
		Slot& s = *it;
		if (d.reads < s.last.reads || d.rsect < s.last.rsect || d.writes < s.last.writes ||
		    d.wsect < s.last.wsect || d.ioticks < s.last.ioticks || d.queuetime < s.last.queuetime) {
			s.base.reads += s.last.reads;
			s.base.rsect += s.last.rsect;
			s.base.writes += s.last.writes;
			s.base.wsect += s.last.wsect;
			s.base.ioticks += s.last.ioticks;
			s.base.queuetime += s.last.queuetime;
		}
		s.last = d;
	}
	disks.clear();
	for (const Slot& s : slots_) {
		Disk d = s.last;
		d.reads += s.base.reads;
		d.rsect += s.base.rsect;
		d.writes += s.base.writes;
		d.wsect += s.base.wsect;
		d.ioticks += s.base.ioticks;
		d.queuetime += s.base.queuetime;
		disks.push_back(std::move(d));
	}
}

const Readings& Collector::take(time_t ts, int64_t now, actrep::SampleRecord& rec)
{
	Readings& r = last_;
	r.ts = ts;
	r.stat = readstat(dir_);
	r.mem = readmeminfo(dir_);
	look(now, r.stat, r.mem);
	r.vm = readvmstat(dir_);
	r.ints = readinterrupts(dir_);
	r.disks = readdiskstats(dir_);
	placedisks(r.disks);
	r.tables = readtables(dir_);
	r.queues = queues_.counters();
	fillrecord(r, units_, cpu_, rec);
	return r;
}

}  // namespace actcol
