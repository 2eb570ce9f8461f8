// match_lazy.h - single searches of the lazy family (hash chain, binary tree with deferred sorting).
//
// The block compressors of strategies 3 to 6 are declared in match_strategies.h. This header
// exposes the two searches they run at every examined position, one call at a time, for tests
// and for any other match finder that wants a lazy-family candidate at a given position. Both
// update the search tables exactly as the block compressors do (they insert every position from
// nextToInsert up to ip first), so a caller must present positions in increasing order within
// the window's prefix, with ip < blockEnd - 8 (a search reads 8 bytes at ip).
//
// The width hashed is chosen from the state's minMatch (5 -> 5 bytes, 6 and 7 -> 6, else 4) and
// the mode must be the window's dictionary mode (dictModeOf); the attached mode needs attachedDict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match_select.h"
#include "match_state.h"

namespace vorn {

// Hash-chain search (strategies 3 to 5) at ip, effort 2^searchLog candidates, with the
// attached dictionary's chains searched afterwards in dictModeAttached. Returns the best length,
// 3 when nothing of 4 bytes or more was found; *offsetCode holds distance + 2 (999999999 when
// nothing was found).
size_t lazyChainSearch(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, DictMode mode,
                       uint32_t* offsetCode) noexcept;

// Binary-tree search with deferred sorting (strategy 6) at ip: inserts the pending positions as
// unsorted entries, sorts the unsorted head of ip's bucket, then searches and inserts ip (and the
// attached dictionary's tree in dictModeAttached). Returns the best length (0 when ip lies below
// nextToInsert, a skipped area) with *offsetCode = distance + 2 (999999999 when nothing was
// found); afterwards nextToInsert is 8 before the end of the farthest match seen, at least ip + 1.
size_t lazyTreeSearch(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, DictMode mode,
                      uint32_t* offsetCode) noexcept;

}  // namespace vorn
