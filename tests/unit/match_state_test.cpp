// match_state_test.cpp - hashes, match counting, window rules, overflow correction, sequence store.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "compress/compress_params.h"
#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"

namespace {

using namespace vorn;

// A heap block of exactly n bytes, so the address sanitizer flags any access past it.
struct Exact {
    // A zero-length block still allocates one byte, so begin() is a real address while size stays
    // 0 and end() equals begin(). The bytes are left uninitialised; a test has to fill them before
    // it reads them.
    explicit Exact(size_t n) : bytes(new uint8_t[n == 0 ? 1 : n]), size(n) {}
    uint8_t* begin() { return bytes.get(); }
    uint8_t* end() { return bytes.get() + size; }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

// ---- hashes ----

const uint8_t kAbc[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// The rows are cuts of the same product: for hash3 the 32-bit value 0xa1e89d00 gives 0xa1e at 12
// bits, 0x143d1 at 17 and its top bit, 1, at 1. A wrong multiplier and a wrong shift therefore
// fail in different patterns.
TEST(MatchStateHash, KnownValues) {
    struct H { unsigned bits; size_t h3, h4, h5, h6, h7, h8; };
    // Products of "abcdefgh" (little-endian reads) with the multipliers, top bits kept.
    const H cases[] = {
        {1, 0x1, 0x0, 0x0, 0x1, 0x1, 0x0},
        {12, 0xa1e, 0x630, 0x213, 0xb62, 0xb2b, 0x4ef},
        {17, 0x143d1, 0xc61b, 0x426e, 0x16c59, 0x16577, 0x9df7},
        {32, 0xa1e89d00, 0x630dde11, 0x21376038, 0xb62cb5ee, 0xb2bbd7a3, 0x4efbbb2a},
    };
    for (const H& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(hash3(kAbc, c.bits), c.h3);
        EXPECT_EQ(hash4(kAbc, c.bits), c.h4);
        EXPECT_EQ(hash5(kAbc, c.bits), c.h5);
        EXPECT_EQ(hash6(kAbc, c.bits), c.h6);
        EXPECT_EQ(hash7(kAbc, c.bits), c.h7);
        EXPECT_EQ(hash8(kAbc, c.bits), c.h8);
    }
}

// A shift by the full word width is undefined in C++, so a hash that shifts its product right by
// width minus bits cannot simply be given zero bits. The result must be 0, the one cell of a table
// with 2^0 cells.
TEST(MatchStateHash, ZeroBitsGiveZero) {
    EXPECT_EQ(hash3(kAbc, 0), 0u);
    EXPECT_EQ(hash4(kAbc, 0), 0u);
    EXPECT_EQ(hash5(kAbc, 0), 0u);
    EXPECT_EQ(hash6(kAbc, 0), 0u);
    EXPECT_EQ(hash7(kAbc, 0), 0u);
    EXPECT_EQ(hash8(kAbc, 0), 0u);
}

// Each hash depends on exactly its width of bytes: changing a byte beyond the width never changes
// it, changing a byte within it (here: the last one) does for these inputs.
TEST(MatchStateHash, WidthOfEachHash) {
    using Fn = size_t (*)(const void*, unsigned);
    // Lambdas without captures convert to plain function pointers, which lets six separate hash
    // functions share one array type.
    const struct { unsigned width; Fn fn; } hashes[] = {
        {3, [](const void* p, unsigned b) { return hash3(p, b); }},
        {4, [](const void* p, unsigned b) { return hash4(p, b); }},
        {5, [](const void* p, unsigned b) { return hash5(p, b); }},
        {6, [](const void* p, unsigned b) { return hash6(p, b); }},
        {7, [](const void* p, unsigned b) { return hash7(p, b); }},
        {8, [](const void* p, unsigned b) { return hash8(p, b); }},
    };
    for (const auto& h : hashes) {
        SCOPED_TRACE(h.width);
        // Width 3 is probed over four bytes, so byte 3 must leave its hash alone; widths 5 to 7
        // are probed over eight. Widths 4 and 8 have no byte beyond them in this loop, only bytes
        // that must count.
        const unsigned readWidth = h.width <= 4 ? 4 : 8;
        for (unsigned pos = 0; pos < readWidth; ++pos) {
            uint8_t changed[8];
            std::memcpy(changed, kAbc, 8);
            changed[pos] ^= 0x5A;
            // At 24 bits two different inputs can still collide, which would read as "does not
            // depend on this byte". The expectation holds for this text and this mask, so a change
            // to either may need other values.
            const bool differs = h.fn(changed, 24) != h.fn(kAbc, 24);
            EXPECT_EQ(differs, pos < h.width) << "byte " << pos;
        }
    }
}

// The runtime form gives widths 3 and 9 the four-byte hash, while the template form for 3 really
// hashes three bytes. The two are not interchangeable at width 3: a table filled through one and
// searched through the other would be looked up in the wrong cells.
TEST(MatchStateHash, GenericAndTemplateForms) {
    uint8_t data[16];
    for (unsigned i = 0; i < 16; ++i) data[i] = uint8_t(i * 37 + 11);
    for (unsigned bits : {6u, 15u, 30u}) {
        EXPECT_EQ(hashPosition(data, bits, 3), hash4(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 4), hash4(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 5), hash5(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 6), hash6(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 7), hash7(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 8), hash8(data, bits));
        EXPECT_EQ(hashPosition(data, bits, 9), hash4(data, bits));
        EXPECT_EQ(hashBytes<3>(data, bits), hash3(data, bits));
        EXPECT_EQ(hashBytes<4>(data, bits), hash4(data, bits));
        EXPECT_EQ(hashBytes<5>(data, bits), hash5(data, bits));
        EXPECT_EQ(hashBytes<6>(data, bits), hash6(data, bits));
        EXPECT_EQ(hashBytes<7>(data, bits), hash7(data, bits));
        EXPECT_EQ(hashBytes<8>(data, bits), hash8(data, bits));
        // A hash is used as a table index, so it has to stay below the 2^bits cells of that table.
        EXPECT_LT(hash8(data, bits), size_t(1) << bits);
    }
}

// ---- match counting ----

// Both sides in exact-size buffers ending at the limit: any read at or beyond it is caught.
TEST(MatchStateCount, StopsAtLimitAndAtFirstDifference) {
    // Lengths 0 to 40 take the count through no full word, several full words and every size of
    // tail. At n = 0 the start already equals the limit, so the result must be 0 without a read.
    for (size_t n = 0; n <= 40; ++n) {
        Exact a(n), b(n);
        // The pattern repeats after 7 bytes, not 8, so neighbouring words differ (byte 0 is 'A',
        // byte 8 is 'B') and a comparison at a wrong word offset shows up.
        for (size_t i = 0; i < n; ++i) a.begin()[i] = b.begin()[i] = uint8_t('A' + i % 7);
        SCOPED_TRACE(n);
        EXPECT_EQ(countMatch(a.begin(), b.begin(), a.end()), n);
        for (size_t k = 0; k < n; ++k) {
            // Flipping the top bit puts the difference as late in the byte as it can be. In a
            // little-endian word it is bit 8k + 7, so for k = 3 bit 31 must divide down to byte 3.
            // The second flip below restores the byte, leaving one difference per round.
            b.begin()[k] ^= 0x80;
            EXPECT_EQ(countMatch(a.begin(), b.begin(), a.end()), k) << "difference at " << k;
            b.begin()[k] ^= 0x80;
        }
    }
}

TEST(MatchStateCount, LimitShorterThanEqualRun) {
    // Both buffers stay equal past each limit, so only the limit can end the count; a count that
    // finishes its last word without checking would return too much.
    std::vector<uint8_t> a(64, 'x'), b(64, 'x');
    for (size_t limit : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 17u, 63u})
        EXPECT_EQ(countMatch(a.data(), b.data(), a.data() + limit), limit);
}

// Overlapping source and candidate (a run with distance 1, as in "aaaa...").
TEST(MatchStateCount, OverlappingCandidate) {
    std::vector<uint8_t> run(100, 'z');
    run[90] = 'y';
    // Byte 1 + n is compared with byte n. The first unequal pair is run[90] = 'y' against run[89]
    // = 'z', which gives n = 89.
    EXPECT_EQ(countMatch(run.data() + 1, run.data(), run.data() + 100), 89u);
}

// The candidate may start in the external segment and go on at the prefix start, although the two
// are not adjacent in memory. In the first case "abcdef" matches 6 bytes to the segment end, then
// "ghijk" matches 5 at the prefix start before 'X' meets 'l', which makes 11.
TEST(MatchStateCount, TwoSegments) {
    // External segment "....abcdef" ending at extEnd; prefix "ghijkl..."; input "abcdefghijkX".
    const char ext[] = "0123abcdef";
    const char prefix[] = "ghijklmnopqrstuvwxyz";
    struct C { const char* input; size_t candidateAt; size_t expected; size_t limit; };
    const C cases[] = {
        {"abcdefghijkX", 4, 11, 12},     // runs to the segment end and continues in the prefix
        {"abcdefghijklmnopqrstuvwxyz", 4, 26, 26},  // up to the limit
        {"abcdefghijklmnop", 4, 10, 10},  // limit inside the prefix part
        {"abcdeZ", 4, 5, 6},             // stops inside the external segment
        {"abcdefX", 4, 6, 7},            // whole segment, prefix differs at once
        {"abcdef", 4, 4, 4},             // limit before the segment end
        {"defghi", 7, 6, 6},             // starts near the end of the segment
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.input);
        // The input is cut to exactly its limit and the segment to its 10 letters without the
        // terminating zero. A read past either end then leaves its heap block, so the jump to the
        // prefix must come before the byte at the segment end is touched.
        Exact in(c.limit);
        std::memcpy(in.begin(), c.input, c.limit);
        Exact e(10);
        std::memcpy(e.begin(), ext, 10);
        EXPECT_EQ(countMatchTwoSegments(in.begin(), e.begin() + c.candidateAt, in.end(), e.end(),
                                        reinterpret_cast<const uint8_t*>(prefix)),
                  c.expected);
    }
}

// ---- lowest match index, catch-up limit, dictionary validity ----

MatchFinderState stateWith(unsigned windowLog, uint32_t lowIndex, uint32_t dictEndIndex) {
    // Everything not set here stays zero. Equal lowIndex and prefixIndex mean that the window has
    // no external segment.
    MatchFinderState ms{};
    ms.params = VORN_LevelParams{windowLog, 8, 8, 1, 4, 0, 2};
    ms.window.lowIndex = lowIndex;
    ms.window.prefixIndex = lowIndex;
    ms.dictEndIndex = dictEndIndex;
    return ms;
}

// Without a dictionary the result is lowIndex until the block end lies more than 2^windowLog above
// it, then block end minus 2^windowLog. For block end 1026, 1026 - 1 = 1025 exceeds 1024, so the
// lowest index is 1026 - 1024 = 2. A nonzero dictEndIndex switches this bound off.
TEST(MatchStateWindow, LowestMatchIndex) {
    struct C { unsigned wl; uint32_t low, dictEnd, blockEnd, expected; };
    const C cases[] = {
        {10, 1, 0, 500, 1},     // whole window within reach
        {10, 1, 0, 1025, 1},    // distance exactly 1024
        {10, 1, 0, 1026, 2},    // bounded from the block end
        {10, 1, 0, 100000, 100000 - 1024},
        {10, 300, 0, 1000, 300},
        {10, 1, 5, 100000, 1},  // a loaded dictionary keeps the whole window searchable
    };
    for (const C& c : cases) {
        MatchFinderState ms = stateWith(c.wl, c.low, c.dictEnd);
        EXPECT_EQ(lowestMatchIndex(ms, c.blockEnd), c.expected) << c.blockEnd;
    }
}

// A lag over 384 is cut to the smaller of 192 and the excess over 384. From 0 to 500 the excess is
// 116, so insertion resumes at 500 - 116 = 384; from 0 to 1000 it is 616, so it resumes at 1000 -
// 192 = 808. The positions jumped over are not inserted.
TEST(MatchStateWindow, CatchUpLimit) {
    struct C { uint32_t current, next, expected; };
    const C cases[] = {
        {384, 0, 0},      // lag of exactly 384 is left alone
        {385, 0, 384},    // one over: nextToInsert = current - 1
        {500, 0, 384},
        {1000, 0, 808},   // at most 192 positions before the block
        {100000, 5, 100000 - 192},
        {1000, 900, 900},
    };
    for (const C& c : cases) {
        MatchFinderState ms{};
        ms.nextToInsert = c.next;
        limitCatchUp(ms, c.current);
        EXPECT_EQ(ms.nextToInsert, c.expected) << c.current << " " << c.next;
    }
}

TEST(MatchStateWindow, DictionaryValidity) {
    MatchFinderState dict{};
    struct C { uint32_t dictEnd, blockEnd; bool kept; };
    // The dictionary stays while the block end is at most dictEndIndex + 2^10, here 2024. The last
    // case has a block end below dictEndIndex: an unsigned blockEnd - dictEnd would wrap to a huge
    // distance and wrongly drop the dictionary.
    const C cases[] = {{1000, 2024, true}, {1000, 2025, false}, {1000, 500, true}};
    for (const C& c : cases) {
        MatchFinderState ms = stateWith(10, 1, c.dictEnd);
        ms.attachedDict = &dict;
        enforceDictionaryValidity(ms, c.blockEnd);
        // Both fields go together. A dictEndIndex left behind would keep lowestMatchIndex from
        // applying the window bound although the dictionary is gone.
        EXPECT_EQ(ms.dictEndIndex, c.kept ? c.dictEnd : 0u) << c.blockEnd;
        EXPECT_EQ(ms.attachedDict, c.kept ? &dict : nullptr) << c.blockEnd;
    }
    MatchFinderState ms = stateWith(10, 50, 0);
    // Indices 20 to 49 have already left the window, so insertion has to skip them and start at
    // lowIndex; a value already above lowIndex, like 55 below, is kept.
    ms.nextToInsert = 20;
    enforceDictionaryValidity(ms, 60);
    EXPECT_EQ(ms.nextToInsert, 50u);  // raised to lowIndex
    ms.nextToInsert = 55;
    enforceDictionaryValidity(ms, 60);
    EXPECT_EQ(ms.nextToInsert, 55u);
}

// ---- window updates over real buffers ----

TEST(MatchStateWindow, FreshWindowStartsAtIndexOne) {
    std::vector<uint8_t> a(100, 1);
    MatchFinderState ms{};
    windowInit(ms.window);
    // The result tells whether the input continues the previous one in memory. The first input
    // continues nothing, so it is false here and true for the 40 bytes that follow directly.
    EXPECT_FALSE(matchStateWindowUpdate(ms, a.data(), 60));
    // Indices begin at 1 because a table cell holding 0 means empty; a real position at index 0
    // could not be told from it.
    EXPECT_EQ(windowIndexOf(ms.window, a.data()), 1u);
    EXPECT_EQ(ms.window.prefixIndex, 1u);
    EXPECT_EQ(ms.window.lowIndex, 1u);
    EXPECT_EQ(ms.nextToInsert, 1u);
    EXPECT_EQ(dictModeOf(ms), dictModeNone);
    // Contiguous input extends the prefix.
    EXPECT_TRUE(matchStateWindowUpdate(ms, a.data() + 60, 40));
    EXPECT_EQ(ms.window.inputEnd, a.data() + 100);
    EXPECT_EQ(ms.window.prefixIndex, 1u);
    EXPECT_EQ(windowEndIndex(ms.window), 101u);
}

TEST(MatchStateWindow, NonContiguousInputMakesExternalSegment) {
    std::vector<uint8_t> a(100, 1), b(100, 2);
    MatchFinderState ms{};
    windowInit(ms.window);
    matchStateWindowUpdate(ms, a.data(), 100);
    // Leaves indices 90 to 100 uninserted, to show that a jump in memory abandons them: the update
    // moves nextToInsert straight to the new prefix start.
    ms.nextToInsert = 90;
    EXPECT_FALSE(matchStateWindowUpdate(ms, b.data(), 50));
    EXPECT_EQ(ms.window.lowIndex, 1u);
    // Numbering goes on across the jump: the old bytes keep 1 to 100 and the new ones start at
    // 101. Distances between the segments are still plain index differences, while addresses need
    // the base of the segment an index belongs to.
    EXPECT_EQ(ms.window.prefixIndex, 101u);
    EXPECT_EQ(ms.window.extIndexBase + 1, a.data());  // index 1 still addresses a[0]
    EXPECT_EQ(windowIndexOf(ms.window, b.data()), 101u);
    EXPECT_EQ(ms.nextToInsert, 101u);
    MatchFinderState dict{};
    ms.attachedDict = &dict;
    EXPECT_EQ(dictModeOf(ms), dictModeExternal);  // the external segment wins over an attached dictionary
}

// A segment under 8 bytes cannot supply even one full eight-byte hash read. Once it is dropped the
// window counts as having no external segment, so an attached dictionary can be used again; a
// segment of exactly 8 bytes is kept and takes precedence over the dictionary.
TEST(MatchStateWindow, ShortPrefixIsDropped) {
    std::vector<uint8_t> a(100, 1), b(100, 2);
    for (size_t shortLen : {1u, 7u, 8u}) {
        MatchFinderState ms{};
        windowInit(ms.window);
        matchStateWindowUpdate(ms, a.data(), shortLen);
        matchStateWindowUpdate(ms, b.data(), 50);
        SCOPED_TRACE(shortLen);
        const bool kept = shortLen >= 8;
        EXPECT_EQ(windowHasExternalSegment(ms.window), kept);
        EXPECT_EQ(dictModeOf(ms), kept ? dictModeExternal : dictModeNone);
        MatchFinderState dict{};
        ms.attachedDict = &dict;
        EXPECT_EQ(dictModeOf(ms), kept ? dictModeExternal : dictModeAttached);
    }
}

TEST(MatchStateWindow, OverlapRaisesLowIndex) {
    std::vector<uint8_t> buf(300, 7);
    MatchFinderState ms{};
    windowInit(ms.window);
    matchStateWindowUpdate(ms, buf.data(), 200);  // indices 1..200
    // New input written over buf[50..80): the old bytes with indices 51..80 are gone.
    matchStateWindowUpdate(ms, buf.data() + 50, 30);
    // The 200 old bytes become the external segment and the new input starts at 201. buf[79], the
    // last byte overwritten, had index 80, so the segment now starts at 81. Indices 1 to 50 are
    // still intact but go too, because the segment must be one unbroken run up to the prefix.
    EXPECT_EQ(ms.window.prefixIndex, 201u);
    EXPECT_EQ(ms.window.lowIndex, 81u);
    // Input over the whole old buffer drops the external segment entirely.
    matchStateWindowUpdate(ms, buf.data(), 250);
    // The second input, indices 201 to 230 at buf[50..80), is the external segment by now and lies
    // wholly under the new one. The end of the new input would map to index 401 in that segment,
    // so lowIndex has to be capped at the prefix start, 231.
    EXPECT_EQ(ms.window.lowIndex, ms.window.prefixIndex);
    EXPECT_FALSE(windowHasExternalSegment(ms.window));
}

TEST(MatchStateWindow, ClearKeepsIndicesGrowing) {
    std::vector<uint8_t> a(100, 1);
    MatchFinderState ms{};
    windowInit(ms.window);
    matchStateWindowUpdate(ms, a.data(), 100);
    // Clearing raises both limits to the end index and touches no table. Cells from before hold
    // indices below 101 and so fail the lowIndex test, which is why the numbering must not start
    // over here.
    windowClear(ms.window);
    EXPECT_EQ(ms.window.prefixIndex, 101u);
    EXPECT_EQ(ms.window.lowIndex, 101u);
}

// Without a restart the indices continue at 101 and old table cells stay below lowIndex. With a
// restart they begin at 1 again, so a cell left from the last frame could pass for a live position
// unless the tables are cleared.
TEST(MatchStateWindow, FrameReset) {
    std::vector<uint8_t> a(100, 1);
    MatchFinderState dict{};
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        MatchFinderState ms{};
        windowInit(ms.window);
        matchStateWindowUpdate(ms, a.data(), 100);
        // These four fields get values that a reset must change, so a field it forgets is noticed.
        ms.dictEndIndex = 50;
        ms.attachedDict = &dict;
        ms.stats.litLenTotal = 9;
        ms.nextToInsert = 3;
        matchStateReset(ms, restart);
        const uint32_t end = restart ? 1u : 101u;
        EXPECT_EQ(windowEndIndex(ms.window), end);
        EXPECT_EQ(ms.window.prefixIndex, end);
        EXPECT_EQ(ms.window.lowIndex, end);
        EXPECT_EQ(ms.nextToInsert, end);
        EXPECT_EQ(ms.dictEndIndex, 0u);
        EXPECT_EQ(ms.attachedDict, nullptr);
        EXPECT_EQ(ms.stats.litLenTotal, 0u);
        // The next input gets the next index either way.
        std::vector<uint8_t> b(10, 2);
        matchStateWindowUpdate(ms, b.data(), 10);
        EXPECT_EQ(windowIndexOf(ms.window, b.data()), end);
        // The old bytes are not taken over as an external segment: the reset left lowIndex and
        // prefixIndex equal, so nothing lies between them when new input arrives at another
        // address.
        EXPECT_FALSE(windowHasExternalSegment(ms.window));
    }
}

// ---- overflow correction ----

// A state whose indices sit near 0xA0000000 while its tables are small, built over a real buffer by
// placing indexBase far below it (no byte below the buffer is ever read).
struct CorrectionFixture {
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096, 0);
    std::vector<uint32_t> tables;
    MatchFinderState ms{};

    // Gives the first byte of buf the index bufIndex and makes the whole buffer one prefix with no
    // external segment. The vectors own the memory that ms points into, so the fixture has to
    // outlive each use of ms.
    CorrectionFixture(unsigned strategy, unsigned minMatch, uint32_t bufIndex) {
        // A window of 2^10 bytes, 2^8 secondary cells (none for strategy 1) and 2^6 primary cells.
        // They are small enough for the tests to check every cell after a rebase.
        const VORN_LevelParams p{10, 8, 6, 1, minMatch, 0, strategy};
        tables.resize(matchStateWorkspaceBytes(p, true) / 4 + 2);
        // Binding also sets ms.params, which the tests read back and which the correction depends
        // on, so it comes before the window fields are filled in.
        matchStateBindTables(ms, p, true, reinterpret_cast<uint8_t*>(tables.data()));
        ms.window.indexBase = buf.data() - bufIndex;
        ms.window.extIndexBase = ms.window.indexBase;
        ms.window.inputEnd = buf.data() + buf.size();
        ms.window.prefixIndex = bufIndex;
        ms.window.lowIndex = bufIndex;
    }
};

TEST(MatchStateOverflow, NothingBelowThreshold) {
    // Puts the end index at 0xA0000000 exactly. Reaching the threshold is still allowed; only
    // going past it starts a correction.
    const uint32_t bufIndex = 0xA0000000u - 4096;
    CorrectionFixture f(2, 4, bufIndex);
    f.ms.primaryTable[3] = bufIndex + 5;
    // The copy shares the table pointers, not the cells. A changed cell would look the same
    // through both, so the cell is compared with its known value below.
    const MatchFinderState before = f.ms;
    EXPECT_EQ(overflowCorrection(f.ms, f.buf.data(), f.buf.data() + 4096), 0u);  // end index exactly at the threshold
    EXPECT_EQ(f.ms.window.indexBase, before.window.indexBase);
    EXPECT_EQ(f.ms.primaryTable[3], bufIndex + 5);
}

// Checks each cell after one correction. The new indices must be small yet agree with the old ones
// in their low bits, because the cycle of the secondary table follows those bits; otherwise links
// already stored would no longer belong to their positions.
TEST(MatchStateOverflow, RebasesKeepingLowBitsAndMarks) {
    for (unsigned strategy : {2u, 5u, 6u, 7u}) {
        SCOPED_TRACE(strategy);
        const uint32_t bufIndex = 0xA0000123u;
        CorrectionFixture f(strategy, 3, bufIndex);
        MatchFinderState dict{};
        f.ms.attachedDict = &dict;
        f.ms.dictEndIndex = 77;
        // This position is ahead of src and must move down with the rest, to 1159 with the numbers
        // below.
        f.ms.nextToInsert = bufIndex + 100;

        const VORN_LevelParams& p = f.ms.params;
        const size_t nPrimary = primaryTableCells(p), nSecondary = secondaryTableCells(p);
        const size_t nTriplet = size_t(1) << f.ms.tripletHashLog;
        ASSERT_EQ(f.ms.tripletHashLog, 10u);
        // Cells: empty, unsorted mark, very old, recent.
        const uint32_t values[] = {0, 1, 5000, bufIndex - 700, bufIndex + 40};
        // Cycling through five values puts each kind of cell into every table. With the correction
        // below, 0, 1 and 5000 lie under it, while the last two become 359 and 1099.
        for (size_t i = 0; i < nPrimary; ++i) f.ms.primaryTable[i] = values[i % 5];
        for (size_t i = 0; i < nSecondary; ++i) f.ms.secondaryTable[i] = values[i % 5];
        for (size_t i = 0; i < nTriplet; ++i) f.ms.tripletTable[i] = values[i % 5];

        const uint8_t* src = f.buf.data() + 64;
        const uint32_t current = bufIndex + 64;
        // Tree strategies keep 7 low bits rather than 8 for the same 256 cells, in line with a
        // position taking two cells there.
        const unsigned cycleLog = strategy >= 6 ? 7 : 8;
        // The new index of src is its low bits plus one window. Here current is 0xA0000163, its
        // low bits are 0x63 = 99, the new index is 99 + 1024 = 1123 and the correction is
        // 0x9FFFFD00, a multiple of 256. Adding the window keeps all positions within reach of src
        // above zero.
        const uint32_t expectedCorrection = current - ((current & ((1u << cycleLog) - 1)) + 1024);
        const uint32_t correction = overflowCorrection(f.ms, src, f.buf.data() + 4096);
        ASSERT_EQ(correction, expectedCorrection);

        // Addresses are unchanged; indices moved down by the correction.
        EXPECT_EQ(windowIndexOf(f.ms.window, src), (current & ((1u << cycleLog) - 1)) + 1024);
        // The base goes up by as much as the indices go down, so base plus index is still the same
        // address. Moving only one of them would make every stored position point at other bytes.
        EXPECT_EQ(f.ms.window.indexBase + f.ms.window.prefixIndex, f.buf.data());
        EXPECT_EQ(f.ms.window.prefixIndex, bufIndex - correction);
        EXPECT_EQ(f.ms.nextToInsert, bufIndex + 100 - correction);
        // The dictionary does not survive a rebase: its end index belongs to the old numbering,
        // and both fields are cleared together.
        EXPECT_EQ(f.ms.dictEndIndex, 0u);
        EXPECT_EQ(f.ms.attachedDict, nullptr);

        // Recomputes each cell from the value written before: under the correction it becomes 0,
        // otherwise it moves down. The comparison comes first, since subtracting from a smaller
        // value would wrap to a large index that looks recent.
        const auto check = [&](const uint32_t* table, size_t n, bool keepMark, const char* name) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = values[i % 5];
                uint32_t expected = v < correction ? 0 : v - correction;
                // Strategy 6 marks unsorted entries in its secondary table with 1. That is a flag,
                // not a position, so it has to stay 1; turned into 0 it would read as an empty
                // cell. In the other tables 1 is an ordinary old index and is emptied.
                if (keepMark && v == 1) expected = 1;
                ASSERT_EQ(table[i], expected) << name << " cell " << i;
                // Emptied cells and marks hold no position, so the low-bit rule applies only to
                // values above 1.
                if (expected > 1) {
                    ASSERT_EQ(expected & ((1u << cycleLog) - 1), v & ((1u << cycleLog) - 1));
                }
            }
        };
        check(f.ms.primaryTable, nPrimary, false, "primary");
        check(f.ms.secondaryTable, nSecondary, strategy == 6, "secondary");
        check(f.ms.tripletTable, nTriplet, false, "triplet");
    }
}

TEST(MatchStateOverflow, FastStrategyHasNoSecondaryTable) {
    const uint32_t bufIndex = 0xA0000000u;
    CorrectionFixture f(1, 4, bufIndex);
    EXPECT_EQ(f.ms.secondaryTable, nullptr);
    EXPECT_EQ(f.ms.tripletTable, nullptr);
    f.ms.primaryTable[0] = bufIndex + 1;
    // The end index is 0xA0000064, just over the threshold, so the correction runs and must step
    // around the two null tables. By the rule of the previous test src lands on 1024 and the cell
    // on 1025.
    const uint32_t correction = overflowCorrection(f.ms, f.buf.data(), f.buf.data() + 100);
    ASSERT_GT(correction, 0u);
    EXPECT_EQ(f.ms.primaryTable[0], bufIndex + 1 - correction);
}

// A window whose prefix began long ago (index 1, one long contiguous input): its start lies far
// out of reach after the correction and must not wrap around below index 0.
TEST(MatchStateOverflow, OldSegmentStartsDoNotWrap) {
    const uint32_t bufIndex = 0xA0000000u;
    CorrectionFixture f(2, 4, bufIndex);
    // Only the numbers claim a prefix reaching back to index 1; no bytes exist there, and the
    // correction works on indices and table cells without reading them.
    f.ms.window.prefixIndex = 1;
    f.ms.window.lowIndex = 1;
    const uint32_t correction = overflowCorrection(f.ms, f.buf.data(), f.buf.data() + 100);
    ASSERT_GT(correction, 0u);
    // The correction is 0x9FFFFC00, and 1 minus that wraps to 0x60000401, far above the new index
    // 1024 of src. Every real position would then seem to lie before the window, so the starts are
    // held at 1 instead.
    EXPECT_EQ(f.ms.window.prefixIndex, 1u);
    EXPECT_EQ(f.ms.window.lowIndex, 1u);
    EXPECT_FALSE(windowHasExternalSegment(f.ms.window));
    EXPECT_LE(f.ms.window.prefixIndex, windowIndexOf(f.ms.window, f.buf.data()));
}

// ---- table layout ----

TEST(MatchStateTables, LayoutBySizeAndStrategy) {
    // The expected sizes follow the parameters: the third gives the primary table, the second the
    // secondary one, which strategy 1 lacks. The triplet table appears for minimum match 3 in a
    // compression context, with the window log capped at 17: 21 gives 2^17 cells, 12 gives 2^12.
    // The two strategy 7 rows also have statistics.
    struct C { VORN_LevelParams p; bool forCCtx; size_t primary, secondary, triplet; bool stats; };
    const C cases[] = {
        {{14, 12, 13, 1, 5, 1, 1}, true, 1u << 13, 0, 0, false},
        {{21, 16, 17, 1, 3, 0, 2}, true, 1u << 17, 1u << 16, 1u << 17, false},
        {{12, 12, 13, 1, 3, 0, 7}, true, 1u << 13, 1u << 12, 1u << 12, true},
        {{12, 12, 13, 1, 3, 0, 7}, false, 1u << 13, 1u << 12, 0, true},
        {{17, 18, 17, 4, 4, 0, 6}, true, 1u << 17, 1u << 18, 0, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.p.strategy);
        const size_t bytes = matchStateWorkspaceBytes(c.p, c.forCCtx);
        EXPECT_EQ(bytes % 8, 0u);
        Exact mem(bytes);
        MatchFinderState ms{};
        uint8_t* end = matchStateBindTables(ms, c.p, c.forCCtx, mem.begin());
        // The size calculation and the binding must agree to the byte. A table added to one and
        // not to the other would either run past the block or leave a gap at its end.
        EXPECT_EQ(end, mem.end());
        EXPECT_EQ(primaryTableCells(c.p), c.primary);
        EXPECT_EQ(secondaryTableCells(c.p), c.secondary);
        EXPECT_EQ(tripletTableCells(c.p, c.forCCtx), c.triplet);
        EXPECT_EQ(ms.secondaryTable != nullptr, c.secondary != 0);
        EXPECT_EQ(ms.tripletTable != nullptr, c.triplet != 0);
        EXPECT_EQ(ms.stats.path != nullptr, c.stats);
        EXPECT_EQ(optimalStatsBytes(c.p) != 0, c.stats);
        // Every table and array is writable inside the block (the sanitizer checks the bounds).
        std::memset(mem.begin(), 0xFF, bytes);
        // The block was filled with 0xFF, so each zero read below was written by this call and not
        // left from the allocation.
        matchStateZeroTables(ms);
        for (size_t i = 0; i < c.primary; ++i) ASSERT_EQ(ms.primaryTable[i], 0u);
        for (size_t i = 0; i < c.secondary; ++i) ASSERT_EQ(ms.secondaryTable[i], 0u);
        for (size_t i = 0; i < c.triplet; ++i) ASSERT_EQ(ms.tripletTable[i], 0u);
        if (c.stats) {
            // Writes the last element of each statistics array, where a size that is too small
            // would reach into the next array or past the block. 35 and 52 are the highest
            // literal-length and match-length codes.
            ms.stats.literalStats[255] = ms.stats.litLenStats[35] = ms.stats.matchLenStats[52] = 1;
            ms.stats.offCodeStats[31] = 1;
            ms.stats.candidates[kOptimalNodes - 1].length = 1;
            ms.stats.path[kOptimalNodes - 1].repeatOffsets[2] = 1;
            EXPECT_EQ(ms.stats.offCodeStats[31], 1u);  // arrays do not overlap the tables
            EXPECT_EQ(ms.primaryTable[c.primary - 1], 0u);
        }
    }
}

// ---- sequence store ----

struct StoreFixture {
    // The literal buffer is larger than its stated capacity because copying a run may write beyond
    // the run's end. The store points into this object's vectors, so a copy of the fixture would
    // still point into the original.
    explicit StoreFixture(size_t literalCapacity, size_t maxSeq = 8)
        : literals(literalCapacity + kLiteralSlack), seqs(maxSeq) {
        store.sequencesStart = seqs.data();
        store.literalsStart = literals.data();
        store.maxNbSeq = maxSeq;
        store.maxNbLit = literalCapacity;
        // Comes after the start pointers are set, since the reset takes the write positions from
        // them.
        resetSequenceStore(store);
    }
    std::vector<uint8_t> literals;
    std::vector<StoredSequence> seqs;
    SequenceStore store{};
};

TEST(SequenceStoreTest, StoresLiteralsAndFields) {
    // Literal runs of various lengths ending at various distances before the input end; the input
    // and literal buffers are exact-size so no copy may read past the input or write past the slack.
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
        // Run lengths and gaps sit around multiples of 16 and 32, where a copy in wide blocks
        // changes its behaviour. With gap 0 and length 17, a second 16-byte read would pass the
        // input end, so runs near the end need a narrower copy.
        for (size_t gap : {0u, 1u, 16u, 31u, 32u, 33u, 64u}) {
            SCOPED_TRACE(testing::Message() << "len " << len << " gap " << gap);
            Exact input(len + gap);
            for (size_t i = 0; i < input.size; ++i) input.begin()[i] = uint8_t(i * 7 + 1);
            Exact litBuf(len + kLiteralSlack);
            StoredSequence seq[1];
            SequenceStore store{};
            store.sequencesStart = seq;
            store.literalsStart = litBuf.begin();
            resetSequenceStore(store);
            // The offset code is stored plus one, so 6 becomes 7, and the match length is passed
            // already reduced by 3, so 1 means a match of 4 bytes.
            storeSequence(store, len, input.begin(), input.end(), 6, 1);
            ASSERT_EQ(store.nextLiteral, litBuf.begin() + len);
            ASSERT_EQ(std::memcmp(litBuf.begin(), input.begin(), len), 0);
            ASSERT_EQ(sequenceCount(store), 1u);
            EXPECT_EQ(seq[0].literalLength, len);
            EXPECT_EQ(seq[0].offsetValue, 7u);
            EXPECT_EQ(seq[0].matchLengthMinus3, 1u);
            EXPECT_EQ(store.longLengthKind, uint32_t(longLengthNone));
        }
    }
}

TEST(SequenceStoreTest, AppendsAfterPreviousLiterals) {
    std::vector<uint8_t> input(200);
    std::iota(input.begin(), input.end(), 0);
    StoreFixture f(200);
    storeSequence(f.store, 20, input.data(), input.data() + 200, 0, 0);
    // The literals are taken from input + 40, but they go directly behind the first 20 in the
    // store: the bytes between belong to the match. The third run is empty and adds a sequence
    // without moving nextLiteral.
    storeSequence(f.store, 5, input.data() + 40, input.data() + 200, 2, 9);
    storeSequence(f.store, 0, input.data() + 60, input.data() + 200, 1, 2);
    ASSERT_EQ(sequenceCount(f.store), 3u);
    EXPECT_EQ(f.store.nextLiteral - f.store.literalsStart, 25);
    EXPECT_EQ(std::memcmp(f.literals.data(), input.data(), 20), 0);
    EXPECT_EQ(std::memcmp(f.literals.data() + 20, input.data() + 40, 5), 0);
    EXPECT_EQ(f.seqs[0].offsetValue, 1u);  // repeat code 0
    EXPECT_EQ(f.seqs[1].offsetValue, 3u);  // repeat code 2
    EXPECT_EQ(f.seqs[2].offsetValue, 2u);
    EXPECT_EQ(f.seqs[1].matchLengthMinus3, 9u);
}

// Both lengths are kept in 16 bits, and one kind with one index records which sequence exceeds
// them, leaving room for a single long length per store. The real value is the stored one plus
// 65536: 70000 is kept as 4464, and 131069 as 65533.
TEST(SequenceStoreTest, LongLengths) {
    struct C { size_t literalLength, lengthMinus3; uint32_t kind; uint16_t storedLit, storedMatch; };
    const C cases[] = {
        {65535, 0, longLengthNone, 65535, 0},
        {65536, 0, longLengthLiteral, 0, 0},
        {70000, 4, longLengthLiteral, uint16_t(70000 - 65536), 4},
        {3, 65535, longLengthNone, 3, 65535},
        {3, 65536, longLengthMatch, 3, 0},
        {3, 131069, longLengthMatch, 3, uint16_t(131069 - 65536)},
    };
    std::vector<uint8_t> input(140000, 'q');
    for (const C& c : cases) {
        SCOPED_TRACE(testing::Message() << c.literalLength << " " << c.lengthMinus3);
        StoreFixture f(140000);
        // An ordinary sequence goes first, so the long one has index 1. If it were the first, an
        // index that was never written could pass as a correct 0.
        storeSequence(f.store, 1, input.data(), input.data() + input.size(), 5, 0);
        storeSequence(f.store, c.literalLength, input.data() + 1, input.data() + input.size(), 5, c.lengthMinus3);
        EXPECT_EQ(f.store.longLengthKind, c.kind);
        if (c.kind != longLengthNone) {
            EXPECT_EQ(f.store.longLengthIndex, 1u);  // sequences stored before it
        }
        EXPECT_EQ(f.seqs[1].literalLength, c.storedLit);
        EXPECT_EQ(f.seqs[1].matchLengthMinus3, c.storedMatch);
        // The true lengths map to the top codes.
        if (c.kind == longLengthLiteral) {
            EXPECT_EQ(literalLengthCode(uint32_t(c.literalLength)), 35u);
        }
        if (c.kind == longLengthMatch) {
            EXPECT_EQ(matchLengthCode(uint32_t(c.lengthMinus3)), 52u);
        }
    }
}

// Codes 0 to 2 pick a recent offset, shifted by one when ll0 is 1. Code 2 with ll0 = 1 gives r =
// 3, which means the first offset minus one: 10 - 1 = 9, and 30 drops out. From code 3 on the
// offset is the code minus 2, whatever ll0 is, so 102 gives 100.
TEST(SequenceStoreTest, RepeatOffsetUpdates) {
    const uint32_t rep[3] = {10, 20, 30};
    struct C { uint32_t code, ll0; RepeatOffsets expected; };
    const C cases[] = {
        {0, 0, {{10, 20, 30}}},   // rep0 with literals: unchanged
        {0, 1, {{20, 10, 30}}},   // r = 1: first two swapped
        {1, 0, {{20, 10, 30}}},
        {1, 1, {{30, 10, 20}}},   // r = 2
        {2, 0, {{30, 10, 20}}},
        {2, 1, {{9, 10, 20}}},    // r = 3: rep0 - 1
        {3, 0, {{1, 10, 20}}},    // explicit offset 1
        {3, 1, {{1, 10, 20}}},
        {102, 0, {{100, 10, 20}}},
    };
    for (const C& c : cases) {
        const RepeatOffsets got = nextRepeatOffsets(rep, c.code, c.ll0);
        EXPECT_EQ(got.rep[0], c.expected.rep[0]) << c.code << "/" << c.ll0;
        EXPECT_EQ(got.rep[1], c.expected.rep[1]) << c.code << "/" << c.ll0;
        EXPECT_EQ(got.rep[2], c.expected.rep[2]) << c.code << "/" << c.ll0;
    }
}

// Every length falls in the range of its code: base <= value < base + 2^bits; codes never skip.
TEST(SequenceCodes, LengthCodesCoverTheirRanges) {
    unsigned prev = 0;
    for (uint32_t ll = 0; ll < 131072; ++ll) {  // a literal run never exceeds a block
        const unsigned c = literalLengthCode(ll);
        ASSERT_LE(c, kMaxLiteralLengthCode);
        ASSERT_LE(literalLengthCodeBase[c], ll) << ll;
        // The top code has no code after it to bound it, so only its lower end is checked.
        if (c < kMaxLiteralLengthCode) {
            ASSERT_LT(ll, literalLengthCodeBase[c] + (1u << literalLengthCodeBits[c])) << ll;
        }
        // The code may stay or rise by one as the length grows, so neighbouring ranges meet
        // without a gap and no code is unused.
        ASSERT_TRUE(c == prev || c == prev + 1) << ll;
        prev = c;
    }
    prev = 0;
    for (uint32_t b = 0; b < 131072; ++b) {
        const unsigned c = matchLengthCode(b);
        ASSERT_LE(c, kMaxMatchLengthCode);
        // The loop counts match lengths less 3, the way they are stored, while the base table
        // holds real lengths, hence the + 3 on this side only.
        ASSERT_LE(matchLengthCodeBase[c], b + 3) << b;
        if (c < kMaxMatchLengthCode) {
            ASSERT_LT(b + 3, matchLengthCodeBase[c] + (1u << matchLengthCodeBits[c])) << b;
        }
        ASSERT_TRUE(c == prev || c == prev + 1) << b;
        prev = c;
    }
    struct P { uint32_t v; unsigned ll, ml; };
    // Values on both sides of code boundaries. From 64 on the literal code here is the highest set
    // bit plus 19 (65535: 15 + 19 = 34), and from 128 on the match code is that bit plus 36 (128:
    // 7 + 36 = 43).
    const P points[] = {{15, 15, 15}, {16, 16, 16}, {63, 24, 39}, {64, 25, 40}, {127, 25, 42},
                        {128, 26, 43}, {65535, 34, 51}, {65536, 35, 52}};
    for (const P& p : points) {
        EXPECT_EQ(literalLengthCode(p.v), p.ll) << p.v;
        EXPECT_EQ(matchLengthCode(p.v), p.ml) << p.v;
    }
}

TEST(SequenceCodes, OffsetCodes) {
    struct C { uint32_t value; unsigned code; };
    // The code is the position of the highest set bit, so 7 still has code 2 and 8 starts code 3.
    // Zero has no set bit and is not a valid input; stored offset values begin at 1.
    const C cases[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {(1u << 20) + 5, 20}, {0x80000000u, 31}};
    for (const C& c : cases) EXPECT_EQ(offsetValueCode(c.value), c.code) << c.value;
}

// The sequences-section example "abcd" + one sequence (literal-length code 4, offset code 2 with
// extra bits 3 = offset value 7 = new offset 4, match-length code 1 = length 4), as the match
// finder would store it.
TEST(SequenceCodes, WorkedExampleAbcdabcd) {
    const uint8_t input[] = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'};
    StoreFixture f(8);
    // Codes 0 to 2 are taken by the repeat offsets, so a new offset of 4 is passed as 4 + 2.
    storeSequence(f.store, 4, input, input + 8, 4 + 2, 4 - 3);
    const StoredSequence& s = f.seqs[0];
    EXPECT_EQ(s.offsetValue, 7u);
    EXPECT_EQ(literalLengthCode(s.literalLength), 4u);
    EXPECT_EQ(offsetValueCode(s.offsetValue), 2u);
    EXPECT_EQ(s.offsetValue - (1u << offsetValueCode(s.offsetValue)), 3u);  // extra bits
    EXPECT_EQ(matchLengthCode(s.matchLengthMinus3), 1u);
    EXPECT_EQ(std::memcmp(f.literals.data(), "abcd", 4), 0);
}

// ---- selection table ----

TEST(MatchSelect, TableShape) {
    for (DictMode mode : {dictModeNone, dictModeExternal, dictModeAttached}) {
        SCOPED_TRACE(unsigned(mode));
        for (unsigned s = 0; s <= 9; ++s) EXPECT_NE(selectBlockCompressor(s, mode), nullptr);
        // Strategy numbers outside 1 to 9 still get a routine: 0 is treated as the fastest
        // strategy and 12 as the highest, so a caller does not receive null for them.
        EXPECT_EQ(selectBlockCompressor(0, mode), selectBlockCompressor(strategyFast, mode));
        EXPECT_EQ(selectBlockCompressor(12, mode), selectBlockCompressor(strategyTreeUltra2, mode));
    }
    // Strategy 9 with a dictionary of either kind uses strategy 8's routines.
    EXPECT_EQ(selectBlockCompressor(9, dictModeExternal), selectBlockCompressor(8, dictModeExternal));
    EXPECT_EQ(selectBlockCompressor(9, dictModeAttached), selectBlockCompressor(8, dictModeAttached));
}

TEST(MatchSelect, NoMatchRoutineLeavesEverythingAlone) {
    // A block of one repeated byte offers matches everywhere, so an empty store shows that no
    // search took place.
    std::vector<uint8_t> block(1000, 'a');
    MatchFinderState ms{};
    windowInit(ms.window);
    matchStateWindowUpdate(ms, block.data(), block.size());
    StoreFixture f(1000);
    uint32_t rep[3] = {1, 4, 8};
    // The result is the number of bytes at the block end not covered by a sequence, here all 1000.
    // Nothing is copied to the literal buffer, so storing those bytes is left to the caller.
    EXPECT_EQ(compressBlockNoMatch(ms, f.store, rep, block.data(), block.size()), 1000u);
    EXPECT_EQ(sequenceCount(f.store), 0u);
    EXPECT_EQ(f.store.nextLiteral, f.store.literalsStart);
    EXPECT_EQ(rep[0], 1u);
    EXPECT_EQ(rep[1], 4u);
    EXPECT_EQ(rep[2], 8u);
}

}  // namespace
