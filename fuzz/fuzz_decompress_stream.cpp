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

#include "vorn.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    uint8_t const flags = data[0];
    Rng rng{(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) | 1u};
    data += 5;
    size -= 5;

    VORN_DStream* const ds = VORN_newDStream();
    if (ds == nullptr) return 0;
    if (flags & 1) VORN_DCtx_loadDictionary(ds, kDict, sizeof kDict);
    if (flags & 2) VORN_DCtx_setMaxWindowSize(ds, size_t(1) << (10 + (flags >> 4)));  // 2^10 .. 2^25

    size_t const kOutputLimit = size_t(64) << 20;  // enough to stop runaway RLE output
    size_t consumed = 0, produced = 0;
    for (unsigned calls = 0; calls < 1000000 && produced < kOutputLimit; ++calls) {
        size_t const inSize = consumed < size ? std::min(rng.piece(size), size - consumed) : 0;
        size_t const outSize = (rng.next() & 7) == 0 ? 0 : rng.piece(200000);
        uint8_t* const in = static_cast<uint8_t*>(std::malloc(inSize ? inSize : 1));
        uint8_t* const out = static_cast<uint8_t*>(std::malloc(outSize ? outSize : 1));
        if (inSize) std::memcpy(in, data + consumed, inSize);
        VORN_InputRange input{in, inSize, 0};
        VORN_OutputRange output{out, outSize, 0};
        size_t const r = VORN_decodeStream(ds, &output, &input);
        std::free(in);
        std::free(out);
        if (VORN_isErrorResult(r)) break;
        if (input.pos > inSize || output.pos > outSize) std::abort();
        consumed += input.pos;
        produced += output.pos;
        if (r == 0 && consumed == size) break;
    }
    VORN_freeDStream(ds);
    return 0;
}
