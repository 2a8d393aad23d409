// Reading and recording activity data: the header, records and the
// companion's lock data, from a stored file or the collector's pipe.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "fd.h"
#include "record.h"

namespace actrep {

// A buffered reader over one descriptor.  In live mode the records and
// the lock data come through the same reader, in stream order.
class Input {
public:
	explicit Input(int fd) : fd_(fd) {}

	// Reads until buf is full or the input ends: a pipe may deliver a
	// record in pieces, and a piece is never taken for the whole.
	// Returns the bytes read (fewer than asked only at the end of the
	// input), or -1 on an error before anything was read.  Inline for
	// what the buffer already holds, as the companion's small pieces are.
	ssize_t read(std::span<uint8_t> buf)
	{
		if (buf.empty() || buf.size() > len_ - pos_)
			return fill(buf);
		std::memcpy(buf.data(), buf_.data() + pos_, buf.size());
		pos_ += buf.size();
		return static_cast<ssize_t>(buf.size());
	}

	// Positions the input at byte off, dropping what was buffered.
	// Returns false when the input cannot be positioned (a pipe).
	bool seek(off_t off);

	int fd() const { return fd_.get(); }

private:
	// read() of more than the buffer holds.
	ssize_t fill(std::span<uint8_t> buf);

	svadm::UniqueFd fd_;
	std::vector<uint8_t> buf_;
	size_t pos_ = 0;
	size_t len_ = 0;
};

// The header as read: its bytes, for the recording copy, and its values.
struct HeaderRead {
	ActHeader head;
	std::array<uint8_t, 16> bytes{};   // the 16 (first form) or 8 bytes read
	size_t len = 0;
};

// Reads the header (a short read leaves the missing bytes 0).  Returns 0,
// or -1 on a read error with errno set.
int readheader(Input& in, HeaderRead& h);

// Whether the records that h frames fit a sample_record and hold what the
// header says: a block size from 0 to SAMPLE_SIZE; in the second form N0
// and N1 not negative and together at most MAX_SECOND_DEVS; in the first
// form a basic device table (its negative counts taken as 0) that ends
// inside the record.
bool headerfits(const ActHeader& h);

// The sample loop's records, read into sample_records that the reader
// holds in two halves.  The caller keeps two of them, the record just
// read and the base of the interval: a half is refilled only when all of
// its records have been handed out, and always the half that does not
// hold the base, so neither is ever copied.
//
// From an input that carries full-size records and nothing else (a
// stored file whose block size is a sample_record's) a half is a batch
// of records, read with one request straight into place: the kernel's
// copy is the only one.  From any other input (the collector's stream,
// where each record's lock data follows it, or records shorter than a
// sample_record, which are completed with zeros) a half is one record,
// read through the input's buffer.  Either way a record is cut short
// only where the input ends, and the next read continues after it.
class RecordReader {
public:
	RecordReader() { split(pair_); }
	RecordReader(const RecordReader&) = delete;
	RecordReader& operator=(const RecordReader&) = delete;

	// Starts a pass over in, which stands at a record; what was read
	// ahead for an earlier pass is dropped.  alone: in carries the
	// records and nothing else.  Throws std::bad_alloc.
	void start(Input& in, int32_t blocksize, bool alone);

	// Reads the next record and returns it; the bytes beyond those read
	// are zero.  keep is the base the caller holds (a record handed out
	// before, or one of initial()'s).  Returns null when the pass ends
	// (the end of the input or a read error); nothing is changed then.
	SampleRecord* next(const SampleRecord* keep);

	// Two zero records, for the samples before the first read.
	SampleRecord* initial(size_t i) { return &pair_[i]; }

private:
	void split(std::span<SampleRecord> recs);
	// Reads records into half; returns how many (the last may have been
	// cut short and completed with zeros).
	size_t fill(std::span<SampleRecord> half);

	Input* in_ = nullptr;
	size_t blocksize_ = SAMPLE_SIZE;
	std::array<SampleRecord, 2> pair_;   // halves of one record
	std::vector<SampleRecord> batch_;    // halves of a batch, made when first needed
	std::array<std::span<SampleRecord>, 2> halves_;
	std::span<SampleRecord> filled_;     // the records read into the current half
	size_t pos_ = 0;                     // the next of them to hand out
};

// The three lock arrays of the sample loop and the lock count of the
// current record.  The arrays always have the same size, a whole number
// of lock_stat_records, and grow together.
struct LockArrays {
	std::vector<uint8_t> cur, prev, first;
	int32_t count = 0;

	size_t capacity() const { return cur.size() / LOCK_SIZE; }
	// Makes room for n records in all three arrays, keeping what they
	// hold; new records are zero.  Throws std::bad_alloc.
	void grow(size_t n);

	static std::span<const uint8_t> rec(const std::vector<uint8_t>& a, size_t i)
	{
		return std::span<const uint8_t>(a).subspan(i * LOCK_SIZE, LOCK_SIZE);
	}
};

enum class LockRead {
	none,     // the companion ended: the lock count and data stay as they were
	zero,     // the record carries no lock data
	data,     // lock data was read into the current array
};

// Reads one record's companion data: the 4-byte count and that many
// lock_stat_records into the current array.  A negative count is taken
// as 0.  The arrays grow only as lock data actually arrives, so a count
// larger than the input holds never allocates more than was read; the
// count becomes the number of records read (a record cut short at the end
// is completed with zero bytes).  Throws std::bad_alloc.
LockRead readlocks(Input& in, LockArrays& locks);

// The -o copy: a recording file and its companion.
class Recorder {
public:
	Recorder(std::string file, std::string comp, svadm::UniqueFd f, svadm::UniqueFd c)
		: file_(std::move(file)), comp_(std::move(comp)), f_(std::move(f)), c_(std::move(c))
	{
	}

	// Each returns true, or false with errno set when a write failed;
	// failedname() then names the file.
	bool header(const HeaderRead& h);
	bool record(const SampleRecord& rec, int32_t blocksize, const LockArrays& locks);
	const std::string& failedname() const { return failed_; }

private:
	std::string file_, comp_, failed_;
	svadm::UniqueFd f_, c_;
};

}  // namespace actrep
