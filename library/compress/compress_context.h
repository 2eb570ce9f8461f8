// compress_context.h - the compression context: workspace, frame stages, frame writer entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn.h"
#include "common/qk64.h"
#include "compress/block_state.h"
#include "compress/compress_params.h"
#include "compress/match_long_distance.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"

namespace vorn {

// Frame-writing stage of a context.
enum CompressStage : int {
    stageCreated = 0,  // no frame begun (or the last one closed)
    stageInit = 1,     // frame begun, header not yet written
    stageOngoing = 2,  // header written
    stageEnding = 3    // last block written
};

// Streaming state (VORN_compressStream2).
enum StreamState : int {
    streamInit = 0,   // no frame started
    streamLoad = 1,   // accepting input
    streamFlush = 2   // compressed data waiting in the internal output buffer
};

// Content types of a dictionary handed to a frame (dictContentAuto, dictContentRaw,
// dictContentFull; declared with the public dictionary calls).
using DictContentType = ::VORN_DictContentType;
using enum ::VORN_DictContentType_e;

constexpr size_t kEntropyScratchSize = 6144;
constexpr unsigned kWorkspaceOversizedFrames = 128;  // frame starts before an oversized workspace is dropped
constexpr unsigned kWorkspaceOversizedFactor = 3;

// One allocation holding everything sized per frame. The fixed objects (two block
// states and the entropy scratch) come first; `variable` is the rest.
struct CompressWorkspace {
    uint8_t* base = nullptr;
    size_t size = 0;             // whole allocation
    size_t variableSize = 0;     // bytes beyond the fixed objects
    unsigned framesSinceAlloc = 0;
};

// How the variable part of the workspace is laid out for one frame.
struct WorkspaceLayout {
    size_t windowSize;
    size_t blockSize;
    size_t maxNbSeq;
    size_t inputBufferSize;    // 0 when not streaming
    size_t outputBufferSize;   // 0 when not streaming
    size_t matchStateBytes;    // search tables and the optimal parser's arrays
    size_t variableSize;       // total of the variable part, alignment included
};

// The local copy of a dictionary given by VORN_CCtx_loadDictionary.
struct OwnedDictionary {
    uint8_t* buffer = nullptr;
    size_t size = 0;
    DictContentType contentType = dictContentAuto;
    VORN_CDict* digested = nullptr;  // built from the copy at the next frame start
};

}  // namespace vorn

struct VORN_CCtx_s {
    int stage;                      // vorn::CompressStage
    int paramsChanged;
    VORN_RequestedParams requested;
    VORN_RequestedParams applied;
    uint32_t dictID;
    vorn::CompressWorkspace workspace;
    size_t blockSize;
    uint64_t pledgedSizePlusOne;    // 0: nothing pledged
    uint64_t bytesConsumed;
    uint64_t bytesProduced;
    vorn::QK64_State checksumState;
    int firstBlockPending;
    vorn::SequenceStore sequences;
    vorn::BlockEntropyState* prevBlockState;
    vorn::BlockEntropyState* nextBlockState;
    vorn::MatchFinderState matchFinder;
    vorn::LongMatchState longMatchState;     // long-distance matching tables (workspace) when enabled
    vorn::LongMatchList longMatches;         // the current block's long matches (workspace)
    vorn::LongMatchList pendingLongMatches;  // long matches prepared elsewhere for the coming blocks
    uint8_t* entropyScratch;
    bool windowFresh;               // indices restart from 1 at the next frame reset

    // streaming (VORN_compressStream2)
    uint8_t* inputBuffer;
    size_t inputBufferSize;
    size_t inputCompressedUpTo;
    size_t inputFilled;
    size_t inputTarget;
    uint8_t* outputBuffer;
    size_t outputBufferSize;
    size_t outputFilled;
    size_t outputFlushed;
    int streamState;                // vorn::StreamState
    int frameDone;

    vorn::OwnedDictionary ownedDict;
    const VORN_CDict* usedCDict;    // borrowed
    void* mtContext;                // multi-threaded context, not built yet
};

// Begins a frame: fixes the parameters, sizes the workspace, installs a dictionary.
// `buffered` asks for the streaming buffers in the workspace.
size_t VORN_frameBegin(VORN_CCtx* cctx, const void* dictContent, size_t dictSize, vorn::DictContentType contentType,
                       const VORN_CDict* cdict, const VORN_RequestedParams* params, uint64_t pledgedSrcSize,
                       bool buffered) noexcept;
// As VORN_frameBegin, after refusing resolved level parameters outside their bounds.
size_t VORN_frameBeginChecked(VORN_CCtx* cctx, const void* dictContent, size_t dictSize,
                              vorn::DictContentType contentType, const VORN_CDict* cdict,
                              const VORN_RequestedParams* params, uint64_t pledgedSrcSize, bool buffered) noexcept;
// Block writer: writes the header if due, then the input as blocks (or, with
// isFrame 0, as one unframed compressed block). Returns bytes written or an error.
size_t VORN_frameContinue(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size, bool isFrame,
                          bool isLastChunk) noexcept;
// Writes the input as the frame's last blocks, then the end block if needed and the checksum.
size_t VORN_frameEnd(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size) noexcept;
// Writes a frame header for the applied parameters; returns its length or an error.
size_t VORN_frameHeaderWrite(void* dst, size_t capacity, const VORN_RequestedParams* applied, uint64_t pledgedSrcSize,
                             uint32_t dictID) noexcept;

namespace vorn {
// Context reset for a frame: parameters fixed, workspace sized (reused or replaced) and carved,
// counters, checksum, previous block state and match state cleared; stage = stageInit, dictID 0.
// zeroTables false leaves the search tables as they are (a digested dictionary's tables are
// about to be copied over them). Returns 0 or errOutOfMemory.
size_t resetForFrame(VORN_CCtx* cctx, const VORN_RequestedParams* params, uint64_t pledgedSrcSize, bool buffered,
                     bool zeroTables) noexcept;
// Ends the frame under way at once: stream state back to init, nothing pledged.
void resetCStream(VORN_CCtx* cctx) noexcept;
// Size of the workspace's variable part for these parameters (exposed for tests).
// ldm: the frame's long-distance matching parameters with defaults filled in, or null.
WorkspaceLayout computeWorkspaceLayout(const VORN_LevelParams& lp, const VORN_LdmParams* ldm,
                                       uint64_t pledgedSrcSize, bool buffered) noexcept;
}  // namespace vorn
