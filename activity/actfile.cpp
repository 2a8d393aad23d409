#include "actfile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <type_traits>
#include <unistd.h>

#include "io.h"

namespace actrep {

namespace {

// Large enough that a day's file is read in a few thousand calls.
// Buffers from 32 KB to 1 MB read a day's file equally fast; reading it
// through a moving mapping, to spare the kernel's copy, was measured and
// lost (the page-table work costs more than the copy it saves).
constexpr size_t INPUT_BUFFER = 128 * 1024;

// The records of a batch: at least a buffer's worth, so that the input
// reads them straight into place.
constexpr size_t BATCH = (INPUT_BUFFER + SAMPLE_SIZE - 1) / SAMPLE_SIZE;

// The bytes of consecutive records, for one read into all of them; a
// sample_record is its bytes and nothing else.
std::span<uint8_t> recordbytes(std::span<SampleRecord> recs)
{
	static_assert(sizeof(SampleRecord) == SAMPLE_SIZE && std::is_trivially_copyable_v<SampleRecord>);
	std::span<std::byte> b = std::as_writable_bytes(recs);
	return {reinterpret_cast<uint8_t*>(b.data()), b.size()};
}

// Reads one record of blocksize bytes into rec; the bytes of rec beyond
// what was read are left zero.  Returns the bytes read.
ssize_t readrecord(Input& in, SampleRecord& rec, size_t blocksize)
{
	auto want = rec.bytes().first(blocksize);
	ssize_t n = in.read(want);
	if (n > 0 && static_cast<size_t>(n) < want.size())
		std::fill(want.begin() + n, want.end(), 0);
	return n;
}

}  // namespace

ssize_t Input::fill(std::span<uint8_t> buf)
{
	size_t got = 0;
	while (got < buf.size()) {
		if (pos_ == len_) {
			// A request at least as large as the buffer is completed
			// straight into the destination, once what was buffered
			// has been taken.
			if (buf.size() >= INPUT_BUFFER) {
				ssize_t n = svadm::readfull(fd_.get(), buf.subspan(got));
				if (n < 0)
					return got ? static_cast<ssize_t>(got) : -1;
				return static_cast<ssize_t>(got + static_cast<size_t>(n));
			}
			if (buf_.empty())
				buf_.resize(INPUT_BUFFER);
			ssize_t n;
			do
				n = ::read(fd_.get(), buf_.data(), buf_.size());
			while (n < 0 && errno == EINTR);
			if (n < 0)
				return got ? static_cast<ssize_t>(got) : -1;
			if (n == 0)
				break;
			pos_ = 0;
			len_ = static_cast<size_t>(n);
		}
		size_t take = std::min(len_ - pos_, buf.size() - got);
		std::memcpy(buf.data() + got, buf_.data() + pos_, take);
		pos_ += take;
		got += take;
	}
	return static_cast<ssize_t>(got);
}

bool Input::seek(off_t off)
{
	// A pipe keeps what it buffered: its position cannot change.
	if (lseek(fd_.get(), off, SEEK_SET) != off)
		return false;
	pos_ = len_ = 0;
	return true;
}

int readheader(Input& in, HeaderRead& h)
{
	std::array<uint8_t, 8> w{};
	if (in.read(w) < 0)
		return -1;
	h.head = ActHeader{};
	uint32_t first = svadm::getle32(w, 0);
	if (first == MAGIC_A || first == MAGIC_B) {
		h.head.firstform = true;
		h.head.magic = first;
		h.head.blocksize = svadm::getle32s(w, 4);
		std::copy(w.begin(), w.end(), h.bytes.begin());
		w.fill(0);
		if (in.read(w) < 0)
			return -1;
		std::copy(w.begin(), w.end(), h.bytes.begin() + 8);
		h.len = 16;
	} else {
		h.head.firstform = false;
		std::copy(w.begin(), w.end(), h.bytes.begin());
		h.len = 8;
	}
	h.head.n0 = svadm::getle32s(w, 0);
	h.head.n1 = svadm::getle32s(w, 4);
	if (!h.head.firstform) {
		// Worked in 64 bits: the counts come from the file.
		int64_t size = SECOND_BASE + 16 * (static_cast<int64_t>(h.head.n0) + h.head.n1);
		h.head.blocksize = static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX));
	}
	return 0;
}

bool headerfits(const ActHeader& h)
{
	if (h.blocksize < 0 || h.blocksize > static_cast<int32_t>(SAMPLE_SIZE))
		return false;
	if (!h.firstform) {
		// The block size follows from the counts: a negative one would
		// shrink the records below their fixed fields.
		return h.n0 >= 0 && h.n1 >= 0 && static_cast<int64_t>(h.n0) + h.n1 <= MAX_SECOND_DEVS;
	}
	// A basic device table must end inside the record.  A negative count
	// stands for no entries, as the device walk reads it.
	int64_t entries = std::max<int64_t>(h.n0, 0) + std::max<int64_t>(h.n1, 0);
	return entries == 0 || SECOND_BASE + static_cast<int64_t>(DEV_SIZE) * entries <= h.blocksize;
}

void RecordReader::split(std::span<SampleRecord> recs)
{
	size_t half = recs.size() / 2;
	halves_ = {recs.first(half), recs.subspan(half)};
	filled_ = {};
	pos_ = 0;
}

void RecordReader::start(Input& in, int32_t blocksize, bool alone)
{
	in_ = &in;
	blocksize_ = static_cast<size_t>(blocksize);
	if (alone && blocksize_ == SAMPLE_SIZE) {
		if (batch_.empty())
			batch_.resize(2 * BATCH);
		split(batch_);
	} else {
		split(pair_);
	}
}

SampleRecord* RecordReader::next(const SampleRecord* keep)
{
	if (pos_ == filled_.size()) {
		// The next records go to the half that does not hold the base.
		std::span<SampleRecord> h = halves_[0];
		std::less<const SampleRecord*> before;
		if (!before(keep, h.data()) && before(keep, h.data() + h.size()))
			h = halves_[1];
		size_t n = fill(h);
		if (n == 0)
			return nullptr;
		filled_ = h.first(n);
		pos_ = 0;
	}
	return &filled_[pos_++];
}

size_t RecordReader::fill(std::span<SampleRecord> half)
{
	if (!in_)
		return 0;
	if (half.size() == 1)
		return readrecord(*in_, half[0], blocksize_) > 0 ? 1 : 0;
	ssize_t n = in_->read(recordbytes(half));
	if (n <= 0)
		return 0;
	size_t whole = static_cast<size_t>(n) / SAMPLE_SIZE;
	size_t cut = static_cast<size_t>(n) % SAMPLE_SIZE;
	if (cut) {
		auto rest = half[whole].bytes().subspan(cut);
		std::fill(rest.begin(), rest.end(), 0);
		++whole;
	}
	return whole;
}

void LockArrays::grow(size_t n)
{
	if (n <= capacity())
		return;
	size_t bytes = n * LOCK_SIZE;
	cur.resize(bytes);
	prev.resize(bytes);
	first.resize(bytes);
}

LockRead readlocks(Input& in, LockArrays& locks)
{
	std::array<uint8_t, 4> w{};
	if (in.read(w) != 4)
		return LockRead::none;
	int32_t count = svadm::getle32s(w, 0);
	if (count <= 0) {
		locks.count = 0;
		return LockRead::zero;
	}
	// Read in slices, growing the arrays only by what has arrived.
	constexpr size_t SLICE = 1024;
	size_t want = static_cast<size_t>(count);
	size_t have = 0;      // whole records read
	size_t partial = 0;   // bytes of a record cut short
	while (have < want) {
		size_t n = std::min(SLICE, want - have);
		locks.grow(have + n);
		auto dst = std::span<uint8_t>(locks.cur).subspan(have * LOCK_SIZE, n * LOCK_SIZE);
		ssize_t got = in.read(dst);
		if (got <= 0)
			break;
		have += static_cast<size_t>(got) / LOCK_SIZE;
		partial = static_cast<size_t>(got) % LOCK_SIZE;
		if (static_cast<size_t>(got) < dst.size())
			break;
	}
	if (partial) {
		auto tail = std::span<uint8_t>(locks.cur).subspan(have * LOCK_SIZE + partial, LOCK_SIZE - partial);
		std::fill(tail.begin(), tail.end(), 0);
		++have;
	}
	locks.count = static_cast<int32_t>(have);
	return LockRead::data;
}

bool Recorder::header(const HeaderRead& h)
{
	if (!svadm::writefull(f_.get(), std::span<const uint8_t>(h.bytes).first(h.len))) {
		failed_ = file_;
		return false;
	}
	return true;
}

bool Recorder::record(const SampleRecord& rec, int32_t blocksize, const LockArrays& locks)
{
	if (!svadm::writefull(f_.get(), rec.bytes().first(static_cast<size_t>(blocksize)))) {
		failed_ = file_;
		return false;
	}
	std::array<uint8_t, 4> w{};
	svadm::putle32(w, 0, static_cast<uint32_t>(locks.count));
	if (!svadm::writefull(c_.get(), w) ||
	    !svadm::writefull(c_.get(), std::span<const uint8_t>(locks.cur).first(static_cast<size_t>(locks.count) * LOCK_SIZE))) {
		failed_ = comp_;
		return false;
	}
	return true;
}

}  // namespace actrep
