// colbench: the processor time of one collector sample beside its floor.
//
//	colbench [rounds [dir]]
//
// Each round reads every file of a sample as plainly as it can be read
// (open, read to the end, close; the /proc directory listed), then takes
// a sample as actcol does (the same reads, parsed, and the record
// filled), each timed on the process's CPU clock, which counts the
// kernel's time for the process as well as its own.  With dir, as many
// rounds more append a sample each to daily files there as actcol -d
// does (saDD and one saDD.N per processor, saDD synced), timed the same
// way.  Prints the median microseconds of each and the ratios to the
// reading.  The /proc
// read is $ACTCOL_PROC when set, as for actcol.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "collect.h"
#include "daily.h"
#include "procfs.h"
#include "record.h"

namespace {

double cpuus()
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Reads what a sample reads, and nothing more is done with it.
size_t floorround(const std::string& dir)
{
	static char buf[65536];
	size_t total = 0;
	for (std::string_view rel : actcol::samplefiles) {
		std::string path = dir + "/" + std::string(rel);
		if (rel == ".") {
			if (DIR* d = opendir(dir.c_str())) {
				while (readdir(d))
					total++;
				closedir(d);
			}
			continue;
		}
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		ssize_t n;
		while ((n = read(fd, buf, sizeof buf)) > 0)
			total += static_cast<size_t>(n);
		close(fd);
	}
	return total;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
	int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
	if (rounds < 1)
		rounds = 1;
	const std::string& dir = actcol::procdir();
	long hz = sysconf(_SC_CLK_TCK), page = sysconf(_SC_PAGESIZE);
	actcol::Units u{.hz = hz > 0 ? hz : 100, .pagesize = page > 0 ? page : 4096};
	actcol::Collector c(dir, -1, u);
	actrep::SampleRecord rec;
	std::vector<double> floor, sample, write;
	std::optional<actcol::DailySet> files;
	if (argc > 2)
		files.emplace("colbench", argv[2]);
	size_t bytes = 0, ncpu = 0;
	for (int i = 0; i < rounds; i++) {
		double a = cpuus();
		bytes = floorround(dir);
		double b = cpuus();
		c.take(time(nullptr), static_cast<int64_t>(i) * 1000000000, rec);
		floor.push_back(b - a);
		sample.push_back(cpuus() - b);
	}
	// The writes in rounds of their own, so that their syncs do not
	// slow the reads measured above.
	for (int i = 0; files && i < rounds; i++) {
		const actcol::Readings& r = c.take(time(nullptr), static_cast<int64_t>(rounds + i) * 1000000000, rec);
		ncpu = r.stat.cpus.size();
		double a = cpuus();
		files->append(rec, r.stat.cpus, r.stat.btime);
		write.push_back(cpuus() - a);
	}
	double f = median(floor), s = median(sample);
	std::printf("rounds %d, %zu bytes and entries a round, pressure totals: %s\n", rounds, bytes,
	            c.pressure() ? "yes" : "no");
	std::printf("reading the files   %8.1f us\n", f);
	std::printf("taking a sample     %8.1f us\n", s);
	std::printf("sample / reading    %8.2f (target: at most 2)\n", f > 0 ? s / f : 0.0);
	if (files) {
		double w = median(write);
		std::printf("writing %3zu files   %8.1f us (saDD and saDD.1 to saDD.%zu, with companions, saDD synced)\n",
		            2 * (ncpu + 1), w, ncpu);
		std::printf("sample and writing / reading %5.2f\n", f > 0 ? (s + w) / f : 0.0);
	}
	return 0;
}
