// bix_decode.cpp - Huffman tree reading, single- and double-symbol decoding tables, one- and four-stream decoders.
#include "decompress/bix_decode.h"

#include <algorithm>
#include <cstring>

#include "common/bit_reader.h"
#include "common/cpu_features.h"
#include "common/error_private.h"
#include "common/mem.h"
#include "common/qta_decode.h"

namespace {

constexpr unsigned kWeightsTableMaxLog = 6;
constexpr size_t kMaxCompressedWeights = 255;

bool isPowerOfTwo(uint32_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

// Prefetch through a function that is not noexcept: g++ gives a noexcept
// function that uses the prefetch builtin directly an exception personality,
// which would add a C-linkage symbol to the library.
inline void touchLine(const void* p) { __builtin_prefetch(p, 0, 3); }

}  // namespace

size_t BIX_readTree(uint8_t* weights, uint32_t* rankCounts, unsigned* symbolCount, unsigned* tableLog,
                    const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize == 0, errSourceSizeWrong);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    unsigned const h = ip[0];
    size_t described;
    size_t descriptionSize;
    std::memset(weights, 0, kBixMaxSymbols);
    if (h >= 128) {
        described = h - 127;
        descriptionSize = (h - 126) / 2;
        VORN_RETURN_ERROR_IF(srcSize < descriptionSize + 1, errSourceSizeWrong);
        for (size_t i = 0; i < described; ++i) {
            uint8_t const b = ip[1 + i / 2];
            weights[i] = (i & 1) ? (b & 15) : (b >> 4);
        }
    } else {
        descriptionSize = h;
        VORN_RETURN_ERROR_IF(srcSize < descriptionSize + 1, errSourceSizeWrong);
        int16_t counts[kQtaMaxSymbol + 1];
        unsigned maxSymbol = kQtaMaxSymbol;
        unsigned log = 0;
        size_t const headerSize = QTA_parseNCount(counts, &maxSymbol, &log, ip + 1, h);
        VORN_FORWARD_IF_ERROR(headerSize);
        VORN_RETURN_ERROR_IF(log > kWeightsTableMaxLog, errTableLogTooLarge);
        QtaSymbolTable table;
        VORN_FORWARD_IF_ERROR(QTA_buildDecodeTable(&table, counts, maxSymbol, log));
        size_t const n = QTA_decodeSymbols(weights, kMaxCompressedWeights, ip + 1 + headerSize, h - headerSize, &table);
        VORN_FORWARD_IF_ERROR(n);
        VORN_RETURN_ERROR_IF(n == 0, errCorruptData);
        described = n;
    }

    // Check the weights and derive the implied last one.
    for (unsigned w = 0; w <= kBixMaxTableLog; ++w) rankCounts[w] = 0;
    uint32_t total = 0;
    for (size_t i = 0; i < described; ++i) {
        unsigned const w = weights[i];
        VORN_RETURN_ERROR_IF(w > kBixMaxWeight, errCorruptData);
        rankCounts[w]++;
        if (w) total += uint32_t(1) << (w - 1);
    }
    VORN_RETURN_ERROR_IF(total == 0, errCorruptData);
    unsigned const log = vorn::highBit32(total) + 1;
    VORN_RETURN_ERROR_IF(log > kBixMaxTableLog, errCorruptData);
    uint32_t const rest = (uint32_t(1) << log) - total;
    VORN_RETURN_ERROR_IF(!isPowerOfTwo(rest), errCorruptData);
    unsigned const implied = vorn::highBit32(rest) + 1;
    weights[described] = uint8_t(implied);
    rankCounts[implied]++;
    VORN_RETURN_ERROR_IF(rankCounts[1] < 2 || (rankCounts[1] & 1), errCorruptData);
    *symbolCount = unsigned(described + 1);
    *tableLog = log;
    return descriptionSize + 1;
}

/* Canonical code: weight-1 symbols (the longest codes) take the smallest
 * table-log-bit patterns, then weight 2, and so on; within a weight, symbols
 * in increasing order. A weight-w symbol owns 2^(w-1) consecutive patterns.
 * The single-symbol table maps each pattern to its symbol directly. */
size_t BIX_buildSingleTable(BixDecodeTable* table, const void* src, size_t srcSize) noexcept {
    uint8_t weights[kBixMaxSymbols];
    uint32_t rankCounts[kBixMaxTableLog + 1];
    unsigned symbolCount = 0;
    unsigned log = 0;
    size_t const treeSize = BIX_readTree(weights, rankCounts, &symbolCount, &log, src, srcSize);
    VORN_FORWARD_IF_ERROR(treeSize);
    VORN_RETURN_ERROR_IF(log > unsigned(table->desc.maxTableLog) + 1 || log > kBixMaxTableLog, errTableLogTooLarge);

    uint32_t position[kBixMaxTableLog + 2];
    position[1] = 0;
    for (unsigned w = 1; w <= log; ++w) position[w + 1] = position[w] + (rankCounts[w] << (w - 1));
    BixSingleCell* const cells = table->single;
    for (unsigned s = 0; s < symbolCount; ++s) {
        unsigned const w = weights[s];
        if (!w) continue;
        BixSingleCell const cell{uint8_t(s), uint8_t(log + 1 - w)};
        uint32_t const length = uint32_t(1) << (w - 1);
        BixSingleCell* p = cells + position[w];
        for (uint32_t i = 0; i < length; ++i) p[i] = cell;
        position[w] += length;
    }
    table->desc.tableType = bixSingle;
    table->desc.tableLog = uint8_t(log);
    return treeSize;
}

/* Double-symbol table over 12-bit patterns. Each symbol owns a range of
 * 2^(12 - length) patterns (its canonical patterns scaled to 12 bits). Inside
 * the range of a first symbol s1 of length l1, the remaining r = 12 - l1
 * bits are laid out like a smaller table: a second symbol s2 fits when its
 * length is at most r, and owns the patterns whose top l2 bits of the
 * remainder are its code, that is its 12-bit range shifted right by l1.
 * Symbols that fit are exactly those of the highest weights, which own the
 * top of the pattern space, so the bottom of each run (patterns starting with
 * a code too long to fit) holds s1 alone. Every cell is written once. */
size_t BIX_buildDoubleTable(BixDecodeTable* table, const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(table->desc.maxTableLog > kBixMaxTableLog, errTableLogTooLarge);
    uint8_t weights[kBixMaxSymbols];
    uint32_t rankCounts[kBixMaxTableLog + 1];
    unsigned symbolCount = 0;
    unsigned log = 0;
    size_t const treeSize = BIX_readTree(weights, rankCounts, &symbolCount, &log, src, srcSize);
    VORN_FORWARD_IF_ERROR(treeSize);
    VORN_RETURN_ERROR_IF(log > kBixMaxTableLog, errTableLogTooLarge);

    constexpr unsigned kLog = kBixMaxTableLog;
    // Symbols in canonical order, with their 12-bit range starts.
    uint8_t sortedSymbol[kBixMaxSymbols];
    uint8_t sortedLength[kBixMaxSymbols];
    uint32_t sortedStart[kBixMaxSymbols + 1];
    uint32_t rankFirst[kBixMaxTableLog + 2];  // first sorted index of each weight
    {
        uint32_t next[kBixMaxTableLog + 2];
        uint32_t index = 0;
        for (unsigned w = 1; w <= log + 1; ++w) {
            rankFirst[w] = index;
            next[w] = index;
            if (w <= log) index += rankCounts[w];
        }
        for (unsigned s = 0; s < symbolCount; ++s) {
            unsigned const w = weights[s];
            if (w) sortedSymbol[next[w]++] = uint8_t(s);
        }
        uint32_t start = 0;
        uint32_t const total = rankFirst[log + 1];
        for (uint32_t i = 0; i < total; ++i) {
            unsigned const w = weights[sortedSymbol[i]];
            sortedStart[i] = start;
            sortedLength[i] = uint8_t(log + 1 - w);
            start += (uint32_t(1) << (w - 1)) << (kLog - log);
        }
        sortedStart[total] = start;  // 4096
    }
    uint32_t const total = rankFirst[log + 1];
    BixDoubleCell* const cells = table->dual;
    for (uint32_t i = 0; i < total; ++i) {
        unsigned const s1 = sortedSymbol[i];
        unsigned const l1 = sortedLength[i];
        uint32_t const base = sortedStart[i];
        unsigned const r = kLog - l1;
        // s2 fits when log + 1 - w2 <= r, i.e. w2 >= log + 1 - r.
        int const minWeight = int(log) + 1 - int(r);
        uint32_t const firstFit = minWeight <= 1 ? 0 : (minWeight > int(log) ? total : rankFirst[minWeight]);
        uint32_t const aloneEnd = sortedStart[firstFit] >> l1;
        BixDoubleCell const alone{uint16_t(s1), uint8_t(l1), 1};
        for (uint32_t u = 0; u < aloneEnd; ++u) cells[base + u] = alone;
        for (uint32_t j = firstFit; j < total; ++j) {
            BixDoubleCell const pair{uint16_t(s1 | (unsigned(sortedSymbol[j]) << 8)), uint8_t(l1 + sortedLength[j]), 2};
            uint32_t const from = sortedStart[j] >> l1;
            uint32_t const to = sortedStart[j + 1] >> l1;
            for (uint32_t u = from; u < to; ++u) cells[base + u] = pair;
        }
    }
    table->desc.tableType = bixDouble;
    table->desc.tableLog = uint8_t(kLog);
    return treeSize;
}

namespace {

// ---------------------------------------------------------------- single-symbol

VORN_FORCE_INLINE void singleStep(uint8_t*& op, BitReader& br, const BixSingleCell* cells, unsigned log) noexcept {
    BixSingleCell const c = cells[BitReader_peekFast(&br, log)];
    BitReader_skip(&br, c.bitCount);
    *op++ = c.symbol;
}

// Decodes into [op, end) on its own, then checks that the stream is used up exactly.
VORN_FORCE_INLINE bool singleFinish(uint8_t* op, uint8_t* const end, BitReader& br, const BixSingleCell* cells,
                                    unsigned log) noexcept {
    BitReaderStatus status = BitReader_reload(&br);
    // Four codes of at most 12 bits fit between reloads.
    while (status == bitsMore && end - op >= 4) {
        singleStep(op, br, cells, log);
        singleStep(op, br, cells, log);
        singleStep(op, br, cells, log);
        singleStep(op, br, cells, log);
        status = BitReader_reload(&br);
    }
    while (op < end) {
        singleStep(op, br, cells, log);
        BitReader_reload(&br);
    }
    return BitReader_finishedExactly(&br);
}

// ---------------------------------------------------------------- double-symbol

VORN_FORCE_INLINE void doubleStep(uint8_t*& op, BitReader& br, const BixDoubleCell* cells) noexcept {
    BixDoubleCell const c = cells[BitReader_peekFast(&br, kBixMaxTableLog)];
    vorn::writeLE16(op, c.sequence);
    BitReader_skip(&br, c.bitCount);
    op += c.length;
}

// Length of the first code of the 12-bit pattern `index`. The cells whose
// first symbol is that code's symbol form one aligned run of 2^(12 - l1)
// cells; the smallest k for which the aligned range of 2^(12 - k) cells
// around the pattern starts and ends inside that run is l1.
unsigned firstCodeLength(const BixDoubleCell* cells, uint32_t index) noexcept {
    uint8_t const s1 = uint8_t(cells[index].sequence);
    for (unsigned k = 1; k < kBixMaxTableLog; ++k) {
        unsigned const shift = kBixMaxTableLog - k;
        uint32_t const lo = (index >> shift) << shift;
        uint32_t const hi = lo + (uint32_t(1) << shift) - 1;
        if (uint8_t(cells[lo].sequence) == s1 && uint8_t(cells[hi].sequence) == s1) return k;
    }
    return kBixMaxTableLog;
}

// The last output place: only the first symbol of the cell is wanted, so
// only its own code is consumed (a two-symbol cell's bit count includes the
// second code, which may lie past the start of the stream).
VORN_FORCE_INLINE void doubleLast(uint8_t* op, BitReader& br, const BixDoubleCell* cells) noexcept {
    uint32_t const index = uint32_t(BitReader_peekFast(&br, kBixMaxTableLog));
    BixDoubleCell const c = cells[index];
    *op = uint8_t(c.sequence);
    BitReader_skip(&br, c.length == 1 ? c.bitCount : firstCodeLength(cells, index));
}

VORN_FORCE_INLINE bool doubleFinish(uint8_t* op, uint8_t* const end, BitReader& br, const BixDoubleCell* cells) noexcept {
    BitReaderStatus status = BitReader_reload(&br);
    while (status == bitsMore && end - op >= 8) {
        doubleStep(op, br, cells);
        doubleStep(op, br, cells);
        doubleStep(op, br, cells);
        doubleStep(op, br, cells);
        status = BitReader_reload(&br);
    }
    while (end - op >= 2) {
        doubleStep(op, br, cells);
        BitReader_reload(&br);
    }
    if (op < end) {
        doubleLast(op, br, cells);
        ++op;
    }
    if (op != end) return false;
    return BitReader_finishedExactly(&br);
}

struct FourStreams {
    BitReader br[4];
    uint8_t* op[4];
    uint8_t* end[4];
};

// Splits the payload into four streams and the output into four segments.
size_t initFourStreams(FourStreams& f, void* dst, size_t n, const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize < kBixFourStreamMinSize, errCorruptData);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    size_t const size1 = vorn::readLE16(ip);
    size_t const size2 = vorn::readLE16(ip + 2);
    size_t const size3 = vorn::readLE16(ip + 4);
    VORN_RETURN_ERROR_IF(6 + size1 + size2 + size3 > srcSize, errCorruptData);
    size_t const size4 = srcSize - 6 - size1 - size2 - size3;
    size_t const segment = (n + 3) / 4;
    VORN_RETURN_ERROR_IF(3 * segment > n, errCorruptData);  // n of 1, 2 or 5 cannot be split this way
    const uint8_t* const s1 = ip + 6;
    const uint8_t* const s2 = s1 + size1;
    const uint8_t* const s3 = s2 + size2;
    const uint8_t* const s4 = s3 + size3;
    VORN_FORWARD_IF_ERROR(BitReader_init(&f.br[0], s1, size1));
    VORN_FORWARD_IF_ERROR(BitReader_init(&f.br[1], s2, size2));
    VORN_FORWARD_IF_ERROR(BitReader_init(&f.br[2], s3, size3));
    VORN_FORWARD_IF_ERROR(BitReader_init(&f.br[3], s4, size4));
    uint8_t* const o = static_cast<uint8_t*>(dst);
    for (unsigned k = 0; k < 4; ++k) {
        f.op[k] = o + k * segment;
        f.end[k] = k < 3 ? o + (k + 1) * segment : o + n;
    }
    return 0;
}

VORN_FORCE_INLINE bool allMore(FourStreams& f) noexcept {
    // Every reader reloads (no short-circuit), so each has at most 7 bits used.
    unsigned const s = unsigned(BitReader_reload(&f.br[0])) | unsigned(BitReader_reload(&f.br[1])) |
                       unsigned(BitReader_reload(&f.br[2])) | unsigned(BitReader_reload(&f.br[3]));
    return s == bitsMore;
}

/* Fast lock step. While every stream is at least 8 bytes above its start
 * (so that its reload is a full one, leaving at most 7 bits used) and every
 * segment has room for four more lookups, each round reloads the four
 * containers and makes four lookups in each stream, interleaved so that the
 * four dependency chains overlap. A lookup peeks 12 bits at most, so the
 * fourth of a round still peeks real stream bits only, as the exact code
 * does; the rest of each segment is left to the exact finishing code, which
 * decodes the same symbols from the same bit positions. The state lives in
 * locals (containers, used counts, output positions) that the compiler can
 * keep in registers; kBmi2 only tells the instantiations apart. */
template <bool kBmi2, bool kDouble>
VORN_FORCE_INLINE void fourStreamsFast(FourStreams& f, const void* cellsIn, unsigned log) noexcept {
    const BixDoubleCell* const dcells = static_cast<const BixDoubleCell*>(cellsIn);
    const BixSingleCell* const scells = static_cast<const BixSingleCell*>(cellsIn);
    unsigned const peekShift = kDouble ? 64 - kBixMaxTableLog : 64 - log;
    // Room for a round: four lookups of up to 2 bytes (double) or 1 byte.
    constexpr ptrdiff_t kRoundRoom = kDouble ? 8 : 4;
    uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    unsigned u0 = f.br[0].usedBits, u1 = f.br[1].usedBits, u2 = f.br[2].usedBits, u3 = f.br[3].usedBits;
    const uint8_t *p0 = f.br[0].cursor, *p1 = f.br[1].cursor, *p2 = f.br[2].cursor, *p3 = f.br[3].cursor;
    uint8_t *o0 = f.op[0], *o1 = f.op[1], *o2 = f.op[2], *o3 = f.op[3];
    // A round moves each cursor back by at most 6 bytes (4 lookups of up to
    // 12 bits, after a reload that left at most 7 bits used) and each output
    // position forward by at most kRoundRoom bytes. So the rounds that can
    // run without another look are counted in advance, from the stream that
    // is closest to its start and the segment closest to its end.
    auto roundsLeft = [&]() noexcept -> size_t {
        size_t r = SIZE_MAX;
        const uint8_t* const p[4] = {p0, p1, p2, p3};
        uint8_t* const o[4] = {o0, o1, o2, o3};
        for (int k = 0; k < 4; ++k) {
            size_t const above = size_t(p[k] - f.br[k].start);
            if (above < 8) return 0;
            r = std::min(r, (above - 8) / 6 + 1);
            r = std::min(r, size_t(f.end[k] - o[k]) / kRoundRoom);
        }
        return r;
    };
    bool ran = false;
    auto step = [&](uint64_t c, unsigned& u, uint8_t*& o) noexcept {
        size_t const index = size_t((c << (u & 63)) >> peekShift);
        if constexpr (kDouble) {
            BixDoubleCell const cell = dcells[index];
            vorn::writeLE16(o, cell.sequence);
            u += cell.bitCount;
            o += cell.length;
        } else {
            BixSingleCell const cell = scells[index];
            *o++ = cell.symbol;
            u += cell.bitCount;
        }
    };
    for (size_t rounds = roundsLeft(); rounds != 0; rounds = roundsLeft()) {
        ran = true;
        do {
            p0 -= u0 >> 3; u0 &= 7; c0 = vorn::readLE64(p0);
            p1 -= u1 >> 3; u1 &= 7; c1 = vorn::readLE64(p1);
            p2 -= u2 >> 3; u2 &= 7; c2 = vorn::readLE64(p2);
            p3 -= u3 >> 3; u3 &= 7; c3 = vorn::readLE64(p3);
            for (int i = 0; i < 4; ++i) {
                step(c0, u0, o0);
                step(c1, u1, o1);
                step(c2, u2, o2);
                step(c3, u3, o3);
            }
        } while (--rounds);
    }
    if (!ran) return;
    f.br[0].container = c0; f.br[0].usedBits = u0; f.br[0].cursor = p0;
    f.br[1].container = c1; f.br[1].usedBits = u1; f.br[1].cursor = p1;
    f.br[2].container = c2; f.br[2].usedBits = u2; f.br[2].cursor = p2;
    f.br[3].container = c3; f.br[3].usedBits = u3; f.br[3].cursor = p3;
    f.op[0] = o0; f.op[1] = o1; f.op[2] = o2; f.op[3] = o3;
}

__attribute__((target("bmi2"))) VORN_NOINLINE void fourStreamsFastDoubleBmi2(FourStreams& f, const void* cells) noexcept {
    fourStreamsFast<true, true>(f, cells, kBixMaxTableLog);
}
VORN_NOINLINE void fourStreamsFastDouble(FourStreams& f, const void* cells) noexcept {
    fourStreamsFast<false, true>(f, cells, kBixMaxTableLog);
}
__attribute__((target("bmi2"))) VORN_NOINLINE void fourStreamsFastSingleBmi2(FourStreams& f, const void* cells,
                                                                             unsigned log) noexcept {
    fourStreamsFast<true, false>(f, cells, log);
}
VORN_NOINLINE void fourStreamsFastSingle(FourStreams& f, const void* cells, unsigned log) noexcept {
    fourStreamsFast<false, false>(f, cells, log);
}

}  // namespace

size_t BIX_decodeOneStreamSingle(void* dst, size_t n, const void* src, size_t srcSize,
                                 const BixDecodeTable* table) noexcept {
    BitReader br;
    VORN_FORWARD_IF_ERROR(BitReader_init(&br, src, srcSize));
    uint8_t* const op = static_cast<uint8_t*>(dst);
    bool const ok = singleFinish(op, op + n, br, table->single, table->desc.tableLog);
    VORN_RETURN_ERROR_IF(!ok, errCorruptData);
    return n;
}

size_t BIX_decodeOneStreamDouble(void* dst, size_t n, const void* src, size_t srcSize,
                                 const BixDecodeTable* table) noexcept {
    BitReader br;
    VORN_FORWARD_IF_ERROR(BitReader_init(&br, src, srcSize));
    uint8_t* const op = static_cast<uint8_t*>(dst);
    bool const ok = doubleFinish(op, op + n, br, table->dual);
    VORN_RETURN_ERROR_IF(!ok, errCorruptData);
    return n;
}

/* Four streams in lock step: while every reader has a full container and
 * the shortest segment (the fourth) has room, each stream decodes four
 * symbols per round; the four lookups of a round are independent, so they
 * overlap in the processor. Then each stream finishes its segment alone. */
size_t BIX_decodeFourStreamsSingle(void* dst, size_t n, const void* src, size_t srcSize,
                                   const BixDecodeTable* table) noexcept {
    FourStreams f;
    VORN_FORWARD_IF_ERROR(initFourStreams(f, dst, n, src, srcSize));
    const BixSingleCell* const cells = table->single;
    unsigned const log = table->desc.tableLog;
    if (vorn::cpuHasBmi2()) fourStreamsFastSingleBmi2(f, cells, log);
    else fourStreamsFastSingle(f, cells, log);
    uint8_t* op0 = f.op[0];
    uint8_t* op1 = f.op[1];
    uint8_t* op2 = f.op[2];
    uint8_t* op3 = f.op[3];
    // All segments advance together and the fourth is the shortest.
    while (f.end[3] - op3 >= 4 && allMore(f)) {
        for (int i = 0; i < 4; ++i) {
            singleStep(op0, f.br[0], cells, log);
            singleStep(op1, f.br[1], cells, log);
            singleStep(op2, f.br[2], cells, log);
            singleStep(op3, f.br[3], cells, log);
        }
    }
    bool ok = singleFinish(op0, f.end[0], f.br[0], cells, log);
    ok &= singleFinish(op1, f.end[1], f.br[1], cells, log);
    ok &= singleFinish(op2, f.end[2], f.br[2], cells, log);
    ok &= singleFinish(op3, f.end[3], f.br[3], cells, log);
    VORN_RETURN_ERROR_IF(!ok, errCorruptData);
    return n;
}

size_t BIX_decodeFourStreamsDouble(void* dst, size_t n, const void* src, size_t srcSize,
                                   const BixDecodeTable* table) noexcept {
    FourStreams f;
    VORN_FORWARD_IF_ERROR(initFourStreams(f, dst, n, src, srcSize));
    const BixDoubleCell* const cells = table->dual;
    if (vorn::cpuHasBmi2()) fourStreamsFastDoubleBmi2(f, cells);
    else fourStreamsFastDouble(f, cells);
    uint8_t* op0 = f.op[0];
    uint8_t* op1 = f.op[1];
    uint8_t* op2 = f.op[2];
    uint8_t* op3 = f.op[3];
    // Segments advance at different rates (1 or 2 symbols per lookup): each
    // needs room for four two-byte writes.
    while (f.end[0] - op0 >= 8 && f.end[1] - op1 >= 8 && f.end[2] - op2 >= 8 && f.end[3] - op3 >= 8 && allMore(f)) {
        for (int i = 0; i < 4; ++i) {
            doubleStep(op0, f.br[0], cells);
            doubleStep(op1, f.br[1], cells);
            doubleStep(op2, f.br[2], cells);
            doubleStep(op3, f.br[3], cells);
        }
    }
    bool ok = doubleFinish(op0, f.end[0], f.br[0], cells);
    ok &= doubleFinish(op1, f.end[1], f.br[1], cells);
    ok &= doubleFinish(op2, f.end[2], f.br[2], cells);
    ok &= doubleFinish(op3, f.end[3], f.br[3], cells);
    VORN_RETURN_ERROR_IF(!ok, errCorruptData);
    return n;
}

size_t BIX_decodeOneStream(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept {
    return table->desc.tableType == bixDouble ? BIX_decodeOneStreamDouble(dst, n, src, srcSize, table)
                                              : BIX_decodeOneStreamSingle(dst, n, src, srcSize, table);
}

size_t BIX_decodeFourStreams(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept {
    return table->desc.tableType == bixDouble ? BIX_decodeFourStreamsDouble(dst, n, src, srcSize, table)
                                              : BIX_decodeFourStreamsSingle(dst, n, src, srcSize, table);
}

namespace {

struct DecoderCost {
    uint16_t singleTable, singlePer256, doubleTable, doublePer256;
};
constexpr DecoderCost kDecoderCosts[16] = {
    {0, 0, 1, 1},          {0, 0, 1, 1},          {38, 130, 1313, 74},   {448, 128, 1353, 74},
    {556, 128, 1353, 74},  {714, 128, 1418, 74},  {883, 128, 1437, 74},  {897, 128, 1515, 75},
    {926, 128, 1613, 75},  {947, 128, 1729, 77},  {1107, 128, 2083, 81}, {1177, 128, 2379, 87},
    {1242, 128, 2415, 93}, {1349, 128, 2644, 106}, {1455, 128, 2422, 124}, {722, 128, 1891, 145}};

}  // namespace

BixTableType BIX_selectDecoder(size_t regeneratedSize, size_t compressedSize) noexcept {
    if (regeneratedSize == 0) return bixSingle;
    size_t const q = compressedSize < regeneratedSize ? compressedSize * 16 / regeneratedSize : 15;
    size_t const k = regeneratedSize >> 8;
    DecoderCost const c = kDecoderCosts[q];
    size_t const cost1 = c.singleTable + size_t(c.singlePer256) * k;
    size_t cost2 = c.doubleTable + size_t(c.doublePer256) * k;
    cost2 += cost2 >> 3;
    return cost2 < cost1 ? bixDouble : bixSingle;
}

void BIX_warmTable(const BixDecodeTable* table) noexcept {
    const char* const p = reinterpret_cast<const char*>(table);
    for (size_t i = 0; i < sizeof(BixDecodeTable); i += 64) touchLine(p + i);
}
