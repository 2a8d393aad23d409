#include "numfmt.h"

#include <array>
#include <charconv>
#include <cstring>

namespace actrep {

namespace {

// Right-aligns text of len characters in a field of width.
size_t padded(char* out, const char* text, size_t len, int width)
{
	size_t fill = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
	std::memset(out, ' ', fill);
	std::memcpy(out + fill, text, len);
	return fill + len;
}

}  // namespace

size_t generalfield(std::span<char, FIELD_ROOM> out, double v, int width, int prec)
{
	// to_chars with a precision is specified to write what printf writes.
	std::array<char, FIELD_ROOM> t;
	auto r = std::to_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed, prec);
	return padded(out.data(), t.data(), static_cast<size_t>(r.ptr - t.data()), width);
}

}  // namespace actrep
