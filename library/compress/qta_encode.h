// qta_encode.h - QTA (tANS) encoder: table log choice, normalisation, table
// descriptions, encoding tables and state encoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_writer.h"
#include "common/compiler.h"

namespace vorn {

constexpr unsigned QTA_minTableLog = 5;
constexpr unsigned QTA_maxTableLog = 12;
constexpr unsigned QTA_defaultTableLog = 11;

// ---------------------------------------------------------------- tables
//
// An encoding table lives in an array of 32-bit words:
//   word 0                 tableLog (low 16 bits), maxSymbol (high 16 bits)
//   words 1 ..             the state table: 2^tableLog 16-bit state numbers in
//                          [2^tableLog, 2^(tableLog+1)), two per word (one word
//                          for the RLE table of log 0)
//   then per symbol 0 .. maxSymbol a transform of two words:
//                          the state-table index bias (signed), bitCountBias
// The index bias is stored relative to the transforms: the state table sits
// stateTableSlots(tableLog) 16-bit slots before the first transform, and the
// stored bias has that distance subtracted, so an encoder state needs one
// pointer for both arrays. QTA_stateIndexBias gives the bias into the state
// table itself. Tables are plain words, so copying one (repeat modes) is a memcpy.
using QTA_CTable = uint32_t;

// Words needed for a table of at most maxTableLog and maxSymbol.
constexpr size_t QTA_ctableWords(unsigned maxTableLog, unsigned maxSymbol) {
    return 1 + ((size_t(1) << maxTableLog) + 1) / 2 + 2 * (size_t(maxSymbol) + 1);
}

// Storage for one table of bounded size.
template <unsigned MaxTableLog, unsigned MaxSymbol>
struct QTA_CTableBuffer {
    static constexpr unsigned maxTableLog = MaxTableLog;
    static constexpr unsigned maxSymbol = MaxSymbol;
    alignas(8) QTA_CTable words[QTA_ctableWords(MaxTableLog, MaxSymbol)];
    QTA_CTable* table() noexcept { return words; }
    const QTA_CTable* table() const noexcept { return words; }
};

// The tables a block state carries (literal lengths, offsets, match lengths)
// and the one for Huffman weights.
using QTA_LitLengthCTable = QTA_CTableBuffer<9, 35>;
using QTA_OffsetCTable = QTA_CTableBuffer<8, 31>;
using QTA_MatchLengthCTable = QTA_CTableBuffer<9, 52>;
using QTA_WeightCTable = QTA_CTableBuffer<6, 12>;

typedef uint16_t QTA_StateU16 __attribute__((may_alias));

VORN_FORCE_INLINE unsigned QTA_tableLogOf(const QTA_CTable* ct) noexcept { return ct[0] & 0xFFFF; }
VORN_FORCE_INLINE unsigned QTA_maxSymbolOf(const QTA_CTable* ct) noexcept { return ct[0] >> 16; }
VORN_FORCE_INLINE const QTA_StateU16* QTA_stateTableOf(const QTA_CTable* ct) noexcept {
    return reinterpret_cast<const QTA_StateU16*>(ct + 1);
}
VORN_FORCE_INLINE const uint32_t* QTA_transformsOf(const QTA_CTable* ct) noexcept {
    unsigned const log = QTA_tableLogOf(ct);
    return ct + 1 + (log ? (size_t(1) << log) / 2 : 1);
}
// 16-bit slots of the state table (one word for the RLE table of log 0).
VORN_FORCE_INLINE ptrdiff_t QTA_stateTableSlots(unsigned tableLog) noexcept {
    return tableLog ? ptrdiff_t(1) << tableLog : 2;
}
// The transform fields of symbol s: the index bias into the state table, and
// the bit-count bias (also read by the cost estimates of block compression).
VORN_FORCE_INLINE int32_t QTA_stateIndexBias(const QTA_CTable* ct, unsigned s) noexcept {
    return int32_t(QTA_transformsOf(ct)[2 * s]) + int32_t(QTA_stateTableSlots(QTA_tableLogOf(ct)));
}
VORN_FORCE_INLINE uint32_t QTA_bitCountBias(const QTA_CTable* ct, unsigned s) noexcept {
    return QTA_transformsOf(ct)[2 * s + 1];
}

// ---------------------------------------------------------------- building

// Table log for total symbols with largest symbol maxSymbol, at most maxLog
// (0 means 11), clamped into 5 .. 12.
unsigned QTA_optimalTableLog(unsigned maxLog, size_t total, unsigned maxSymbol) noexcept;

// The same rule with a chosen offset: the source-size bound is
// (highest bit of total - 1) - offset. QTA tables use 2, Huffman codes 1.
unsigned QTA_optimalTableLogWithOffset(unsigned maxLog, size_t total, unsigned maxSymbol,
                                       unsigned offset) noexcept;

// Turns counts[0 .. maxSymbol] (summing to total) into norm[0 .. maxSymbol]
// summing to 2^tableLog (each -1 counted as 1). Returns the table log used
// (0 asks for 11), 0 when one symbol has every count (nothing is written; use
// an RLE table), or an error.
size_t QTA_normalizeCount(int16_t* norm, unsigned tableLog, const unsigned* counts, size_t total,
                          unsigned maxSymbol) noexcept;

// Writes the table description of norm. Returns its size in bytes or an error.
size_t QTA_writeNCount(void* dst, size_t capacity, const int16_t* norm, unsigned maxSymbol,
                       unsigned tableLog) noexcept;

// Builds the encoding table of norm; scratch must hold 2^tableLog bytes.
// Returns 0 or an error. ct must hold QTA_ctableWords(tableLog, maxSymbol) words.
size_t QTA_buildCTable(QTA_CTable* ct, const int16_t* norm, unsigned maxSymbol, unsigned tableLog,
                       void* scratch, size_t scratchSize) noexcept;

// The table of one symbol (table log 0): every symbol costs 0 bits.
// ct must hold QTA_ctableWords(0, symbol) words.
void QTA_buildCTableRle(QTA_CTable* ct, unsigned symbol) noexcept;

// ---------------------------------------------------------------- encoding

struct QTA_CState {
    size_t value;                    // current state number
    const uint32_t* transforms;      // two words per symbol; the state table lies before them
    unsigned stateLog;
};

// State number at index (reduced state + stored bias), counted in 16-bit slots
// from the transforms back into the state table.
VORN_FORCE_INLINE uint32_t QTA_stateAt(const uint32_t* transforms, ptrdiff_t index) noexcept {
    return reinterpret_cast<const QTA_StateU16*>(transforms)[index];
}

// Starts a state with its first symbol, which costs no bits.
VORN_FORCE_INLINE void QTA_initState(QTA_CState* st, const QTA_CTable* ct, unsigned symbol) noexcept {
    st->transforms = QTA_transformsOf(ct);
    st->stateLog = QTA_tableLogOf(ct);
    uint32_t const bias = st->transforms[2 * symbol + 1];
    uint32_t const nbBitsOut = (bias + (1u << 15)) >> 16;
    uint32_t const v = (nbBitsOut << 16) - bias;
    int32_t const indexBias = int32_t(st->transforms[2 * symbol]);
    st->value = QTA_stateAt(st->transforms, ptrdiff_t(v >> nbBitsOut) + indexBias);
}

// Writes the bits that move the state to symbol, then moves it.
VORN_FORCE_INLINE void QTA_encodeSymbol(BitWriter* bw, QTA_CState* st, unsigned symbol) noexcept {
    uint32_t const bias = st->transforms[2 * symbol + 1];
    int32_t const indexBias = int32_t(st->transforms[2 * symbol]);
    unsigned const nbBitsOut = unsigned((st->value + bias) >> 16);
    bw->addBits(st->value, nbBitsOut);
    st->value = QTA_stateAt(st->transforms, ptrdiff_t(st->value >> nbBitsOut) + indexBias);
}

// The state move of QTA_encodeSymbol without the write: moves the state and
// returns its value before the move, whose low *nbBits bits are the ones to
// write (the caller masks them). Lets a caller combine several fields into one
// add to the bit writer.
VORN_FORCE_INLINE uint32_t QTA_stepState(QTA_CState* st, unsigned symbol, unsigned* nbBits) noexcept {
    uint32_t const bias = st->transforms[2 * symbol + 1];
    int32_t const indexBias = int32_t(st->transforms[2 * symbol]);
    uint32_t const value = uint32_t(st->value);
    unsigned const nbBitsOut = (value + bias) >> 16;
    *nbBits = nbBitsOut;
    st->value = QTA_stateAt(st->transforms, ptrdiff_t(value >> nbBitsOut) + indexBias);
    return value;
}

// Writes the final state (tableLog bits), then flushes.
VORN_FORCE_INLINE void QTA_flushState(BitWriter* bw, const QTA_CState* st) noexcept {
    bw->addBits(st->value, st->stateLog);
    bw->flush();
}

// Codes src[0 .. size) with two interleaved states (the layout the weight
// decoder reads). Returns the compressed size, or 0 when size <= 2 or the
// output does not fit.
size_t QTA_compressTwoStates(void* dst, size_t capacity, const uint8_t* src, size_t size,
                             const QTA_CTable* ct) noexcept;

}  // namespace vorn
