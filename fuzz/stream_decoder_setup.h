// stream_decoder_setup.h - shared set-up of the streaming decoder targets: the small structured
// dictionary, the generator of input and output piece sizes, and the context options of byte 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vorn.h"

// The 45-byte structured dictionary of ID 7 (content ABCDEFGHIJKLMNOP).
inline constexpr uint8_t kStructuredDict[45] = {
    0x37, 0xA4, 0x30, 0xEC, 0x07, 0x00, 0x00, 0x00, 0x82, 0x11, 0x20, 0x10, 0x3F, 0x10, 0x3F,
    0x10, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 'A',
    'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',  'P'};

// Piece sizes from a xorshift generator (seed nonzero): mostly small, sometimes large.
struct PieceRng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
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

// A decoding context set up by the flags byte: bit 0 loads the structured dictionary, bit 1
// limits the window to 2^(10 + high 4 bits) bytes (2^10 .. 2^25). Null when allocation fails.
inline VORN_DStream* newDecoderForFlags(uint8_t flags) {
    VORN_DStream* const ds = VORN_newDStream();
    if (ds == nullptr) return nullptr;
    if (flags & 1) VORN_DCtx_loadDictionary(ds, kStructuredDict, sizeof kStructuredDict);
    if (flags & 2) VORN_DCtx_setMaxWindowSize(ds, size_t(1) << (10 + (flags >> 4)));
    return ds;
}
