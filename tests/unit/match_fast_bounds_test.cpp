// match_fast_bounds_test.cpp - the fast and double-fast finders at the edges of what a match may reference.
//
// Each case puts a candidate or a repeat position exactly on a bound (the window floor inside an
// external segment, the last bytes of a segment or of an attached dictionary, the first byte of
// a segment, of a dictionary, of the prefix) and one index inside it, and checks which match
// the block gets. The memory next to each bound holds bytes that agree with the input, so a
// finder that reads one byte too far "finds" a longer or an earlier match there, and the replay
// of the block (which only knows the bytes a match may reference) or the expected sequence
// shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"

namespace {

using namespace vorn;
using namespace vorn::test;
using Bytes = std::vector<uint8_t>;

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

VORN_LevelParams paramsOf(unsigned strategy, unsigned windowLog = 19, unsigned logs = 16) {
    return levelParams(strategy, windowLog, logs, logs, 4);
}

const char* nameOf(unsigned strategy) { return strategy == strategyFast ? "fast" : "double-fast"; }

// ---- Repeat positions in an external segment cut by the window floor ----

// The segment is a first buffer of 12000 random bytes, the block a second buffer of 3000; the
// window of 8 KiB ends inside the segment. Nothing is in the tables, so only the repeat test at
// ip + 1 can match. The repeat offset makes the repeat index t at block position 100, and the 32
// bytes from index t on (segment or block, as a decoder sees them) are copied to block position
// 101: the repeat is taken at the first position whose repeat index is allowed.
TEST(FastBounds, ExternalRepeatOneIndexEitherSide) {
    const Bytes segment = randomBytes(12000, 30);
    const Bytes block = randomBytes(3000, 31);
    const size_t d = 100;
    struct Row {
        const char* name;
        bool fromFloor;  // t relative to the window floor (lowest), else to the segment end
        int delta;
        size_t takenAt;  // the position whose repeat test at +1 succeeds
    };
    const Row rows[] = {
        {"window floor itself", true, 0, d + 1},     {"just above the floor", true, 1, d},
        {"4 below the segment end", false, -4, d},   {"3 below the segment end", false, -3, d + 3},
        {"1 below the segment end", false, -1, d + 1}, {"prefix start", false, 0, d},
    };
    for (unsigned strategy : {unsigned(strategyFast), unsigned(strategyDoubleFast)}) {
        for (const Row& row : rows) {
            const std::string what = std::string(nameOf(strategy)) + ", " + row.name;
            const auto params = paramsOf(strategy, 13, 12);
            MatchHarness probe(params);
            probe.append(segment.data(), segment.size());
            probe.append(block.data(), block.size());
            const SearchWindow& w = probe.state().window;
            const uint32_t prefixIndex = w.prefixIndex;
            const uint32_t lowest = lowestMatchIndex(probe.state(), windowIndexOf(w, block.data() + block.size()));
            ASSERT_GT(lowest, w.lowIndex) << what;
            ASSERT_LT(lowest + 100, prefixIndex) << what;
            const uint32_t t = uint32_t(int64_t(row.fromFloor ? lowest : prefixIndex) + row.delta);
            Bytes input = block;
            for (size_t i = 0; i < 32; ++i) {
                const uint32_t index = t + uint32_t(i);
                input[d + 1 + i] = index < prefixIndex ? w.extIndexBase[index] : input[index - prefixIndex];
            }
            MatchHarness h(params);
            h.append(segment.data(), segment.size());
            h.append(input.data(), input.size());
            const uint32_t offset = prefixIndex + uint32_t(d) + 1 - t;
            h.rep[0] = offset;
            h.rep[1] = 4;
            const BlockRun run = h.compressBlock(input.data(), input.size());
            ASSERT_EQ(run.mode, dictModeExternal) << what;
            ASSERT_TRUE(run.replay.ok) << what << ": " << run.replay.error;
            ASSERT_FALSE(run.replay.sequences.empty()) << what;
            const ReplayedSequence& first = run.replay.sequences[0];
            EXPECT_EQ(first.offsetValue, 1u) << what;
            EXPECT_EQ(first.distance, offset) << what;
            EXPECT_EQ(first.matchStart, row.takenAt + 1) << what;
        }
    }
}

// ---- Repeat positions at the end of an attached dictionary ----

// The dictionary's buffer goes on with "FAKE" after its content; input bytes 1..4 repeat the 4
// bytes starting `offset` - 1 bytes before the dictionary's end, so for offsets 4, 3 and 2
// the compared bytes would run into "FAKE". Only offset 5 (all 4 bytes in the dictionary) may
// be taken.
TEST(FastBounds, AttachedRepeatStraddlingTheDictionaryEndIsRejected) {
    const Bytes dict = randomBytes(4096, 40);
    const Bytes memory = concatBytes({dict, text("FAKE")});
    struct Row {
        uint32_t offset;
        bool accepted;
    };
    const Row rows[] = {{5, true}, {4, false}, {3, false}, {2, false}};
    for (unsigned strategy : {unsigned(strategyFast), unsigned(strategyDoubleFast)}) {
        for (const Row& row : rows) {
            const std::string what = std::string(nameOf(strategy)) + ", offset " + std::to_string(row.offset);
            Bytes input = text("q");
            input.insert(input.end(), memory.begin() + (4097 - row.offset), memory.begin() + (4101 - row.offset));
            const Bytes rest = concatBytes({text("r"), randomBytes(60, 41)});
            input.insert(input.end(), rest.begin(), rest.end());
            MatchHarness d(paramsOf(strategy), false);
            d.loadDictionary(memory.data(), dict.size(), dictFillComplete);
            MatchHarness h(paramsOf(strategy));
            h.attach(d);
            h.rep[0] = row.offset;
            auto runs = h.feed(input.data(), input.size());
            ASSERT_EQ(runs[0].mode, dictModeAttached) << what;
            ASSERT_TRUE(runs[0].replay.ok) << what << ": " << runs[0].replay.error;
            const auto& seqs = runs[0].replay.sequences;
            const bool repeatAt1 =
                !seqs.empty() && seqs[0].literalLength == 1 && seqs[0].matchLength == 4 && seqs[0].offsetValue == 1;
            EXPECT_EQ(repeatAt1, row.accepted) << what;
            if (!row.accepted) {
                for (const ReplayedSequence& s : seqs) EXPECT_NE(s.matchStart, 1u) << what;
            }
        }
    }
}

// ---- Backward extension stops at the start of the candidate's segment ----

// The block holds 300 random bytes, a byte b, then bytes copied from the start of a segment
// (the attached dictionary, the external segment, the part of the external segment inside the
// window, or the prefix itself); b also sits just before that segment start in memory. The
// match is found a few bytes into the copy and extended backwards: it must stop at the copy's
// first byte, never take b. A copy of 64 bytes gives double-fast a long match, one of 7 bytes
// a short one.
TEST(FastBounds, BackwardExtensionStopsAtTheSegmentStart) {
    enum Where { dictionaryStart, externalStart, windowFloor, prefixStart };
    struct Row {
        const char* name;
        Where where;
    };
    const Row rows[] = {{"attached dictionary start", dictionaryStart},
                        {"external segment start", externalStart},
                        {"window floor in the external segment", windowFloor},
                        {"prefix start", prefixStart}};
    const uint8_t b = 0xB7;
    const size_t copyAt = 301;  // block position of the copy's first byte; b at 300
    for (unsigned strategy : {unsigned(strategyFast), unsigned(strategyDoubleFast)}) {
        for (size_t copyLength : {size_t(64), size_t(7)}) {
            for (const Row& row : rows) {
                const std::string what =
                    std::string(nameOf(strategy)) + ", " + row.name + ", copy of " + std::to_string(copyLength);
                // Segment memory: b, then 6000 random bytes (the segment proper starts after b).
                Bytes segMemory = concatBytes({Bytes(1, b), randomBytes(6000, 50)});
                // Block memory: b, then the block (the prefix starts after b).
                Bytes blockMemory = concatBytes({Bytes(1, b), randomBytes(800, 51)});
                uint8_t* const block = blockMemory.data() + 1;
                const size_t blockSize = 800;
                block[copyAt - 1] = b;
                MatchHarness d(paramsOf(strategy), false);
                MatchHarness h(row.where == windowFloor ? paramsOf(strategy, 12) : paramsOf(strategy));
                const uint8_t* source = nullptr;  // the copied segment start
                switch (row.where) {
                    case dictionaryStart:
                        d.loadDictionary(segMemory.data() + 1, 6000, dictFillComplete);
                        h.attach(d);
                        source = segMemory.data() + 1;
                        break;
                    case externalStart:
                        h.loadDictionary(segMemory.data() + 1, 6000, dictFillComplete);
                        source = segMemory.data() + 1;
                        break;
                    case windowFloor: {
                        // The segment is given to the window and its tables filled without marking it
                        // a dictionary, so the 4 KiB window cuts it. The segment's first byte gets
                        // index 1, the block follows at 6001: the floor lies at block end - 4096.
                        const uint32_t floorIndex = uint32_t(1 + 6000 + blockSize - 4096);
                        source = segMemory.data() + floorIndex;  // segment byte of index i: segMemory[i]
                        segMemory[floorIndex - 1] = b;
                        h.append(segMemory.data() + 1, 6000);
                        ASSERT_EQ(h.state().window.prefixIndex, 1u) << what;
                        fillTablesForDictionary(h.state(), segMemory.data() + 1 + 6000, dictFillComplete);
                        h.state().nextToInsert = windowEndIndex(h.state().window);
                        // The short table holds every third position only; make sure the three
                        // above the floor are there, so a short copy is found whatever the skip.
                        if (strategy == strategyDoubleFast)
                            for (uint32_t k = 1; k <= 3; ++k)
                                h.state().secondaryTable[hash4(source + k, h.state().params.chainLog)] = floorIndex + k;
                        break;
                    }
                    case prefixStart:
                        h.loadDictionary(segMemory.data() + 1, 6000, dictFillComplete);
                        source = block;
                        break;
                }
                std::memcpy(block + copyAt, source, copyLength);
                block[copyAt + copyLength] = uint8_t(source[copyLength] ^ 0xFF);
                h.append(block, blockSize);
                const BlockRun run = h.compressBlock(block, blockSize);
                ASSERT_EQ(run.mode, row.where == dictionaryStart ? dictModeAttached : dictModeExternal) << what;
                ASSERT_TRUE(run.replay.ok) << what << ": " << run.replay.error;
                const ReplayedSequence* copy = nullptr;
                for (const ReplayedSequence& s : run.replay.sequences)
                    if (s.matchStart + s.matchLength >= copyAt + copyLength && s.matchStart < copyAt + copyLength) copy = &s;
                ASSERT_NE(copy, nullptr) << what;
                EXPECT_EQ(copy->matchStart, copyAt) << what;
                EXPECT_EQ(copy->matchLength, copyLength) << what;
            }
        }
    }
}

// ---- Double-fast: the long look-ahead candidate at the window floor ----

// Block: random bytes; at 401, 40 bytes copied from the window floor's index t = lowest + delta
// of the external segment, and the 4 bytes from 400 also stand at 100. The long cell of the
// copied bytes is set to t. At 400 the short candidate (100) is confirmed, and the look-ahead at
// 401 finds t: an index at the floor itself is refused (the short match is taken), one above it
// is taken as a long match at 401.
TEST(FastBounds, DoubleFastLookAheadAtTheWindowFloor) {
    const Bytes segment = randomBytes(12000, 60);
    for (int delta : {0, 1}) {
        const std::string what = "delta " + std::to_string(delta);
        const auto params = paramsOf(strategyDoubleFast, 13, 16);
        Bytes input = randomBytes(3000, 62);
        MatchHarness h(params);
        h.append(segment.data(), segment.size());
        const uint32_t prefixIndex = windowEndIndex(h.state().window);
        const uint32_t blockEnd = prefixIndex + uint32_t(input.size());
        const uint32_t lowest = blockEnd - (uint32_t(1) << 13);
        const uint32_t t = lowest + uint32_t(delta);
        const uint8_t* const source = segment.data() + (t - 1);  // the segment starts at index 1
        std::copy(source, source + 40, input.begin() + 401);
        std::copy(input.begin() + 400, input.begin() + 404, input.begin() + 100);
        ASSERT_NE(input[104], input[404]) << what;  // the short match is 4 bytes long
        h.append(input.data(), input.size());
        ASSERT_EQ(h.state().window.prefixIndex, prefixIndex);
        ASSERT_EQ(lowestMatchIndex(h.state(), blockEnd), lowest);
        h.state().primaryTable[hash8(source, params.hashLog)] = t;
        const BlockRun run = h.compressBlock(input.data(), input.size());
        ASSERT_EQ(run.mode, dictModeExternal) << what;
        ASSERT_TRUE(run.replay.ok) << what << ": " << run.replay.error;
        ASSERT_FALSE(run.replay.sequences.empty()) << what;
        const ReplayedSequence& first = run.replay.sequences[0];
        if (delta == 0) {
            EXPECT_EQ(first.matchStart, 400u) << what;
            EXPECT_EQ(first.distance, 300u) << what;
        } else {
            EXPECT_EQ(first.matchStart, 401u) << what;
            EXPECT_EQ(first.distance, prefixIndex + 401 - t) << what;
            EXPECT_GE(first.matchLength, 40u) << what;
        }
    }
}

// ---- Short blocks in the dictionary modes ----

// With an external segment or an attached dictionary the scan starts at the block's first byte,
// so a block of 9 bytes is searched (one position, the repeat at +1), while one of 8 bytes or
// fewer produces no sequence and leaves the repeat offsets as they came. Data, segment and
// dictionary are all 'a': any search finds the repeat at offset 5 (whose 4 bytes at the first
// position lie wholly in the segment or dictionary, and whose match runs on into the block).
TEST(FastBounds, ShortBlocksInTheDictionaryModes) {
    const Bytes as(64, 'a');
    struct Row {
        size_t size;
        bool attached;
        bool expectSequence;
    };
    const Row rows[] = {{8, false, false}, {9, false, true}, {8, true, false}, {9, true, true}, {5, true, false}};
    for (unsigned strategy : {unsigned(strategyFast), unsigned(strategyDoubleFast)}) {
        for (const Row& row : rows) {
            const std::string what = std::string(nameOf(strategy)) + (row.attached ? ", attached" : ", external") +
                                     ", " + std::to_string(row.size) + " bytes";
            const Bytes dictMemory(as.begin(), as.begin() + 32);
            MatchHarness d(paramsOf(strategy), false);
            MatchHarness h(paramsOf(strategy));
            if (row.attached) {
                d.loadDictionary(dictMemory.data(), dictMemory.size(), dictFillComplete);
                h.attach(d);
            } else {
                h.loadDictionary(dictMemory.data(), dictMemory.size(), dictFillComplete);
            }
            h.rep[0] = 5;
            h.rep[1] = 6;
            auto runs = h.feed(as.data(), row.size);
            ASSERT_EQ(runs[0].mode, row.attached ? dictModeAttached : dictModeExternal) << what;
            ASSERT_TRUE(runs[0].replay.ok) << what << ": " << runs[0].replay.error;
            EXPECT_EQ(runs[0].replay.sequences.empty(), !row.expectSequence) << what;
            if (row.expectSequence) {
                const ReplayedSequence& s = runs[0].replay.sequences[0];
                EXPECT_EQ(s.literalLength, 1u) << what;
                EXPECT_EQ(s.matchLength, row.size - 1) << what;
                EXPECT_EQ(s.offsetValue, 1u) << what;
            } else {
                EXPECT_EQ(runs[0].trailing, row.size) << what;
                EXPECT_EQ(std::vector<uint32_t>(runs[0].repAfter, runs[0].repAfter + 3),
                          (std::vector<uint32_t>{5, 6, 8}))
                    << what;
            }
        }
    }
}

}  // namespace
