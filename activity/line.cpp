#include "line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace actrep {

Line& Line::format(const Format& f, std::span<const Cell> cells)
{
	static constexpr Cell none = Cell::text("");
	size_t next = 0;
	for (const Format::Piece& p : f.pieces()) {
		if (p.len) {
			// The literal pieces are short: copied in place when they fit.
			if (n_ + p.len <= b_.size()) {
				std::memcpy(b_.data() + n_, f.text() + p.off, p.len);
				n_ += p.len;
			} else {
				text(f.literal(p));
			}
		}
		if (!p.conv)
			continue;
		const Cell& c = next < cells.size() ? cells[next] : none;
		++next;
		if (c.kind == Cell::Kind::text || p.conv == 's') {
			str(c.kind == Cell::Kind::text ? c.s : std::string_view(), p.width, p.prec, p.left);
		} else if (p.conv == 'f') {
			real(c.value(), p.width, p.prec < 0 ? 6 : p.prec, p.left);
		} else {
			int64_t v = c.kind == Cell::Kind::integer ? c.i : static_cast<int64_t>(c.x);
			integer(v, p.conv == 'u', p.width, p.prec, p.left);
		}
	}
	return *this;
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

Line& Line::text(std::string_view t)
{
	if (n_ + t.size() > b_.size())
		put();
	if (t.size() > b_.size()) {
		std::fwrite(t.data(), 1, t.size(), stdout);
		return *this;
	}
	std::memcpy(b_.data() + n_, t.data(), t.size());
	n_ += t.size();
	return *this;
}

void Line::put()
{
	std::fwrite(b_.data(), 1, n_, stdout);
	n_ = 0;
}

void Line::pad(std::string_view t, int width, bool left)
{
	size_t fill = width > 0 && static_cast<size_t>(width) > t.size() ? static_cast<size_t>(width) - t.size() : 0;
	if (n_ + fill + t.size() > b_.size())
		put();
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

void Line::real(double v, int width, int prec, bool left)
{
	// No decimals: the value rounded to the nearest integer, halves to
	// even, as printf rounds under the default rounding mode; exact for
	// any double below 2^53.
	if (prec == 0 && std::fabs(v) < 0x1p53) {
		double n = std::nearbyint(v);
		std::array<char, 24> t;
		char* p = t.data();
		if (std::signbit(n))
			*p++ = '-';
		auto r = std::to_chars(p, t.data() + t.size(), static_cast<long long>(std::fabs(n)));
		pad(std::string_view(t.data(), static_cast<size_t>(r.ptr - t.data())), width, left);
		return;
	}
	// Otherwise to_chars, which is specified to round as printf does.  The
	// widest double in fixed notation has 309 digits before the point.
	std::array<char, 400> t;
	if (prec > 40)
		prec = 40;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed, prec);
	pad(std::string_view(t.data(), static_cast<size_t>(r.ptr - t.data())), width, left);
}

void Line::integer(int64_t v, bool isunsigned, int width, int prec, bool left)
{
	std::array<char, 48> t;
	char* p = t.data();
	uint64_t mag;
	if (isunsigned) {
		mag = static_cast<uint64_t>(v);
	} else if (v < 0) {
		*p++ = '-';
		mag = 0 - static_cast<uint64_t>(v);
	} else {
		mag = static_cast<uint64_t>(v);
	}
	// A precision is the least number of digits, filled with zeros.
	std::array<char, 24> digits;
	auto r = std::to_chars(digits.data(), digits.data() + digits.size(), mag);
	size_t nd = static_cast<size_t>(r.ptr - digits.data());
	size_t zeros = prec > 0 && static_cast<size_t>(prec) > nd ? static_cast<size_t>(prec) - nd : 0;
	if (zeros > 20)
		zeros = 20;
	std::memset(p, '0', zeros);
	p += zeros;
	std::memcpy(p, digits.data(), nd);
	p += nd;
	pad(std::string_view(t.data(), static_cast<size_t>(p - t.data())), width, left);
}

void Line::str(std::string_view t, int width, int prec, bool left)
{
	if (prec >= 0 && static_cast<size_t>(prec) < t.size())
		t = t.substr(0, static_cast<size_t>(prec));
	pad(t, width, left);
}

}  // namespace actrep
