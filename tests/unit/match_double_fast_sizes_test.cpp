// match_double_fast_sizes_test.cpp - the double-fast loops built for fixed table sizes behave as the general ones.
//
// Levels 3 and 4 on large inputs (short width 5, long/short table logs 17/16 and 18/18) run loops
// with the table sizes fixed at compile time; other sizes read them at run time. Each case runs
// for both fixed sizes and for a size pair handled at run time, with and without an external
// segment: the sequences, and the table cells found through the general hash of the parameters,
// must be the same in every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

struct Sizes {
    unsigned hashLog, chainLog;
    const char* name;
};
// 17/16 and 18/18 have loops of their own; 16/15 goes through the run-time sizes.
const Sizes kSizes[] = {{17, 16, "17/16"}, {18, 18, "18/18"}, {16, 15, "16/15 (run time)"}};

VORN_LevelParams paramsFor(const Sizes& s) {
    return levelParams(strategyDoubleFast, 21, s.hashLog, s.chainLog, 5, 0);
}

Bytes text(const char* str) { return Bytes(str, str + std::strlen(str)); }

uint32_t longCell(const MatchFinderState& ms, const uint8_t* p) { return ms.primaryTable[hash8(p, ms.params.hashLog)]; }
uint32_t shortCell(const MatchFinderState& ms, const uint8_t* p) { return ms.secondaryTable[hash5(p, ms.params.chainLog)]; }
uint32_t indexOf(const MatchFinderState& ms, const uint8_t* p) { return windowIndexOf(ms.window, p); }

struct Seq {
    size_t literalLength, matchLength;
    uint32_t offsetValue;
    bool operator==(const Seq&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seq& s) {
    return os << "{ll " << s.literalLength << ", ml " << s.matchLength << ", ov " << s.offsetValue << "}";
}
std::vector<Seq> seqsOf(const BlockRun& run) {
    std::vector<Seq> out;
    for (const ReplayedSequence& s : run.replay.sequences) out.push_back({s.literalLength, s.matchLength, s.offsetValue});
    return out;
}

// R R tail, with or without a dictionary in front (which makes the block run in external mode):
// one match of 16 at distance 16 starting at 16, then the four insertions after it land in the
// cells the general hashes name: the examined position + 2 in both tables, 30 in the long one,
// 31 in the short one. Without a dictionary position 0 is not examined, so the match is found at
// 17 and extended back (inserted: 19); with one, position 0 is examined and the match is found
// at 16 itself (inserted: 18).
TEST(DoubleFastSizes, MatchAndInsertionCellsAtEveryTableSize) {
    const Bytes r = randomBytes(16, 7);
    const Bytes data = concatBytes({r, r, text("0123456789abcdef")});
    const Bytes dict = randomBytes(4096, 8);
    for (const Sizes& sizes : kSizes) {
        for (bool external : {false, true}) {
            SCOPED_TRACE(std::string(sizes.name) + (external ? " external" : " no dictionary"));
            MatchHarness h(paramsFor(sizes));
            if (external) h.loadDictionary(dict.data(), dict.size(), dictFillFast);
            auto runs = h.feed(data.data(), data.size());
            ASSERT_EQ(runs.size(), 1u);
            ASSERT_EQ(runs[0].mode, external ? dictModeExternal : dictModeNone);
            ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
            EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{16, 16, 16 + 3}}));
            const MatchFinderState& ms = h.state();
            const uint8_t* d = data.data();
            const size_t inside = external ? 18 : 19;
            EXPECT_EQ(longCell(ms, d + inside), indexOf(ms, d + inside));
            EXPECT_EQ(shortCell(ms, d + inside), indexOf(ms, d + inside));
            EXPECT_EQ(longCell(ms, d + 30), indexOf(ms, d + 30));
            EXPECT_EQ(shortCell(ms, d + 31), indexOf(ms, d + 31));
        }
    }
}

// A candidate in the external segment whose match runs on into the prefix, found through the
// cells filled by the dictionary load, at every table size.
TEST(DoubleFastSizes, MatchAcrossTheSegmentEndAtEveryTableSize) {
    const Bytes dict = randomBytes(4096, 30);
    const Bytes p = randomBytes(64, 31);
    const Bytes input = concatBytes({p, randomBytes(1000, 32), Bytes(dict.end() - 50, dict.end()), p,
                                     randomBytes(100, 33)});
    for (const Sizes& sizes : kSizes) {
        SCOPED_TRACE(sizes.name);
        MatchHarness h(paramsFor(sizes));
        h.loadDictionary(dict.data(), dict.size(), dictFillComplete);
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeExternal);
        ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
        bool found = false;
        for (const ReplayedSequence& s : runs[0].replay.sequences)
            if (s.matchStart == 1064 && s.matchLength >= 114) found = true;
        EXPECT_TRUE(found);
    }
}

// Real data through a buffer switch (the second half runs in external mode): every sequence
// rebuilds the input, and the repeat offsets carried out of each block are the ones the
// sequences imply.
TEST(DoubleFastSizes, CorpusAcrossTwoBuffersAtEveryTableSize) {
    const Bytes first = corpusSlice("dickens", 2000000, scaled(300000));
    const Bytes second = corpusSlice("dickens", 2000000 + first.size() / 2, scaled(300000));
    for (const Sizes& sizes : kSizes) {
        SCOPED_TRACE(sizes.name);
        MatchHarness h(paramsFor(sizes));
        for (const Bytes* part : {&first, &second}) {
            auto runs = h.feed(part->data(), part->size());
            for (const BlockRun& run : runs) {
                ASSERT_TRUE(run.replay.ok) << "block at " << run.blockStart << ": " << run.replay.error;
                EXPECT_EQ(repeatOffsetMismatch(run, true), "") << "block at " << run.blockStart;
            }
            if (part == &second) {
                EXPECT_EQ(runs[0].mode, dictModeExternal);
                EXPECT_GT(runs[0].replay.matchBytes, runs[0].blockSize / 4);
            }
        }
    }
}

// When the external segment is out of reach the external entry point runs the no-dictionary loop
// of the same table size: both give the same sequences, offsets and tables.
TEST(DoubleFastSizes, SegmentOutOfReachMatchesTheNoDictionaryLoop) {
    const Bytes old = phraseSoup(4000, 60);
    const Bytes input = phraseSoup(4096, 61);
    for (const Sizes& sizes : kSizes) {
        SCOPED_TRACE(sizes.name);
        VORN_LevelParams params = paramsFor(sizes);
        params.windowLog = 10;
        MatchHarness a(params), b(params);
        for (MatchHarness* h : {&a, &b}) {
            h->feed(old.data(), old.size(), 1024);
            h->append(input.data(), input.size());
            h->compressBlock(input.data(), 1024);
        }
        const BlockRun ra = a.compressBlock(input.data() + 1024, 1024, compressBlockDoubleFastExternal);
        const BlockRun rb = b.compressBlock(input.data() + 1024, 1024, compressBlockDoubleFast);
        ASSERT_EQ(ra.mode, dictModeExternal);
        ASSERT_TRUE(ra.replay.ok) << ra.replay.error;
        EXPECT_FALSE(ra.replay.sequences.empty());
        EXPECT_EQ(seqsOf(ra), seqsOf(rb));
        EXPECT_EQ(std::vector<uint32_t>(ra.repAfter, ra.repAfter + 3),
                  std::vector<uint32_t>(rb.repAfter, rb.repAfter + 3));
        EXPECT_TRUE(std::equal(a.state().primaryTable, a.state().primaryTable + (size_t(1) << sizes.hashLog),
                               b.state().primaryTable));
        EXPECT_TRUE(std::equal(a.state().secondaryTable, a.state().secondaryTable + (size_t(1) << sizes.chainLog),
                               b.state().secondaryTable));
    }
}

}  // namespace
