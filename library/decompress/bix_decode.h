// bix_decode.h - BIX (canonical Huffman) tree descriptions, decoding tables and stream decoders.
//
// A tree description gives each symbol a weight w (0: absent); a symbol of
// weight w has a code of (tableLog + 1 - w) bits. Two table variants exist:
// single-symbol (2^tableLog cells, one symbol per lookup) and double-symbol
// (4096 cells, up to two symbols per lookup). Literals come as one backward
// bit stream, or as four streams behind a 6-byte jump table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"

inline constexpr unsigned kBixMaxTableLog = 12;
inline constexpr unsigned kBixMaxSymbols = 256;
inline constexpr unsigned kBixMaxWeight = 11;        // largest described weight
inline constexpr unsigned kBixFourStreamMinSize = 10;  // jump table + one byte per stream

enum BixTableType : uint8_t { bixSingle = 0, bixDouble = 1 };

// Descriptor word of a Huffman decoding table.
struct BixTableDesc {
    uint8_t maxTableLog;  // capacity of the table (12); set before building
    uint8_t tableType;    // BixTableType
    uint8_t tableLog;     // log in use (12 for the double-symbol variant)
    uint8_t reserved;
};

struct BixSingleCell {
    uint8_t symbol;
    uint8_t bitCount;
};

struct BixDoubleCell {
    uint16_t sequence;  // first symbol in the low byte, second in the high byte
    uint8_t bitCount;
    uint8_t length;     // 1 or 2 symbols
};

struct BixDecodeTable {
    BixTableDesc desc;
    union {
        BixSingleCell single[1u << kBixMaxTableLog];
        BixDoubleCell dual[1u << kBixMaxTableLog];
    };
};

// Sets the descriptor of a table that holds no tree yet (maximum log 12).
VORN_FORCE_INLINE void BIX_resetTable(BixDecodeTable* table) noexcept {
    table->desc = BixTableDesc{uint8_t(kBixMaxTableLog), bixSingle, 0, 0};
}

// Reads a tree description. weights has room for 256 entries, rankCounts for
// kBixMaxTableLog + 1. Fills weights[0 .. *symbolCount) (the implied last
// weight included, zero beyond), rankCounts[w] = number of symbols of weight w,
// and *tableLog. Returns the description's size in bytes, or an error:
// errSourceSizeWrong (truncated), errTableLogTooLarge, errCorruptData, or the
// errors of the QTA routines for a compressed description.
size_t BIX_readTree(uint8_t* weights, uint32_t* rankCounts, unsigned* symbolCount, unsigned* tableLog,
                    const void* src, size_t srcSize) noexcept;

// Read a tree and build the single-symbol / double-symbol variant into table
// (whose desc.maxTableLog must be set, e.g. by BIX_resetTable). Return the
// tree description's size or an error (errTableLogTooLarge when the tree or
// the descriptor's maximum exceeds what the variant supports).
size_t BIX_buildSingleTable(BixDecodeTable* table, const void* src, size_t srcSize) noexcept;
size_t BIX_buildDoubleTable(BixDecodeTable* table, const void* src, size_t srcSize) noexcept;

// Decode exactly n symbols from one stream / four streams into dst[0 .. n),
// never writing past dst + n. Return n, or errCorruptData (bits left over or
// missing, bad jump table), errSourceSizeWrong (empty stream).
size_t BIX_decodeOneStreamSingle(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;
size_t BIX_decodeFourStreamsSingle(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;
size_t BIX_decodeOneStreamDouble(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;
size_t BIX_decodeFourStreamsDouble(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;

// Dispatch on the table's type.
size_t BIX_decodeOneStream(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;
size_t BIX_decodeFourStreams(void* dst, size_t n, const void* src, size_t srcSize, const BixDecodeTable* table) noexcept;

// The decoder choice table: bixDouble when the double-symbol decoder is
// estimated cheaper for a freshly read tree, else bixSingle.
BixTableType BIX_selectDecoder(size_t regeneratedSize, size_t compressedSize) noexcept;

// Touches every cache line of a table (warms a dictionary's table before use).
void BIX_warmTable(const BixDecodeTable* table) noexcept;
