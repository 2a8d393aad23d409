#include "actfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "io.h"

namespace actrep {

namespace {

// Large enough that a day's file is read in a few thousand calls.
constexpr size_t INPUT_BUFFER = 128 * 1024;

}  // namespace

ssize_t Input::read(std::span<uint8_t> buf)
{
	size_t got = 0;
	while (got < buf.size()) {
		if (pos_ == len_) {
			// A request at least as large as the buffer goes straight
			// to the destination.
			if (buf.size() - got >= INPUT_BUFFER) {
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

ssize_t readrecord(Input& in, SampleRecord& rec, int32_t blocksize)
{
	auto want = rec.bytes().first(static_cast<size_t>(blocksize));
	ssize_t n = in.read(want);
	if (n > 0 && static_cast<size_t>(n) < want.size())
		std::fill(want.begin() + n, want.end(), 0);
	return n;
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
