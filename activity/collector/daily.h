// The daily activity files: /usr/adm/sa/saDD and its companion saDD.l,
// DD the day of the month in local time, and beside them saDD.N with
// saDD.N.l for each online processor N - 1 (N counted from 1, as the
// reports' -P counts), which hold the same records with that processor's
// own times.
//
// Each pair of files keeps the same contract on its own.  Every sample is
// appended to the files of its own day as two writes, the record and then
// its companion data (a lock count of 0), and once the sample is in all
// of them the whole system's activity file is synced; the processors'
// files are left to the kernel's writeback (on ext4's default ordered
// mode that sync commits their appends too; elsewhere a power cut may
// take a processor file's latest samples).  A sudden stop may leave any
// of those writes undone or cut short, in any file: at most a record cut
// short at the end, or a companion an entry behind or ahead of its
// records, never a shifted file.  Opening a day's files mends what such a
// stop left: a cut-short last record is dropped and the companion is
// brought back in step with the records (so a companion, whose entries
// are all a count of 0, needs no sync of its own).  A file whose last
// record is of an earlier day (the same day of an earlier month) is begun
// afresh.  The first sample appended after the system restarted is
// preceded by a restart marker stamped with the boot time.  When a
// sample is of a later day than the one before it, it is written to the
// old day's files too, so that the last interval of each day is there.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fd.h"
#include "procfs.h"
#include "record.h"

namespace actcol {

// The directory of the daily files: /usr/adm/sa under the root prefix.
std::string dailydir();

// The activity file of the day of ts in dir: dir + "/saDD".
std::string dailyname(const std::string& dir, time_t ts);

// The time of the next sample after from: the next multiple of t seconds
// after local midnight, and at the latest the next midnight, whose sample
// closes the day.
time_t nextslot(time_t from, long t);

// One pair of daily files: saDD + suffix and its companion.
class DailyFiles {
public:
	// dir: the directory of the files, created when it is missing.
	DailyFiles(const char* progname, std::string dir, std::string suffix = {})
		: prog_(progname), dir_(std::move(dir)), suffix_(std::move(suffix))
	{
	}

	// Appends rec (a sample stamped with its ts) to its day's files and
	// syncs them; btime is the boot time (0 when unknown).  Returns 0, or
	// 1 after printing what failed.
	int append(const actrep::SampleRecord& rec, uint64_t btime);

	// append in two steps: add writes, sync makes the writes since the
	// last sync durable, or takes them back when it cannot.  keep in
	// place of sync accepts the writes as they are and leaves them to the
	// kernel's writeback.
	int add(const actrep::SampleRecord& rec, uint64_t btime);
	int sync();
	void keep();

private:
	int open(const std::string& name, int day, uint64_t btime);
	int mendcompanion(uint64_t records);
	int put(const actrep::SampleRecord& rec);
	int fail(const std::string& name, int err);
	void close();

	const char* prog_;
	std::string dir_;
	std::string suffix_;
	svadm::UniqueFd act_, comp_;
	std::string name_;
	int day_ = -1;          // yyyymmdd of the open files
	uint64_t actsize_ = 0;  // bytes of the activity file
	uint64_t compsize_ = 0; // bytes of the companion
	uint64_t actsynced_ = 0, compsynced_ = 0;   // the same at the last sync
};

// All the daily files of a sample: the whole system's and one pair per
// online processor.  A processor's pair is begun when it is first seen
// online; while it is offline its files get no records.
class DailySet {
public:
	DailySet(const char* progname, std::string dir) : prog_(progname), dir_(std::move(dir)), all_(prog_, dir_) {}

	// Appends rec, the whole system's sample, to saDD, and to each saDD.N
	// the same record with the times of processor N - 1 (cpus, as the
	// sample read them), and syncs saDD.  Returns 0, or 1 after printing
	// what failed; a failed pair does not keep the others from their
	// record.
	int append(const actrep::SampleRecord& rec, const std::vector<CpuLine>& cpus, uint64_t btime);

private:
	const char* prog_;
	std::string dir_;
	DailyFiles all_;
	std::map<int, DailyFiles> cpus_;   // by processor number
};

// Creates dir and its missing parents.  Returns true when dir is there;
// otherwise prints which directory could not be made and why.
bool makedir(const char* progname, const std::string& dir);

// The last whole record of the activity file name, when it is a file of
// this collector's format that holds one.
std::optional<actrep::SampleRecord> lastrecord(const std::string& name);

// Takes the collector lock, dir + "/actcol.lock", creating the directory
// when needed.  Returns the held lock, or an invalid descriptor when
// another collector holds it (busy set) or when the directory or the
// lock cannot be made (busy clear, after printing why).
svadm::UniqueFd collectorlock(const char* progname, const std::string& dir, bool& busy);

}  // namespace actcol
