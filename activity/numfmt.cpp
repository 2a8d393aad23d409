#include "numfmt.h"

#include <array>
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

constexpr int SHORT_PREC = 3;
constexpr std::array<double, SHORT_PREC + 1> scale{1, 10, 100, 1000};
constexpr std::array<uint64_t, SHORT_PREC + 1> iscale{1, 10, 100, 1000};

// Scaled values below this have a rounding error under a quarter, and
// their integer parts fit any integer type used here.
constexpr double SHORT_LIMIT = 0x1p50;

// The shortcut: v x 10^prec rounded to the nearest integer, then written
// with the point put back.  Returns the characters written, or 0 when the
// value is left to the general conversion.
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
size_t shortfixed(char* out, double v, int prec)
{
	double r = std::fabs(v) * scale[static_cast<size_t>(prec)];
	if (!(r < SHORT_LIMIT))
		return 0;   // too large, an infinity or a NaN
	double whole = std::floor(r);
	double frac = r - whole;
	double fromhalf = frac - 0.5;
	bool up;
	if (prec == 0)
		up = fromhalf > 0 || (fromhalf == 0 && std::fmod(whole, 2) != 0);
	else if (std::fabs(fromhalf) <= r * 0x1p-52)
		return 0;   // a tie, or too near one to tell
	else
		up = fromhalf > 0;
	uint64_t n = static_cast<uint64_t>(whole) + (up ? 1 : 0);

	std::array<char, 24> t;
	char* end = t.data() + t.size();
	char* p = end;
	if (prec > 0) {
		uint64_t div = iscale[static_cast<size_t>(prec)];
		uint64_t dec = n % div;
		for (int i = 0; i < prec; ++i) {
			*--p = static_cast<char>('0' + dec % 10);
			dec /= 10;
		}
		*--p = '.';
		n /= div;
	}
	p = digitsbefore(p, n);
	char* o = out;
	if (std::signbit(v))
		*o++ = '-';   // also for -0 and what rounds to zero, as printf does
	size_t len = static_cast<size_t>(end - p);
	std::memcpy(o, p, len);
	return static_cast<size_t>(o - out) + len;
}

}  // namespace

size_t fixedtext(std::span<char, FIXEDTEXT_MAX> out, double v, int prec)
{
	if (prec >= 0 && prec <= SHORT_PREC)
		if (size_t n = shortfixed(out.data(), v, prec))
			return n;
	// to_chars with a precision is specified to write what printf writes.
	auto r = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, prec);
	return static_cast<size_t>(r.ptr - out.data());
}

size_t inttext(std::span<char, INTTEXT_MAX> out, long v)
{
	// The magnitude in unsigned arithmetic: -LONG_MIN does not fit a long.
	uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
	std::array<char, INTTEXT_MAX> t;
	char* end = t.data() + t.size();
	char* p = digitsbefore(end, m);
	char* o = out.data();
	if (v < 0)
		*o++ = '-';
	size_t len = static_cast<size_t>(end - p);
	std::memcpy(o, p, len);
	return static_cast<size_t>(o - out.data()) + len;
}

}  // namespace actrep
