#include "daily.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "collect.h"
#include "io.h"
#include "root.h"

namespace actcol {

namespace {

constexpr const char* SADIR = "/usr/adm/sa";
constexpr uint64_t HEADSIZE = 16;
constexpr uint64_t RECSIZE = actrep::SAMPLE_SIZE;

// The header this collector writes: first form, full-size records, no
// basic device table.
std::array<uint8_t, 16> ourheader()
{
	size_t len = 0;
	return actrep::encodeheader(actrep::ActHeader{}, len);
}

// True when b (the first bytes of a file) is this collector's header:
// either magic, the full record size and no basic device table.
bool isourheader(std::span<const uint8_t> b)
{
	if (b.size() < HEADSIZE)
		return false;
	uint32_t magic = svadm::getle32(b, 0);
	return (magic == actrep::MAGIC_A || magic == actrep::MAGIC_B) && svadm::getle32(b, 4) == RECSIZE &&
	       svadm::getle32(b, 8) == 0 && svadm::getle32(b, 12) == 0;
}

// yyyymmdd of ts in local time.
int daykey(time_t ts)
{
	struct tm tm;
	if (!localtime_r(&ts, &tm))
		return 0;
	return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

svadm::UniqueFd openrw(const std::string& name)
{
	return svadm::UniqueFd(::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
}

}  // namespace

bool makedir(const char* progname, const std::string& dir)
{
	// Each directory from the top down; one that is there already (as a
	// directory or a link to one) gives EEXIST.  The first other failure
	// is the reason: the ones below it only fail because of it.
	std::string failed;
	int err = 0;
	for (size_t i = 1; i <= dir.size(); i++) {
		if (i < dir.size() && dir[i] != '/')
			continue;
		std::string d = dir.substr(0, i);
		if (::mkdir(d.c_str(), 0755) == 0 || errno == EEXIST) {
			if (i == dir.size())
				return true;
		} else if (err == 0) {
			err = errno;
			failed = d;
		}
	}
	if (err == 0)
		return true;   // an empty name: nothing to make
	std::fprintf(stderr, "%s: %s: %s\n", progname, failed.c_str(), std::strerror(err));
	return false;
}

std::string dailydir()
{
	return svadm::rootpath(SADIR);
}

std::string dailyname(const std::string& dir, time_t ts)
{
	struct tm tm = {};
	localtime_r(&ts, &tm);
	char dd[8];
	std::snprintf(dd, sizeof dd, "%.2d", tm.tm_mday);
	return dir + "/sa" + dd;
}

time_t nextslot(time_t from, long t)
{
	struct tm tm;
	localtime_r(&from, &tm);
	tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
	tm.tm_isdst = -1;
	time_t midnight = mktime(&tm);
	tm.tm_mday++;
	tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
	tm.tm_isdst = -1;
	time_t next = mktime(&tm);
	if (midnight == -1 || next == -1 || from < midnight)
		return from + t;
	time_t slot = midnight + ((from - midnight) / t + 1) * t;
	return slot < next ? slot : next;
}

int DailyFiles::fail(const std::string& name, int err)
{
	std::fprintf(stderr, "%s: %s: %s\n", prog_, name.c_str(), std::strerror(err));
	return 1;
}

void DailyFiles::close()
{
	act_.reset();
	comp_.reset();
	day_ = -1;
}

int DailyFiles::append(const actrep::SampleRecord& rec, uint64_t btime)
{
	int status = add(rec, btime);
	return status | sync();
}

int DailyFiles::add(const actrep::SampleRecord& rec, uint64_t btime)
{
	auto ts = static_cast<time_t>(rec.word(actrep::TS));
	int day = daykey(ts);
	int status = 0;
	if (act_ && day != day_) {
		// The first sample of a new day closes the old one as well.
		if (day > day_)
			status |= put(rec);
		status |= sync();
		close();
	}
	if (!act_ && open(dailyname(dir_, ts) + suffix_, day, btime) != 0) {
		close();
		return 1;
	}
	return status | put(rec);
}

int DailyFiles::open(const std::string& name, int day, uint64_t btime)
{
	name_ = name;
	if (!makedir(prog_, dir_))
		return 1;
	act_ = openrw(name);
	if (!act_)
		return fail(name, errno);
	comp_ = openrw(name + ".l");
	if (!comp_)
		return fail(name + ".l", errno);
	day_ = day;

	struct stat st;
	if (::fstat(act_.get(), &st) < 0)
		return fail(name, errno);
	auto size = static_cast<uint64_t>(st.st_size);
	std::array<uint8_t, HEADSIZE> head{};
	std::array<uint8_t, HEADSIZE> ours = ourheader();
	bool fresh = false;
	if (size < HEADSIZE) {
		// Empty, or a header cut short as it was being written.
		if (size > 0 && !svadm::preadfull(act_.get(), std::span(head).first(size), 0))
			return fail(name, errno);
		if (std::memcmp(head.data(), ours.data(), size) != 0) {
			std::fprintf(stderr, "%s: %s: not an activity file of this collector\n", prog_, name.c_str());
			return 1;
		}
		fresh = true;
	} else {
		if (!svadm::preadfull(act_.get(), head, 0))
			return fail(name, errno);
		if (!isourheader(head)) {
			std::fprintf(stderr, "%s: %s: not an activity file of this collector\n", prog_, name.c_str());
			return 1;
		}
	}

	uint64_t records = fresh ? 0 : (size - HEADSIZE) / RECSIZE;
	bool restart = false;
	if (records > 0) {
		actrep::SampleRecord last;
		if (!svadm::preadfull(act_.get(), last.bytes(), HEADSIZE + (records - 1) * RECSIZE))
			return fail(name, errno);
		auto lastts = static_cast<time_t>(last.word(actrep::TS));
		if (daykey(lastts) < day) {
			// Left from the same day of an earlier month.
			fresh = true;
			records = 0;
		} else {
			restart = btime != 0 && static_cast<uint64_t>(lastts) < btime;
		}
	}
	if (fresh) {
		if (::ftruncate(act_.get(), 0) < 0 || ::ftruncate(comp_.get(), 0) < 0)
			return fail(name, errno);
		if (!svadm::pwritefull(act_.get(), ours, 0) || ::fsync(act_.get()) < 0)
			return fail(name, errno);
	}
	actsize_ = HEADSIZE + records * RECSIZE;
	if (!fresh && actsize_ != size && ::ftruncate(act_.get(), static_cast<off_t>(actsize_)) < 0)
		return fail(name, errno);
	if (mendcompanion(records) != 0)
		return 1;
	actsynced_ = actsize_;
	compsynced_ = compsize_;
	if (restart) {
		actrep::SampleRecord mark;
		fillrestart(static_cast<time_t>(btime), mark);
		return put(mark);
	}
	return 0;
}

// Makes the companion hold exactly one entry per record: entries beyond
// the records, or an entry cut short, are dropped; missing entries are
// added with a lock count of 0.
int DailyFiles::mendcompanion(uint64_t records)
{
	std::string name = name_ + ".l";
	struct stat st;
	if (::fstat(comp_.get(), &st) < 0)
		return fail(name, errno);
	auto size = static_cast<uint64_t>(st.st_size);
	uint64_t pos = 0, n = 0;
	while (n < records && pos + 4 <= size) {
		std::array<uint8_t, 4> w;
		if (!svadm::preadfull(comp_.get(), w, pos))
			return fail(name, errno);
		int32_t count = svadm::getle32s(w, 0);
		if (count < 0 || pos + 4 + actrep::LOCK_SIZE * static_cast<uint64_t>(count) > size)
			break;
		pos += 4 + actrep::LOCK_SIZE * static_cast<uint64_t>(count);
		n++;
	}
	if (pos != size && ::ftruncate(comp_.get(), static_cast<off_t>(pos)) < 0)
		return fail(name, errno);
	if (n < records) {
		std::vector<uint8_t> zeros((records - n) * 4);
		if (!svadm::pwritefull(comp_.get(), zeros, pos))
			return fail(name, errno);
		pos += zeros.size();
	}
	if (::fsync(comp_.get()) < 0)
		return fail(name, errno);
	compsize_ = pos;
	return 0;
}

// Appends one record and its companion entry, to be synced by sync().
// A write that fails is taken back, so the files stay whole records in
// step.
int DailyFiles::put(const actrep::SampleRecord& rec)
{
	if (!svadm::pwritefull(act_.get(), rec.bytes(), actsize_)) {
		int e = errno;
		(void)::ftruncate(act_.get(), static_cast<off_t>(actsize_));
		return fail(name_, e);
	}
	static constexpr std::array<uint8_t, 4> nolocks{};
	if (!svadm::pwritefull(comp_.get(), nolocks, compsize_)) {
		int e = errno;
		(void)::ftruncate(comp_.get(), static_cast<off_t>(compsize_));
		(void)::ftruncate(act_.get(), static_cast<off_t>(actsize_));
		return fail(name_ + ".l", e);
	}
	actsize_ += RECSIZE;
	compsize_ += 4;
	return 0;
}

// The companion is not synced: all it holds is a lock count of 0 per
// record, which is what the next open puts back for any entry a stop
// took from it.
int DailyFiles::sync()
{
	if (!act_ || (actsize_ == actsynced_ && compsize_ == compsynced_))
		return 0;
	if (::fdatasync(act_.get()) < 0) {
		// What was not synced is taken back.
		int e = errno;
		(void)::ftruncate(comp_.get(), static_cast<off_t>(compsynced_));
		(void)::ftruncate(act_.get(), static_cast<off_t>(actsynced_));
		actsize_ = actsynced_;
		compsize_ = compsynced_;
		return fail(name_, e);
	}
	actsynced_ = actsize_;
	compsynced_ = compsize_;
	return 0;
}

void DailyFiles::keep()
{
	actsynced_ = actsize_;
	compsynced_ = compsize_;
}

int DailySet::append(const actrep::SampleRecord& rec, const std::vector<CpuLine>& cpus, uint64_t btime)
{
	// Every file gets its writes before the sync, which then finds the
	// whole sample to commit at once.
	int status = all_.add(rec, btime);
	actrep::SampleRecord own = rec;
	std::vector<DailyFiles*> written;
	for (const CpuLine& c : cpus) {
		auto it = cpus_.try_emplace(c.id, prog_, dir_, "." + std::to_string(c.id + 1)).first;
		setcputimes(own, c.times);
		status |= it->second.add(own, btime);
		written.push_back(&it->second);
	}
	// Only the whole system's file waits for the medium: a sync costs
	// more than the sample itself, and on the usual file systems the day
	// file's sync commits the others' appends with it.
	status |= all_.sync();
	for (DailyFiles* f : written)
		f->keep();
	return status;
}

std::optional<actrep::SampleRecord> lastrecord(const std::string& name)
{
	svadm::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
	struct stat st;
	std::array<uint8_t, HEADSIZE> head;
	if (!fd || ::fstat(fd.get(), &st) < 0 || !svadm::preadfull(fd.get(), head, 0) || !isourheader(head))
		return std::nullopt;
	uint64_t records = (static_cast<uint64_t>(st.st_size) - HEADSIZE) / RECSIZE;
	actrep::SampleRecord last;
	if (records == 0 || !svadm::preadfull(fd.get(), last.bytes(), HEADSIZE + (records - 1) * RECSIZE))
		return std::nullopt;
	return last;
}

svadm::UniqueFd collectorlock(const char* progname, const std::string& dir, bool& busy)
{
	busy = false;
	if (!makedir(progname, dir))
		return svadm::UniqueFd();
	std::string name = dir + "/actcol.lock";
	svadm::UniqueFd fd = openrw(name);
	if (!fd) {
		std::fprintf(stderr, "%s: %s: %s\n", progname, name.c_str(), std::strerror(errno));
		return fd;
	}
	if (::flock(fd.get(), LOCK_EX | LOCK_NB) < 0) {
		busy = errno == EWOULDBLOCK;
		if (!busy)
			std::fprintf(stderr, "%s: %s: %s\n", progname, name.c_str(), std::strerror(errno));
		fd.reset();
	}
	return fd;
}

}  // namespace actcol
