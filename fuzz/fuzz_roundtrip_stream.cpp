// fuzz_roundtrip_stream - streams the input through the compressor in random chunks with random
// directives and output room, decodes the frame and compares.
//
// The first 12 bytes pick the parameters and seed the chunking; the rest is the content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunk_rng.h"
#include "vorn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Small deterministic generator for chunk sizes.

std::vector<uint8_t> decodeAll(const std::vector<uint8_t>& frame, size_t expected, ChunkRng& rng) {
    std::vector<uint8_t> out(expected + 1);
    VORN_DStream* ds = VORN_newDStream();
    check(ds != nullptr);
    VORN_InputRange in{frame.data(), 0, 0};
    VORN_OutputRange op{out.data(), 0, 0};
    size_t r = 1;
    unsigned stalls = 0;
    while (r != 0) {
        in.size = in.pos + rng.upTo(frame.size() - in.pos) ;
        if (in.size == in.pos && in.pos < frame.size()) in.size = in.pos + 1;
        op.size = op.pos + 1 + rng.upTo(out.size() - op.pos - 1);
        size_t const before = in.pos + op.pos;
        r = VORN_decodeStream(ds, &op, &in);
        check(!VORN_isErrorResult(r));
        if (in.pos + op.pos != before) stalls = 0;
        else if (++stalls > 1000) break;
    }
    check(r == 0);
    check(in.pos == frame.size());
    VORN_freeDStream(ds);
    out.resize(op.pos);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const uint8_t* const cfg = data;
    const uint8_t* const src = data + 12;
    size_t const srcSize = size - 12;
    ChunkRng rng{uint64_t(cfg[8]) | uint64_t(cfg[9]) << 8 | uint64_t(cfg[10]) << 16 | uint64_t(cfg[11]) << 24};

    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    // With workers and no known size, level 22 sizes its input ring for 512 MiB jobs: 2.5 GiB of
    // address space in one allocation (barely touched), above the fuzzer's allocation limit, so
    // worker runs stop at level 21 (1.25 GiB).
    int const pickedLevel = int(cfg[0] % 26) - 3;
    int const level = (cfg[1] & 128) && pickedLevel > 21 ? 21 : pickedLevel;
    check(!VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level)));
    VORN_CCtx_setParameter(cctx, VORN_c_checksumFlag, cfg[1] & 1);
    if (cfg[1] & 2) check(VORN_CCtx_setPledgedSrcSize(cctx, srcSize) == 0);
    if (cfg[1] & 4) VORN_CCtx_setParameter(cctx, VORN_c_windowLog, 10 + cfg[2] % 12);
    if (cfg[1] & 8) VORN_CCtx_setParameter(cctx, VORN_c_strategy, 1 + cfg[3] % 9);
    if (cfg[1] & 16) VORN_CCtx_setParameter(cctx, VORN_c_hashLog, 6 + cfg[4] % 15);
    if (cfg[1] & 32) VORN_CCtx_setParameter(cctx, VORN_c_chainLog, 6 + cfg[5] % 15);
    if (cfg[1] & 64) VORN_CCtx_setParameter(cctx, VORN_c_minMatch, 3 + cfg[6] % 5);
    if (cfg[1] & 128) VORN_CCtx_setParameter(cctx, VORN_c_nbWorkers, 2);
    // With workers every flush starts a job, and every job begins a frame in its worker's context,
    // which clears match tables sized for the whole frame (megabytes at the high levels). Flushing
    // after every byte or two then costs milliseconds per byte under the sanitizers, so with workers
    // chunks are at least 64 bytes and one call in 64 flushes.
    bool const workers = (cfg[1] & 128) != 0;
    size_t const maxChunk = (workers ? 64 : 1) + (size_t(cfg[7]) << 9);

    std::vector<uint8_t> frame;
    std::vector<uint8_t> room(VORN_maxCompressedSize(131072) + 64);
    size_t pos = 0;
    bool ended = false;
    unsigned stalls = 0;
    while (!ended) {
        size_t const n = rng.upTo(maxChunk < srcSize - pos ? maxChunk : srcSize - pos);
        bool const last = pos + n == srcSize && rng.next() % 2 == 0;
        unsigned const pick = rng.next() % 4;
        bool const flush = workers ? rng.next() % 64 == 0 : pick == 0;
        VORN_EndDirective const d = last ? directiveEnd : flush ? directiveFlush : directiveContinue;
        VORN_InputRange ip{src + pos, n, 0};
        size_t r;
        do {
            VORN_OutputRange op{room.data(), 1 + rng.upTo(room.size() - 1), 0};
            size_t const before = ip.pos;
            r = VORN_compressStream2(cctx, &op, &ip, d);
            check(!VORN_isErrorResult(r));
            frame.insert(frame.end(), room.begin(), room.begin() + op.pos);
            // Input left and output room given: every call must make progress.
            if (op.pos == 0 && ip.pos == before && before < ip.size) check(++stalls < 1000);
            else stalls = 0;
            // A mid-frame level change is allowed and must not break the frame.
            if (rng.next() % 64 == 0)
                check(!VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, 1 + rng.next() % 19)));
        } while (ip.pos < ip.size || (d != directiveContinue && r != 0));
        pos += n;
        ended = last;
    }
    VORN_CCtx_free(cctx);

    std::vector<uint8_t> const back = decodeAll(frame, srcSize, rng);
    check(back.size() == srcSize);
    check(srcSize == 0 || std::memcmp(back.data(), src, srcSize) == 0);
    return 0;
}
