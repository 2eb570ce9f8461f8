// fuzz_roundtrip - compresses the input in one call with fuzzer-chosen parameters, decodes it and compares.
//
// The first 8 bytes pick the parameters; the rest is the content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_whole_frame.h"
#include "vorn.h"

namespace {

// Aborts in every build, whereas assert would vanish under NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input of exactly 8 bytes goes on, so empty content is round-tripped too.
    if (size < 8) return 0;
    const uint8_t* const cfg = data;
    const uint8_t* const src = data + 8;
    size_t const srcSize = size - 8;

    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    int const level = int(cfg[0] % 26) - 3;  // -3 .. 22
    check(!VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level)));
    VORN_CCtx_setParameter(cctx, VORN_c_checksumFlag, cfg[1] & 1);
    VORN_CCtx_setParameter(cctx, VORN_c_contentSizeFlag, (cfg[1] >> 1) & 1);
    // Bits 2-7 of cfg[1] each gate one override; without its bit, a parameter is left as the level
    // has it. With cfg[2] = 200 the window log is 10 + 200 % 14 = 14.
    if (cfg[1] & 4) VORN_CCtx_setParameter(cctx, VORN_c_windowLog, 10 + cfg[2] % 14);
    if (cfg[1] & 8) VORN_CCtx_setParameter(cctx, VORN_c_strategy, 1 + cfg[3] % 9);
    if (cfg[1] & 16) VORN_CCtx_setParameter(cctx, VORN_c_hashLog, 6 + cfg[4] % 15);
    if (cfg[1] & 32) VORN_CCtx_setParameter(cctx, VORN_c_chainLog, 6 + cfg[5] % 15);
    if (cfg[1] & 64) VORN_CCtx_setParameter(cctx, VORN_c_minMatch, 3 + cfg[6] % 5);
    if (cfg[1] & 128) VORN_CCtx_setParameter(cctx, VORN_c_searchLog, 1 + cfg[7] % 8);
    // The gates here are the top bits of bytes that also supply values above: cfg[7] = 20 gives
    // target length 20 and, if enabled, search log 1 + 20 % 8 = 5.
    if (cfg[6] & 0x80) VORN_CCtx_setParameter(cctx, VORN_c_targetLength, cfg[7]);
    if (cfg[2] & 0x80) VORN_CCtx_setParameter(cctx, VORN_c_literalCompressionMode, cfg[3] % 3);

    std::vector<uint8_t> frame(VORN_maxCompressedSize(srcSize));
    VORN_OutputRange op{frame.data(), frame.size(), 0};
    VORN_InputRange ip{src, srcSize, 0};
    // One call must finish the frame: there is no loop, and the output room is exactly the
    // compressor's stated maximum, so a nonzero result aborts.
    size_t const r = VORN_compressStream2(cctx, &op, &ip, directiveEnd);
    check(r == 0);
    check(ip.pos == srcSize);
    check(op.pos <= VORN_maxCompressedSize(srcSize));
    // Unused tail bytes must go, because decodeWholeFrame aborts unless the frame is consumed
    // whole.
    frame.resize(op.pos);
    VORN_CCtx_free(cctx);

    std::vector<uint8_t> const back = decodeWholeFrame(frame, srcSize);
    check(back.size() == srcSize);
    check(srcSize == 0 || std::memcmp(back.data(), src, srcSize) == 0);
    return 0;
}
