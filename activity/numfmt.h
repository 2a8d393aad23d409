// Number conversions for report lines, exactly as printf writes them.
//
// A day's report is mostly numbers in a few fixed-point formats (%.0f to
// %.3f) and integers.  The general conversion of a double is exact but
// slow; here a value whose scaled form is far enough from a rounding tie
// is rounded with one multiplication, and every other value (a tie or
// near one, an infinity, a NaN, a value too large for the shortcut, more
// decimals than three) goes to the general conversion.  Both give the
// text printf gives under the default rounding mode.
#pragma once

#include <cstddef>
#include <span>

namespace actrep {

// The longest text fixedtext() writes: a sign, the 309 digits of the
// largest double, the point and the decimals of the widest precision
// asked for by the report (well under 60).
inline constexpr size_t FIXEDTEXT_MAX = 400;

// Writes v as "%.*f" with prec decimals (prec from 0 to 60; the report asks for 0 to 3) writes it,
// without padding.  Returns the number of characters written.
size_t fixedtext(std::span<char, FIXEDTEXT_MAX> out, double v, int prec);

// The longest text inttext() writes: "-9223372036854775808".
inline constexpr size_t INTTEXT_MAX = 20;

// Writes v as "%ld" writes it.  Returns the number of characters.
size_t inttext(std::span<char, INTTEXT_MAX> out, long v);

}  // namespace actrep
