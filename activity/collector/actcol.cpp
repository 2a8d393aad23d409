// actcol: the activity collector.
//
//	actcol t n [cpu [ofile]]   n samples t seconds apart, the first at
//	                           once, on standard output as a live stream
//	actcol -d t [n]            samples into the daily files under
//	                           /usr/adm/sa, every t seconds by the clock
//	                           from midnight, n of them or until stopped
//
// cpu is "A" for all processors (the default) or N for processor N - 1.
// actrep names its recording file as ofile, and writes it itself; the
// collector takes the name and leaves it alone.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "collect.h"
#include "daily.h"
#include "io.h"
#include "pause.h"
#include "procfs.h"
#include "record.h"
#include "root.h"

namespace {

using namespace actcol;

const char* prog = "actcol";

constexpr int64_t NSEC = 1000000000;

int usage()
{
	std::fprintf(stderr, "usage: %s t n [cpu [ofile]]\n       %s -d t [n]\n", prog, prog);
	return 2;
}

// A count or a number of seconds: decimal digits, 1 to INT_MAX.
bool positive(std::string_view s, long& v)
{
	auto r = std::from_chars(s.data(), s.data() + s.size(), v);
	return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 1 && v <= INT_MAX &&
	       s.find_first_not_of("0123456789") == std::string_view::npos;
}

Units units()
{
	Units u;
	long hz = sysconf(_SC_CLK_TCK);
	long page = sysconf(_SC_PAGESIZE);
	u.hz = hz > 0 ? hz : 100;
	u.pagesize = page > 0 ? page : 4096;
	return u;
}

// The time of day in seconds from the same clock the waits use (time()
// may read a coarser clock that is still in the second before).
time_t now()
{
	return static_cast<time_t>(realtime() / NSEC);
}

// How often the queues are looked at between samples: never where the
// kernel keeps pressure totals, else once a second; and ten times a
// second in a live stream of intervals under a minute, whose queue
// lengths and free memory are then averaged over the interval rather
// than taken at its end.
int64_t lookstep(const Collector& c, long t, bool live)
{
	if (live && t < 60)
		return NSEC / 10;
	return c.pressure() ? 0 : NSEC;
}

// The live stream: header, then per sample the record and a lock count
// of 0.  A reader that goes away ends the run quietly; any other write
// error is reported.
int stream(long t, long n, int cpu)
{
	Collector c(procdir(), cpu, units());
	auto writeout = [](std::span<const uint8_t> b) {
		if (svadm::writefull(1, b))
			return -1;
		if (errno == EPIPE)
			return 0;
		std::fprintf(stderr, "%s: stdout: %s\n", prog, std::strerror(errno));
		return 1;
	};
	size_t hlen = 0;
	auto head = actrep::encodeheader(actrep::ActHeader{}, hlen);
	if (int st = writeout(std::span(head).first(hlen)); st >= 0)
		return st;

	std::vector<uint8_t> out(actrep::SAMPLE_SIZE + 4);
	actrep::SampleRecord rec;
	int64_t start = monotonic(), step = lookstep(c, t, true);
	for (long i = 0; i < n; i++) {
		if (i > 0) {
			// (a wait of more than 150 years is cut to that)
			int64_t secs = std::min<int64_t>(int64_t{i} * t, int64_t{5000000000});
			if (pause(c, 1, CLOCK_MONOTONIC, start + secs * NSEC, step) != Woke::due)
				return 0;
		}
		if (stopped())
			return 0;
		c.take(now(), monotonic(), rec);
		std::copy(rec.bytes().begin(), rec.bytes().end(), out.begin());
		if (int st = writeout(out); st >= 0)
			return st;
	}
	return 0;
}

int daily(long t, long n)
{
	bool busy = false;
	svadm::UniqueFd lock = collectorlock(prog, dailydir(), busy);
	if (!lock)
		return busy ? 0 : 1;   // another collector is at work

	const std::string& dir = procdir();
	Collector c(dir, -1, units());
	uint64_t btime = readstat(dir).btime;
	// A collector started again in the same boot continues the sums it
	// keeps itself, so they never go back within a day's file.
	if (auto last = lastrecord(dailyname(dailydir(), now())); last && last->marker() == 0 &&
	    last->word(actrep::TS) >= btime)
		c.seed(storedqueues(*last));

	DailySet files(prog, dailydir());
	actrep::SampleRecord rec;
	int64_t step = lookstep(c, t, false);
	int status = 0;
	for (long i = 0; n == 0 || i < n; i++) {
		if (i > 0 && pause(c, -1, CLOCK_REALTIME, nextslot(now(), t) * NSEC, step) != Woke::due)
			break;
		if (stopped())
			break;
		const Readings& r = c.take(now(), monotonic(), rec);
		status |= files.append(rec, r.stat.cpus, r.stat.btime);
	}
	return status;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc > 0 && argv[0])
		prog = argv[0];
	svadm::rootinit();
	std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
	long t = 0, n = 0;
	catchsignals();

	if (!args.empty() && args[0] == "-d") {
		if (args.size() < 2 || args.size() > 3 || !positive(args[1], t) || (args.size() == 3 && !positive(args[2], n)))
			return usage();
		return daily(t, n);
	}
	if (args.size() < 2 || args.size() > 4 || !positive(args[0], t) || !positive(args[1], n))
		return usage();
	int cpu = -1;
	if (args.size() >= 3 && args[2] != "A") {
		long p = 0;
		if (!positive(args[2], p))
			return usage();
		cpu = static_cast<int>(p - 1);
	}
	return stream(t, n, cpu);
}
