// Fuzz target: fixedfield() and intfield() against printf.  Each input
// is read in 10-byte pieces: a form byte, a precision byte and eight bytes
// of value.  The form takes the eight bytes as a double as they stand, or as
// an integer k and a step count for a value next to the tie (k + 1/2) /
// 10^prec, where the shortcut must hand over; the precision byte picks 0
// to 3 decimals mostly, and now and then more; the form's top bits also
// pick a field width.  A difference aborts.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "numfmt.h"

namespace {

void check(double v, int width, int prec)
{
	std::array<char, actrep::FIELD_ROOM> got;
	std::string_view g(got.data(), actrep::fixedfield(got, v, width, prec));
	std::array<char, 512> want;
	int n = std::snprintf(want.data(), want.size(), "%*.*f", width, prec, v);
	if (g != std::string_view(want.data(), static_cast<size_t>(n))) {
		std::fprintf(stderr, "%%%d.%df of %a: got \"%.*s\", printf \"%s\"\n", width, prec, v,
		             static_cast<int>(g.size()), g.data(), want.data());
		std::abort();
	}
}

void checkint(long v, int width)
{
	std::array<char, actrep::FIELD_ROOM> got;
	std::string_view g(got.data(), actrep::intfield(got, v, width));
	std::array<char, 96> want;
	int n = std::snprintf(want.data(), want.size(), "%*ld", width, v);
	if (g != std::string_view(want.data(), static_cast<size_t>(n)))
		std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	constexpr std::array<double, 4> pow10{1, 10, 100, 1000};
	for (; size >= 10; data += 10, size -= 10) {
		uint8_t form = data[0];
		int prec = data[1] < 240 ? data[1] % 4 : data[1] % 21;
		uint64_t bits;
		std::memcpy(&bits, data + 2, sizeof bits);
		constexpr int widths[4] = {0, 7, 10, 64};
		int width = widths[form >> 5 & 3];
		checkint(static_cast<long>(bits), width);
		double v;
		if (form & 1) {
			v = std::bit_cast<double>(bits);
		} else {
			// k below 2^53, the steps from -8 to 7 units in the last place.
			double k = static_cast<double>(bits >> 11);
			double t = (k + 0.5) / pow10[static_cast<size_t>(prec % 4)];
			int steps = (form >> 1) % 16 - 8;
			for (; steps < 0; ++steps)
				t = std::nextafter(t, -INFINITY);
			for (; steps > 0; --steps)
				t = std::nextafter(t, INFINITY);
			v = bits & 1 ? -t : t;
		}
		check(v, width, prec);
	}
	return 0;
}
