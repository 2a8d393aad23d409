#include "numfmt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace actrep {

namespace {

// "00" to "99", for two digits at a time.
constexpr std::array<char, 200> pairs = [] {
	std::array<char, 200> t{};
	for (int i = 0; i < 100; ++i) {
		t[2 * i] = static_cast<char>('0' + i / 10);
		t[2 * i + 1] = static_cast<char>('0' + i % 10);
	}
	return t;
}();

constexpr std::array<uint64_t, 20> powers = [] {
	std::array<uint64_t, 20> t{};
	uint64_t p = 1;
	for (auto& e : t) {
		e = p;
		p *= 10;
	}
	return t;
}();

// The number of decimal digits of n, 1 for 0.
size_t ndigits(uint64_t n)
{
	n |= 1;   // the same count for every n but 0, which then counts as 1
	size_t t = static_cast<size_t>(std::bit_width(n)) * 1233 >> 12;   // about log10(2) x bits
	return t + (n >= powers[t] ? 1 : 0);
}

// Writes the digits of n so that they end just before end; returns where
// they begin.
char* digitsbefore(char* end, uint64_t n)
{
	while (n >= 100) {
		size_t i = static_cast<size_t>(n % 100) * 2;
		n /= 100;
		*--end = pairs[i + 1];
		*--end = pairs[i];
	}
	if (n >= 10) {
		size_t i = static_cast<size_t>(n) * 2;
		*--end = pairs[i + 1];
		*--end = pairs[i];
	} else {
		*--end = static_cast<char>('0' + n);
	}
	return end;
}

// Blanks over the widest padding a field may need; the digits are then
// written over their end.  One fixed-size store is cheaper than counting.
void blanks(char* out)
{
	std::memset(out, ' ', FIELD_WIDTH_MAX);
}

// Scaled values below this have a rounding error under a quarter, and
// their integer parts convert to and from double exactly.
constexpr double SHORT_LIMIT = 0x1p50;

// The shortcut for P decimals: v x 10^P rounded to the nearest integer,
// then written with the point put back.  Returns the characters written,
// or 0 when the value is left to the general conversion.
//
// Why it is exact: rounding to a double is monotone, and k + 1/2 is
// itself a double below SHORT_LIMIT, so r (the product rounded) lies on
// the same side of every half as the true product, or on the half.  Only
// a fraction of exactly one half is then undecided; the test below hands
// over everything within r x 2^-52 of a half (twice the product's
// largest error), so no value near a tie depends on that argument's last
// bit.  frac - 0.5 is itself exact when frac is at least a quarter; below
// a quarter it is far outside the margin, which stays under a quarter
// below SHORT_LIMIT.  With no decimals the product is v itself, so only
// an exact half is a tie, and it goes to the even neighbour as printf's
// default rounding does.
template <int P>
size_t shortfield(char* out, double v, int width)
{
	constexpr uint64_t scale = powers[P];
	double r = std::fabs(v) * static_cast<double>(scale);
	if (!(r < SHORT_LIMIT))
		return 0;   // too large, an infinity or a NaN
	// r is not negative, so truncation is its floor; signed conversions
	// are the machine's own.
	uint64_t whole = static_cast<uint64_t>(static_cast<int64_t>(r));
	double fromhalf = (r - static_cast<double>(static_cast<int64_t>(whole))) - 0.5;
	bool up;
	if constexpr (P == 0) {
		up = fromhalf > 0 || (fromhalf == 0 && (whole & 1));
	} else {
		if (std::fabs(fromhalf) <= r * 0x1p-52)
			return 0;   // a tie, or too near one to tell
		up = fromhalf > 0;
	}
	uint64_t n = whole + (up ? 1 : 0);
	uint64_t ipart = n / scale;
	uint64_t dec = n % scale;
	bool neg = std::signbit(v);   // also -0 and what rounds to zero, as printf does
	size_t len = (neg ? 1 : 0) + ndigits(ipart) + (P > 0 ? P + 1 : 0);
	size_t w = std::max(static_cast<size_t>(width), len);
	blanks(out);
	char* p = out + w;
	for (int i = 0; i < P; ++i) {
		*--p = static_cast<char>('0' + dec % 10);
		dec /= 10;
	}
	if (P > 0)
		*--p = '.';
	p = digitsbefore(p, ipart);
	if (neg)
		*--p = '-';
	return w;
}

// Right-aligns text of len characters in a field of width.
size_t padded(char* out, const char* text, size_t len, int width)
{
	size_t fill = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
	std::memset(out, ' ', fill);
	std::memcpy(out + fill, text, len);
	return fill + len;
}

}  // namespace

size_t fixedfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec)
{
	size_t n = 0;
	switch (prec) {
	case 0:
		n = shortfield<0>(out.data(), v, width);
		break;
	case 1:
		n = shortfield<1>(out.data(), v, width);
		break;
	case 2:
		n = shortfield<2>(out.data(), v, width);
		break;
	case 3:
		n = shortfield<3>(out.data(), v, width);
		break;
	}
	if (n)
		return n;
	// to_chars with a precision is specified to write what printf writes.
	std::array<char, FIELD_ROOM> t;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed, prec);
	return padded(out.data(), t.data(), static_cast<size_t>(r.ptr - t.data()), width);
}

size_t intfield(std::span<char, FIELD_ROOM> out, long v, int width)
{
	// The magnitude in unsigned arithmetic: -LONG_MIN does not fit a long.
	uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
	size_t len = (v < 0 ? 1 : 0) + ndigits(m);
	size_t w = std::max(static_cast<size_t>(width), len);
	blanks(out.data());
	char* p = digitsbefore(out.data() + w, m);
	if (v < 0)
		*--p = '-';
	return w;
}

}  // namespace actrep
