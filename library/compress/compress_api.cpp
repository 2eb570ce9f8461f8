// compress_api.cpp - worst-case output size and one-shot compression over the streaming interface.
#include "vorn.h"
#include "common/error_private.h"

size_t VORN_maxCompressedSize(size_t n) noexcept {
    // Raw blocks cost 3 header bytes per block; the margin below covers those and the
    // frame header for every input size, with extra room for small inputs.
    size_t const smallMargin = n < VORN_BLOCK_SIZE_MAX ? (size_t(VORN_BLOCK_SIZE_MAX) - n) / 2048 : 0;
    return n + n / 256 + smallMargin;
}

size_t VORN_compress(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level) noexcept {
    VORN_CCtx* const cctx = VORN_CCtx_create();
    VORN_RETURN_ERROR_IF(cctx == nullptr, errOutOfMemory);
    size_t result = VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level);
    if (!VORN_isErrorResult(result)) {
        VORN_OutputRange out{dst, dstCapacity, 0};
        VORN_InputRange in{src, srcSize, 0};
        // The whole input with the end directive: the frame pledges exactly srcSize.
        size_t const left = VORN_compressStream2(cctx, &out, &in, directiveEnd);
        if (VORN_isErrorResult(left)) result = left;
        else if (left != 0) result = VORN_ERROR(errDestinationTooSmall);
        else result = out.pos;
    }
    VORN_CCtx_free(cctx);
    return result;
}
