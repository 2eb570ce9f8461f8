// match_select.h - dictionary modes and the choice of block compressor by strategy and mode.
//
// Block compression asks selectBlockCompressor for the routine of (strategy, dictionary mode),
// then calls it on one block. The choice is a constexpr table (match_select.cpp); strategy 0
// stands for the default and selects the fast routines; strategy 9 has its own routine only
// without a dictionary and uses strategy 8's routines otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_state.h"
#include "match_strategies.h"
#include "sequence_store.h"

namespace vorn {

// Dictionary modes, the row index of the selection table.
enum DictMode : unsigned {
    dictModeNone = 0,      // no external segment, no attached dictionary
    dictModeExternal = 1,  // the window has an external segment (tested first)
    dictModeAttached = 2,  // no external segment, attachedDict set
};
inline constexpr unsigned kDictModes = 3;
inline constexpr unsigned kSelectableStrategies = 10;  // strategy values 0..9

// A block compressor: finds sequences for the block [src, src + srcSize), which already lies at
// the end of the window's prefix. Appends sequences and their literals to the store, updates the
// three repeat offsets (in/out, most recent first) and the search tables, and returns the number
// of trailing bytes not covered by any sequence (the caller appends them to the literal buffer).
using BlockCompressor = size_t (*)(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                                   size_t srcSize) noexcept;

// External segment first, then attached dictionary, else none.
VORN_FORCE_INLINE DictMode dictModeOf(const MatchFinderState& ms) noexcept {
    if (windowHasExternalSegment(ms.window)) return dictModeExternal;
    return ms.attachedDict != nullptr ? dictModeAttached : dictModeNone;
}

// The routine for a strategy (0..9; larger values are treated as 9) and dictionary mode.
BlockCompressor selectBlockCompressor(unsigned strategy, DictMode mode) noexcept;

// Stand-in for strategies whose routines are not built in: finds no match, returns the whole
// block as trailing literals, leaves tables, nextToInsert and repeat offsets unchanged (every
// table cell still holds an index below the block, as a real strategy's invariants require).
size_t compressBlockNoMatch(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                            size_t srcSize) noexcept;

// Fills the search tables over one chunk of dictionary content (from nextToInsert up to chunkEnd)
// as the state's strategy inserts positions: strategies 1 and 2 fill their hash tables in the
// given mode; 3 to 5 insert every position up to chunkEnd - 8 into the hash chains; 6 to 9 into
// the binary tree. The caller sets nextToInsert to the content's end afterwards.
void fillTablesForDictionary(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept;

}  // namespace vorn
