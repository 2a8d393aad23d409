// actday: writes a realistic day of system activity as an activity file
// and its companion lock file, for the demonstration and the benchmarks.
//
//	actday [-d yyyy-mm-dd] [-s step] [-n count] [-D disks] file
//
// A sample every step seconds (default 1200, as a collector run from the
// clock daemon every twenty minutes) from midnight of the day (default
// 2024-03-05, local time), count of them (default: the whole day), with
// disks SCSI disks (default 1, at most 75) that are busy all day.  The
// load follows a working day: quiet nights, a backup at two in the
// morning, a morning rise, a lunch dip and an evening fall; the system
// restarts once at 06:12:37.  The output is the same on every run.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "record.h"

using namespace actrep;

namespace {

constexpr int HZ = 100;
constexpr int N0 = 2;   // wd-0, wd-1
constexpr int N1 = 1;   // fl-0
constexpr time_t RESTART = 6 * 3600 + 12 * 60 + 37;

// A small fixed-seed generator, so every run writes the same bytes.
class Noise {
public:
	// A factor around 1, within +-spread.
	double around(double spread)
	{
		state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
		double u = static_cast<double>(state_ >> 11) / 9007199254740992.0;
		return 1.0 + spread * (2 * u - 1);
	}

private:
	uint64_t state_ = 0x5eed5eed;
};

// How busy the system is at a time of day, from 0 to 1.
double load(double hour)
{
	auto ramp = [](double h, double from, double to) {
		return h <= from ? 0.0 : h >= to ? 1.0 : (h - from) / (to - from);
	};
	double l = 0.04 + 0.66 * ramp(hour, 7.5, 9.5) - 0.66 * ramp(hour, 17.5, 20.0);
	if (hour >= 12 && hour < 13)
		l *= 0.55;
	if (hour >= 14 && hour < 16.5)
		l += 0.15;
	return std::max(0.02, std::min(1.0, l));
}

bool backup(double hour)
{
	return hour >= 2.0 && hour < 3.0;
}

// The counters of a running system, advanced one interval at a time.
class Machine {
public:
	Machine(Noise& n, int disks) : noise_(n), disks_(disks) {}

	void restart()
	{
		rec_.clear();
		fsum_ = 0;
		for (auto& l : locks_)
			l = LockState{};
	}

	// Advances every counter by secs seconds at the given hour.
	void run(double secs, double hour)
	{
		double l = load(hour) * noise_.around(0.15);
		bool bk = backup(hour);
		uint32_t ticks = static_cast<uint32_t>(secs * HZ);
		double user = 0.55 * l, sys = 0.18 * l + (bk ? 0.08 : 0), wio = bk ? 0.22 : 0.04 * l;
		add("cpu_user", ticks * user);
		add("cpu_sys", ticks * sys);
		add("cpu_wio", ticks * wio);
		// The idle share takes what is left, so the four add up.
		uint32_t used = static_cast<uint32_t>(ticks * user) + static_cast<uint32_t>(ticks * sys) +
		                static_cast<uint32_t>(ticks * wio);
		addn("cpu_idle", ticks - std::min(used, ticks));

		double scall = secs * (180 + 3200 * l) * noise_.around(0.1);
		double sread = scall * 0.31, swrit = scall * 0.12;
		add("scall", scall);
		add("sread", sread);
		add("swrit", swrit);
		add("fork", secs * (0.3 + 3.1 * l));
		add("exec", secs * (0.25 + 2.6 * l));
		add("rchar", sread * 380);
		add("wchar", swrit * 260);

		double bread = secs * (4 + 38 * l + (bk ? 160 : 0)), bwrit = secs * (2 + 19 * l + (bk ? 12 : 0));
		add("bread", bread);
		add("lread", bread * (bk ? 1.3 : 11.5));
		add("bwrit", bwrit);
		add("lwrit", bwrit * 3.6);
		add("phread", secs * 0.4 * l);
		add("phwrit", secs * 0.2 * l);
		add("fraw_rd", secs * (bk ? 35 : 0.1));
		add("fraw_wr", secs * 0.05 * l);

		add("swpin", secs * 0.01 * l);
		add("swpot", secs * 0.01 * l);
		add("bswin", secs * 0.08 * l);
		add("bswot", secs * 0.08 * l);
		add("pswch", secs * (45 + 420 * l));

		// The queues are looked at once a second; the swap queue is
		// seldom occupied but under load.
		double occ = secs * std::min(1.0, 0.05 + 0.7 * l);
		add("queue_cnt", ticks);
		add("runocc", occ);
		add("runque", occ * (1.1 + 2.4 * l));
		double swp = secs * 0.03 * l * l;
		add("swpocc", swp);
		add("swpque", swp * 1.2);

		double namei = secs * (18 + 310 * l);
		add("namei", namei);
		add("iget", namei * 0.78);
		add("dirbk", namei * 0.27);
		add("c_hits", namei * 0.91);
		add("c_misses", namei * 0.09);

		add("rawch", secs * 28 * l);
		add("canch", secs * 25 * l);
		add("outch", secs * 640 * l);
		add("rcvin", secs * 29 * l);
		add("xmtin", secs * 64 * l);
		add("msg", secs * 4.5 * l);
		add("sema", secs * 21 * l);

		add("vflt", secs * 85 * l);
		add("pflt", secs * 22 * l);
		add("pgfil", secs * 9 * l);
		add("rclm", secs * 0.02 * l);

		// Free memory is sampled once a second into a 64-bit sum.
		double free = 3100 - 1650 * l;
		fsum_ += static_cast<uint64_t>(secs * free);
		rec_.setword(sampleoff("freemem_lo"), static_cast<uint32_t>(fsum_));
		rec_.setword(sampleoff("freemem_hi"), static_cast<uint32_t>(fsum_ >> 32));
		add("freemem_cnt", secs);
		set("freeswp", 41000 - 5200 * l);
		set("availrmem", 5200 - 1100 * l);
		set("availsmem", 9400 - 2300 * l);

		set("inode_cur", 160 + 210 * l);
		set("inode_max", 600);
		set("file_cur", 120 + 160 * l);
		set("file_max", 600);
		set("proc_cur", 42 + 64 * l);
		set("proc_max", 200);
		set("lock_cur", 6 + 30 * l);
		set("lock_max", 200);

		// Disks: wd-0 takes most of the traffic, wd-1 the backup's
		// reads, the floppy nothing; then the SCSI disks, which see a
		// steady trickle of log writes besides their share, and a tape.
		device(DEV, 0, (bread + bwrit) * 0.11, bk ? 0.1 : 1.0);
		device(DEV, 1, (bread + bwrit) * 0.02 + (bk ? secs * 14 : 0), 1.3);
		rec_.setword(XDEV_CNT, static_cast<uint32_t>(disks_));
		rec_.setword(XDEV_CNT + 4, 1);
		device(XDEV, 0, (bread + bwrit) * 0.05 + secs * 2, 0.7);
		for (int i = 1; i < disks_; ++i)
			device(XDEV, static_cast<size_t>(i), (bread + bwrit) * 0.05 / (i + 1) + secs * 2, 0.7 + 0.1 * (i % 5),
			       &disknoise_);
		device(XDEV, static_cast<size_t>(disks_), bk ? secs * 6 : 0, 2.2);

		add("dptch", secs * (60 + 400 * l));
		add("idler", secs * 90 * (1 - l));
		add("swidle", secs * 3 * l);
		set("pltocpu", 2 + 9 * l);
		set("prfp", 1 + 4 * l);
		set("prfpem", 1 + 2 * l);
		add("cpybuf", secs * 1.5 * l);
		add("slpcpybuf", secs * 0.05 * l);
		add("prdp", secs * 0.7 * l);
		add("swdnm", secs * 0.3 * l);
		add("cpuints_snd", secs * 12 * l);
		add("cpuints_rcv", secs * 12 * l);
		add("iocpuints", secs * 6 * l);
		add("ovsiohw", secs * 0.01 * l);
		add("mpbuf", secs * 2.2 * l);
		add("pbuf", secs * 1.1 * l);
		add("dmabuf", secs * 0.6 * l);

		add("aio_rd", secs * 3.2 * l);
		add("aio_rdblk", secs * 12.8 * l);
		add("aio_wr", secs * 1.4 * l);
		add("aio_wrblk", secs * 5.6 * l);
		add("faio_rd", secs * 1.1 * l);
		add("faio_rdblk", secs * 8.8 * l);
		add("faio_wr", secs * 0.5 * l);
		add("faio_wrblk", secs * 4.0 * l);
		add("aio_status", secs * 4.6 * l);
		add("aio_complete", secs * 4.1 * l);
		add("file_sblk", bwrit * 0.08);
		add("sync_sblk", bwrit * 0.17);
		add("reqblk", secs * 8 * l);
		add("oreqblk", secs * 0.4 * l);

		// Interrupts: the clock, the keyboard, two serial lines, disks.
		ints(0, secs * HZ);
		ints(1, secs * 2 * l);
		ints(3, secs * 29 * l);
		ints(4, secs * 64 * l);
		ints(14, (bread + bwrit) * 0.13);

		static const char* const names[] = {"inode_lock", "buf_hash", "proc_table", "vm_page"};
		for (size_t i = 0; i < locks_.size(); ++i) {
			double w = (i + 1) * l * secs;
			locks_[i].sleeps += static_cast<uint32_t>(w * 0.4 * noise_.around(0.3));
			locks_[i].usp += static_cast<uint32_t>(w * 0.1);
			locks_[i].acq += static_cast<uint32_t>(w * 9);
			locks_[i].ksp += static_cast<uint32_t>(w * 0.05);
			locks_[i].name = names[i];
		}
	}

	SampleRecord& rec() { return rec_; }

	// The companion data of a sample: the lock count and the records.
	std::vector<uint8_t> lockdata() const
	{
		std::vector<uint8_t> b(4 + LOCK_SIZE * locks_.size());
		svadm::putle32(b, 0, static_cast<uint32_t>(locks_.size()));
		for (size_t i = 0; i < locks_.size(); ++i) {
			const LockState& l = locks_[i];
			putlock(std::span(b).subspan(4 + LOCK_SIZE * i), l.name, static_cast<uint32_t>(i + 1), l.sleeps,
			        l.usp, l.acq, l.ksp);
		}
		return b;
	}

private:
	struct LockState {
		const char* name = "";
		uint32_t sleeps = 0, usp = 0, acq = 0, ksp = 0;
	};

	void addn(const char* field, uint32_t n)
	{
		size_t off = *fieldoffset(field);
		rec_.setword(off, rec_.word(off) + n);
	}
	void add(const char* field, double v) { addn(field, static_cast<uint32_t>(std::max(0.0, v))); }
	void set(const char* field, double v) { rec_.setword(*fieldoffset(field), static_cast<uint32_t>(v)); }

	void ints(int vec, double v)
	{
		size_t off = INTS + 4 * static_cast<size_t>(vec);
		rec_.setword(off, rec_.word(off) + static_cast<uint32_t>(v));
	}

	// Adds ops requests to device entry i of the table at base, each
	// busy for svc hundredths of a second (times the noise; the extra
	// disks have a generator of their own, so that the rest of the day
	// stays the same whatever their number).
	void device(size_t base, size_t i, double ops, double svc, Noise* noise = nullptr)
	{
		size_t e = base + DEV_SIZE * i;
		auto bump = [&](size_t off, double v) {
			rec_.setword(e + off, rec_.word(e + off) + static_cast<uint32_t>(std::max(0.0, v)));
		};
		double act = ops * svc * (noise ? *noise : noise_).around(0.2);
		bump(devoff("io_ops"), ops);
		bump(devoff("io_bcnt"), ops * 4.2);
		bump(devoff("io_act"), act);
		bump(devoff("io_resp"), act * (1.2 + 0.8 * ops / 5000));
	}

	Noise& noise_;
	Noise disknoise_;
	int disks_;
	SampleRecord rec_;
	uint64_t fsum_ = 0;
	std::array<LockState, 4> locks_{};
};

int usage()
{
	std::fputs("usage: actday [-d yyyy-mm-dd] [-s step] [-n count] [-D disks] file\n", stderr);
	return 2;
}

bool put(std::FILE* f, std::span<const uint8_t> b)
{
	return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

}  // namespace

int main(int argc, char** argv)
{
	const char* date = "2024-03-05";
	long step = 1200;
	long count = -1;
	int c;
	long disks = 1;
	while ((c = getopt(argc, argv, "d:s:n:D:")) != -1) {
		switch (c) {
		case 'd':
			date = optarg;
			break;
		case 's':
			step = std::atol(optarg);
			break;
		case 'n':
			count = std::atol(optarg);
			break;
		case 'D':
			disks = std::atol(optarg);
			break;
		default:
			return usage();
		}
	}
	// The disks and the tape share the extended table's 76 entries.
	if (optind + 1 != argc || step < 1 || disks < 1 || disks > 75)
		return usage();
	struct tm tm {};
	if (!strptime(date, "%Y-%m-%d", &tm)) {
		std::fprintf(stderr, "actday: bad date %s\n", date);
		return 2;
	}
	tm.tm_isdst = -1;
	time_t midnight = mktime(&tm);
	if (count < 0)
		count = 86400 / step;

	std::string name = argv[optind];
	std::FILE* f = std::fopen(name.c_str(), "wb");
	std::FILE* l = std::fopen((name + ".l").c_str(), "wb");
	if (!f || !l) {
		std::fprintf(stderr, "actday: %s: %s\n", name.c_str(), std::strerror(errno));
		return 1;
	}
	ActHeader head;
	head.n0 = N0;
	head.n1 = N1;
	size_t len = 0;
	auto hb = encodeheader(head, len);
	bool ok = put(f, std::span<const uint8_t>(hb).first(len));

	Noise noise;
	Machine m(noise, static_cast<int>(disks));
	bool restarted = false;
	for (long i = 0; i < count && ok; ++i) {
		time_t offset = static_cast<time_t>(i) * step;
		time_t ts = midnight + offset;
		// The interval that ends with this sample, at its middle.
		double hour = static_cast<double>((offset + 86400 - step / 2) % 86400) / 3600.0;
		if (!restarted && offset % 86400 > RESTART && i > 0) {
			// The system went down; it comes back with fresh counters
			// and the collector marks the restart.
			SampleRecord mark;
			for (size_t w : cpu_fields)
				mark.setword(w, static_cast<uint32_t>(MARK_RESTART));
			mark.setword(TS, static_cast<uint32_t>(midnight + (offset / 86400) * 86400 + RESTART));
			static constexpr uint8_t nolocks[4] = {};
			ok = put(f, mark.bytes()) && put(l, nolocks);
			m.restart();
			restarted = true;
		}
		if (i > 0)
			m.run(static_cast<double>(step), hour);
		m.rec().setword(TS, static_cast<uint32_t>(ts));
		ok = ok && put(f, m.rec().bytes()) && put(l, m.lockdata());
		if (offset % 86400 + step >= 86400)
			restarted = false;   // another day, another restart
	}
	if (std::fclose(f) != 0)
		ok = false;
	if (std::fclose(l) != 0)
		ok = false;
	if (!ok) {
		std::fprintf(stderr, "actday: %s: %s\n", name.c_str(), std::strerror(errno));
		return 1;
	}
	return 0;
}
