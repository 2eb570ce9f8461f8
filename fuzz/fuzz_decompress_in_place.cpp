// fuzz_decompress_in_place - the in-place streaming decoder (the one file decompression uses)
// against the copying one, over arbitrary bytes cut into the same fuzzer-chosen pieces.
//
// Two contexts get the same input and output pieces: one through VORN_decodeStream, the other
// through VORN_decodeStreamInPlace. Every call must give the same result (success or error code)
// and the same positions, and the in-place call's output, wherever it points, must equal the
// bytes the copying call wrote.
//
// Layout of a fuzz input: byte 0 chooses the window limit and whether a small structured
// dictionary is loaded (as fuzz_decompress_stream); bytes 1-4 seed the piece sizes; the rest is
// the compressed stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decompress/decode_in_place.h"
#include "stream_decoder_setup.h"
#include "vorn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

VORN_DStream* newContext(uint8_t flags) {
    VORN_DStream* const ds = newDecoderForFlags(flags);
    check(ds != nullptr);
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t const flags = data[0];
    PieceRng rng{(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) | 1u};
    data += 5;
    size -= 5;

    VORN_DStream* const copying = newContext(flags);
    VORN_DStream* const inPlace = newContext(flags);

    // Pieces sit at the very end of their heap blocks, so a byte read or written past one is caught.
    constexpr size_t kLargestPiece = 1 << 18;
    uint8_t* const inBuf = static_cast<uint8_t*>(std::malloc(kLargestPiece));
    uint8_t* const outA = static_cast<uint8_t*>(std::malloc(kLargestPiece));
    uint8_t* const outB = static_cast<uint8_t*>(std::malloc(kLargestPiece));
    constexpr size_t kOutputLimit = size_t(16) << 20;  // stops runaway RLE output
    size_t consumed = 0, produced = 0;
    unsigned idle = 0;
    for (unsigned calls = 0; calls < 200000 && produced < kOutputLimit && idle < 40; ++calls) {
        size_t const inSize = consumed < size ? std::min(rng.piece(kLargestPiece), size - consumed) : 0;
        size_t const outSize = (rng.next() & 7) == 0 ? 0 : rng.piece(kLargestPiece);
        uint8_t* const in = inBuf + (kLargestPiece - inSize);
        if (inSize) std::memcpy(in, data + consumed, inSize);

        VORN_InputRange inputA{in, inSize, 0};
        VORN_OutputRange outputA{outA + (kLargestPiece - outSize), outSize, 0};
        size_t const ra = VORN_decodeStream(copying, &outputA, &inputA);

        VORN_InputRange inputB{in, inSize, 0};
        VORN_OutputRange outputB{outB + (kLargestPiece - outSize), outSize, 0};
        const void* at = nullptr;
        size_t const rb = VORN_decodeStreamInPlace(inPlace, &outputB, &inputB, &at);

        check(ra == rb);
        check(inputA.pos == inputB.pos && outputA.pos == outputB.pos);
        if (VORN_isErrorResult(ra)) break;
        check(inputA.pos <= inSize && outputA.pos <= outSize);
        if (outputA.pos) {
            check(at != nullptr);
            check(std::memcmp(at, outputA.dst, outputA.pos) == 0);
        }
        consumed += inputA.pos;
        produced += outputA.pos;
        if (ra == 0 && consumed == size) break;
        idle = (consumed == size && outputA.pos == 0) ? idle + 1 : 0;
    }
    std::free(inBuf);
    std::free(outA);
    std::free(outB);
    VORN_freeDStream(copying);
    VORN_freeDStream(inPlace);
    return 0;
}
