// qta_decode.h - QTA (table-driven finite-state) table descriptions, decoding tables and the two-state decoder.
//
// A QTA decoding table has 2^L cells. A decoding state is a cell index; the
// cell gives the current symbol (or, for a sequence cell, the code's base
// value and extra-bit count) and the next state is nextBase + the next
// bitCount bits of the stream. Tables are described in a block by a compact
// normalized distribution (QTA_parseNCount) and then built in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"

inline constexpr unsigned kQtaMinTableLog = 5;       // smallest log a description can carry
inline constexpr unsigned kQtaMaxTableLog = 15;      // largest log a description may carry
inline constexpr unsigned kQtaSymbolTableMaxLog = 12;   // capacity of QtaSymbolTable
inline constexpr unsigned kQtaSequenceTableMaxLog = 9;  // capacity of QtaSequenceTable
inline constexpr unsigned kQtaMaxSymbol = 255;

struct QtaTableHeader {
    uint16_t tableLog;  // L: the table has 2^L cells
    uint16_t fast;      // 1 when no count reaches 2^(L-1): every state update reads at least one bit
};

struct QtaSymbolCell {
    uint16_t nextBase;
    uint8_t symbol;
    uint8_t bitCount;
};

struct QtaSequenceCell {
    uint16_t nextBase;
    uint8_t extraBits;
    uint8_t bitCount;
    uint32_t codeBase;
};
static_assert(sizeof(QtaSequenceCell) == 8, "sequence cells are 8 bytes");

// Table of symbol cells (used for Huffman weights).
struct QtaSymbolTable {
    QtaTableHeader header;
    QtaSymbolCell cell[1u << kQtaSymbolTableMaxLog];
};

// Table of sequence cells (literal lengths, match lengths, offsets).
struct QtaSequenceTable {
    QtaTableHeader header;
    uint32_t reserved;
    QtaSequenceCell cell[1u << kQtaSequenceTableMaxLog];
};

// Spreading and filling, shared by both builders and usable at compile time
// (the predefined sequence tables are constants built by it).
//
// Cells are assigned to symbols in a fixed pseudo-random order: symbols of
// count -1 ("below one cell") take the top cells, highest cell to the lowest
// such symbol; the others are spread with a step of 5/8 of the table plus 3,
// which is odd and so visits every cell of a power-of-two table once,
// skipping the top cells. Each symbol's occurrences are then numbered from
// its count upwards (x = count .. 2*count - 1) in cell order; a state in a
// cell numbered x reads L - highbit(x) bits, which bring it back into
// [0, 2^L). Returns false when the counts do not fill the table exactly.
namespace vorn::detail {

template <class Cell, class SetSymbol>
constexpr bool qtaBuildCells(Cell* cells, QtaTableHeader* header, const int16_t* counts, unsigned maxSymbol,
                             unsigned tableLog, SetSymbol setSymbol) noexcept {
    if (maxSymbol > kQtaMaxSymbol || tableLog > kQtaMaxTableLog) return false;
    if (tableLog != 0 && tableLog < 5) return false;  // the spread step would not visit every cell
    uint32_t const size = 1u << tableLog;
    uint32_t total = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (counts[s] < -1) return false;
        total += counts[s] == -1 ? 1u : uint32_t(counts[s]);
    }
    if (total != size) return false;

    uint8_t symbolAt[1u << kQtaSymbolTableMaxLog];  // every cell is written before it is read
    if (size > sizeof symbolAt) return false;
    uint16_t counter[kQtaMaxSymbol + 1];
    int highLimit = int(size) - 1;
    bool fast = tableLog != 0;
    int32_t const largeLimit = tableLog ? int32_t(1) << (tableLog - 1) : 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (counts[s] == -1) {
            symbolAt[highLimit--] = uint8_t(s);
            counter[s] = 1;
        } else {
            counter[s] = uint16_t(counts[s]);
            if (counts[s] >= largeLimit) fast = false;
        }
    }
    uint32_t const mask = size - 1;
    uint32_t const step = (size >> 1) + (size >> 3) + 3;
    uint32_t pos = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        for (int i = 0; i < counts[s]; ++i) {
            symbolAt[pos] = uint8_t(s);
            do pos = (pos + step) & mask; while (int(pos) > highLimit);
        }
    }
    if (pos != 0) return false;

    for (uint32_t u = 0; u < size; ++u) {
        unsigned const s = symbolAt[u];
        uint32_t const x = counter[s]++;
        unsigned const bitCount = tableLog - (31u - unsigned(__builtin_clz(x)));
        cells[u].nextBase = uint16_t((x << bitCount) - size);
        cells[u].bitCount = uint8_t(bitCount);
        setSymbol(cells[u], s);
    }
    header->tableLog = uint16_t(tableLog);
    header->fast = fast ? 1 : 0;
    return true;
}

}  // namespace vorn::detail

// Reads a table description. *maxSymbol is in/out: in, the largest symbol
// allowed; out, the largest symbol described. *tableLog is out. Fills
// counts[0 .. in-maxSymbol] (zero for symbols not described) and returns the
// number of bytes the description occupies, or an error: errTableLogTooLarge
// (log above 15), errMaxSymbolTooSmall (a zero run past *maxSymbol),
// errCorruptData (counts that do not sum to 2^L, or a description running
// past srcSize), errSourceSizeWrong (empty input).
size_t QTA_parseNCount(int16_t* counts, unsigned* maxSymbol, unsigned* tableLog,
                       const void* src, size_t srcSize) noexcept;

// Builds a table of symbol cells from a normalized distribution. Returns 0, or
// errTableLogTooLarge (log above kQtaSymbolTableMaxLog), errMaxSymbolTooLarge
// (maxSymbol above 255), errGeneric (counts that do not fill the table exactly).
size_t QTA_buildDecodeTable(QtaSymbolTable* table, const int16_t* counts, unsigned maxSymbol,
                            unsigned tableLog) noexcept;

// Builds a table of sequence cells; baseValues and extraBits are indexed by
// symbol. Returns 0 or an error as QTA_buildDecodeTable (log limit
// kQtaSequenceTableMaxLog).
size_t QTA_buildSequenceTable(QtaSequenceTable* table, const int16_t* counts, unsigned maxSymbol,
                              const uint32_t* baseValues, const uint8_t* extraBits,
                              unsigned tableLog) noexcept;

// Decodes a whole QTA-coded byte stream with two interleaved states. The
// stream ends where reading overruns its start. Returns the number of symbols
// written to dst, or an error: the bit reader's (errSourceSizeWrong,
// errCorruptData), errDestinationTooSmall.
size_t QTA_decodeSymbols(void* dst, size_t capacity, const void* src, size_t srcSize,
                         const QtaSymbolTable* table) noexcept;
