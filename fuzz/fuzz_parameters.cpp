// fuzz_parameters - any sequence of parameter settings, in or out of bounds, then a frame that
// must decode to the input.
//
// Every identifier of the setter's table (and one it does not know) gets fuzzer-chosen values,
// including negative and out-of-range ones, in any order, with parameter resets in between. A
// refused setting must be refused with errParameterOutOfBound or errParameterUnsupported and
// change nothing; whatever was accepted must then give a frame (or, at most, errOutOfMemory) that
// decodes to the content.
//
// Layout of the input: byte 0: bits 0-4 the number of settings n, bit 5: the frame is streamed
// in two calls without a known size (else one call that ends it, so the size is known), bits 6-7:
// the content is repeated 1, 2, 4 or 8 times; then n settings of 5 bytes (identifier selector,
// 32-bit little-endian value); then the content.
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

constexpr int kResetParameters = -1;
constexpr int kUnknownIdentifier = 999;

const int kIdentifiers[] = {
    VORN_c_compressionLevel,  VORN_c_windowLog,     VORN_c_hashLog,        VORN_c_chainLog,
    VORN_c_searchLog,         VORN_c_minMatch,      VORN_c_targetLength,   VORN_c_strategy,
    VORN_c_enableLongDistanceMatching, VORN_c_ldmHashLog, VORN_c_ldmMinMatch, VORN_c_ldmBucketSizeLog,
    VORN_c_ldmHashRateLog,    VORN_c_contentSizeFlag, VORN_c_checksumFlag, VORN_c_dictIDFlag,
    VORN_c_nbWorkers,         VORN_c_jobSize,       VORN_c_overlapLog,     VORN_c_experimentalParam1,
    VORN_c_strictWindow,      VORN_c_dictAttachMode, VORN_c_literalCompressionMode,
    VORN_c_experimentalParam6, VORN_c_experimentalParam7, kUnknownIdentifier, kResetParameters};
constexpr size_t kIdentifierCount = sizeof kIdentifiers / sizeof kIdentifiers[0];

// Values that would only make the run slow or its tables larger than the fuzzer's memory limit
// are brought down; values outside the setter's bounds are kept, to be refused.
int tame(int id, int v) {
    switch (id) {
        case VORN_c_windowLog:
        case VORN_c_hashLog:
        case VORN_c_chainLog:
        case VORN_c_ldmHashLog: return v > 24 && v <= 30 ? 24 : v;
        case VORN_c_searchLog: return v > 10 && v <= 29 ? 10 : v;
        case VORN_c_nbWorkers: return v > 3 ? v % 4 : v;
        default: return v;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned const settings = data[0] & 31;
    bool const streamed = (data[0] & 32) != 0;
    unsigned const repeats = 1u << (data[0] >> 6);
    if (size < 1 + 5 * size_t(settings)) return 0;
    const uint8_t* p = data + 1;

    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    for (unsigned i = 0; i < settings; ++i, p += 5) {
        int const id = kIdentifiers[p[0] % kIdentifierCount];
        uint32_t raw;
        std::memcpy(&raw, p + 1, 4);
        if (id == kResetParameters) {
            check(VORN_CCtx_reset(cctx, resetParameters) == 0);
            continue;
        }
        size_t const r = VORN_CCtx_setParameter(cctx, VORN_CParameter(id), tame(id, int32_t(raw)));
        if (VORN_isErrorResult(r)) {
            VORN_ErrorKind const e = VORN_errorCode(r);
            check(e == errParameterOutOfBound || e == errParameterUnsupported);
            check(id != kUnknownIdentifier || e == errParameterUnsupported);
        } else {
            check(id != kUnknownIdentifier);
        }
    }

    Bytes src;
    size_t const contentSize = size - size_t(p - data);
    for (unsigned i = 0; i < repeats; ++i) src.insert(src.end(), p, p + contentSize);
    size_t const srcSize = src.size();

    Bytes frame(VORN_maxCompressedSize(srcSize) + 64);
    VORN_OutputRange op{frame.data(), frame.size(), 0};
    size_t r = 0;
    if (streamed) {
        // Without a known size, workers size their input ring by the level's sections (up to
        // 2 GiB of address space in one allocation at the top levels with long-distance
        // matching, above the fuzzer's limit); the worker targets cover them, so this frame is
        // compressed on the calling thread. With the size known, an input this small never uses
        // workers anyway.
        check(VORN_CCtx_setParameter(cctx, VORN_c_nbWorkers, 0) == 0);
        // Two calls: the first only buffers, so the frame's size is unknown.
        VORN_InputRange first{src.data(), srcSize / 2, 0};
        r = VORN_compressStream2(cctx, &op, &first, directiveContinue);
        if (!VORN_isErrorResult(r)) {
            check(first.pos == first.size);
            VORN_InputRange rest{src.data() + first.pos, srcSize - first.pos, 0};
            do r = VORN_compressStream2(cctx, &op, &rest, directiveEnd);
            while (!VORN_isErrorResult(r) && r != 0);
        }
    } else {
        VORN_InputRange all{src.data(), srcSize, 0};
        do r = VORN_compressStream2(cctx, &op, &all, directiveEnd);
        while (!VORN_isErrorResult(r) && r != 0);
    }
    VORN_CCtx_free(cctx);
    if (VORN_isErrorResult(r)) {
        check(VORN_errorCode(r) == errOutOfMemory);
        return 0;
    }
    frame.resize(op.pos);

    Bytes const back = decodeWholeFrame(frame, srcSize);
    check(back.size() == srcSize);
    check(srcSize == 0 || std::memcmp(back.data(), src.data(), srcSize) == 0);
    return 0;
}
