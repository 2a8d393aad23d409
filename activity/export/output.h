// Where actexport writes: standard output, or with -o a file that is only
// ever replaced whole.
//
// Crash contract for -o FILE: each version is written to a new temporary
// file in FILE's directory, flushed to the disk, and renamed over FILE.
// A reader (the textfile collector's scrape) sees the old FILE or the new
// one, never a part; a failed write or a kill at any point leaves the
// previous FILE as it was, and at worst a temporary ".FILE.XXXXXX" beside
// it.
#pragma once

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace actexport {

// A number with the fewest digits that read back as the same double, in
// plain decimal notation; a value that is not finite as NaN, +Inf or
// -Inf.  Returns the text, which lies in b.
using NumberBuffer = std::array<char, 400>;
std::string_view numbertext(NumberBuffer& b, double v);

// Text built in a large buffer and handed to a stream in big writes.
class Text {
public:
	explicit Text(std::FILE* f = nullptr) : f_(f) {}
	void to(std::FILE* f) { f_ = f; }

	void put(std::string_view s)
	{
		if (n_ + s.size() > b_.size()) {
			flush();
			if (s.size() > b_.size()) {
				std::fwrite(s.data(), 1, s.size(), f_);
				return;
			}
		}
		s.copy(b_.data() + n_, s.size());
		n_ += s.size();
	}
	void put(char c)
	{
		if (n_ == b_.size())
			flush();
		b_[n_++] = c;
	}
	// A number as numbertext writes it.
	void number(double v)
	{
		NumberBuffer b;
		put(numbertext(b, v));
	}
	// The decimal digits of v.
	void integer(long long v);
	// Hands what is built to the stream.
	void flush()
	{
		if (n_ && f_ && std::fwrite(b_.data(), 1, n_, f_) != n_ && !err_)
			err_ = errno ? errno : EIO;
		n_ = 0;
	}
	// The error of the first write that failed, or 0.
	int error() const { return err_; }

private:
	std::FILE* f_;
	int err_ = 0;
	std::array<char, 64 * 1024> b_;
	size_t n_ = 0;
};

class Output {
public:
	// progname prefixes messages; an empty name is standard output.
	Output(std::string progname, std::string name) : prog_(std::move(progname)), name_(std::move(name)) {}
	~Output() { abandon(); }
	Output(const Output&) = delete;
	Output& operator=(const Output&) = delete;

	bool tofile() const { return !name_.empty(); }
	const std::string& name() const { return name_; }

	// Starts a version: returns the stream to write it to (standard
	// output, or a new temporary file), or null with the message printed.
	std::FILE* open();
	// Makes the version written the output.  Standard output is only
	// flushed (the program checks it when it ends); a file is flushed,
	// synced and renamed over the name.  Returns false with the message
	// printed when a write failed (or writeerror, the error of an earlier
	// write, is not 0); the previous file then stays.
	bool commit(int writeerror = 0);
	// Drops an unfinished version.
	void abandon();
	// The stream of the version being written (null when none is open).
	std::FILE* stream() const { return tofile() ? f_ : stdout; }

private:
	bool fail(int e);

	std::string prog_, name_;
	std::string tmp_;
	std::FILE* f_ = nullptr;
};

}  // namespace actexport
