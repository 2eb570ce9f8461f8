// match_lazy_test.cpp - greedy, lazy, lazy2 and tree-lazy2: replayed output, parse decisions, tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compress/match_lazy.h"
#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"
#include "compress/sequence_store.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"
#include "support/sequence_replay.h"

namespace {

using namespace vorn;
using vorn::test::corpusSlice;
using vorn::test::MatchHarness;
using vorn::test::ReplayResult;

using Bytes = std::vector<uint8_t>;

bool sanitized() { return std::getenv("VORN_SANITIZED") != nullptr; }
// Input sizes shrink in the sanitizer run.
size_t scaled(size_t n) { return sanitized() ? n / 4 : n; }

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

VORN_LevelParams lazyParams(unsigned strategy, unsigned minMatch = 4, unsigned searchLog = 4,
                            unsigned windowLog = 20, unsigned hashLog = 16, unsigned chainLog = 16) {
    return vorn::test::levelParams(strategy, windowLog, hashLog, chainLog, minMatch, 0, searchLog);
}

const char* strategyName(unsigned s) {
    switch (s) {
        case strategyGreedy: return "greedy";
        case strategyLazy: return "lazy";
        case strategyLazy2: return "lazy2";
        default: return "tree-lazy2";
    }
}

// One block run through the harness's state the way block compression drives it, replayed
// against everything a match may reference: the whole window (external segment and prefix), or
// the attached dictionary's content and the prefix. The lazy searches bound distances from the
// searched position rather than from the block end, so distances are checked separately
// against 2^windowLog.
struct BlockResult {
    DictMode mode = dictModeNone;
    uint32_t repBefore[3] = {0, 0, 0};
    uint32_t repAfter[3] = {0, 0, 0};
    size_t trailing = 0;
    ReplayResult replay;
    size_t nbSeq = 0;
    uint32_t longLengthKind = 0;
};

BlockResult runBlock(MatchHarness& h, const uint8_t* src, size_t size) {
    MatchFinderState& ms = h.state();
    SequenceStore& store = h.store();
    BlockResult run;
    overflowCorrection(ms, src, src + size);
    enforceDictionaryValidity(ms, windowIndexOf(ms.window, src + size));
    limitCatchUp(ms, windowIndexOf(ms.window, src));
    resetSequenceStore(store);
    run.mode = dictModeOf(ms);
    const bool boundedByWindow = ms.dictEndIndex == 0;

    Bytes history;
    const SearchWindow& w = ms.window;
    uint32_t from = w.lowIndex;
    if (run.mode == dictModeAttached) {
        const SearchWindow& dw = ms.attachedDict->window;
        history.assign(dw.indexBase + dw.prefixIndex, dw.inputEnd);
        from = w.prefixIndex;
    }
    for (uint32_t i = from; i < windowIndexOf(w, src); ++i)
        history.push_back(i < w.prefixIndex ? w.extIndexBase[i] : w.indexBase[i]);

    std::memcpy(run.repBefore, h.rep, sizeof h.rep);
    run.trailing = selectBlockCompressor(ms.params.strategy, run.mode)(ms, store, h.rep, src, size);
    std::memcpy(run.repAfter, h.rep, sizeof h.rep);
    run.nbSeq = sequenceCount(store);
    run.longLengthKind = store.longLengthKind;
    run.replay = vorn::test::replayBlock(store, run.repBefore, history, vorn::test::ByteView(src, size), run.trailing);
    if (run.replay.ok && boundedByWindow && run.replay.longestDistance >= (size_t(1) << ms.params.windowLog)) {
        run.replay.ok = false;
        run.replay.error = "distance " + std::to_string(run.replay.longestDistance) + " beyond the window";
    }
    return run;
}

std::vector<BlockResult> feedAll(MatchHarness& h, const uint8_t* src, size_t size, size_t blockSize = 131072) {
    h.append(src, size);
    std::vector<BlockResult> runs;
    for (size_t pos = 0; pos < size; pos += blockSize)
        runs.push_back(runBlock(h, src + pos, size - pos < blockSize ? size - pos : blockSize));
    return runs;
}

size_t literalCount(const std::vector<BlockResult>& runs) {
    size_t n = 0;
    for (const BlockResult& r : runs) {
        for (const auto& s : r.replay.sequences) n += s.literalLength;
        n += r.trailing;
    }
    return n;
}

void expectAllReplay(const std::vector<BlockResult>& runs) {
    for (size_t i = 0; i < runs.size(); ++i) {
        const BlockResult& r = runs[i];
        ASSERT_TRUE(r.replay.ok) << "block " << i << ": " << r.replay.error;
        // The two repeat offsets written back are the decoder's (once the block has a sequence:
        // offsets disabled for the block come back as the saved one); the third is not touched.
        if (r.nbSeq > 0) {
            EXPECT_EQ(r.repAfter[0], r.replay.rep[0]) << "block " << i;
            EXPECT_EQ(r.repAfter[1], r.replay.rep[1]) << "block " << i;
        }
        EXPECT_EQ(r.repAfter[2], r.repBefore[2]) << "block " << i;
    }
}

constexpr unsigned kLazyStrategies[] = {strategyGreedy, strategyLazy, strategyLazy2, strategyTreeLazy2};

// ---- replay on real data ----

TEST(LazyReplay, CorpusSlicesBlockByBlock) {
    struct Case { const char* file; size_t offset; unsigned minMatch; unsigned searchLog; size_t blockSize; };
    const Case cases[] = {
        {"dickens", 0, 4, 4, 131072},   {"dickens", 3000000, 5, 3, 20000}, {"xml", 100000, 6, 5, 131072},
        {"xml", 2000000, 4, 2, 7777},   {"ooffice", 500000, 5, 4, 131072}, {"ooffice", 4000000, 7, 3, 50000},
        {"nci", 1000000, 5, 6, 131072}, {"nci", 20000000, 3, 1, 40000},
    };
    for (const Case& c : cases) {
        const Bytes data = corpusSlice(c.file, c.offset, scaled(393216));
        if (data.empty()) GTEST_SKIP() << "corpus not available";
        for (unsigned strategy : kLazyStrategies) {
            SCOPED_TRACE(std::string(c.file) + " " + strategyName(strategy) + " minMatch " + std::to_string(c.minMatch));
            MatchHarness h(lazyParams(strategy, c.minMatch, c.searchLog, 18, 15, 16));
            const auto runs = feedAll(h, data.data(), data.size(), c.blockSize);
            expectAllReplay(runs);
            // Real data compresses: well over a third of it is covered by matches.
            size_t matched = 0;
            for (const BlockResult& r : runs) matched += r.replay.matchBytes;
            EXPECT_GT(matched * 3, data.size());
        }
    }
}

// Searching deeper finds better parses on text: from greedy to lazy to lazy2, fewer and longer
// matches at nearer offsets (the gains weigh offset bits, so the literal count itself may rise:
// one more literal buys a nearer offset or a longer match).
TEST(LazyReplay, DeeperParsesFindFewerLongerNearerMatches) {
    for (const char* file : {"dickens", "xml"}) {
        const Bytes data = corpusSlice(file, 200000, scaled(524288));
        if (data.empty()) GTEST_SKIP() << "corpus not available";
        size_t sequences[3] = {0, 0, 0}, offsetBits[3] = {0, 0, 0};
        for (unsigned depth = 0; depth < 3; ++depth) {
            MatchHarness h(lazyParams(strategyGreedy + depth, 5, 4, 19, 17, 17));
            const auto runs = feedAll(h, data.data(), data.size());
            expectAllReplay(runs);
            for (const BlockResult& r : runs) {
                for (const auto& seq : r.replay.sequences) {
                    ++sequences[depth];
                    offsetBits[depth] += highBit32(seq.offsetValue);
                }
            }
        }
        SCOPED_TRACE(file);
        EXPECT_GT(sequences[0], sequences[1]);
        EXPECT_GT(sequences[1], sequences[2]);
        EXPECT_GT(offsetBits[0], offsetBits[1]);
        EXPECT_GT(offsetBits[1], offsetBits[2]);
    }
}

TEST(LazyReplay, SyntheticInputs) {
    const size_t n = scaled(131072);
    Bytes equal(n, 'a');
    Bytes random = randomBytes(n, 7);
    Bytes periodic(n);
    const Bytes unit = randomBytes(37, 9);
    for (size_t i = 0; i < n; ++i) periodic[i] = unit[i % 37];
    struct Case { const char* name; const Bytes* data; size_t minMatched; size_t maxSequences; };
    const Case cases[] = {
        {"all equal", &equal, n - 16, 4},
        {"random", &random, 0, 3},
        {"period 37", &periodic, n - 64, 8},
    };
    for (const Case& c : cases) {
        for (unsigned strategy : kLazyStrategies) {
            SCOPED_TRACE(std::string(c.name) + " " + strategyName(strategy));
            MatchHarness h(lazyParams(strategy, 5));
            const auto runs = feedAll(h, c.data->data(), c.data->size());
            expectAllReplay(runs);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_GE(runs[0].replay.matchBytes, c.minMatched);
            EXPECT_LE(runs[0].nbSeq, c.maxSequences);
            if (c.data == &equal && n > 65538) {
                EXPECT_EQ(runs[0].longLengthKind, uint32_t(longLengthMatch));
            }
        }
    }
}

// A literal run longer than 65535 bytes is flagged on its sequence.
TEST(LazyReplay, LongLiteralRun) {
    Bytes data = randomBytes(70000, 21);
    data.insert(data.end(), data.begin(), data.begin() + 1000);
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        MatchHarness h(lazyParams(strategy, 4));
        const auto runs = feedAll(h, data.data(), data.size());
        expectAllReplay(runs);
        ASSERT_GE(runs[0].nbSeq, 1u);
        EXPECT_EQ(runs[0].longLengthKind, uint32_t(longLengthLiteral));
        EXPECT_EQ(runs[0].replay.sequences[0].literalLength, 70000u);
        EXPECT_EQ(runs[0].replay.sequences[0].distance, 70000u);
    }
}

// Matches never reach 2^windowLog back: a repeat 1500 bytes away is out of a 1 KiB window,
// one 900 bytes away is found.
TEST(LazyReplay, DistancesStayInsideTheWindow) {
    const Bytes far = randomBytes(1500, 31);
    const Bytes near = randomBytes(900, 32);
    Bytes data;
    for (int k = 0; k < 4; ++k) data.insert(data.end(), far.begin(), far.end());
    for (int k = 0; k < 4; ++k) data.insert(data.end(), near.begin(), near.end());
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        MatchHarness h(lazyParams(strategy, 4, 4, 10, 12, 12));
        const auto runs = feedAll(h, data.data(), data.size(), 2048);
        expectAllReplay(runs);
        size_t matched = 0;
        for (const BlockResult& r : runs) matched += r.replay.matchBytes;
        EXPECT_GE(matched, 3 * 900u - 64);
        EXPECT_LT(matched, 3 * 900u + 1500);
    }
}

// Hash widths: minMatch 3 behaves as 4 and 7 as 6 (4 and 6 bytes hashed), 5 differs from both.
TEST(LazyReplay, HashWidthByMinMatch) {
    const Bytes data = corpusSlice("dickens", 5000000, scaled(131072));
    if (data.empty()) GTEST_SKIP() << "corpus not available";
    auto sequencesOf = [&](unsigned strategy, unsigned minMatch) {
        MatchHarness h(lazyParams(strategy, minMatch));
        const auto runs = feedAll(h, data.data(), data.size());
        std::vector<std::tuple<size_t, size_t, uint32_t>> out;
        for (const auto& s : runs[0].replay.sequences) out.emplace_back(s.literalLength, s.matchLength, s.offsetValue);
        return out;
    };
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        const auto m3 = sequencesOf(strategy, 3), m4 = sequencesOf(strategy, 4), m5 = sequencesOf(strategy, 5);
        const auto m6 = sequencesOf(strategy, 6), m7 = sequencesOf(strategy, 7);
        EXPECT_EQ(m3, m4);
        EXPECT_EQ(m6, m7);
        EXPECT_NE(m4, m5);
        EXPECT_NE(m5, m6);
    }
}

// ---- block edges and repeat offsets ----

// A block of 9 bytes at the window's start (8 elsewhere) has no position to search: everything is
// trailing literals. Without a dictionary the repeat offsets out of reach are disabled and come
// back through the saved offset: with both beyond reach, the old first offset fills both slots.
TEST(LazyRepeat, TinyBlocksAndSavedOffset) {
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        const Bytes data(9, 'z');
        MatchHarness h(lazyParams(strategy));
        h.rep[0] = 5;
        h.rep[1] = 7;
        h.rep[2] = 9;
        const auto runs = feedAll(h, data.data(), data.size());
        ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
        EXPECT_EQ(runs[0].nbSeq, 0u);
        EXPECT_EQ(runs[0].trailing, 9u);
        EXPECT_EQ(h.rep[0], 5u);
        EXPECT_EQ(h.rep[1], 5u);
        EXPECT_EQ(h.rep[2], 9u);

        // Offsets within reach (1) stay; offset2 = 4 is beyond it and is the saved one.
        MatchHarness g(lazyParams(strategy));
        feedAll(g, data.data(), data.size());
        EXPECT_EQ(g.rep[0], 1u);
        EXPECT_EQ(g.rep[1], 4u);

        // Not at the window's start, 8 bytes produce nothing, 9 bytes can.
        MatchHarness k(lazyParams(strategy));
        const Bytes lead(100, 'z');
        Bytes all = lead;
        all.insert(all.end(), 17, 'z');
        k.append(all.data(), all.size());
        EXPECT_EQ(runBlock(k, all.data(), 100).replay.ok, true);
        const BlockResult eight = runBlock(k, all.data() + 100, 8);
        EXPECT_EQ(eight.nbSeq, 0u);
        EXPECT_EQ(eight.trailing, 8u);
        const BlockResult nine = runBlock(k, all.data() + 108, 9);
        ASSERT_TRUE(nine.replay.ok) << nine.replay.error;
        EXPECT_EQ(nine.nbSeq, 1u);
    }
}

// Input whose first positions hold crafted candidates after random bytes: positions visited by
// the scan of a block starting at the window's start (anchor 0, first search at 1).
size_t firstScannedPositionFrom(size_t target) {
    size_t ip = 1;
    while (ip < target) ip += (ip >> 8) + 1;
    return ip;
}

// Greedy takes a repeat match one byte ahead at once; the deeper strategies search ip first and
// keep the far longer match found there.
TEST(LazyParse, GreedyTakesRepeatAheadWithoutSearching) {
    Bytes history = randomBytes(4096, 41);
    const Bytes s(history.begin() + 1000, history.begin() + 1100);
    std::copy(s.begin() + 1, s.begin() + 7, history.begin() + 2000);
    history[2006] = uint8_t(s[7] ^ 0x5A);
    Bytes block = s;
    const Bytes tail = randomBytes(200, 42);
    block.insert(block.end(), tail.begin(), tail.end());
    block[100] = uint8_t(history[1100] ^ 0x33);

    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        Bytes all = history;
        all.insert(all.end(), block.begin(), block.end());
        MatchHarness h(lazyParams(strategy));
        h.append(all.data(), all.size());
        runBlock(h, all.data(), history.size());
        h.rep[0] = 4096 + 1 - 2000;  // block index 4097 + 1 minus this lands on history[2000]
        h.rep[1] = 4;
        const BlockResult r = runBlock(h, all.data() + history.size(), block.size());
        ASSERT_TRUE(r.replay.ok) << r.replay.error;
        ASSERT_GE(r.replay.sequences.size(), 1u);
        const auto& first = r.replay.sequences[0];
        if (strategy == strategyGreedy) {
            EXPECT_EQ(first.literalLength, 1u);
            EXPECT_EQ(first.offsetValue, 1u);
            EXPECT_EQ(first.matchLength, 6u);
        } else {
            EXPECT_EQ(first.literalLength, 0u);
            EXPECT_EQ(first.distance, 4096u + 0 - 1000);
            EXPECT_EQ(first.matchLength, 100u);
        }
    }
}

// The crafted layout of the lazy examples: at P a 5-byte match 1028 back (offset code 1030, whose
// bit length is 10); at P + k a match of `laterLength` bytes 16 back (offset code 18, bit length 4).
Bytes lazyLayout(size_t p, size_t k, size_t laterLength) {
    Bytes b = randomBytes(p + 300, 51);
    const size_t s1 = p - 1028;
    std::copy(b.begin() + p, b.begin() + p + 5, b.begin() + s1);
    b[s1 + 5] = uint8_t(b[p + 5] ^ 0x11);
    b[s1 - 1] = uint8_t(b[p - 1] ^ 0x22);
    const size_t s2 = p + k - 16;
    std::copy(b.begin() + p + k, b.begin() + p + k + laterLength, b.begin() + s2);
    b[s2 + laterLength] = uint8_t(b[p + k + laterLength] ^ 0x44);
    b[s2 - 1] = uint8_t(b[p + k - 1] ^ 0x55);
    return b;
}

struct SequenceAt { size_t matchStart, matchLength; uint32_t offsetValue; };

// The first sequence whose match starts at or after `from` (the copy 16 back may itself be found
// as a 4-byte match of the copy 1028 back, depending on which positions the scan visits).
SequenceAt sequenceFrom(unsigned strategy, const Bytes& data, size_t from) {
    MatchHarness h(lazyParams(strategy, 4, 4, 17, 16, 16));
    const auto runs = feedAll(h, data.data(), data.size());
    EXPECT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
    for (const auto& s : runs[0].replay.sequences)
        if (s.matchStart >= from) return {s.matchStart, s.matchLength, s.offsetValue};
    return {0, 0, 0};
}

// Lazy: a 5-byte match with offset code 1030 at ip gives way to a 6-byte match with offset code 18
// at ip + 1 (24 - 4 = 20 > 20 - 10 + 4 = 14); greedy keeps the first.
TEST(LazyParse, BetterMatchOneAheadReplacesTheFirst) {
    const size_t p = firstScannedPositionFrom(1100);
    const Bytes data = lazyLayout(p, 1, 6);
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        const SequenceAt f = sequenceFrom(strategy, data, p - 8);
        if (strategy == strategyGreedy) {
            EXPECT_EQ(f.matchStart, p);
            EXPECT_EQ(f.matchLength, 5u);
            EXPECT_EQ(f.offsetValue, 1028u + 3);
        } else {
            EXPECT_EQ(f.matchStart, p + 1);
            EXPECT_EQ(f.matchLength, 6u);
            EXPECT_EQ(f.offsetValue, 16u + 3);
        }
    }
}

// Two ahead, the margin is 7: a 5-byte match 16 back at ip + 2 (20 - 4 = 16, not above
// 20 - 10 + 7 = 17) leaves the first match; a 6-byte one (24 - 4 = 20) replaces it, with lazy2 and
// tree-lazy2 only (lazy looks one position ahead).
TEST(LazyParse, TwoAheadNeedsTheLargerMargin) {
    const size_t p = firstScannedPositionFrom(1100);
    for (size_t laterLength : {5u, 6u}) {
        const Bytes data = lazyLayout(p, 2, laterLength);
        for (unsigned strategy : kLazyStrategies) {
            SCOPED_TRACE(std::string(strategyName(strategy)) + " later " + std::to_string(laterLength));
            const SequenceAt f = sequenceFrom(strategy, data, p - 8);
            const bool replaced = laterLength == 6 && strategy >= strategyLazy2;
            if (replaced) {
                EXPECT_EQ(f.matchStart, p + 2);
                EXPECT_EQ(f.matchLength, 6u);
                EXPECT_EQ(f.offsetValue, 16u + 3);
            } else {
                EXPECT_EQ(f.matchStart, p);
                EXPECT_EQ(f.matchLength, 5u);
                EXPECT_EQ(f.offsetValue, 1028u + 3);
            }
        }
    }
}

// The gain rules at their exact boundaries. The block's first position (its anchor: history
// precedes it) holds a match at `distance`; k positions later a rival starts: an explicit match
// at `rivalDistance`, or with rivalDistance 0 a match of the first repeat offset (50). With b the
// bit length of an offset code plus one (a repeat counts as 0), the rival wins when
//   repeat at ip + 1:  3 r > 3 best - b + 1      repeat at ip + 2:  4 r > 4 best - b + 1
//   search at ip + 1:  4 m - b' > 4 best - b + 4  search at ip + 2:  4 m - b' > 4 best - b + 7
// Each rule has a row where both sides are equal (the rival loses) and one where the rival is
// ahead by the smallest step the lengths and bit counts allow (it wins), so a margin off by one
// either way fails a row.
struct GainCase {
    const char* what;
    uint32_t distance;
    size_t length;
    size_t k;
    uint32_t rivalDistance;  // 0: the repeat offset
    size_t rivalLength;
    struct First { size_t literalLength; uint32_t offsetValue; size_t matchLength; } expect[3];  // depth 0, 1, 2
};

TEST(LazyParse, GainRulesAtTheirBoundaries) {
    constexpr uint32_t kRepeat = 50;
    constexpr GainCase::First at1028{0, 1031, 8}, at600{0, 603, 8}, at80{0, 83, 8}, short1028{0, 1031, 5};
    const GainCase cases[] = {
        // b(1031) = 10: 3 x 5 = 15 is not above 24 - 10 + 1. b(303) = 8: 3 x 6 = 18 is above 24 - 8 + 1.
        // Greedy takes the repeat without searching ip.
        {"repeat ip+1, equal", 1028, 8, 1, 0, 5, {{1, 1, 5}, at1028, at1028}},
        {"repeat ip+1, ahead by 1", 300, 8, 1, 0, 6, {{1, 1, 6}, {1, 1, 6}, {1, 1, 6}}},
        // b(603) = 9: 4 x 6 = 24 is not above 32 - 9 + 1. b(83) = 6: 4 x 7 = 28 is above 32 - 6 + 1.
        {"repeat ip+2, equal", 600, 8, 2, 0, 6, {at600, at600, at600}},
        {"repeat ip+2, ahead by 1", 80, 8, 2, 0, 7, {at80, at80, {2, 1, 7}}},
        // Against 20 - 10 + 4 = 14: b(83) = 6 gives 20 - 6 = 14; b(603) = 9 gives 24 - 9 = 15.
        {"search ip+1, equal", 1028, 5, 1, 80, 5, {short1028, short1028, short1028}},
        {"search ip+1, ahead by 1", 1028, 5, 1, 600, 6, {short1028, {1, 603, 6}, {1, 603, 6}}},
        // Against 20 - 10 + 7 = 17: b(153) = 7 gives 24 - 7 = 17; b(1503) = 10 gives 28 - 10 = 18.
        {"search ip+2, equal", 1028, 5, 2, 150, 6, {short1028, short1028, short1028}},
        {"search ip+2, ahead by 1", 1028, 5, 2, 1500, 7, {short1028, short1028, {2, 1503, 7}}},
    };
    constexpr size_t kHistory = 4096;
    for (const GainCase& c : cases) {
        Bytes all = randomBytes(kHistory, 81);
        const Bytes block = randomBytes(256, 82);
        all.insert(all.end(), block.begin(), block.end());
        // Copies `len` bytes at target to target - distance, with unequal bytes on both sides.
        auto plant = [&](size_t target, size_t distance, size_t len) {
            const size_t src = target - distance;
            std::copy(all.begin() + ptrdiff_t(target), all.begin() + ptrdiff_t(target + len), all.begin() + ptrdiff_t(src));
            all[src + len] = uint8_t(all[target + len] ^ 0xA5);
            all[src - 1] = uint8_t(all[target - 1] ^ 0x5A);
        };
        plant(kHistory, c.distance, c.length);
        plant(kHistory + c.k, c.rivalDistance ? c.rivalDistance : kRepeat, c.rivalLength);

        for (unsigned strategy : kLazyStrategies) {
            SCOPED_TRACE(std::string(c.what) + ", " + strategyName(strategy));
            MatchHarness h(lazyParams(strategy));
            h.append(all.data(), all.size());
            runBlock(h, all.data(), kHistory);
            h.rep[0] = c.rivalDistance ? 3000 : kRepeat;  // 3000 back matches nothing
            h.rep[1] = 3001;
            h.rep[2] = 8;
            const BlockResult r = runBlock(h, all.data() + kHistory, block.size());
            ASSERT_TRUE(r.replay.ok) << r.replay.error;
            ASSERT_GE(r.replay.sequences.size(), 1u);
            const auto& first = r.replay.sequences[0];
            const GainCase::First& want = c.expect[strategy == strategyGreedy ? 0 : strategy == strategyLazy ? 1 : 2];
            EXPECT_EQ(first.literalLength, want.literalLength);
            EXPECT_EQ(first.offsetValue, want.offsetValue);
            EXPECT_EQ(first.matchLength, want.matchLength);
        }
    }
}

// ---- single searches ----

// A candidate matching up to the block end stops the search: the length ends exactly there.
TEST(LazySearch, MatchReachingTheBlockEnd) {
    // The first byte has index 1, the window's low index, which no candidate test accepts.
    const Bytes r = randomBytes(64, 61);
    Bytes data(1, 'q');
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), r.begin(), r.end());
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "chain");
        MatchHarness h(lazyParams(tree ? strategyTreeLazy2 : strategyLazy2));
        h.append(data.data(), data.size());
        uint32_t code = 0;
        const uint8_t* ip = data.data() + 65;
        const uint8_t* end = data.data() + data.size();
        const size_t len = tree ? lazyTreeSearch(h.state(), ip, end, dictModeNone, &code)
                                : lazyChainSearch(h.state(), ip, end, dictModeNone, &code);
        EXPECT_EQ(len, 64u);
        EXPECT_EQ(code, 64u + 2);
        if (tree) {
            // The equal candidate is not linked below the new root (no byte tells its side).
            const uint32_t slot = windowIndexOf(h.state().window, ip) & ((1u << 15) - 1);
            EXPECT_EQ(h.state().secondaryTable[2 * slot], 0u);
            EXPECT_EQ(h.state().secondaryTable[2 * slot + 1], 0u);
        }
    }
}

// Within one search the chain keeps any longer match, while the tree makes a farther candidate
// pay for its offset: 4 x (extra length) must exceed highbit(distance + 1) of the candidate
// minus highbit(offset code + 1) of the best so far. The nearer candidate (5 bytes, 16 back:
// highbit(19) = 4) is met first; a 6-byte one 254 back (highbit(255) = 7, 4 > 3) replaces it,
// one 255 back (highbit(256) = 8, 4 > 4 fails) does not.
TEST(LazySearch, TreeWeighsTheOffsetOfALongerCandidate) {
    struct Case { uint32_t farDistance; size_t treeLength; uint32_t treeCode; };
    const Case cases[] = {{254, 6, 254 + 2}, {255, 5, 16 + 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.farDistance);
        const size_t p = 600;
        Bytes data = randomBytes(700, 63);
        auto plant = [&](size_t distance, size_t len) {
            const size_t src = p - distance;
            std::copy(data.begin() + ptrdiff_t(p), data.begin() + ptrdiff_t(p + len), data.begin() + ptrdiff_t(src));
            data[src + len] = uint8_t(data[p + len] ^ 0xA5);
        };
        plant(c.farDistance, 6);
        plant(16, 5);
        for (bool tree : {false, true}) {
            SCOPED_TRACE(tree ? "tree" : "chain");
            MatchHarness h(lazyParams(tree ? strategyTreeLazy2 : strategyLazy2));
            h.append(data.data(), data.size());
            uint32_t code = 0;
            const uint8_t* end = data.data() + data.size();
            const size_t len = tree ? lazyTreeSearch(h.state(), data.data() + p, end, dictModeNone, &code)
                                    : lazyChainSearch(h.state(), data.data() + p, end, dictModeNone, &code);
            EXPECT_EQ(len, tree ? c.treeLength : 6u);
            EXPECT_EQ(code, tree ? c.treeCode : c.farDistance + 2);
        }
    }
}

TEST(LazySearch, TreeSkipsPositionsBelowNextToInsert) {
    const Bytes r = randomBytes(64, 62);
    Bytes data(1, 'q');
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), r.begin(), r.end());
    MatchHarness h(lazyParams(strategyTreeLazy2));
    h.append(data.data(), data.size());
    uint32_t code = 0;
    const uint8_t* ip = data.data() + 65;
    const uint8_t* end = data.data() + data.size();
    // Without the skip the repeat is found.
    {
        MatchHarness g(lazyParams(strategyTreeLazy2));
        g.append(data.data(), data.size());
        EXPECT_EQ(lazyTreeSearch(g.state(), ip, end, dictModeNone, &code), 64u);
    }
    h.state().nextToInsert = windowIndexOf(h.state().window, ip) + 5;
    EXPECT_EQ(lazyTreeSearch(h.state(), ip, end, dictModeNone, &code), 0u);
    EXPECT_EQ(h.state().nextToInsert, windowIndexOf(h.state().window, ip) + 5);
    EXPECT_EQ(h.state().primaryTable[hash4(ip, 16)], 0u);  // nothing inserted
}

// With a budget of 2, the walk over the unsorted bucket head stacks one entry; the next entry,
// still unsorted, is cut off (both links 0), older ones keep their marks.
TEST(LazySearch, UnsortedEntryAtTheEndOfTheBudgetIsDropped) {
    const uint8_t key[4] = {'W', 'X', 'Y', 'Z'};
    Bytes data;
    std::vector<size_t> at;
    for (int k = 0; k < 4; ++k) {
        at.push_back(data.size());
        data.insert(data.end(), key, key + 4);
        const Bytes gap = randomBytes(20, 70 + uint32_t(k));
        data.insert(data.end(), gap.begin(), gap.end());
    }
    MatchHarness h(lazyParams(strategyTreeLazy2, 4, 1));
    h.append(data.data(), data.size());
    const uint32_t* tree = h.state().secondaryTable;
    auto index = [&](size_t pos) { return windowIndexOf(h.state().window, data.data() + pos); };
    uint32_t code = 0;
    const size_t len = lazyTreeSearch(h.state(), data.data() + at[3], data.data() + data.size(), dictModeNone, &code);
    EXPECT_GE(len, 4u);
    const uint32_t i1 = index(at[0]), i2 = index(at[1]), i3 = index(at[2]);
    EXPECT_EQ(tree[2 * i2], 0u);
    EXPECT_EQ(tree[2 * i2 + 1], 0u);
    const uint32_t i4 = index(at[3]);
    EXPECT_NE(tree[2 * i3 + 1], kUnsortedMark);  // stacked and sorted
    // The dropped entry stays in the tree as a leaf below the sorted entry or the new root.
    const uint32_t links[4] = {tree[2 * i3], tree[2 * i3 + 1], tree[2 * i4], tree[2 * i4 + 1]};
    EXPECT_NE(std::find(links, links + 4, i2), links + 4);
    EXPECT_EQ(tree[2 * i1 + 1], kUnsortedMark);  // never reached
    EXPECT_EQ(h.state().primaryTable[hash4(key, 16)], index(at[3]));
}

// Lexicographic order of the strings at two window positions of one buffer.
int compareAt(const Bytes& d, size_t a, size_t b) {
    while (a < d.size() && b < d.size()) {
        if (d[a] != d[b]) return d[a] < d[b] ? -1 : 1;
        ++a;
        ++b;
    }
    return 0;
}

// After blocks of tree-lazy2, every tree link is consistent: an unsorted entry links to an older
// entry of its bucket; a sorted entry's smaller link holds an older string of its bucket that
// sorts below it, its larger link one that sorts above.
TEST(LazyTree, DeferredSortingKeepsTheTreeOrdered) {
    const Bytes data = corpusSlice("xml", 300000, scaled(60000));
    if (data.empty()) GTEST_SKIP() << "corpus not available";
    for (unsigned searchLog : {1u, 3u, 6u}) {
        SCOPED_TRACE(searchLog);
        MatchHarness h(lazyParams(strategyTreeLazy2, 5, searchLog, 17, 15, 17));  // tree mask 65535
        const auto runs = feedAll(h, data.data(), data.size(), 16384);
        expectAllReplay(runs);
        const MatchFinderState& ms = h.state();
        const uint32_t* tree = ms.secondaryTable;
        auto bucket = [&](uint32_t index) { return hash5(data.data() + index - 1, 15); };
        size_t sorted = 0, unsorted = 0;
        for (uint32_t i = 1; i < ms.nextToInsert && i + 8 <= data.size(); ++i) {
            const uint32_t smaller = tree[2 * i], larger = tree[2 * i + 1];
            SCOPED_TRACE(i);
            if (larger == kUnsortedMark) {
                ++unsorted;
                if (smaller != 0) {
                    ASSERT_LT(smaller, i);
                    ASSERT_EQ(bucket(smaller), bucket(i));
                }
                continue;
            }
            if (smaller == 0 && larger == 0) continue;
            ++sorted;
            if (smaller != 0) {
                ASSERT_LT(smaller, i);
                ASSERT_EQ(bucket(smaller), bucket(i));
                ASSERT_LT(compareAt(data, smaller - 1, i - 1), 0);
            }
            if (larger != 0) {
                ASSERT_LT(larger, i);
                ASSERT_EQ(bucket(larger), bucket(i));
                ASSERT_GT(compareAt(data, larger - 1, i - 1), 0);
            }
        }
        EXPECT_GT(sorted, 100u);
        EXPECT_GT(unsorted, 100u);
    }
}

// ---- chain insertion for dictionary content ----

TEST(LazyChainInsert, InsertsEveryPositionWithTheWidthOfMinMatch) {
    const Bytes data = corpusSlice("dickens", 1000, 4000);
    if (data.empty()) GTEST_SKIP() << "corpus not available";
    struct Case { unsigned minMatch; unsigned width; };
    for (const Case c : {Case{3, 4}, Case{4, 4}, Case{5, 5}, Case{6, 6}, Case{7, 6}}) {
        SCOPED_TRACE(c.minMatch);
        const unsigned hashLog = 12, chainLog = 13;
        MatchHarness h(lazyParams(strategyLazy, c.minMatch, 4, 20, hashLog, chainLog));
        MatchFinderState& ms = h.state();
        h.append(data.data(), data.size());
        const uint8_t* end = data.data() + 3900;
        insertChainUpTo(ms, end);
        EXPECT_EQ(ms.nextToInsert, windowIndexOf(ms.window, end));

        std::vector<uint32_t> head(size_t(1) << hashLog, 0), chain(size_t(1) << chainLog, 0);
        for (uint32_t i = 1; i < ms.nextToInsert; ++i) {
            const size_t hv = hashPosition(data.data() + i - 1, hashLog, c.width);
            chain[i & ((1u << chainLog) - 1)] = head[hv];
            head[hv] = i;
        }
        EXPECT_EQ(std::memcmp(head.data(), ms.primaryTable, head.size() * 4), 0);
        EXPECT_EQ(std::memcmp(chain.data(), ms.secondaryTable, chain.size() * 4), 0);

        // Continuing from nextToInsert adds the rest without touching what is there.
        insertChainUpTo(ms, data.data() + 3992);
        EXPECT_EQ(ms.nextToInsert, windowIndexOf(ms.window, data.data() + 3992));
    }
}

// ---- external segment ----

// The previous input, in another buffer, is searched as the external segment; a match may run to
// that segment's end and continue with the first bytes of the new buffer.
TEST(LazyExternal, MatchesReachIntoAndAcrossTheExternalSegment) {
    Bytes first = corpusSlice("dickens", 7000000, scaled(65536));
    if (first.empty()) GTEST_SKIP() << "corpus not available";
    const Bytes noise = randomBytes(300, 81);
    first.insert(first.end(), noise.begin(), noise.end());
    Bytes t = randomBytes(200, 82);
    t[199] = uint8_t(first[first.size() - 101] ^ 0x5A);
    Bytes second = t;
    second.insert(second.end(), first.end() - 100, first.end());
    second.insert(second.end(), t.begin(), t.end());
    const Bytes more = corpusSlice("dickens", 7000000 + scaled(20000), scaled(40000));
    second.insert(second.end(), more.begin(), more.end());

    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        MatchHarness h(lazyParams(strategy, 5, 4, 20));
        const Bytes a = first, b = second;  // separate buffers
        const auto runsA = feedAll(h, a.data(), a.size(), 32768);
        expectAllReplay(runsA);
        const auto runsB = feedAll(h, b.data(), b.size(), 32768);
        expectAllReplay(runsB);
        ASSERT_EQ(runsB[0].mode, dictModeExternal);
        const auto& seqs = runsB[0].replay.sequences;
        ASSERT_GE(seqs.size(), 1u);
        EXPECT_EQ(seqs[0].literalLength, 200u);
        EXPECT_EQ(seqs[0].distance, 300u);
        EXPECT_GE(seqs[0].matchLength, 300u);
        // The text after it, taken from the middle of the first buffer, is mostly copied from the
        // external segment (matches reaching before the prefix).
        size_t external = 0;
        for (size_t k = 0; k < runsB.size(); ++k)
            for (const auto& s : runsB[k].replay.sequences)
                external += s.distance > 32768 * k + s.matchStart ? s.matchLength : 0;
        EXPECT_GT(external, more.size() / 2);
    }
}

// Backward extension stops at the first byte of the external segment: the match found one byte
// after the segment's first byte (which no candidate test accepts) grows back onto it, not past it.
TEST(LazyExternal, BackwardExtensionStopsAtTheSegmentStart) {
    const Bytes x = randomBytes(200, 85);
    const Bytes y = randomBytes(100, 86);
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        const Bytes a = x;  // exact-size buffers: a read before a[0] is caught by the sanitizer
        Bytes b = y;
        b.insert(b.end(), x.begin(), x.end());
        MatchHarness h(lazyParams(strategy, 4));
        expectAllReplay(feedAll(h, a.data(), a.size()));
        const auto runs = feedAll(h, b.data(), b.size());
        expectAllReplay(runs);
        ASSERT_EQ(runs[0].mode, dictModeExternal);
        ASSERT_GE(runs[0].replay.sequences.size(), 1u);
        const auto& s = runs[0].replay.sequences[0];
        EXPECT_EQ(s.literalLength, 100u);
        EXPECT_EQ(s.matchLength, 200u);
        EXPECT_EQ(s.distance, 300u);
    }
}

// ---- attached dictionary ----

// A dictionary state filled the way its strategy fills it for dictionary content: the hash chains
// by chain insertion; for the tree a tree search at every position, which leaves a fully sorted
// tree like the dictionary tree insertion does.
struct Dictionary {
    Dictionary(unsigned strategy, const Bytes& content) : bytes(content), harness(lazyParams(strategy, 5, 4, 20)) {
        if (strategy != strategyTreeLazy2) {
            harness.loadDictionary(bytes.data(), bytes.size(), dictFillFast);
            return;
        }
        MatchFinderState& ms = harness.state();
        matchStateWindowUpdate(ms, bytes.data(), bytes.size());
        ms.dictEndIndex = windowEndIndex(ms.window);
        const uint8_t* end = bytes.data() + bytes.size();
        for (const uint8_t* p = bytes.data(); p + 8 < end; ++p) {
            uint32_t code;
            lazyTreeSearch(ms, p, end, dictModeNone, &code);
        }
        ms.nextToInsert = windowEndIndex(ms.window);
    }
    Bytes bytes;
    MatchHarness harness;
};

TEST(LazyAttached, MatchesReachIntoAndAcrossTheDictionary) {
    Bytes dict = corpusSlice("dickens", 8000000, scaled(65536));
    if (dict.empty()) GTEST_SKIP() << "corpus not available";
    const Bytes noise = randomBytes(300, 91);
    dict.insert(dict.end(), noise.begin(), noise.end());
    Bytes t = randomBytes(200, 92);
    t[199] = uint8_t(dict[dict.size() - 101] ^ 0x5A);
    Bytes input = t;
    input.insert(input.end(), dict.end() - 100, dict.end());
    input.insert(input.end(), t.begin(), t.end());
    const Bytes more = corpusSlice("dickens", 8000000 + scaled(30000), scaled(40000));
    input.insert(input.end(), more.begin(), more.end());

    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        Dictionary d(strategy, dict);
        MatchHarness h(lazyParams(strategy, 5, 4, 20));
        h.attach(d.harness);
        const auto runs = feedAll(h, input.data(), input.size(), 32768);
        expectAllReplay(runs);
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        const auto& seqs = runs[0].replay.sequences;
        ASSERT_GE(seqs.size(), 1u);
        EXPECT_EQ(seqs[0].literalLength, 200u);
        EXPECT_EQ(seqs[0].distance, 300u);
        EXPECT_GE(seqs[0].matchLength, 300u);
        size_t inDictionary = 0;
        for (size_t k = 0; k < runs.size(); ++k)
            for (const auto& s : runs[k].replay.sequences)
                inDictionary += s.distance > 32768 * k + s.matchStart ? s.matchLength : 0;
        EXPECT_GT(inDictionary, more.size() / 2);
    }
}

// A dictionary shorter than the incoming repeat offsets (a dictionary file may carry any): the
// repeat tests must neither read before the dictionary's content (the address sanitizer watches
// the exact-size buffer) nor beyond the window, nor emit such a distance.
TEST(LazyAttached, TinyDictionaryAndFarRepeatOffsets) {
    const Bytes input = corpusSlice("dickens", 9000000, scaled(20000));
    if (input.empty()) GTEST_SKIP() << "corpus not available";
    for (uint32_t far : {4u, 5u, 6u, 50u, 70000u}) {
        for (unsigned strategy : kLazyStrategies) {
            SCOPED_TRACE(std::string(strategyName(strategy)) + " offset " + std::to_string(far));
            Dictionary d(strategy, Bytes{'a', 'b', 'c'});
            MatchHarness h(lazyParams(strategy, 5, 4, 20));
            h.attach(d.harness);
            ASSERT_NE(h.state().attachedDict, nullptr);
            h.rep[0] = far;
            h.rep[1] = far + 1;
            const auto runs = feedAll(h, input.data(), input.size());
            expectAllReplay(runs);
            EXPECT_EQ(runs[0].mode, dictModeAttached);
        }
    }
}

// With an attached dictionary the same input compresses with fewer literals than without.
TEST(LazyAttached, DictionaryLowersLiterals) {
    const Bytes dict = corpusSlice("xml", 1000000, scaled(65536));
    const Bytes input = corpusSlice("xml", 1000000 + scaled(16384), scaled(65536));
    if (dict.empty() || input.empty()) GTEST_SKIP() << "corpus not available";
    for (unsigned strategy : kLazyStrategies) {
        SCOPED_TRACE(strategyName(strategy));
        Dictionary d(strategy, dict);
        MatchHarness with(lazyParams(strategy, 5, 4, 20));
        with.attach(d.harness);
        const auto runsWith = feedAll(with, input.data(), input.size());
        expectAllReplay(runsWith);
        MatchHarness without(lazyParams(strategy, 5, 4, 20));
        const auto runsWithout = feedAll(without, input.data(), input.size());
        expectAllReplay(runsWithout);
        EXPECT_LT(literalCount(runsWith) * 2, literalCount(runsWithout));
    }
}

}  // namespace
