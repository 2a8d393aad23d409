// Helpers for the collector's tests: the prepared /proc copy, records by
// field name, and running actcol with its output on a pipe of the test's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record.h"
#include "tree.h"

namespace coltest {

// The prepared copy of /proc in the source tree.
inline const std::string PROC = COLLECTOR_PROC;

// Copies the prepared /proc into t at rel; returns the full path.
std::string copyproc(const svtest::TempTree& t, const std::string& rel = "proc");

// Adds pressure files to the /proc copy at rel in t, with these totals
// (microseconds) on their "some" lines.
void addpressure(const svtest::TempTree& t, uint64_t cpu, uint64_t io, uint64_t memory, const std::string& rel = "proc");

// The field named as actrep::fieldoffset spells it ("cpu_user",
// "xdev[1].io_act", "ints[24]").
uint32_t field(const actrep::SampleRecord& r, const std::string& name);

// A record from bytes (at most SAMPLE_SIZE of them).
actrep::SampleRecord record(const std::string& bytes, size_t off = 0);

// Splits a live stream: the 16-byte header, then records each followed by
// a lock count (which must be 0).  Fails the test on any other framing.
std::vector<actrep::SampleRecord> records(const std::string& stream);

// Splits a daily file and checks its companion is in step (a count of 0
// per record).
std::vector<actrep::SampleRecord> dailyrecords(const std::string& file, const std::string& companion);

// actcol running with its standard output on a pipe.
class Running {
public:
	Running(const std::vector<std::string>& args, const std::vector<std::string>& env);
	~Running();
	// Reads exactly n bytes of its output (or until it ends).
	std::string read(size_t n);
	void closeoutput();
	void signal(int sig);
	int pid() const { return pid_; }
	// Waits for the end; returns the exit status (128 + signal) and
	// the seconds it took from this call.
	int wait(double& seconds);

private:
	int pid_ = -1;
	int out_ = -1;
};

}  // namespace coltest
