// bench_decode.cpp - decompression throughput on the corpus: one pass into a whole buffer, and streaming as the file driver does.
//
// Each corpus file (all four concatenated as "all") is compressed once at levels 1, 3, 9 and 19 with
// the library's own compressor; the benchmarks then time decoding it:
//   BM_DecodeWhole  - VORN_decompress into a buffer of the full content size (the whole-frame shortcut);
//   BM_DecodeStream - VORN_decodeStream fed 131075-byte pieces with a 131072-byte output buffer that is
//                     emptied after every call, the buffering of the file decompression driver.
// Rates are decoded bytes per second. The machine is often shared: run with repetitions and read the
// "max" aggregate of the rate (the least disturbed repetition), e.g.
//   bench_decode --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// Set VORN_CORPUS to read the files from another directory than /work/shared/corpus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vorn.h"

namespace {

const char* const kFiles[] = {"dickens", "nci", "ooffice", "xml", "all"};
const int kLevels[] = {1, 3, 9, 19};

std::vector<uint8_t> loadFile(const std::string& name) {
    const char* dir = std::getenv("VORN_CORPUS");
    std::string const base = dir ? dir : "/work/shared/corpus";
    std::vector<uint8_t> out;
    auto append = [&](const std::string& n) {
        std::ifstream in(base + "/" + n, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.insert(out.end(), data.begin(), data.end());
    };
    if (name == "all") {
        for (int i = 0; i < 4; ++i) append(kFiles[i]);
    } else {
        append(name);
    }
    return out;
}

struct Sample {
    std::vector<uint8_t> original;
    std::vector<uint8_t> compressed;
};

// Compressed samples, made once per (file, level).
const Sample& sample(int file, int level) {
    static std::map<std::pair<int, int>, Sample> cache;
    auto key = std::make_pair(file, level);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Sample s;
    s.original = loadFile(kFiles[file]);
    s.compressed.resize(VORN_maxCompressedSize(s.original.size()));
    size_t const r = VORN_compress(s.compressed.data(), s.compressed.size(), s.original.data(), s.original.size(), level);
    s.compressed.resize(VORN_isErrorResult(r) ? 0 : r);
    return cache.emplace(key, std::move(s)).first->second;
}

void BM_DecodeWhole(benchmark::State& state) {
    const Sample& s = sample(int(state.range(0)), kLevels[state.range(1)]);
    if (s.original.empty() || s.compressed.empty()) {
        state.SkipWithError("no sample (corpus file missing or compression failed)");
        return;
    }
    std::vector<uint8_t> out(s.original.size());
    for (auto _ : state) {
        size_t const r = VORN_decompress(out.data(), out.size(), s.compressed.data(), s.compressed.size());
        if (r != s.original.size()) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != s.original) state.SkipWithError("decoded content differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.original.size()));
    state.counters["ratio"] = double(s.original.size()) / double(s.compressed.size());
}

void BM_DecodeStream(benchmark::State& state) {
    const Sample& s = sample(int(state.range(0)), kLevels[state.range(1)]);
    if (s.original.empty() || s.compressed.empty()) {
        state.SkipWithError("no sample (corpus file missing or compression failed)");
        return;
    }
    constexpr size_t kInPiece = 131075;
    std::vector<uint8_t> out(131072);
    VORN_DStream* const ds = VORN_newDStream();
    uint64_t checkSum = 0;
    for (auto _ : state) {
        VORN_initDStream_usingDict(ds, nullptr, 0);
        size_t inPos = 0;
        size_t produced = 0;
        for (;;) {
            size_t const piece = std::min(kInPiece, s.compressed.size() - inPos);
            VORN_InputRange in{s.compressed.data() + inPos, piece, 0};
            VORN_OutputRange o{out.data(), out.size(), 0};
            size_t const r = VORN_decodeStream(ds, &o, &in);
            if (VORN_isErrorResult(r)) {
                state.SkipWithError("decoding failed");
                VORN_freeDStream(ds);
                return;
            }
            inPos += in.pos;
            produced += o.pos;
            checkSum += o.pos ? out[0] : 0;
            if (r == 0 && inPos == s.compressed.size()) break;
        }
        if (produced != s.original.size()) {
            state.SkipWithError("wrong decoded size");
            VORN_freeDStream(ds);
            return;
        }
    }
    benchmark::DoNotOptimize(checkSum);
    VORN_freeDStream(ds);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.original.size()));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < 5; ++f)
        for (int l = 0; l < 4; ++l) b->Args({f, l});
    b->ArgNames({"file", "level"});
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(BM_DecodeWhole)->Apply(arguments);
BENCHMARK(BM_DecodeStream)->Apply(arguments);

}  // namespace
