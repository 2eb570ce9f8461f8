// bench_match_fast.cpp - throughput of the fast and double-fast match finders on the corpus.
//
// Each run walks 8 MiB of a corpus file (or less if it is shorter) in 128 KiB blocks through a
// fresh match state with the parameters of levels 1 to 4 of the largest size class, as the
// compression context would, and reports input bytes per second. Only match finding is timed
// (no entropy coding).
//
// BM_MatchFinderRing feeds the same blocks through a buffer of one window plus one block used
// circularly, as single-thread streaming does: after every wrap the older data becomes the
// external segment, so most blocks run the external-segment loops.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"

namespace {

using namespace vorn;

std::vector<uint8_t> loadCorpus(const char* name, size_t limit) {
    std::ifstream in(std::string("/work/shared/corpus/") + name, std::ios::binary);
    std::vector<uint8_t> out(limit);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(limit));
    out.resize(size_t(in.gcount()));
    return out;
}

struct Level {
    const char* name;
    VORN_LevelParams params;  // windowLog, chainLog, hashLog, searchLog, minMatch, targetLength, strategy
};
const Level kLevels[] = {
    {"level1", {19, 13, 14, 1, 7, 0, strategyFast}},
    {"level2", {20, 15, 16, 1, 6, 0, strategyFast}},
    {"level3", {21, 16, 17, 1, 5, 0, strategyDoubleFast}},
    {"level4", {21, 18, 18, 1, 5, 0, strategyDoubleFast}},
    {"level-5", {19, 12, 13, 1, 6, 5, strategyFast}},
};
const char* const kFiles[] = {"dickens", "nci", "ooffice", "xml"};

// The buffers of one benchmark run, and a fresh match state and sequence store over them at the
// start of each timed iteration, as a new frame would have.
struct FinderRun {
    static constexpr size_t kBlockMax = 131072;
    std::vector<uint64_t> workspace;
    std::vector<StoredSequence> sequences = std::vector<StoredSequence>(kBlockMax / 3 + 1);
    std::vector<uint8_t> literals = std::vector<uint8_t>(kBlockMax + kLiteralSlack);

    explicit FinderRun(const VORN_LevelParams& p) : workspace(matchStateWorkspaceBytes(p, true) / 8 + 1) {}

    void begin(MatchFinderState& ms, SequenceStore& store, const VORN_LevelParams& p) {
        std::memset(&ms, 0, sizeof ms);
        matchStateBindTables(ms, p, true, reinterpret_cast<uint8_t*>(workspace.data()));
        matchStateZeroTables(ms);
        windowInit(ms.window);
        ms.nextToInsert = ms.window.prefixIndex;
        store = SequenceStore{};
        store.sequencesStart = sequences.data();
        store.literalsStart = literals.data();
    }
};

void BM_MatchFinder(benchmark::State& state) {
    const Level& level = kLevels[state.range(0)];
    const std::vector<uint8_t> data = loadCorpus(kFiles[state.range(1)], size_t(8) << 20);
    const VORN_LevelParams& p = level.params;
    FinderRun run(p);
    const size_t blockMax = FinderRun::kBlockMax;
    size_t nbSeq = 0;
    for (auto _ : state) {
        MatchFinderState ms;
        SequenceStore store;
        run.begin(ms, store, p);
        matchStateWindowUpdate(ms, data.data(), data.size());
        uint32_t rep[3] = {1, 4, 8};
        const BlockCompressor fn = selectBlockCompressor(p.strategy, dictModeNone);
        for (size_t pos = 0; pos < data.size(); pos += blockMax) {
            const size_t n = data.size() - pos < blockMax ? data.size() - pos : blockMax;
            resetSequenceStore(store);
            limitCatchUp(ms, windowIndexOf(ms.window, data.data() + pos));
            benchmark::DoNotOptimize(fn(ms, store, rep, data.data() + pos, n));
            nbSeq += sequenceCount(store);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["seq/KiB"] = double(nbSeq) / double(state.iterations()) / (double(data.size()) / 1024.0);
    state.SetLabel(std::string(level.name) + " " + kFiles[state.range(1)]);
}

void BM_MatchFinderRing(benchmark::State& state) {
    const Level& level = kLevels[state.range(0)];
    const std::vector<uint8_t> data = loadCorpus(kFiles[state.range(1)], size_t(8) << 20);
    const VORN_LevelParams& p = level.params;
    FinderRun run(p);
    const size_t blockMax = FinderRun::kBlockMax;
    const size_t ringSize = (size_t(1) << p.windowLog) + blockMax;
    std::vector<uint8_t> ring(ringSize);
    size_t nbSeq = 0;
    for (auto _ : state) {
        MatchFinderState ms;
        SequenceStore store;
        run.begin(ms, store, p);
        uint32_t rep[3] = {1, 4, 8};
        size_t slot = 0;
        for (size_t pos = 0; pos < data.size(); pos += blockMax) {
            const size_t n = data.size() - pos < blockMax ? data.size() - pos : blockMax;
            if (slot + n > ringSize) slot = 0;
            uint8_t* const block = ring.data() + slot;
            std::memcpy(block, data.data() + pos, n);
            slot += n;
            matchStateWindowUpdate(ms, block, n);
            resetSequenceStore(store);
            limitCatchUp(ms, windowIndexOf(ms.window, block));
            const BlockCompressor fn = selectBlockCompressor(p.strategy, dictModeOf(ms));
            benchmark::DoNotOptimize(fn(ms, store, rep, block, n));
            nbSeq += sequenceCount(store);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    state.counters["seq/KiB"] = double(nbSeq) / double(state.iterations()) / (double(data.size()) / 1024.0);
    state.SetLabel(std::string(level.name) + " " + kFiles[state.range(1)] + " ring");
}

BENCHMARK(BM_MatchFinderRing)->ArgsProduct({{0, 1, 4}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MatchFinder)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

}  // namespace
