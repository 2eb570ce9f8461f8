// qta_decode_test - QTA table descriptions, table building and the two-state decoder.
#include <gtest/gtest.h>

#include <random>

#include "common/error_private.h"
#include "common/qta_decode.h"
#include "support/block_builder.h"

using blocktest::Bytes;
using blocktest::operator+;

namespace {

// Checks the path from packed bytes to symbols: a description is parsed into counts per symbol,
// the counts are built into a table of cells, and the cells drive a two-state stream decode. The
// parsing tests go through parse, which gathers the outputs in one ParseResult. Expected values
// are worked out by hand or come from the blocktest writer and coder, so round trips need both
// sides to agree. In the counts, -1 stands for a symbol that takes one cell.
struct ParseResult {
    size_t size;
    unsigned maxSymbol;
    unsigned log;
    std::vector<int16_t> counts;
};

// maxSymbol goes in as the highest symbol allowed and comes back as the last one described. The
// counts start at 99, so an entry the parser fails to zero shows up.
ParseResult parse(const Bytes& b, unsigned maxSymbol = 255) {
    ParseResult r{};
    r.counts.assign(256, 99);
    r.maxSymbol = maxSymbol;
    r.size = QTA_parseNCount(r.counts.data(), &r.maxSymbol, &r.log, b.data(), b.size());
    return r;
}

TEST(QtaParse, TwoSymbolsOfSixteen) {
    // Bits are read from the low end. The low 4 bits are 0, so the log is 5. The next 5 bits hold
    // 17, which is count 16 plus 1. The last 5 hold 31, which is 17 plus an offset of 14. That
    // makes 14 bits, so 2 bytes.
    auto const r = parse({0x10, 0x3F});
    ASSERT_EQ(r.size, 2u);
    EXPECT_EQ(r.log, 5u);
    EXPECT_EQ(r.maxSymbol, 1u);
    EXPECT_EQ(r.counts[0], 16);
    EXPECT_EQ(r.counts[1], 16);
    EXPECT_EQ(r.counts[2], 0);  // zeroed up to the allowed maximum
}

TEST(QtaParse, ZeroRunThenOneSymbolTakingAll) {
    // After the log, 5 bits hold 1 (count 0), a 2-bit field holds 2 (two more zeros), and 6 bits
    // hold 63, which is 33 plus an offset of 30, so count 32. The 17 bits take 3 bytes.
    auto const r = parse({0x10, 0xFC, 0x01});
    ASSERT_EQ(r.size, 3u);
    EXPECT_EQ(r.log, 5u);
    EXPECT_EQ(r.maxSymbol, 3u);
    EXPECT_EQ((std::vector<int16_t>(r.counts.begin(), r.counts.begin() + 4)), (std::vector<int16_t>{0, 0, 0, 32}));
}

// A run of 30 zero counts: 16 one-bits (24 symbols), two units of 3, a final 0.
TEST(QtaParse, LongZeroRunUsesSixteenOneBits) {
    Bytes const b{0x10, 0xFE, 0xFF, 0x9F, 0x1F};
    auto const r = parse(b);
    ASSERT_EQ(r.size, 5u);
    EXPECT_EQ(r.maxSymbol, 31u);
    for (unsigned s = 0; s < 31; ++s) EXPECT_EQ(r.counts[s], 0) << s;
    EXPECT_EQ(r.counts[31], 32);
    std::vector<int16_t> counts(32, 0);
    counts[31] = 32;
    EXPECT_EQ(blocktest::writeNCount(counts, 5), b);  // the test writer agrees
}

TEST(QtaParse, Errors) {
    struct Case {
        const char* name;
        Bytes bytes;
        unsigned maxSymbol;
        VORN_ErrorKind error;
    };
    // The second and third cases reuse bytes that parse correctly above, so only the lowered
    // maximum can cause the error. In the first, the low 4 bits are 11, which means log 16.
    std::vector<Case> const cases = {
        {"log above 15", {0x0B, 0x00, 0x00, 0x00}, 255, errTableLogTooLarge},
        {"zero run past the maximum", {0x10, 0xFC, 0x01}, 2, errMaxSymbolTooSmall},
        {"counts left over at the maximum", {0x10, 0x3F}, 0, errCorruptData},
        {"description longer than its bytes", {0x10}, 255, errCorruptData},
        {"empty", {}, 255, errSourceSizeWrong},
    };
    for (const Case& c : cases) {
        auto const r = parse(c.bytes, c.maxSymbol);
        EXPECT_EQ(r.size, VORN_ERROR(c.error)) << c.name;
    }
}

// Table logs at the ends of the field's range: 5 (field 0) and 15 (field
// 10) are read; what a user may build is its own, tighter limit.
TEST(QtaParse, TableLogsAtTheLimits) {
    for (unsigned log : {5u, 15u}) {
        // The three counts fill the table, for log 5 as 16 + 1 + 15 = 32. At log 15 a single count
        // of 32768 would not fit in int16_t, so the cells are split.
        std::vector<int16_t> const halves = {int16_t(1 << (log - 1)), -1, int16_t((1 << (log - 1)) - 1)};
        Bytes const b = blocktest::writeNCount(halves, log);
        auto const r = parse(b);
        ASSERT_EQ(r.size, b.size()) << log;
        EXPECT_EQ(r.log, log);
        EXPECT_EQ(r.maxSymbol, 2u);
        EXPECT_EQ(std::vector<int16_t>(r.counts.begin(), r.counts.begin() + 3), halves) << log;
        QtaSymbolTable table;
        EXPECT_EQ(QTA_buildDecodeTable(&table, r.counts.data(), r.maxSymbol, r.log),
                  log <= kQtaSymbolTableMaxLog ? 0u : VORN_ERROR(errTableLogTooLarge)) << log;
    }
}

// Round trips through the test writer over random distributions, including
// -1 counts and zero runs, with trailing bytes after the description.
TEST(QtaParse, RandomDistributionsReadBackExactly) {
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        unsigned const log = 5 + rng() % 5;
        unsigned const symbols = 2 + rng() % 60;
        std::vector<int16_t> counts(symbols, 0);
        int left = 1 << log;
        // Random shares, some symbols absent, some below one cell.
        for (unsigned s = 0; s + 1 < symbols && left > 1; ++s) {
            unsigned const kind = rng() % 4;
            if (kind == 0) continue;
            if (kind == 1) { counts[s] = -1; --left; continue; }
            // A share is at most a quarter of what is left, and exactly 1 once 8 or fewer cells
            // remain, so many symbols get a turn.
            int const c = 1 + int(rng() % unsigned(left > 8 ? left / 4 : 1));
            if (c >= left) break;
            counts[s] = int16_t(c);
            left -= c;
        }
        // The loop leaves at least one cell, so the last symbol has a nonzero count and the sum is
        // exactly 1 << log.
        counts[symbols - 1] = int16_t(left);
        while (!counts.empty() && counts.back() == 0) counts.pop_back();
        // The two extra bytes must not be counted in the size the parser returns.
        Bytes const b = blocktest::writeNCount(counts, log) + Bytes{0xAA, 0x55};
        auto const r = parse(b);
        ASSERT_FALSE(vorn::isError(r.size)) << "round " << round;
        EXPECT_EQ(r.size, b.size() - 2);
        EXPECT_EQ(r.log, log);
        EXPECT_EQ(r.maxSymbol, counts.size() - 1);
        EXPECT_EQ(std::vector<int16_t>(r.counts.begin(), r.counts.begin() + counts.size()), counts);
    }
}

// Cells of the 16/16 table, derived by hand: symbol 0 spreads over these
// cells with step 23 (mod 32); numbering from 16 gives 1-bit reads.
TEST(QtaBuild, SpreadAndStateNumbering) {
    int16_t const counts[] = {16, 16};
    QtaSymbolTable t;
    ASSERT_EQ(QTA_buildDecodeTable(&t, counts, 1, 5), 0u);
    // The walk from cell 0 goes 0, 23, 46 - 32 = 14, 37 - 32 = 5, 28 and so on for sixteen cells,
    // listed here in sorted order.
    std::vector<int> const zeros = {0, 1, 2, 5, 6, 10, 11, 14, 15, 19, 20, 23, 24, 25, 28, 29};
    for (int u = 0; u < 32; ++u) {
        bool const isZero = std::find(zeros.begin(), zeros.end(), u) != zeros.end();
        EXPECT_EQ(t.cell[u].symbol, isZero ? 0 : 1) << u;
        EXPECT_EQ(t.cell[u].bitCount, 1) << u;
    }
    // nextBase is (x << bitCount) - 32, so x = 17 gives 34 - 32 = 2.
    EXPECT_EQ(t.cell[0].nextBase, 0);   // x = 16
    EXPECT_EQ(t.cell[1].nextBase, 2);   // x = 17
    EXPECT_EQ(t.cell[29].nextBase, 30); // x = 31
    EXPECT_EQ(t.header.tableLog, 5);
    EXPECT_EQ(t.header.fast, 0);  // 16 reaches half the table
}

TEST(QtaBuild, BelowOneCellSymbolsTakeTheTopCellsLowestHighest) {
    int16_t const counts[] = {-1, 15, -1, 15};  // no count reaches 16: fast
    QtaSymbolTable t;
    ASSERT_EQ(QTA_buildDecodeTable(&t, counts, 3, 5), 0u);
    EXPECT_EQ(t.cell[31].symbol, 0);
    EXPECT_EQ(t.cell[30].symbol, 2);
    EXPECT_EQ(t.cell[31].bitCount, 5);  // a single cell: full refill
    EXPECT_EQ(t.cell[31].nextBase, 0);
    // The other 30 cells belong to symbols 1 and 3, so the spread has to step over the two cells
    // taken at the top.
    for (int u = 0; u < 30; ++u) EXPECT_TRUE(t.cell[u].symbol == 1 || t.cell[u].symbol == 3);
    EXPECT_EQ(t.header.fast, 1);
}

TEST(QtaBuild, RefusesCountsThatDoNotFillTheTable) {
    int16_t const tooFew[] = {16, 15};
    // -2 and 34 add up to 32, so a check of the sum alone would let them through.
    int16_t const bad[] = {-2, 34};
    QtaSymbolTable t;
    EXPECT_EQ(QTA_buildDecodeTable(&t, tooFew, 1, 5), VORN_ERROR(errGeneric));
    EXPECT_EQ(QTA_buildDecodeTable(&t, bad, 1, 5), VORN_ERROR(errGeneric));
    int16_t const big[] = {1 << 13};
    EXPECT_EQ(QTA_buildDecodeTable(&t, big, 0, 13), VORN_ERROR(errTableLogTooLarge));
    QtaSequenceTable st;
    uint32_t const bases[2] = {0, 0};
    uint8_t const extra[2] = {0, 0};
    // 512 fills a table of log 9, the largest accepted for sequences. The 1024 below fills log 10
    // just as exactly, so only the log is refused.
    int16_t const ok[] = {512};
    EXPECT_EQ(QTA_buildSequenceTable(&st, ok, 0, bases, extra, 9), 0u);
    int16_t const tooBig[] = {1024};
    EXPECT_EQ(QTA_buildSequenceTable(&st, tooBig, 0, bases, extra, 10), VORN_ERROR(errTableLogTooLarge));
}

// Every state of a valid table leads back into the table, and each symbol's
// cells cover every next state exactly once.
TEST(QtaBuild, SymbolRangesPartitionTheStates) {
    int16_t const counts[] = {7, -1, 1, 12, 0, 3, 9, -1};  // symbol 3 is topped up to fill 64 cells
    std::vector<int16_t> c(std::begin(counts), std::end(counts));
    int sum = 0;
    for (int16_t x : c) sum += x < 0 ? 1 : x;
    c[3] = int16_t(c[3] + (64 - sum));
    QtaSymbolTable t;
    ASSERT_EQ(QTA_buildDecodeTable(&t, c.data(), unsigned(c.size() - 1), 6), 0u);
    // Each cell leads to the states from nextBase up to nextBase + (1 << bitCount) - 1. The 3
    // cells of symbol 5 have x = 3, 4 and 5, which cover 32-63, 0-15 and 16-31. A gap or overlap
    // would make some state undecodable or ambiguous, and at() throws if a range leaves the table.
    for (unsigned s = 0; s < c.size(); ++s) {
        std::vector<int> covered(64, 0);
        for (int u = 0; u < 64; ++u)
            if (t.cell[u].symbol == s)
                for (uint32_t v = 0; v < (1u << t.cell[u].bitCount); ++v) covered.at(t.cell[u].nextBase + v)++;
        for (int x = 0; x < 64; ++x) EXPECT_EQ(covered[x], c[s] == 0 ? 0 : 1) << "symbol " << s << " state " << x;
    }
}

TEST(QtaDecodeSymbols, DecodesTwoStateStreamsOfEveryLength) {
    std::vector<int16_t> const counts = {10, 6, 8, 4, 2, -1, 1, 1, 1, 1, 1};  // symbol 0 adjusted to fill 32 cells
    std::vector<int16_t> c = counts;
    int sum = 0;
    for (int16_t x : c) sum += x < 0 ? 1 : x;
    c[0] = int16_t(c[0] + (32 - sum));
    blocktest::QtaCoder coder(c, 5);
    std::mt19937 rng(3);
    for (size_t n = 2; n <= 255; ++n) {
        std::vector<unsigned> xs(n);
        for (auto& x : xs) x = rng() % c.size();
        Bytes const stream = blocktest::qtaTwoStateStream(coder, xs);
        // The buffer has exactly the longest length, so the last round fills it to the end.
        uint8_t out[255];
        size_t const r = QTA_decodeSymbols(out, sizeof out, stream.data(), stream.size(), &coder.table);
        ASSERT_EQ(r, n) << "n=" << n;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], xs[i]) << "n=" << n << " i=" << i;
    }
}

TEST(QtaDecodeSymbols, RefusesOutputThatDoesNotFitAndBadStreams) {
    std::vector<int16_t> const c = {16, 16};
    blocktest::QtaCoder coder(c, 5);
    std::vector<unsigned> xs(40);
    for (size_t i = 0; i < xs.size(); ++i) xs[i] = i % 3 == 0;
    Bytes const stream = blocktest::qtaTwoStateStream(coder, xs);
    uint8_t out[64];
    EXPECT_EQ(QTA_decodeSymbols(out, 40, stream.data(), stream.size(), &coder.table), 40u);
    EXPECT_EQ(QTA_decodeSymbols(out, 39, stream.data(), stream.size(), &coder.table), VORN_ERROR(errDestinationTooSmall));
    // The highest set bit of the last byte marks the end of the stream, so a last byte of 0 has no
    // mark to start from.
    uint8_t const noMark[] = {0x12, 0x00};
    EXPECT_TRUE(vorn::isError(QTA_decodeSymbols(out, 64, noMark, 2, &coder.table)));
    EXPECT_EQ(QTA_decodeSymbols(out, 64, noMark, 0, &coder.table), VORN_ERROR(errSourceSizeWrong));
}

}  // namespace
