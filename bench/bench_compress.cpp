// bench_compress.cpp - whole-frame streaming compression throughput at the fast levels, in memory.
//
// Each run compresses a corpus file (and an incompressible buffer) the way the command line does:
// the file size pledged, 131072-byte reads handed to VORN_compressStream2, output collected in a
// 131591-byte buffer and thrown away. Input bytes per second and the compressed ratio are reported,
// so a change to the match finders or entropy coders shows its effect on the whole road without
// process start-up or file I/O. BM_CompressWhole hands the same input over in one call with the end
// directive and worst-case output room, so no block goes through the input buffer: the difference
// between the two is what the buffered path costs (the copy into the buffer, and the external-segment
// match finders that run once filling has wrapped to the buffer's start).
// Corpus directory: $VORN_CORPUS, default /work/shared/corpus.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vorn.h"

namespace {

std::vector<uint8_t> loadFile(const std::string& name) {
    const char* dir = std::getenv("VORN_CORPUS");
    std::ifstream in(std::string(dir ? dir : "/work/shared/corpus") + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 16 MiB from a 64-bit xorshift generator: nothing to find, every block is stored raw.
std::vector<uint8_t> incompressible() {
    std::vector<uint8_t> out(size_t(16) << 20);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (unsigned b = 0; b < 8; ++b) out[i + b] = uint8_t(x >> (8 * b));
    }
    return out;
}

const char* const kFiles[] = {"dickens", "nci", "ooffice", "xml", "(random)"};
const int kLevels[] = {-5, -1, 1, 2, 3, 4};

const std::vector<uint8_t>& input(int which) {
    static std::vector<uint8_t> cache[5];
    if (cache[which].empty()) cache[which] = which == 4 ? incompressible() : loadFile(kFiles[which]);
    return cache[which];
}

// Compresses the input once per iteration: in 131072-byte calls (whole = false), or in one call
// with the end directive and worst-case output room (whole = true). Returns the frame size, or 0
// after reporting an error to the benchmark.
size_t compressOnce(benchmark::State& state, VORN_CCtx* cctx, int level, const std::vector<uint8_t>& src,
                    std::vector<uint8_t>& out, bool whole) {
    VORN_CCtx_reset(cctx, resetStream);
    VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level);
    if (!whole) VORN_CCtx_setPledgedSrcSize(cctx, src.size());
    size_t produced = 0;
    size_t pos = 0;
    bool done = false;
    while (!done) {
        size_t const chunk = whole || src.size() - pos < 131072 ? src.size() - pos : 131072;
        VORN_InputRange in{src.data() + pos, chunk, 0};
        VORN_EndDirective const directive = pos + chunk == src.size() ? directiveEnd : directiveContinue;
        for (;;) {
            VORN_OutputRange o{out.data(), out.size(), 0};
            size_t const left = VORN_compressStream2(cctx, &o, &in, directive);
            if (VORN_isErrorResult(left) || (whole && left != 0)) {
                state.SkipWithError(VORN_isErrorResult(left) ? VORN_errorMessage(left) : "frame not finished");
                return 0;
            }
            produced += o.pos;
            benchmark::DoNotOptimize(out.data());
            if (directive == directiveEnd ? left == 0 : in.pos == in.size) break;
        }
        pos += chunk;
        done = directive == directiveEnd;
    }
    return produced;
}

void compressBench(benchmark::State& state, bool whole) {
    const int level = kLevels[state.range(0)];
    const std::vector<uint8_t>& src = input(int(state.range(1)));
    if (src.empty()) {
        state.SkipWithError("corpus file not found");
        return;
    }
    VORN_CCtx* const cctx = VORN_CCtx_create();
    std::vector<uint8_t> out(whole ? VORN_maxCompressedSize(src.size()) : 131591);
    size_t produced = 0;
    for (auto _ : state) {
        produced = compressOnce(state, cctx, level, src, out, whole);
        if (produced == 0) break;
    }
    VORN_CCtx_free(cctx);
    if (produced == 0) return;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
    state.counters["ratio"] = double(src.size()) / double(produced);
    state.SetLabel("level " + std::to_string(level) + " " + kFiles[state.range(1)]);
}

void BM_Compress(benchmark::State& state) { compressBench(state, false); }
void BM_CompressWhole(benchmark::State& state) { compressBench(state, true); }

BENCHMARK(BM_Compress)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressWhole)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);

}  // namespace
