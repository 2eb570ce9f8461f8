// compress_context.cpp - compression context lifecycle, workspace reuse, frame header, block writer, frame end.
//
// Workspace. A context owns one allocation. The fixed objects - the two block
// entropy states and the entropy scratch - sit at its start; everything whose
// size depends on the frame's parameters follows (streaming buffers, literal and
// sequence buffers, match-state tables, the optimal parser's arrays, the long
// match tables). At each frame start the needed size is computed; the current
// allocation is kept when it is large enough, unless it has been at least three
// times too large for more than 128 frame starts, in which case it is replaced
// by one of exactly the needed size. Nothing is allocated per block.
//
// Window indices. The match state addresses input by 32-bit indices. Each frame
// start empties the window but lets the indices continue from where the last
// frame ended, so the tables only need zeroing; indices restart at 1 only with a
// fresh workspace or once the end index has climbed past 0x9F000000.
#include "compress/compress_context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_private.h"
#include "common/large_alloc.h"
#include "common/mem.h"
#include "compress/block_compress.h"
#include "compress/compress_dict.h"
#include "compress/compress_mt.h"

using namespace vorn;

namespace {

constexpr size_t kAlign = 64;
// The mask trick needs kAlign to be a power of two. 1 and 64 both give 64, 65 gives 128, and 0
// stays 0, so an absent buffer adds nothing to the layout total.
constexpr size_t alignUp(size_t n) noexcept { return (n + kAlign - 1) & ~(kAlign - 1); }

constexpr size_t kFixedSize = alignUp(sizeof(BlockEntropyState)) * 2 + alignUp(kEntropyScratchSize);

constexpr size_t kBlockHeaderSize = 3;
constexpr size_t kMinBlockRoom = 6;      // output needed before a block is attempted
constexpr size_t kEndBlockRoom = 4;
constexpr size_t kChecksumSize = 4;

// Carves the variable part of the workspace for one frame.
void carveWorkspace(VORN_CCtx* cctx, const WorkspaceLayout& lay) noexcept {
    uint8_t* p = cctx->workspace.base + kFixedSize;
    // Advances by the same rounded sizes that computeWorkspaceLayout sums and checks no bound. An
    // area added here must also be added there, or the last areas run past the allocation.
    auto take = [&p](size_t n) noexcept { uint8_t* r = p; p += alignUp(n); return r; };

    // The explicit test gives a null pointer when not streaming; take(0) would return the address
    // of the next area instead.
    cctx->inputBuffer = lay.inputBufferSize ? take(lay.inputBufferSize) : nullptr;
    cctx->inputBufferSize = lay.inputBufferSize;
    cctx->outputBuffer = lay.outputBufferSize ? take(lay.outputBufferSize) : nullptr;
    cctx->outputBufferSize = lay.outputBufferSize;

    SequenceStore& ss = cctx->sequences;
    ss.sequencesStart = reinterpret_cast<StoredSequence*>(take(lay.maxNbSeq * sizeof(StoredSequence)));
    ss.nextSequence = ss.sequencesStart;
    // The slack lies beyond maxNbLit, which stays at the block size, so the store's stated limit
    // does not count it.
    ss.literalsStart = take(lay.blockSize + kLiteralSlack);
    ss.nextLiteral = ss.literalsStart;
    ss.literalLengthCodes = take(lay.maxNbSeq);
    ss.matchLengthCodes = take(lay.maxNbSeq);
    ss.offsetCodes = take(lay.maxNbSeq);
    ss.maxNbSeq = lay.maxNbSeq;
    ss.maxNbLit = lay.blockSize;
    ss.longLengthKind = 0;
    ss.longLengthIndex = 0;

    // The flag true must match the one given to matchStateWorkspaceBytes in
    // computeWorkspaceLayout, since that call sized the bytes bound here.
    matchStateBindTables(cctx->matchFinder, cctx->applied.levelParams, true, take(lay.matchStateBytes));
    VORN_LdmParams const& ldm = cctx->applied.ldmParams;
    if (ldm.ldmFlag) {
        longMatchStateBindTables(cctx->longMatchState, ldm, take(longMatchTableBytes(ldm)));
        longMatchListBind(cctx->longMatches, reinterpret_cast<LongMatch*>(take(longMatchListBytes(lay.blockSize, ldm))),
                          longMatchListCapacity(lay.blockSize, ldm));
    } else {
        // Cleared so that no pointers remain from an earlier frame that used long-distance
        // matching; the same memory now serves other areas or has been freed.
        cctx->longMatchState = LongMatchState{};
        cctx->longMatches = LongMatchList{};
    }
    // Dropped at every reset, so a list prepared for the coming frame has to be set after the
    // frame has begun.
    cctx->pendingLongMatches = LongMatchList{};
}

}  // namespace

namespace vorn {

WorkspaceLayout computeWorkspaceLayout(const VORN_LevelParams& lp, const VORN_LdmParams* ldm,
                                       uint64_t pledgedSrcSize, bool buffered) noexcept {
    WorkspaceLayout lay{};
    uint64_t window = uint64_t(1) << lp.windowLog;
    // A short frame shrinks everything derived from the window. With windowLog 20 and 1000 bytes
    // pledged, the window and the block size are both 1000 rather than 1 MiB and the block
    // maximum.
    if (pledgedSrcSize < window) window = pledgedSrcSize;
    // A pledge of 0 would otherwise make the block size 0, and the loop in writeBlocks would never
    // advance.
    if (window < 1) window = 1;
    lay.windowSize = size_t(window);
    lay.blockSize = lay.windowSize < VORN_BLOCK_SIZE_MAX ? lay.windowSize : VORN_BLOCK_SIZE_MAX;
    lay.maxNbSeq = maxSequencesFor(lay.blockSize, lp.minMatch);
    if (buffered) {
        // Room for a full window of history plus the block being gathered after it.
        lay.inputBufferSize = lay.windowSize + lay.blockSize;
        lay.outputBufferSize = VORN_maxCompressedSize(lay.blockSize) + 1;
    }
    lay.matchStateBytes = matchStateWorkspaceBytes(lp, true);

    size_t total = 0;
    total += alignUp(lay.inputBufferSize) + alignUp(lay.outputBufferSize);
    // The terms mirror the take calls in carveWorkspace; the factor 3 stands for the literal
    // length, match length and offset code arrays.
    total += alignUp(lay.maxNbSeq * sizeof(StoredSequence)) + alignUp(lay.blockSize + kLiteralSlack) + 3 * alignUp(lay.maxNbSeq);
    total += alignUp(lay.matchStateBytes);
    if (ldm != nullptr && ldm->ldmFlag) {
        // Long-distance matching: hash table with its bucket counters, and the block's long matches.
        total += alignUp(longMatchTableBytes(*ldm)) + alignUp(longMatchListBytes(lay.blockSize, *ldm));
    }
    lay.variableSize = total;
    return lay;
}

// Leaves the frame stage, the requested parameters and the workspace as they are; VORN_CCtx_reset
// sets the stage itself.
void resetCStream(VORN_CCtx* cctx) noexcept {
    cctx->streamState = streamInit;
    cctx->pledgedSizePlusOne = 0;
}

}  // namespace vorn

namespace {

// Empties the match state's window for a new frame (see the essay at the top).
void resetMatchState(VORN_CCtx* cctx, bool zeroTables) noexcept {
    MatchFinderState& ms = cctx->matchFinder;
    SearchWindow& w = ms.window;
    if (cctx->windowFresh || windowEndIndex(w) > kIndexRestartThreshold) {
        windowInit(w);
        cctx->windowFresh = false;
    } else {
        windowClear(w);
    }
    // Insertion starts at the first index of the emptied window, so positions of the last frame
    // are not inserted again.
    ms.nextToInsert = w.prefixIndex;
    ms.dictEndIndex = 0;
    // The pointer is borrowed from a dictionary that may be gone by now. beginFrameWithCDict sets
    // it again after this reset when it attaches one.
    ms.attachedDict = nullptr;
    ms.stats.litLenTotal = 0;  // optimal parser statistics are rebuilt for the frame
    if (zeroTables) matchStateZeroTables(ms);
}

}  // namespace

namespace vorn {

size_t resetForFrame(VORN_CCtx* cctx, const VORN_RequestedParams* params, uint64_t pledgedSrcSize, bool buffered,
                     bool zeroTables) noexcept {
    cctx->firstBlockPending = 1;
    // Works on a copy, so filling in long-distance defaults and clearing contentSizeFlag below
    // leave the caller's record alone.
    cctx->applied = *params;
    VORN_LevelParams const& lp = cctx->applied.levelParams;
    // Has to come before the layout, which sizes the long match tables from these values, and
    // before carving, which binds them with the same values.
    if (cctx->applied.ldmParams.ldmFlag) ldmFillDefaults(cctx->applied.ldmParams, lp);

    WorkspaceLayout const lay = computeWorkspaceLayout(lp, &cctx->applied.ldmParams, pledgedSrcSize, buffered);
    CompressWorkspace& ws = cctx->workspace;
    // Counts all frame starts since the allocation, whether or not they found it oversized. The
    // start that allocates leaves the count at 0, so the 129th start after it is the first that
    // can replace it. After 200 large frames, one frame needing a third of the space or less
    // replaces it at once.
    ws.framesSinceAlloc++;
    bool const tooSmall = ws.base == nullptr || ws.variableSize < lay.variableSize;
    bool const oversized = ws.variableSize >= size_t(kWorkspaceOversizedFactor) * lay.variableSize &&
                           ws.framesSinceAlloc > kWorkspaceOversizedFrames;
    if (tooSmall || oversized) {
        // Freed before the new allocation, so the two never exist together. The price is that the
        // old workspace is gone if the allocation fails. The memory must come from an allocator
        // that std::free accepts, here and in VORN_CCtx_free.
        std::free(ws.base);
        ws = CompressWorkspace{};
        size_t const total = kFixedSize + lay.variableSize;
        ws.base = allocateLarge(total);
        if (ws.base == nullptr) {
            // With a null base the next frame start tries to allocate again, and stageCreated
            // makes VORN_frameContinue refuse the context until then.
            cctx->prevBlockState = cctx->nextBlockState = nullptr;
            cctx->stage = stageCreated;
            return VORN_ERROR(errOutOfMemory);
        }
        ws.size = total;
        ws.variableSize = lay.variableSize;
        // These pointers need setting just once per allocation: the fixed objects sit at its
        // start, and carveWorkspace begins after them.
        cctx->prevBlockState = reinterpret_cast<BlockEntropyState*>(ws.base);
        cctx->nextBlockState = reinterpret_cast<BlockEntropyState*>(ws.base + alignUp(sizeof(BlockEntropyState)));
        cctx->entropyScratch = ws.base + 2 * alignUp(sizeof(BlockEntropyState));
        cctx->windowFresh = true;
    }
    carveWorkspace(cctx, lay);

    // Stored plus one so that 0 can mean nothing pledged while a pledge of 0 bytes is kept as 1.
    // The largest 64-bit value wraps to 0 and so counts as no pledge.
    cctx->pledgedSizePlusOne = pledgedSrcSize + 1;
    cctx->bytesConsumed = cctx->bytesProduced = 0;
    // Without a known size the header must not state one, and the single-segment form, which
    // depends on it, is ruled out too.
    if (pledgedSrcSize == kSourceSizeUnknown) cctx->applied.frameFlags.contentSizeFlag = 0;
    cctx->blockSize = lay.blockSize;

    QK64_reset(&cctx->checksumState, 0);
    cctx->stage = stageInit;
    cctx->dictID = 0;

    // Keeps entropy tables and repeat offsets of the last frame out of the first block. A
    // dictionary, if given, fills this state after the reset.
    resetBlockEntropyState(*cctx->prevBlockState);
    resetMatchState(cctx, zeroTables);
    if (cctx->applied.ldmParams.ldmFlag) longMatchStateReset(cctx->longMatchState, cctx->applied.ldmParams);
    return 0;
}

}  // namespace vorn

namespace {

void writeBlockHeader(uint8_t* op, bool lastBlock, unsigned type, size_t size) noexcept {
    // Bit 0 marks the last block, bits 1 and 2 hold the type (0 raw, 1 one repeated byte, 2
    // compressed) and the size starts at bit 3. A last raw block of 5 bytes gives 1 + 0 + 40 = 41,
    // stored as 29 00 00 in hex.
    writeLE24(op, uint32_t(lastBlock) + (uint32_t(type) << 1) + uint32_t(size << 3));
}

// Writes the input as blocks of at most blockSize bytes.
size_t writeBlocks(VORN_CCtx* cctx, uint8_t* dst, size_t capacity, const uint8_t* src, size_t size,
                   bool isLastChunk) noexcept {
    uint8_t* op = dst;
    size_t remaining = size;
    const uint8_t* ip = src;
    // Empty input writes nothing and leaves the stage alone; VORN_frameEnd then supplies the
    // closing block.
    while (remaining > 0) {
        size_t const room = capacity - size_t(op - dst);
        VORN_RETURN_ERROR_IF(room < kMinBlockRoom, errDestinationTooSmall);
        size_t const blockSize = remaining < cctx->blockSize ? remaining : cctx->blockSize;
        // With a block size of 100, a last chunk of 250 bytes becomes blocks of 100, 100 and 50,
        // and the third alone carries the last-block bit.
        bool const lastBlock = isLastChunk && blockSize == remaining;
        MatchFinderState& ms = cctx->matchFinder;
        // Must precede the compression of the block, whose positions have to fit in 32-bit
        // indices. It also precedes the dictionary check, because correction changes the indices
        // that check compares.
        if (needsOverflowCorrection(ms.window, ip + blockSize)) overflowCorrection(ms, ip, ip + blockSize);
        enforceDictionaryValidity(ms, windowIndexOf(ms.window, ip + blockSize));

        // The body goes behind a gap of three bytes, because the header's type and size are known
        // only afterwards. A result of 0 asks for a raw block, 1 for a repeated byte, and anything
        // larger is the compressed size.
        size_t const cSize =
            compressOneBlock(cctx, op + kBlockHeaderSize, room - kBlockHeaderSize, ip, blockSize, true);
        VORN_FORWARD_IF_ERROR(cSize);
        if (cSize == 0) {
            VORN_RETURN_ERROR_IF(room < blockSize + kBlockHeaderSize, errDestinationTooSmall);
            writeBlockHeader(op, lastBlock, 0, blockSize);
            std::memcpy(op + kBlockHeaderSize, ip, blockSize);
            op += kBlockHeaderSize + blockSize;
        } else if (cSize == 1) {
            // The size field holds the length of the run, not the one byte stored. That byte is
            // already in place behind the header.
            writeBlockHeader(op, lastBlock, 1, blockSize);
            op += kBlockHeaderSize + 1;
        } else {
            writeBlockHeader(op, lastBlock, 2, cSize);
            op += kBlockHeaderSize + cSize;
        }
        cctx->firstBlockPending = 0;
        ip += blockSize;
        remaining -= blockSize;
    }
    // Tells VORN_frameEnd that a block with the last-block bit has been written, so it adds no
    // empty one.
    if (isLastChunk && op != dst) cctx->stage = stageEnding;
    return size_t(op - dst);
}

}  // namespace

size_t VORN_frameHeaderWrite(void* dst, size_t capacity, const VORN_RequestedParams* applied, uint64_t pledgedSrcSize,
                             uint32_t dictID) noexcept {
    // Asks for the longest possible header even when a shorter one results, so the writes below
    // need no checks of their own.
    VORN_RETURN_ERROR_IF(capacity < VORN_FRAME_HEADER_MAX, errDestinationTooSmall);
    VORN_FrameFlags const& ff = applied->frameFlags;
    unsigned const windowLog = applied->levelParams.windowLog;
    // Adding the comparisons gives the field code: 0 for no ID, then 1, 2 or 3 for a field of 1, 2
    // or 4 bytes. An ID of 300 passes the first two tests and gets code 2.
    unsigned const dictIdCode = ff.omitDictID ? 0 : unsigned(dictID > 0) + (dictID >= 256) + (dictID >= 65536);
    // When the content fits in the window, the content size can stand in for the window size and
    // the window byte is left out.
    bool const singleSegment = ff.contentSizeFlag && pledgedSrcSize <= (uint64_t(1) << windowLog);
    // Code 1 stores the size minus 256 in two bytes, so it reaches 65791, which is stored as
    // 65535. From 65792 four bytes are used, and from 0xFFFFFFFF eight.
    unsigned const sizeCode = !ff.contentSizeFlag ? 0
                              : unsigned(pledgedSrcSize >= 256) + (pledgedSrcSize >= 65792) +
                                    (pledgedSrcSize >= 0xFFFFFFFFull);
    uint8_t* const op = static_cast<uint8_t*>(dst);
    writeLE32(op, VORN_MAGIC_NUMBER);
    // For 1000 pledged bytes with the size flag on, windowLog 20, no checksum and no dictionary
    // ID, this byte is 0x20 + 0x40 = 0x60. The size follows as 744 in two bytes, for a header of 7
    // bytes.
    op[4] = uint8_t(dictIdCode + (unsigned(ff.checksumFlag != 0) << 2) + (unsigned(singleSegment) << 5) +
                    (sizeCode << 6));
    size_t pos = 5;
    // The log is stored less 10 in the upper five bits, so windowLog 20 gives 80; the low three
    // bits stay 0 because the window is an exact power of two.
    if (!singleSegment) op[pos++] = uint8_t((windowLog - 10) << 3);
    switch (dictIdCode) {
        case 1: op[pos] = uint8_t(dictID); pos += 1; break;
        case 2: writeLE16(op + pos, uint16_t(dictID)); pos += 2; break;
        case 3: writeLE32(op + pos, dictID); pos += 4; break;
        default: break;
    }
    switch (sizeCode) {
        // Code 0 has two meanings, told apart by the single-segment bit: a one-byte size when it
        // is set, no size field when it is not.
        case 0: if (singleSegment) op[pos++] = uint8_t(pledgedSrcSize); break;
        case 1: writeLE16(op + pos, uint16_t(pledgedSrcSize - 256)); pos += 2; break;
        case 2: writeLE32(op + pos, uint32_t(pledgedSrcSize)); pos += 4; break;
        default: writeLE64(op + pos, pledgedSrcSize); pos += 8; break;
    }
    return pos;
}

size_t VORN_frameBegin(VORN_CCtx* cctx, const void* dictContent, size_t dictSize, DictContentType contentType,
                       const VORN_CDict* cdict, const VORN_RequestedParams* params, uint64_t pledgedSrcSize,
                       bool buffered) noexcept {
    // A digested dictionary takes precedence over dictContent; one with empty content is passed
    // over and dictContent is used instead.
    if (cdict != nullptr && cdict->contentSize != 0)
        return beginFrameWithCDict(cctx, cdict, params, pledgedSrcSize, buffered);
    VORN_FORWARD_IF_ERROR(resetForFrame(cctx, params, pledgedSrcSize, buffered, true));
    // Runs after the reset because it appends to the emptied window and overwrites the cleared
    // previous block state. It returns the dictionary ID, which is 0 for raw content or when there
    // is no dictionary.
    size_t const id = installDictionary(*cctx->prevBlockState, cctx->matchFinder, cctx->applied, dictContent,
                                        dictSize, contentType, dictFillFast, cctx->entropyScratch);
    if (isError(id)) {
        cctx->stage = stageCreated;  // the frame is not begun
        return id;
    }
    cctx->dictID = uint32_t(id);
    cctx->stage = stageInit;
    return 0;
}

size_t VORN_frameBeginChecked(VORN_CCtx* cctx, const void* dictContent, size_t dictSize, DictContentType contentType,
                              const VORN_CDict* cdict, const VORN_RequestedParams* params, uint64_t pledgedSrcSize,
                              bool buffered) noexcept {
    // Checked before the context is touched, so a refusal leaves its current state intact.
    VORN_FORWARD_IF_ERROR(checkLevelParams(params->levelParams));
    return VORN_frameBegin(cctx, dictContent, dictSize, contentType, cdict, params, pledgedSrcSize, buffered);
}

size_t VORN_frameContinue(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size, bool isFrame,
                          bool isLastChunk) noexcept {
    VORN_RETURN_ERROR_IF(cctx->stage == stageCreated, errWrongStage);
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    size_t headerSize = 0;
    // The stage change makes the header appear once per frame, whichever call comes first.
    // Unframed calls skip it and leave the stage at stageInit.
    if (isFrame && cctx->stage == stageInit) {
        headerSize = VORN_frameHeaderWrite(dst, capacity, &cctx->applied, cctx->pledgedSizePlusOne - 1, cctx->dictID);
        VORN_FORWARD_IF_ERROR(headerSize);
        cctx->stage = stageOngoing;
    }
    if (size == 0) return headerSize;

    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    // The input must join the window before any block is compressed, since the block writer turns
    // its addresses into indices.
    matchStateWindowUpdate(cctx->matchFinder, ip, size);
    if (cctx->applied.ldmParams.ldmFlag) longMatchWindowUpdate(cctx->longMatchState, ip, size);
    if (cctx->applied.frameFlags.checksumFlag) QK64_update(&cctx->checksumState, ip, size);

    size_t written;
    if (isFrame) {
        written = writeBlocks(cctx, ostart + headerSize, capacity - headerSize, ip, size, isLastChunk);
    } else {
        // One unframed block for dictionary finalisation: no header, no raw/RLE form.
        if (needsOverflowCorrection(cctx->matchFinder.window, ip + size))
            overflowCorrection(cctx->matchFinder, ip, ip + size);
        // The input is not split on this path, so the caller passes no more than one block.
        written = vorn::compressOneBlock(cctx, dst, capacity, ip, size, false);
    }
    VORN_FORWARD_IF_ERROR(written);
    written += headerSize;

    cctx->bytesConsumed += size;
    cctx->bytesProduced += written;
    // Catches too much input as soon as it happens, though output has already been written by
    // then. A pledge of 10 is stored as 11: consuming 10 bytes passes and the 11th fails. Too
    // little input can be seen only in VORN_frameEnd.
    VORN_RETURN_ERROR_IF(cctx->pledgedSizePlusOne != 0 && cctx->bytesConsumed + 1 > cctx->pledgedSizePlusOne,
                         errSourceSizeWrong);
    return written;
}

size_t VORN_frameEnd(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size) noexcept {
    size_t const blocks = VORN_frameContinue(cctx, dst, capacity, src, size, true, true);
    VORN_FORWARD_IF_ERROR(blocks);
    VORN_RETURN_ERROR_IF(cctx->stage == stageCreated, errWrongStage);
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* op = ostart + blocks;
    size_t room = capacity - blocks;
    if (cctx->stage == stageInit) {
        // No header yet (nothing reached the block writer): an empty frame.
        size_t const h = VORN_frameHeaderWrite(op, room, &cctx->applied, 0, 0);
        VORN_FORWARD_IF_ERROR(h);
        op += h; room -= h;
        cctx->stage = stageOngoing;
    }
    // Without input in this call no block carries the last-block bit, even if earlier calls wrote
    // blocks. An empty raw block, 01 00 00, closes the frame instead.
    if (cctx->stage != stageEnding) {
        VORN_RETURN_ERROR_IF(room < kEndBlockRoom, errDestinationTooSmall);
        writeBlockHeader(op, true, 0, 0);
        op += kBlockHeaderSize; room -= kBlockHeaderSize;
    }
    if (cctx->applied.frameFlags.checksumFlag) {
        VORN_RETURN_ERROR_IF(room < kChecksumSize, errDestinationTooSmall);
        // Stores the low 32 bits of the 64-bit digest, which covers the uncompressed input of all
        // calls in the frame.
        writeLE32(op, uint32_t(QK64_digest(&cctx->checksumState)));
        op += kChecksumSize; room -= kChecksumSize;
    }
    // The frame is closed before the final size check, so a mismatch still requires a new begin
    // before the context can write again.
    cctx->stage = stageCreated;
    VORN_RETURN_ERROR_IF(cctx->pledgedSizePlusOne != 0 && cctx->pledgedSizePlusOne != cctx->bytesConsumed + 1,
                         errSourceSizeWrong);
    return size_t(op - ostart);
}

// ------------------------------------------------------------------ public context calls

VORN_CCtx* VORN_CCtx_create(void) noexcept {
    VORN_CCtx* const cctx = static_cast<VORN_CCtx*>(std::calloc(1, sizeof(VORN_CCtx)));
    if (cctx == nullptr) return nullptr;
    // The zeroed memory from calloc serves the other fields; these two have default member
    // initialisers and are constructed in place.
    new (&cctx->workspace) CompressWorkspace{};
    new (&cctx->ownedDict) OwnedDictionary{};
    cctx->requested = VORN_RequestedParams_default();
    cctx->stage = stageCreated;
    cctx->streamState = streamInit;
    cctx->windowFresh = true;
    return cctx;
}

namespace {
void dropDictionaries(VORN_CCtx* cctx) noexcept {
    // The digested form refers to the buffer instead of copying it, so it goes first. usedCDict
    // may point to it and is cleared as well; a dictionary borrowed from the caller is merely
    // forgotten, not freed.
    VORN_CDict_free(cctx->ownedDict.digested);
    std::free(cctx->ownedDict.buffer);
    cctx->ownedDict = OwnedDictionary{};
    cctx->usedCDict = nullptr;
}
}  // namespace

void VORN_CCtx_free(VORN_CCtx* cctx) noexcept {
    if (cctx == nullptr) return;
    // Comes before the frees below, so no worker is still running when the context's memory is
    // released.
    mtStreamFree(cctx);  // stops the workers
    dropDictionaries(cctx);
    std::free(cctx->workspace.base);
    std::free(cctx);
}

size_t VORN_CCtx_reset(VORN_CCtx* cctx, VORN_ResetDirective what) noexcept {
    // Done first so that the combined directive passes the stream check below, while
    // resetParameters alone is refused during a stream. The workspace is kept for the next frame.
    if (what == resetStream || what == resetStreamAndParameters) {
        resetCStream(cctx);
        cctx->stage = stageCreated;
    }
    if (what == resetParameters || what == resetStreamAndParameters) {
        VORN_RETURN_ERROR_IF(cctx->streamState != streamInit, errWrongStage);
        dropDictionaries(cctx);
        cctx->requested = VORN_RequestedParams_default();
        cctx->paramsChanged = 0;
    }
    return 0;
}

size_t VORN_CCtx_setParameter(VORN_CCtx* cctx, VORN_CParameter param, int value) noexcept {
    bool const duringFrame = cctx->streamState != streamInit;
    VORN_RETURN_ERROR_IF(duringFrame && !paramSettableDuringFrame(param), errWrongStage);
    // Changes the requested record alone; the frame under way runs on the applied copy taken by
    // resetForFrame.
    size_t const r = VORN_RequestedParams_set(&cctx->requested, param, value);
    // Single-threaded compression applies a change from the next frame; the flag
    // lets multi-threaded compression hand it to later jobs.
    if (duringFrame && !isError(r)) cctx->paramsChanged = 1;
    return r;
}

size_t VORN_CCtx_setPledgedSrcSize(VORN_CCtx* cctx, uint64_t pledgedSrcSize) noexcept {
    VORN_RETURN_ERROR_IF(cctx->streamState != streamInit, errWrongStage);
    // The next frame start overwrites this with the size passed to it, so the pledge has to be
    // read from here and handed on.
    cctx->pledgedSizePlusOne = pledgedSrcSize + 1;
    return 0;
}

size_t VORN_CCtx_loadDictionary(VORN_CCtx* cctx, const void* dict, size_t dictSize) noexcept {
    VORN_RETURN_ERROR_IF(cctx->streamState != streamInit, errWrongStage);
    // The old dictionary goes before the new one is examined, so a null or empty one simply
    // removes it, and a failed allocation also leaves none.
    dropDictionaries(cctx);
    if (dict == nullptr || dictSize == 0) return 0;
    uint8_t* const copy = static_cast<uint8_t*>(std::malloc(dictSize));
    VORN_RETURN_ERROR_IF(copy == nullptr, errOutOfMemory);
    std::memcpy(copy, dict, dictSize);
    // The digested form stays null here. digestOwnedDictionary builds it later, with the
    // parameters requested at that time.
    cctx->ownedDict.buffer = copy;
    cctx->ownedDict.size = dictSize;
    cctx->ownedDict.contentType = dictContentAuto;
    return 0;
}
