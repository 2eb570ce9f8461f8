// block_decode.h - state and entry points of the compressed-block decoder (literals section, sequences section, execution).
//
// BlockDecodeState holds what decoding one compressed block needs from the
// decompression context: the entropy tables (the context's own, and the four
// references to the tables in use, which may point at a dictionary's), the
// repeat offsets, the literals of the current block, and the history
// pointers that let matches reach into the previous segment or a dictionary.
// The decompression context embeds one and keeps it from block to block.
//
// History. Output is written in contiguous segments. The current segment
// starts at segmentStart; the previous one (an older part of an output ring,
// or a dictionary) ends at oldSegmentEnd and is as long as segmentStart -
// virtualBase, so that a match source op - D below segmentStart lies at
// oldSegmentEnd - (segmentStart - (op - D)), and offsets reaching below
// virtualBase are corrupt. At the start of a frame without a dictionary all
// four pointers are null; BlockDecodeState_beginSegment then makes dst the
// start of history.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/qta_decode.h"
#include "common/sequence_codes.h"
#include "decompress/bix_decode.h"

inline constexpr size_t kBlockSizeMax = 131072;
inline constexpr size_t kLiteralSpareBytes = 32;  // readable bytes after every literals run
inline constexpr size_t kOutputSpareBytes = 32;   // the executor may write this far past a sequence, within capacity

struct BlockDecodeState {
    // Entropy tables owned by the context.
    QtaSequenceTable literalLengthTable;
    QtaSequenceTable offsetTable;
    QtaSequenceTable matchLengthTable;
    BixDecodeTable huffmanTable;

    // Tables in use: the context's own, a dictionary's, or the predefined ones.
    const QtaSequenceTable* literalLengthInUse;
    const QtaSequenceTable* offsetInUse;
    const QtaSequenceTable* matchLengthInUse;
    const BixDecodeTable* huffmanInUse;

    uint32_t repeatOffsets[vorn::kRepeatOffsetCount];
    bool haveLiteralTable;    // a treeless literals section may reuse huffmanInUse
    bool haveSequenceTables;  // repeat mode may reuse the sequence tables in use
    bool dictionaryCold;      // a dictionary's tables/content are used for the first time

    // Window size of the current frame (chooses long-offset and prefetching paths).
    uint64_t windowSize;

    // History (see above).
    const uint8_t* historyEnd;
    const uint8_t* segmentStart;
    const uint8_t* oldSegmentEnd;
    const uint8_t* virtualBase;

    // Literals of the current block: literalCount bytes at literals, followed by
    // at least kLiteralSpareBytes readable bytes (in literalBuffer, or in place in
    // the block when it has that much slack).
    const uint8_t* literals;
    size_t literalCount;
    alignas(64) uint8_t literalBuffer[kBlockSizeMax + kLiteralSpareBytes];
};

// Frame start without a dictionary: own tables in use, no reusable tables,
// repeat offsets 1, 4, 8, Huffman descriptor back to maximum log 12, empty
// history. (A dictionary then overrides tables, offsets and history.)
void BlockDecodeState_beginFrame(BlockDecodeState* ds, uint64_t windowSize) noexcept;

// Output continuity: when dst is not where the history ends, the current
// segment becomes the previous one and a new segment starts at dst.
VORN_FORCE_INLINE void BlockDecodeState_beginSegment(BlockDecodeState* ds, const uint8_t* dst) noexcept {
    if (dst != ds->historyEnd) {
        size_t const segmentLength = size_t(ds->historyEnd - ds->segmentStart);
        ds->oldSegmentEnd = ds->historyEnd;
        ds->virtualBase = dst - segmentLength;
        ds->segmentStart = dst;
        ds->historyEnd = dst;
    }
}

// Reads the literals section at the start of a compressed block's content
// (srcSize = the whole block content, at least 3 bytes). Returns the number
// of bytes the section occupies and sets literals / literalCount, or an
// error: errCorruptData for any defect, errDictionaryCorrupt for a treeless
// section without a table to reuse.
size_t VORN_decodeLiterals(BlockDecodeState* ds, const void* src, size_t srcSize) noexcept;

// As VORN_decodeLiterals, except that the literals of a compressed or
// treeless section that regenerates at most dstCapacity bytes are decoded
// straight into dst (literals then points at dst, without spare bytes after
// them): for a block that is all literals. Same results and errors.
size_t VORN_decodeLiteralsTo(BlockDecodeState* ds, const void* src, size_t srcSize, uint8_t* dst,
                             size_t dstCapacity) noexcept;

// The size of the literals section at src as its header tells, without
// checking it (0 when the block is too short to tell).
size_t VORN_literalsSectionSize(const void* src, size_t srcSize) noexcept;

// Prepares one of the three sequence tables for its mode. table is the
// context's own table, *tableInUse the reference to update. Returns the bytes
// consumed (0 predefined/repeat, 1 RLE, the description's size compressed),
// or errSourceSizeWrong (RLE byte missing) / errCorruptData.
size_t VORN_readSequenceTable(QtaSequenceTable* table, const QtaSequenceTable** tableInUse, unsigned mode,
                              unsigned maxCode, unsigned maxLog, const void* src, size_t srcSize,
                              const uint32_t* bases, const uint8_t* extraBits,
                              const QtaSequenceTable* predefinedTable, bool repeatAllowed) noexcept;

// The three constant predefined tables.
const QtaSequenceTable* VORN_predefinedLiteralLengthTable() noexcept;
const QtaSequenceTable* VORN_predefinedOffsetTable() noexcept;
const QtaSequenceTable* VORN_predefinedMatchLengthTable() noexcept;

// Decodes one compressed block's content src[0 .. srcSize) into dst. The
// caller has applied BlockDecodeState_beginSegment(ds, dst). Bytes of dst up
// to dst + dstCapacity may be overwritten beyond the regenerated size (the
// executor's wide copies). Returns the regenerated size, or an error:
// errCorruptData, errDictionaryCorrupt (treeless literals without a table),
// errSourceSizeWrong (truncated section header), errDestinationTooSmall.
// On success the repeat offsets are updated; on error they are left as
// they were.
size_t VORN_decodeBlock(BlockDecodeState* ds, void* dst, size_t dstCapacity, const void* src,
                        size_t srcSize) noexcept;
