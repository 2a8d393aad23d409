// Readers of the kernel's /proc files.
//
// Each reader takes the directory that stands for /proc (see procdir) and
// returns plain values, as the kernel counts them: 64-bit counters in the
// kernel's own units.  Turning them into the record's fields is the job of
// collect.cpp.  A file that is missing, unreadable or malformed leaves its
// values 0 (its "found" flag false); no reader ever fails otherwise, so a
// collector keeps running on a kernel that lacks one of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace actcol {

// The directory read as /proc: $ACTCOL_PROC when set (read with
// secure_getenv, so a set-id run ignores it), else "/proc".  SVADM_ROOT
// does not move it.  Read once; later calls return the same text.
const std::string& procdir();

// Reads the whole of dir/rel into text (files in /proc have no size to
// ask for; this reads to the end, at most 64 MB).  Returns true on
// success, false when the file cannot be opened or read.
bool readprocfile(const std::string& dir, std::string_view rel, std::string& text);

// Processor times in clock ticks (USER_HZ), already grouped as the report
// divides them.
struct CpuTimes {
	uint64_t user = 0;   // user + nice
	uint64_t sys = 0;    // system + irq + softirq
	uint64_t wio = 0;    // iowait
	uint64_t idle = 0;   // idle + steal
};

// One "cpuN" line: processor N, which is online (the kernel lists no
// others).
struct CpuLine {
	int id = 0;
	CpuTimes times;
};

// From /proc/stat.
struct StatInfo {
	bool found = false;      // the file was read
	CpuTimes all;            // the "cpu" line, every processor together
	std::vector<CpuLine> cpus;  // the "cpuN" lines, in the file's order
	uint64_t ctxt = 0;       // context switches
	uint64_t processes = 0;  // forks since boot
	uint64_t btime = 0;      // boot time, seconds since the epoch
	uint64_t running = 0;    // procs_running
	uint64_t blocked = 0;    // procs_blocked

	// The times of processor id, or nullptr when it has no line.
	const CpuTimes* cpu(int id) const;
};
StatInfo readstat(const std::string& dir);

// From /proc/pressure/cpu, io and memory: the kernel's running totals,
// since boot, of the time during which tasks waited for a processor, for
// I/O, and for memory (each file's "some" line: a processor's time with
// at least one task waiting, averaged over the processors weighted by
// their busy time), in microseconds.  A kernel built or booted without pressure accounting
// has no such files: found stays false.
struct Stalls {
	bool found = false;   // pressure/cpu was read
	uint64_t cpu = 0, io = 0, memory = 0;
};
Stalls readpressure(const std::string& dir);

// The files and the directory (".") that one sample reads, relative to
// the /proc directory; the pressure files only where they exist.  The
// benchmark reads the same list as its floor.
inline constexpr std::string_view samplefiles[] = {
	"stat", "meminfo", "vmstat", "interrupts", "diskstats", "sys/fs/file-nr", "sys/fs/inode-nr",
	"sys/kernel/pid_max", "locks", "pressure/cpu", "pressure/io", "pressure/memory", ".",
};

// From /proc/vmstat.
struct VmInfo {
	bool found = false;
	uint64_t pswpin = 0, pswpout = 0;     // pages swapped in and out
	uint64_t pgfault = 0, pgmajfault = 0; // all faults, faults that read
};
VmInfo readvmstat(const std::string& dir);

// From /proc/meminfo, all in kB as the file gives them.
struct MemInfo {
	bool found = false;
	uint64_t memfree = 0;
	uint64_t memavailable = 0;
	uint64_t swapfree = 0;
	uint64_t commitlimit = 0;
	uint64_t committed = 0;   // Committed_AS
};
MemInfo readmeminfo(const std::string& dir);

// Interrupts per vector from the numbered lines of /proc/interrupts,
// summed over the processors.  Vectors above 255 have no slot and are
// left out.
using Interrupts = std::array<uint64_t, 256>;
Interrupts readinterrupts(const std::string& dir);

// One whole disk of /proc/diskstats.  Times are in milliseconds.
struct Disk {
	std::string name;
	bool stacked = false;   // device-mapper or md: its I/O is its disks' I/O too
	uint64_t reads = 0, rsect = 0;    // reads completed, sectors read
	uint64_t writes = 0, wsect = 0;   // writes completed, sectors written
	uint64_t ioticks = 0;             // time spent doing I/O
	uint64_t queuetime = 0;           // weighted time in queue
};

// The whole disks, in the file's order: partitions (a name that is
// another entry's name plus a number, or plus "p" and a number), loop
// devices and RAM disks (loopN, ramN, zramN) are left out.
std::vector<Disk> readdiskstats(const std::string& dir);

// Kernel table levels and sizes.
struct Tables {
	uint64_t files = 0, filemax = 0;    // sys/fs/file-nr: allocated - free, max
	uint64_t inodes = 0, inodenr = 0;   // sys/fs/inode-nr: nr_inodes - nr_free, nr_inodes
	uint64_t procs = 0;                 // numbered entries of the directory
	uint64_t pidmax = 0;                // sys/kernel/pid_max
	uint64_t locks = 0;                 // locks held, the lines of locks that are not waiters
};
Tables readtables(const std::string& dir);

}  // namespace actcol
