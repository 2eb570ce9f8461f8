// decompress_context.h - the decompression context VORN_DCtx / VORN_DStream and its frame-step machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/frame_format.h"
#include "common/qk64.h"
#include "decompress/block_decode.h"
#include "decompress/decoder_dict.h"
#include "vorn.h"

namespace vorn {

// Default window limit: 2^27 + 1 bytes.
inline constexpr size_t kDefaultMaxWindow = (size_t(1) << 27) + 1;
inline constexpr size_t kMaxWindowLowest = size_t(1) << 10;
inline constexpr size_t kMaxWindowHighest = size_t(1) << 30;
inline constexpr size_t kRingSpareBytes = 64;  // the block decoder may write 32 bytes past its output
inline constexpr unsigned kStallLimit = 15;     // calls without progress tolerated before an error

// What the frame-step machine expects next.
enum FrameStep : uint8_t {
    awaitFrame,        // no frame in progress
    awaitBlockHeader,  // 3 bytes
    awaitBlock,        // content of a block that is not the last
    awaitLastBlock,    // content of the last block
    awaitChecksum,     // 4 bytes
    skipContent        // user data of a skippable frame
};

// Where the streaming call stands.
enum StreamStep : uint8_t { streamStart, streamHeader, streamTake, streamGather, streamDrain };

// How the active dictionary is applied to frames.
enum DictionaryUse : int8_t { dictUseNone = 0, dictUseOnce = 1, dictUseAlways = -1 };

}  // namespace vorn

struct VORN_DCtx_s {
    // Entropy state, literals and history shared with the block decoder.
    BlockDecodeState block;

    // Frame state.
    size_t nextInputSize;  // exact bytes the next step needs; 0 once the frame is finished
    vorn::FrameStep frameStep;
    vorn::BlockType blockType;
    uint32_t rleRunLength;
    uint32_t compressedBlockLimit;  // largest compressed block content: min(window raised to 1 KiB, 128 KiB)
    VORN_FrameInfo frame;
    uint64_t decodedSoFar;
    vorn::QK64_State checksum;

    // Dictionary.
    VORN_DDict* ownedDictionary;             // created and freed by the context
    const VORN_DDict* activeDictionary;      // the one the next frame uses
    vorn::DictionaryUse dictionaryUse;
    uint32_t activeDictionaryId;

    // Streaming.
    vorn::StreamStep streamStep;
    uint8_t headerBytes[vorn::kFrameHeaderMax];
    size_t headerFill;
    uint8_t* buffers;  // one allocation: the stash, then the ring
    uint8_t* inputStash;
    size_t stashSize;
    size_t stashFill;
    uint8_t* outputRing;
    size_t ringSize;
    size_t flushFrom;
    size_t fillTo;
    size_t maxWindow;
    bool heldBackByte;
    unsigned stallCount;

    void* allocation;  // what calloc returned; the context starts at its first 64-byte boundary
};

// Decodes one step of a frame: srcSize must equal ds->nextInputSize. Returns
// the bytes written at dst (0 for steps that produce nothing) or an error.
size_t VORN_decodeContinue(VORN_DCtx* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept;

// The whole-frame shortcut: decodes the complete frame src[0 .. srcSize) in one
// pass into dst, which must have room for the frame's content. Returns the
// content size or an error. Used by VORN_decodeStream when frame and output fit.
size_t VORN_decodeWholeFrame(VORN_DCtx* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept;
