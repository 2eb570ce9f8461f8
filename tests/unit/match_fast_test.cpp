// match_fast_test.cpp - the fast strategy: exact sequences on small inputs, replay on real data, tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"
#include "support/sequence_replay.h"

namespace {

using namespace vorn;
using namespace vorn::test;
using Bytes = std::vector<uint8_t>;

VORN_LevelParams fastParams(unsigned minMatch = 4, unsigned targetLength = 0, unsigned hashLog = 16,
                            unsigned windowLog = 20) {
    return levelParams(strategyFast, windowLog, hashLog, 16, minMatch, targetLength);
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Every block rebuilds exactly and the written-back offsets agree with a decoder's.
void expectSound(const std::vector<BlockRun>& runs, const std::string& what) {
    for (const BlockRun& run : runs) {
        ASSERT_TRUE(run.replay.ok) << what << " block at " << run.blockStart << ": " << run.replay.error;
        EXPECT_EQ(repeatOffsetMismatch(run, true), "") << what << " block at " << run.blockStart;
    }
}

size_t matchedBytes(const std::vector<BlockRun>& runs) {
    size_t n = 0;
    for (const BlockRun& r : runs) n += r.replay.matchBytes;
    return n;
}

struct Seq {
    size_t literalLength, matchLength;
    uint32_t offsetValue;
    bool operator==(const Seq&) const = default;
};
std::vector<Seq> seqsOf(const BlockRun& run) {
    std::vector<Seq> out;
    for (const ReplayedSequence& s : run.replay.sequences) out.push_back({s.literalLength, s.matchLength, s.offsetValue});
    return out;
}
std::ostream& operator<<(std::ostream& os, const Seq& s) {
    return os << "{ll " << s.literalLength << ", ml " << s.matchLength << ", ov " << s.offsetValue << "}";
}

uint32_t cellFor(const MatchFinderState& ms, const uint8_t* p) {
    return ms.primaryTable[hashPosition(p, ms.params.hashLog, ms.params.minMatch)];
}
uint32_t indexOf(const MatchFinderState& ms, const uint8_t* p) { return windowIndexOf(ms.window, p); }

// ---- Exact behaviour on hand-made blocks (first block of a fresh window, repeat offsets 1, 4, 8) ----

TEST(FastExact, RepeatAtSecondPositionStartsOneByteEarlier) {
    // p0 = 1 (the block starts at the prefix start), the repeat offset 1 is tested at p2 = 3; the
    // byte before also repeats, so the match starts at 2 and is one byte longer.
    Bytes data = text("x");
    data.insert(data.end(), 30, 'A');
    const Bytes tail = text("0123456789abcdef");
    data.insert(data.end(), tail.begin(), tail.end());
    MatchHarness h(fastParams());
    auto runs = h.feed(data.data(), data.size());
    ASSERT_EQ(runs.size(), 1u);
    expectSound(runs, "repeat");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{2, 29, 1}}));
    EXPECT_EQ(runs[0].trailing, 16u);
    // offset 4 was beyond reach (1) at the block start: disabled and written back as saved.
    EXPECT_EQ(runs[0].repAfter[0], 1u);
    EXPECT_EQ(runs[0].repAfter[1], 4u);
    EXPECT_EQ(runs[0].repAfter[2], 8u);
}

TEST(FastExact, HashMatchAtP0ExtendsBackwardsAndInsertsInsideTheMatch) {
    // R R tail: p0 visits 1, 3, ..., 17; at 17 the candidate is position 1 (position 0 was never
    // hashed), and the match extends back to 16 but not below the prefix start.
    const Bytes r = randomBytes(16, 7);
    const Bytes data = concatBytes({r, r, text("0123456789abcdef")});
    MatchHarness h(fastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "explicit");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{16, 16, 16 + 3}}));
    EXPECT_EQ(runs[0].trailing, 16u);
    EXPECT_EQ(runs[0].repAfter[0], 16u);
    EXPECT_EQ(runs[0].repAfter[1], 1u);
    EXPECT_EQ(runs[0].repAfter[2], 8u);
    const MatchFinderState& ms = h.state();
    EXPECT_EQ(cellFor(ms, data.data() + 19), indexOf(ms, data.data() + 19));  // iteration's p0 + 2
    EXPECT_EQ(cellFor(ms, data.data() + 30), indexOf(ms, data.data() + 30));  // match end - 2
}

TEST(FastExact, MatchFoundAtP1InsertsIterationStartPlusTwo) {
    // R 'x' R tail: at p0 = 17 position 0 was never hashed, so the match is found at p1 = 18
    // (candidate 1) and extends back to 17. The insertion inside the match is p0 + 2 = 19, not
    // p1 + 2 = 20 (no other step ever visits 19 or 20).
    const Bytes r = randomBytes(16, 9);
    const Bytes data = concatBytes({r, text("x"), r, text("0123456789abcdef")});
    MatchHarness h(fastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "at p1");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{17, 16, 17 + 3}}));
    const MatchFinderState& ms = h.state();
    EXPECT_EQ(cellFor(ms, data.data() + 19), indexOf(ms, data.data() + 19));
    EXPECT_NE(cellFor(ms, data.data() + 20), indexOf(ms, data.data() + 20));
}

TEST(FastExact, ImmediateRepeatSwapsOffsets) {
    // a a b g b b c: a match at distance 16, then b at distance 24, which ends where the data
    // repeats at the previous offset (16): that third sequence has no literals and repeat code 0
    // (stored offset value 1), which with no literals names the second offset.
    const Bytes a = randomBytes(16, 11), b = randomBytes(16, 12), g = randomBytes(8, 15), c = randomBytes(16, 13);
    const Bytes data = concatBytes({a, a, b, g, b, b, c});
    MatchHarness h(fastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "immediate repeat");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{16, 16, 16 + 3}, {24, 16, 24 + 3}, {0, 16, 1}}));
    EXPECT_EQ(runs[0].replay.sequences[2].distance, 16u);
    EXPECT_EQ(runs[0].repAfter[0], 16u);
    EXPECT_EQ(runs[0].repAfter[1], 24u);
    EXPECT_EQ(runs[0].repAfter[2], 8u);
}

TEST(FastExact, ShortBlocksGiveNoSequence) {
    // All-equal bytes find a repeat at the first iteration whenever one runs at all.
    struct Row {
        size_t size;
        bool atPrefixStart;
        bool expectSequence;
    };
    const Row rows[] = {{10, true, false}, {11, true, true}, {9, false, false}, {10, false, true}};
    for (const Row& row : rows) {
        const Bytes data(64, 'a');
        MatchHarness h(fastParams());
        const size_t lead = row.atPrefixStart ? 0 : 16;
        h.append(data.data(), lead + row.size);
        if (lead) h.compressBlock(data.data(), lead);
        const BlockRun run = h.compressBlock(data.data() + lead, row.size);
        ASSERT_TRUE(run.replay.ok) << run.replay.error;
        EXPECT_EQ(run.replay.sequences.empty(), !row.expectSequence) << "size " << row.size;
        if (!row.expectSequence) {
            EXPECT_EQ(run.trailing, row.size);
        }
    }
}

TEST(FastExact, OutOfReachOffsetsAreSavedAndWrittenBack) {
    struct Row {
        uint32_t in[3];
        uint32_t out[3];
    };
    // First block: reach = 1 at p0 = 1.
    const Row rows[] = {
        {{1, 4, 8}, {1, 4, 8}},   // only offset 2 disabled: both come back unchanged
        {{5, 6, 8}, {5, 5, 8}},   // both disabled: the old offset 1 is written into both
        {{1, 1, 8}, {1, 1, 8}},
    };
    for (const Row& row : rows) {
        const Bytes data = randomBytes(9, 3);
        MatchHarness h(fastParams());
        std::memcpy(h.rep, row.in, sizeof h.rep);
        auto runs = h.feed(data.data(), data.size());
        EXPECT_TRUE(runs[0].replay.sequences.empty());
        EXPECT_EQ(runs[0].trailing, 9u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[0].repAfter[i], row.out[i]) << "in " << row.in[0] << "," << row.in[1];
    }
}

TEST(FastExact, SkipGrowsWithPendingLiterals) {
    // On random data nothing matches; the table holds exactly the positions the step rule visits:
    // two per iteration (p0, p0 + 1), step ((p0 - anchor) >> 7) + stride. The expected table is
    // built by writing those positions in order (later ones win a shared cell).
    struct Row {
        unsigned targetLength;
        size_t stride;
    };
    const Row rows[] = {{0, 2}, {1, 2}, {3, 4}, {40, 41}};
    const size_t n = 3000;
    const unsigned log = 16;
    const Bytes data = randomBytes(n, 21);
    for (const Row& row : rows) {
        MatchHarness h(fastParams(4, row.targetLength, log));
        auto runs = h.feed(data.data(), n);
        ASSERT_TRUE(runs[0].replay.sequences.empty());
        std::vector<uint32_t> expected(size_t(1) << log);
        for (size_t p0 = 1; p0 + 1 < n - 8; p0 += (p0 >> 7) + row.stride) {
            expected[hash4(data.data() + p0, log)] = uint32_t(p0 + 1);  // index = position + 1
            expected[hash4(data.data() + p0 + 1, log)] = uint32_t(p0 + 2);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), h.state().primaryTable))
            << "targetLength " << row.targetLength;
    }
}

TEST(FastExact, MinMatch3SearchesLikeMinMatch4) {
    const Bytes data = phraseSoup(scaled(40000), 5);
    MatchHarness h3(fastParams(3)), h4(fastParams(4));
    auto r3 = h3.feed(data.data(), data.size());
    auto r4 = h4.feed(data.data(), data.size());
    expectSound(r3, "minMatch 3");
    ASSERT_EQ(r3.size(), r4.size());
    for (size_t i = 0; i < r3.size(); ++i) {
        EXPECT_EQ(seqsOf(r3[i]), seqsOf(r4[i]));
        EXPECT_GE(r3[i].replay.shortestMatch, 4u);
    }
}

// ---- Replay on real and synthetic data ----

struct CorpusRow {
    const char* file;
    size_t offset;
    unsigned minMatch, targetLength, hashLog, windowLog;
    size_t blockSize;
    double minMatchedFraction;
};

TEST(FastReplay, CorpusSlicesRebuildExactly) {
    const CorpusRow rows[] = {
        {"dickens", 1000000, 4, 0, 14, 19, 131072, 0.35},
        {"dickens", 3000000, 6, 0, 16, 20, 131072, 0.30},
        {"xml", 200000, 5, 0, 15, 18, 131072, 0.60},
        {"nci", 5000000, 7, 0, 17, 21, 131072, 0.70},
        {"ooffice", 1000000, 3, 0, 13, 17, 131072, 0.15},
        {"ooffice", 3000000, 4, 4, 12, 16, 65536, 0.05},  // negative level: acceleration
        {"xml", 1000000, 4, 0, 12, 10, 1024, 0.30},       // 1 KiB window and blocks
        {"dickens", 5000000, 5, 0, 14, 17, 10007, 0.30},  // odd block size
    };
    for (const CorpusRow& row : rows) {
        const Bytes data = corpusSlice(row.file, row.offset, scaled(393216));
        ASSERT_FALSE(data.empty()) << row.file;
        MatchHarness h(fastParams(row.minMatch, row.targetLength, row.hashLog, row.windowLog));
        auto runs = h.feed(data.data(), data.size(), row.blockSize);
        const std::string what = std::string(row.file) + " minMatch " + std::to_string(row.minMatch);
        expectSound(runs, what);
        EXPECT_GT(double(matchedBytes(runs)), row.minMatchedFraction * double(data.size())) << what;
        for (const BlockRun& r : runs) {
            EXPECT_EQ(r.mode, dictModeNone);
            EXPECT_LE(r.replay.longestDistance, size_t(1) << row.windowLog) << what;
        }
    }
}

TEST(FastReplay, SyntheticInputs) {
    const size_t n = scaled(131072);
    const Bytes random = randomBytes(n, 1);
    const Bytes head = randomBytes(70000, 2);
    struct Row {
        const char* name;
        Bytes data;
        double minMatched, maxMatched;
    };
    const Row rows[] = {
        {"all equal", Bytes(n, 0x5A), 0.99, 1.0},
        {"random", random, 0.0, 0.01},
        {"phrases", phraseSoup(n, 3), 0.5, 1.0},
        {"period 7", [&] { Bytes b(n); for (size_t i = 0; i < n; ++i) b[i] = uint8_t("abcdefg"[i % 7]); return b; }(),
         0.99, 1.0},
        {"long literal run", concatBytes({head, Bytes(head.begin(), head.begin() + 4000)}), 0.05, 0.06},
    };
    for (const Row& row : rows) {
        MatchHarness h(fastParams(4, 0, 15, 17));
        auto runs = h.feed(row.data.data(), row.data.size());
        expectSound(runs, row.name);
        const double f = double(matchedBytes(runs)) / double(row.data.size());
        EXPECT_GE(f, row.minMatched) << row.name;
        EXPECT_LE(f, row.maxMatched) << row.name;
    }
}

TEST(FastReplay, LongLengthsAreFlagged) {
    {
        const Bytes same(131072, 'q');
        MatchHarness h(fastParams());
        auto runs = h.feed(same.data(), same.size());
        expectSound(runs, "all equal");
        EXPECT_EQ(h.store().longLengthKind, uint32_t(longLengthMatch));
    }
    {
        const Bytes head = randomBytes(70000, 4);
        const Bytes data = concatBytes({head, Bytes(head.begin(), head.begin() + 4000)});
        MatchHarness h(fastParams());
        auto runs = h.feed(data.data(), data.size());
        expectSound(runs, "long literals");
        ASSERT_EQ(runs[0].replay.sequences.size(), 1u);
        EXPECT_EQ(runs[0].replay.sequences[0].literalLength, 70000u);
        EXPECT_EQ(h.store().longLengthKind, uint32_t(longLengthLiteral));
    }
}

// ---- External segment ----

TEST(FastExternal, MatchRunsAcrossTheSegmentEnd) {
    const Bytes dict = randomBytes(4096, 30);
    const Bytes p = randomBytes(64, 31);
    // The input repeats the dictionary's last 50 bytes, then its own first 64: one match that
    // reaches the end of the external segment and continues at the prefix start.
    const Bytes input = concatBytes({p, randomBytes(1000, 32), Bytes(dict.end() - 50, dict.end()), p,
                                     randomBytes(100, 33)});
    MatchHarness h(fastParams());
    h.loadDictionary(dict.data(), dict.size(), dictFillComplete);
    auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeExternal);
    expectSound(runs, "across");
    bool found = false;
    for (const ReplayedSequence& s : runs[0].replay.sequences)
        if (s.matchStart == 1064 && s.matchLength >= 114) found = true;
    EXPECT_TRUE(found);
}

TEST(FastExternal, RepeatStraddlingTheSegmentEndIsRejected) {
    // The memory after the dictionary holds bytes that agree with the input: reading the 4 bytes
    // of a repeat candidate within 3 bytes of the segment end would "find" a false match there.
    const Bytes dict = randomBytes(4096, 40);
    const Bytes fake = text("FAKE");
    const Bytes memory = concatBytes({dict, fake});
    struct Row {
        uint32_t offset;
        bool accepted;
    };
    const Row rows[] = {{5, true}, {4, false}, {3, false}, {2, false}};
    for (const Row& row : rows) {
        // Input byte 1..4 = memory[4097 - offset ..]; byte 0 differs from FAKE[0] and from byte 5.
        Bytes input = text("q");
        input.insert(input.end(), memory.begin() + (4097 - row.offset), memory.begin() + (4101 - row.offset));
        const Bytes rest = concatBytes({text("r"), randomBytes(60, 41)});
        input.insert(input.end(), rest.begin(), rest.end());
        MatchHarness h(fastParams());
        h.loadDictionary(memory.data(), dict.size(), dictFillFast);
        h.rep[0] = row.offset;
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeExternal);
        expectSound(runs, "straddle");
        const auto seqs = seqsOf(runs[0]);
        const bool repeatAt1 = !seqs.empty() && seqs[0] == Seq{1, 4, 1};
        EXPECT_EQ(repeatAt1, row.accepted) << "offset " << row.offset;
    }
}

TEST(FastExternal, ZeroRepeatOffsetNeverMatchesItself) {
    // A zero offset (as a job that must not reuse earlier offsets may pass) would make every
    // position "repeat" itself.
    const Bytes dict = randomBytes(2048, 50);
    const Bytes input = randomBytes(2000, 51);
    MatchHarness h(fastParams());
    h.loadDictionary(dict.data(), dict.size(), dictFillFast);
    h.rep[0] = 0;
    h.rep[1] = 0;
    auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeExternal);
    ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
    EXPECT_TRUE(runs[0].replay.sequences.empty());
}

TEST(FastExternal, SegmentOutOfReachBehavesAsNoDictionary) {
    // windowLog 10: from the second 1 KiB block on, the external segment is beyond the window.
    const Bytes old = phraseSoup(4000, 60);
    const Bytes input = phraseSoup(4096, 61);
    const auto params = fastParams(5, 0, 12, 10);
    MatchHarness a(params), b(params);
    for (MatchHarness* h : {&a, &b}) {
        h->feed(old.data(), old.size(), 1024);
        h->append(input.data(), input.size());
        h->compressBlock(input.data(), 1024);
    }
    const BlockRun ra = a.compressBlock(input.data() + 1024, 1024, compressBlockFastExternal);
    const BlockRun rb = b.compressBlock(input.data() + 1024, 1024, compressBlockFast);
    ASSERT_EQ(ra.mode, dictModeExternal);
    ASSERT_TRUE(ra.replay.ok) << ra.replay.error;
    EXPECT_FALSE(ra.replay.sequences.empty());
    EXPECT_EQ(seqsOf(ra), seqsOf(rb));
    EXPECT_EQ(std::vector<uint32_t>(ra.repAfter, ra.repAfter + 3), std::vector<uint32_t>(rb.repAfter, rb.repAfter + 3));
    const size_t cells = size_t(1) << params.hashLog;
    EXPECT_TRUE(std::equal(a.state().primaryTable, a.state().primaryTable + cells, b.state().primaryTable));
}

TEST(FastExternal, CorpusAcrossTwoBuffers) {
    const Bytes first = corpusSlice("dickens", 2000000, scaled(200000));
    const Bytes second = corpusSlice("dickens", 2000000 + first.size() / 2, scaled(200000));
    MatchHarness h(fastParams(4, 0, 15, 18));
    auto r1 = h.feed(first.data(), first.size());
    expectSound(r1, "first buffer");
    auto r2 = h.feed(second.data(), second.size());
    expectSound(r2, "second buffer");
    EXPECT_EQ(r2[0].mode, dictModeExternal);
    // The second buffer starts where the first one's second half lies: it must match into it.
    EXPECT_GT(r2[0].replay.matchBytes, r2[0].blockSize / 2);
}

// ---- Attached dictionary ----

TEST(FastAttached, CorpusWithDictionary) {
    const Bytes dict = corpusSlice("xml", 100000, 32768);
    const Bytes input = corpusSlice("xml", 100000 + 16384, scaled(200000));
    for (unsigned minMatch : {4u, 5u, 6u, 7u}) {
        const auto params = fastParams(minMatch, 0, 14, 18);
        MatchHarness d(params, false);
        d.loadDictionary(dict.data(), dict.size(), dictFillComplete);
        MatchHarness h(params);
        h.attach(d);
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        expectSound(runs, "attached minMatch " + std::to_string(minMatch));
        // The input's first 16 KiB are the dictionary's second half.
        bool intoDict = false;
        for (const ReplayedSequence& s : runs[0].replay.sequences)
            if (s.distance > s.matchStart) intoDict = true;
        EXPECT_TRUE(intoDict);
        EXPECT_GT(runs[0].replay.matchBytes, runs[0].blockSize / 2);
    }
}

TEST(FastAttached, DictionaryIsConsultedOnlyWithoutAPrefixCandidate) {
    // Stride 64 (targetLength 64): positions 0, 64, 128 ... are visited. The dictionary holds W; the
    // input holds W at 128. With a colliding 4-byte string at 64, the prefix candidate at 128 is
    // present but wrong, so the block skips W without asking the dictionary.
    const unsigned hashLog = 10;
    const Bytes dict = randomBytes(90, 70);
    const Bytes w(dict.begin() + 30, dict.begin() + 70);  // 40 bytes, all inserted by the fill
    Bytes collider;
    const size_t target = hash4(w.data(), hashLog);
    for (uint64_t seed = 1;; ++seed) {
        Bytes c = randomBytes(4, 1000 + seed);
        if (hash4(c.data(), hashLog) == target && c != Bytes(w.begin(), w.begin() + 4)) {
            collider = c;
            break;
        }
    }
    for (bool collide : {false, true}) {
        Bytes input = randomBytes(256, 71);
        const Bytes at64 = collide ? collider : randomBytes(4, 72);
        std::copy(at64.begin(), at64.end(), input.begin() + 64);
        std::copy(w.begin(), w.end(), input.begin() + 128);
        const auto params = fastParams(4, 64, hashLog, 17);
        MatchHarness d(params, false);
        d.loadDictionary(dict.data(), dict.size(), dictFillComplete);
        MatchHarness h(params);
        h.attach(d);
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        expectSound(runs, "collision");
        EXPECT_EQ(runs[0].replay.sequences.empty(), collide) << (collide ? "with" : "without") << " collider";
    }
}

TEST(FastAttached, ShortBlockLeavesOffsets) {
    const Bytes dict = randomBytes(1000, 80);
    const Bytes input = randomBytes(8, 81);
    MatchHarness d(fastParams(), false);
    d.loadDictionary(dict.data(), dict.size(), dictFillFast);
    MatchHarness h(fastParams());
    h.attach(d);
    h.rep[0] = 900;
    h.rep[1] = 901;
    auto runs = h.feed(input.data(), input.size());
    EXPECT_TRUE(runs[0].replay.sequences.empty());
    EXPECT_EQ(runs[0].trailing, 8u);
    EXPECT_EQ(runs[0].repAfter[0], 900u);
    EXPECT_EQ(runs[0].repAfter[1], 901u);
}

// ---- Table fill ----

std::set<uint32_t> tableValues(const MatchFinderState& ms) {
    std::set<uint32_t> s;
    for (size_t i = 0; i < (size_t(1) << ms.params.hashLog); ++i)
        if (ms.primaryTable[i]) s.insert(ms.primaryTable[i]);
    return s;
}

TEST(FastFill, FastModeWritesEveryThirdPositionCompleteFillsEmptyCells) {
    // 300 random positions in 2^20 cells: no collisions, so the values show which positions went in.
    const size_t n = 300;
    const Bytes dict = randomBytes(n, 90);
    MatchHarness fast(fastParams(4, 0, 20)), complete(fastParams(4, 0, 20));
    fast.loadDictionary(dict.data(), n, dictFillFast);
    complete.loadDictionary(dict.data(), n, dictFillComplete);
    std::set<uint32_t> every3, all;
    for (size_t p = 0; p + 9 < n; p += 3) {  // ip + 3 < end - 6
        every3.insert(uint32_t(p + 1));
        for (size_t k = 0; k < 3; ++k) all.insert(uint32_t(p + k + 1));
    }
    EXPECT_EQ(tableValues(fast.state()), every3);
    EXPECT_EQ(tableValues(complete.state()), all);
    EXPECT_EQ(fast.state().nextToInsert, uint32_t(n + 1));
}

TEST(FastFill, CompleteModeNeverOverwritesAndKeepsEveryThirdPosition) {
    // Crowded table (2^12 cells for 20000 positions): complete mode adds the in-between positions only to empty cells,
    // so every cell the fast mode writes holds the same value in both modes.
    const Bytes dict = corpusSlice("dickens", 0, 20000);
    const auto params = fastParams(5, 0, 12);
    MatchHarness fast(params), complete(params);
    fast.loadDictionary(dict.data(), dict.size(), dictFillFast);
    complete.loadDictionary(dict.data(), dict.size(), dictFillComplete);
    size_t extra = 0;
    for (size_t i = 0; i < (size_t(1) << params.hashLog); ++i) {
        const uint32_t f = fast.state().primaryTable[i], c = complete.state().primaryTable[i];
        if (f) {
            EXPECT_EQ(c, f) << "cell " << i;
        } else if (c) {
            ++extra;
            EXPECT_NE((c - 1) % 3, 0u);
        }
    }
    EXPECT_GT(extra, 0u);
}

}  // namespace
