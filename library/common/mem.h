// mem.h - unaligned little-endian loads and stores, bit scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compiler.h"

namespace vorn {

// Loads and stores fixed-width integers at any address, and finds the highest or lowest set bit.
// The memcpy forms avoid alignment and aliasing trouble but keep host byte order, so they are
// little-endian only on a little-endian host. Callers must guarantee the bytes exist.
VORN_FORCE_INLINE uint16_t readLE16(const void* p) noexcept { uint16_t v; std::memcpy(&v, p, 2); return v; }
// Assembles single bytes so that exactly three are touched; a four-byte load could run past the
// buffer.
VORN_FORCE_INLINE uint32_t readLE24(const void* p) noexcept {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16);
}
VORN_FORCE_INLINE uint32_t readLE32(const void* p) noexcept { uint32_t v; std::memcpy(&v, p, 4); return v; }
VORN_FORCE_INLINE uint64_t readLE64(const void* p) noexcept { uint64_t v; std::memcpy(&v, p, 8); return v; }
VORN_FORCE_INLINE size_t readLEWord(const void* p) noexcept { size_t v; std::memcpy(&v, p, sizeof v); return v; }

VORN_FORCE_INLINE void writeLE16(void* p, uint16_t v) noexcept { std::memcpy(p, &v, 2); }
// Bits 24 to 31 of v are dropped.
VORN_FORCE_INLINE void writeLE24(void* p, uint32_t v) noexcept {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v); b[1] = uint8_t(v >> 8); b[2] = uint8_t(v >> 16);
}
VORN_FORCE_INLINE void writeLE32(void* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }
VORN_FORCE_INLINE void writeLE64(void* p, uint64_t v) noexcept { std::memcpy(p, &v, 8); }
VORN_FORCE_INLINE void writeLEWord(void* p, size_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// Index of the highest set bit; v must be non-zero.
VORN_FORCE_INLINE unsigned highBit32(uint32_t v) noexcept { return 31u - unsigned(__builtin_clz(v)); }
// Counts trailing zeros, so v = 8 gives 3; zero is undefined for the builtin.
VORN_FORCE_INLINE unsigned lowBit64(uint64_t v) noexcept { return unsigned(__builtin_ctzll(v)); }
// v must be non-zero here too.
VORN_FORCE_INLINE unsigned highBit64(uint64_t v) noexcept { return 63u - unsigned(__builtin_clzll(v)); }

// The word helpers copy sizeof(size_t) bytes, which this pins to eight.
static_assert(sizeof(size_t) == 8, "this build expects a 64-bit size type");

}  // namespace vorn
