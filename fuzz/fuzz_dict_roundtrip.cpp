// fuzz_dict_roundtrip - compresses with a fuzzer-chosen dictionary, level and route, decodes with the same dictionary, compares.
//
// Layout of the input: 6 configuration bytes, then the dictionary (its length from bytes 4-5,
// cut to what is there), then the content. Configuration:
//   0  level (-3 .. 22)
//   1  bit 0: digested dictionary made for the level and the one-call form, else the
//             context's own dictionary and the stream; bit 1: checksum; bit 2: strict window;
//      bit 3: wrap the dictionary bytes as the content of a dictionary-format file (fixed
//             tables, repeat offsets from byte 3); bits 4-5: attach mode; bit 6: a second
//             frame on the same context; bit 7: ID left out of the header
//   2  bit 0..3: chunk size exponent for the stream (0: whole input at once)
//   3  repeat offsets of a wrapped dictionary: 1 + (b & 7), 1 + (b >> 3 & 7), 1 + (b >> 6)
//   4-5 dictionary length, little-endian
// A dictionary the compressor refuses (an invalid dictionary-format file) ends the run; one it
// accepts must give frames that decode to the content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_whole_frame.h"
#include "vorn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

using Bytes = std::vector<uint8_t>;

// Header and tables of a dictionary-format file of ID 0x12345678: a Huffman tree coding all
// 256 byte values; offset (codes 0..31), match-length (0..52) and literal-length (0..35) tables.
const uint8_t kTables[] = {
    0x37, 0xA4, 0x30, 0xEC, 0x78, 0x56, 0x34, 0x12, 0x25, 0x10, 0xD0, 0x6C, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xCF, 0x24, 0xBB, 0xC9, 0x6E, 0xB2, 0x9B, 0xEC, 0x26, 0xBB, 0xC9, 0x2E, 0xFF, 0xFF, 0x1F, 0x8E, 0xB0, 0x35,
    0x23, 0x5B, 0x33, 0xB2, 0x35, 0x23, 0x5B, 0x33, 0xB2, 0xB5, 0xC3, 0x41, 0xA1, 0x50, 0x1A, 0x0D, 0x06, 0x63,
    0xB1, 0x50, 0x94, 0x24, 0x49, 0x10, 0xE4, 0x1C, 0x63, 0x4C, 0x15, 0xD1, 0x36, 0x01, 0x54, 0xE2, 0xE2, 0xE2,
    0x42, 0x22, 0x22, 0x22, 0x02, 0x02, 0xE2, 0xE1, 0xE1, 0xC1, 0xC1, 0xC1, 0xA1, 0xD1, 0x68, 0x30, 0x18, 0x8C,
    0xC5, 0x62, 0xA1, 0x50, 0x24, 0x92, 0x24, 0x41, 0x10, 0xE4, 0x38, 0x8E, 0x31, 0xA6, 0x94, 0x22, 0xA2, 0x6D,
    0x02, 0x04, 0x83, 0x64, 0x44, 0x04, 0xE3, 0xC2, 0xA2, 0xA2, 0x82, 0x62, 0x42, 0x22, 0x89, 0x40, 0x1E, 0x0F,
    0x47, 0xA3, 0x61, 0x16, 0x45, 0x49, 0x08, 0x1D, 0xB3, 0xE2, 0x06};

// Streams src through the context in chunks; false when the frame start is refused.
bool compressStream(VORN_CCtx* cctx, const uint8_t* src, size_t size, size_t chunk, Bytes* frame) {
    frame->assign(VORN_maxCompressedSize(size) + 64, 0);
    VORN_OutputRange op{frame->data(), frame->size(), 0};
    size_t pos = 0;
    for (;;) {
        size_t const n = chunk == 0 || size - pos < chunk ? size - pos : chunk;
        bool const last = pos + n == size;
        VORN_InputRange ip{src + pos, n, 0};
        size_t r;
        do {
            r = VORN_compressStream2(cctx, &op, &ip, last ? directiveEnd : directiveContinue);
            if (VORN_isErrorResult(r)) {
                check(VORN_errorCode(r) == errOutOfMemory && pos == 0);  // only a refused dictionary
                return false;
            }
        } while (ip.pos < ip.size || (last && r != 0));
        pos += n;
        if (last) break;
    }
    frame->resize(op.pos);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t* const cfg = data;
    size_t dictLen = size_t(cfg[4]) | size_t(cfg[5]) << 8;
    if (dictLen > size - 6) dictLen = size - 6;
    const uint8_t* const dictBytes = data + 6;
    const uint8_t* const src = dictBytes + dictLen;
    size_t const srcSize = size - 6 - dictLen;

    Bytes dict;
    if (cfg[1] & 8) {
        dict.assign(kTables, kTables + sizeof kTables);
        uint32_t const reps[3] = {1u + (cfg[3] & 7), 1u + ((cfg[3] >> 3) & 7), 1u + (cfg[3] >> 6)};
        for (uint32_t r : reps)
            for (int i = 0; i < 4; ++i) dict.push_back(uint8_t(r >> (8 * i)));
    }
    dict.insert(dict.end(), dictBytes, dictBytes + dictLen);

    int const level = int(cfg[0] % 26) - 3;
    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    check(!VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level)));
    VORN_CCtx_setParameter(cctx, VORN_c_checksumFlag, (cfg[1] >> 1) & 1);
    VORN_CCtx_setParameter(cctx, VORN_c_strictWindow, (cfg[1] >> 2) & 1);
    VORN_CCtx_setParameter(cctx, VORN_c_dictAttachMode, (cfg[1] >> 4) & 3);
    VORN_CCtx_setParameter(cctx, VORN_c_dictIDFlag, !(cfg[1] & 0x80));
    size_t const chunk = (cfg[2] & 15) ? size_t(1) << (cfg[2] & 15) : 0;
    int const frames = (cfg[1] & 0x40) ? 2 : 1;

    for (int f = 0; f < frames; ++f) {
        Bytes frame;
        if (cfg[1] & 1) {
            VORN_CDict* cdict = VORN_CDict_createForLevel(dict.data(), dict.size(), level);
            if (cdict == nullptr) break;  // refused
            frame.resize(VORN_maxCompressedSize(srcSize));
            size_t const r = VORN_compress_usingCDict(cctx, frame.data(), frame.size(), src, srcSize, cdict);
            check(!VORN_isErrorResult(r));
            frame.resize(r);
            VORN_CDict_free(cdict);
        } else {
            if (f == 0) check(VORN_CCtx_loadDictionary(cctx, dict.data(), dict.size()) == 0);
            if (!compressStream(cctx, src, srcSize, chunk, &frame)) break;
        }
        Bytes const back = decodeWholeFrame(frame, srcSize, dict.data(), dict.size());
        check(back.size() == srcSize);
        check(srcSize == 0 || std::memcmp(back.data(), src, srcSize) == 0);
    }
    VORN_CCtx_free(cctx);
    return 0;
}
