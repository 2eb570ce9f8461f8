// block_compress.h - compresses one block into the content of a compressed block, or says raw / RLE.
#pragma once

#include <cstddef>

#include "vorn.h"

namespace vorn {

// Compresses `size` (at most the frame's block size) bytes at src into dst.
// Returns 0 when the block should be stored raw, 1 when all its bytes are equal
// and that byte has been written at dst (only with isFrame, never for the frame's
// first block), the compressed size (> 1), or an error. On a compressed block the
// context's previous and next block states are swapped.
size_t compressOneBlock(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                        bool isFrame) noexcept;

}  // namespace vorn
