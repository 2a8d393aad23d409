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

#include <cstddef>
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
size_t fixedfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec);

// Writes v as "%*ld" writes it, width from 0 to FIELD_WIDTH_MAX.  Returns
// the number of characters written.
size_t intfield(std::span<char, FIELD_ROOM> out, long v, int width);

}  // namespace actrep
