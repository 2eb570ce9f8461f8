// bit_reader.h - backward bit stream reader shared by every entropy decoder.
//
// A backward bit stream is written low bits first: each value goes above the
// previous ones, then a single 1 bit (the end mark) follows, then zero padding
// up to a byte boundary. The reader starts just below the end mark, at the
// last byte, and walks towards the first byte, returning values in the
// opposite order to their writing.
//
// The reader keeps a 64-bit `container` loaded little-endian from `cursor`;
// `usedBits` counts the bits of the container, from its most significant end,
// that have been consumed. Between two reloads a caller may consume up to
// kBitReaderMaxReadBits (57) bits: a reload that reports bitsMore leaves at
// most 7 bits of the container consumed. Reading past the first byte of the
// stream is harmless (it yields unspecified bits, never touches memory) and is
// detected by the next reload, which then reports bitsOverrun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/error_private.h"
#include "common/mem.h"

// Result of BitReader_reload.
enum BitReaderStatus : unsigned {
    bitsMore = 0,       // more bytes remain before the start of the stream
    bitsAtStart = 1,    // the cursor reached the start; not all bits read
    bitsExhausted = 2,  // the cursor is at the start and exactly all bits were read
    bitsOverrun = 3     // more bits were read than the stream holds
};

inline constexpr unsigned kBitContainerBits = 64;
inline constexpr unsigned kBitReaderMaxReadBits = 57;

struct BitReader {
    uint64_t container;     // the 8 bytes most recently loaded, little-endian
    unsigned usedBits;      // bits consumed from the top of container (> 64 after an overrun)
    const uint8_t* cursor;  // address container was loaded from
    const uint8_t* start;   // first byte of the stream
    // (Below start + 8 the container can no longer be loaded from further
    // back; the distance cursor - start is tested instead of keeping a
    // pointer start + 8, which may lie outside a short stream's buffer.)
};

// Prepares a reader over src[0 .. srcSize). Returns srcSize, or
// errSourceSizeWrong for an empty stream, or errCorruptData when the last byte
// is 0 (no end mark).
VORN_FORCE_INLINE size_t BitReader_init(BitReader* r, const void* src, size_t srcSize) noexcept {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    r->start = s;
    if (srcSize == 0) { r->cursor = s; r->container = 0; r->usedBits = kBitContainerBits; return VORN_ERROR(errSourceSizeWrong); }
    uint8_t const last = s[srcSize - 1];
    if (last == 0) { r->cursor = s; r->container = 0; r->usedBits = kBitContainerBits; return VORN_ERROR(errCorruptData); }
    unsigned const skip = 8 - vorn::highBit32(last);
    if (srcSize >= sizeof(uint64_t)) {
        r->cursor = s + srcSize - sizeof(uint64_t);
        r->container = vorn::readLE64(r->cursor);
        r->usedBits = skip;
    } else {
        uint64_t c = 0;
        for (size_t i = 0; i < srcSize; ++i) c |= uint64_t(s[i]) << (8 * i);
        r->cursor = s;
        r->container = c;
        r->usedBits = skip + unsigned(8 * (sizeof(uint64_t) - srcSize));
    }
    return srcSize;
}

// The n bits just below the consumed ones (n from 0 to 57 between reloads).
VORN_FORCE_INLINE uint64_t BitReader_peek(const BitReader* r, unsigned n) noexcept {
    return ((r->container << (r->usedBits & 63)) >> 1) >> ((kBitContainerBits - 1 - n) & 63);
}
// As BitReader_peek for n >= 1 only (one shift less).
VORN_FORCE_INLINE uint64_t BitReader_peekFast(const BitReader* r, unsigned n) noexcept {
    return (r->container << (r->usedBits & 63)) >> ((kBitContainerBits - n) & 63);
}
VORN_FORCE_INLINE void BitReader_skip(BitReader* r, unsigned n) noexcept { r->usedBits += n; }
VORN_FORCE_INLINE uint64_t BitReader_read(BitReader* r, unsigned n) noexcept {
    uint64_t const v = BitReader_peek(r, n);
    BitReader_skip(r, n);
    return v;
}
// As BitReader_read for n >= 1 only.
VORN_FORCE_INLINE uint64_t BitReader_readFast(BitReader* r, unsigned n) noexcept {
    uint64_t const v = BitReader_peekFast(r, n);
    BitReader_skip(r, n);
    return v;
}

// Refills the container so that at most 7 bits of it are consumed, unless the
// start of the stream has been reached. Returns the reader's status.
VORN_FORCE_INLINE BitReaderStatus BitReader_reload(BitReader* r) noexcept {
    if (VORN_UNLIKELY(r->usedBits > kBitContainerBits)) return bitsOverrun;
    if (VORN_LIKELY(size_t(r->cursor - r->start) >= sizeof(uint64_t))) {
        r->cursor -= r->usedBits >> 3;
        r->usedBits &= 7;
        r->container = vorn::readLE64(r->cursor);
        return bitsMore;
    }
    if (r->cursor == r->start) return r->usedBits == kBitContainerBits ? bitsExhausted : bitsAtStart;
    size_t back = r->usedBits >> 3;
    BitReaderStatus status = bitsMore;
    size_t const room = size_t(r->cursor - r->start);
    if (back > room) { back = room; status = bitsAtStart; }
    r->cursor -= back;
    r->usedBits -= unsigned(back * 8);
    r->container = vorn::readLE64(r->cursor);
    return status;
}

// True when every bit of the stream has been read, no more and no less. The
// cursor must be at the start, which a reload brings about once fewer than 8
// bytes remain (callers that consumed bits since their last reload reload first).
VORN_FORCE_INLINE bool BitReader_atEnd(const BitReader* r) noexcept {
    return r->cursor == r->start && r->usedBits == kBitContainerBits;
}

// Reloads, then tells whether the stream was consumed exactly.
VORN_FORCE_INLINE bool BitReader_finishedExactly(BitReader* r) noexcept {
    BitReader_reload(r);
    return BitReader_atEnd(r);
}
