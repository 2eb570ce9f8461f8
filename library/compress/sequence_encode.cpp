// sequence_encode.cpp - sequence codes, table-mode choice, table building and the sequences bit stream.
#include "compress/sequence_encode.h"

#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"
#include "compress/sequence_cost.h"
#include "vorn.h"

namespace vorn {

using namespace seqmode;

namespace {

/* Codes of literal lengths and match lengths (minus 3) from one table each, without branches:
 * a short length indexes its code directly, a long one indexes by its value shifted right by
 * the short range's bit width, where only its top bit matters. Stored lengths have 16 bits, so
 * the long parts have 2^(16 - 6) and 2^(16 - 7) entries. */
struct LengthCodeTables {
    static constexpr unsigned kLlShort = 64, kLlShift = 6;
    static constexpr unsigned kMlShort = 128, kMlShift = 7;
    uint8_t literalLength[kLlShort + (65536 >> kLlShift)];
    uint8_t matchLength[kMlShort + (65536 >> kMlShift)];
    constexpr LengthCodeTables() : literalLength{}, matchLength{} {
        unsigned c = 0;
        for (unsigned n = 0; n < kLlShort; ++n) {
            while (c < kMaxLiteralLengthCode && literalLengthCodeBase[c + 1] <= n) ++c;
            literalLength[n] = uint8_t(c);
        }
        for (unsigned k = 1; k < (65536 >> kLlShift); ++k) literalLength[kLlShort + k] = uint8_t(topBit(k) + kLlShift + 19);
        c = 0;
        for (unsigned n = 0; n < kMlShort; ++n) {
            while (c < kMaxMatchLengthCode && matchLengthCodeBase[c + 1] <= n + 3) ++c;
            matchLength[n] = uint8_t(c);
        }
        for (unsigned k = 1; k < (65536 >> kMlShift); ++k) matchLength[kMlShort + k] = uint8_t(topBit(k) + kMlShift + 36);
    }
    static constexpr unsigned topBit(unsigned v) {
        unsigned b = 0;
        while (v >>= 1) ++b;
        return b;
    }
    static VORN_FORCE_INLINE unsigned llIndex(uint32_t n) noexcept {
        return n < kLlShort ? n : kLlShort + (n >> kLlShift);
    }
    static VORN_FORCE_INLINE unsigned mlIndex(uint32_t n) noexcept {
        return n < kMlShort ? n : kMlShort + (n >> kMlShift);
    }
};
constexpr LengthCodeTables kLengthCodes;

}  // namespace

void codesFromSequences(SequenceStore& store) noexcept {
    const StoredSequence* const seqs = store.sequencesStart;
    size_t const n = sequenceCount(store);
    uint8_t* const ll = store.literalLengthCodes;
    uint8_t* const of = store.offsetCodes;
    uint8_t* const ml = store.matchLengthCodes;
    const uint8_t* const llTable = kLengthCodes.literalLength;
    const uint8_t* const mlTable = kLengthCodes.matchLength;
    for (size_t i = 0; i < n; ++i) {
        StoredSequence const s = seqs[i];
        ll[i] = llTable[LengthCodeTables::llIndex(s.literalLength)];
        of[i] = uint8_t(offsetValueCode(s.offsetValue));
        ml[i] = mlTable[LengthCodeTables::mlIndex(s.matchLengthMinus3)];
    }
    // The stored length is the true one modulo 65536; its code is the last of the table.
    if (store.longLengthKind == longLengthLiteral) ll[store.longLengthIndex] = uint8_t(kMaxLiteralLengthCode);
    if (store.longLengthKind == longLengthMatch) ml[store.longLengthIndex] = uint8_t(kMaxMatchLengthCode);
}

size_t writeSequenceCount(void* dst, size_t capacity, size_t nbSeq) noexcept {
    uint8_t* const op = static_cast<uint8_t*>(dst);
    if (nbSeq < 128) {
        VORN_RETURN_ERROR_IF(capacity < 1, errDestinationTooSmall);
        op[0] = uint8_t(nbSeq);
        return 1;
    }
    if (nbSeq < 0x7F00) {
        VORN_RETURN_ERROR_IF(capacity < 2, errDestinationTooSmall);
        op[0] = uint8_t((nbSeq >> 8) + 0x80);
        op[1] = uint8_t(nbSeq);
        return 2;
    }
    VORN_RETURN_ERROR_IF(capacity < 3, errDestinationTooSmall);
    op[0] = 0xFF;
    writeLE16(op + 1, uint16_t(nbSeq - 0x7F00));
    return 3;
}

Mode selectTableMode(RepeatMode* repeatMode, const unsigned* counts, unsigned maxCode, size_t maxCount,
                     size_t nbSeq, unsigned maxLog, const QTA_CTable* prevTable, const int16_t* predefinedNorm,
                     unsigned predefinedMaxCode, unsigned predefinedLog, bool predefinedAllowed, unsigned strategy,
                     void* scratch, size_t scratchSize) noexcept {
    if (maxCount == nbSeq) {
        // One code only: a table of one cell, unless two sequences at most fit the predefined one.
        *repeatMode = repeatNone;
        return predefinedAllowed && nbSeq <= 2 ? modePredefined : modeRLE;
    }
    if (strategy < strategyLazy) {
        // Fast strategies decide without trial tables: few or flat codes go predefined.
        if (predefinedAllowed) {
            if (*repeatMode == repeatValid && nbSeq < 1000) return modeRepeat;
            size_t const fewSequences = (size_t(10 - strategy) << predefinedLog) / 8;
            if (nbSeq < fewSequences || maxCount < (nbSeq >> (predefinedLog - 1))) {
                *repeatMode = repeatNone;
                return modePredefined;
            }
        }
        *repeatMode = repeatCheck;
        return modeCompressed;
    }
    size_t const predefinedCost =
        predefinedAllowed ? predefinedTableCost(counts, maxCode, predefinedNorm, predefinedMaxCode, predefinedLog)
                          : kCostInfinite;
    size_t const repeatCost =
        *repeatMode != repeatNone ? existingTableCost(counts, maxCode, prevTable) : kCostInfinite;
    size_t const compressedCost = newTableCost(counts, maxCode, nbSeq, maxLog, scratch, scratchSize);
    if (predefinedAllowed && predefinedCost <= repeatCost && predefinedCost <= compressedCost) {
        *repeatMode = repeatNone;
        return modePredefined;
    }
    if (repeatCost != kCostInfinite && repeatCost <= compressedCost) return modeRepeat;
    *repeatMode = repeatCheck;
    return modeCompressed;
}

size_t buildSequenceTable(void* dst, size_t capacity, QTA_CTable* nextTable, unsigned maxLog, Mode mode,
                          unsigned* counts, unsigned maxCode, const uint8_t* codes, size_t nbSeq,
                          const int16_t* predefinedNorm, unsigned predefinedLog, unsigned predefinedMaxCode,
                          const QTA_CTable* prevTable, void* scratch, size_t scratchSize) noexcept {
    switch (mode) {
        case modeRLE:
            VORN_RETURN_ERROR_IF(capacity == 0, errDestinationTooSmall);
            QTA_buildCTableRle(nextTable, maxCode);
            *static_cast<uint8_t*>(dst) = uint8_t(maxCode);
            return 1;
        case modeCompressed: {
            unsigned const tableLog = QTA_optimalTableLog(maxLog, nbSeq, maxCode);
            // The last sequence is coded first and only sets up the state, at no cost.
            size_t total = nbSeq;
            unsigned const first = codes[nbSeq - 1];
            if (counts[first] > 1) {
                counts[first]--;
                total--;
            }
            int16_t norm[kMaxMatchLengthCode + 1];
            size_t const log = QTA_normalizeCount(norm, tableLog, counts, total, maxCode);
            VORN_FORWARD_IF_ERROR(log);
            VORN_RETURN_ERROR_IF(log == 0, errGeneric);  // one code: the caller should have chosen RLE
            size_t const written = QTA_writeNCount(dst, capacity, norm, maxCode, tableLog);
            VORN_FORWARD_IF_ERROR(written);
            VORN_FORWARD_IF_ERROR(QTA_buildCTable(nextTable, norm, maxCode, tableLog, scratch, scratchSize));
            return written;
        }
        case modePredefined:
            VORN_FORWARD_IF_ERROR(
                QTA_buildCTable(nextTable, predefinedNorm, predefinedMaxCode, predefinedLog, scratch, scratchSize));
            return 0;
        default:  // modeRepeat
            if (nextTable != prevTable)
                std::memcpy(nextTable, prevTable,
                            QTA_ctableWords(QTA_tableLogOf(prevTable), QTA_maxSymbolOf(prevTable)) *
                                sizeof(QTA_CTable));
            return 0;
    }
}

namespace {

// Offsets with more extra bits than this are written in two parts when long offsets are on.
constexpr unsigned kLongOffsetSplit = 24;
// Most bytes one sequence adds to the stream: 26 state bits and 63 extra bits, plus the 7 bits
// a flush may leave pending, are below 12 whole bytes.
constexpr size_t kMaxSequenceBytes = 12;

template <bool kFast>
VORN_FORCE_INLINE void flushBits(BitWriter& bw) noexcept {
    if constexpr (kFast) bw.flushFast();
    else bw.flush();
}

// Extra bits of one sequence: literal length, match length, offset. The low bits of the stored
// values are the extra bits, since every code's base has no bit set below its extra bits.
// After a flush at most 7 bits are pending, so 26 state bits plus 16 literal-length bits, and
// then 16 match-length plus 31 offset bits, each fit the 64-bit accumulator.
template <bool kFast, bool kLongOffsets>
VORN_FORCE_INLINE void writeExtraBits(BitWriter& bw, const StoredSequence& s, unsigned llBits, unsigned mlBits,
                                      unsigned ofBits) noexcept {
    bw.addBits(s.literalLength, llBits);
    flushBits<kFast>(bw);
    bw.addBits(s.matchLengthMinus3, mlBits);
    if constexpr (kLongOffsets) {
        if (ofBits > kLongOffsetSplit) {
            unsigned const low = ofBits - kLongOffsetSplit;
            bw.addBits(s.offsetValue, low);
            flushBits<kFast>(bw);
            bw.addBits(s.offsetValue >> low, kLongOffsetSplit);
        } else {
            bw.addBits(s.offsetValue, ofBits);
        }
    } else {
        bw.addBits(s.offsetValue, ofBits);
    }
    flushBits<kFast>(bw);
}

struct StreamStates {
    QTA_CState ll, of, ml;
};

template <bool kFast, bool kLongOffsets>
VORN_FORCE_INLINE void encodeSequence(BitWriter& bw, StreamStates& st, const StoredSequence& s, unsigned llCode,
                                      unsigned ofCode, unsigned mlCode, const uint8_t* llBits,
                                      const uint8_t* mlBits) noexcept {
    QTA_encodeSymbol(&bw, &st.of, ofCode);
    QTA_encodeSymbol(&bw, &st.ml, mlCode);
    QTA_encodeSymbol(&bw, &st.ll, llCode);
    writeExtraBits<kFast, kLongOffsets>(bw, s, llBits[llCode], mlBits[mlCode], ofCode);
}

// Tables of the fast loop, in one object so that one base register reaches them all: low-bit
// masks by width, and per literal-length and match-length code its extra-bit mask with the
// extra-bit count in bits 16 and up (the stored lengths have 16 bits, so and-ing a length with
// the entry leaves its extra bits).
struct FastLoopTables {
    uint32_t mask[32];
    uint32_t literalLength[kMaxLiteralLengthCode + 1];
    uint32_t matchLength[kMaxMatchLengthCode + 1];
    constexpr FastLoopTables() : mask{}, literalLength{}, matchLength{} {
        for (unsigned n = 0; n < 32; ++n) mask[n] = (uint32_t(1) << n) - 1;
        for (unsigned c = 0; c <= kMaxLiteralLengthCode; ++c)
            literalLength[c] = (uint32_t(literalLengthCodeBits[c]) << 16) | mask[literalLengthCodeBits[c]];
        for (unsigned c = 0; c <= kMaxMatchLengthCode; ++c)
            matchLength[c] = (uint32_t(matchLengthCodeBits[c]) << 16) | mask[matchLengthCodeBits[c]];
    }
};
constexpr FastLoopTables kFastLoopTables;

/* One sequence in the fast loop, with the same bits in the same order as encodeSequence: the
 * three state moves and the literal-length extra bits are combined into one field of at most
 * 9 + 8 + 9 + 16 = 42 bits and added at once (at most 49 bits are then pending), then the
 * match-length and offset extra bits (at most 16 + 31 = 47) are added as a second field, after
 * a flush only when they would not fit beside the first. The bit writer's position then
 * advances twice per sequence instead of six times, mostly with one flush, and the three table
 * walks, which do not depend on each other, overlap. An offset's extra bits are its value
 * without the top bit, whose position is the code. */
template <bool kLongOffsets>
VORN_FORCE_INLINE void encodeSequenceCombined(BitWriter& bw, StreamStates& st, const StoredSequence& s,
                                              unsigned llCode, unsigned ofCode, unsigned mlCode) noexcept {
    const FastLoopTables& t = kFastLoopTables;
    unsigned nOf, nMl, nLl;
    uint64_t const bOf = QTA_stepState(&st.of, ofCode, &nOf) & t.mask[nOf];
    uint64_t const bMl = QTA_stepState(&st.ml, mlCode, &nMl) & t.mask[nMl];
    uint64_t const bLl = QTA_stepState(&st.ll, llCode, &nLl) & t.mask[nLl];
    uint32_t const llEntry = t.literalLength[llCode];
    uint32_t const mlEntry = t.matchLength[mlCode];
    uint64_t const llx = s.literalLength & llEntry;
    uint64_t const mlx = s.matchLengthMinus3 & mlEntry;
    unsigned const nLlx = llEntry >> 16;
    unsigned const nMlx = mlEntry >> 16;
    unsigned const at2 = nOf + nMl;
    unsigned const at3 = at2 + nLl;
    bw.addBitsFast(bOf | (bMl << nOf) | (bLl << at2) | (llx << at3), at3 + nLlx);
    uint32_t const ofx = s.offsetValue & ~(uint32_t(1) << ofCode);
    if constexpr (kLongOffsets) {
        if (ofCode > kLongOffsetSplit) {
            bw.flushFast();
            unsigned const low = ofCode - kLongOffsetSplit;
            bw.addBitsFast(mlx | (uint64_t(ofx & t.mask[low]) << nMlx), nMlx + low);
            bw.flushFast();
            bw.addBitsFast(ofx >> low, kLongOffsetSplit);
            bw.flushFast();
            return;
        }
    }
    unsigned const n2 = nMlx + ofCode;
    if (VORN_UNLIKELY(bw.bits + n2 > 63)) bw.flushFast();  // at most 7 whole bytes may be pending
    bw.addBitsFast(mlx | (uint64_t(ofx) << nMlx), n2);
    bw.flushFast();
}

/* The stream is written backwards: the last sequence's codes start the three states (no bits),
 * then every earlier sequence moves the states and adds its extra bits, and the final states
 * close the stream. The decoder reads the final states first and walks forward.
 *
 * While the output has room for kMaxSequenceBytes per sequence of a run, flushes skip their
 * bound checks; near the end each flush clamps, and close() reports an overflow. */
template <bool kLongOffsets>
size_t writeStream(void* dst, size_t capacity, const QTA_CTable* llTable, const QTA_CTable* ofTable,
                   const QTA_CTable* mlTable, const uint8_t* llCodes, const uint8_t* ofCodes, const uint8_t* mlCodes,
                   const StoredSequence* seqs, size_t nbSeq) noexcept {
    BitWriter bw;
    VORN_FORWARD_IF_ERROR(bw.init(dst, capacity));
    const uint8_t* const llBits = literalLengthStream().extraBits;
    const uint8_t* const mlBits = matchLengthStream().extraBits;

    size_t i = nbSeq - 1;
    StreamStates st;
    QTA_initState(&st.ml, mlTable, mlCodes[i]);
    QTA_initState(&st.of, ofTable, ofCodes[i]);
    QTA_initState(&st.ll, llTable, llCodes[i]);
    writeExtraBits<false, kLongOffsets>(bw, seqs[i], llBits[llCodes[i]], mlBits[mlCodes[i]], ofCodes[i]);

    while (i > 0) {
        size_t const run = bw.roomForFastFlushes(kMaxSequenceBytes);
        if (run == 0) {
            --i;
            encodeSequence<false, kLongOffsets>(bw, st, seqs[i], llCodes[i], ofCodes[i], mlCodes[i], llBits, mlBits);
            continue;
        }
        size_t const stop = i > run ? i - run : 0;
        do {
            --i;
            encodeSequenceCombined<kLongOffsets>(bw, st, seqs[i], llCodes[i], ofCodes[i], mlCodes[i]);
        } while (i > stop);
    }

    QTA_flushState(&bw, &st.ml);
    QTA_flushState(&bw, &st.of);
    QTA_flushState(&bw, &st.ll);
    size_t const size = bw.close();
    VORN_RETURN_ERROR_IF(size == 0, errDestinationTooSmall);
    return size;
}

}  // namespace

size_t writeSequenceStream(void* dst, size_t capacity, const QTA_CTable* llTable, const QTA_CTable* ofTable,
                           const QTA_CTable* mlTable, const uint8_t* llCodes, const uint8_t* ofCodes,
                           const uint8_t* mlCodes, const StoredSequence* sequences, size_t nbSeq,
                           bool longOffsets) noexcept {
    VORN_RETURN_ERROR_IF(nbSeq == 0, errGeneric);
    if (longOffsets)
        return writeStream<true>(dst, capacity, llTable, ofTable, mlTable, llCodes, ofCodes, mlCodes, sequences,
                                 nbSeq);
    return writeStream<false>(dst, capacity, llTable, ofTable, mlTable, llCodes, ofCodes, mlCodes, sequences, nbSeq);
}

}  // namespace vorn
