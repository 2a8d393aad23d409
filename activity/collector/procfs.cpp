#include "procfs.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fd.h"

namespace actcol {

namespace {

constexpr size_t MAXPROCFILE = 64u << 20;
constexpr std::string_view SEP = " \t\n\r";

// Splits text into lines and lines into blank-separated words.
class Lines {
public:
	explicit Lines(std::string_view text) : rest_(text) {}
	bool next(std::string_view& line)
	{
		if (rest_.empty())
			return false;
		size_t nl = rest_.find('\n');
		line = rest_.substr(0, nl);
		rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
		return true;
	}

private:
	std::string_view rest_;
};

// Takes the next word of s (blanks, tabs and line ends separate words)
// into w.
// Returns false when s has no more words.
bool word(std::string_view& s, std::string_view& w)
{
	size_t b = s.find_first_not_of(SEP);
	if (b == std::string_view::npos) {
		s = {};
		return false;
	}
	size_t e = s.find_first_of(SEP, b);
	w = s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
	s = e == std::string_view::npos ? std::string_view() : s.substr(e);
	return true;
}

// Reads w, all of it, as an unsigned decimal number.
bool number(std::string_view w, uint64_t& v)
{
	if (w.empty())
		return false;
	auto r = std::from_chars(w.data(), w.data() + w.size(), v);
	return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// The next word of s as a number, or 0 when it is missing or not one.
uint64_t nextnum(std::string_view& s)
{
	std::string_view w;
	uint64_t v = 0;
	if (!word(s, w) || !number(w, v))
		return 0;
	return v;
}

bool isnumber(std::string_view w)
{
	uint64_t v;
	return number(w, v);
}

}  // namespace

const std::string& procdir()
{
	static const std::string dir = [] {
		const char* p = secure_getenv("ACTCOL_PROC");
		return std::string(p && *p ? p : "/proc");
	}();
	return dir;
}

bool readprocfile(const std::string& dir, std::string_view rel, std::string& text)
{
	std::string path = dir;
	path += '/';
	path += rel;
	svadm::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
	text.clear();
	if (!fd)
		return false;
	char buf[16384];
	for (;;) {
		ssize_t n = ::read(fd.get(), buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return false;
		if (n == 0)
			return true;
		if (text.size() + static_cast<size_t>(n) > MAXPROCFILE)
			return false;
		text.append(buf, static_cast<size_t>(n));
	}
}

const CpuTimes* StatInfo::cpu(int id) const
{
	for (const CpuLine& c : cpus)
		if (c.id == id)
			return &c.times;
	return nullptr;
}

StatInfo readstat(const std::string& dir)
{
	StatInfo st;
	std::string text;
	if (!readprocfile(dir, "stat", text))
		return st;
	st.found = true;
	Lines lines(text);
	std::string_view line, key;
	while (lines.next(line)) {
		if (!word(line, key))
			continue;
		if (key.starts_with("cpu")) {
			uint64_t id = 0;
			bool one = key.size() > 3 && number(key.substr(3), id) && id < INT_MAX;
			if (key != "cpu" && !one)
				continue;
			// user nice system idle iowait irq softirq steal (guest
			// time is already inside user and nice)
			std::array<uint64_t, 8> v{};
			for (auto& x : v)
				x = nextnum(line);
			CpuTimes t{.user = v[0] + v[1], .sys = v[2] + v[5] + v[6], .wio = v[4], .idle = v[3] + v[7]};
			if (one)
				st.cpus.push_back({static_cast<int>(id), t});
			else
				st.all = t;
		} else if (key == "ctxt") {
			st.ctxt = nextnum(line);
		} else if (key == "processes") {
			st.processes = nextnum(line);
		} else if (key == "btime") {
			st.btime = nextnum(line);
		} else if (key == "procs_running") {
			st.running = nextnum(line);
		} else if (key == "procs_blocked") {
			st.blocked = nextnum(line);
		}
	}
	return st;
}

namespace {

// The total of the "some" line of a pressure file:
// "some avg10=0.00 avg60=0.00 avg300=0.00 total=12345".
bool stalltotal(const std::string& dir, std::string_view rel, uint64_t& total)
{
	std::string text;
	if (!readprocfile(dir, rel, text))
		return false;
	Lines lines(text);
	std::string_view line, w;
	while (lines.next(line)) {
		if (!word(line, w) || w != "some")
			continue;
		while (word(line, w))
			if (w.starts_with("total=") && number(w.substr(6), total))
				return true;
	}
	return false;
}

}  // namespace

Stalls readpressure(const std::string& dir)
{
	Stalls s;
	s.found = stalltotal(dir, "pressure/cpu", s.cpu);
	if (s.found) {
		stalltotal(dir, "pressure/io", s.io);
		stalltotal(dir, "pressure/memory", s.memory);
	}
	return s;
}

VmInfo readvmstat(const std::string& dir)
{
	VmInfo vm;
	std::string text;
	if (!readprocfile(dir, "vmstat", text))
		return vm;
	vm.found = true;
	Lines lines(text);
	std::string_view line, key;
	while (lines.next(line)) {
		if (!word(line, key))
			continue;
		if (key == "pswpin")
			vm.pswpin = nextnum(line);
		else if (key == "pswpout")
			vm.pswpout = nextnum(line);
		else if (key == "pgfault")
			vm.pgfault = nextnum(line);
		else if (key == "pgmajfault")
			vm.pgmajfault = nextnum(line);
	}
	return vm;
}

MemInfo readmeminfo(const std::string& dir)
{
	MemInfo m;
	std::string text;
	if (!readprocfile(dir, "meminfo", text))
		return m;
	m.found = true;
	Lines lines(text);
	std::string_view line, key;
	while (lines.next(line)) {
		if (!word(line, key))
			continue;
		if (key == "MemFree:")
			m.memfree = nextnum(line);
		else if (key == "MemAvailable:")
			m.memavailable = nextnum(line);
		else if (key == "SwapFree:")
			m.swapfree = nextnum(line);
		else if (key == "CommitLimit:")
			m.commitlimit = nextnum(line);
		else if (key == "Committed_AS:")
			m.committed = nextnum(line);
	}
	return m;
}

Interrupts readinterrupts(const std::string& dir)
{
	Interrupts ints{};
	std::string text;
	if (!readprocfile(dir, "interrupts", text))
		return ints;
	Lines lines(text);
	std::string_view line, w;
	// The heading names one column per processor; a numbered line has
	// that many counts, then the controller and the handlers' names.
	size_t columns = 0;
	if (lines.next(line))
		while (word(line, w))
			if (w.starts_with("CPU"))
				columns++;
	while (lines.next(line)) {
		uint64_t vec;
		if (!word(line, w) || !w.ends_with(':') || !number(w.substr(0, w.size() - 1), vec) || vec >= ints.size())
			continue;
		uint64_t sum = 0, v;
		for (size_t i = 0; (columns == 0 || i < columns) && word(line, w) && number(w, v); i++)
			sum += v;
		ints[vec] = sum;
	}
	return ints;
}

namespace {

// A name of the form base + digits, or base + "p" + digits, where base
// ends in a digit in the second form (nvme0n1p1, mmcblk0p2).
bool ispartof(std::string_view name, std::string_view base)
{
	if (name.size() <= base.size() || !name.starts_with(base))
		return false;
	std::string_view rest = name.substr(base.size());
	if (rest[0] == 'p' && !base.empty() && base.back() >= '0' && base.back() <= '9')
		rest.remove_prefix(1);
	return isnumber(rest);
}

bool isramorloop(std::string_view name)
{
	for (std::string_view p : {"loop", "ram", "zram"})
		if (name.starts_with(p) && isnumber(name.substr(p.size())))
			return true;
	return false;
}

}  // namespace

std::vector<Disk> readdiskstats(const std::string& dir)
{
	std::vector<Disk> all;
	std::string text;
	if (!readprocfile(dir, "diskstats", text))
		return all;
	Lines lines(text);
	std::string_view line;
	while (lines.next(line)) {
		Disk d;
		// major minor name, then: reads, merged, sectors, ms reading,
		// writes, merged, sectors, ms writing, in flight, ms doing I/O,
		// weighted ms, and on newer kernels discard and flush figures.
		std::string_view major, minor, name;
		if (!word(line, major) || !word(line, minor) || !word(line, name) || !isnumber(major) || !isnumber(minor))
			continue;
		std::array<uint64_t, 11> v{};
		for (auto& x : v)
			x = nextnum(line);
		d.name = name;
		d.reads = v[0];
		d.rsect = v[2];
		d.writes = v[4];
		d.wsect = v[6];
		d.ioticks = v[9];
		d.queuetime = v[10];
		d.stacked = name.starts_with("dm-") || (name.starts_with("md") && isnumber(name.substr(2)));
		all.push_back(std::move(d));
	}
	std::vector<Disk> disks;
	for (const Disk& d : all) {
		if (isramorloop(d.name))
			continue;
		bool part = false;
		for (const Disk& o : all)
			part = part || ispartof(d.name, o.name);
		if (!part)
			disks.push_back(d);
	}
	return disks;
}

namespace {

// The numbers of a small one-line file such as sys/fs/file-nr.
std::array<uint64_t, 3> numbers(const std::string& dir, std::string_view rel)
{
	std::array<uint64_t, 3> v{};
	std::string text;
	if (!readprocfile(dir, rel, text))
		return v;
	std::string_view s = text;
	for (auto& x : v)
		x = nextnum(s);
	return v;
}

}  // namespace

Tables readtables(const std::string& dir)
{
	Tables t;
	auto f = numbers(dir, "sys/fs/file-nr");
	t.files = f[0] >= f[1] ? f[0] - f[1] : 0;
	t.filemax = f[2];
	auto i = numbers(dir, "sys/fs/inode-nr");
	t.inodenr = i[0];
	t.inodes = i[0] >= i[1] ? i[0] - i[1] : 0;
	t.pidmax = numbers(dir, "sys/kernel/pid_max")[0];

	std::string text;
	if (readprocfile(dir, "locks", text)) {
		Lines lines(text);
		std::string_view line, w;
		// "N: POSIX ..." is a lock; "N: -> POSIX ..." a request waiting for it.
		while (lines.next(line))
			if (word(line, w) && word(line, w) && w != "->")
				t.locks++;
	}

	if (DIR* d = ::opendir(dir.c_str())) {
		while (dirent* e = ::readdir(d))
			if (isnumber(e->d_name))
				t.procs++;
		::closedir(d);
	}
	return t;
}

}  // namespace actcol
