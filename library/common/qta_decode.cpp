// qta_decode.cpp - QTA table description reader, decoding-table builders and the two-state symbol decoder.
#include "common/qta_decode.h"

#include <cstring>

#include "common/bit_reader.h"
#include "common/error_private.h"
#include "common/mem.h"

namespace {

// Forward (least significant bit first) reader over a small buffer; bits
// beyond the end read as zero, and the caller checks afterwards that the
// bits it consumed lie within the buffer.
struct ForwardBits {
    const uint8_t* src;
    size_t size;
    size_t bitPos;

    uint32_t peek(unsigned n) const noexcept {  // n <= 32
        size_t const byte = bitPos >> 3;
        uint64_t v;
        if (byte + 8 <= size) {
            v = vorn::readLE64(src + byte);
        } else {
            v = 0;
            for (size_t i = 0; i < 8 && byte + i < size; ++i) v |= uint64_t(src[byte + i]) << (8 * i);
        }
        return uint32_t((v >> (bitPos & 7)) & ((uint64_t(1) << n) - 1));
    }
    void skip(unsigned n) noexcept { bitPos += n; }
};

}  // namespace

/* The description holds one count per symbol, each in a variable number of
 * bits: with `remaining` cells still to distribute (plus one), a count lies in
 * -1 .. remaining - 1, so remaining + 1 coded values are possible. They take
 * `width` bits where 2^(width-1) = threshold <= remaining; the smallest values
 * (below max = 2 * threshold - 1 - remaining) are sent in width - 1 bits and
 * the rest in width bits, the upper half shifted down by max. A count of 0 is
 * followed by a run length of further zero counts. */
size_t QTA_parseNCount(int16_t* counts, unsigned* maxSymbol, unsigned* tableLog, const void* src,
                       size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize == 0, errSourceSizeWrong);
    unsigned const maxSymbolIn = *maxSymbol;
    std::memset(counts, 0, (size_t(maxSymbolIn) + 1) * sizeof(int16_t));

    ForwardBits in{static_cast<const uint8_t*>(src), srcSize, 0};
    unsigned const log = in.peek(4) + kQtaMinTableLog;
    in.skip(4);
    VORN_RETURN_ERROR_IF(log > kQtaMaxTableLog, errTableLogTooLarge);

    int remaining = (1 << log) + 1;
    int threshold = 1 << log;
    unsigned width = log + 1;
    unsigned symbol = 0;
    bool previousZero = false;
    while (remaining > 1 && symbol <= maxSymbolIn) {
        if (previousZero) {
            unsigned next = symbol;
            while (in.peek(16) == 0xFFFF) {
                next += 24;
                in.skip(16);
                VORN_RETURN_ERROR_IF(next > maxSymbolIn, errMaxSymbolTooSmall);
                VORN_RETURN_ERROR_IF(in.bitPos > srcSize * 8, errCorruptData);
            }
            while (in.peek(2) == 3) {
                next += 3;
                in.skip(2);
            }
            next += in.peek(2);
            in.skip(2);
            VORN_RETURN_ERROR_IF(next > maxSymbolIn, errMaxSymbolTooSmall);
            symbol = next;  // counts of the run stay zero
        }
        int const max = 2 * threshold - 1 - remaining;
        uint32_t const bits = in.peek(width);
        int count;
        if (int(bits & uint32_t(threshold - 1)) < max) {
            count = int(bits & uint32_t(threshold - 1));
            in.skip(width - 1);
        } else {
            count = int(bits & uint32_t(2 * threshold - 1));
            if (count >= threshold) count -= max;
            in.skip(width);
        }
        --count;
        remaining -= count < 0 ? -count : count;
        counts[symbol++] = int16_t(count);
        previousZero = count == 0;
        while (remaining < threshold) {
            --width;
            threshold >>= 1;
        }
    }
    VORN_RETURN_ERROR_IF(remaining != 1, errCorruptData);
    size_t const size = (in.bitPos + 7) >> 3;
    VORN_RETURN_ERROR_IF(size > srcSize, errCorruptData);
    *maxSymbol = symbol - 1;
    *tableLog = log;
    return size;
}

size_t QTA_buildDecodeTable(QtaSymbolTable* table, const int16_t* counts, unsigned maxSymbol,
                            unsigned tableLog) noexcept {
    VORN_RETURN_ERROR_IF(tableLog > kQtaSymbolTableMaxLog, errTableLogTooLarge);
    VORN_RETURN_ERROR_IF(maxSymbol > kQtaMaxSymbol, errMaxSymbolTooLarge);
    bool const ok = vorn::detail::qtaBuildCells(table->cell, &table->header, counts, maxSymbol, tableLog,
                                                [](QtaSymbolCell& c, unsigned s) { c.symbol = uint8_t(s); });
    return ok ? 0 : VORN_ERROR(errGeneric);
}

size_t QTA_buildSequenceTable(QtaSequenceTable* table, const int16_t* counts, unsigned maxSymbol,
                              const uint32_t* baseValues, const uint8_t* extraBits, unsigned tableLog) noexcept {
    VORN_RETURN_ERROR_IF(tableLog > kQtaSequenceTableMaxLog, errTableLogTooLarge);
    VORN_RETURN_ERROR_IF(maxSymbol > kQtaMaxSymbol, errMaxSymbolTooLarge);
    table->reserved = 0;
    bool const ok = vorn::detail::qtaBuildCells(table->cell, &table->header, counts, maxSymbol, tableLog,
                                                [=](QtaSequenceCell& c, unsigned s) {
                                                    c.codeBase = baseValues[s];
                                                    c.extraBits = extraBits[s];
                                                });
    return ok ? 0 : VORN_ERROR(errGeneric);
}

/* Two states take turns over one stream, so that consecutive symbols come
 * from independent lookups. The stream has no symbol count: decoding stops
 * when a state update reads past the start of the stream, after emitting the
 * symbol the other state still holds. */
size_t QTA_decodeSymbols(void* dst, size_t capacity, const void* src, size_t srcSize,
                         const QtaSymbolTable* table) noexcept {
    BitReader bits;
    VORN_FORWARD_IF_ERROR(BitReader_init(&bits, src, srcSize));
    unsigned const log = table->header.tableLog;
    const QtaSymbolCell* const cells = table->cell;
    uint8_t* op = static_cast<uint8_t*>(dst);
    uint8_t* const oend = op + capacity;

    size_t state1 = BitReader_read(&bits, log);
    BitReader_reload(&bits);
    size_t state2 = BitReader_read(&bits, log);
    BitReaderStatus status = BitReader_reload(&bits);

    auto step = [&](size_t& state) noexcept {
        QtaSymbolCell const c = cells[state];
        *op++ = c.symbol;
        state = c.nextBase + BitReader_read(&bits, c.bitCount);
    };
    // Four updates of at most 12 bits each fit between reloads.
    while (status == bitsMore && oend - op >= 4) {
        step(state1);
        step(state2);
        step(state1);
        step(state2);
        status = BitReader_reload(&bits);
    }
    for (;;) {
        VORN_RETURN_ERROR_IF(oend - op < 2, errDestinationTooSmall);
        step(state1);
        if (BitReader_reload(&bits) == bitsOverrun) {
            *op++ = cells[state2].symbol;
            break;
        }
        VORN_RETURN_ERROR_IF(oend - op < 2, errDestinationTooSmall);
        step(state2);
        if (BitReader_reload(&bits) == bitsOverrun) {
            *op++ = cells[state1].symbol;
            break;
        }
    }
    return size_t(op - static_cast<uint8_t*>(dst));
}
