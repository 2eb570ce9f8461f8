// block_decode_pending - TEMPORARY link stand-ins until the block decoder lands; refuses compressed blocks.
#include "common/error_private.h"
#include "decompress/block_decode.h"
#include "common/qta_decode.h"

// Neither the tables nor the literals are cleared, only the references and flags that give access
// to them. A caller that needs the old oldSegmentEnd, as the context's dictionary check does, must
// read it before this call.
void BlockDecodeState_beginFrame(BlockDecodeState* ds, uint64_t windowSize) noexcept {
    // These references point into ds itself, so a bytewise copy of the state would still use the
    // original's tables.
    ds->literalLengthInUse = &ds->literalLengthTable;
    ds->offsetInUse = &ds->offsetTable;
    ds->matchLengthInUse = &ds->matchLengthTable;
    ds->huffmanInUse = &ds->huffmanTable;
    BIX_resetTable(&ds->huffmanTable);
    for (unsigned i = 0; i < vorn::kRepeatOffsetCount; ++i) ds->repeatOffsets[i] = vorn::kStartRepeatOffsets[i];
    ds->haveLiteralTable = ds->haveSequenceTables = false;
    ds->windowSize = windowSize;
    // With equal pointers the first beginSegment computes a segment length of 0, so virtualBase
    // equals dst and no history precedes the output.
    ds->historyEnd = ds->segmentStart = ds->oldSegmentEnd = ds->virtualBase = nullptr;
}
size_t VORN_decodeBlock(BlockDecodeState*, void*, size_t, const void*, size_t) noexcept {
    return VORN_ERROR(errCorruptData);
}
size_t BIX_buildDoubleTable(BixDecodeTable*, const void*, size_t) noexcept { return VORN_ERROR(errCorruptData); }
size_t QTA_parseNCount(int16_t*, unsigned*, unsigned*, const void*, size_t) noexcept { return VORN_ERROR(errCorruptData); }
size_t QTA_buildSequenceTable(QtaSequenceTable*, const int16_t*, unsigned, const uint32_t*, const uint8_t*, unsigned) noexcept {
    return VORN_ERROR(errCorruptData);
}
