// sequence_encode_test - sequence codes, table modes and costs, table descriptions and the sequences
// bit stream, checked against the decoder's readers and its execution of hand-made sequence lists.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "common/error_private.h"
#include "compress/block_compress.h"
#include "compress/sequence_cost.h"
#include "compress/sequence_encode.h"
#include "support/block_decoder_bridge.h"
#include "support/match_test_data.h"
#include "support/sequence_fixture.h"

using namespace vorn;
using namespace vorn::test;
using namespace vorn::seqmode;
using Bytes = std::vector<uint8_t>;

namespace {

alignas(8) uint8_t gScratch[6144];

// Counts of the given codes over maxCode + 1 symbols.
std::vector<unsigned> countsOf(const std::map<unsigned, unsigned>& m, unsigned maxCode) {
    std::vector<unsigned> c(maxCode + 1, 0);
    for (auto [code, n] : m) c[code] = n;
    return c;
}
size_t totalOf(const std::vector<unsigned>& c) {
    size_t t = 0;
    for (unsigned v : c) t += v;
    return t;
}
unsigned largestPresent(const std::vector<unsigned>& c) {
    unsigned m = 0;
    for (unsigned s = 0; s < c.size(); ++s)
        if (c[s]) m = s;
    return m;
}
unsigned largestCount(const std::vector<unsigned>& c) {
    unsigned m = 0;
    for (unsigned v : c) m = std::max(m, v);
    return m;
}
// A table normalised from counts (as a previous block would have left it).
template <typename Buffer>
void tableFromCounts(Buffer& b, const std::vector<unsigned>& counts, unsigned log) {
    int16_t norm[64];
    unsigned const maxSym = largestPresent(counts);
    ASSERT_EQ(QTA_normalizeCount(norm, log, counts.data(), totalOf(counts), maxSym), log);
    ASSERT_EQ(QTA_buildCTable(b.table(), norm, maxSym, log, gScratch, sizeof gScratch), 0u);
}

// ------------------------------------------------------------------ cost table

TEST(BitCostTable256, EntriesAreFlooredCostsInSixteenthsOfBits) {
    EXPECT_EQ(bitCostTable256[0], 0);
    EXPECT_EQ(bitCostTable256[1], 2048);
    EXPECT_EQ(bitCostTable256[128], 256);
    EXPECT_EQ(bitCostTable256[255], 1);
    for (unsigned x = 1; x < 256; ++x)
        EXPECT_EQ(bitCostTable256[x], unsigned(std::floor(-std::log2(x / 256.0L) * 256.0L))) << x;
}

// ------------------------------------------------------------------ codes

struct CodeCase {
    uint32_t literalLength, matchLength, offsetValue;
    unsigned ll, ml, of;
};

TEST(CodesFromSequences, BoundariesOfTheCodeTables) {
    const CodeCase cases[] = {
        {0, 3, 1, 0, 0, 0},           {15, 34, 2, 15, 31, 1},        {16, 35, 3, 16, 32, 1},
        {17, 36, 4, 16, 32, 2},       {18, 37, 7, 17, 33, 2},        {63, 130, 8, 24, 42, 3},
        {64, 131, 15, 25, 43, 3},     {127, 258, 16, 25, 43, 4},     {128, 259, 1u << 20, 26, 44, 20},
        {65535, 65538, (1u << 25) + 3, 34, 51, 25}, {40000, 65538, 0x7FFFFFFF, 34, 51, 30},
    };
    StoreBuffers sb(64, 1 << 17);
    for (const CodeCase& c : cases) sb.add({c.literalLength, c.matchLength, c.offsetValue});
    codesFromSequences(sb.store);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sb.llCodes[i], cases[i].ll) << "literal length " << cases[i].literalLength;
        EXPECT_EQ(sb.mlCodes[i], cases[i].ml) << "match length " << cases[i].matchLength;
        EXPECT_EQ(sb.ofCodes[i], cases[i].of) << "offset value " << cases[i].offsetValue;
    }
}

TEST(CodesFromSequences, LongLengthTakesTheLastCode) {
    for (bool literal : {true, false}) {
        StoreBuffers sb(8, 1 << 18);
        sb.add({5, 10, 7});
        sb.add(literal ? HandSequence{65536 + 77, 10, 7} : HandSequence{5, 65539 + 77, 7});
        sb.add({5, 10, 7});
        codesFromSequences(sb.store);
        EXPECT_EQ(sb.llCodes[1], literal ? 35 : 5);
        EXPECT_EQ(sb.mlCodes[1], literal ? 7 : 52);
        // Only the marked sequence changes; its stored length is the extra-bits value.
        EXPECT_EQ(sb.llCodes[0], 5);
        EXPECT_EQ(sb.mlCodes[2], 7);
        EXPECT_EQ(literal ? sb.seqs[1].literalLength : sb.seqs[1].matchLengthMinus3, 77 + (literal ? 0 : 0));
    }
}

// The block coder's own code tables against the code functions, for every stored length.
TEST(CodesFromSequences, EveryStoredLengthGetsTheCodeOfItsFunction) {
    StoreBuffers sb(65536, 16);
    for (uint32_t v = 0; v < 65536; ++v) sb.add({v, (v * 7919) % 65536 + 3, v + 1});
    codesFromSequences(sb.store);
    for (uint32_t v = 0; v < 65536; ++v) {
        uint32_t const m3 = (v * 7919) % 65536;
        ASSERT_EQ(sb.llCodes[v], literalLengthCode(v)) << "literal length " << v;
        ASSERT_EQ(sb.mlCodes[v], matchLengthCode(m3)) << "match length - 3 " << m3;
        ASSERT_EQ(sb.ofCodes[v], offsetValueCode(v + 1)) << "offset value " << v + 1;
    }
}

// The encoder's code functions against the decoder's code tables: every length and offset value
// falls in its code's range, and its low extra bits are its distance from the base.
TEST(CodesFromSequences, AgreeWithTheDecodersTables) {
    DecoderCodeTable const ll = decoderCodeTable(CodeStream::literalLengths);
    DecoderCodeTable const ml = decoderCodeTable(CodeStream::matchLengths);
    DecoderCodeTable const of = decoderCodeTable(CodeStream::offsets);
    for (uint32_t v = 0; v < 65536; ++v) {
        unsigned const c = literalLengthCode(v);
        ASSERT_LE(c, ll.maxCode);
        ASSERT_GE(v, ll.bases[c]) << v;
        ASSERT_EQ(v - ll.bases[c], v & ((1u << ll.extraBits[c]) - 1)) << v;
    }
    for (uint32_t m3 = 0; m3 < 65536; ++m3) {
        unsigned const c = matchLengthCode(m3);
        ASSERT_LE(c, ml.maxCode);
        ASSERT_GE(m3 + 3, ml.bases[c]) << m3;
        ASSERT_EQ(m3 + 3 - ml.bases[c], m3 & ((1u << ml.extraBits[c]) - 1)) << m3;
    }
    // Code 35 and 52 cover the long lengths (65536 and up, 65539 and up) with 16 extra bits.
    EXPECT_EQ(ll.bases[35], 65536u);
    EXPECT_EQ(ll.extraBits[35], 16u);
    EXPECT_EQ(ml.bases[52], 65539u);
    EXPECT_EQ(ml.extraBits[52], 16u);
    for (uint64_t v = 1; v < (uint64_t(1) << 31); v = v * 3 + 1) {
        unsigned const c = offsetValueCode(uint32_t(v));
        EXPECT_EQ(of.extraBits[c], c);
        EXPECT_LT(v >> c, 2u);
        if (c >= 2) {
            EXPECT_EQ(uint64_t(of.bases[c]) + (v & ((uint64_t(1) << c) - 1)), v - 3);
        }
    }
}

// ------------------------------------------------------------------ count bytes

TEST(SequenceCount, OneTwoOrThreeBytes) {
    const std::pair<size_t, Bytes> cases[] = {
        {0, {0x00}},          {1, {0x01}},          {127, {0x7F}},        {128, {0x80, 0x80}},
        {0x7EFF, {0xFE, 0xFF}}, {0x7F00, {0xFF, 0x00, 0x00}}, {0x7F00 + 256, {0xFF, 0x00, 0x01}},
    };
    for (auto const& [n, want] : cases) {
        uint8_t buf[3] = {0xEE, 0xEE, 0xEE};
        ASSERT_EQ(writeSequenceCount(buf, 3, n), want.size()) << n;
        EXPECT_EQ(Bytes(buf, buf + want.size()), want) << n;
        EXPECT_EQ(writeSequenceCount(buf, want.size() - 1, n), VORN_ERROR(errDestinationTooSmall)) << n;
    }
}

// ------------------------------------------------------------------ mode selection

struct ModeCase {
    const char* what;
    unsigned strategy;
    std::map<unsigned, unsigned> counts;  // literal-length codes
    bool predefinedAllowed;
    RepeatMode repeatIn;
    Mode mode;
    RepeatMode repeatOut;
};

// Literal-length stream, previous table irrelevant (or fitting) for the rule-based cases.
TEST(SelectTableMode, FastStrategiesDecideByRule) {
    std::map<unsigned, unsigned> flat;
    for (unsigned c = 0; c <= 35; ++c) flat[c] = 10;  // 360 codes, largest count 10 < 360 >> 5
    const ModeCase cases[] = {
        {"one code, two sequences", 1, {{5, 2}}, true, repeatCheck, modePredefined, repeatNone},
        {"one code, three sequences", 1, {{5, 3}}, true, repeatValid, modeRLE, repeatNone},
        {"one code, predefined not allowed", 1, {{5, 1}}, false, repeatNone, modeRLE, repeatNone},
        {"50 < 72 sequences", 1, {{0, 40}, {1, 10}}, true, repeatNone, modePredefined, repeatNone},
        {"71 sequences", 1, {{0, 61}, {1, 10}}, true, repeatCheck, modePredefined, repeatNone},
        {"72 sequences", 1, {{0, 62}, {1, 10}}, true, repeatNone, modeCompressed, repeatCheck},
        {"strategy 2: 63 < 64", 2, {{0, 53}, {1, 10}}, true, repeatNone, modePredefined, repeatNone},
        {"strategy 2: 64", 2, {{0, 54}, {1, 10}}, true, repeatNone, modeCompressed, repeatCheck},
        {"flat codes", 1, flat, true, repeatNone, modePredefined, repeatNone},
        {"valid previous table, 999", 1, {{0, 900}, {1, 99}}, true, repeatValid, modeRepeat, repeatValid},
        {"valid previous table, 1000", 1, {{0, 900}, {1, 100}}, true, repeatValid, modeCompressed, repeatCheck},
        {"checked previous table is not reused", 1, {{0, 900}, {1, 99}}, true, repeatCheck, modeCompressed,
         repeatCheck},
        {"predefined not allowed, few sequences", 1, {{0, 8}, {1, 2}}, false, repeatValid, modeCompressed,
         repeatCheck},
    };
    QTA_LitLengthCTable prev;
    tableFromCounts(prev, countsOf({{0, 30}, {1, 2}, {35, 1}}, 35), 6);
    for (const ModeCase& c : cases) {
        auto const counts = countsOf(c.counts, 35);
        RepeatMode repeat = c.repeatIn;
        Mode const m = selectTableMode(&repeat, counts.data(), largestPresent(counts), largestCount(counts),
                                       totalOf(counts), 9, prev.table(), literalLengthStream().predefinedNorm,
                                       literalLengthStream().predefinedMaxCode, literalLengthStream().predefinedLog,
                                       c.predefinedAllowed, c.strategy, gScratch, sizeof gScratch);
        EXPECT_EQ(m, c.mode) << c.what;
        EXPECT_EQ(repeat, c.repeatOut) << c.what;
    }
}

// Strategies 4 and up compare estimated costs. `spread` leans on codes the predefined table
// gives one cell each (6 bits), so a table of its own beats it; one already built from the same
// statistics beats a new one by about its description.
TEST(SelectTableMode, SlowStrategiesCompareCosts) {
    std::map<unsigned, unsigned> spreadMap = {{27, 100}, {28, 80}, {29, 60}, {30, 40}, {31, 20}, {0, 10},
                                              {5, 10},   {10, 10}, {15, 10}, {20, 10}, {25, 10}};
    auto const spread = countsOf(spreadMap, 35);
    unsigned const log = QTA_optimalTableLog(9, totalOf(spread), 31);
    QTA_LitLengthCTable same, missing, small;
    tableFromCounts(same, spread, log);
    spreadMap.erase(20);
    tableFromCounts(missing, countsOf(spreadMap, 35), log);  // no cell for code 20
    spreadMap.erase(31);
    tableFromCounts(small, countsOf(spreadMap, 35), log);  // largest code 30
    auto const skewedCounts = countsOf({{0, 700}, {1, 200}, {2, 60}, {7, 40}}, 35);
    // Ten sequences spread like the predefined distribution: no description pays for itself.
    auto const fewCounts = countsOf({{0, 2}, {1, 2}, {2, 1}, {3, 1}, {16, 1}, {17, 1}, {25, 2}}, 35);
    struct Case {
        const char* what;
        const std::vector<unsigned>* counts;
        const QTA_LitLengthCTable* prev;
        RepeatMode repeatIn;
        Mode mode;
        RepeatMode repeatOut;
    };
    const Case cases[] = {
        {"skewed, no previous table", &skewedCounts, &same, repeatNone, modeCompressed, repeatCheck},
        {"spread, no previous table", &spread, &same, repeatNone, modeCompressed, repeatCheck},
        {"spread, same statistics before", &spread, &same, repeatCheck, modeRepeat, repeatCheck},
        {"spread, valid table from before", &spread, &same, repeatValid, modeRepeat, repeatValid},
        {"previous table lacks a code", &spread, &missing, repeatCheck, modeCompressed, repeatCheck},
        {"previous table too small", &spread, &small, repeatValid, modeCompressed, repeatCheck},
        {"few sequences", &fewCounts, &same, repeatCheck, modePredefined, repeatNone},
    };
    for (unsigned strategy : {4u, 5u, 9u}) {
        for (const Case& c : cases) {
            RepeatMode repeat = c.repeatIn;
            Mode const m = selectTableMode(&repeat, c.counts->data(), largestPresent(*c.counts),
                                           largestCount(*c.counts), totalOf(*c.counts), 9, c.prev->table(),
                                           literalLengthStream().predefinedNorm, literalLengthStream().predefinedMaxCode,
                                           literalLengthStream().predefinedLog, true, strategy, gScratch,
                                           sizeof gScratch);
            EXPECT_EQ(m, c.mode) << c.what << ", strategy " << strategy;
            EXPECT_EQ(repeat, c.repeatOut) << c.what << ", strategy " << strategy;
        }
    }
}

TEST(SequenceCosts, ExactForPowerOfTwoProbabilities) {
    // Predefined literal lengths (log 6): code 0 has 4 cells (4 bits), code 13 one cell (6 bits),
    // code 32 is a -1 entry (6 bits).
    auto const c = countsOf({{0, 10}, {13, 3}, {32, 2}}, 35);
    EXPECT_EQ(predefinedTableCost(c.data(), 32, literalLengthStream().predefinedNorm, 35, 6), 10u * 4 + 3 * 6 + 2 * 6);
    // A previous table giving two codes half the cells each: one bit per code.
    QTA_LitLengthCTable half;
    tableFromCounts(half, countsOf({{3, 64}, {9, 64}}, 35), 5);
    auto const use = countsOf({{3, 100}, {9, 60}}, 35);
    EXPECT_EQ(existingTableCost(use.data(), 9, half.table()), 160u);
    // A code absent from the table, or beyond its largest symbol, rules it out.
    EXPECT_EQ(existingTableCost(countsOf({{3, 1}, {4, 1}}, 35).data(), 4, half.table()), kCostInfinite);
    EXPECT_EQ(existingTableCost(countsOf({{3, 1}, {20, 1}}, 35).data(), 20, half.table()), kCostInfinite);
    // A new table: ideal symbol bits plus the description's whole bytes.
    auto const even = countsOf({{0, 128}, {1, 128}}, 35);
    size_t const cost = newTableCost(even.data(), 1, 256, 9, gScratch, sizeof gScratch);
    EXPECT_GT(cost, 256u);
    EXPECT_EQ((cost - 256) % 8, 0u);
    EXPECT_LE(cost - 256, 8u * 4);
}

// ------------------------------------------------------------------ table building

TEST(BuildSequenceTable, RleWritesTheCode) {
    QTA_MatchLengthCTable next;
    auto counts = countsOf({{44, 9}}, 52);
    uint8_t codes[9];
    std::fill(codes, codes + 9, 44);
    uint8_t out[4] = {0, 0, 0, 0};
    ASSERT_EQ(buildSequenceTable(out, sizeof out, next.table(), 9, modeRLE, counts.data(), 44, codes, 9, nullptr, 0,
                                 0, nullptr, gScratch, sizeof gScratch),
              1u);
    EXPECT_EQ(out[0], 44);
    EXPECT_EQ(QTA_tableLogOf(next.table()), 0u);
    EXPECT_EQ(readSequenceTable(CodeStream::matchLengths, modeRLE, out, 1, false), 1u);
    EXPECT_EQ(buildSequenceTable(out, 0, next.table(), 9, modeRLE, counts.data(), 44, codes, 9, nullptr, 0, 0,
                                 nullptr, gScratch, sizeof gScratch),
              VORN_ERROR(errDestinationTooSmall));
}

// The last sequence's code is counted once less when it occurs more than once (its state is
// set up at no cost): codes {0,0,0,1} give the description of {3, 1}, codes {1,0,0,0} that of
// {2, 1}. At table log 5, {3, 1} normalises to {24, 8}, {2, 1} to {22, 10}.
TEST(BuildSequenceTable, FirstCodedStateIsNotCounted) {
    struct Case {
        Bytes codes;
        std::vector<int16_t> norm;
    };
    const Case cases[] = {{{0, 0, 0, 1}, {24, 8}}, {{1, 0, 0, 0}, {22, 10}}};
    for (const Case& c : cases) {
        auto counts = countsOf({{0, 3}, {1, 1}}, 35);
        QTA_LitLengthCTable next;
        uint8_t out[16];
        size_t const n = buildSequenceTable(out, sizeof out, next.table(), 9, modeCompressed, counts.data(), 1,
                                            c.codes.data(), 4, nullptr, 0, 0, nullptr, gScratch, sizeof gScratch);
        ASSERT_FALSE(isError(n));
        std::vector<int16_t> norm;
        unsigned maxSymbol = 0, log = 0;
        ASSERT_EQ(parseDescription(out, n, 35, &norm, &maxSymbol, &log), n);
        EXPECT_EQ(log, 5u);
        EXPECT_EQ(norm, c.norm);
        EXPECT_EQ(readSequenceTable(CodeStream::literalLengths, modeCompressed, out, n, false), n);
    }
}

// New tables for each stream, read back by the decoder: the description is consumed exactly, its
// table log is the optimal one within the stream's limit, and exactly the present codes have cells.
TEST(BuildSequenceTable, DescriptionsReadBackByTheDecoder) {
    struct Case {
        CodeStream stream;
        const SequenceCodeStream* info;
        std::map<unsigned, unsigned> counts;
    };
    const Case cases[] = {
        {CodeStream::literalLengths, &literalLengthStream(), {{0, 500}, {1, 300}, {5, 90}, {20, 7}, {35, 3}}},
        {CodeStream::offsets, &offsetStream(), {{0, 40}, {1, 30}, {2, 9}, {10, 120}, {16, 200}, {29, 2}, {31, 1}}},
        {CodeStream::matchLengths, &matchLengthStream(), {{0, 3000}, {1, 2000}, {30, 40}, {31, 1}, {52, 1}}},
        {CodeStream::matchLengths, &matchLengthStream(), {{2, 5}, {3, 1}}},  // tiny total: smallest table log
    };
    for (const Case& c : cases) {
        auto counts = countsOf(c.counts, c.info->maxCode);
        unsigned const maxCode = largestPresent(counts);
        size_t const n = totalOf(counts);
        Bytes codes;
        for (auto [code, k] : c.counts) codes.insert(codes.end(), k, uint8_t(code));
        auto const original = counts;
        std::vector<uint8_t> out(200);
        std::unique_ptr<QTA_MatchLengthCTable> next(new QTA_MatchLengthCTable);
        size_t const w = buildSequenceTable(out.data(), out.size(), next->table(), c.info->maxLog, modeCompressed,
                                            counts.data(), maxCode, codes.data(), n, nullptr, 0, 0, nullptr,
                                            gScratch, sizeof gScratch);
        ASSERT_FALSE(isError(w)) << VORN_errorMessage(w);
        std::vector<int16_t> norm;
        unsigned maxSymbol = 0, log = 0;
        ASSERT_EQ(parseDescription(out.data(), w, c.info->maxCode, &norm, &maxSymbol, &log), w);
        EXPECT_EQ(log, QTA_optimalTableLog(c.info->maxLog, n, maxCode));
        EXPECT_LE(log, c.info->maxLog);
        EXPECT_EQ(maxSymbol, maxCode);
        int sum = 0;
        for (unsigned s = 0; s <= maxCode; ++s) {
            EXPECT_EQ(norm[s] != 0, original[s] != 0) << "code " << s;
            sum += norm[s] < 0 ? 1 : norm[s];
        }
        EXPECT_EQ(sum, 1 << log);
        EXPECT_EQ(readSequenceTable(c.stream, modeCompressed, out.data(), w, false), w);
        // Too little room for the description.
        auto again = original;
        EXPECT_TRUE(isError(buildSequenceTable(out.data(), w - 1, next->table(), c.info->maxLog, modeCompressed,
                                               again.data(), maxCode, codes.data(), n, nullptr, 0, 0, nullptr,
                                               gScratch, sizeof gScratch)));
    }
}

TEST(BuildSequenceTable, PredefinedAndRepeatWriteNothing) {
    QTA_OffsetCTable prev, next;
    tableFromCounts(prev, countsOf({{0, 10}, {4, 20}, {9, 3}}, 31), 6);
    std::memset(next.words, 0x5A, sizeof next.words);
    auto counts = countsOf({{4, 2}}, 31);
    uint8_t codes[2] = {4, 4};
    uint8_t out[1] = {0xEE};
    EXPECT_EQ(buildSequenceTable(out, 1, next.table(), 8, modeRepeat, counts.data(), 4, codes, 2, nullptr, 0, 0,
                                 prev.table(), gScratch, sizeof gScratch),
              0u);
    size_t const words = QTA_ctableWords(6, 9);
    EXPECT_EQ(std::memcmp(next.words, prev.words, words * 4), 0);
    EXPECT_EQ(buildSequenceTable(out, 1, next.table(), 8, modePredefined, counts.data(), 4, codes, 2,
                                 offsetStream().predefinedNorm, offsetStream().predefinedLog,
                                 offsetStream().predefinedMaxCode, prev.table(), gScratch, sizeof gScratch),
              0u);
    EXPECT_EQ(QTA_tableLogOf(next.table()), 5u);
    EXPECT_EQ(QTA_maxSymbolOf(next.table()), 28u);
    EXPECT_EQ(out[0], 0xEE);
}

// ------------------------------------------------------------------ the bit stream

struct StreamTables {
    QTA_LitLengthCTable ll;
    QTA_OffsetCTable of;
    QTA_MatchLengthCTable ml;
};

// Tables of the given mode for the store's codes (predefined or one code each).
void buildTables(StreamTables& t, StoreBuffers& sb, Mode mode) {
    codesFromSequences(sb.store);
    size_t const n = sequenceCount(sb.store);
    uint8_t desc[8];
    unsigned counts[64] = {};
    auto build = [&](QTA_CTable* table, const SequenceCodeStream& s, const uint8_t* codes) {
        size_t const r = buildSequenceTable(desc, sizeof desc, table, s.maxLog, mode, counts, codes[0], codes, n,
                                            s.predefinedNorm, s.predefinedLog, s.predefinedMaxCode, nullptr,
                                            gScratch, sizeof gScratch);
        ASSERT_FALSE(isError(r));
    };
    build(t.ll.table(), literalLengthStream(), sb.llCodes.data());
    build(t.of.table(), offsetStream(), sb.ofCodes.data());
    build(t.ml.table(), matchLengthStream(), sb.mlCodes.data());
}

Bytes streamOf(StoreBuffers& sb, StreamTables& t, size_t capacity = 1 << 16, bool longOffsets = false) {
    Bytes out(capacity);
    size_t const n = writeSequenceStream(out.data(), out.size(), t.ll.table(), t.of.table(), t.ml.table(),
                                         sb.llCodes.data(), sb.ofCodes.data(), sb.mlCodes.data(), sb.seqs.data(),
                                         sequenceCount(sb.store), longOffsets);
    if (isError(n)) return Bytes{};
    out.resize(n);
    return out;
}

// The format's worked examples: one sequence (literal length 4, offset value 7, match length 4)
// with the predefined tables, and with one-code tables; two sequences of literal length 0.
// With the predefined tables the example's stream is 00 C0 81 23 02: from the end mark down the
// states 4, 14 and 1, the offset's extra bits 3, then 14 zero bits for the state updates after
// the only sequence. The encoder writes no bits for the first symbol of each state, so its
// stream is those top 19 bits alone (07 8E 08); a decoder reading past the start sees the same
// zeros. Both must decode to abcdabcd.
TEST(WriteSequenceStream, WorkedExamples) {
    struct Case {
        const char* what;
        Mode mode;
        std::vector<HandSequence> seqs;
        Bytes stream;
    };
    const Case cases[] = {
        {"predefined tables", modePredefined, {{4, 4, 7}}, {0x07, 0x8E, 0x08}},
        {"one-code tables", modeRLE, {{4, 4, 7}}, {0x07}},
        {"two sequences, offset extra bits 0 then 1", modeRLE, {{0, 3, 2}, {0, 3, 3}}, {0x05}},
    };
    for (const Case& c : cases) {
        StoreBuffers sb(8, 64);
        for (const HandSequence& s : c.seqs) sb.add(s);
        StreamTables t;
        buildTables(t, sb, c.mode);
        EXPECT_EQ(streamOf(sb, t), c.stream) << c.what;
        for (bool longOffsets : {false, true}) EXPECT_EQ(streamOf(sb, t, 64, longOffsets), c.stream) << c.what;
    }
    Bytes const head = {0x20, 'a', 'b', 'c', 'd', 0x01, 0x00};
    for (Bytes const& stream : {Bytes{0x07, 0x8E, 0x08}, Bytes{0x00, 0xC0, 0x81, 0x23, 0x02}}) {
        BlockDecoderBridge decoder;
        Bytes block = head;
        block.insert(block.end(), stream.begin(), stream.end());
        ASSERT_EQ(decoder.decode(block), 8u);
        EXPECT_EQ(decoder.output(), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}));
    }
}

// Every capacity below the stream's size is refused, and nothing is written beyond it (the
// buffers are exactly as large as the capacity given).
TEST(WriteSequenceStream, TooSmallCapacityIsRefused) {
    StoreBuffers sb(512, 1 << 16);
    ReferenceExecutor ref;
    generateSequences({300, 40, 60, 20, 5000, 8}, 3, sb, ref);
    StreamTables t;
    buildTables(t, sb, modePredefined);
    Bytes const full = streamOf(sb, t);
    ASSERT_GT(full.size(), 100u);
    // The writer keeps 4 bytes of its capacity unused; capacities from that size up succeed.
    for (size_t cap = 0; cap < full.size() + 8; ++cap) {
        Bytes out(cap);
        size_t const n = writeSequenceStream(out.data(), cap, t.ll.table(), t.of.table(), t.ml.table(),
                                             sb.llCodes.data(), sb.ofCodes.data(), sb.mlCodes.data(),
                                             sb.seqs.data(), sequenceCount(sb.store), false);
        if (isError(n)) {
            EXPECT_EQ(n, VORN_ERROR(errDestinationTooSmall)) << cap;
            continue;
        }
        EXPECT_GE(cap, full.size()) << cap;
        ASSERT_EQ(Bytes(out.begin(), out.begin() + ptrdiff_t(n)), full) << cap;
    }
}

// ------------------------------------------------------------------ whole sections against the decoder

struct SectionCase {
    const char* what;
    SequenceMix mix;
    unsigned strategy;
    uint64_t seed;
    unsigned blocks;  // consecutive blocks with the same statistics
};

// Encodes generated sequence lists as whole blocks (literals and sequences sections) and has the
// decoder execute them; the output and the repeat offsets must match the reference executor.
TEST(SequenceSections, DecoderRebuildsHandMadeSequenceLists) {
    const SectionCase cases[] = {
        {"few sequences", {20, 12, 20, 30, 100, 4}, 1, 1, 1},
        {"many sequences, fast rules", {3000, 20, 40, 25, 20000, 16}, 1, 2, 3},
        {"many sequences, costs", {3000, 20, 40, 25, 20000, 16}, 5, 3, 3},
        {"repeat codes only after the first", {400, 3, 8, 95, 50, 3}, 1, 4, 2},
        {"zero literal lengths", {1500, 1, 300, 60, 60000, 2}, 2, 5, 2},
        {"long lengths", {30, 2000, 8000, 20, 100000, 30}, 4, 6, 1},
        {"above 0x7F00 sequences", {0x7F00 + 300, 2, 3, 50, 1000, 3}, 1, 7, 1},
    };
    for (const SectionCase& c : cases) {
        BlockStates states;
        BlockDecoderBridge decoder(uint64_t(1) << 22, nullptr, size_t(1) << 22);
        ReferenceExecutor ref;
        for (unsigned b = 0; b < c.blocks; ++b) {
            StoreBuffers sb(0x7F00 + 512, 1 << 17);
            size_t const before = ref.out.size();
            generateSequences(c.mix, c.seed * 100 + b, sb, ref);
            Bytes const tail = {'e', 'n', 'd'};
            sb.addLiterals(tail.data(), tail.size());
            ref.finish(tail.data(), tail.size());
            ASSERT_LE(ref.out.size() - before, size_t(1) << 17) << c.what;
            std::vector<uint8_t> out(1 << 18);
            size_t const n = encodeBlockContent(sb.store, *states.prev, *states.next, {c.strategy, false, false},
                                                out.data(), out.size(), gScratch, sizeof gScratch);
            ASSERT_FALSE(isError(n)) << c.what << ": " << VORN_errorMessage(n);
            ASSERT_GT(n, 0u) << c.what;
            std::memcpy(states.next->repeatOffsets, ref.rep, sizeof ref.rep);
            states.swap();
            size_t const r = decoder.decode(out.data(), n);
            ASSERT_FALSE(isError(r)) << c.what << " block " << b << ": " << VORN_errorMessage(r);
            ASSERT_EQ(r, ref.out.size() - before) << c.what;
        }
        EXPECT_TRUE(decoder.output() == ref.out) << c.what;
        auto const reps = decoder.repeatOffsets();
        EXPECT_EQ(std::vector<uint32_t>(reps.begin(), reps.end()), std::vector<uint32_t>(ref.rep, ref.rep + 3))
            << c.what;
    }
}

// Offsets of 2^25 and more in a window above 2^25: the stream carries them in two parts, and the
// decoder's long-offset path reads them back.
TEST(SequenceSections, LongOffsetsReachFarIntoHistory) {
    size_t const far = (size_t(1) << 25) + 0xA5A5B;
    std::vector<uint8_t> history(far + 4096);
    for (size_t i = 0; i < history.size(); ++i) history[i] = uint8_t((i * 2654435761u) >> 13);
    ReferenceExecutor ref;
    ref.history = history;
    StoreBuffers sb(256, 1 << 16);
    TestRng rng(11);
    std::vector<uint8_t> lits(16);
    for (int i = 0; i < 120; ++i) {
        HandSequence s{uint32_t(1 + rng.below(12)), uint32_t(3 + rng.below(40)), 0};
        if (i % 3 == 0)
            s.offsetValue = uint32_t(far - rng.below(4000) + 3);  // offset code 25, varied low bits
        else if (i % 3 == 1)
            s.offsetValue = uint32_t((size_t(1) << 25) + 3 + rng.below(600000));
        else
            s.offsetValue = 3 + 1 + rng.below(3000);
        for (auto& b : lits) b = uint8_t(rng.below(256));
        sb.add(s);
        sb.addLiterals(lits.data(), s.literalLength);
        ASSERT_TRUE(ref.apply(s, lits.data()));
    }
    BlockStates states;
    std::vector<uint8_t> out(1 << 16);
    size_t const n = encodeBlockContent(sb.store, *states.prev, *states.next, {1, false, true}, out.data(),
                                        out.size(), gScratch, sizeof gScratch);
    ASSERT_FALSE(isError(n)) << VORN_errorMessage(n);
    BlockDecoderBridge decoder(uint64_t(1) << 27, &history, 1 << 16);
    ASSERT_EQ(decoder.decode(out.data(), n), ref.out.size());
    EXPECT_TRUE(decoder.output() == ref.out);
}

}  // namespace
