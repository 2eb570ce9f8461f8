// bix_decode_test - Huffman tree descriptions, canonical codes, both table variants, one- and four-stream decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/error_private.h"
#include "decompress/bix_decode.h"
#include "support/block_builder.h"

using blocktest::Bytes;
using blocktest::operator+;

namespace {

struct Tree {
    size_t size;
    std::vector<uint8_t> weights;
    std::vector<uint32_t> ranks;
    unsigned symbols;
    unsigned log;
};

Tree readTree(const Bytes& b) {
    Tree t{};
    t.weights.assign(256, 0xEE);
    t.ranks.assign(kBixMaxTableLog + 1, 0);
    t.size = BIX_readTree(t.weights.data(), t.ranks.data(), &t.symbols, &t.log, b.data(), b.size());
    return t;
}

// Symbols 0 and 1 weight 1, symbol 2 weight 2, implied symbol 3 weight 3.
const Bytes kExampleTree = {0x82, 0x11, 0x20};

TEST(BixTree, ExampleTreeAndImpliedWeight) {
    Tree const t = readTree(kExampleTree);
    ASSERT_EQ(t.size, 3u);
    EXPECT_EQ(t.symbols, 4u);
    EXPECT_EQ(t.log, 3u);
    EXPECT_EQ((std::vector<uint8_t>(t.weights.begin(), t.weights.begin() + 5)), (std::vector<uint8_t>{1, 1, 2, 3, 0}));
    EXPECT_EQ(t.ranks[1], 2u);
    EXPECT_EQ(t.ranks[2], 1u);
    EXPECT_EQ(t.ranks[3], 1u);
}

// Codes 000, 001, 01, 1 for the example tree.
TEST(BixTree, SingleTableHoldsTheCanonicalCode) {
    BixDecodeTable table;
    BIX_resetTable(&table);
    ASSERT_EQ(BIX_buildSingleTable(&table, kExampleTree.data(), kExampleTree.size()), 3u);
    EXPECT_EQ(table.desc.tableType, bixSingle);
    EXPECT_EQ(table.desc.tableLog, 3);
    uint8_t const symbol[8] = {0, 1, 2, 2, 3, 3, 3, 3};
    uint8_t const bits[8] = {3, 3, 2, 2, 1, 1, 1, 1};
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(table.single[b].symbol, symbol[b]) << b;
        EXPECT_EQ(table.single[b].bitCount, bits[b]) << b;
    }
}

TEST(BixTree, DoubleTableCells) {
    BixDecodeTable table;
    BIX_resetTable(&table);
    ASSERT_EQ(BIX_buildDoubleTable(&table, kExampleTree.data(), kExampleTree.size()), 3u);
    EXPECT_EQ(table.desc.tableType, bixDouble);
    EXPECT_EQ(table.desc.tableLog, 12);
    // 1 01 ... -> symbols 3 then 2, 3 bits.
    BixDoubleCell const a = table.dual[0b101000000000];
    EXPECT_EQ(a.sequence, 3 | (2 << 8));
    EXPECT_EQ(a.bitCount, 3);
    EXPECT_EQ(a.length, 2);
    // 000 001 ... -> symbols 0 then 1, 6 bits.
    BixDoubleCell const b = table.dual[0b000001000000];
    EXPECT_EQ(b.sequence, 0 | (1 << 8));
    EXPECT_EQ(b.bitCount, 6);
    EXPECT_EQ(b.length, 2);
}

// With a 12-bit tree a 12-bit code leaves no room: one symbol per cell.
TEST(BixTree, DoubleTableWithLongCodesHoldsSingles) {
    // Weights: 1 (x2), then 2..11 once each: total = 2 + 2 + 4 + ... + 1024 = 2048 -> log 12, implied 12.
    std::vector<uint8_t> described = {1, 1};
    for (uint8_t w = 2; w <= 11; ++w) described.push_back(w);
    Bytes const tree = blocktest::directTree(described);
    BixDecodeTable table;
    BIX_resetTable(&table);
    ASSERT_EQ(BIX_buildDoubleTable(&table, tree.data(), tree.size()), tree.size());
    EXPECT_EQ(table.dual[0].length, 1);  // symbol 0, a 12-bit code
    EXPECT_EQ(table.dual[0].bitCount, 12);
    BixDoubleCell const top = table.dual[0xFFF];  // implied symbol 12 (code 1), twice
    EXPECT_EQ(top.length, 2);
    EXPECT_EQ(top.sequence, 12 | (12 << 8));
    BixDoubleCell const mid = table.dual[0b101000000000];  // code 1, then symbol 11 (code 01)
    EXPECT_EQ(mid.sequence, 12 | (11 << 8));
    EXPECT_EQ(mid.bitCount, 3);
}

TEST(BixTree, OddWeightCountIgnoresLowNibble) {
    Tree const a = readTree({0x82, 0x11, 0x20});
    Tree const b = readTree({0x82, 0x11, 0x2F});
    ASSERT_EQ(a.size, 3u);
    ASSERT_EQ(b.size, 3u);
    EXPECT_EQ(a.weights, b.weights);
}

TEST(BixTree, RefusesBadTrees) {
    struct Case {
        const char* name;
        Bytes bytes;
        VORN_ErrorKind error;
    };
    std::vector<Case> const cases = {
        {"empty", {}, errSourceSizeWrong},
        {"direct weights cut off", {0x84, 0x11}, errSourceSizeWrong},
        {"compressed weights cut off", {0x05, 0x10, 0x3F}, errSourceSizeWrong},
        // 2,2,2,1,1,1,1: total 10 in a 16-cell table leaves 6
        {"complement not a power of two", {0x86, 0x22, 0x21, 0x11, 0x10}, errCorruptData},
        // the lone weight 2 implies another weight 2: no weight-1 pair
        {"no pair of weight-1 symbols", {0x80, 0x20}, errCorruptData},
        {"weight above 11", {0x81, 0xC1}, errCorruptData},
        {"all weights zero", {0x81, 0x00}, errCorruptData},
    };
    for (const Case& c : cases) EXPECT_EQ(readTree(c.bytes).size, VORN_ERROR(c.error)) << c.name;

    // Weights 11 (x7), 10, 9, ..., 1 sum to 8191: the implied weight 1 would
    // complete a valid tree, but of table log 13, one more than allowed.
    std::vector<uint8_t> tooDeep(7, 11);
    for (uint8_t w = 10; w >= 1; --w) tooDeep.push_back(w);
    EXPECT_EQ(readTree(blocktest::directTree(tooDeep)).size, VORN_ERROR(errCorruptData));
    // Three weights 11 instead of seven: 4095 cells, table log 12, accepted.
    std::vector<uint8_t> deepest(3, 11);
    for (uint8_t w = 10; w >= 1; --w) deepest.push_back(w);
    Tree const t = readTree(blocktest::directTree(deepest));
    ASSERT_EQ(t.size, 1 + (deepest.size() + 1) / 2);
    EXPECT_EQ(t.log, 12u);
    EXPECT_EQ(t.weights[deepest.size()], 1);
}

// The largest tree: 255 QTA-coded weights (192 of weight 1 among 63 absent
// symbols) and the implied 256th symbol, of weight 7.
TEST(BixTree, CompressedWeightsForAllSymbols) {
    std::mt19937 rng(3);
    std::vector<uint8_t> described(255, 1);
    for (int i = 0; i < 63; ++i) described[i] = 0;
    std::shuffle(described.begin(), described.end(), rng);
    Bytes const tree = blocktest::compressedTree(described, {8, 24}, 5);
    ASSERT_LT(tree[0], 128);
    Tree const t = readTree(tree);
    ASSERT_EQ(t.size, tree.size());
    EXPECT_EQ(t.symbols, 256u);
    EXPECT_EQ(t.log, 8u);
    EXPECT_EQ(std::vector<uint8_t>(t.weights.begin(), t.weights.begin() + 255), described);
    EXPECT_EQ(t.weights[255], 7);
    EXPECT_EQ(t.ranks[1], 192u);
    EXPECT_EQ(t.ranks[7], 1u);
}

// Decodes literals through both table variants and both stream layouts.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> described;
    uint8_t implied;
};

std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases = {
        {"example tree", {1, 1, 2}, 3},
        {"two symbols", {1}, 1},
        {"flat 128", std::vector<uint8_t>(127, 1), 1},
    };
    std::vector<uint8_t> deep = {1, 1};
    for (uint8_t w = 2; w <= 11; ++w) deep.push_back(w);
    cases.push_back({"12-bit codes", deep, 12});
    // A mixed tree, shuffled, with absent symbols: 32 of weight 1, 16 of 2, 8 of 3,
    // 4 of 4, 2 of 5, 1 of 6 (192 of 256 cells); the implied symbol takes 64 (weight 7).
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 32; ++i) mixed.push_back(1);
    for (int i = 0; i < 16; ++i) mixed.push_back(2);
    for (int i = 0; i < 8; ++i) mixed.push_back(3);
    for (int i = 0; i < 4; ++i) mixed.push_back(4);
    for (int i = 0; i < 2; ++i) mixed.push_back(5);
    mixed.push_back(6);
    for (int i = 0; i < 10; ++i) mixed.push_back(0);
    std::shuffle(mixed.begin(), mixed.end(), std::mt19937(9));
    cases.push_back({"mixed", mixed, 7});
    return cases;
}

TEST(BixDecode, AllVariantsAgreeWithTheCanonicalCode) {
    std::mt19937 rng(5);
    for (DecodeCase const& c : decodeCases()) {
        std::vector<uint8_t> all = c.described;
        all.push_back(c.implied);
        auto const codes = blocktest::codesFromWeights(all);
        std::vector<unsigned> present;
        for (unsigned s = 0; s < all.size(); ++s)
            if (all[s]) present.push_back(s);
        Bytes const tree = blocktest::directTree(c.described);
        for (size_t n : {size_t(1), size_t(3), size_t(4), size_t(7), size_t(10), size_t(33), size_t(1000), size_t(4099)}) {
            Bytes lits(n);
            for (auto& x : lits) x = uint8_t(present[rng() % present.size()]);
            Bytes const one = blocktest::huffmanStream(codes, lits);
            Bytes const four = blocktest::fourStreams(codes, lits);
            for (int variant = 0; variant < 2; ++variant) {
                BixDecodeTable table;
                BIX_resetTable(&table);
                size_t const built = variant ? BIX_buildDoubleTable(&table, tree.data(), tree.size())
                                             : BIX_buildSingleTable(&table, tree.data(), tree.size());
                ASSERT_EQ(built, tree.size()) << c.name;
                Bytes out(n + 1, 0xCC);
                ASSERT_EQ(BIX_decodeOneStream(out.data(), n, one.data(), one.size(), &table), n)
                    << c.name << " n=" << n << " variant " << variant;
                EXPECT_EQ(Bytes(out.begin(), out.begin() + n), lits) << c.name << " n=" << n;
                EXPECT_EQ(out[n], 0xCC) << "wrote past the end";
                if (n == 1 || n == 2 || n == 5) continue;
                std::fill(out.begin(), out.end(), 0xCC);
                ASSERT_EQ(BIX_decodeFourStreams(out.data(), n, four.data(), four.size(), &table), n)
                    << c.name << " n=" << n << " variant " << variant;
                EXPECT_EQ(Bytes(out.begin(), out.begin() + n), lits) << c.name << " n=" << n;
                EXPECT_EQ(out[n], 0xCC) << "wrote past the end";
            }
        }
    }
}

// A stream with one symbol too many, or one too few, is refused by both variants.
TEST(BixDecode, StreamsMustEndExactly) {
    std::vector<uint8_t> const all = {1, 1, 2, 3};
    auto const codes = blocktest::codesFromWeights(all);
    Bytes const lits = {3, 2, 0, 1, 3, 3, 2, 2, 2, 0, 1, 1};
    Bytes longer = lits;
    longer.push_back(3);
    Bytes const oneLonger = blocktest::huffmanStream(codes, longer);
    Bytes const oneExact = blocktest::huffmanStream(codes, lits);
    for (int variant = 0; variant < 2; ++variant) {
        BixDecodeTable table;
        BIX_resetTable(&table);
        variant ? BIX_buildDoubleTable(&table, kExampleTree.data(), 3) : BIX_buildSingleTable(&table, kExampleTree.data(), 3);
        Bytes out(64);
        EXPECT_EQ(BIX_decodeOneStream(out.data(), lits.size(), oneExact.data(), oneExact.size(), &table), lits.size());
        EXPECT_EQ(BIX_decodeOneStream(out.data(), lits.size(), oneLonger.data(), oneLonger.size(), &table),
                  VORN_ERROR(errCorruptData)) << variant;
        EXPECT_EQ(BIX_decodeOneStream(out.data(), lits.size() + 2, oneExact.data(), oneExact.size(), &table),
                  VORN_ERROR(errCorruptData)) << variant;
    }
}

TEST(BixDecode, FourStreamLayoutErrors) {
    std::vector<uint8_t> const all = {1, 1, 2, 3};
    auto const codes = blocktest::codesFromWeights(all);
    BixDecodeTable table;
    BIX_resetTable(&table);
    BIX_buildSingleTable(&table, kExampleTree.data(), 3);
    Bytes out(64);
    Bytes const good = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x68, 0x27, 0x55, 0x08};
    EXPECT_EQ(BIX_decodeFourStreams(out.data(), 10, good.data(), good.size(), &table), 10u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), (Bytes{3, 2, 0, 1, 3, 3, 2, 2, 2, 0}));
    EXPECT_EQ(BIX_decodeFourStreams(out.data(), 10, good.data(), 9, &table), VORN_ERROR(errCorruptData));
    Bytes jumpTooFar = good;
    jumpTooFar[4] = 3;  // stream 3 would leave stream 4 a negative size
    EXPECT_EQ(BIX_decodeFourStreams(out.data(), 10, jumpTooFar.data(), jumpTooFar.size(), &table), VORN_ERROR(errCorruptData));
    Bytes emptyStream = good;
    emptyStream[0] = 0;  // stream 1 empty
    EXPECT_TRUE(vorn::isError(BIX_decodeFourStreams(out.data(), 10, emptyStream.data(), emptyStream.size(), &table)));
    // Five symbols cannot be split into three segments of two and a fourth.
    Bytes const five = blocktest::fourStreams(codes, Bytes{3, 3, 3, 3, 3});
    EXPECT_EQ(BIX_decodeFourStreams(out.data(), 5, five.data(), five.size(), &table), VORN_ERROR(errCorruptData));
}

TEST(BixDecode, CompressedWeightsDescription) {
    // 18 weights coded with a QTA table of log 5; the tree must decode like its direct form.
    std::vector<uint8_t> described = {1, 1, 2, 2, 3, 0, 0, 1, 1, 4, 2, 2, 1, 1, 0, 3, 1, 1};
    uint32_t total = 0;
    for (uint8_t w : described)
        if (w) total += 1u << (w - 1);
    ASSERT_EQ(total, 32u);  // log 6, implied weight 6
    std::vector<int16_t> counts = {6, 12, 8, 4, 2};  // weights 0..4 in 32 cells
    Bytes const tree = blocktest::compressedTree(described, counts, 5);
    ASSERT_LT(tree[0], 128);
    Tree const t = readTree(tree);
    ASSERT_EQ(t.size, tree.size());
    ASSERT_EQ(t.symbols, described.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(t.weights.begin(), t.weights.begin() + described.size()), described);
    EXPECT_EQ(t.weights[described.size()], 6);
    // A QTA table log above 6 is refused.
    Bytes big = blocktest::writeNCount(std::vector<int16_t>{64, 64}, 7);
    Bytes bigTree = Bytes{uint8_t(big.size() + 2)} + big + Bytes{0x55, 0x01};
    EXPECT_EQ(readTree(bigTree).size, VORN_ERROR(errTableLogTooLarge));
}

TEST(BixSelect, DecoderChoice) {
    EXPECT_EQ(BIX_selectDecoder(10, 13), bixSingle);      // Q 15, k 0: 722 vs 1891 * 9/8
    EXPECT_EQ(BIX_selectDecoder(131072, 65536), bixDouble);  // Q 8, k 512: 926+65536 vs (1613+38400)*9/8
    EXPECT_EQ(BIX_selectDecoder(256, 250), bixSingle);    // Q 15, k 1: 850 vs 2290
    EXPECT_EQ(BIX_selectDecoder(4096, 100), bixSingle);   // Q 0: 0 vs 17*9/8
}

}  // namespace

namespace {

// The last symbol of a stream whose final code is cut off by the start of
// the stream: single-symbol decoding refuses it, and so must the
// double-symbol decoder, whose cell for the last place also holds a second
// symbol decoded from bits that are not there.
TEST(BixDecode, TruncatedLastCodeIsRefusedByBothVariants) {
    Bytes const payload = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x32, 0x27, 0x55, 0x08};  // stream 1: codes 1, 001, then one bit
    for (int variant = 0; variant < 2; ++variant) {
        BixDecodeTable table;
        BIX_resetTable(&table);
        variant ? BIX_buildDoubleTable(&table, kExampleTree.data(), 3) : BIX_buildSingleTable(&table, kExampleTree.data(), 3);
        uint8_t out[10];
        EXPECT_EQ(BIX_decodeFourStreams(out, 10, payload.data(), payload.size(), &table), VORN_ERROR(errCorruptData)) << variant;
        uint8_t const one[] = {0x32};
        EXPECT_EQ(BIX_decodeOneStream(out, 3, one, 1, &table), VORN_ERROR(errCorruptData)) << variant;
    }
}

}  // namespace
