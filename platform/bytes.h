// Little-endian fields of records read from or written to outside files.
//
// Every on-disk and on-pipe format of the system is little-endian.  Fields
// are taken byte by byte so the code is right on any host (on a
// little-endian one a 32-bit field's bytes are copied as they stand,
// which the compiler does not always see for itself); the offsets are
// bounds-checked by std::span's caller, who passes a span long enough for
// the field (see the asserts).
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace svadm {

inline uint16_t getle16(std::span<const uint8_t> b, size_t off)
{
	assert(off + 2 <= b.size());
	return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}

inline uint32_t getle32(std::span<const uint8_t> b, size_t off)
{
	assert(off + 4 <= b.size());
	if constexpr (std::endian::native == std::endian::little) {
		uint32_t v;
		std::memcpy(&v, b.data() + off, sizeof v);
		return v;
	}
	return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
	       static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

inline int32_t getle32s(std::span<const uint8_t> b, size_t off)
{
	return static_cast<int32_t>(getle32(b, off));
}

inline void putle16(std::span<uint8_t> b, size_t off, uint16_t v)
{
	assert(off + 2 <= b.size());
	b[off] = static_cast<uint8_t>(v);
	b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putle32(std::span<uint8_t> b, size_t off, uint32_t v)
{
	assert(off + 4 <= b.size());
	if constexpr (std::endian::native == std::endian::little) {
		std::memcpy(b.data() + off, &v, sizeof v);
		return;
	}
	b[off] = static_cast<uint8_t>(v);
	b[off + 1] = static_cast<uint8_t>(v >> 8);
	b[off + 2] = static_cast<uint8_t>(v >> 16);
	b[off + 3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace svadm
