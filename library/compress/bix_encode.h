// bix_encode.h - BIX (Huffman) encoder: code construction with height limit,
// tree descriptions, one- and four-stream encoding, table reuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "repeat_mode.h"

namespace vorn {

constexpr unsigned BIX_tableLogMax = 12;       // absolute maximum code length
constexpr unsigned BIX_tableLogDefault = 11;   // what the literals encoder asks for
constexpr unsigned BIX_symbolMax = 255;
constexpr size_t BIX_blockSizeMax = 131072;    // most bytes one call may code
constexpr size_t BIX_scratchSize = 6144;       // scratch BIX_compressRepeat needs (4-byte aligned)

// Code of one byte value: nbBits 0 means the value is not coded.
struct BIX_CElt {
    uint16_t value;
    uint8_t nbBits;
    uint8_t unused;
};

// One code per byte value 0 .. 255.
struct BIX_CTable {
    BIX_CElt codes[256];
};

// A Huffman table carried from block to block, with its repeat mode
// (embedded in the compression context's block entropy state).
struct BIX_CTableState {
    BIX_CTable table;
    RepeatMode repeatMode;
};

// Node of the code construction: leaves first (sorted), internal nodes from 256.
struct BIX_Node {
    uint32_t count;
    uint16_t parent;
    uint8_t symbol;
    uint8_t nbBits;
};

// Builds a code for counts[0 .. maxSymbol] with no length above maxBits
// (at most 12). Symbols with count 0 get length 0. Returns the largest length,
// or errMaxSymbolTooLarge, or errGeneric (fewer than two symbols present, or
// maxBits beyond 12). Entries above maxSymbol are left untouched.
size_t BIX_buildCTable(BIX_CTable* table, const unsigned* counts, unsigned maxSymbol,
                       unsigned maxBits) noexcept;

// Repairs code lengths above maxBits. nodes[0 .. lastNonZero] are the leaves
// in sorted order (largest count first) with their unlimited lengths. Returns
// the largest length after repair.
unsigned BIX_limitHeight(BIX_Node* nodes, unsigned lastNonZero, unsigned maxBits) noexcept;

// Writes the tree description of table (symbols 0 .. maxSymbol, largest code
// length tableLog). Returns its size or an error.
size_t BIX_writeCTable(void* dst, size_t capacity, const BIX_CTable* table, unsigned maxSymbol,
                       unsigned tableLog) noexcept;

// Codes src[0 .. size) into one backward bit stream. Returns its size, or 0
// when it does not fit (capacity below 8 included).
size_t BIX_encodeStream(void* dst, size_t capacity, const uint8_t* src, size_t size,
                        const BIX_CTable* table) noexcept;

// Codes src[0 .. size) as a 6-byte jump table and four streams. Returns the
// size, or 0 when it does not fit (or capacity < 17 or size < 12).
size_t BIX_encodeFourStreams(void* dst, size_t capacity, const uint8_t* src, size_t size,
                             const BIX_CTable* table) noexcept;

// Huffman-codes src[0 .. size), reusing *table when *repeat and the sizes say
// so. Returns 0 (not compressible), 1 (all bytes equal: that byte is at dst),
// the size of tree description plus streams, or an error. On return *repeat
// is repeatNone when a new table was built (it is then in *table, and the
// description precedes the streams); otherwise the previous *table was used
// and no description was written. scratch: BIX_scratchSize bytes, 4-byte aligned.
size_t BIX_compressRepeat(void* dst, size_t capacity, const void* src, size_t size, unsigned maxSymbol,
                          unsigned tableLog, void* scratch, size_t scratchSize, BIX_CTable* table,
                          RepeatMode* repeat, bool preferRepeat, bool fourStreams) noexcept;

}  // namespace vorn
