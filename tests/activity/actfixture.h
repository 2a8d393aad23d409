// Activity files for tests, built from named fields.
//
// A test says what the file holds and the builder writes the bytes:
//
//	auto f = ActFile::first()
//		.sample("08:00:00", {{"cpu_idle", 100}})
//		.sample("08:05:00", {{"cpu_idle", 200}, {"scall", 3000}})
//		.marker(actrep::MARK_RESTART, "08:07:00");
//	f.write(tree, "/usr/adm/sa/sa05");   // and sa05.l, the companion
//
// Field names are those of actrep::fieldoffset ("scall", "ints[3]",
// "dev[1].io_act").  Times are hh:mm:ss on the fixture day, 2024-03-05,
// in UTC (tests run with TZ=UTC).  The same content is available as the
// live stream the collector sends, and installcollector() puts a stand-in
// collector in a test tree that sends it.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "run.h"
#include "tree.h"

namespace acttest {

// 2024-03-05 00:00:00 UTC.
inline constexpr time_t FIXTURE_DAY = 1709596800;

// Seconds since the epoch of "hh:mm:ss" (or "hh:mm") on the fixture day.
time_t at(std::string_view hhmmss);

struct Field {
	std::string name;   // as actrep::fieldoffset spells it
	uint32_t value;
};

struct Lock {
	std::string name;
	uint32_t id = 0;
	uint32_t sleeps = 0;
	uint32_t usp_sl = 0;
	uint32_t sp_acq = 0;
	uint32_t ksp_sl = 0;
};

class ActFile {
public:
	// A first-form file: magic, block size, N0, N1 in a 16-byte header.
	static ActFile first(int32_t blocksize = actrep::SAMPLE_SIZE, int32_t n0 = 0, int32_t n1 = 0,
	                     uint32_t magic = actrep::MAGIC_A);
	// A second-form file: N0, N1 in an 8-byte header; the block size is
	// 460 + 16 x (N0 + N1).
	static ActFile second(int32_t n0, int32_t n1);

	// Appends a sample stamped hh:mm:ss with the fields given (the rest
	// zero) and its companion data (none: a lock count of 0).
	ActFile& sample(std::string_view time, std::initializer_list<Field> fields = {},
	                std::vector<Lock> locks = {});
	// The same with the time stamp in seconds since the epoch.
	ActFile& sampleat(time_t ts, std::initializer_list<Field> fields = {},
	                  std::vector<Lock> locks = {});
	// Appends a marker record (actrep::MARK_RESTART and the others).
	ActFile& marker(int32_t code, std::string_view time);

	// Changes the record appended last.
	ActFile& set(std::string_view field, uint32_t value);
	ActFile& locks(std::vector<Lock> locks);
	// Stores count as the lock count whatever records follow it.
	ActFile& lockcount(int32_t count);

	// The companion holds data for the first n records only.
	ActFile& companionends(size_t n);
	// The file ends n bytes into the last record.
	ActFile& cutlast(size_t n);

	const actrep::ActHeader& header() const { return head_; }
	size_t records() const { return recs_.size(); }

	std::string headerbytes() const;
	std::string file() const;
	std::string companion() const;
	// The collector's stream: the header, then each record followed at
	// once by its companion data.
	std::string stream() const;

	// Writes the file at rel and, with a companion, rel + ".l"; returns
	// the full path of the file.
	std::string write(const svtest::TempTree& t, const std::string& rel, bool withcompanion = true) const;

private:
	struct Rec {
		actrep::SampleRecord r;
		std::vector<Lock> locks;
		std::optional<int32_t> count;
	};
	explicit ActFile(const actrep::ActHeader& h) : head_(h) {}
	std::string record(size_t i) const;
	std::string lockdata(size_t i) const;

	actrep::ActHeader head_;
	std::vector<Rec> recs_;
	std::optional<size_t> compend_;
	std::optional<size_t> cut_;
};

// What the stand-in collector does with its stream.
struct Feed {
	size_t piece = 0;          // bytes per write, 0 for one write
	size_t holdat = 0;         // after this many bytes (0: never) ...
	std::string gofile;        // ... wait until this file exists
	// Afterwards close standard output and wait (up to ten seconds) for
	// SIGINT, noting it in $ROOT/actcol.int, as a collector that is
	// told to end.
	bool waitint = false;
};

// Puts a stand-in collector at $ROOT/usr/lib/sa/actcol.  Started, it
// writes its arguments ($0 first), one a line, to $ROOT/actcol.args, then
// sends stream on its standard output as feed says and exits 0.
void installcollector(const svtest::TempTree& t, const std::string& stream, const Feed& feed = {});

// Puts in t what the kernel check of section j accepts: a kernel file at
// /unix (COFF, without symbols), a plain file as /dev/kmem, and no boot
// record.
void installkernel(const svtest::TempTree& t);

// The arguments the stand-in collector was started with, one a line.
std::string collectorargs(const svtest::TempTree& t);

// Runs actrep under the invocation name name (argv[0]; the personality
// follows from it) with SVADM_ROOT at t and TZ=UTC.
svtest::RunResult runactrep(const svtest::TempTree& t, const std::vector<std::string>& args,
                         const std::string& name = "actrep", svtest::RunOptions opt = {});

// The system line the first record of a report brings, for a record of
// the date "mm/dd/yyyy".
std::string sysline(const std::string& date = "03/05/2024");

}  // namespace acttest
