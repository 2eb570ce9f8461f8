// match_long_distance_test.cpp - long-distance matching: hash values, table order, generated matches, skipping, stretches.
#include "compress/match_long_distance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/error_private.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"
#include "support/sequence_replay.h"

namespace vorn {

// Found by argument-dependent lookup (internal linkage: this file only).
static bool operator==(const LongMatch& a, const LongMatch& b) {
    return a.offset == b.offset && a.literalLength == b.literalLength && a.matchLength == b.matchLength;
}
static std::ostream& operator<<(std::ostream& os, const LongMatch& m) {
    return os << "{offset " << m.offset << ", literals " << m.literalLength << ", length " << m.matchLength << "}";
}

namespace {

using test::BlockRun;
using test::MatchHarness;
using test::concatBytes;
using test::corpusSlice;
using test::randomBytes;
using test::scaled;

VORN_LdmParams ldmParams(unsigned windowLog, unsigned hashLog, unsigned bucketSizeLog, unsigned minMatch,
                         unsigned hashRateLog) {
    VORN_LdmParams p{};
    p.ldmFlag = 1;
    p.ldmHashLog = hashLog;
    p.ldmBucketSizeLog = bucketSizeLog;
    p.ldmMinMatch = minMatch;
    p.ldmHashRateLog = hashRateLog;
    p.ldmWindowLog = windowLog;
    return p;
}

// A long-match state with its table and a list, bound the way a context binds them.
struct LongMatchFixture {
    VORN_LdmParams params;
    std::vector<uint64_t> tables;
    std::vector<LongMatch> storage;
    LongMatchState state{};
    LongMatchList list{};

    explicit LongMatchFixture(const VORN_LdmParams& p, size_t capacity = 1 << 16)
        : params(p), tables(longMatchTableBytes(p) / 8 + 1), storage(capacity + 1) {
        uint8_t* const end = longMatchStateBindTables(state, p, reinterpret_cast<uint8_t*>(tables.data()));
        EXPECT_EQ(size_t(end - reinterpret_cast<uint8_t*>(tables.data())), longMatchTableBytes(p));
        longMatchStateReset(state, p);
        longMatchListBind(list, storage.data(), capacity);
    }

    // Gives the buffer to the window and generates over it.
    size_t feed(const uint8_t* src, size_t n) {
        longMatchWindowUpdate(state, src, n);
        return generateLongMatches(state, list, params, src, n);
    }
    size_t feed(const std::vector<uint8_t>& v) { return feed(v.data(), v.size()); }

    std::vector<LongMatch> matches() const {
        return std::vector<LongMatch>(list.matches + list.pos, list.matches + list.size);
    }
};


// Walks a list generated over all[start, end) (all: the input in index order, so distances can be
// checked across segments). "" when every match lies inside the input, is at least minLength long,
// reaches at most maxDistance back and copies bytes equal to its own.
std::string checkLongMatches(const std::vector<LongMatch>& list, const uint8_t* all, size_t start, size_t end,
                             size_t maxDistance, size_t minLength) {
    size_t pos = start;
    for (size_t i = 0; i < list.size(); ++i) {
        const LongMatch& m = list[i];
        const std::string at = "match " + std::to_string(i) + " ";
        pos += m.literalLength;
        if (pos + m.matchLength > end) return at + "runs past the input";
        if (m.matchLength < minLength) return at + "shorter than " + std::to_string(minLength);
        if (m.offset == 0 || m.offset > pos) return at + "offset " + std::to_string(m.offset) + " out of the buffer";
        if (m.offset > maxDistance) return at + "offset " + std::to_string(m.offset) + " beyond the window";
        if (std::memcmp(all + pos, all + pos - m.offset, m.matchLength) != 0)
            return at + "at " + std::to_string(pos) + " copies different bytes";
        pos += m.matchLength;
    }
    return "";
}

// ---- Rolling hash ----

TEST(LongMatchHash, KnownValues) {
    const uint8_t abcde[] = {'a', 'b', 'c', 'd', 'e'};
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(longHashOf(abcde, 4), 0xAE49F841FDCBBC0Aull);
    EXPECT_EQ(longHashOf(zeros, 4), 0x18298EE0F0AA6110ull);  // 10 * (P^3 + P^2 + P + 1)
    EXPECT_EQ(longHashOf(abcde, 0), 0u);
    EXPECT_EQ(longHashPower(1), 1u);
    EXPECT_EQ(longHashPower(2), kLongHashPrime);
    EXPECT_EQ(longHashPower(4), 0xF292987E7AA35A3Bull);
    EXPECT_EQ(longHashPower(64), 0x858F0DBB46D8744Bull);
    // "abcd" -> "bcde" in one step.
    EXPECT_EQ(longHashRoll(longHashOf(abcde, 4), 'a', 'e', longHashPower(4)), 0xCA4E2025490FF8F2ull);
}

TEST(LongMatchHash, RollingAgreesWithFreshHashAtEveryPosition) {
    const std::vector<uint8_t> data = concatBytes({corpusSlice("ooffice", 100000, 6000), randomBytes(2000, 3)});
    ASSERT_GT(data.size(), 5000u);
    for (unsigned k : {4u, 7u, 64u, 999u}) {
        SCOPED_TRACE(k);
        const uint64_t power = longHashPower(k);
        uint64_t h = longHashOf(data.data(), k);
        for (size_t i = 1; i + k <= data.size(); ++i) {
            h = longHashRoll(h, data[i - 1], data[i + k - 1], power);
            ASSERT_EQ(h, longHashOf(data.data() + i, k)) << "position " << i;
        }
    }
}

TEST(LongMatchHash, BucketChecksumAndTag) {
    struct Case {
        unsigned hashLog, bucketSizeLog, rateLog;
        uint64_t h;
        size_t bucket;
        uint32_t checksum;
        bool active;
    };
    const Case cases[] = {
        // 17 bucket bits; the 7 tag bits lie just below the checksum (bits 8..14).
        {20, 3, 7, 0x0123456789ABCDEFull, 0x246, 0x8ACF1357u, false},
        {20, 3, 7, 0x0123456789ABFFEFull, 0x246, 0x8ACF1357u, true},
        // 29 bucket bits leave 3 below the checksum: the tag is the low 7 bits.
        {30, 1, 7, 0x0123456789ABCDEFull, 0x2468AC, 0xF13579BDu, false},
        {30, 1, 7, 0x0123456789ABCDFFull, 0x2468AC, 0xF13579BFu, true},
        {16, 4, 24, 0x0123456789ABCDEFull, 0x12, 0x3456789Au, false},
        {16, 4, 24, 0x0123456789FFFFFFull, 0x12, 0x3456789Fu, true},
        // One bucket: bucket 0, the checksum is the top 32 bits; rate 0 makes every position active.
        {8, 8, 0, 0x0123456789ABCDEFull, 0, 0x01234567u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hashLog << "/" << c.bucketSizeLog << "/" << c.rateLog << " " << std::hex
                                        << c.h);
        const LongHashGeometry g = longHashGeometry(ldmParams(27, c.hashLog, c.bucketSizeLog, 64, c.rateLog));
        EXPECT_EQ(longHashBucket(c.h, g), c.bucket);
        EXPECT_EQ(longHashChecksum(c.h, g), c.checksum);
        EXPECT_EQ(longHashActive(c.h, g), c.active);
    }
}

// ---- Table ----

// Every active position of input without long repeats is inserted, in order, into its bucket at
// the bucket's fill counter, overwriting the oldest entry; the first byte has index 0.
TEST(LongMatchTable, InsertionOrderAndCyclicOverwrite) {
    struct Case {
        unsigned hashLog, bucketSizeLog, rateLog;
    };
    const Case cases[] = {{6, 6, 0}, {8, 2, 0}, {10, 3, 3}, {12, 4, 5}};
    const std::vector<uint8_t> data = randomBytes(3000, 11);
    const unsigned k = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hashLog << "/" << c.bucketSizeLog << "/" << c.rateLog);
        LongMatchFixture f(ldmParams(20, c.hashLog, c.bucketSizeLog, k, c.rateLog));
        ASSERT_EQ(f.feed(data), 0u);
        EXPECT_TRUE(f.matches().empty());

        // Model: positions 0 .. size - 16 (the last one still has 16 bytes after it).
        const LongHashGeometry g = longHashGeometry(f.params);
        const size_t bucketSize = size_t(1) << c.bucketSizeLog;
        std::vector<LongMatchEntry> entries(size_t(1) << c.hashLog, LongMatchEntry{0, 0});
        std::vector<unsigned> fill(longMatchBucketCount(f.params), 0);
        size_t active = 0;
        for (size_t pos = 0; pos + k <= data.size(); ++pos) {
            const uint64_t h = longHashOf(data.data() + pos, k);
            if (!longHashActive(h, g)) continue;
            ++active;
            const size_t b = longHashBucket(h, g);
            entries[b * bucketSize + fill[b]] = LongMatchEntry{uint32_t(pos), longHashChecksum(h, g)};
            fill[b] = unsigned((fill[b] + 1) % bucketSize);
        }
        if (c.rateLog == 0) {
            EXPECT_EQ(active, data.size() - k + 1);
        } else {
            EXPECT_LT(active, data.size() / 2);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(f.state.entries[i].offset, entries[i].offset) << "entry " << i;
            ASSERT_EQ(f.state.entries[i].checksum, entries[i].checksum) << "entry " << i;
        }
        for (size_t b = 0; b < fill.size(); ++b) ASSERT_EQ(f.state.bucketFill[b], fill[b]) << "bucket " << b;
    }
}

// Three copies of an 8-byte pattern in one bucket; at the third, both earlier copies match 8
// bytes forward. Equal totals keep the earlier slot; one more equal byte in front wins.
TEST(LongMatchTable, TieKeepsTheEarlierSlot) {
    struct Case {
        uint8_t beforeSecond;  // the byte in front of the second copy (the third has 0xE3 in front)
        LongMatch third;       // the match found at the third copy
    };
    const Case cases[] = {
        {0xE2, LongMatch{38, 11, 8}},  // tie: the first copy, in the earlier slot
        {0xE3, LongMatch{19, 10, 9}},  // the second copy extends one byte backwards
    };
    const uint8_t pattern[8] = {'l', 'o', 'n', 'g', 'w', 'o', 'r', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.beforeSecond));
        std::vector<uint8_t> data;
        auto distinct = [&data](uint8_t from, size_t n) {
            for (size_t i = 0; i < n; ++i) data.push_back(uint8_t(from + i));
        };
        data.push_back(0xE1);
        data.insert(data.end(), pattern, pattern + 8);  // first copy at 1
        data.push_back('a');
        distinct(0x20, 9);
        data.push_back(c.beforeSecond);                 // 19
        data.insert(data.end(), pattern, pattern + 8);  // second copy at 20
        data.push_back('b');
        distinct(0x40, 9);
        data.push_back(0xE3);                           // 38
        data.insert(data.end(), pattern, pattern + 8);  // third copy at 39
        data.push_back('c');
        distinct(0x60, 16);
        ASSERT_EQ(data[20], 'l');
        ASSERT_EQ(data[39], 'l');

        // One bucket of 256 slots, every position active: no slot is overwritten here.
        LongMatchFixture f(ldmParams(20, 8, 8, 8, 0));
        ASSERT_EQ(f.feed(data), 0u);
        const std::vector<LongMatch> got = f.matches();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (LongMatch{19, 20, 8}));  // the second copy matches the first
        EXPECT_EQ(got[1], c.third);                 // literals counted from the end of that match (28)
        EXPECT_EQ(checkLongMatches(got, data.data(), 0, data.size(), 1 << 20, 8), "");
    }
}

// Positions are inserted where no match is found, at the position where a match is found, and
// (when active) at every position the hash rolls through inside the match.
TEST(LongMatchTable, PositionsInsideAMatchAreInserted) {
    const std::vector<uint8_t> a = randomBytes(300, 14);
    const std::vector<uint8_t> data = concatBytes({a, a, randomBytes(16, 15)});
    LongMatchFixture f(ldmParams(20, 12, 3, 16, 0));
    ASSERT_EQ(f.feed(data), 0u);
    // Position 300's candidate is index 0, which is never accepted; 301 matches and extends back.
    ASSERT_EQ(f.matches(), (std::vector<LongMatch>{LongMatch{300, 300, 300}}));
    const LongHashGeometry g = longHashGeometry(f.params);
    for (size_t pos = 0; pos + 16 <= data.size(); ++pos) {
        const uint64_t h = longHashOf(data.data() + pos, 16);
        const LongMatchEntry* const slots = f.state.entries + (longHashBucket(h, g) << 3);
        bool found = false;
        for (size_t i = 0; i < 8; ++i) found = found || (slots[i].offset == pos && slots[i].checksum == longHashChecksum(h, g));
        EXPECT_TRUE(found) << "position " << pos << " not in its bucket";
    }
}

// The window's lowest index itself is out of reach: a candidate must lie strictly above it.
TEST(LongMatchGenerate, CandidateAtTheLowestIndexIsRefused) {
    const std::vector<uint8_t> x = randomBytes(64, 16);
    struct Case {
        size_t tail;     // bytes after the copy; the window (1024 bytes) starts at size - 1024
        bool found;
    };
    // Copy of x at 10 + 64 + 880 = 954; the input ends 1034 (low index 10, x's index) or 1033.
    const Case cases[] = {{16, false}, {15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::vector<uint8_t> data =
            concatBytes({randomBytes(10, 17), x, randomBytes(880, 18), x, randomBytes(c.tail, 19)});
        LongMatchFixture f(ldmParams(10, 16, 3, 64, 0));
        ASSERT_EQ(f.feed(data), 0u);
        EXPECT_EQ(f.state.window.lowIndex, data.size() - 1024);
        if (c.found) {
            EXPECT_EQ(f.matches(), (std::vector<LongMatch>{LongMatch{944, 954, 64}}));
        } else {
            EXPECT_TRUE(f.matches().empty());
        }
    }
}

// ---- Generation over real and synthetic data ----

// A slice of text, other data, then the text again: the repeat is found when the window reaches
// it, every match is genuine and within the window.
TEST(LongMatchGenerate, FarRepeatsAreGenuineAndWithinTheWindow) {
    const std::vector<uint8_t> text = corpusSlice("dickens", 2000000, scaled(400000));
    const std::vector<uint8_t> other = corpusSlice("xml", 0, scaled(3000000));
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(other.empty());
    const std::vector<uint8_t> data = concatBytes({text, other, text});
    const size_t distance = text.size() + other.size();
    struct Case {
        unsigned windowLog;
        bool reaches;
    };
    const Case cases[] = {{22, true}, {test::sanitizedRun() ? 19u : 21u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowLog);
        ASSERT_EQ(distance < (size_t(1) << c.windowLog), c.reaches);
        LongMatchFixture f(ldmParams(c.windowLog, c.windowLog - 7, 3, 64, 7), data.size() / 64);
        ASSERT_EQ(f.feed(data), 0u);
        const std::vector<LongMatch> got = f.matches();
        ASSERT_EQ(checkLongMatches(got, data.data(), 0, data.size(), size_t(1) << c.windowLog, 64), "");
        size_t pos = 0, farBytes = 0;
        for (const LongMatch& m : got) {
            pos += m.literalLength;
            if (m.offset == distance && pos >= distance) farBytes += m.matchLength;
            pos += m.matchLength;
        }
        if (c.reaches) {
            EXPECT_GT(farBytes, text.size() * 95 / 100);
        } else {
            EXPECT_EQ(farBytes, 0u);
        }
    }
}

// Chunks are 1 MiB: a chunk without matches passes its whole size on as literals of the next
// match, a chunk with matches its trailing bytes.
TEST(LongMatchGenerate, LiteralsCarryAcrossChunks) {
    const std::vector<uint8_t> a = randomBytes(100000, 1), b = randomBytes(100000, 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<LongMatch> expected;
    };
    const Case cases[] = {
        // a | 2.2 MB noise | a: chunks 0 and 1 find nothing.
        {"one far match", concatBytes({a, randomBytes(2200000, 3), a}), {LongMatch{2300000, 2300000, 100000}}},
        // a a | 2 MB noise | b b: chunk 0 leaves 800000 bytes after its match.
        {"match in the first and the third chunk",
         concatBytes({a, a, randomBytes(2000000, 4), b, b}),
         {LongMatch{100000, 100000, 100000}, LongMatch{100000, 2100000, 100000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LongMatchFixture f(ldmParams(22, 15, 3, 64, 7));
        ASSERT_EQ(f.feed(c.data), 0u);
        EXPECT_EQ(f.matches(), c.expected);
    }
}

TEST(LongMatchGenerate, FullListFailsUnlessAtAChunkBoundary) {
    const std::vector<uint8_t> a = randomBytes(5000, 5), b = randomBytes(5000, 6);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        size_t capacity;
        bool fails;
        size_t stored;
    };
    const Case cases[] = {
        {"two matches in one chunk, room for one", concatBytes({a, a, b, b}), 1, true, 1},
        {"two matches in one chunk, room for two", concatBytes({a, a, b, b}), 2, false, 2},
        // Full after the first chunk: the second chunk is not scanned.
        {"full at a chunk boundary", concatBytes({a, a, randomBytes(1100000, 7), b, b}), 1, false, 1},
        {"no room at all", concatBytes({a, a}), 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LongMatchFixture f(ldmParams(22, 12, 3, 64, 4), c.capacity);
        const size_t r = f.feed(c.data);
        if (c.fails) {
            EXPECT_EQ(errorCodeOf(r), errDestinationTooSmall);
        } else {
            EXPECT_EQ(r, 0u);
        }
        EXPECT_EQ(f.list.size, c.stored);
    }
}

// Input in a second buffer: the first becomes the external segment; a match may start there and
// run on into the new prefix, and distances count across both.
TEST(LongMatchGenerate, ExternalSegmentAndMatchesAcrossItsEnd) {
    const std::vector<uint8_t> a = randomBytes(40000, 8);
    const std::vector<uint8_t> first = concatBytes({randomBytes(30000, 9), std::vector<uint8_t>(a.begin(), a.begin() + 20000)});
    const std::vector<uint8_t> second =
        concatBytes({std::vector<uint8_t>(a.begin() + 20000, a.end()), randomBytes(50000, 10), a, randomBytes(100, 12)});
    LongMatchFixture f(ldmParams(22, 14, 3, 64, 4));
    ASSERT_EQ(f.feed(first), 0u);
    EXPECT_TRUE(f.matches().empty());
    longMatchListClear(f.list);
    ASSERT_EQ(f.feed(second), 0u);
    ASSERT_TRUE(windowHasExternalSegment(f.state.window));
    EXPECT_EQ(f.state.window.prefixIndex, first.size());

    const std::vector<uint8_t> all = concatBytes({first, second});
    const std::vector<LongMatch> got = f.matches();
    EXPECT_EQ(checkLongMatches(got, all.data(), first.size(), all.size(), 1 << 22, 64), "");
    // The copy of a at 30000 + 20000 + 20000 + 50000 ... as one match from the external segment.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (LongMatch{uint32_t(first.size() + 20000 + 50000 - 30000), 20000 + 50000, 40000}));
}

// Indices of the long-match window near 0xA0000000: the chunk start is rebased to 2^windowLog,
// entries move down with it (old ones become 0), and matching goes on.
TEST(LongMatchGenerate, IndexCorrection) {
    const std::vector<uint8_t> a = randomBytes(5000, 13);
    const std::vector<uint8_t> data = concatBytes({a, a});
    LongMatchFixture f(ldmParams(20, 16, 3, 64, 7));
    const uint32_t startIndex = 0x9FFFF000u;
    SearchWindow& w = f.state.window;
    w.indexBase = data.data() - startIndex;
    w.extIndexBase = w.indexBase;
    w.inputEnd = data.data() + data.size();
    w.prefixIndex = w.lowIndex = startIndex;
    const size_t lastBucket = longMatchBucketCount(f.params) - 1;
    LongMatchEntry* const slots = f.state.entries + lastBucket * 8;
    slots[6] = LongMatchEntry{100, 5};              // far older than the correction
    slots[7] = LongMatchEntry{startIndex - 5, 7};   // 5 bytes before the buffer

    ASSERT_EQ(generateLongMatches(f.state, f.list, f.params, data.data(), data.size()), 0u);
    const uint32_t correction = startIndex - (1u << 20);
    EXPECT_EQ(windowIndexOf(w, data.data()), 1u << 20);
    EXPECT_EQ(w.prefixIndex, 1u << 20);
    ASSERT_EQ(f.state.bucketFill[lastBucket], 0u);
    EXPECT_EQ(slots[6].offset, 0u);
    EXPECT_EQ(slots[7].offset, startIndex - 5 - correction);
    for (size_t i = 0; i < longMatchEntryCount(f.params); ++i)
        ASSERT_LT(f.state.entries[i].offset, (1u << 20) + data.size()) << "entry " << i;
    EXPECT_EQ(f.matches(), (std::vector<LongMatch>{LongMatch{5000, 5000, 5000}}));
}

// ---- Skip ----

TEST(LongMatchSkip, Accounting) {
    struct Case {
        const char* name;
        std::vector<LongMatch> list;
        size_t skip;
        unsigned minMatch;
        size_t pos;                      // list position afterwards
        std::vector<LongMatch> after;    // the whole list afterwards
    };
    const Case cases[] = {
        {"inside the literals", {{500, 40, 100}}, 25, 4, 0, {{500, 15, 100}}},
        {"exactly the literals", {{500, 40, 100}}, 40, 4, 0, {{500, 0, 100}}},
        {"into the match, enough left", {{500, 40, 100}}, 60, 4, 0, {{500, 0, 80}}},
        {"into the match, too little left, next gets it",
         {{500, 40, 100}, {700, 10, 64}}, 137, 4, 1, {{500, 0, 3}, {700, 13, 64}}},
        {"too little left, no next match", {{500, 40, 100}}, 138, 4, 1, {{500, 0, 2}}},
        {"minMatch 3 keeps 3 bytes", {{500, 40, 100}, {700, 10, 64}}, 137, 3, 0, {{500, 0, 3}, {700, 10, 64}}},
        {"exactly one whole match", {{500, 40, 100}, {700, 10, 64}}, 140, 4, 1, {{500, 0, 0}, {700, 10, 64}}},
        {"across two matches", {{500, 40, 100}, {700, 10, 64}, {900, 1, 80}}, 180, 4, 1,
         {{500, 0, 0}, {700, 0, 34}, {900, 1, 80}}},
        {"past the end of the list", {{500, 40, 100}}, 1000, 4, 1, {{500, 0, 0}}},
        {"nothing", {{500, 40, 100}}, 0, 4, 0, {{500, 40, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LongMatch> storage = c.list;
        LongMatchList list{};
        longMatchListBind(list, storage.data(), storage.size());
        list.size = storage.size();
        skipLongMatches(list, c.skip, c.minMatch);
        EXPECT_EQ(list.pos, c.pos);
        EXPECT_EQ(storage, c.after);
    }
}

// ---- Block compression: stretches and sequences ----

struct StretchCall {
    size_t start, size;
    uint32_t nextToInsert;
    uint32_t rep0;
};
thread_local std::vector<StretchCall>* gStretchCalls = nullptr;
thread_local const uint8_t* gBlockStart = nullptr;
thread_local size_t gStretchKeep = SIZE_MAX;  // trailing literals the recorder reports (at most)

// A stretch routine that finds nothing: records the stretch and reports up to gStretchKeep of its
// bytes as trailing literals.
size_t recordStretch(MatchFinderState& ms, SequenceStore&, uint32_t rep[3], const void* src, size_t size) noexcept {
    gStretchCalls->push_back(
        StretchCall{size_t(static_cast<const uint8_t*>(src) - gBlockStart), size, ms.nextToInsert, rep[0]});
    return size < gStretchKeep ? size : gStretchKeep;
}

struct StoreBuffers {
    std::vector<StoredSequence> sequences = std::vector<StoredSequence>(1024);
    std::vector<uint8_t> literals = std::vector<uint8_t>(test::kHarnessBlockMax + kLiteralSlack);
    SequenceStore store{};
    StoreBuffers() {
        store.sequencesStart = sequences.data();
        store.literalsStart = literals.data();
        store.maxNbSeq = sequences.size();
        store.maxNbLit = test::kHarnessBlockMax;
        resetSequenceStore(store);
    }
};

TEST(LongMatchBlockCompress, StretchesSequencesAndCuts) {
    struct Seq {
        uint32_t literalLength, offsetValue, matchLengthMinus3;
    };
    struct Case {
        const char* name;
        std::vector<LongMatch> list;
        size_t blockSize;
        std::vector<std::pair<size_t, size_t>> stretches;  // (start, size) handed to the routine
        std::vector<Seq> sequences;
        size_t pos;
        std::vector<LongMatch> after;
        uint32_t rep[3];
    };
    const Case cases[] = {
        {"two whole matches", {{500, 10, 100}, {700, 20, 50}}, 300,
         {{0, 10}, {110, 20}, {180, 120}}, {{10, 503, 97}, {20, 703, 47}}, 2,
         {{500, 10, 100}, {700, 20, 50}}, {700, 500, 1}},
        {"match cut at the block end, the rest waits without literals", {{500, 10, 100}}, 60,
         {{0, 10}, {60, 0}}, {{10, 503, 47}}, 0, {{500, 0, 50}}, {500, 1, 4}},
        {"too little of the match in the block: literals", {{500, 10, 100}}, 13,
         {{0, 13}}, {}, 0, {{500, 0, 97}}, {1, 4, 8}},
        {"block ends in the literals", {{500, 50, 100}}, 30, {{0, 30}}, {}, 0, {{500, 20, 100}}, {1, 4, 8}},
        {"the rest is too short: it joins the next match's literals", {{500, 10, 12}, {600, 5, 64}}, 20,
         {{0, 10}, {20, 0}}, {{10, 503, 7}}, 1, {{500, 0, 2}, {600, 7, 64}}, {500, 1, 4}},
        {"match without literals at the block start", {{500, 0, 40}, {600, 0, 40}}, 100,
         {{0, 0}, {40, 0}, {80, 20}}, {{0, 503, 37}, {0, 603, 37}}, 2, {{500, 0, 40}, {600, 0, 40}},
         {600, 500, 1}},
        {"no matches", {}, 90, {{0, 90}}, {}, 0, {}, {1, 4, 8}},
    };
    const std::vector<uint8_t> data = randomBytes(4096, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchHarness h(test::levelParams(3, 20, 12, 12, 4));
        h.append(data.data(), data.size());
        const uint8_t* const block = data.data() + 1000;
        std::vector<LongMatch> storage = c.list;
        LongMatchList list{};
        longMatchListBind(list, storage.data(), storage.size());
        list.size = storage.size();
        StoreBuffers sb;
        uint32_t rep[3] = {1, 4, 8};
        std::vector<StretchCall> calls;
        gStretchCalls = &calls;
        gBlockStart = block;
        gStretchKeep = SIZE_MAX;
        const size_t trailing =
            compressBlockLongMatchesWith(list, h.state(), sb.store, rep, block, c.blockSize, recordStretch);

        ASSERT_EQ(calls.size(), c.stretches.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].start, c.stretches[i].first) << "stretch " << i;
            EXPECT_EQ(calls[i].size, c.stretches[i].second) << "stretch " << i;
        }
        EXPECT_EQ(trailing, c.stretches.back().second);
        ASSERT_EQ(sequenceCount(sb.store), c.sequences.size());
        size_t literalBytes = 0;
        for (size_t i = 0; i < c.sequences.size(); ++i) {
            const StoredSequence& s = sb.store.sequencesStart[i];
            EXPECT_EQ(s.literalLength, c.sequences[i].literalLength) << "sequence " << i;
            EXPECT_EQ(s.offsetValue, c.sequences[i].offsetValue) << "sequence " << i;
            EXPECT_EQ(s.matchLengthMinus3, c.sequences[i].matchLengthMinus3) << "sequence " << i;
            // The literals are the stretch's own bytes.
            EXPECT_EQ(std::memcmp(sb.store.literalsStart + literalBytes, block + c.stretches[i].first,
                                  s.literalLength),
                      0);
            literalBytes += s.literalLength;
        }
        EXPECT_EQ(size_t(sb.store.nextLiteral - sb.store.literalsStart), literalBytes);
        EXPECT_EQ(list.pos, c.pos);
        EXPECT_EQ(storage, c.after);
        EXPECT_EQ(rep[0], c.rep[0]);
        EXPECT_EQ(rep[1], c.rep[1]);
        EXPECT_EQ(rep[2], c.rep[2]);
        // Each stretch routine sees the repeat offsets left by the long match before it.
        if (calls.size() > 1) {
            EXPECT_EQ(calls[1].rep0, c.list[0].offset);
        }
    }
    gStretchCalls = nullptr;
}

// The routine's trailing literals (not the whole stretch) become the long match's literal run.
TEST(LongMatchBlockCompress, LiteralRunIsTheRoutinesTrailingLiterals) {
    const std::vector<uint8_t> data = randomBytes(4096, 22);
    MatchHarness h(test::levelParams(3, 20, 12, 12, 4));
    h.append(data.data(), data.size());
    const uint8_t* const block = data.data() + 500;
    std::vector<LongMatch> storage = {{300, 25, 64}};
    LongMatchList list{};
    longMatchListBind(list, storage.data(), 1);
    list.size = 1;
    StoreBuffers sb;
    uint32_t rep[3] = {1, 4, 8};
    std::vector<StretchCall> calls;
    gStretchCalls = &calls;
    gBlockStart = block;
    gStretchKeep = 3;
    const size_t trailing = compressBlockLongMatchesWith(list, h.state(), sb.store, rep, block, 200, recordStretch);
    gStretchKeep = SIZE_MAX;
    gStretchCalls = nullptr;
    EXPECT_EQ(trailing, 3u);
    ASSERT_EQ(sequenceCount(sb.store), 1u);
    EXPECT_EQ(sb.store.sequencesStart[0].literalLength, 3u);
    EXPECT_EQ(sb.store.sequencesStart[0].offsetValue, 303u);
    EXPECT_EQ(std::memcmp(sb.store.literalsStart, block + 22, 3), 0);
}

// Before each stretch the insertion point is kept at most 1024 + 512 behind.
TEST(LongMatchBlockCompress, CatchUpLimitBeforeEachStretch) {
    struct Case {
        uint32_t lag;
        uint32_t expectedLag;
    };
    const Case cases[] = {{0, 0}, {1024, 1024}, {1025, 1}, {1300, 276}, {1536, 512}, {1537, 512}, {90000, 512}};
    const std::vector<uint8_t> data = randomBytes(200000, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lag);
        MatchHarness h(test::levelParams(3, 20, 12, 12, 4));
        h.append(data.data(), data.size());
        const uint8_t* const block = data.data() + 150000;
        const uint32_t current = windowIndexOf(h.state().window, block);
        h.state().nextToInsert = current - c.lag;
        std::vector<LongMatch> storage = {{3000, 0, 100}};
        LongMatchList list{};
        longMatchListBind(list, storage.data(), 1);
        list.size = 1;
        StoreBuffers sb;
        uint32_t rep[3] = {1, 4, 8};
        std::vector<StretchCall> calls;
        gStretchCalls = &calls;
        gBlockStart = block;
        compressBlockLongMatchesWith(list, h.state(), sb.store, rep, block, 200, recordStretch);
        gStretchCalls = nullptr;
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(current - calls[0].nextToInsert, c.expectedLag);
    }
}

// The fast strategies insert only where they search: their tables are filled from the insertion
// point up to each stretch, so positions covered by a long match are found later. Strategies
// that insert lazily get no fill.
TEST(LongMatchBlockCompress, FastStrategiesTablesFilledUpToEachStretch) {
    const std::vector<uint8_t> data = randomBytes(8192, 24);
    for (unsigned strategy : {1u, 2u, 3u}) {
        SCOPED_TRACE(strategy);
        MatchHarness h(test::levelParams(strategy, 20, 14, 14, 4));
        h.append(data.data(), data.size());
        const uint8_t* const block = data.data() + 2000;
        const uint32_t blockIndex = windowIndexOf(h.state().window, block);
        h.state().nextToInsert = blockIndex;
        std::vector<LongMatch> storage = {{1500, 100, 800}};  // the final stretch starts at 900
        LongMatchList list{};
        longMatchListBind(list, storage.data(), 1);
        list.size = 1;
        StoreBuffers sb;
        uint32_t rep[3] = {1, 4, 8};
        std::vector<StretchCall> calls;
        gStretchCalls = &calls;
        gBlockStart = block;
        compressBlockLongMatchesWith(list, h.state(), sb.store, rep, block, 1500, recordStretch);
        gStretchCalls = nullptr;
        size_t filled = 0;
        for (size_t i = 0; i < primaryTableCells(h.state().params); ++i) {
            const uint32_t v = h.state().primaryTable[i];
            if (v == 0) continue;
            ++filled;
            ASSERT_GE(v, blockIndex) << "cell " << i;
            ASSERT_LT(v, blockIndex + 900) << "cell " << i;
        }
        if (strategy <= 2) {
            EXPECT_GT(filled, 250u);  // about every third position of [block, block + 900)
        } else {
            EXPECT_EQ(filled, 0u);
        }
    }
}

// ---- Long-match block compression with the real strategies, replayed ----

struct LdmDriver {
    LongMatchFixture* ldm;
    bool perBlock;  // generate each block's matches (one context); else one list for all (a threaded job)
    size_t errors = 0;
};
thread_local LdmDriver* gDriver = nullptr;

size_t ldmBlock(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src, size_t size) noexcept {
    LdmDriver& d = *gDriver;
    LongMatchFixture& f = *d.ldm;
    if (size < 7) {  // as block compression does for blocks it does not try
        skipLongMatches(f.list, size, ms.params.minMatch);
        return size;
    }
    if (d.perBlock) {
        longMatchListClear(f.list);
        if (isError(generateLongMatches(f.state, f.list, f.params, src, size))) d.errors++;
    }
    return compressBlockLongMatches(f.list, ms, store, rep, src, size);
}

TEST(LongMatchBlockCompress, ReplayWithRealStrategies) {
    const std::vector<uint8_t> text = corpusSlice("dickens", 500000, scaled(200000));
    const std::vector<uint8_t> other = corpusSlice("nci", 0, scaled(1500000));
    ASSERT_FALSE(text.empty());
    const std::vector<uint8_t> data = concatBytes({text, other, text, randomBytes(3, 1)});
    const size_t distance = text.size() + other.size();
    struct Case {
        unsigned strategy, minMatch;
        bool perBlock;
        size_t blockSize;
    };
    const Case cases[] = {
        {1, 5, true, 131072}, {2, 5, true, 131072}, {1, 4, false, 131072}, {2, 6, false, 100000},
        {7, 4, true, 131072}, {8, 3, false, 50001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " minMatch " << c.minMatch
                                        << (c.perBlock ? " per block" : " one list"));
        MatchHarness h(test::levelParams(c.strategy, 22, 15, 16, c.minMatch, c.strategy >= 7 ? 64 : 0));
        LongMatchFixture f(ldmParams(22, 15, 3, 64, 7), c.perBlock ? 131072 / 64 : data.size() / 64);
        LdmDriver d{&f, c.perBlock};
        gDriver = &d;
        longMatchWindowUpdate(f.state, data.data(), data.size());
        if (!c.perBlock) {
            ASSERT_EQ(generateLongMatches(f.state, f.list, f.params, data.data(), data.size()), 0u);
        }
        const std::vector<BlockRun> runs = h.feed(data.data(), data.size(), c.blockSize, ldmBlock);
        gDriver = nullptr;
        EXPECT_EQ(d.errors, 0u);

        size_t farBytes = 0, covered = 0;
        for (const BlockRun& run : runs) {
            ASSERT_TRUE(run.replay.ok) << "block at " << run.blockStart << ": " << run.replay.error;
            for (const auto& s : run.replay.sequences) {
                const size_t at = run.blockStart + s.matchStart;
                if (at >= distance) covered += s.matchLength;
                if (s.distance == distance) farBytes += s.matchLength;
            }
        }
        // The second copy is almost entirely long matches at the far distance.
        EXPECT_GT(farBytes, text.size() * 95 / 100);
        EXPECT_GT(covered, text.size() * 95 / 100);
        if (!c.perBlock) {
            EXPECT_EQ(f.list.pos, f.list.size);
        }
    }
}

}  // namespace
}  // namespace vorn
