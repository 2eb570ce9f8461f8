// block_state.h - the entropy tables and repeat offsets one block hands to the next.
#pragma once

#include <cstdint>

#include "compress/bix_encode.h"
#include "compress/qta_encode.h"
#include "compress/repeat_mode.h"

namespace vorn {

// A sequence-code table with its repeat mode.
template <typename Table>
struct QtaTableState {
    Table table;
    RepeatMode repeatMode;
};

// What the next block may repeat: the literals' Huffman table and the three QTA
// tables, each with its repeat mode, and the three repeat offsets (most recent first).
// The compression context keeps two of these (previous and next) and swaps them
// when a compressed block is committed.
struct BlockEntropyState {
    BIX_CTableState literals;
    QtaTableState<QTA_LitLengthCTable> litLengths;
    QtaTableState<QTA_OffsetCTable> offsets;
    QtaTableState<QTA_MatchLengthCTable> matchLengths;
    uint32_t repeatOffsets[3];
};

// Repeat offsets a frame starts with.
inline constexpr uint32_t kStartRepeatOffsets[3] = {1, 4, 8};

// No usable tables; repeat offsets back to their starting values.
inline void resetBlockEntropyState(BlockEntropyState& bs) noexcept {
    bs.literals.repeatMode = repeatNone;
    bs.litLengths.repeatMode = repeatNone;
    bs.offsets.repeatMode = repeatNone;
    bs.matchLengths.repeatMode = repeatNone;
    for (int i = 0; i < 3; ++i) bs.repeatOffsets[i] = kStartRepeatOffsets[i];
}

}  // namespace vorn
