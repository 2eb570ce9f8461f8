// train_driver_test.cpp - the training driver's parts: measuring sample files, the name shuffle,
// the noise band, memory probing and sample loading with chunks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "train_driver.h"
#include "train_test_support.h"

using namespace train_test;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vorn-train-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name, const Bytes& content) const {
        std::string const p = path + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return p;
    }
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + i / 251);
    return b;
}

TEST(TrainDriver, MeasureSamples) {
    TempDir t;
    std::string const mib = t.file("one", pattern(1 << 20));
    std::string const two = t.file("two", pattern(2 << 20));
    std::string const missing = t.path + "/missing";
    struct Case {
        std::vector<std::string> names;
        size_t chunk;
        uint64_t total;
        uint32_t samples;
        bool tooLarge;
    } const cases[] = {
        {{mib}, 4096, 1 << 20, 256, false},                       // 256 chunks of 4096
        {{mib, mib, mib, mib, mib}, 0, 5 * 131072, 5, false},     // whole files, capped at 128 KiB
        {{two}, 300000, 7 * 131072, 7, true},                     // chunks above 256 KiB: warned, capped
        {{missing}, 0, 0, 1, false},                              // unknown size: one empty sample
        {{missing, t.path}, 4096, 0, 0, false},                   // nothing with chunks
        {{mib}, 262145, 4 * 131072, 4, true},
    };
    for (Case const& c : cases) {
        std::vector<const char*> names;
        for (auto const& n : c.names) names.push_back(n.c_str());
        DiB_SampleStats const st = DiB_measureSamples(names.data(), unsigned(names.size()), c.chunk, 0);
        EXPECT_EQ(st.totalSizeToLoad, c.total) << c.chunk;
        EXPECT_EQ(st.nbSamples, c.samples) << c.chunk;
        EXPECT_EQ(st.oneSampleTooLarge, c.tooLarge) << c.chunk;
    }
}

TEST(TrainDriver, ShuffleIsAFixedPermutationOfTheCount) {
    const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    struct Case {
        unsigned n;
        std::vector<std::string> expected;
    } const cases[] = {
        {5, {"c", "d", "b", "e", "a"}},
        {8, {"e", "f", "c", "a", "g", "b", "h", "d"}},
        {1, {"a"}},
    };
    for (Case const& c : cases) {
        std::vector<const char*> names(letters, letters + c.n);
        DiB_shuffleNames(names.data(), c.n);
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.expected) << c.n;
    }
}

TEST(TrainDriver, NoiseBand) {
    uint8_t noise[8];
    DiB_fillNoise(noise, sizeof noise);
    EXPECT_EQ(Bytes(noise, noise + 8), (Bytes{0xE2, 0x33, 0xF7, 0x69, 0xDD, 0xE1, 0x89, 0x70}));
}

TEST(TrainDriver, MemoryProbe) {
    // Rounded up to 8 MiB steps with one step spare, then one step given back.
    EXPECT_EQ(DiB_probeMemory(1), size_t(8) << 20);
    EXPECT_EQ(DiB_probeMemory(size_t(20) << 20), size_t(24) << 20);
    EXPECT_EQ(DiB_probeMemory(uint64_t(3) << 30), DiB_memoryMax - DiB_memoryStep);
}

TEST(TrainDriver, LoadChunksTheirStartsAndCapacity) {
    TempDir t;
    Bytes const big = pattern(2 << 20);
    std::string const two = t.file("two", big);
    Bytes const small = pattern(5000);
    std::string const other = t.file("other", small);
    const char* names[] = {two.c_str(), other.c_str()};
    std::vector<size_t> sizes(20);
    Bytes buffer(8 * 131072);
    size_t loaded = 0;
    unsigned const n =
        DiB_loadSamples(buffer.data(), buffer.size(), sizes.data(), 20, names, 2, 300000, 0, &loaded);
    // Seven chunk starts of the big file, then the small file as one chunk.
    ASSERT_EQ(n, 8u);
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(sizes[i], 131072u);
        EXPECT_EQ(0, std::memcmp(buffer.data() + i * 131072, big.data() + i * 300000, 131072)) << i;
    }
    EXPECT_EQ(sizes[7], 5000u);
    EXPECT_EQ(loaded, 7 * 131072u + 5000);
    // When the buffer is full, the rest of a file is skipped and the next file still loads.
    loaded = 0;
    unsigned const m =
        DiB_loadSamples(buffer.data(), 3 * 131072 + 5000, sizes.data(), 20, names, 2, 300000, 0, &loaded);
    ASSERT_EQ(m, 4u);
    EXPECT_EQ(sizes[3], 5000u);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 3 * 131072, small.data(), 5000));
}

}  // namespace
