// block_compress.cpp - block compression: the raw / RLE decision around the block encoder.
#include "compress/block_compress.h"

#include <cstring>

#include "common/error_private.h"
#include "compress/compress_context.h"

namespace vorn {

namespace {

// Smallest block worth an attempt at compression.
constexpr size_t kMinBlockToCompress = 7;
// An encoded block smaller than this may still be replaced by an RLE block.
constexpr size_t kRleThreshold = 25;

bool allBytesEqual(const uint8_t* p, size_t n) noexcept {
    // Compare the block against itself shifted by one byte: equal exactly when all bytes match.
    return n == 0 || std::memcmp(p, p + 1, n - 1) == 0;
}

// Encodes the block's sequences and literals. Sequence collection and entropy
// coding are not wired in yet, so every block is reported as not compressible.
size_t encodeBlock(VORN_CCtx*, void*, size_t, const uint8_t*, size_t) noexcept { return 0; }

}  // namespace

size_t compressOneBlock(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                        bool isFrame) noexcept {
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    // Tiny blocks are stored raw without any attempt (pending long matches over
    // them will be skipped here once long-distance matching is wired in).
    if (size < kMinBlockToCompress) return 0;
    size_t result = encodeBlock(cctx, dst, capacity, ip, size);
    if (isError(result)) {
        if (errorCodeOf(result) != errDestinationTooSmall || capacity < size) return result;
        result = 0;
    }
    // A compressed block must save at least minGain bytes over the raw one.
    unsigned const strategy = cctx->applied.levelParams.strategy;
    unsigned const minLog = strategy >= strategyTreeUltra ? strategy - 1 : 6;
    size_t const minGain = (size >> minLog) + 2;
    if (result >= size - minGain) result = 0;
    if (isFrame && !cctx->firstBlockPending && result < kRleThreshold && capacity >= 1 &&
        allBytesEqual(ip, size)) {
        static_cast<uint8_t*>(dst)[0] = ip[0];
        result = 1;
    } else if (result > 1) {
        BlockEntropyState* const t = cctx->prevBlockState;
        cctx->prevBlockState = cctx->nextBlockState;
        cctx->nextBlockState = t;
    }
    // A table inherited from a dictionary is trusted for the first block only.
    if (cctx->prevBlockState->offsets.repeatMode == repeatValid)
        cctx->prevBlockState->offsets.repeatMode = repeatCheck;
    return result;
}

}  // namespace vorn
