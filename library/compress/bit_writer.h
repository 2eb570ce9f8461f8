// bit_writer.h - little-endian bit-stream writer with a 1-bit end mark.
//
// Values are appended starting at the lowest free bit, so that read as one long
// little-endian number, later values sit above earlier ones. close() appends a
// single 1 bit (the end mark) and pads the last byte with zeros; a reader finds
// the end of the stream from the highest set bit of its last byte and reads the
// values back in the opposite order.
//
// The accumulator is 64 bits wide: up to 63 bits may be pending, so after a
// flush (which leaves at most 7) a caller may add up to 56 bits before the next
// flush. The bytes produced and the overflow verdict do not depend on how often
// flush() is called: the stream overflows exactly when its whole bytes
// (end mark included) reach capacity - 4, the same rule as a 32-bit writer
// whose end limit is start + capacity - 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/error_private.h"
#include "common/mem.h"

namespace vorn {

// Low-bit masks by width: kBitMask[n] has the n lowest bits set (n = 0 .. 31). A table read
// is cheaper than building the mask with a variable shift in the hot coding loops.
inline constexpr struct BitMaskTable {
    uint32_t m[32];
    constexpr BitMaskTable() : m{} {
        for (unsigned n = 0; n < 32; ++n) m[n] = (uint32_t(1) << n) - 1;
    }
    constexpr uint32_t operator[](unsigned n) const { return m[n]; }
} kBitMask;

struct BitWriter {
    uint64_t acc;        // pending bits, lowest first
    unsigned bits;       // number of pending bits (0 .. 63)
    uint8_t* start;      // first byte of the stream
    uint8_t* ptr;        // where the pending bits go
    uint8_t* limit;      // start + capacity - 4: reaching it means overflow
    uint8_t* fastLimit;  // last position where an 8-byte store fits (or null)

    // Prepares to write into dst[0 .. capacity). An error when capacity <= 4.
    size_t init(void* dst, size_t capacity) noexcept {
        acc = 0;
        bits = 0;
        start = static_cast<uint8_t*>(dst);
        ptr = start;
        limit = start;
        fastLimit = nullptr;
        VORN_RETURN_ERROR_IF(capacity <= 4, errDestinationTooSmall);
        limit = start + capacity - 4;
        if (capacity >= 8) fastLimit = start + capacity - 8;
        return 0;
    }

    // Appends the low n bits of value (n <= 56 beyond what is pending after a flush).
    VORN_FORCE_INLINE void addBits(uint64_t value, unsigned n) noexcept {
        acc |= (value & ((uint64_t(1) << n) - 1)) << bits;
        bits += n;
    }

    // Appends n bits of a value that has no bit set at or above bit n.
    VORN_FORCE_INLINE void addBitsFast(uint64_t value, unsigned n) noexcept {
        acc |= value << bits;
        bits += n;
    }

    // Moves the whole pending bytes to the output (never past the end limit).
    VORN_FORCE_INLINE void flush() noexcept {
        size_t const nbBytes = bits >> 3;
        if (VORN_LIKELY(reinterpret_cast<uintptr_t>(ptr) <= reinterpret_cast<uintptr_t>(fastLimit)))
            writeLE64(ptr, acc);
        else
            writeLE32(ptr, uint32_t(acc));  // near the end: more than 4 bytes would overflow anyway
        ptr = nbBytes < size_t(limit - ptr) ? ptr + nbBytes : limit;
        bits &= 7;
        acc >>= nbBytes * 8;  // at most 7 whole bytes are pending
    }

    // As flush(), for callers that have checked that at least 8 bytes of room
    // remain below fastLimit for every flush of a run (see roomForFastFlushes).
    VORN_FORCE_INLINE void flushFast() noexcept {
        writeLE64(ptr, acc);
        size_t const nbBytes = bits >> 3;
        ptr += nbBytes;
        bits &= 7;
        acc >>= nbBytes * 8;
    }

    // Number of flushFast() calls that are safe when each moves at most
    // bytesPerFlush bytes.
    VORN_FORCE_INLINE size_t roomForFastFlushes(size_t bytesPerFlush) const noexcept {
        if (fastLimit == nullptr || ptr > fastLimit) return 0;
        return size_t(fastLimit - ptr) / bytesPerFlush;
    }

    // Appends the end mark and flushes. Returns the stream size, or 0 on overflow.
    size_t close() noexcept {
        addBitsFast(1, 1);
        flush();
        if (ptr >= limit) return 0;
        return size_t(ptr - start) + (bits > 0);
    }
};

}  // namespace vorn
