// compress_stream.cpp - streaming compression: VORN_compressStream2 and its progress queries.
//
// Input is gathered in the context's input buffer until a whole block is there,
// then handed to the block writer. The buffer holds the current window in front
// of the data still to compress, so matches may refer back into it; when the
// next block would run past its end, filling restarts at its beginning (the
// window update sees a non-contiguous input and keeps the older part as its
// external segment, minus whatever the new block overwrites). Compressed output
// goes straight to the caller when it has room for the chunk's worst case, and
// through the internal output buffer otherwise. With the end directive, no
// buffered input and worst-case room, the caller's input is compressed in place.
#include <cstring>

#include "common/error_private.h"
#include "compress/compress_context.h"
#include "compress/compress_dict.h"
#include "compress/compress_mt.h"

using namespace vorn;

namespace {

size_t startFrame(VORN_CCtx* cctx, size_t remainingInput, VORN_EndDirective directive) noexcept {
    VORN_RequestedParams params = cctx->requested;
    // A dictionary loaded with VORN_CCtx_loadDictionary is digested at the first frame
    // start after loading and serves every later frame.
    VORN_FORWARD_IF_ERROR(digestOwnedDictionary(cctx));
    if (directive == directiveEnd) cctx->pledgedSizePlusOne = uint64_t(remainingInput) + 1;
    uint64_t const pledged = cctx->pledgedSizePlusOne - 1;  // all ones when nothing was pledged
    params.levelParams = VORN_resolveParams(&cctx->requested, pledged, 0);
    // Frames of a known size up to 1 MiB never use workers; larger ones and
    // those of unknown size (pledged all ones) go to the worker pool.
    if (params.nbWorkers > 0 && pledged > kSingleThreadLimit) return mtStreamBegin(cctx, &params, pledged);
    params.nbWorkers = 0;

    VORN_FORWARD_IF_ERROR(
        VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, cctx->usedCDict, &params, pledged, true));
    cctx->inputCompressedUpTo = cctx->inputFilled = 0;
    cctx->inputTarget = cctx->blockSize + (uint64_t(cctx->blockSize) == pledged ? 1 : 0);
    cctx->outputFilled = cctx->outputFlushed = 0;
    cctx->streamState = streamLoad;
    cctx->frameDone = 0;
    return 0;
}

}  // namespace

size_t VORN_compressStream2(VORN_CCtx* cctx, VORN_OutputRange* output, VORN_InputRange* input,
                            VORN_EndDirective directive) noexcept {
    VORN_RETURN_ERROR_IF(output->pos > output->size, errGeneric);
    VORN_RETURN_ERROR_IF(input->pos > input->size, errGeneric);
    // Any other directive would match none of the stopping rules below.
    VORN_RETURN_ERROR_IF(directive != directiveContinue && directive != directiveFlush && directive != directiveEnd,
                         errParameterOutOfBound);
    if (cctx->streamState == streamInit)
        VORN_FORWARD_IF_ERROR(startFrame(cctx, input->size - input->pos, directive));
    if (cctx->applied.nbWorkers > 0) return mtStreamCompress(cctx, output, input, directive);

    const uint8_t* const iend = static_cast<const uint8_t*>(input->src) + input->size;
    const uint8_t* ip = static_cast<const uint8_t*>(input->src) + input->pos;
    uint8_t* const oend = static_cast<uint8_t*>(output->dst) + output->size;
    uint8_t* op = static_cast<uint8_t*>(output->dst) + output->pos;

    bool moreWork = true;
    while (moreWork) {
        if (cctx->streamState == streamLoad) {
            if (directive == directiveEnd && cctx->inputFilled == 0 &&
                size_t(oend - op) >= VORN_maxCompressedSize(size_t(iend - ip))) {
                size_t const r = VORN_frameEnd(cctx, op, size_t(oend - op), ip, size_t(iend - ip));
                VORN_FORWARD_IF_ERROR(r);
                ip = iend;
                op += r;
                cctx->frameDone = 1;
                resetCStream(cctx);
                break;
            }
            size_t const room = cctx->inputTarget - cctx->inputFilled;
            size_t const avail = size_t(iend - ip);
            size_t const loaded = room < avail ? room : avail;
            if (loaded) std::memcpy(cctx->inputBuffer + cctx->inputFilled, ip, loaded);
            ip += loaded;
            cctx->inputFilled += loaded;
            if (directive == directiveContinue && cctx->inputFilled < cctx->inputTarget) break;
            if (directive == directiveFlush && cctx->inputFilled == cctx->inputCompressedUpTo) break;

            size_t const chunk = cctx->inputFilled - cctx->inputCompressedUpTo;
            const uint8_t* const chunkStart = cctx->inputBuffer + cctx->inputCompressedUpTo;
            bool const lastChunk = directive == directiveEnd && ip == iend;
            bool const direct = size_t(oend - op) >= VORN_maxCompressedSize(chunk);
            uint8_t* const cdst = direct ? op : cctx->outputBuffer;
            size_t const ccap = direct ? size_t(oend - op) : cctx->outputBufferSize;
            size_t const r = lastChunk ? VORN_frameEnd(cctx, cdst, ccap, chunkStart, chunk)
                                       : VORN_frameContinue(cctx, cdst, ccap, chunkStart, chunk, true, false);
            VORN_FORWARD_IF_ERROR(r);
            cctx->frameDone = lastChunk;

            cctx->inputTarget = cctx->inputFilled + cctx->blockSize;
            if (cctx->inputTarget > cctx->inputBufferSize) {
                cctx->inputFilled = 0;
                cctx->inputTarget = cctx->blockSize;
            }
            cctx->inputCompressedUpTo = cctx->inputFilled;

            if (direct) {
                op += r;
                if (cctx->frameDone) {
                    resetCStream(cctx);
                    moreWork = false;
                }
                continue;
            }
            cctx->outputFilled = r;
            cctx->outputFlushed = 0;
            cctx->streamState = streamFlush;
        }
        if (cctx->streamState == streamFlush) {
            size_t const pending = cctx->outputFilled - cctx->outputFlushed;
            size_t const free = size_t(oend - op);
            size_t const n = pending < free ? pending : free;
            if (n) std::memcpy(op, cctx->outputBuffer + cctx->outputFlushed, n);
            op += n;
            cctx->outputFlushed += n;
            if (n < pending) break;
            cctx->outputFilled = cctx->outputFlushed = 0;
            if (cctx->frameDone) {
                resetCStream(cctx);
                break;
            }
            cctx->streamState = streamLoad;
        } else if (cctx->streamState == streamInit) {
            break;
        }
    }

    input->pos = size_t(ip - static_cast<const uint8_t*>(input->src));
    output->pos = size_t(op - static_cast<uint8_t*>(output->dst));
    return cctx->outputFilled - cctx->outputFlushed;
}

VORN_FrameProgression VORN_CCtx_getFrameProgression(const VORN_CCtx* cctx) noexcept {
    if (cctx->applied.nbWorkers > 0 && cctx->mtContext != nullptr)
        return mtFrameProgression(static_cast<const MtContext*>(cctx->mtContext));
    VORN_FrameProgression fp{};
    fp.ingested = cctx->bytesConsumed + (cctx->inputFilled - cctx->inputCompressedUpTo);
    fp.consumed = cctx->bytesConsumed;
    fp.produced = fp.flushed = cctx->bytesProduced;
    fp.currentJobID = 0;
    fp.nbActiveWorkers = 0;
    return fp;
}

size_t VORN_CCtx_toFlushNow(VORN_CCtx* cctx) noexcept {
    // Only multi-threaded compression holds output ready to flush.
    if (cctx->applied.nbWorkers > 0 && cctx->mtContext != nullptr)
        return mtToFlushNow(static_cast<MtContext*>(cctx->mtContext));
    return 0;
}
