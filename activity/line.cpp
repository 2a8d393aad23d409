/*
 * Builds report text in the fixed buffer b_, where n_ counts the characters not yet written, and
 * sends it to stdout when put() is called or the next field might not fit. A format without its
 * own writer goes through interpret(), which handles common pieces in place and falls back on
 * cell1() for the rest. From there real() and integer() try a fast conversion straight into the
 * buffer, and the pad functions take what remains. Room must be made before a position in the
 * buffer is taken, because put() sets n_ back to 0.
 */
#include "line.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace actrep {

[[gnu::always_inline]] inline void Line::real(double v, int width, int prec, bool left)
{
	// A width of -1 means none and becomes 0 here; left-justified or oversized fields go to
	// padreal().
	if (!left && width <= FIELD_WIDTH_MAX && prec <= FIELD_PREC_MAX) {
		room(FIELD_ROOM);
		n_ += fixedfield(field(), v, std::max(width, 0), prec);
		return;
	}
	padreal(v, width, prec, left);
}

void Line::padreal(double v, int width, int prec, bool left)
{
	// Report formats are far inside these bounds; a precision beyond the
	// widest the conversions take is cut to it.
	std::array<char, FIELD_ROOM> t;
	// Converted at width 0, so that pad() adds all the blanks: 3.25 at precision 2, width 8, left
	// gives "3.25" and four blanks.
	size_t n = fixedfield(t, v, 0, std::min(prec, FIELD_PREC_MAX));
	pad(std::string_view(t.data(), n), width, left);
}

[[gnu::always_inline]] inline void Line::integer(int64_t v, bool isunsigned, int width, int prec, bool left)
{
	// Precision 1 equals none, since a number has at least one digit. An unsigned value with its
	// top bit set would print as negative here, so padinteger() takes it.
	if ((prec < 0 || prec == 1) && width <= FIELD_WIDTH_MAX && !(isunsigned && v < 0)) {
		// No zeros to add: the plain conversion, padded on its side.
		room(FIELD_ROOM + FIELD_WIDTH_MAX);
		if (!left) {
			n_ += intfield(field(), v, std::max(width, 0));
			return;
		}
		size_t n = intfield(field(), v, 0);
		size_t fill = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
		std::memset(b_.data() + n_ + n, ' ', fill);
		n_ += n + fill;
		return;
	}
	if (prec == 2 && width <= 2 && v >= 0 && v < 100) {
		// Two digits, as in the time stamps.
		room(2);
		b_[n_++] = static_cast<char>('0' + v / 10);
		b_[n_++] = static_cast<char>('0' + v % 10);
		return;
	}
	padinteger(v, isunsigned, width, prec, left);
}

void Line::padinteger(int64_t v, bool isunsigned, int width, int prec, bool left)
{
	std::array<char, 48> t;
	char* p = t.data();
	uint64_t mag;
	if (isunsigned) {
		mag = static_cast<uint64_t>(v);
	} else if (v < 0) {
		*p++ = '-';
		// Negated as unsigned, because the lowest int64_t has no positive counterpart and negating
		// it signed would overflow.
		mag = 0 - static_cast<uint64_t>(v);
	} else {
		mag = static_cast<uint64_t>(v);
	}
	// A precision is the least number of digits, filled with zeros.
	std::array<char, 24> digits;
	auto r = std::to_chars(digits.data(), digits.data() + digits.size(), mag);
	size_t nd = static_cast<size_t>(r.ptr - digits.data());
	// 37 at precision 4 has two digits, so two zeros make it "0037".
	size_t zeros = prec > 0 && static_cast<size_t>(prec) > nd ? static_cast<size_t>(prec) - nd : 0;
	// With the cap, a sign, 20 zeros and at most 20 digits take 41 of t's 48 characters.
	if (zeros > 20)
		zeros = 20;
	std::memset(p, '0', zeros);
	p += zeros;
	std::memcpy(p, digits.data(), nd);
	p += nd;
	pad(std::string_view(t.data(), static_cast<size_t>(p - t.data())), width, left);
}

void Line::interpret(const Format& f, std::span<const Cell> cells)
{
	if (cells.size() < f.conversions()) {
		formatshort(f, cells);
		return;
	}
	room(f.room());
	// Built through a local pointer: the compiler then need not reload
	// the length after every character stored.
	char* out = b_.data() + n_;
	const Cell* c = cells.data();
	for (const Format::Piece& p : f.pieces())
		piece(f, p, out, c);
	// n_ is stale while the pieces run; piece() brings it up to date itself before calling
	// cell1().
	n_ = static_cast<size_t>(out - b_.data());
}

void Line::formatshort(const Format& f, std::span<const Cell> cells)
{
	// The missing cells convert as empty texts.
	std::array<Cell, Format::MAXPIECES> all;
	// Padding to exactly conversions() cells keeps the repeated format() call from ending up here
	// again.
	all.fill(Cell::text(""));
	std::copy(cells.begin(), cells.end(), all.begin());
	format(f, std::span<const Cell>(all).first(f.conversions()));
}

void Line::cell1(const Format::Piece& p, const Cell& c)
{
	// The cell's kind outranks the conversion: an empty text under "%7.2f" prints seven blanks.
	if (c.kind == Cell::Kind::text || p.conv == 's') {
		str(c.s(), p.width, p.prec, p.left);
	} else if (p.conv == 'f') {
		real(c.value(), p.width, p.prec < 0 ? 6 : p.prec, p.left);
	} else {
		// A real cell under an integer conversion drops its fraction, 3.9 giving 3.
		int64_t v = c.kind == Cell::Kind::integer ? c.i : static_cast<int64_t>(c.x);
		integer(v, p.conv == 'u', p.width, p.prec, p.left);
	}
}

Line& Line::f(double v, int width, int prec)
{
	text(" ");
	real(v, width, prec, false);
	return *this;
}

Line& Line::d(long v, int width)
{
	text(" ");
	integer(v, false, width, -1, false);
	return *this;
}

Line& Line::s(const char* t, int width)
{
	text(" ");
	str(t, width, -1, false);
	return *this;
}

Line& Line::longtext(std::string_view t)
{
	// What was built earlier must go out first, or the long text would overtake it.
	put();
	std::fwrite(t.data(), 1, t.size(), stdout);
	return *this;
}

void Line::put()
{
	// Single-threaded: the stream's lock is not needed.
	fwrite_unlocked(b_.data(), 1, n_, stdout);
	n_ = 0;
}

void Line::pad(std::string_view t, int width, bool left)
{
	size_t fill = width > 0 && static_cast<size_t>(width) > t.size() ? static_cast<size_t>(width) - t.size() : 0;
	if (n_ + fill + t.size() > b_.size())
		put();
	// Still too long for a buffer that the put() above has just emptied.
	if (fill + t.size() > b_.size()) {
		// Longer than any line: straight out.
		for (size_t k = 0; k < fill && !left; ++k)
			std::fputc(' ', stdout);
		std::fwrite(t.data(), 1, t.size(), stdout);
		for (size_t k = 0; k < fill && left; ++k)
			std::fputc(' ', stdout);
		return;
	}
	if (!left) {
		std::memset(b_.data() + n_, ' ', fill);
		n_ += fill;
	}
	std::memcpy(b_.data() + n_, t.data(), t.size());
	n_ += t.size();
	if (left) {
		std::memset(b_.data() + n_, ' ', fill);
		n_ += fill;
	}
}

void Line::str(std::string_view t, int width, int prec, bool left)
{
	if (prec >= 0 && static_cast<size_t>(prec) < t.size())
		t = t.substr(0, static_cast<size_t>(prec));
	pad(t, width, left);
}

}  // namespace actrep
