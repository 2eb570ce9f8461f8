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
