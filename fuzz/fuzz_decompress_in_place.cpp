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
#include "vorn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The 45-byte structured dictionary of ID 7 (content ABCDEFGHIJKLMNOP).
const uint8_t kDict[45] = {0x37, 0xA4, 0x30, 0xEC, 0x07, 0x00, 0x00, 0x00, 0x82, 0x11, 0x20, 0x10, 0x3F, 0x10, 0x3F,
                           0x10, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 'A',
                           'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',  'P'};

struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Piece sizes: mostly small, sometimes large.
    size_t piece(size_t largest) {
        uint32_t const v = next();
        switch (v & 3) {
            case 0: return 1;
            case 1: return 1 + (v >> 2) % 16;
            case 2: return 1 + (v >> 2) % 1024;
            default: return 1 + (v >> 2) % largest;
        }
    }
};

VORN_DStream* newContext(uint8_t flags) {
    VORN_DStream* const ds = VORN_newDStream();
    check(ds != nullptr);
    if (flags & 1) VORN_DCtx_loadDictionary(ds, kDict, sizeof kDict);
    if (flags & 2) VORN_DCtx_setMaxWindowSize(ds, size_t(1) << (10 + (flags >> 4)));  // 2^10 .. 2^25
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t const flags = data[0];
    Rng rng{(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) | 1u};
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
