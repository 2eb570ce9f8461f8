// qta_encode_test - bit writer, QTA normalisation, table descriptions, tables and two-state coding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "common/qta_decode.h"
#include "compress/bit_writer.h"
#include "compress/histogram.h"
#include "compress/qta_encode.h"
#include "entropy_bits_model.h"

using namespace vorn;
using entropy_model::BackwardBits;
using entropy_model::packForward;

namespace {

// Checks the encoding side from the bottom up: the bit writer, the choice of table log, scaling
// counts to a table, writing the table description, building coding tables and two-state coding.
// Counts flow from the histogram through the normaliser, whose result feeds both the description
// writer and the table builder, so the same log has to be used throughout. Early tests compare
// with hand-worked values and the bit-level models of entropy_model, while the last ones feed the
// output to the real parser and decoder. The helper here wraps the description writer for short
// vector arguments.
std::vector<uint8_t> writeNCount(const std::vector<int16_t>& norm, unsigned tableLog, size_t* result = nullptr,
                                 size_t capacity = 512) {
    // The spare byte keeps the buffer non-empty even when the capacity is 0.
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    size_t const r = QTA_writeNCount(out.data(), capacity, norm.data(), unsigned(norm.size() - 1), tableLog);
    if (result) *result = r;
    // A failure comes back as an empty vector, so a test that expects an error has to read the
    // code through result.
    if (isError(r)) return {};
    out.resize(r);
    return out;
}

// A count of -1 takes one cell, so it adds 1 to the sum. For a valid table the sum is 1 <<
// tableLog.
int normSum(const int16_t* norm, unsigned maxSymbol) {
    int sum = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) sum += norm[s] == -1 ? 1 : norm[s];
    return sum;
}

}  // namespace

// ------------------------------------------------------------------ BitWriter

TEST(BitWriter, PacksLowBitsFirstAndEndsWithMark) {
    uint8_t buf[16];
    BitWriter bw;
    ASSERT_FALSE(isError(bw.init(buf, sizeof buf)));
    bw.addBits(0x5, 3);        // 101
    bw.addBits(0xFFFF0, 4);    // only the low 4 bits (0000) count
    bw.addBits(0x3FF, 10);     // ten ones
    size_t const n = bw.close();
    // bits 0-2: 101, 3-6: 0000, 7-16: ones, 17: the mark -> 3 bytes
    EXPECT_EQ(n, 3u);
    // Bit 7 is the first of the ten ones, so the byte is 0x80 + 0x05. Bits 8 to 15 fill the second
    // byte, and the last one and the mark at bit 17 make 0x03.
    EXPECT_EQ(buf[0], 0x85);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0x03);
}

TEST(BitWriter, CapacityFiveHoldsSixDataBitsOnly) {
    // Overflow starts once the whole bytes reach capacity - 4, here 1. Six data bits and the mark
    // make 7 bits and no whole byte, while seven data bits and the mark complete one, so close
    // returns 0.
    uint8_t buf[5];
    BitWriter bw;
    ASSERT_FALSE(isError(bw.init(buf, 5)));
    bw.addBits(0x2A, 6);
    EXPECT_EQ(bw.close(), 1u);
    EXPECT_EQ(buf[0], 0x2A | 0x40);

    ASSERT_FALSE(isError(bw.init(buf, 5)));
    bw.addBits(0x2A, 7);
    EXPECT_EQ(bw.close(), 0u);

    // A capacity of 4 or less leaves no room under that rule, so init itself reports the error.
    EXPECT_TRUE(isError(bw.init(buf, 4)));
    EXPECT_TRUE(isError(bw.init(buf, 0)));
}

// The bytes and the overflow verdict follow the 32-bit writer's rule
// (overflow once the whole bytes reach capacity - 4) whatever the flush
// cadence; the writer never stores past its capacity.
TEST(BitWriter, SameBytesAndOverflowRuleForAnyFlushCadence) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::pair<uint32_t, unsigned>> fields;
        size_t const count = rng() % 40;
        unsigned totalBits = 0;
        for (size_t i = 0; i < count; ++i) {
            unsigned const n = rng() % 25;
            // The value is cut to n bits because it is also given to packForward as the expected
            // field. A width of 0 gives the mask 0 and adds nothing.
            fields.push_back({uint32_t(rng()) & ((1u << n) - 1), n});
            totalBits += n;
        }
        auto withMark = fields;
        withMark.push_back({1, 1});
        std::vector<uint8_t> const expected = packForward(withMark);
        // The end mark counts towards the whole bytes. With 39 data bits there are 5 whole bytes,
        // so capacities up to 9 overflow and 10 is the first that succeeds.
        size_t const wholeBytes = (totalBits + 1) / 8;
        for (size_t capacity = 5; capacity < expected.size() + 8; ++capacity) {
            for (int cadence = 0; cadence < 2; ++cadence) {
                // The 16 bytes behind the capacity are guards, and any change in them reveals a
                // store past the end.
                std::vector<uint8_t> buf(capacity + 16, 0xCC);
                BitWriter bw;
                ASSERT_FALSE(isError(bw.init(buf.data(), capacity)));
                unsigned pending = 0;
                for (auto const& [v, n] : fields) {
                    // Cadence 0 flushes before each field, cadence 1 only when the next field
                    // would take the pending bits above 56. After a flush the tally restarts from
                    // bw.bits, which is what the writer still holds.
                    if (cadence == 0 || pending + n > 56) { bw.flush(); pending = bw.bits; }
                    bw.addBits(v, n);
                    pending += n;
                }
                size_t const r = bw.close();
                for (size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCC) << "stored past capacity";
                // This is checked for both cadences, so the verdict may depend only on the number
                // of bits and the capacity. The subtraction cannot wrap, since capacities start at
                // 5.
                if (wholeBytes >= capacity - 4) {
                    EXPECT_EQ(r, 0u) << capacity;
                } else {
                    ASSERT_EQ(r, expected.size()) << capacity;
                    EXPECT_EQ(0, std::memcmp(buf.data(), expected.data(), r));
                }
            }
        }
    }
}

// ---------------------------------------------------------- optimal table log

TEST(QtaOptimalTableLog, Table) {
    // The log is the caller's maximum, lowered to maxBitsSrc, then raised to minBits and to at
    // least 5. For 10 items and maximum symbol 12, maxBitsSrc is 3 - 2 = 1 and minBits is min(4,
    // 5) = 4, so the floor of 5 decides.
    struct Case { unsigned maxLog; size_t total; unsigned maxSymbol; unsigned expected; } const cases[] = {
        {0, 100000, 255, 11},   // 0 asks for 11
        {9, 100000, 35, 9},     // the caller's maximum
        {12, 100000, 255, 12},
        {9, 40, 35, 6},         // maxBitsSrc = 5 - 2 = 3, minBits = min(6, 7) = 6
        {6, 10, 12, 5},         // clamped up to 5
        {9, 2, 1, 5},
        {12, 1 << 20, 255, 12},
        {8, 300, 31, 6},        // maxBitsSrc = 8 - 2 = 6, minBits = min(9, 6) = 6
    };
    for (auto const& c : cases)
        EXPECT_EQ(QTA_optimalTableLog(c.maxLog, c.total, c.maxSymbol), c.expected)
            << c.maxLog << " " << c.total << " " << c.maxSymbol;
    // The Huffman variant: offset 1.
    EXPECT_EQ(QTA_optimalTableLogWithOffset(11, 300, 255, 1), 9u);  // 8 - 1 = 7, minBits min(9, 9) = 9
    // 5000 items give 12 - 1 = 11, which equals the caller's maximum, and minBits is only min(13,
    // 9) = 9.
    EXPECT_EQ(QTA_optimalTableLogWithOffset(11, 5000, 255, 1), 11u);
    EXPECT_EQ(QTA_optimalTableLogWithOffset(11, 600, 20, 1), 8u);    // 9 - 1 = 8, minBits min(10, 6)
}

// ---------------------------------------------------------------- normalising

TEST(QtaNormalize, HandComputedDistributions) {
    // lowThreshold is the total shifted right by tableLog. In the last case 1011 >> 5 = 31, so
    // counts 1 and 10 become -1. The share of 1000 is 31.65, cut to 31, and 1 + 1 + 31 is one cell
    // too many, which leaves 30.
    struct Case {
        std::vector<unsigned> counts;
        unsigned tableLog;
        std::vector<int16_t> expected;
    } const cases[] = {
        {{3, 1}, 5, {24, 8}},                 // lowThreshold 0, exact shares
        {{500, 500}, 5, {17, 15}},            // 2^62 / 1000 rounds down: 15 + 15, the first takes 2
        {{45, 46, 909}, 5, {1, 2, 29}},       // 1.44 stays 1, 1.472 rounds up to 2 (threshold 0.451)
        {{0, 7, 0, 1}, 6, {0, 56, 0, 8}},
        {{1, 10, 1000}, 5, {-1, -1, 30}},     // both <= lowThreshold 31; the largest gives back 1
    };
    for (auto const& c : cases) {
        size_t total = 0;
        for (unsigned v : c.counts) total += v;
        // The 99 filler shows whether entries for absent symbols are really set to 0.
        std::vector<int16_t> norm(c.counts.size(), 99);
        size_t const r = QTA_normalizeCount(norm.data(), c.tableLog, c.counts.data(), total,
                                            unsigned(c.counts.size() - 1));
        ASSERT_EQ(r, c.tableLog);
        EXPECT_EQ(norm, c.expected);
    }
}

// The result 0 tells the caller that one symbol makes up the whole input and no table is needed.
// It is not an error, so callers must test for it separately, and norm must not be read
// afterwards.
TEST(QtaNormalize, OneSymbolWithEveryCountWritesNothing) {
    unsigned const counts[4] = {0, 0, 9, 0};
    int16_t norm[4] = {7, 7, 7, 7};
    EXPECT_EQ(QTA_normalizeCount(norm, 6, counts, 9, 3), 0u);
    for (int16_t v : norm) EXPECT_EQ(v, 7);
}

// 14 symbols of count 1 out of 1000 at log 5 each take a cell (-1); the two
// large ones get 15 each, overdrawing the table by 12, at least half the
// largest share (15 / 2), so the fallback shares the 18 free cells 9 and 9.
TEST(QtaNormalize, ManyRareSymbolsUseTheFallback) {
    std::vector<unsigned> counts(16, 1);
    counts[14] = 493;
    counts[15] = 493;
    std::vector<int16_t> norm(16, 0);
    ASSERT_EQ(QTA_normalizeCount(norm.data(), 5, counts.data(), 1000, 15), 5u);
    for (int s = 0; s < 14; ++s) EXPECT_EQ(norm[size_t(s)], -1) << s;
    EXPECT_EQ(norm[14], 9);
    EXPECT_EQ(norm[15], 9);
    // With 8 rare symbols the overdraw is 6 (< 7): the main method's
    // correction suffices and the largest (first on ties) absorbs it.
    std::vector<unsigned> few(10, 1);
    // 8 + 496 + 496 keeps the total at 1000, so the threshold and the shares stay comparable with
    // the first half of the test.
    few[8] = 496;
    few[9] = 496;
    std::vector<int16_t> n2(10, 0);
    ASSERT_EQ(QTA_normalizeCount(n2.data(), 5, few.data(), 1000, 9), 5u);
    EXPECT_EQ(n2[8], 15 - 6);  // 496 * 32 / 1000 = 15.87 -> 15; the first large one absorbs -6
    EXPECT_EQ(n2[9], 15);
}

TEST(QtaNormalize, AlwaysFillsTheTable) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        unsigned const maxSymbol = 1 + rng() % 60;
        std::vector<unsigned> counts(maxSymbol + 1);
        size_t total = 0;
        unsigned const shape = rng() % 4;
        for (auto& c : counts) {
            // The shapes are tiny counts with many zeros, broad counts below 1000, mostly ones
            // with about one large count in eight, and powers of two up to 2048. The third favours
            // many rare symbols beside a few dominant ones.
            c = shape == 0 ? rng() % 3 : shape == 1 ? rng() % 1000 : shape == 2 ? (rng() % 8 ? 1 : rng() % 5000) : 1u << (rng() % 12);
            total += c;
        }
        if (total == 0) continue;
        unsigned const tableLog = QTA_optimalTableLog(5 + rng() % 8, total, maxSymbol);
        std::vector<int16_t> norm(maxSymbol + 1);
        size_t const r = QTA_normalizeCount(norm.data(), tableLog, counts.data(), total, maxSymbol);
        ASSERT_FALSE(isError(r)) << round;
        // Only one symbol was present, so norm was not written and has nothing to check.
        if (r == 0) continue;
        ASSERT_EQ(normSum(norm.data(), maxSymbol), 1 << tableLog) << round;
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            // A symbol that occurs must keep at least one cell or it could not be coded, and an
            // absent one must not take a cell.
            EXPECT_EQ(norm[s] == 0, counts[s] == 0) << round << " symbol " << s;
            EXPECT_GE(norm[s], -1);
        }
    }
}

TEST(QtaNormalize, Errors) {
    // The needed log is the smaller of 10 + 1 from the total and 5 + 2 from the maximum symbol, so
    // 7. Log 6 is therefore refused although it lies within the general range, 4 is under the
    // minimum of 5, and 13 is above the maximum of 12. Asking for 0 selects 11.
    std::vector<unsigned> counts(41, 25);  // total 1025, maxSymbol 40 needs log >= 7
    int16_t norm[41];
    EXPECT_EQ(errorCodeOf(QTA_normalizeCount(norm, 4, counts.data(), 1025, 40)), errGeneric);
    EXPECT_EQ(errorCodeOf(QTA_normalizeCount(norm, 13, counts.data(), 1025, 40)), errTableLogTooLarge);
    EXPECT_EQ(errorCodeOf(QTA_normalizeCount(norm, 6, counts.data(), 1025, 40)), errGeneric);
    EXPECT_EQ(QTA_normalizeCount(norm, 7, counts.data(), 1025, 40), 7u);
    EXPECT_EQ(QTA_normalizeCount(norm, 0, counts.data(), 1025, 40), 11u);
}

// ------------------------------------------------------- table descriptions

TEST(QtaWriteNCount, WorkedExamples) {
    // These are the same byte strings that the parser tests read, so writer and parser are held to
    // one format.
    EXPECT_EQ(writeNCount({16, 16}, 5), (std::vector<uint8_t>{0x10, 0x3F}));
    EXPECT_EQ(writeNCount({0, 0, 0, 32}, 5), (std::vector<uint8_t>{0x10, 0xFC, 0x01}));
    // Trailing zero counts are never written.
    EXPECT_EQ(writeNCount({16, 16, 0, 0, 0}, 5), (std::vector<uint8_t>{0x10, 0x3F}));
}

// A run of 30 zero counts after a 0: 16 one-bits (24 symbols), two units of 3
// and a final 0; then symbol 31's count 32 (coded 33, stored as 63 in 6 bits).
TEST(QtaWriteNCount, LongZeroRun) {
    std::vector<int16_t> norm(32, 0);
    norm[31] = 32;
    // The first field is log 5 minus 5, the second is symbol 0's count 0 plus 1. For the last
    // count the offset is 2 * 32 - 1 - 33 = 30, and since 33 reaches the threshold 32 it is stored
    // as 33 + 30 = 63.
    std::vector<uint8_t> const expected =
        packForward({{0, 4}, {1, 5}, {0xFFFF, 16}, {3, 2}, {3, 2}, {0, 2}, {63, 6}});
    EXPECT_EQ(writeNCount(norm, 5), expected);
}

TEST(QtaWriteNCount, LowProbabilityAndLargeLog) {
    // -1 is coded as 0; at log 12 with many symbols the field widths shrink.
    std::vector<int16_t> norm = {-1, 2, 1, 0, 0, 4092};
    // remaining 4097, threshold 4096, width 13: -1 -> 0 (< max 4094, 12 bits)
    // then remaining 4096: 2 -> 3 in 12 bits; remaining 4094: 1 -> 2 in 12 bits
    // (max 4097 - 4094 + ... ) ; the decoder model decides, so compare field by field:
    std::vector<std::pair<uint32_t, unsigned>> fields = {{7, 4}};
    int remaining = 4097, threshold = 4096;
    unsigned width = 13;
    // Models one count field. remaining is one more than the cells still free. A value below max
    // fits in width - 1 bits, the others take the full width, and those from threshold upwards are
    // moved up by max so that a reader can tell the two lengths apart.
    auto put = [&](int count) {
        int const max = 2 * threshold - 1 - remaining;
        int v = count + 1;
        remaining -= count < 0 ? -count : count;
        if (v >= threshold) v += max;
        fields.push_back({uint32_t(v), v < max ? width - 1 : width});
        // The width shrinks as cells are used up. After -1 and 2, remaining is 4094, so threshold
        // drops to 2048 and width to 12.
        while (remaining < threshold) { width--; threshold >>= 1; }
    };
    // The fields come out as 0, 3 and 2 in 12 bits each, then 1 in 11 bits, because by then max is
    // 2 and the value is below it.
    put(-1); put(2); put(1); put(0);
    fields.push_back({1, 2});  // one more zero after symbol 3
    put(4092);
    EXPECT_EQ(writeNCount(norm, 12), packForward(fields));
}

TEST(QtaWriteNCount, Errors) {
    size_t r = 0;
    writeNCount({0, 0, 0}, 5, &r);                 // a zero run reaching the end of the alphabet
    EXPECT_EQ(errorCodeOf(r), errGeneric);
    writeNCount({16, 8}, 5, &r);                   // counts not using up the table
    EXPECT_EQ(errorCodeOf(r), errGeneric);
    writeNCount({16, 16}, 13, &r);
    EXPECT_EQ(errorCodeOf(r), errTableLogTooLarge);
    writeNCount({16, 16}, 4, &r);
    EXPECT_EQ(errorCodeOf(r), errGeneric);
    // 32 symbols of 4 cells fill 128 = 1 << 7, and the trailing zeros are not written. The counts
    // are valid, so only the capacity can cause the errors below.
    std::vector<int16_t> many(40, 0);
    for (int s = 0; s < 32; ++s) many[size_t(s)] = 4;
    writeNCount(many, 7, &r, 3);                    // needs ~ 24 bytes
    EXPECT_EQ(errorCodeOf(r), errDestinationTooSmall);
    auto const fits = writeNCount(many, 7);
    ASSERT_FALSE(fits.empty());
    writeNCount(many, 7, &r, fits.size());          // exactly enough room
    EXPECT_EQ(r, fits.size());
    writeNCount(many, 7, &r, fits.size() - 1);
    EXPECT_EQ(errorCodeOf(r), errDestinationTooSmall);
}

// Zero counts alternating with small ones make the longest descriptions: every zero costs a
// 2-bit run field on top of its own value. These reach one byte beyond (maxSymbol + 1) *
// tableLog / 8 + 3, so no capacity below their size may be written past, and a capacity of
// exactly their size gives the same bytes as ample room.
TEST(QtaWriteNCount, LongestDescriptionsNeverWritePastTheCapacity) {
    struct Case {
        unsigned tableLog;
        std::vector<int16_t> norm;
        size_t size;
    };
    // The first case has 22 symbols at log 9, for which 22 * 9 / 8 + 3 gives 27 although the
    // description takes 28 bytes. The second gives 43 against 44.
    const Case cases[] = {
        {9, {0, -1, 0, -1, 0, -1, 0, 1, 0, 1, 0, 2, 0, 4, 0, 8, 0, 16, 0, 32, 0, 445}, 28},
        {12, {0, -1, 0, -1, 0, -1, 0, 1, 1, 0, 2, 0, 4, 0, 8, 0, 16, 0, 32, 0, 64, 0, 128, 0, 256, 0, 3581}, 44},
        {6, {0, -1, 0, -1, 0, -1, 0, 1, 60}, 9},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(normSum(c.norm.data(), unsigned(c.norm.size() - 1)), 1 << c.tableLog);
        auto const full = writeNCount(c.norm, c.tableLog);
        ASSERT_EQ(full.size(), c.size) << "tableLog " << c.tableLog;
        // Starting at 0 makes the writer run out of room at each possible byte of the description,
        // and the 8 guard bytes behind the capacity catch a store that comes before the check.
        for (size_t cap = 0; cap <= c.size + 2; ++cap) {
            std::vector<uint8_t> out(cap + 8, 0xEE);
            size_t const r =
                QTA_writeNCount(out.data(), cap, c.norm.data(), unsigned(c.norm.size() - 1), c.tableLog);
            for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "capacity " << cap << " byte " << i;
            if (cap < c.size) {
                EXPECT_EQ(errorCodeOf(r), errDestinationTooSmall) << "capacity " << cap;
            } else {
                ASSERT_EQ(r, c.size) << "capacity " << cap;
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + ptrdiff_t(r)), full);
            }
        }
    }
}

// --------------------------------------------------------- encoding tables

namespace {

// Normalises, builds and two-state-codes symbols; returns the stream.
std::vector<uint8_t> qtaCode(const std::vector<uint8_t>& symbols, unsigned maxLog, std::vector<int>* normOut,
                             unsigned* logOut) {
    unsigned maxSymbol = 255;
    unsigned counts[256];
    // maxSymbol is lowered from 255 to the largest symbol present. The sizes of norm and of the
    // coding table follow from it, so the histogram has to come first.
    histogramCount(counts, &maxSymbol, symbols.data(), symbols.size());
    unsigned const log = QTA_optimalTableLog(maxLog, symbols.size(), maxSymbol);
    std::vector<int16_t> norm(maxSymbol + 1);
    size_t const r = QTA_normalizeCount(norm.data(), log, counts, symbols.size(), maxSymbol);
    // The checks here use EXPECT because the ASSERT macros return without a value and cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(r, log);
    std::vector<uint32_t> ct(QTA_ctableWords(log, maxSymbol));
    // The builder needs one scratch byte per table cell.
    std::vector<uint8_t> scratch(size_t(1) << log);
    EXPECT_EQ(QTA_buildCTable(ct.data(), norm.data(), maxSymbol, log, scratch.data(), scratch.size()), 0u);
    // A symbol costs at most tableLog bits, which is never above 12, so two bytes each leave room
    // to spare. The 16 extra bytes cover the final states, the mark and the writer's margin for
    // short inputs.
    std::vector<uint8_t> out(symbols.size() * 2 + 16);
    size_t const n = QTA_compressTwoStates(out.data(), out.size(), symbols.data(), symbols.size(), ct.data());
    out.resize(n);
    normOut->assign(norm.begin(), norm.end());
    *logOut = log;
    return out;
}

}  // namespace

TEST(QtaBuildCTable, StateTableIsAPermutationOfStates) {
    // The counts take 1 + 10 + 1 + 0 + 13 + 1 + 6 = 32 cells, which fills log 5.
    std::vector<int16_t> const norm = {-1, 10, 1, 0, 13, -1, 6};
    unsigned const log = 5;
    std::vector<uint32_t> ct(QTA_ctableWords(log, 6));
    uint8_t scratch[32];
    ASSERT_EQ(QTA_buildCTable(ct.data(), norm.data(), 6, log, scratch, sizeof scratch), 0u);
    EXPECT_EQ(QTA_tableLogOf(ct.data()), log);
    EXPECT_EQ(QTA_maxSymbolOf(ct.data()), 6u);
    std::vector<int> seen(64, 0);
    // Stored states run from 32 to 63, so seen has 64 entries. With 32 entries and each of those
    // values found once, no state is lost or shared.
    for (unsigned i = 0; i < 32; ++i) seen[QTA_stateTableOf(ct.data())[i]]++;
    for (unsigned v = 32; v < 64; ++v) EXPECT_EQ(seen[v], 1) << v;
    // Transforms: -1 and 1 shed tableLog bits (bias (log << 16) - size).
    EXPECT_EQ(QTA_bitCountBias(ct.data(), 0), (5u << 16) - 32);
    EXPECT_EQ(QTA_bitCountBias(ct.data(), 2), (5u << 16) - 32);
    // Symbol 3 has no cells and is given 6 bits, one more than the table log.
    EXPECT_EQ(QTA_bitCountBias(ct.data(), 3), (6u << 16) - 32);
    // 10 cells: maxBitsOut = 5 - highbit(9) = 2, bias (2 << 16) - (10 << 2).
    EXPECT_EQ(QTA_bitCountBias(ct.data(), 1), (2u << 16) - 40);
    // The bias is the number of cells before the symbol minus its own count. State 40 sheds 2 bits
    // to give 10, and 10 + (1 - 10) = 1 is the first entry of symbol 1, right behind the single
    // cell of symbol 0.
    EXPECT_EQ(QTA_stateIndexBias(ct.data(), 1), 1 - 10);
    EXPECT_EQ(QTA_stateIndexBias(ct.data(), 4), 12 - 13);
}

TEST(QtaBuildCTable, Errors) {
    std::vector<int16_t> const bad = {16, 8};
    std::vector<uint32_t> ct(QTA_ctableWords(5, 1));
    uint8_t scratch[64];
    EXPECT_EQ(errorCodeOf(QTA_buildCTable(ct.data(), bad.data(), 1, 5, scratch, sizeof scratch)), errGeneric);
    std::vector<int16_t> const good = {16, 16};
    // Log 5 needs 32 scratch bytes, so 31 is one short.
    EXPECT_EQ(errorCodeOf(QTA_buildCTable(ct.data(), good.data(), 1, 5, scratch, 31)), errTableLogTooLarge);
    EXPECT_EQ(errorCodeOf(QTA_buildCTable(ct.data(), good.data(), 1, 13, scratch, sizeof scratch)), errTableLogTooLarge);
}

// Two-state coding read back by the decoder's rules: exactly the symbols, for
// odd and even sizes and skewed or flat data.
TEST(QtaCompressTwoStates, DecodesToTheSameSymbols) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        // Sizes start at 3 because two symbols or fewer are not coded, as the next test shows.
        size_t const size = 3 + rng() % 250;
        unsigned const alphabet = 2 + rng() % 12;
        std::vector<uint8_t> symbols(size);
        // Two draws in three come from symbols 0 and 1, which skews the counts, and the rest are
        // spread over the alphabet.
        for (auto& s : symbols) s = uint8_t(rng() % 3 ? rng() % 2 : rng() % alphabet);
        std::vector<int> norm;
        unsigned log = 0;
        auto const stream = qtaCode(symbols, 6, &norm, &log);
        if (stream.empty()) continue;  // one symbol only (RLE) is not coded here
        auto const decoded = entropy_model::qtaDecodeTwoStates(stream, norm, log);
        ASSERT_EQ(decoded, std::vector<unsigned>(symbols.begin(), symbols.end())) << round;
    }
}

TEST(QtaCompressTwoStates, TooSmallInputsOrOutputs) {
    std::vector<int16_t> const norm = {16, 16};
    std::vector<uint32_t> ct(QTA_ctableWords(5, 1));
    uint8_t scratch[32];
    ASSERT_EQ(QTA_buildCTable(ct.data(), norm.data(), 1, 5, scratch, sizeof scratch), 0u);
    uint8_t const src[40] = {0, 1, 1, 0, 1};
    uint8_t out[64];
    // Each of the two states starts on a symbol of its own, so a third is needed before there is
    // anything to gain. The result 0 means "not coded" and is not an error code.
    EXPECT_EQ(QTA_compressTwoStates(out, sizeof out, src, 2, ct.data()), 0u);
    EXPECT_EQ(QTA_compressTwoStates(out, 4, src, 5, ct.data()), 0u);
    EXPECT_GT(QTA_compressTwoStates(out, sizeof out, src, 3, ct.data()), 0u);
    // 40 symbols of one bit each need 5+ bytes plus the states: 8 bytes do not do.
    EXPECT_EQ(QTA_compressTwoStates(out, 8, src, 40, ct.data()), 0u);
    EXPECT_GT(QTA_compressTwoStates(out, sizeof out, src, 40, ct.data()), 0u);
}

TEST(QtaBuildCTableRle, EverySymbolCostsNothing) {
    std::vector<uint32_t> ct(QTA_ctableWords(0, 20));
    QTA_buildCTableRle(ct.data(), 20);
    EXPECT_EQ(QTA_tableLogOf(ct.data()), 0u);
    EXPECT_EQ(QTA_maxSymbolOf(ct.data()), 20u);
    uint8_t buf[16];
    BitWriter bw;
    ASSERT_FALSE(isError(bw.init(buf, sizeof buf)));
    QTA_CState st;
    QTA_initState(&st, ct.data(), 20);
    // At table log 0 there is one state, so a symbol sheds no bits and flushing the state adds
    // none either. However many symbols are coded, the stream holds only the mark.
    for (int i = 0; i < 100; ++i) QTA_encodeSymbol(&bw, &st, 20);
    QTA_flushState(&bw, &st);
    EXPECT_EQ(bw.close(), 1u);
    EXPECT_EQ(buf[0], 0x01);  // just the end mark
}

// ------------------------------------------------------------------ histogram

TEST(Histogram, SimpleAndFourWayAgree) {
    std::mt19937 rng(3);
    // The sizes include 0, both neighbours of 1500 and lengths such as 4099 that leave a remainder
    // when taken by fours, so the leftover bytes have to be counted too.
    for (size_t size : {0, 1, 5, 1499, 1500, 1501, 4099, 70000}) {
        std::vector<uint8_t> data(size);
        // About three bytes in four are the same letter, so one counter is hit again and again in
        // direct succession.
        for (auto& b : data) b = uint8_t(rng() % 4 ? 'e' : rng() % 200);
        unsigned expected[256] = {0};
        // For an empty input both stay 0, so a largest count of 0 and a maximum symbol of 0 are
        // expected.
        unsigned largest = 0, top = 0;
        for (uint8_t b : data) expected[b]++;
        for (unsigned s = 0; s < 256; ++s) {
            if (expected[s] > largest) largest = expected[s];
            if (expected[s]) top = s;
        }
        unsigned counts[256];
        // Filling the array with junk shows that all 256 entries are written, including those
        // above the largest symbol present.
        std::memset(counts, 0xAB, sizeof counts);
        unsigned maxSymbol = 255;
        EXPECT_EQ(histogramCount(counts, &maxSymbol, data.data(), data.size()), largest) << size;
        EXPECT_EQ(maxSymbol, top) << size;
        for (unsigned s = 0; s < 256; ++s) ASSERT_EQ(counts[s], expected[s]) << size << " " << s;
    }
}

TEST(Histogram, SymbolAboveTheLimitIsAnError) {
    uint8_t const codes[] = {1, 2, 53};
    // The array ends at symbol 52, so the code 53 must be reported and not stored into it.
    unsigned counts[53];
    unsigned maxSymbol = 52;
    EXPECT_EQ(errorCodeOf(histogramCount(counts, &maxSymbol, codes, 3)), errMaxSymbolTooSmall);
}

// ------------------------------------------------- against the decoder

namespace {

// A random distribution over 0 .. maxSymbol at tableLog, via the normaliser.
std::vector<int16_t> randomNorm(std::mt19937& rng, unsigned maxSymbol, unsigned tableLog) {
    std::vector<unsigned> counts(maxSymbol + 1);
    size_t total = 0;
    unsigned const zeros = rng() % 3;
    for (auto& c : counts) {
        // zeros is 0, 1 or 2, so none, a quarter or half of the symbols are absent on average. One
        // in five of the others gets a count of 1 to 3, which tends to normalise to -1.
        c = rng() % 4 < zeros ? 0 : (rng() % 5 == 0 ? 1 + rng() % 3 : 1 + rng() % 2000);
        total += c;
    }
    // The first and last symbols are made to occur. With maxSymbol at least 1 that gives two
    // different symbols, so the normaliser does not answer 0 for a single one.
    counts[maxSymbol] += 1;
    counts[0] += 1;
    total += 2;
    std::vector<int16_t> norm(maxSymbol + 1);
    size_t const r = QTA_normalizeCount(norm.data(), tableLog, counts.data(), total, maxSymbol);
    if (r != tableLog) return {};
    return norm;
}

}  // namespace

TEST(QtaAgainstDecoder, DescriptionsParseBack) {
    std::mt19937 rng(41);
    for (int round = 0; round < 3000; ++round) {
        unsigned const tableLog = 5 + rng() % 8;
        // Below log 8 the alphabet is kept small enough for the table: log 5 allows maximum
        // symbols 1 to 7.
        unsigned const maxSymbol = 1 + rng() % (tableLog >= 8 ? 255 : (1u << (tableLog - 2)) - 1);
        auto const norm = randomNorm(rng, maxSymbol, tableLog);
        // The normaliser can still refuse, for example at log 8 with a maximum symbol of 128 or
        // more, which asks for log 9.
        if (norm.empty()) continue;
        uint8_t desc[600];
        size_t const n = QTA_writeNCount(desc, sizeof desc, norm.data(), maxSymbol, tableLog);
        ASSERT_FALSE(isError(n)) << round;
        int16_t parsed[256];
        unsigned parsedMax = 255;
        unsigned parsedLog = 0;
        // The parser must consume exactly the bytes written, and its limit of 255 must come down
        // to the last symbol that has cells.
        ASSERT_EQ(QTA_parseNCount(parsed, &parsedMax, &parsedLog, desc, n), n) << round;
        EXPECT_EQ(parsedLog, tableLog);
        unsigned lastNonZero = maxSymbol;
        while (norm[lastNonZero] == 0) --lastNonZero;
        ASSERT_EQ(parsedMax, lastNonZero) << round;
        for (unsigned s = 0; s <= lastNonZero; ++s) ASSERT_EQ(parsed[s], norm[s]) << round << " " << s;
    }
}

TEST(QtaAgainstDecoder, TwoStateStreamsDecodeExactly) {
    std::mt19937 rng(43);
    // One table serves all rounds, so each build has to replace whatever a larger table left
    // behind.
    auto table = std::make_unique<QtaSymbolTable>();
    for (int round = 0; round < 2000; ++round) {
        unsigned const tableLog = 5 + rng() % 8;
        size_t const size = 3 + rng() % 253;
        unsigned const alphabet = 2 + rng() % (1u << (tableLog - 2));
        std::vector<uint8_t> symbols(size);
        unsigned const skew = rng() % 4;
        // skew 0 draws evenly from the alphabet, while 3 takes three symbols in four from 0 and 1.
        // From log 10 the alphabet can exceed 256, and the cast then keeps the low 8 bits.
        for (auto& s : symbols) s = uint8_t(rng() % 4 < skew ? rng() % 2 : rng() % alphabet);
        unsigned counts[256];
        unsigned maxSymbol = 255;
        histogramCount(counts, &maxSymbol, symbols.data(), size);
        std::vector<int16_t> norm(maxSymbol + 1);
        // The random log is used directly without asking for the optimal one, so large tables with
        // few symbols are covered as well.
        size_t const r = QTA_normalizeCount(norm.data(), tableLog, counts, size, maxSymbol);
        if (r == 0 || isError(r)) continue;  // one symbol only, or a log too small for the alphabet
        std::vector<uint32_t> ct(QTA_ctableWords(tableLog, maxSymbol));
        std::vector<uint8_t> scratch(size_t(1) << tableLog);
        ASSERT_EQ(QTA_buildCTable(ct.data(), norm.data(), maxSymbol, tableLog, scratch.data(), scratch.size()), 0u);
        std::vector<uint8_t> stream(size * 2 + 16);
        size_t const n = QTA_compressTwoStates(stream.data(), stream.size(), symbols.data(), size, ct.data());
        ASSERT_GT(n, 0u);
        // The decoder's table is built from the same norm and log as the coding table. Both sides
        // must place the symbols in the same cells, or the states in the stream would mean
        // different symbols.
        ASSERT_EQ(QTA_buildDecodeTable(table.get(), norm.data(), maxSymbol, tableLog), 0u);
        uint8_t out[256];
        ASSERT_EQ(QTA_decodeSymbols(out, sizeof out, stream.data(), n, table.get()), size) << round;
        ASSERT_EQ(0, std::memcmp(out, symbols.data(), size)) << round;
    }
}
