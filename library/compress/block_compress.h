// block_compress.h - compresses one block into the content of a compressed block, or says raw / RLE.
#pragma once

#include <cstddef>

#include "vorn.h"
#include "compress/block_state.h"
#include "compress/compress_params.h"
#include "compress/sequence_store.h"

namespace vorn {

// Compresses `size` (at most the frame's block size) bytes at src into dst.
// Returns 0 when the block should be stored raw, 1 when all its bytes are equal
// and that byte has been written at dst (only with isFrame, never for the frame's
// first block), the compressed size (> 1), or an error. On a compressed block the
// context's previous and next block states are swapped.
size_t compressOneBlock(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                        bool isFrame) noexcept;

// What the block encoder takes from the frame's parameters.
struct BlockEncodeParams {
    unsigned strategy;
    bool literalsDisabled;  // literals always stored raw
    bool longOffsets;       // window above 2^25: offsets with more than 24 extra bits come in two parts
};
BlockEncodeParams blockEncodeParamsOf(const VORN_RequestedParams& applied) noexcept;

// Writes the literals section and the sequences section of the sequences and literals in the
// store (its code arrays are filled here) into dst, with prev's tables as the previous block's
// and next receiving the tables this block leaves (next's repeat offsets are not touched).
// scratch: the context's entropy scratch (4-byte aligned). Returns the content size, 0 when the
// block must be stored raw, or an error (errDestinationTooSmall when it does not fit).
size_t encodeBlockContent(SequenceStore& store, const BlockEntropyState& prev, BlockEntropyState& next,
                          const BlockEncodeParams& params, void* dst, size_t capacity, void* scratch,
                          size_t scratchSize) noexcept;

}  // namespace vorn
