// fuzz_decompress_stream - the streaming decoder over arbitrary bytes, with input and output cut into fuzzer-chosen pieces.
//
// Layout of a fuzz input: byte 0 chooses the window limit and whether a small
// structured dictionary is loaded; bytes 1-4 seed the piece sizes; the rest is
// the compressed stream. Every piece of input and output is an exact-size heap
// copy, so reads or writes past a piece are caught by the sanitizer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stream_decoder_setup.h"
#include "vorn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t const flags = data[0];
    PieceRng rng{(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) | 1u};
    data += 5;
    size -= 5;

    VORN_DStream* const ds = newDecoderForFlags(flags);
    if (ds == nullptr) return 0;

    // Each piece is placed at the very end of its heap block, so writing or
    // reading one byte past the piece is caught.
    constexpr size_t kLargestPiece = 1 << 18;
    uint8_t* const inBuf = static_cast<uint8_t*>(std::malloc(kLargestPiece));
    uint8_t* const outBuf = static_cast<uint8_t*>(std::malloc(kLargestPiece));
    constexpr size_t kOutputLimit = size_t(16) << 20;  // stops runaway RLE output
    size_t consumed = 0, produced = 0;
    unsigned idle = 0;
    for (unsigned calls = 0; calls < 200000 && produced < kOutputLimit && idle < 40; ++calls) {
        size_t const inSize = consumed < size ? std::min(rng.piece(kLargestPiece), size - consumed) : 0;
        size_t const outSize = (rng.next() & 7) == 0 ? 0 : rng.piece(kLargestPiece);
        uint8_t* const in = inBuf + (kLargestPiece - inSize);
        uint8_t* const out = outBuf + (kLargestPiece - outSize);
        if (inSize) std::memcpy(in, data + consumed, inSize);
        VORN_InputRange input{in, inSize, 0};
        VORN_OutputRange output{out, outSize, 0};
        size_t const r = VORN_decodeStream(ds, &output, &input);
        if (VORN_isErrorResult(r)) break;
        if (input.pos > inSize || output.pos > outSize) std::abort();
        consumed += input.pos;
        produced += output.pos;
        if (r == 0 && consumed == size) break;
        // Input exhausted and nothing coming out: the stream is cut short.
        idle = (consumed == size && output.pos == 0) ? idle + 1 : 0;
    }
    std::free(inBuf);
    std::free(outBuf);
    VORN_freeDStream(ds);
    return 0;
}
