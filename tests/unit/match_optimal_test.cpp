// match_optimal_test.cpp - the optimal parser: price model, statistics, parse output and tree insertion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compress/block_state.h"
#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"
#include "compress/optimal_prices.h"
#include "compress/qta_encode.h"
#include "compress/sequence_store.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"
#include "support/sequence_replay.h"

namespace {

using namespace vorn;
using vorn::test::corpusSlice;
using vorn::test::BlockRun;
using vorn::test::levelParams;
using vorn::test::MatchHarness;

bool sanitized() { return std::getenv("VORN_SANITIZED") != nullptr; }
// Input sizes: smaller under the sanitizers.
size_t scaled(size_t n) { return sanitized() ? n / 4 : n; }

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Level parameters of the optimal strategies, large enough windows for the replay history.
VORN_LevelParams optParams(unsigned strategy, unsigned minMatch, unsigned targetLength = 256, unsigned searchLog = 5) {
    return levelParams(strategy, 22, 18, 19, minMatch, targetLength, searchLog);
}

void expectReplayed(const std::vector<BlockRun>& runs) {
    for (const BlockRun& r : runs) {
        ASSERT_TRUE(r.replay.ok) << "block at " << r.blockStart << ": " << r.replay.error;
        if (!r.replay.sequences.empty()) {
            EXPECT_EQ(r.replay.rep[0], r.repAfter[0]);
            EXPECT_EQ(r.replay.rep[1], r.repAfter[1]);
            EXPECT_EQ(r.replay.rep[2], r.repAfter[2]);
        }
    }
}

size_t totalSequences(const std::vector<BlockRun>& runs) {
    size_t n = 0;
    for (const BlockRun& r : runs) n += r.replay.sequences.size();
    return n;
}

size_t totalMatchBytes(const std::vector<BlockRun>& runs) {
    size_t n = 0;
    for (const BlockRun& r : runs) n += r.replay.matchBytes;
    return n;
}

// ---- A cost estimate independent of the parser's own model ----
//
// Order-0 entropy of the literal bytes, of the literal-length, match-length and offset codes,
// plus their extra bits: about what the entropy stage would spend on one block's output.

struct SeqRecord {
    size_t literalLength, matchLength;
    uint32_t offsetValue;  // 1..3 repeat code, else distance + 3
};

double entropyBits(const std::map<unsigned, size_t>& counts) {
    size_t total = 0;
    for (auto& [s, c] : counts) total += c;
    double bits = 0;
    for (auto& [s, c] : counts) bits -= double(c) * std::log2(double(c) / double(total));
    return bits;
}

double estimateBits(const std::vector<SeqRecord>& seqs, const uint8_t* block, size_t blockSize) {
    std::map<unsigned, size_t> lit, ll, ml, of;
    double extra = 0;
    size_t pos = 0;
    for (const SeqRecord& s : seqs) {
        for (size_t i = 0; i < s.literalLength; ++i) ++lit[block[pos + i]];
        pos += s.literalLength + s.matchLength;
        const unsigned llc = literalLengthCode(uint32_t(s.literalLength));
        const unsigned mlc = matchLengthCode(uint32_t(s.matchLength - 3));
        const unsigned ofc = offsetValueCode(s.offsetValue);
        ++ll[llc];
        ++ml[mlc];
        ++of[ofc];
        extra += literalLengthCodeBits[llc] + matchLengthCodeBits[mlc] + ofc;
    }
    for (; pos < blockSize; ++pos) ++lit[block[pos]];
    return entropyBits(lit) + entropyBits(ll) + entropyBits(ml) + entropyBits(of) + extra;
}

double estimateRuns(const std::vector<BlockRun>& runs, const std::vector<uint8_t>& data) {
    double bits = 0;
    for (const BlockRun& r : runs) {
        std::vector<SeqRecord> seqs;
        for (const auto& s : r.replay.sequences) seqs.push_back({s.literalLength, s.matchLength, s.offsetValue});
        bits += estimateBits(seqs, data.data() + r.blockStart, r.blockSize);
    }
    return bits;
}

// A plain greedy parse (hash chain of 4-byte strings, longest match of up to 32 candidates,
// no repeat offsets) as the baseline a price-driven parse must beat.
double greedyEstimate(const std::vector<uint8_t>& data, size_t blockSize) {
    const size_t n = data.size();
    std::vector<int64_t> head(1 << 16, -1), chain(n, -1);
    auto hashAt = [&](size_t i) { return (readLE32(&data[i]) * 2654435761u) >> 16; };
    double bits = 0;
    for (size_t start = 0; start < n; start += blockSize) {
        const size_t end = std::min(n, start + blockSize);
        std::vector<SeqRecord> seqs;
        size_t ip = start, anchor = start;
        size_t inserted = start;
        auto insertUpTo = [&](size_t to) {
            for (; inserted < to && inserted + 4 <= n; ++inserted) {
                const size_t h = hashAt(inserted);
                chain[inserted] = head[h];
                head[h] = int64_t(inserted);
            }
        };
        while (ip + 8 < end) {
            insertUpTo(ip);
            size_t bestLen = 0, bestDist = 0;
            int64_t m = head[hashAt(ip)];
            for (int depth = 0; depth < 32 && m >= 0; ++depth, m = chain[size_t(m)]) {
                size_t len = 0;
                while (ip + len < end && data[size_t(m) + len] == data[ip + len]) ++len;
                if (len > bestLen) { bestLen = len; bestDist = ip - size_t(m); }
            }
            if (bestLen < 4) { ++ip; continue; }
            seqs.push_back({ip - anchor, bestLen, uint32_t(bestDist + 3)});
            ip += bestLen;
            anchor = ip;
        }
        bits += estimateBits(seqs, data.data() + start, end - start);
    }
    return bits;
}

// ======================================================================== price model

struct StatsBuffers {
    uint32_t literal[256], litLen[36], matchLen[53], offCode[32];
    PriceStatistics st{};
    StatsBuffers() {
        std::memset(literal, 0, sizeof literal);
        std::memset(litLen, 0, sizeof litLen);
        std::memset(matchLen, 0, sizeof matchLen);
        std::memset(offCode, 0, sizeof offCode);
        st.literalStats = literal;
        st.litLenStats = litLen;
        st.matchLenStats = matchLen;
        st.offCodeStats = offCode;
    }
};

TEST(OptimalPrices, Weights) {
    struct W { uint32_t s, level0, level2; };
    const W cases[] = {
        {0, 0, 256},            // stat 1: highbit 0, fraction 256
        {1, 256, 512},          // stat 2: 1 bit + 256
        {2, 256, 640},          // stat 3: 1 bit + 384
        {3, 512, 768},          // stat 4
        {255, 2048, 2304},      // stat 256
        {1023, 2560, 2816},     // stat 1024
        {1500, 2560, 2560 + 375},  // stat 1501: 10 bits + 1501*256 >> 10
    };
    for (const W& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(priceWeight<0>(c.s), c.level0);
        EXPECT_EQ(priceWeight<2>(c.s), c.level2);
    }
}

// The first small block of a frame without dictionary tables is priced with fixed costs.
TEST(OptimalPrices, PredefinedModeForSmallFirstBlock) {
    std::vector<uint8_t> block(1024, 'x');
    StatsBuffers b;
    rescaleStatistics(b.st, block.data(), block.size(), 0);
    EXPECT_EQ(b.st.priceMode, kPriceModePredefined);
    const uint8_t lits[3] = {'x', 'y', 'z'};
    EXPECT_EQ(literalsPrice<0>(b.st, lits, 3), 3u * 6 * 256);
    EXPECT_EQ(literalLengthPrice<0>(b.st, 5), priceWeight<0>(5));
    // Distance 8: offsetCode 10, offset code highbit(11) = 3; length 7: weight(4) = 512.
    EXPECT_EQ(matchPrice<0>(b.st, 10, 7), 512u + (16 + 3) * 256);
    // Repeat code 0: offset code 0; length 3: weight(0) = 0 at level 0, 256 at level 2.
    EXPECT_EQ(matchPrice<0>(b.st, 0, 3), 16u * 256);
    EXPECT_EQ(matchPrice<2>(b.st, 0, 3), 256u + 16u * 256);
    EXPECT_EQ(stretchStartPrice<0>(b.st, lits, 3), int32_t(3 * 6 * 256 + priceWeight<0>(3)));

    StatsBuffers big;
    std::vector<uint8_t> large(1025, 'x');
    rescaleStatistics(big.st, large.data(), large.size(), 0);
    EXPECT_EQ(big.st.priceMode, kPriceModeDynamic);
}

TEST(OptimalPrices, FirstBlockSeedsFromHistogram) {
    std::vector<uint8_t> block(4000, 'a');
    for (size_t i = 0; i < 1000; ++i) block[i] = 'b';
    block[0] = 'c';
    StatsBuffers b;
    rescaleStatistics(b.st, block.data(), block.size(), 2);
    EXPECT_EQ(b.st.priceMode, kPriceModeDynamic);
    EXPECT_EQ(b.literal[uint8_t('a')], (3000u >> 5) + 1);
    EXPECT_EQ(b.literal[uint8_t('b')], (999u >> 5) + 1);
    EXPECT_EQ(b.literal[uint8_t('c')], 1u);
    EXPECT_EQ(b.literal[0], 1u);
    EXPECT_EQ(b.st.literalTotal, 94u + 32 + 1 + 253);
    EXPECT_EQ(b.st.litLenTotal, 36u);
    EXPECT_EQ(b.st.matchLenTotal, 53u);
    EXPECT_EQ(b.st.offCodeTotal, 32u);
    EXPECT_EQ(b.litLen[35], 1u);
    EXPECT_EQ(b.matchLen[52], 1u);
    EXPECT_EQ(b.offCode[31], 1u);
    EXPECT_EQ(b.st.literalTotalCost, priceWeight<2>(380));
    EXPECT_EQ(b.st.litLenTotalCost, priceWeight<2>(36));
    EXPECT_EQ(b.st.matchLenTotalCost, priceWeight<2>(53));
    EXPECT_EQ(b.st.offCodeTotalCost, priceWeight<2>(32));
}

TEST(OptimalPrices, LaterBlocksScaleDownAndCountSequences) {
    std::vector<uint8_t> block(4000, 'a');
    StatsBuffers b;
    rescaleStatistics(b.st, block.data(), block.size(), 0);
    const uint8_t lits[4] = {'q', 'q', 'r', 'a'};
    updateStatistics(b.st, 4, lits, 12, 40);  // distance 10 (offset code 3), length 40 (code 34)
    EXPECT_EQ(b.literal[uint8_t('q')], 1u + 4);
    EXPECT_EQ(b.literal[uint8_t('a')], (4000u >> 5) + 1 + 2);
    EXPECT_EQ(b.litLen[4], 2u);
    EXPECT_EQ(b.offCode[3], 2u);
    EXPECT_EQ(b.matchLen[34], 2u);
    EXPECT_EQ(b.st.literalTotal, 126u + 255 + 8);
    EXPECT_EQ(b.st.litLenTotal, 37u);

    for (int i = 0; i < 40; ++i) updateStatistics(b.st, 0, lits, 0, 3);
    rescaleStatistics(b.st, block.data(), block.size(), 0);  // a later block: scale down
    EXPECT_EQ(b.literal[uint8_t('q')], (5u >> 5) + 1);
    EXPECT_EQ(b.literal[uint8_t('a')], (128u >> 5) + 1);
    EXPECT_EQ(b.litLen[0], (41u >> 4) + 1);
    EXPECT_EQ(b.litLen[4], (2u >> 4) + 1);
    EXPECT_EQ(b.offCode[0], (41u >> 4) + 1);
    EXPECT_EQ(b.matchLen[0], (41u >> 4) + 1);
    EXPECT_EQ(b.st.litLenTotal, 35u + 3);
    EXPECT_EQ(b.st.litLenTotalCost, priceWeight<0>(38));
    EXPECT_EQ(b.st.priceMode, kPriceModeDynamic);
}

// Dynamic match prices from flat statistics, with the far-offset handicap of level 0.
TEST(OptimalPrices, DynamicMatchPrices) {
    std::vector<uint8_t> block(4000, 'a');
    StatsBuffers b0, b2;
    rescaleStatistics(b0.st, block.data(), block.size(), 0);
    rescaleStatistics(b2.st, block.data(), block.size(), 2);
    // Level 0: offCodeTotalCost = weight(32) = 1280, matchLenTotalCost = weight(53) = 1280,
    // weight(1) = 256 for every code.
    struct M { uint32_t offsetCode, length, level0; };
    const M cases[] = {
        {(1u << 19) - 3 + 2, 4, 19 * 256 + 1024 + 1024 + 51},        // offset code 19: no handicap
        {(1u << 20) - 3 + 2, 4, 20 * 256 + 1024 + 512 + 1024 + 51},  // offset code 20: +2 bits
        {(1u << 22) - 3 + 2, 4, 22 * 256 + 1024 + 1536 + 1024 + 51}, // offset code 22: +6 bits
        {1, 40, 1 * 256 + 1024 + 1 * 256 + 1024 + 51},               // repeat code 1, length code 34 (1 bit)
        {0, 131, 0 * 256 + 1024 + 7 * 256 + 1024 + 51},              // repeat code 0, length code 43 (7 bits)
    };
    for (const M& c : cases) {
        SCOPED_TRACE(c.offsetCode);
        EXPECT_EQ(matchPrice<0>(b0.st, c.offsetCode, c.length), c.level0);
    }
    // Level 2 never adds the handicap: the price difference between offset codes 19 and 22 is 3 bits.
    EXPECT_EQ(matchPrice<2>(b2.st, (1u << 22) - 1, 4) - matchPrice<2>(b2.st, (1u << 19) - 1, 4), 3u * 256);
    // Literal length prices: LLbits + total cost - weight(freq).
    EXPECT_EQ(literalLengthPrice<0>(b0.st, 0), 0u + priceWeight<0>(36) - 256);
    EXPECT_EQ(literalLengthPrice<0>(b0.st, 100), 6u * 256 + priceWeight<0>(36) - 256);
    // Literals: n * literalTotalCost - sum of weights.
    const uint8_t lits[2] = {'a', 'z'};
    EXPECT_EQ(literalsPrice<0>(b0.st, lits, 2),
              2 * b0.st.literalTotalCost - priceWeight<0>(b0.literal['a']) - priceWeight<0>(1));
}

TEST(OptimalPrices, RawLiteralsAreNeitherCountedNorPriced) {
    std::vector<uint8_t> block(4000, 'a');
    StatsBuffers b;
    b.st.literalsMode = kLiteralsStoredRaw;
    for (auto& f : b.literal) f = 77;
    rescaleStatistics(b.st, block.data(), block.size(), 0);
    updateStatistics(b.st, 2, block.data(), 5, 10);
    EXPECT_EQ(b.literal[uint8_t('a')], 77u);
    EXPECT_EQ(b.st.literalTotal, 0u);
    EXPECT_EQ(literalsPrice<0>(b.st, block.data(), 5), 5u * 8 * 256);
}

// A dictionary's tables (Huffman marked valid) seed the statistics from code lengths.
TEST(OptimalPrices, DictionaryTablesSeedStatistics) {
    BlockEntropyState es{};
    resetBlockEntropyState(es);
    es.literals.repeatMode = repeatValid;
    es.literals.table.codes[uint8_t('a')].nbBits = 1;
    es.literals.table.codes[uint8_t('b')].nbBits = 2;
    es.literals.table.codes[uint8_t('c')].nbBits = 3;
    es.literals.table.codes[uint8_t('d')].nbBits = 11;
    uint8_t scratch[4096];
    // Literal lengths, table log 6: symbol 0 has 32 cells (at most 2 bits), 1 is absent
    // (table log + 1 = 7 bits), 2 and 3 have 16 cells (3 bits); symbols 4.. are beyond the table.
    const int16_t llNorm[4] = {32, 0, 16, 16};
    ASSERT_EQ(QTA_buildCTable(es.litLengths.table.table(), llNorm, 3, 6, scratch, sizeof scratch), 0u);
    // Offsets, table log 5: 16, 8, 8 cells (2, 3, 3 bits).
    const int16_t ofNorm[3] = {16, 8, 8};
    ASSERT_EQ(QTA_buildCTable(es.offsets.table.table(), ofNorm, 2, 5, scratch, sizeof scratch), 0u);
    // Match lengths: a one-symbol table, nothing costs bits.
    QTA_buildCTableRle(es.matchLengths.table.table(), 2);

    StatsBuffers b;
    b.st.entropySource = &es;
    std::vector<uint8_t> block(500, 'z');  // small, but dictionary tables make the mode dynamic
    rescaleStatistics(b.st, block.data(), block.size(), 2);
    EXPECT_EQ(b.st.priceMode, kPriceModeDynamic);
    EXPECT_EQ(b.literal[uint8_t('a')], 1024u);
    EXPECT_EQ(b.literal[uint8_t('b')], 512u);
    EXPECT_EQ(b.literal[uint8_t('c')], 256u);
    EXPECT_EQ(b.literal[uint8_t('d')], 1u);
    EXPECT_EQ(b.literal[uint8_t('z')], 1u);
    EXPECT_EQ(b.st.literalTotal, 1024u + 512 + 256 + 253);
    const uint32_t llExpected[6] = {256, 8, 128, 128, 1, 1};
    for (unsigned s = 0; s < 6; ++s) EXPECT_EQ(b.litLen[s], llExpected[s]) << "literal length code " << s;
    EXPECT_EQ(b.st.litLenTotal, 256u + 8 + 128 + 128 + 32);
    EXPECT_EQ(b.offCode[0], 256u);
    EXPECT_EQ(b.offCode[1], 128u);
    EXPECT_EQ(b.offCode[2], 128u);
    EXPECT_EQ(b.offCode[3], 1u);
    EXPECT_EQ(b.st.offCodeTotal, 256u + 128 + 128 + 29);
    for (unsigned s = 0; s < 53; ++s) EXPECT_EQ(b.matchLen[s], 1u);
    EXPECT_EQ(b.st.matchLenTotal, 53u);
    EXPECT_EQ(b.st.litLenTotalCost, priceWeight<2>(552));

    // A Huffman table only marked for checking is not trusted: the block's bytes seed instead.
    es.literals.repeatMode = repeatCheck;
    StatsBuffers c;
    c.st.entropySource = &es;
    rescaleStatistics(c.st, block.data(), block.size(), 2);
    EXPECT_EQ(c.st.priceMode, kPriceModePredefined);
    EXPECT_EQ(c.literal[uint8_t('z')], (500u >> 5) + 1);
    EXPECT_EQ(c.st.litLenTotal, 36u);
}

TEST(OptimalPrices, ReinforceMultipliesBySixteen) {
    std::vector<uint8_t> block(4000, 'a');
    StatsBuffers b;
    rescaleStatistics(b.st, block.data(), block.size(), 2);
    reinforceStatistics(b.st);
    EXPECT_EQ(b.literal[uint8_t('a')], 126u * 16 - 1);
    EXPECT_EQ(b.literal[0], 15u);
    EXPECT_EQ(b.st.literalTotal, 126u * 16 - 1 + 255 * 15);
    EXPECT_EQ(b.st.litLenTotal, 36u * 15);
    EXPECT_EQ(b.st.offCodeTotal, 32u * 15);
}

// ======================================================================== parse output

struct ParseCase {
    const char* name;
    unsigned strategy, minMatch;
    const char* corpus;
    size_t offset;
};

class OptimalParseCorpus : public ::testing::TestWithParam<ParseCase> {};

// Every sequence rebuilds the input, repeat offsets follow the decoder's rules, matches are no
// shorter than the parser's minimum, and no match reaches beyond the window.
TEST_P(OptimalParseCorpus, ReplaysExactly) {
    const ParseCase& c = GetParam();
    const std::vector<uint8_t> data = corpusSlice(c.corpus, c.offset, scaled(300000));
    ASSERT_GT(data.size(), 10000u);
    MatchHarness h(optParams(c.strategy, c.minMatch));
    const auto runs = h.feed(data.data(), data.size());
    expectReplayed(runs);
    size_t shortest = SIZE_MAX;
    for (const BlockRun& r : runs)
        if (r.replay.shortestMatch) shortest = std::min(shortest, r.replay.shortestMatch);
    EXPECT_GE(shortest, c.minMatch == 3 ? 3u : 4u);
    EXPECT_GT(totalMatchBytes(runs), data.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, OptimalParseCorpus,
    ::testing::Values(ParseCase{"opt_text_mm3", 7, 3, "dickens", 100000}, ParseCase{"opt_xml_mm4", 7, 4, "xml", 0},
                      ParseCase{"opt_bin_mm5", 7, 5, "ooffice", 200000},
                      ParseCase{"ultra_text_mm3", 8, 3, "dickens", 0}, ParseCase{"ultra_nci_mm6", 8, 6, "nci", 0},
                      ParseCase{"ultra_bin_mm7", 8, 7, "ooffice", 0}, ParseCase{"ultra2_text_mm3", 9, 3, "dickens", 0},
                      ParseCase{"ultra2_xml_mm4", 9, 4, "xml", 50000}),
    [](const auto& info) { return std::string(info.param.name); });

struct SyntheticCase {
    const char* name;
    unsigned strategy;
    int kind;  // 0 all equal, 1 random, 2 period-1000 repetition of random bytes
};

class OptimalParseSynthetic : public ::testing::TestWithParam<SyntheticCase> {};

TEST_P(OptimalParseSynthetic, ReplaysAndCovers) {
    const SyntheticCase& c = GetParam();
    const size_t n = scaled(280000);
    std::vector<uint8_t> data;
    if (c.kind == 0) data.assign(n, 0x61);
    if (c.kind == 1) data = randomBytes(n, 7);
    if (c.kind == 2) {
        const std::vector<uint8_t> unit = randomBytes(1000, 9);
        for (size_t i = 0; i < n; ++i) data.push_back(unit[i % 1000]);
    }
    MatchHarness h(optParams(c.strategy, 3));
    const auto runs = h.feed(data.data(), data.size());
    expectReplayed(runs);
    const size_t seqs = totalSequences(runs), covered = totalMatchBytes(runs);
    if (c.kind == 0) {
        EXPECT_LE(seqs, 8 * runs.size());  // a handful of long repeat-offset matches per block
        EXPECT_GE(covered, n - 16 * runs.size());
    }
    if (c.kind == 1) {
        EXPECT_LT(covered, n / 100);  // nearly nothing to find in noise
    }
    if (c.kind == 2) {
        EXPECT_GE(covered, n - 1000 - 16 * runs.size());
        EXPECT_LE(seqs, 4 * runs.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, OptimalParseSynthetic,
                         ::testing::Values(SyntheticCase{"opt_equal", 7, 0}, SyntheticCase{"ultra_equal", 8, 0},
                                           SyntheticCase{"ultra2_equal", 9, 0}, SyntheticCase{"opt_random", 7, 1},
                                           SyntheticCase{"ultra_random", 8, 1}, SyntheticCase{"opt_period", 7, 2},
                                           SyntheticCase{"ultra2_period", 9, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The price-driven parse beats a plain greedy parse in estimated bits; the fractional model
// does at least about as well as whole bits.
TEST(OptimalParse, BeatsGreedyOnText) {
    const std::vector<uint8_t> data = corpusSlice("dickens", 300000, scaled(400000));
    MatchHarness h7(optParams(7, 3, 256, 6));
    MatchHarness h8(optParams(8, 3, 256, 6));
    const auto runs7 = h7.feed(data.data(), data.size());
    const auto runs8 = h8.feed(data.data(), data.size());
    expectReplayed(runs7);
    expectReplayed(runs8);
    const double greedy = greedyEstimate(data, test::kHarnessBlockMax);
    const double opt = estimateRuns(runs7, data);
    const double ultra = estimateRuns(runs8, data);
    EXPECT_LT(opt, greedy * 0.95) << "opt " << opt / 8 << " bytes, greedy " << greedy / 8;
    EXPECT_LT(ultra, opt * 1.005) << "ultra " << ultra / 8 << " bytes, opt " << opt / 8;
}

// A long repeat is taken as one sequence, however far beyond the 4096-position path it reaches;
// a match over 65535 bytes is flagged as the block's long length.
TEST(OptimalParse, LongMatchesTakenWhole) {
    const std::vector<uint8_t> unit = randomBytes(9000, 11);
    std::vector<uint8_t> data = unit;
    data.insert(data.end(), unit.begin(), unit.end());
    MatchHarness h(optParams(8, 4, 999));
    const auto runs = h.feed(data.data(), data.size());
    expectReplayed(runs);
    ASSERT_FALSE(runs[0].replay.sequences.empty());
    const auto& s = runs[0].replay.sequences.back();
    EXPECT_EQ(s.matchStart, 9000u);
    EXPECT_EQ(s.matchLength, 9000u);
    EXPECT_EQ(s.distance, 9000u);
    EXPECT_EQ(runs[0].trailing, 0u);

    std::vector<uint8_t> longRun = randomBytes(1000, 12);
    for (size_t i = 1000; i < 100000; ++i) longRun.push_back(longRun[i - 1000]);
    MatchHarness h2(optParams(7, 4, 999));
    const auto runs2 = h2.feed(longRun.data(), longRun.size());
    expectReplayed(runs2);
    EXPECT_EQ(h2.store().longLengthKind, uint32_t(longLengthMatch));
    EXPECT_GE(runs2[0].replay.matchBytes, 99000u - 8);
}

// After a match at distance 200 ends, the next stretch repeats at distance 199: with no literal
// between them that is the repeat code for rep[0] - 1 (offset value 3).
TEST(OptimalParse, RepeatOffsetCandidates) {
    std::vector<uint8_t> data = randomBytes(300, 21);
    for (size_t i = 300; i < 400; ++i) data.push_back(data[i - 200]);
    for (size_t i = 400; i < 500; ++i) data.push_back(data[i - 199]);
    // Same distance again after one changed byte: repeat code 1 with a literal.
    const std::vector<uint8_t> more = randomBytes(300, 22);
    data.insert(data.end(), more.begin(), more.end());  // 500 .. 800
    for (size_t i = 800; i < 900; ++i) data.push_back(data[i - 250]);
    data.push_back(uint8_t(data[900 - 250] ^ 0x55));
    for (size_t i = 901; i < 1000; ++i) data.push_back(data[i - 250]);
    const std::vector<uint8_t> tail = randomBytes(200, 23);
    data.insert(data.end(), tail.begin(), tail.end());

    for (unsigned strategy : {7u, 8u}) {
        SCOPED_TRACE(strategy);
        MatchHarness h(optParams(strategy, 4));
        const auto runs = h.feed(data.data(), data.size());
        expectReplayed(runs);
        bool sawShifted = false, sawRepeat = false;
        for (const auto& s : runs[0].replay.sequences) {
            if (s.matchStart == 400 && s.literalLength == 0 && s.offsetValue == 3 && s.distance == 199) sawShifted = true;
            if (s.matchStart == 901 && s.literalLength == 1 && s.offsetValue == 1 && s.distance == 250) sawRepeat = true;
        }
        EXPECT_TRUE(sawShifted);
        EXPECT_TRUE(sawRepeat);
    }
}

// With minMatch 3 the parser records 3-byte matches; otherwise nothing below 4 bytes.
TEST(OptimalParse, ThreeByteMatchesOnlyWithMinMatch3) {
    const std::vector<uint8_t> data = corpusSlice("dickens", 0, scaled(200000));
    for (unsigned minMatch : {3u, 4u}) {
        SCOPED_TRACE(minMatch);
        MatchHarness h(optParams(8, minMatch));
        const auto runs = h.feed(data.data(), data.size());
        expectReplayed(runs);
        size_t threes = 0;
        for (const BlockRun& r : runs)
            for (const auto& s : r.replay.sequences) threes += s.matchLength == 3;
        if (minMatch == 3) {
            EXPECT_GT(threes, 0u);
        } else {
            EXPECT_EQ(threes, 0u);
        }
    }
}

// A small window: matches are bounded by 2^windowLog from their own position, in every block.
TEST(OptimalParse, SmallWindowBoundsDistances) {
    const std::vector<uint8_t> data = corpusSlice("xml", 0, scaled(200000));
    for (unsigned strategy : {7u, 9u}) {
        SCOPED_TRACE(strategy);
        const VORN_LevelParams p = levelParams(strategy, 10, 12, 11, 4, 64, 4);
        MatchHarness h(p);
        h.append(data.data(), data.size());
        for (size_t pos = 0; pos < data.size(); pos += 65536) {
            const size_t n = std::min<size_t>(65536, data.size() - pos);
            MatchFinderState& ms = h.state();
            const uint8_t* src = data.data() + pos;
            overflowCorrection(ms, src, src + n);
            enforceDictionaryValidity(ms, windowIndexOf(ms.window, src + n));
            limitCatchUp(ms, windowIndexOf(ms.window, src));
            resetSequenceStore(h.store());
            uint32_t before[3] = {h.rep[0], h.rep[1], h.rep[2]};
            const BlockCompressor fn = selectBlockCompressor(strategy, dictModeOf(ms));
            const size_t trailing = fn(ms, h.store(), h.rep, src, n);
            const auto r = test::replayBlock(h.store(), before, test::ByteView(data.data(), pos), test::ByteView(src, n),
                                             trailing);
            ASSERT_TRUE(r.ok) << r.error;
            for (const auto& s : r.sequences) ASSERT_LE(s.distance, 1024u) << "at " << pos + s.matchStart;
            EXPECT_GT(r.matchBytes, n / 4);
        }
    }
}

// ---- strategy 9 ----

std::vector<StoredSequence> storedSequences(const SequenceStore& store) {
    return std::vector<StoredSequence>(store.sequencesStart, store.nextSequence);
}
bool sameSequences(const std::vector<StoredSequence>& a, const std::vector<StoredSequence>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
    return true;
}

TEST(OptimalParse, Ultra2SeedsOnlyTheFirstLargeBlock) {
    const std::vector<uint8_t> data = corpusSlice("dickens", 0, scaled(120000));
    // First block of a frame, larger than 1024 bytes: seeded, so it differs from strategy 8 and
    // the window moved up by the block size.
    {
        MatchHarness h8(optParams(8, 3)), h9(optParams(9, 3));
        const uint32_t prefixBefore = h9.state().window.prefixIndex;
        const auto r8 = h8.feed(data.data(), data.size());
        const std::vector<StoredSequence> s8 = storedSequences(h8.store());
        const auto r9 = h9.feed(data.data(), data.size());
        expectReplayed(r8);
        expectReplayed(r9);
        EXPECT_FALSE(sameSequences(s8, storedSequences(h9.store())));
        EXPECT_EQ(h9.state().window.prefixIndex, prefixBefore + data.size());
        EXPECT_EQ(h9.state().window.lowIndex, h9.state().window.prefixIndex);
        EXPECT_EQ(h8.state().window.prefixIndex, prefixBefore);
    }
    // A first block of at most 1024 bytes, then a large one: exactly as strategy 8.
    {
        MatchHarness h8(optParams(8, 3)), h9(optParams(9, 3));
        for (MatchHarness* h : {&h8, &h9}) h->append(data.data(), data.size());
        const auto a8 = h8.compressBlock(data.data(), 1024);
        const auto a9 = h9.compressBlock(data.data(), 1024);
        EXPECT_TRUE(sameSequences(storedSequences(h8.store()), storedSequences(h9.store())));
        const auto b8 = h8.compressBlock(data.data() + 1024, data.size() - 1024);
        const std::vector<StoredSequence> s8 = storedSequences(h8.store());
        const auto b9 = h9.compressBlock(data.data() + 1024, data.size() - 1024);
        ASSERT_TRUE(b9.replay.ok) << b9.replay.error;
        EXPECT_TRUE(sameSequences(s8, storedSequences(h9.store())));
        EXPECT_EQ(b8.trailing, b9.trailing);
        (void)a8;
        (void)a9;
    }
    // A dictionary loaded ahead of the frame's input: no seeding.
    {
        const std::vector<uint8_t> dict = corpusSlice("dickens", 500000, 20000);
        MatchHarness h8(optParams(8, 3)), h9(optParams(9, 3));
        for (MatchHarness* h : {&h8, &h9}) h->loadDictionary(dict.data(), dict.size(), dictFillFast);
        const auto r8 = h8.feed(data.data(), data.size());
        const std::vector<StoredSequence> s8 = storedSequences(h8.store());
        const auto r9 = h9.feed(data.data(), data.size());
        expectReplayed(r9);
        EXPECT_EQ(r9[0].mode, dictModeExternal);
        EXPECT_TRUE(sameSequences(s8, storedSequences(h9.store())));
    }
}

// ---- dictionaries and external segments ----

// The previous input becomes the external segment; matches reach into it and run across its
// end into the prefix.
TEST(OptimalParse, ExternalSegment) {
    const std::vector<uint8_t> first = randomBytes(5000, 31);
    const std::vector<uint8_t> y = randomBytes(1000, 32);
    std::vector<uint8_t> second = y;                                    // 0 .. 1000 new bytes
    second.insert(second.end(), first.end() - 100, first.end());        // 1000 .. 1100: end of the old input
    second.insert(second.end(), y.begin(), y.begin() + 500);            // then the new buffer's start
    second.insert(second.end(), first.begin() + 1000, first.begin() + 3000);  // a plain external match
    const std::vector<uint8_t> tail = randomBytes(300, 33);
    second.insert(second.end(), tail.begin(), tail.end());

    for (unsigned strategy : {7u, 8u, 9u}) {
        SCOPED_TRACE(strategy);
        MatchHarness h(optParams(strategy, 4));
        expectReplayed(h.feed(first.data(), first.size()));
        const auto runs = h.feed(second.data(), second.size());
        ASSERT_EQ(runs[0].mode, dictModeExternal);
        expectReplayed(runs);
        bool seam = false, plain = false;
        for (const auto& s : runs[0].replay.sequences) {
            if (s.matchStart == 1000 && s.matchLength >= 600 && s.distance == 1100) seam = true;
            if (s.matchStart <= 1600 && s.matchStart + s.matchLength >= 3500 && s.distance == 1600 + 4000) plain = true;
        }
        EXPECT_TRUE(seam);
        EXPECT_TRUE(plain);
    }
}

// An attached dictionary is searched read-only through its own tree, with matches running from
// its end into the prefix; its tables are not written.
TEST(OptimalParse, AttachedDictionary) {
    const std::vector<uint8_t> dict = corpusSlice("dickens", 600000, 30000);
    std::vector<uint8_t> input = corpusSlice("dickens", 605000, 20000);  // inside the dictionary's content
    const std::vector<uint8_t> y = randomBytes(1000, 41);
    input.insert(input.begin(), y.begin(), y.end());
    input.insert(input.end(), dict.end() - 100, dict.end());
    input.insert(input.end(), y.begin(), y.begin() + 400);
    const std::vector<uint8_t> tail = randomBytes(300, 42);
    input.insert(input.end(), tail.begin(), tail.end());

    for (unsigned strategy : {7u, 8u, 9u}) {
        SCOPED_TRACE(strategy);
        const VORN_LevelParams p = optParams(strategy, 3);
        MatchHarness dh(p, false);
        dh.loadDictionary(dict.data(), dict.size(), dictFillFast);
        const std::vector<uint32_t> dictTables(dh.state().secondaryTable,
                                               dh.state().secondaryTable + secondaryTableCells(p));
        MatchHarness h(p);
        h.attach(dh);
        const auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        expectReplayed(runs);
        size_t intoDict = 0;
        bool seam = false;
        const size_t seamAt = input.size() - 800;  // the dictionary's last 100 bytes, then the prefix start
        for (const auto& s : runs[0].replay.sequences) {
            if (s.distance > s.matchStart) intoDict += s.matchLength;
            if (s.matchStart == seamAt && s.matchLength >= 500 && s.distance == seamAt + 100) seam = true;
        }
        EXPECT_GT(intoDict, 15000u);
        EXPECT_TRUE(seam);
        EXPECT_TRUE(std::equal(dictTables.begin(), dictTables.end(), dh.state().secondaryTable));
    }
}

// A dictionary state without a tree (another strategy's tables) is never walked as one.
TEST(OptimalParse, AttachedDictionaryWithoutTree) {
    const std::vector<uint8_t> dict = corpusSlice("dickens", 600000, 30000);
    const std::vector<uint8_t> input = corpusSlice("dickens", 605000, 20000);
    const VORN_LevelParams chainParams = levelParams(strategyLazy2, 22, 18, 19, 4, 16, 4);
    MatchHarness dh(chainParams, false);
    dh.loadDictionary(dict.data(), dict.size(), dictFillFast);
    MatchFinderState& d = dh.state();
    for (size_t i = 0; i < primaryTableCells(chainParams); ++i) d.primaryTable[i] = 0x7FFFFFF0u;  // nonsense as a tree
    for (size_t i = 0; i < secondaryTableCells(chainParams); ++i) d.secondaryTable[i] = 0x7FFFFFF0u;
    MatchHarness h(optParams(8, 4));
    h.attach(dh);
    const auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeAttached);
    expectReplayed(runs);
}

// ======================================================================== tree insertion

// Cells of the tree slot of buffer position i (index i + 1 in a fresh window).
std::pair<uint32_t, uint32_t> treeCells(const MatchFinderState& ms, size_t i) {
    const uint32_t mask = (uint32_t(1) << (ms.params.chainLog - 1)) - 1;
    const uint32_t slot = uint32_t(i + 1) & mask;
    return {ms.secondaryTable[2 * slot], ms.secondaryTable[2 * slot + 1]};
}

// Insertion skips the positions a long match covers: to 8 bytes before the farthest match end
// when that lies ahead, or by 192 positions after a match longer than 384 bytes.
TEST(OptimalTreeInsertion, SkipsOverLongMatches) {
    struct Case { const char* name; size_t matchPos, advance; };
    // (a) bytes 400.. repeat at distance 300 for 1300 bytes: the match from 100 ends at 1400,
    //     so insertion goes on at 1400 - 8. (b) bytes 2000..3000 copy 0..1000: the match from 0
    //     ends behind, so the 1000-byte length gives the 192-position skip.
    std::vector<uint8_t> a = randomBytes(400, 51);
    for (size_t i = 400; i < 1700; ++i) a.push_back(a[i - 300]);
    const std::vector<uint8_t> aTail = randomBytes(600, 52);
    a.insert(a.end(), aTail.begin(), aTail.end());
    std::vector<uint8_t> b = randomBytes(3600, 53);
    std::copy(b.begin(), b.begin() + 1000, b.begin() + 2000);

    const Case cases[] = {{"distance_300", 400, 992}, {"copy_1000", 2000, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& data = c.matchPos == 400 ? a : b;
        MatchHarness h(levelParams(8, 20, 20, 21, 4, 256, 6), false);
        h.append(data.data(), data.size());
        insertTreeUpTo(h.state(), data.data() + data.size() - 8, data.data() + data.size());
        EXPECT_EQ(h.state().nextToInsert, uint32_t(data.size() - 8 + 1));
        const auto atMatch = treeCells(h.state(), c.matchPos);
        EXPECT_NE(atMatch.first | atMatch.second, 0u);
        for (size_t i = c.matchPos + 1; i < c.matchPos + c.advance; ++i) {
            const auto cells = treeCells(h.state(), i);
            ASSERT_EQ(cells.first | cells.second, 0u) << "position " << i << " was inserted";
        }
        const auto next = treeCells(h.state(), c.matchPos + c.advance);
        EXPECT_NE(next.first | next.second, 0u) << "position " << c.matchPos + c.advance << " was not inserted";
    }
}

// A match found in an attached dictionary is only appended to the candidates: it does not move
// the point up to which the block's own tree is filled. Here the block starts with the
// dictionary's last 300 bytes twice, so an early search finds a match of about 600 bytes from
// the dictionary into the block; the parse takes it whole, and the next search first inserts
// every position it covered. Inserting position 300 + i then finds position i (the same bytes)
// and links to it; had the dictionary match moved the insertion point to its own end, positions
// 1 to 291 would never be in the tree and those links would stay empty.
TEST(OptimalTreeInsertion, AttachedDictionaryMatchLeavesTheInsertionPoint) {
    const std::vector<uint8_t> dict = randomBytes(4000, 51);
    std::vector<uint8_t> input(dict.end() - 300, dict.end());
    input.insert(input.end(), dict.end() - 300, dict.end());
    const std::vector<uint8_t> tail = randomBytes(3000, 52);
    input.insert(input.end(), tail.begin(), tail.end());
    for (unsigned strategy : {7u, 8u, 9u}) {
        SCOPED_TRACE(strategy);
        const VORN_LevelParams p = optParams(strategy, 4);
        MatchHarness dh(p, false);
        dh.loadDictionary(dict.data(), dict.size(), dictFillFast);
        MatchHarness h(p);
        h.attach(dh);
        const auto runs = h.feed(input.data(), input.size());
        ASSERT_EQ(runs[0].mode, dictModeAttached);
        expectReplayed(runs);
        ASSERT_FALSE(runs[0].replay.sequences.empty());
        EXPECT_GE(runs[0].replay.sequences[0].matchLength, 590u);
        const MatchFinderState& ms = h.state();
        const uint32_t mask = (uint32_t(1) << (ms.params.chainLog - 1)) - 1;
        size_t linked = 0;
        for (size_t i = 310; i < 580; ++i) {
            const uint32_t slot = windowIndexOf(ms.window, input.data() + i) & mask;
            const uint32_t back = windowIndexOf(ms.window, input.data() + i - 300);
            linked += ms.secondaryTable[2 * slot] == back || ms.secondaryTable[2 * slot + 1] == back;
        }
        EXPECT_GT(linked, 250u);
    }
}

// A tree filled by dictionary insertion is what the parser then searches (same hash width for
// every minMatch): content repeated from a loaded dictionary is found in the same window.
TEST(OptimalTreeInsertion, LoadedDictionaryIsSearched) {
    const std::vector<uint8_t> text = corpusSlice("nci", 0, 60000);
    std::vector<uint8_t> buffer(text.begin(), text.begin() + 30000);  // dictionary then input, contiguous
    buffer.insert(buffer.end(), text.begin() + 10000, text.begin() + 30000);
    for (unsigned minMatch : {3u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(minMatch);
        // Search depth 1: only the tree's own order can lead to the dictionary's copy.
        MatchHarness h(optParams(7, minMatch, 256, 1));
        h.loadDictionary(buffer.data(), 30000, dictFillFast);
        EXPECT_EQ(h.state().nextToInsert, windowIndexOf(h.state().window, buffer.data() + 30000));
        h.append(buffer.data() + 30000, 20000);
        const BlockRun r = h.compressBlock(buffer.data() + 30000, 20000);
        ASSERT_TRUE(r.replay.ok) << r.replay.error;
        EXPECT_GE(r.replay.matchBytes, 19000u);
        EXPECT_LE(r.replay.sequences.size(), 20u);
    }
}

}  // namespace
