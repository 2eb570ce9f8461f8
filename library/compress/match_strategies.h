// match_strategies.h - the strategy routines behind the block-compressor selection table.
//
// One BlockCompressor per cell of the selection table (strategy x dictionary mode), plus the
// routines dictionary loading uses to fill the search tables. Each family lives in its own file:
//
//   match_fast.cpp          compressBlockFast*, fillHashTable
//   match_double_fast.cpp   compressBlockDoubleFast*, fillDoubleHashTable
//   match_lazy.cpp          compressBlockGreedy*, compressBlockLazy*, compressBlockLazy2*,
//                           compressBlockTreeLazy2*, insertChainUpTo
//   match_optimal.cpp       compressBlockTreeOpt*, compressBlockTreeUltra*, compressBlockTreeUltra2,
//                           insertTreeUpTo
//
// match_select.cpp wires a family into the table as soon as its file exists in library/compress
// (it tests for it with __has_include) and uses compressBlockNoMatch (and do-nothing fills) for
// families not yet present. A family's file must therefore define every routine listed for it.
// The compiler's dependency lists do not record a file that was only tested for, so in a build
// tree that compiled match_select.cpp before the family file existed, touch match_select.cpp once.
//
// Inside a family, the loops are templates over the hash width (minMatch) and the dictionary mode;
// these entry points only pick the instantiation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_state.h"
#include "sequence_store.h"

namespace vorn {

// Fill modes of dictionary loading: fast inserts every third position; complete also fills the
// positions between into empty cells (strategies 1 and 2 only).
enum DictTableFillMode : unsigned { dictFillFast = 0, dictFillComplete = 1 };

#define VORN_BLOCK_COMPRESSOR(name) \
    size_t name(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src, size_t srcSize) noexcept

// strategyFast (and strategy 0)
VORN_BLOCK_COMPRESSOR(compressBlockFast);
VORN_BLOCK_COMPRESSOR(compressBlockFastExternal);
VORN_BLOCK_COMPRESSOR(compressBlockFastAttached);
// Fills primaryTable from nextToInsert up to chunkEnd (dictionary content); the caller advances
// nextToInsert afterwards.
void fillHashTable(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept;

// strategyDoubleFast
VORN_BLOCK_COMPRESSOR(compressBlockDoubleFast);
VORN_BLOCK_COMPRESSOR(compressBlockDoubleFastExternal);
VORN_BLOCK_COMPRESSOR(compressBlockDoubleFastAttached);
void fillDoubleHashTable(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept;

// strategyGreedy, strategyLazy, strategyLazy2 (hash chain)
VORN_BLOCK_COMPRESSOR(compressBlockGreedy);
VORN_BLOCK_COMPRESSOR(compressBlockGreedyExternal);
VORN_BLOCK_COMPRESSOR(compressBlockGreedyAttached);
VORN_BLOCK_COMPRESSOR(compressBlockLazy);
VORN_BLOCK_COMPRESSOR(compressBlockLazyExternal);
VORN_BLOCK_COMPRESSOR(compressBlockLazyAttached);
VORN_BLOCK_COMPRESSOR(compressBlockLazy2);
VORN_BLOCK_COMPRESSOR(compressBlockLazy2External);
VORN_BLOCK_COMPRESSOR(compressBlockLazy2Attached);
// strategyTreeLazy2 (binary tree, lazy parse depth 2)
VORN_BLOCK_COMPRESSOR(compressBlockTreeLazy2);
VORN_BLOCK_COMPRESSOR(compressBlockTreeLazy2External);
VORN_BLOCK_COMPRESSOR(compressBlockTreeLazy2Attached);
// Chain insertion for dictionary content: inserts every index from nextToInsert up to (not
// including) index(p) into the hash chains and sets nextToInsert to index(p).
void insertChainUpTo(MatchFinderState& ms, const uint8_t* p) noexcept;

// strategyTreeOpt, strategyTreeUltra, strategyTreeUltra2 (binary tree, optimal parse)
VORN_BLOCK_COMPRESSOR(compressBlockTreeOpt);
VORN_BLOCK_COMPRESSOR(compressBlockTreeOptExternal);
VORN_BLOCK_COMPRESSOR(compressBlockTreeOptAttached);
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltra);
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltraExternal);
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltraAttached);
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltra2);  // no dictionary only (two-pass seeding)
// Binary-tree insertion for dictionary content (strategies 6 to 9): inserts every index from
// nextToInsert up to (not including) index(p) into the tree and sets nextToInsert to index(p);
// end is the end of the readable data.
void insertTreeUpTo(MatchFinderState& ms, const uint8_t* p, const uint8_t* end) noexcept;

}  // namespace vorn
