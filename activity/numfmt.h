// Number conversions for report lines, exactly as printf writes them.
//
// A day's report is mostly numbers in a few fixed-point formats (%.0f to
// %.3f) and integers.  The general conversion of a double is exact but
// slow; here a value whose scaled form is far enough from a rounding tie
// is rounded with one multiplication, and every other value (a tie or
// near one, an infinity, a NaN, a value too large for the shortcut, more
// decimals than three) goes to the general conversion.  Both give the
// text printf gives under the default rounding mode.  The fields are
// written in place, padding first, so a line is built without copies.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace actrep {

// The room a field may take: the widest field these accept (FIELD_WIDTH_MAX)
// and the longest text of a double with the most decimals accepted (a
// sign, the 309 digits of the largest double, the point and 60
// decimals) both fit.
inline constexpr int FIELD_WIDTH_MAX = 64;
inline constexpr int FIELD_PREC_MAX = 60;
inline constexpr size_t FIELD_ROOM = 400;

// Writes v as "%*.*f" writes it, with width from 0 to FIELD_WIDTH_MAX
// and prec from 0 to FIELD_PREC_MAX (the report asks for 0 to 3).
// Returns the number of characters written.
inline size_t fixedfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec);

// Writes v as "%*ld" writes it, width from 0 to FIELD_WIDTH_MAX.  Returns
// the number of characters written.
inline size_t intfield(std::span<char, FIELD_ROOM> out, long v, int width);

// The general conversion behind fixedfield(), for any value.
size_t generalfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec);

// The shortcut is inline, so that a call with a constant precision
// comes down to its own few instructions.
namespace numfmt {

// "00" to "99", for two digits at a time.
inline constexpr std::array<char, 200> pairs = [] {
	std::array<char, 200> t{};
	for (int i = 0; i < 100; ++i) {
		t[2 * i] = static_cast<char>('0' + i / 10);
		t[2 * i + 1] = static_cast<char>('0' + i % 10);
	}
	return t;
}();

inline constexpr std::array<uint64_t, 20> powers = [] {
	std::array<uint64_t, 20> t{};
	uint64_t p = 1;
	for (auto& e : t) {
		e = p;
		p *= 10;
	}
	return t;
}();

// The number of decimal digits of n, 1 for 0.
inline size_t ndigits(uint64_t n)
{
	n |= 1;   // the same count for every n but 0, which then counts as 1
	size_t t = static_cast<size_t>(std::bit_width(n)) * 1233 >> 12;   // about log10(2) x bits
	return t + (n >= powers[t] ? 1 : 0);
}

// Writes the digits of n so that they end just before end; returns where
// they begin.
inline char* digitsbefore(char* end, uint64_t n)
{
	while (n >= 100) {
		uint64_t q = n / 100;
		end -= 2;
		std::memcpy(end, &pairs[static_cast<size_t>(n - q * 100) * 2], 2);
		n = q;
	}
	if (n >= 10) {
		end -= 2;
		std::memcpy(end, &pairs[static_cast<size_t>(n) * 2], 2);
	} else {
		*--end = static_cast<char>('0' + n);
	}
	return end;
}

// Blanks over the padding a field of width may need; the digits are then
// written over their end.  Fixed-size stores are cheaper than counting,
// and most fields fit the first.
inline void blanks(char* out, size_t width)
{
	static_assert(FIELD_WIDTH_MAX > 16);
	std::memset(out, ' ', 16);
	if (width > 16)
		std::memset(out + 16, ' ', FIELD_WIDTH_MAX - 16);
}

// The rounding below is done in double precision as it is written, in
// the default rounding mode, which actrep never changes.
static_assert(FLT_EVAL_METHOD == 0);

// Scaled values below this have a rounding error under a quarter, and
// leave two bits to spare below 2^52.
inline constexpr double SHORT_LIMIT = 0x1p50;

// The shortcut for P decimals: v x 10^P rounded to the nearest integer,
// then written with the point put back.  Returns the characters written,
// or 0 when the value is left to the general conversion.
//
// The rounding to an integer is the machine's own: adding 2^52 to a
// value below 2^50 leaves no bits for a fraction, so the sum is the value
// rounded to the nearest integer, halves to even, and its low bits are
// that integer; taking 2^52 away again gives the fraction that was
// rounded off, exactly.
//
// Why it is exact: rounding to a double is monotone, and k + 1/2 is
// itself a double below SHORT_LIMIT, so r (the product rounded) lies on
// the same side of every half as the true product, or on the half.  Only
// a fraction of exactly one half is then undecided; the test below hands
// over everything within r x 2^-52 of a half (twice the product's
// largest error), so no value near a tie depends on that argument's last
// bit.  With no decimals the product is v itself, so only an exact half
// is a tie, and the machine's rounding sends it to the even neighbour as
// printf's default rounding does.
template <int P>
[[gnu::always_inline]] inline size_t shortfield(char* out, double v, int width)
{
	constexpr uint64_t scale = powers[P];
	double r = std::fabs(v) * static_cast<double>(scale);
	if (!(r < SHORT_LIMIT))
		return 0;   // too large, an infinity or a NaN
	constexpr double SHIFT = 0x1p52;
	double t = r + SHIFT;
	if constexpr (P > 0) {
		double off = r - (t - SHIFT);   // in [-1/2, 1/2]
		if (std::fabs(off) >= 0.5 - r * 0x1p-52)
			return 0;   // a tie, or too near one to tell
	}
	uint64_t n = std::bit_cast<uint64_t>(t) - std::bit_cast<uint64_t>(SHIFT);
	uint64_t ipart = n / scale;
	uint64_t dec = n - ipart * scale;
	bool neg = std::signbit(v);   // also -0 and what rounds to zero, as printf does
	// Most values fit their field, which a comparison tells without
	// counting the digits: the integer part has room for this many.
	constexpr int tail = P > 0 ? P + 1 : 0;
	int room = width - tail - (neg ? 1 : 0);
	size_t w = static_cast<size_t>(width);
	if (room < 1 || (room < 16 && ipart >= powers[static_cast<size_t>(room)]))
		w = std::max(w, (neg ? 1 : 0) + ndigits(ipart) + tail);
	blanks(out, w);
	char* p = out + w;
	if constexpr (P == 1) {
		*--p = static_cast<char>('0' + dec);
	} else if constexpr (P == 2) {
		p -= 2;
		std::memcpy(p, &pairs[static_cast<size_t>(dec) * 2], 2);
	} else if constexpr (P == 3) {
		p -= 2;
		std::memcpy(p, &pairs[static_cast<size_t>(dec % 100) * 2], 2);
		*--p = static_cast<char>('0' + dec / 100);
	}
	if constexpr (P > 0)
		*--p = '.';
	p = digitsbefore(p, ipart);
	if (neg)
		*--p = '-';
	return w;
}

}  // namespace numfmt

[[gnu::always_inline]] inline size_t fixedfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec)
{
	size_t n = 0;
	switch (prec) {
	case 0:
		n = numfmt::shortfield<0>(out.data(), v, width);
		break;
	case 1:
		n = numfmt::shortfield<1>(out.data(), v, width);
		break;
	case 2:
		n = numfmt::shortfield<2>(out.data(), v, width);
		break;
	case 3:
		n = numfmt::shortfield<3>(out.data(), v, width);
		break;
	}
	return n ? n : generalfield(out, v, width, prec);
}

inline size_t intfield(std::span<char, FIELD_ROOM> out, long v, int width)
{
	// The magnitude in unsigned arithmetic: -LONG_MIN does not fit a long.
	uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
	size_t len = (v < 0 ? 1 : 0) + numfmt::ndigits(m);
	size_t w = std::max(static_cast<size_t>(width), len);
	numfmt::blanks(out.data(), w);
	char* p = numfmt::digitsbefore(out.data() + w, m);
	if (v < 0)
		*--p = '-';
	return w;
}

}  // namespace actrep
