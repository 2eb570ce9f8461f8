// decompress_context - the decompression context: frame-step machine, whole-frame shortcut and streaming.
//
// Streaming works on two buffers allocated together. The input stash gathers
// a piece of the frame (block header, block content, checksum) only when that
// piece straddles two calls; otherwise the frame-step machine reads straight
// from the caller's input. The output ring receives every decoded block and
// doubles as the window: it holds a whole window plus one largest block plus
// 64 spare bytes, so a block can always be written right after the window it
// refers to. When the next block would not fit behind the last one, writing
// restarts at the ring's start; the frame-step machine notices that its output
// jumped and turns the older part of the ring into the "previous segment"
// through which long matches are resolved. Output leaves the ring only as the
// caller's buffer allows (the drain step), and a frame is never decoded past
// its end in one call, so frame boundaries are visible to the caller.
//
// When a complete frame and room for its whole content are at hand in the
// current call, the ring is bypassed: the frame is decoded in one pass into
// the caller's buffer, which then serves as the history (the shortcut).
#include "decompress/decompress_context.h"
#include "decompress/decode_in_place.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/error_private.h"
#include "common/large_alloc.h"
#include "common/mem.h"

using namespace vorn;

namespace {

constexpr size_t kMinCompressedBlock = 3;

void dropOwnedDictionary(VORN_DCtx* ds) noexcept {
    VORN_dropDDict(ds->ownedDictionary);
    ds->ownedDictionary = nullptr;
    ds->activeDictionary = nullptr;
    ds->dictionaryUse = dictUseNone;
}

// Copies a dictionary into the context and makes it apply to every frame.
size_t adoptDictionary(VORN_DCtx* ds, const void* dict, size_t dictSize) noexcept {
    VORN_DDict* const d = VORN_newDDict(dict, dictSize);
    VORN_RETURN_ERROR_IF(d == nullptr, errOutOfMemory);
    ds->ownedDictionary = d;
    ds->activeDictionary = d;
    ds->dictionaryUse = dictUseAlways;
    return 0;
}

const VORN_DDict* chooseDictionary(VORN_DCtx* ds) noexcept {
    switch (ds->dictionaryUse) {
        case dictUseAlways: return ds->activeDictionary;
        case dictUseOnce: ds->dictionaryUse = dictUseNone; return ds->activeDictionary;
        case dictUseNone: break;
    }
    dropOwnedDictionary(ds);
    return nullptr;
}

// Resets the frame state; with a dictionary, its bytes become the history that
// precedes the frame and its tables (if any) the tables in use.
void beginFrame(VORN_DCtx* ds, const VORN_DDict* d, uint64_t windowSize) noexcept {
    BlockDecodeState& b = ds->block;
    bool const cold = d != nullptr && b.oldSegmentEnd != d->content + d->contentSize;
    ds->frameStep = awaitFrame;
    ds->nextInputSize = kFramePrefixSize;
    ds->decodedSoFar = 0;
    ds->activeDictionaryId = 0;
    BlockDecodeState_beginFrame(&b, windowSize);
    if (d == nullptr) return;
    b.dictionaryCold = cold;
    b.segmentStart = d->content;
    b.virtualBase = d->content;
    b.oldSegmentEnd = d->content + d->contentSize;
    b.historyEnd = d->content + d->contentSize;
    ds->activeDictionaryId = d->dictionaryId;
    if (d->hasTables) {
        b.haveLiteralTable = true;
        b.haveSequenceTables = true;
        b.literalLengthInUse = &d->tables.literalLengthTable;
        b.offsetInUse = &d->tables.offsetTable;
        b.matchLengthInUse = &d->tables.matchLengthTable;
        b.huffmanInUse = &d->tables.huffmanTable;
        for (unsigned i = 0; i < kRepeatOffsetCount; ++i) b.repeatOffsets[i] = d->tables.repeatOffsets[i];
    }
}

// A compressed block's content must be 3 .. 131071 bytes.
size_t checkCompressedSize(size_t size) noexcept {
    VORN_RETURN_ERROR_IF(size >= kFrameMaxBlockSize, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(size < kMinCompressedBlock, errCorruptData);
    return 0;
}

// After the last block: the recorded content size must match, then the
// checksum (if any) is awaited.
size_t finishLastBlock(VORN_DCtx* ds) noexcept {
    VORN_RETURN_ERROR_IF(ds->frame.contentSize != contentSizeUnknown && ds->frame.contentSize != ds->decodedSoFar,
                         errCorruptData);
    if (ds->frame.hasChecksum) {
        ds->nextInputSize = kChecksumSize;
        ds->frameStep = awaitChecksum;
    } else {
        ds->nextInputSize = 0;
        ds->frameStep = awaitFrame;
    }
    return 0;
}

// Makes the stash and ring large enough for the frame just begun. A ring of
// megabytes is asked for on huge pages (allocateLarge): a few page faults
// instead of thousands, and far match sources within a few TLB entries.
size_t prepareBuffers(VORN_DCtx* ds) noexcept {
    if (ds->frame.windowSize < kMaxWindowLowest) ds->frame.windowSize = kMaxWindowLowest;
    uint64_t const window = ds->frame.windowSize;
    VORN_RETURN_ERROR_IF(window > ds->maxWindow, errWindowTooLarge);
    ds->block.windowSize = window;
    // A compressed block may carry a little more than it regenerates (its
    // tables), which matters only in frames whose content is smaller than the
    // 1 KiB window floor: its content is bounded by the raised window, while
    // what it regenerates stays bounded by maxBlockSize.
    ds->compressedBlockLimit = uint32_t(std::min<uint64_t>(window, kFrameMaxBlockSize));
    size_t const stashNeed = std::max<size_t>({ds->frame.maxBlockSize, ds->compressedBlockLimit, kChecksumSize});
    uint64_t const ringBound = window + std::min<uint64_t>(window, kFrameMaxBlockSize) + kRingSpareBytes;
    size_t const ringNeed = size_t(std::min<uint64_t>(ds->frame.contentSize, ringBound));
    if (ds->stashSize >= stashNeed && ds->ringSize >= ringNeed) return 0;
    size_t const stashSize = std::max(stashNeed, ds->stashSize);
    size_t const ringSize = std::max(ringNeed, ds->ringSize);
    std::free(ds->buffers);
    ds->buffers = allocateLarge(stashSize + ringSize);
    if (ds->buffers == nullptr) {
        ds->inputStash = ds->outputRing = nullptr;
        ds->stashSize = ds->ringSize = 0;
        return VORN_ERROR(errOutOfMemory);
    }
    ds->inputStash = ds->buffers;
    ds->stashSize = stashSize;
    ds->outputRing = ds->buffers + stashSize;
    ds->ringSize = ringSize;
    return 0;
}

}  // namespace

// ------------------------------------------------------------ frame-step machine

size_t VORN_decodeContinue(VORN_DCtx* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize != ds->nextInputSize, errSourceSizeWrong);
    uint8_t* const op = static_cast<uint8_t*>(dst);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    if (dstCapacity != 0) BlockDecodeState_beginSegment(&ds->block, op);

    switch (ds->frameStep) {
        case awaitBlockHeader: {
            BlockHeader const bh = readBlockHeader(ip);
            FrameStep const contentStep = bh.last ? awaitLastBlock : awaitBlock;
            switch (bh.type) {
                case blockRLE:
                    VORN_RETURN_ERROR_IF(ds->frame.maxBlockSize == 0, errCorruptData);
                    ds->blockType = blockRLE;
                    ds->rleRunLength = bh.size;
                    ds->nextInputSize = 1;
                    ds->frameStep = contentStep;
                    return 0;
                case blockReserved:
                    return VORN_ERROR(errCorruptData);
                case blockRaw:
                case blockCompressed:
                    break;
            }
            VORN_RETURN_ERROR_IF(bh.size > (bh.type == blockRaw ? ds->frame.maxBlockSize : ds->compressedBlockLimit),
                                 errCorruptData);
            ds->blockType = bh.type;
            ds->nextInputSize = bh.size;
            if (bh.size != 0) {
                ds->frameStep = contentStep;
                return 0;
            }
            // An empty block is finished at once.
            if (!bh.last) {
                ds->nextInputSize = kBlockHeaderSize;
                ds->frameStep = awaitBlockHeader;
                return 0;
            }
            return finishLastBlock(ds);
        }

        case awaitBlock:
        case awaitLastBlock: {
            size_t r = 0;
            switch (ds->blockType) {
                case blockRaw:
                    VORN_RETURN_ERROR_IF(op == nullptr && srcSize != 0, errNullDestination);
                    VORN_RETURN_ERROR_IF(dstCapacity < srcSize, errDestinationTooSmall);
                    std::memcpy(op, ip, srcSize);
                    r = srcSize;
                    break;
                case blockRLE:
                    r = ds->rleRunLength;
                    VORN_RETURN_ERROR_IF(op == nullptr && r != 0, errNullDestination);
                    VORN_RETURN_ERROR_IF(dstCapacity < r, errDestinationTooSmall);
                    if (r != 0) std::memset(op, ip[0], r);
                    break;
                case blockCompressed:
                    VORN_FORWARD_IF_ERROR(checkCompressedSize(srcSize));
                    r = VORN_decodeBlock(&ds->block, op, dstCapacity, ip, srcSize);
                    VORN_FORWARD_IF_ERROR(r);
                    break;
                case blockReserved:
                    return VORN_ERROR(errCorruptData);
            }
            VORN_RETURN_ERROR_IF(r > ds->frame.maxBlockSize, errCorruptData);
            ds->decodedSoFar += r;
            if (ds->frame.hasChecksum && r != 0) QK64_update(&ds->checksum, op, r);
            if (ds->frameStep == awaitLastBlock) {
                VORN_FORWARD_IF_ERROR(finishLastBlock(ds));
            } else {
                ds->block.historyEnd = op + r;
                ds->nextInputSize = kBlockHeaderSize;
                ds->frameStep = awaitBlockHeader;
            }
            return r;
        }

        case awaitChecksum: {
            uint32_t const expected = uint32_t(QK64_digest(&ds->checksum));
            VORN_RETURN_ERROR_IF(readLE32(ip) != expected, errChecksumMismatch);
            ds->nextInputSize = 0;
            ds->frameStep = awaitFrame;
            return 0;
        }

        case skipContent:
            ds->nextInputSize = 0;
            ds->frameStep = awaitFrame;
            return 0;

        case awaitFrame:
            break;
    }
    return VORN_ERROR(errGeneric);  // no frame in progress
}

// ---------------------------------------------------------- whole-frame shortcut

size_t VORN_decodeWholeFrame(VORN_DCtx* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept {
    beginFrame(ds, chooseDictionary(ds), 0);
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* const oend = ostart + dstCapacity;
    uint8_t* op = ostart;
    BlockDecodeState_beginSegment(&ds->block, op);

    VORN_RETURN_ERROR_IF(srcSize < kFrameHeaderMin + kBlockHeaderSize, errSourceSizeWrong);
    size_t const hr = VORN_readFrameHeader(&ds->frame, src, srcSize);
    VORN_FORWARD_IF_ERROR(hr);
    VORN_RETURN_ERROR_IF(hr != 0 || ds->frame.kind != frameRegular, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(srcSize < ds->frame.headerLength + kBlockHeaderSize, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(ds->frame.dictionaryId != 0 && ds->frame.dictionaryId != ds->activeDictionaryId,
                         errDictionaryMismatch);
    ds->block.windowSize = ds->frame.windowSize;
    bool const hasChecksum = ds->frame.hasChecksum != 0;
    if (hasChecksum) QK64_reset(&ds->checksum, 0);

    const uint8_t* ip = static_cast<const uint8_t*>(src) + ds->frame.headerLength;
    const uint8_t* const iend = static_cast<const uint8_t*>(src) + srcSize;
    for (;;) {
        BlockHeader const bh = readBlockHeader(ip);
        ip += kBlockHeaderSize;
        size_t const remaining = size_t(iend - ip);
        size_t const room = size_t(oend - op);
        size_t r = 0;
        switch (bh.type) {
            case blockRLE:
                VORN_RETURN_ERROR_IF(remaining < 1, errSourceSizeWrong);
                r = bh.size;
                VORN_RETURN_ERROR_IF(op == nullptr && r != 0, errNullDestination);
                VORN_RETURN_ERROR_IF(room < r, errDestinationTooSmall);
                if (r != 0) std::memset(op, ip[0], r);
                ip += 1;
                break;
            case blockRaw:
                VORN_RETURN_ERROR_IF(remaining < bh.size, errSourceSizeWrong);
                r = bh.size;
                VORN_RETURN_ERROR_IF(op == nullptr && r != 0, errNullDestination);
                VORN_RETURN_ERROR_IF(room < r, errDestinationTooSmall);
                if (r != 0) std::memcpy(op, ip, r);
                ip += r;
                break;
            case blockCompressed:
                VORN_RETURN_ERROR_IF(remaining < bh.size, errSourceSizeWrong);
                VORN_RETURN_ERROR_IF(bh.size == 0, errCorruptData);
                VORN_FORWARD_IF_ERROR(checkCompressedSize(bh.size));
                BlockDecodeState_beginSegment(&ds->block, op);
                r = VORN_decodeBlock(&ds->block, op, room, ip, bh.size);
                VORN_FORWARD_IF_ERROR(r);
                ip += bh.size;
                break;
            case blockReserved:
                return VORN_ERROR(errCorruptData);
        }
        if (hasChecksum && r != 0) QK64_update(&ds->checksum, op, r);
        op += r;
        ds->block.historyEnd = op;  // the whole output so far is one segment
        if (bh.last) break;
        VORN_RETURN_ERROR_IF(size_t(iend - ip) < kBlockHeaderSize, errSourceSizeWrong);
    }
    size_t const produced = size_t(op - ostart);
    VORN_RETURN_ERROR_IF(ds->frame.contentSize != contentSizeUnknown && ds->frame.contentSize != produced,
                         errCorruptData);
    if (hasChecksum) {
        VORN_RETURN_ERROR_IF(size_t(iend - ip) < kChecksumSize, errSourceSizeWrong);
        VORN_RETURN_ERROR_IF(readLE32(ip) != uint32_t(QK64_digest(&ds->checksum)), errChecksumMismatch);
    }
    return produced;
}

// -------------------------------------------------------------- public interface

extern "C" {

VORN_DStream* VORN_newDStream(void) noexcept {
    // calloc rather than a value-initialising new: the context (its literal buffer and tables,
    // about 160 KiB) then comes as fresh zero pages that are only touched when used, instead of
    // being cleared byte by byte, which faulted in all of it even for a frame of a few bytes.
    // calloc guarantees less alignment than the literal buffer asks for, so the context starts at
    // the first suitable boundary of a slightly larger block.
    static_assert(std::is_trivially_default_constructible_v<VORN_DCtx_s> &&
                      std::is_trivially_destructible_v<VORN_DCtx_s>,
                  "the context is plain data: all-zero bytes are its initial state");
    constexpr size_t align = alignof(VORN_DCtx_s);
    void* const block = std::calloc(1, sizeof(VORN_DCtx_s) + align - 1);
    if (block == nullptr) return nullptr;
    uintptr_t const at = (reinterpret_cast<uintptr_t>(block) + align - 1) & ~uintptr_t(align - 1);
    VORN_DCtx* const ds = reinterpret_cast<VORN_DCtx*>(at);
    ds->allocation = block;
    BlockDecodeState_beginFrame(&ds->block, 0);
    ds->frameStep = awaitFrame;
    ds->maxWindow = kDefaultMaxWindow;
    ds->dictionaryUse = dictUseNone;
    ds->streamStep = streamStart;
    ds->stallCount = 0;
    return ds;
}

size_t VORN_freeDStream(VORN_DStream* ds) noexcept {
    if (ds == nullptr) return 0;
    VORN_dropDDict(ds->ownedDictionary);
    std::free(ds->buffers);
    std::free(ds->allocation);
    return 0;
}

size_t VORN_DCtx_setMaxWindowSize(VORN_DCtx* ds, size_t maxWindowSize) noexcept {
    VORN_RETURN_ERROR_IF(ds->streamStep != streamStart, errWrongStage);
    VORN_RETURN_ERROR_IF(maxWindowSize < kMaxWindowLowest || maxWindowSize > kMaxWindowHighest,
                         errParameterOutOfBound);
    ds->maxWindow = maxWindowSize;
    return 0;
}

size_t VORN_initDStream_usingDict(VORN_DStream* ds, const void* dict, size_t dictSize) noexcept {
    ds->streamStep = streamStart;
    ds->stallCount = 0;
    dropOwnedDictionary(ds);
    if (dict != nullptr && dictSize != 0) return adoptDictionary(ds, dict, dictSize);
    return 0;
}

size_t VORN_DCtx_reset(VORN_DCtx* ds) noexcept {
    ds->streamStep = streamStart;
    ds->stallCount = 0;
    dropOwnedDictionary(ds);
    ds->maxWindow = kDefaultMaxWindow;
    return 0;
}

size_t VORN_DCtx_loadDictionary(VORN_DCtx* ds, const void* dict, size_t dictSize) noexcept {
    VORN_RETURN_ERROR_IF(ds->streamStep != streamStart, errWrongStage);
    dropOwnedDictionary(ds);
    if (dict == nullptr || dictSize == 0) return 0;
    return adoptDictionary(ds, dict, dictSize);
}

}  // extern "C"

namespace {

/* The streaming call. With `produced` null, output is copied into the
 * caller's buffer. Otherwise the first piece that this call drains from the
 * ring is not copied but handed out in place (*produced points at it), and
 * the output range advances as if it had been copied. Should the call go on
 * to decode another block into the ring, the held piece is first copied
 * into the caller's buffer after all (*produced is then the buffer), so
 * that the output stays one contiguous piece and the ring is free to be
 * written. Every result and position is the same either way. (The file
 * driver gives each call one block's input, so its calls drain one piece.) */
size_t decodeStream(VORN_DStream* ds, VORN_OutputRange* output, VORN_InputRange* input,
                    const void** produced) noexcept {
    VORN_RETURN_ERROR_IF(input->pos > input->size, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(output->pos > output->size, errDestinationTooSmall);
    const uint8_t* const src = static_cast<const uint8_t*>(input->src);
    const uint8_t* const istart = src + input->pos;
    const uint8_t* const iend = src + input->size;
    const uint8_t* ip = istart;
    uint8_t* const dstBase = static_cast<uint8_t*>(output->dst);
    uint8_t* const ostart = dstBase + output->pos;
    uint8_t* const oend = dstBase + output->size;
    uint8_t* op = ostart;
    const uint8_t* heldPiece = nullptr;  // in place: the output [ostart, op) lies here, not yet copied
    auto bringHeldPiece = [&]() noexcept {
        std::memcpy(ostart, heldPiece, size_t(op - ostart));
        heldPiece = nullptr;
    };
    if (produced) *produced = ostart;
    // The shortcut measures the frame at istart, so it is only sound when the
    // whole header is gathered from this call's input.
    bool const headerStartsHere =
        ds->streamStep == streamStart || (ds->streamStep == streamHeader && ds->headerFill == 0);

    bool stop = false;
    while (!stop) {
        switch (ds->streamStep) {
            case streamStart:
                ds->headerFill = 0;
                ds->stashFill = 0;
                ds->flushFrom = 0;
                ds->fillTo = 0;
                ds->heldBackByte = false;
                ds->streamStep = streamHeader;
                [[fallthrough]];

            case streamHeader: {
                size_t need;
                while ((need = VORN_readFrameHeader(&ds->frame, ds->headerBytes, ds->headerFill)) != 0) {
                    VORN_FORWARD_IF_ERROR(need);
                    size_t const want = need - ds->headerFill;
                    size_t const avail = size_t(iend - ip);
                    if (avail < want) {
                        if (avail != 0) std::memcpy(ds->headerBytes + ds->headerFill, ip, avail);
                        ds->headerFill += avail;
                        input->pos = input->size;
                        return std::max(kFrameHeaderMin, need) - ds->headerFill + kBlockHeaderSize;
                    }
                    std::memcpy(ds->headerBytes + ds->headerFill, ip, want);
                    ds->headerFill += want;
                    ip += want;
                }

                uint64_t const contentSize = ds->frame.contentSize;
                if (headerStartsHere && contentSize != 0 && contentSize != contentSizeUnknown &&
                    ds->frame.windowSize != 0 && contentSize <= uint64_t(oend - op)) {
                    VORN_FrameMeasure const m = VORN_measureFrame(istart, size_t(iend - istart));
                    if (!isError(m.compressedSize) && m.compressedSize <= size_t(iend - istart)) {
                        size_t const r = VORN_decodeWholeFrame(ds, op, size_t(oend - op), istart, m.compressedSize);
                        VORN_FORWARD_IF_ERROR(r);
                        ip = istart + m.compressedSize;
                        op += r;
                        ds->nextInputSize = 0;
                        ds->streamStep = streamStart;
                        stop = true;
                        break;
                    }
                }

                beginFrame(ds, chooseDictionary(ds), ds->frame.windowSize);
                if (isSkippableMagic(readLE32(ds->headerBytes))) {
                    ds->frameStep = skipContent;
                    ds->nextInputSize = readLE32(ds->headerBytes + 4);
                } else {
                    size_t const hr = VORN_readFrameHeader(&ds->frame, ds->headerBytes, ds->headerFill);
                    VORN_FORWARD_IF_ERROR(hr);
                    VORN_RETURN_ERROR_IF(hr != 0, errSourceSizeWrong);
                    VORN_RETURN_ERROR_IF(ds->frame.dictionaryId != 0 &&
                                             ds->frame.dictionaryId != ds->activeDictionaryId,
                                         errDictionaryMismatch);
                    if (ds->frame.hasChecksum) QK64_reset(&ds->checksum, 0);
                    ds->nextInputSize = kBlockHeaderSize;
                    ds->frameStep = awaitBlockHeader;
                }
                VORN_FORWARD_IF_ERROR(prepareBuffers(ds));
                ds->streamStep = streamTake;
                break;
            }

            case streamTake:
            case streamGather: {
                size_t const n = ds->nextInputSize;
                if (n == 0) {
                    ds->streamStep = streamStart;
                    stop = true;
                    break;
                }
                bool const skipping = ds->frameStep == skipContent;
                const uint8_t* stepInput;
                if (ds->streamStep == streamTake && ds->stashFill == 0 && size_t(iend - ip) >= n) {
                    stepInput = ip;
                    ip += n;
                } else {
                    if (ip == iend && ds->streamStep == streamTake) {
                        stop = true;
                        break;
                    }
                    ds->streamStep = streamGather;
                    size_t const need = n - ds->stashFill;
                    size_t const take = std::min(need, size_t(iend - ip));
                    if (!skipping) {
                        VORN_RETURN_ERROR_IF(need > ds->stashSize - ds->stashFill, errCorruptData);
                        if (take != 0) std::memcpy(ds->inputStash + ds->stashFill, ip, take);
                    }
                    ip += take;
                    ds->stashFill += take;
                    if (take < need) {
                        stop = true;
                        break;
                    }
                    stepInput = ds->inputStash;
                    ds->stashFill = 0;
                }
                uint8_t* const dst = ds->outputRing + ds->flushFrom;
                size_t const capacity = skipping ? 0 : ds->ringSize - ds->flushFrom;
                if (heldPiece && (ds->frameStep == awaitBlock || ds->frameStep == awaitLastBlock)) bringHeldPiece();
                size_t const r = VORN_decodeContinue(ds, dst, capacity, stepInput, n);
                VORN_FORWARD_IF_ERROR(r);
                if (r == 0 && !skipping) {
                    ds->streamStep = streamTake;
                } else {
                    ds->fillTo = ds->flushFrom + r;
                    ds->streamStep = streamDrain;
                }
                break;
            }

            case streamDrain: {
                size_t const k = std::min(ds->fillTo - ds->flushFrom, size_t(oend - op));
                if (k != 0) {
                    // (A piece held earlier in this call was brought out before
                    // the block now drained was decoded.)
                    if (produced && op == ostart) heldPiece = ds->outputRing + ds->flushFrom;
                    else std::memcpy(op, ds->outputRing + ds->flushFrom, k);
                }
                op += k;
                ds->flushFrom += k;
                if (ds->flushFrom != ds->fillTo) {
                    stop = true;
                    break;
                }
                if (ds->frame.contentSize > ds->ringSize && ds->flushFrom + ds->frame.maxBlockSize > ds->ringSize) {
                    ds->flushFrom = 0;
                    ds->fillTo = 0;
                }
                ds->streamStep = streamTake;
                break;
            }
        }
    }

    if (heldPiece) *produced = heldPiece;
    input->pos = size_t(ip - src);
    output->pos = size_t(op - dstBase);
    if (ip == istart && op == ostart) {
        if (++ds->stallCount > kStallLimit) {
            VORN_RETURN_ERROR_IF(op == oend, errDestinationTooSmall);
            VORN_RETURN_ERROR_IF(ip == iend, errSourceSizeWrong);
        }
    } else {
        ds->stallCount = 0;
    }
    if (ds->nextInputSize != 0)
        return ds->nextInputSize - ds->stashFill + (ds->frameStep == awaitBlock ? kBlockHeaderSize : 0);

    // The frame is finished. While output is still waiting in the ring, one
    // input byte is held back so that the caller keeps calling.
    if (ds->fillTo != ds->flushFrom) {
        if (!ds->heldBackByte && input->pos > 0) {
            input->pos -= 1;
            ds->heldBackByte = true;
        }
        return 1;
    }
    if (!ds->heldBackByte) return 0;
    if (input->pos < input->size) {
        input->pos += 1;  // the held byte is released
        return 0;
    }
    ds->streamStep = streamTake;
    return 1;
}

}  // namespace

extern "C" size_t VORN_decodeStream(VORN_DStream* ds, VORN_OutputRange* output, VORN_InputRange* input) noexcept {
    return decodeStream(ds, output, input, nullptr);
}

size_t VORN_decodeStreamInPlace(VORN_DStream* ds, VORN_OutputRange* output, VORN_InputRange* input,
                                const void** produced) noexcept {
    return decodeStream(ds, output, input, produced);
}
