// literals_encode.cpp - the literals section: raw, RLE, or Huffman-coded with
// a new or the previous block's table.
#include "literals_encode.h"

#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"

namespace vorn {

namespace {

// The type fills the low two bits of the section's first byte.
constexpr unsigned typeRaw = 0;
constexpr unsigned typeRle = 1;
constexpr unsigned typeCompressed = 2;
constexpr unsigned typeTreeless = 3;

// Header of a raw or RLE section: 1, 2 or 3 bytes by size.
size_t writeSimpleHeader(uint8_t* op, unsigned type, size_t n) noexcept {
    // Bit 2 clear marks the one-byte form, leaving five bits for n: a raw section of 20 bytes gets
    // 20 << 3 = 160. The longer forms set bit 2 and start n at bit 4, with 12 or 20 bits for it.
    if (n <= 31) {
        op[0] = uint8_t(type + (n << 3));
        return 1;
    }
    if (n <= 4095) {
        writeLE16(op, uint16_t(type + (1u << 2) + (n << 4)));
        return 2;
    }
    writeLE24(op, uint32_t(type + (3u << 2) + (n << 4)));
    return 3;
}

// The thresholds must match writeSimpleHeader, since callers place the payload at this offset: 31
// gives 1, 32 gives 2, 4096 gives 3.
size_t simpleHeaderSize(size_t n) noexcept { return 1 + (n > 31) + (n > 4095); }

template <bool kWriteRaw>
size_t writeRaw(void* dst, size_t capacity, const void* literals, size_t n) noexcept {
    uint8_t* const op = static_cast<uint8_t*>(dst);
    size_t const h = simpleHeaderSize(n);
    VORN_RETURN_ERROR_IF(capacity < h + n, errDestinationTooSmall);
    // Leaving only after the room check keeps size and error the same in both instantiations.
    if constexpr (!kWriteRaw) return h + n;
    writeSimpleHeader(op, typeRaw, n);
    if (n) std::memcpy(op + h, literals, n);
    return h + n;
}

// Needs n >= 1, because the first literal is read unconditionally.
size_t writeRle(void* dst, size_t capacity, const void* literals, size_t n) noexcept {
    uint8_t* const op = static_cast<uint8_t*>(dst);
    size_t const h = simpleHeaderSize(n);
    VORN_RETURN_ERROR_IF(capacity < h + 1, errDestinationTooSmall);
    writeSimpleHeader(op, typeRle, n);
    op[h] = *static_cast<const uint8_t*>(literals);
    return h + 1;
}

inline void copyState(BIX_CTableState* next, const BIX_CTableState* prev) noexcept {
    // memcpy must not be given overlapping objects, so a shared state is skipped.
    if (next != prev) std::memcpy(next, prev, sizeof *next);
}

template <bool kWriteRaw>
size_t encodeSection(const BIX_CTableState* prev, BIX_CTableState* next, int strategy, int literalsDisabled,
                     void* dst, size_t capacity, const void* literals, size_t count, void* scratch,
                     size_t scratchSize) noexcept {
    size_t const n = count;
    size_t const headerSize = 3 + (n > 1023) + (n > 16383);
    uint8_t* const op = static_cast<uint8_t*>(dst);

    // Seeds next->table with the table the encoder may reuse, and makes the early raw returns
    // leave prev's state in next.
    copyState(next, prev);
    if (literalsDisabled) return writeRaw<kWriteRaw>(dst, capacity, literals, n);

    size_t const minimum = prev->repeatMode == repeatValid ? 6 : 63;
    if (n <= minimum) return writeRaw<kWriteRaw>(dst, capacity, literals, n);

    // Keeps capacity - headerSize below from wrapping. No raw section that fits is refused: with n
    // >= 7 it needs at least 8 bytes, and this asks for 6 at most.
    VORN_RETURN_ERROR_IF(capacity < headerSize + 1, errDestinationTooSmall);

    RepeatMode repeat = prev->repeatMode;
    bool const preferRepeat = strategy < 4 && n <= 1024;
    // One stream implies a 3-byte header, the only one with a bit to record it.
    bool const oneStream = n < 256 || (repeat == repeatValid && headerSize == 3);
    size_t const size = BIX_compressRepeat(op + headerSize, capacity - headerSize, literals, n, BIX_symbolMax,
                                           BIX_tableLogDefault, scratch, scratchSize, &next->table, &repeat,
                                           preferRepeat, !oneStream);
    // The call updates repeat, so it must be read afterwards.
    unsigned const type = repeat != repeatNone ? typeTreeless : typeCompressed;

    unsigned const minLog = strategy >= 8 ? unsigned(strategy - 1) : 6;
    // For n = 1000 and strategy below 8 the gain is 15 + 2 = 17, so size must be under 983;
    // strategy 9 accepts anything under 995.
    size_t const minGain = (n >> minLog) + 2;
    // Encoder errors also end up here and become a raw section; next is restored because its table
    // may have been overwritten.
    if (isError(size) || size == 0 || size >= n - minGain) {
        copyState(next, prev);
        return writeRaw<kWriteRaw>(dst, capacity, literals, n);
    }
    if (size == 1) {
        copyState(next, prev);
        return writeRle(dst, capacity, literals, n);
    }
    // A new table is not marked repeatValid, so the next block keeps the 63-byte minimum.
    if (type == typeCompressed) next->repeatMode = repeatCheck;

    switch (headerSize) {
        case 3: {
            // Ten bits each for n and size: n = 300, size = 200, new table, several streams gives
            // 0x3212C6.
            uint32_t const h = type + (uint32_t(!oneStream) << 2) + (uint32_t(n) << 4) + (uint32_t(size) << 14);
            writeLE24(op, h);
            break;
        }
        case 4: {
            uint32_t const h = type + (2u << 2) + (uint32_t(n) << 4) + (uint32_t(size) << 18);
            writeLE32(op, h);
            break;
        }
        default: {
            // Two 18-bit sizes make 40 bits, hence the 64-bit value; n must stay below 262144.
            uint64_t const h = type + (3u << 2) + (uint64_t(n) << 4) + (uint64_t(size) << 22);
            writeLE32(op, uint32_t(h));
            op[4] = uint8_t(h >> 32);
            break;
        }
    }
    return headerSize + size;
}

}  // namespace

size_t encodeLiteralsSection(const BIX_CTableState* prev, BIX_CTableState* next, int strategy,
                             int literalsDisabled, void* dst, size_t capacity, const void* literals,
                             size_t count, void* scratch, size_t scratchSize) noexcept {
    return encodeSection<true>(prev, next, strategy, literalsDisabled, dst, capacity, literals, count, scratch,
                               scratchSize);
}

// Only writeRaw differs here, so the choice of section and next come out the same.
size_t encodeLiteralsSectionUnlessRaw(const BIX_CTableState* prev, BIX_CTableState* next, int strategy,
                                      int literalsDisabled, void* dst, size_t capacity, const void* literals,
                                      size_t count, void* scratch, size_t scratchSize) noexcept {
    return encodeSection<false>(prev, next, strategy, literalsDisabled, dst, capacity, literals, count, scratch,
                                scratchSize);
}

}  // namespace vorn
