// match_double_fast_test.cpp - the double-fast strategy: exact sequences, table updates, replay, fills.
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

// Arguments are ordered by how often the tests change them, not as levelParams takes them, so
// check positions when adding one. hashLog sizes the long table (primaryTable) and chainLog the
// short one (secondaryTable), each with 1 << log cells.
VORN_LevelParams dfastParams(unsigned minMatch = 4, unsigned targetLength = 0, unsigned hashLog = 16,
                             unsigned chainLog = 16, unsigned windowLog = 20) {
    return levelParams(strategyDoubleFast, windowLog, hashLog, chainLog, minMatch, targetLength);
}

// The terminating zero is left out, because strlen gives the length.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

void expectSound(const std::vector<BlockRun>& runs, const std::string& what) {
    for (const BlockRun& run : runs) {
        ASSERT_TRUE(run.replay.ok) << what << " block at " << run.blockStart << ": " << run.replay.error;
        EXPECT_EQ(repeatOffsetMismatch(run, true), "") << what << " block at " << run.blockStart;
    }
}

// Adds up bytes covered by matches, without literals, so dividing by the input size gives the
// matched fraction that the replay tests bound.
size_t matchedBytes(const std::vector<BlockRun>& runs) {
    size_t n = 0;
    for (const BlockRun& r : runs) n += r.replay.matchBytes;
    return n;
}

// What the exact tests compare. offsetValue is the coded offset: 1 means the first repeat offset,
// and a plain distance d is written d + 3, so distance 16 appears as 19. Trailing literals belong
// to no sequence and are checked separately through BlockRun::trailing.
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

// A cell keeps only the last position written to it. Equality with indexOf(ms, p) therefore shows
// that p was inserted and not overwritten since, while inequality alone may also come from a later
// position with the same hash.
uint32_t longCell(const MatchFinderState& ms, const uint8_t* p) { return ms.primaryTable[hash8(p, ms.params.hashLog)]; }
// The short hash depends on minMatch as well as on the table log, so the cell has to be looked up
// with the parameters the state was built with.
uint32_t shortCell(const MatchFinderState& ms, const uint8_t* p) {
    return ms.secondaryTable[hashPosition(p, ms.params.chainLog, ms.params.minMatch)];
}
uint32_t indexOf(const MatchFinderState& ms, const uint8_t* p) { return windowIndexOf(ms.window, p); }

// Collects the distinct indices held by a table. Zero counts as an empty cell and is skipped; a
// position lost to a collision is missing from the result, so exact comparisons need a table much
// larger than the number of insertions.
std::set<uint32_t> values(const uint32_t* table, unsigned log) {
    std::set<uint32_t> s;
    for (size_t i = 0; i < (size_t(1) << log); ++i)
        if (table[i]) s.insert(table[i]);
    return s;
}

// ---- Exact behaviour on hand-made blocks (first block of a fresh window, repeat offsets 1, 4, 8) ----

TEST(DoubleFastExact, LongMatchAndTheFourInsertionsAfterIt) {
    // R R tail: position 0 is never examined, so the long candidate appears at 17 (position 1)
    // and the match extends back to 16. Afterwards current + 2 (19) is in both tables, the end - 2
    // (30) only in the long table and the end - 1 (31) only in the short table.
    const Bytes r = randomBytes(16, 7);
    // Layout: r at 0..15, r again at 16..31, tail at 32..47. The tail ends the match at 32 and
    // supplies the bytes that the hashes at 30 and 31 read beyond it.
    const Bytes data = concatBytes({r, r, text("0123456789abcdef")});
    MatchHarness h(dfastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "long");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{16, 16, 16 + 3}}));
    EXPECT_EQ(runs[0].trailing, 16u);
    // Starting from 1, 4, 8, the new distance 16 goes in front and the old first offset 1 moves to
    // second place. The third slot keeps its 8; the displaced 4 is not shifted into it.
    EXPECT_EQ(std::vector<uint32_t>(runs[0].repAfter, runs[0].repAfter + 3), (std::vector<uint32_t>{16, 1, 8}));
    const MatchFinderState& ms = h.state();
    const uint8_t* d = data.data();
    EXPECT_EQ(longCell(ms, d + 19), indexOf(ms, d + 19));
    EXPECT_EQ(shortCell(ms, d + 19), indexOf(ms, d + 19));
    EXPECT_EQ(longCell(ms, d + 30), indexOf(ms, d + 30));
    // Together with the opposite check on 31, this shows that the two insertions near the match
    // end go to one table each.
    EXPECT_NE(shortCell(ms, d + 30), indexOf(ms, d + 30));
    EXPECT_EQ(shortCell(ms, d + 31), indexOf(ms, d + 31));
    EXPECT_NE(longCell(ms, d + 31), indexOf(ms, d + 31));
}

// At position 1 the repeat offset is tried one byte ahead: the bytes from 2 equal those from 1 at
// distance 1. The A run covers 1..30, so the match is 2..30, 29 bytes after the two literals "x"
// and "A". Using a repeat offset leaves the offsets as they were.
TEST(DoubleFastExact, RepeatAtNextPosition) {
    Bytes data = text("x");
    data.insert(data.end(), 30, 'A');
    const Bytes tail = text("0123456789abcdef");
    data.insert(data.end(), tail.begin(), tail.end());
    MatchHarness h(dfastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "repeat");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{2, 29, 1}}));
    EXPECT_EQ(std::vector<uint32_t>(runs[0].repAfter, runs[0].repAfter + 3), (std::vector<uint32_t>{1, 4, 8}));
}

TEST(DoubleFastExact, LongMatchAtNextPositionBeatsALongerShortMatch) {
    // Position 59 (end - 1 of the M match) is in the short table only. At 99 the bytes of 59..79
    // recur: a short match of 21 bytes at distance 40. But 100..107 agree with 81..88 (8 bytes,
    // latest long entry for those bytes), so the match taken is at 100, distance 19, length 8.
    const Bytes r0 = randomBytes(10, 101), m = randomBytes(20, 102), r1 = randomBytes(10, 103),
                n = randomBytes(20, 104), r2 = randomBytes(10, 105), r3 = randomBytes(20, 106);
    // Start positions: r0 0, m 10, r1 30, m 40, n 60, Q 80, the first 8 bytes of n 81, r2 89, the
    // last byte of m 99, n 100, r3 120.
    const Bytes data = concatBytes({r0, m, r1, m, n, text("Q"), Bytes(n.begin(), n.begin() + 8), r2,
                                    Bytes(m.end() - 1, m.end()), n, r3});
    // The positions and distances used in this test hold only for this layout, so a changed piece
    // length should stop here first.
    ASSERT_EQ(data.size(), 140u);
    MatchHarness h(dfastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "look-ahead");
    // The third match covers 100..107 from 81..88. The rest of n, 108..119, then follows without
    // literals as a 12-byte match from 68, distance 40. Taking the short match at 99 would have
    // given one 21-byte sequence instead of these last two.
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{40, 20, 30 + 3}, {21, 8, 21 + 3}, {11, 8, 19 + 3}, {0, 12, 40 + 3}}));
}

TEST(DoubleFastExact, ConfirmedShortCandidateWritesTheNextLongCell) {
    // U (6 bytes) recurs at 40 with different bytes after it: a short match is taken, and the long
    // cell of 41 (looked at for a long match one ahead) holds 41 although 41 is never examined.
    const Bytes u = randomBytes(6, 111);
    // U lies at 10..15 and 40..45, hence distance 30. Its 6 bytes are too few for the 8-byte
    // candidate at 40, so only the short table can find it.
    const Bytes data = concatBytes({randomBytes(10, 112), u, randomBytes(24, 113), u, randomBytes(24, 114)});
    MatchHarness h(dfastParams());
    auto runs = h.feed(data.data(), data.size());
    expectSound(runs, "short");
    EXPECT_EQ(seqsOf(runs[0]), (std::vector<Seq>{{40, 6, 30 + 3}}));
    EXPECT_EQ(longCell(h.state(), data.data() + 41), indexOf(h.state(), data.data() + 41));
    EXPECT_NE(shortCell(h.state(), data.data() + 41), indexOf(h.state(), data.data() + 41));
}

TEST(DoubleFastExact, SkipIgnoresTargetLength) {
    // Random data: every examined position goes into both tables; the step is
    // 1 + (pending literals >> 8) whatever targetLength says. The expected tables are built by
    // writing exactly those positions in order (later ones win a shared cell).
    const size_t n = 3000;
    const unsigned log = 16;
    const Bytes data = randomBytes(n, 121);
    std::vector<uint32_t> expectLong(size_t(1) << log), expectShort(size_t(1) << log);
    size_t visited = 0;
    // No match is found, so the pending literals at ip are ip itself: the step is 1 up to 255, 2
    // from 256, 3 from 512. Position 0 is skipped, the last 8 bytes are not examined, and the
    // stored index is the position plus 1.
    for (size_t ip = 1; ip < n - 8; ip += (ip >> 8) + 1, ++visited) {
        expectLong[hash8(data.data() + ip, log)] = uint32_t(ip + 1);
        expectShort[hash4(data.data() + ip, log)] = uint32_t(ip + 1);
    }
    // Guards the expected tables against being nearly empty, which would make the comparison below
    // say little.
    ASSERT_GT(visited, 700u);
    for (unsigned targetLength : {0u, 1u, 50u}) {
        MatchHarness h(dfastParams(4, targetLength, log, log));
        auto runs = h.feed(data.data(), n);
        // A match would restart the literal count and insert further positions, so the tables
        // built above are valid only when there is none.
        ASSERT_TRUE(runs[0].replay.sequences.empty());
        EXPECT_TRUE(std::equal(expectLong.begin(), expectLong.end(), h.state().primaryTable))
            << "targetLength " << targetLength;
        EXPECT_TRUE(std::equal(expectShort.begin(), expectShort.end(), h.state().secondaryTable))
            << "targetLength " << targetLength;
    }
}

TEST(DoubleFastExact, ShortBlocksGiveNoSequence) {
    struct Row {
        size_t size;
        bool atPrefixStart;
        bool expectSequence;
    };
    // With equal bytes, any examined position gives a match, so the rows probe the loop limits
    // alone. A block is examined up to size - 8, and at the prefix start position 0 is skipped:
    // size 9 there leaves nothing (1 < 1 fails), size 10 leaves position 1. Away from the prefix
    // start, size 8 leaves nothing and size 9 leaves position 0.
    const Row rows[] = {{9, true, false}, {10, true, true}, {8, false, false}, {9, false, true}};
    for (const Row& row : rows) {
        const Bytes data(64, 'a');
        MatchHarness h(dfastParams());
        const size_t lead = row.atPrefixStart ? 0 : 16;
        h.append(data.data(), lead + row.size);
        // Sixteen earlier bytes in the same window put the tested block away from the prefix
        // start, so its own first byte can be examined.
        if (lead) h.compressBlock(data.data(), lead);
        const BlockRun run = h.compressBlock(data.data() + lead, row.size);
        ASSERT_TRUE(run.replay.ok) << run.replay.error;
        EXPECT_EQ(run.replay.sequences.empty(), !row.expectSequence) << "size " << row.size;
        if (!row.expectSequence) {
            EXPECT_EQ(run.trailing, row.size);
        }
    }
}

TEST(DoubleFastExact, OutOfReachOffsetsAreSavedAndWrittenBack) {
    struct Row {
        uint32_t in[3];
        uint32_t out[3];
    };
    // The first position to examine would be 1, so only offset 1 is within reach, and 9 bytes
    // leave nothing to search. In the first row 4 is set aside and comes back. In the second both
    // are out of reach and the first one, 5, ends up in both slots. The third offset comes back as
    // it was handed in.
    const Row rows[] = {{{1, 4, 8}, {1, 4, 8}}, {{5, 6, 8}, {5, 5, 8}}, {{1, 1, 9}, {1, 1, 9}}};
    for (const Row& row : rows) {
        const Bytes data = randomBytes(9, 3);
        MatchHarness h(dfastParams());
        // Offsets must be set before feed, since the block takes them from the harness and leaves
        // its results in repAfter.
        std::memcpy(h.rep, row.in, sizeof h.rep);
        auto runs = h.feed(data.data(), data.size());
        EXPECT_TRUE(runs[0].replay.sequences.empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[0].repAfter[i], row.out[i]);
    }
}

// A minMatch of 3 is accepted but must not lead to 3-byte matches: both settings have to choose
// the same sequences block by block, none shorter than 4.
TEST(DoubleFastExact, MinMatch3SearchesLikeMinMatch4) {
    const Bytes data = phraseSoup(scaled(40000), 5);
    MatchHarness h3(dfastParams(3)), h4(dfastParams(4));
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

TEST(DoubleFastReplay, CorpusSlicesRebuildExactly) {
    // One replay setup. minMatchedFraction is a lower bound on the share of input covered by
    // matches; without it a search that finds nothing would still replay correctly.
    struct Row {
        const char* file;
        size_t offset;
        unsigned minMatch, hashLog, chainLog, windowLog;
        size_t blockSize;
        double minMatchedFraction;
    };
    // The rows cover minMatch 3 to 7 and table logs from 10 to 18. The one with windowLog 10 and
    // 1024-byte blocks makes the input far outgrow its window, and 9973-byte blocks start at
    // uneven positions.
    const Row rows[] = {
        {"dickens", 1000000, 5, 17, 16, 20, 131072, 0.45},
        {"xml", 300000, 6, 16, 15, 19, 131072, 0.75},
        {"nci", 9000000, 4, 18, 17, 21, 131072, 0.80},
        {"ooffice", 2000000, 7, 15, 14, 18, 131072, 0.20},
        {"ooffice", 4000000, 3, 12, 11, 17, 131072, 0.20},
        {"dickens", 7000000, 4, 12, 10, 10, 1024, 0.30},
        {"xml", 4000000, 5, 14, 13, 17, 9973, 0.60},
    };
    for (const Row& row : rows) {
        const Bytes data = corpusSlice(row.file, row.offset, scaled(393216));
        ASSERT_FALSE(data.empty()) << row.file;
        MatchHarness h(dfastParams(row.minMatch, 0, row.hashLog, row.chainLog, row.windowLog));
        auto runs = h.feed(data.data(), data.size(), row.blockSize);
        const std::string what = std::string(row.file) + " minMatch " + std::to_string(row.minMatch);
        expectSound(runs, what);
        EXPECT_GT(double(matchedBytes(runs)), row.minMatchedFraction * double(data.size())) << what;
        // Replay could rebuild the input from a match beyond the window too, so the distance is
        // bounded separately: with windowLog 10 it may not exceed 1024.
        for (const BlockRun& r : runs) EXPECT_LE(r.replay.longestDistance, size_t(1) << row.windowLog) << what;
    }
}

// Each input has both a lower and an upper bound, so missed matches and matches where hardly any
// should exist both fail. The long literal run is 70000 random bytes followed by a copy of the
// first 4000: 4000 / 74000 is about 0.054, and the lower bound of 0.05 requires 3700 matched
// bytes. The distance of 70000 fits the 131072-byte window.
TEST(DoubleFastReplay, SyntheticInputs) {
    const size_t n = scaled(131072);
    const Bytes head = randomBytes(70000, 2);
    struct Row {
        const char* name;
        Bytes data;
        double minMatched, maxMatched;
    };
    const Row rows[] = {
        {"all equal", Bytes(n, 0x00), 0.99, 1.0},
        {"random", randomBytes(n, 1), 0.0, 0.01},
        {"phrases", phraseSoup(n, 3), 0.5, 1.0},
        {"period 5", [&] { Bytes b(n); for (size_t i = 0; i < n; ++i) b[i] = uint8_t("vwxyz"[i % 5]); return b; }(),
         0.99, 1.0},
        {"long literal run", concatBytes({head, Bytes(head.begin(), head.begin() + 4000)}), 0.05, 0.06},
    };
    for (const Row& row : rows) {
        MatchHarness h(dfastParams(4, 0, 15, 14, 17));
        auto runs = h.feed(row.data.data(), row.data.size());
        expectSound(runs, row.name);
        const double f = double(matchedBytes(runs)) / double(row.data.size());
        EXPECT_GE(f, row.minMatched) << row.name;
        EXPECT_LE(f, row.maxMatched) << row.name;
    }
}

// ---- External segment ----

TEST(DoubleFastExternal, MatchRunsAcrossTheSegmentEnd) {
    const Bytes dict = randomBytes(4096, 30);
    const Bytes p = randomBytes(64, 31);
    // The last 50 dictionary bytes land at 1064, followed by p. In index order the dictionary end
    // is followed by the input start, which is also p, so a match from 1064 can run 50 bytes in
    // the segment and 64 more in the prefix: 114.
    const Bytes input = concatBytes({p, randomBytes(1000, 32), Bytes(dict.end() - 50, dict.end()), p,
                                     randomBytes(100, 33)});
    MatchHarness h(dfastParams());
    h.loadDictionary(dict.data(), dict.size(), dictFillComplete);
    auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeExternal);
    expectSound(runs, "across");
    bool found = false;
    // Tested as at least 114, since the random bytes after p could agree by chance. The start must
    // be exactly 1064, even if the search first hits the repeated text further in and has to
    // extend back.
    for (const ReplayedSequence& s : runs[0].replay.sequences)
        if (s.matchStart == 1064 && s.matchLength >= 114) found = true;
    EXPECT_TRUE(found);
}

TEST(DoubleFastExternal, RepeatStraddlingTheSegmentEndIsRejected) {
    const Bytes dict = randomBytes(4096, 40);
    // FAKE sits in memory right behind the dictionary but is not part of it. A four-byte read that
    // runs over the segment end sees FAKE, whereas the stream continues there with the first input
    // byte, q.
    const Bytes memory = concatBytes({dict, text("FAKE")});
    struct Row {
        uint32_t offset;
        bool accepted;
    };
    // At input position 1 the source starts at 4097 - offset in the dictionary. Offset 5 reads
    // 4092..4095, the last four bytes, and is valid. Offset 4 reads 4093..4096, one byte too many,
    // and 3 and 2 run over by two and three.
    const Row rows[] = {{5, true}, {4, false}, {3, false}, {2, false}};
    for (const Row& row : rows) {
        Bytes input = text("q");
        // Copies what a read through the segment end would return, so for offsets 4, 3 and 2 a
        // plain four-byte comparison would succeed.
        input.insert(input.end(), memory.begin() + (4097 - row.offset), memory.begin() + (4101 - row.offset));
        // With offset 5 the source goes on to q after its four bytes. The r here differs from it
        // and ends the match at length 4.
        const Bytes rest = concatBytes({text("r"), randomBytes(60, 41)});
        input.insert(input.end(), rest.begin(), rest.end());
        MatchHarness h(dfastParams());
        // The size passed is that of dict, not of memory, which keeps FAKE outside the segment.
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

TEST(DoubleFastExternal, ZeroRepeatOffsetNeverMatchesItself) {
    const Bytes dict = randomBytes(2048, 50);
    const Bytes input = randomBytes(2000, 51);
    MatchHarness h(dfastParams());
    h.loadDictionary(dict.data(), dict.size(), dictFillFast);
    // At offset 0 a position would be compared with itself and agree. The data is random, so any
    // sequence at all would point to such a match.
    h.rep[0] = 0;
    h.rep[1] = 0;
    auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeExternal);
    ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
    EXPECT_TRUE(runs[0].replay.sequences.empty());
}

TEST(DoubleFastExternal, SegmentOutOfReachBehavesAsNoDictionary) {
    const Bytes old = phraseSoup(4000, 60);
    const Bytes input = phraseSoup(4096, 61);
    // A window of 1024 bytes is what puts the old buffer out of reach. The logs 12 and 11 must
    // agree with the shifts in the table comparisons at the end.
    const auto params = dfastParams(6, 0, 12, 11, 10);
    MatchHarness a(params), b(params);
    for (MatchHarness* h : {&a, &b}) {
        h->feed(old.data(), old.size(), 1024);
        h->append(input.data(), input.size());
        // Both harnesses compress the first 1024 bytes alike. The block after that starts a full
        // window into the new buffer, so no valid distance reaches the old one, and both start it
        // with equal tables and offsets.
        h->compressBlock(input.data(), 1024);
    }
    // The entry point is named explicitly, so identical states go through the external and the
    // no-dictionary function.
    const BlockRun ra = a.compressBlock(input.data() + 1024, 1024, compressBlockDoubleFastExternal);
    const BlockRun rb = b.compressBlock(input.data() + 1024, 1024, compressBlockDoubleFast);
    ASSERT_EQ(ra.mode, dictModeExternal);
    ASSERT_TRUE(ra.replay.ok) << ra.replay.error;
    EXPECT_FALSE(ra.replay.sequences.empty());
    EXPECT_EQ(seqsOf(ra), seqsOf(rb));
    EXPECT_EQ(std::vector<uint32_t>(ra.repAfter, ra.repAfter + 3), std::vector<uint32_t>(rb.repAfter, rb.repAfter + 3));
    // Comparing whole tables also catches differing insertions that happened not to change any
    // sequence in this block.
    EXPECT_TRUE(std::equal(a.state().primaryTable, a.state().primaryTable + (size_t(1) << 12), b.state().primaryTable));
    EXPECT_TRUE(
        std::equal(a.state().secondaryTable, a.state().secondaryTable + (size_t(1) << 11), b.state().secondaryTable));
}

TEST(DoubleFastExternal, CorpusAcrossTwoBuffers) {
    for (unsigned minMatch : {4u, 6u}) {
        const Bytes first = corpusSlice("nci", 1000000, scaled(200000));
        // The second slice starts in the middle of the first, so its opening part repeats the end
        // of the earlier buffer. Much of the first block can therefore match into the external
        // segment, which the half-block bound at the end relies on.
        const Bytes second = corpusSlice("nci", 1000000 + first.size() / 2, scaled(200000));
        MatchHarness h(dfastParams(minMatch, 0, 16, 15, 18));
        expectSound(h.feed(first.data(), first.size()), "first buffer");
        auto r2 = h.feed(second.data(), second.size());
        expectSound(r2, "second buffer");
        EXPECT_EQ(r2[0].mode, dictModeExternal);
        EXPECT_GT(r2[0].replay.matchBytes, r2[0].blockSize / 2);
    }
}

// ---- Attached dictionary ----

TEST(DoubleFastAttached, CorpusWithDictionary) {
    const Bytes dict = corpusSlice("dickens", 500000, 32768);
    // The input begins 16384 bytes into the dictionary's text, so its first 16384 bytes also stand
    // in the second half of the dictionary.
    const Bytes input = corpusSlice("dickens", 500000 + 16384, scaled(200000));
    for (unsigned minMatch : {4u, 5u, 6u, 7u}) {
        const auto params = dfastParams(minMatch, 0, 15, 14, 18);
        MatchHarness d(params, false);
        d.loadDictionary(dict.data(), dict.size(), dictFillComplete);
        MatchHarness h(params);
        h.attach(d);
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        expectSound(runs, "attached minMatch " + std::to_string(minMatch));
        bool intoDict = false;
        // A distance greater than the match start reaches back past the first input byte, and so
        // into the dictionary. This works because only the first block is looked at, where
        // matchStart equals the input position.
        for (const ReplayedSequence& s : runs[0].replay.sequences)
            if (s.distance > s.matchStart) intoDict = true;
        EXPECT_TRUE(intoDict);
        EXPECT_GT(runs[0].replay.matchBytes, runs[0].blockSize / 4);
    }
}

TEST(DoubleFastAttached, RepeatOffsetsIntoTheDictionary) {
    // Offsets handed in from a dictionary (reaching into its content) are used from the first
    // position on; a zero offset is never used.
    const Bytes dict = randomBytes(1000, 130);
    // Input byte 1.. repeats the dictionary from position 900: distance (1000 - 900) + 1 = 101.
    const Bytes input = concatBytes({text("z"), Bytes(dict.begin() + 900, dict.begin() + 964), randomBytes(40, 131)});
    for (uint32_t offset : {101u, 0u}) {
        MatchHarness d(dfastParams(), false);
        d.loadDictionary(dict.data(), dict.size(), dictFillFast);
        MatchHarness h(dfastParams());
        h.attach(d);
        h.rep[0] = offset;
        auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
        const auto seqs = seqsOf(runs[0]);
        if (offset) {
            ASSERT_FALSE(seqs.empty());
            // One literal z, then all 64 copied bytes through the first repeat offset, although
            // the source lies in the dictionary.
            EXPECT_EQ(seqs[0], (Seq{1, 64, 1}));
        } else {
            // The copied bytes may still be found through the tables, so sequences are allowed
            // here; only a distance of 0 is ruled out.
            for (const ReplayedSequence& s : runs[0].replay.sequences) EXPECT_NE(s.distance, 0u);
        }
    }
}

// Eight bytes leave no position to examine. Offsets 900 and 901 point into the 1000-byte
// dictionary and must come out unchanged for the next block, with all 8 bytes left as literals.
TEST(DoubleFastAttached, ShortBlockLeavesOffsets) {
    const Bytes dict = randomBytes(1000, 80);
    const Bytes input = randomBytes(8, 81);
    MatchHarness d(dfastParams(), false);
    d.loadDictionary(dict.data(), dict.size(), dictFillFast);
    MatchHarness h(dfastParams());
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

TEST(DoubleFastFill, ShortTableGetsEveryThirdPositionLongTableFillsEmptyCells) {
    // With tables of 1 << 20 cells for about 300 positions, collisions are unlikely enough that
    // the sets can be compared exactly.
    const size_t n = 300;
    const Bytes dict = randomBytes(n, 90);
    MatchHarness fast(dfastParams(4, 0, 20, 20)), complete(dfastParams(4, 0, 20, 20));
    fast.loadDictionary(dict.data(), n, dictFillFast);
    complete.loadDictionary(dict.data(), n, dictFillComplete);
    std::set<uint32_t> every3, all;
    // A group of three is filled only if its last position still has 8 bytes to hash. With n = 300
    // the last p is 288 (290 <= 292, but 293 is not): 97 positions in every3, and 291 in all. The
    // + 1 turns a position into its index.
    for (size_t p = 0; p + 2 <= n - 8; p += 3) {
        every3.insert(uint32_t(p + 1));
        for (size_t k = 0; k < 3; ++k) all.insert(uint32_t(p + k + 1));
    }
    EXPECT_EQ(values(fast.state().secondaryTable, 20), every3);
    EXPECT_EQ(values(fast.state().primaryTable, 20), every3);
    EXPECT_EQ(values(complete.state().secondaryTable, 20), every3);
    EXPECT_EQ(values(complete.state().primaryTable, 20), all);
}

// Small tables force many collisions here. Complete mode puts the two positions between the
// regular ones only into empty long cells, and a regular position overwrites them later, so each
// cell filled in fast mode must hold the same value in both.
TEST(DoubleFastFill, CompleteModeKeepsTheFastModeCells) {
    const Bytes dict = corpusSlice("xml", 0, 20000);
    const auto params = dfastParams(6, 0, 12, 11);
    MatchHarness fast(params), complete(params);
    fast.loadDictionary(dict.data(), dict.size(), dictFillFast);
    complete.loadDictionary(dict.data(), dict.size(), dictFillComplete);
    EXPECT_TRUE(std::equal(fast.state().secondaryTable, fast.state().secondaryTable + (size_t(1) << 11),
                           complete.state().secondaryTable));
    size_t extra = 0;
    for (size_t i = 0; i < (size_t(1) << 12); ++i) {
        const uint32_t f = fast.state().primaryTable[i], c = complete.state().primaryTable[i];
        if (f) {
            EXPECT_EQ(c, f) << "cell " << i;
        } else if (c) {
            ++extra;
            // c - 1 is the position. A cell that fast mode left empty was not hit by a multiple of
            // 3, so what complete mode put there has to be one of the positions in between.
            EXPECT_NE((c - 1) % 3, 0u);
        }
    }
    // Without any extra cell the loop would also pass if complete mode did no more than fast mode.
    EXPECT_GT(extra, 0u);
}

}  // namespace
