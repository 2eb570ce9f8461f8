// literals_only_block_test - blocks that are all Huffman-coded literals, which are decoded straight into the output.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/block_decode.h"
#include "support/block_builder.h"

using namespace blocktest;

namespace {

// Weights for symbols 'a'.. : a mixed tree, with the implied symbol last.
std::vector<uint8_t> const kWeights = [] {
    std::vector<uint8_t> w(120, 0);
    for (int i = 97; i < 105; ++i) w[i] = 1;    // 8 of weight 1
    for (int i = 105; i < 109; ++i) w[i] = 2;   // 4 of weight 2
    for (int i = 109; i < 111; ++i) w[i] = 3;   // 2 of weight 3
    w[111] = 4;                                 // total 8 + 8 + 8 + 8 = 32: log 6, implied weight 6
    return w;
}();
constexpr uint8_t kImplied = 6;

Bytes someLiterals(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(97 + rng() % 15);
    for (size_t i = 0; i < n; i += 5) b[i] = 120;  // the implied symbol, often
    return b;
}

struct Case {
    const char* name;
    size_t n;
    bool four;
};

// Compressed literals with a sequence count of 0 decode to the literals, with
// the output room exactly their size, more, or one byte too little; and a
// treeless block then reuses the table. Same through the literal buffer
// (a block whose count is followed by anything else is another kind).
TEST(LiteralsOnlyBlock, DecodesIntoTheOutput) {
    std::vector<Case> const cases = {{"one stream", 700, false}, {"four streams", 5000, true}, {"large", 100000, true}};
    for (const Case& c : cases) {
        Bytes const lits = someLiterals(c.n, unsigned(c.n));
        Bytes const block = huffmanLiterals(kWeights, kImplied, lits, c.four) + Bytes{0x00};
        Bytes const treeless = huffmanLiterals(kWeights, kImplied, lits, c.four, true) + Bytes{0x00};
        for (size_t extra : {size_t(0), size_t(1), size_t(64)}) {
            std::unique_ptr<BlockDecodeState> ds(new BlockDecodeState);
            BlockDecodeState_beginFrame(ds.get(), 1 << 20);
            Bytes out(c.n + 64, 0xEE);
            ASSERT_EQ(VORN_decodeBlock(ds.get(), out.data(), c.n + extra, block.data(), block.size()), c.n) << c.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + long(c.n)), lits) << c.name;
            EXPECT_EQ(out[c.n], 0xEE) << c.name << ": nothing written after the literals";
            ds->historyEnd = out.data() + c.n;
            Bytes out2(c.n + 64, 0xEE);
            ASSERT_EQ(VORN_decodeBlock(ds.get(), out2.data(), c.n + extra, treeless.data(), treeless.size()), c.n)
                << c.name << " treeless";
            EXPECT_EQ(Bytes(out2.begin(), out2.begin() + long(c.n)), lits) << c.name << " treeless";
        }
        std::unique_ptr<BlockDecodeState> ds(new BlockDecodeState);
        BlockDecodeState_beginFrame(ds.get(), 1 << 20);
        Bytes out(c.n, 0xEE);
        EXPECT_EQ(VORN_decodeBlock(ds.get(), out.data(), c.n - 1, block.data(), block.size()),
                  VORN_ERROR(errDestinationTooSmall))
            << c.name;
    }
}

// Failures keep their errors: a damaged stream, a treeless block without a
// table, a count of 0 followed by another byte.
TEST(LiteralsOnlyBlock, Errors) {
    Bytes const lits = someLiterals(3000, 1);
    Bytes damaged = huffmanLiterals(kWeights, kImplied, lits, true) + Bytes{0x00};
    damaged[damaged.size() - 2] = 0x00;  // last byte of stream 4: no end mark
    struct ErrCase {
        const char* name;
        Bytes block;
        VORN_ErrorKind error;
    };
    std::vector<ErrCase> const cases = {
        {"stream without an end mark", damaged, errCorruptData},
        {"treeless without a table", huffmanLiterals(kWeights, kImplied, lits, true, true) + Bytes{0x00},
         errDictionaryCorrupt},
        {"count 0 and one more byte", huffmanLiterals(kWeights, kImplied, lits, true) + Bytes{0x00, 0x00},
         errSourceSizeWrong},
    };
    for (const ErrCase& c : cases) {
        std::unique_ptr<BlockDecodeState> ds(new BlockDecodeState);
        BlockDecodeState_beginFrame(ds.get(), 1 << 20);
        Bytes out(4000);
        EXPECT_EQ(VORN_decodeBlock(ds.get(), out.data(), out.size(), c.block.data(), c.block.size()),
                  VORN_ERROR(c.error))
            << c.name;
    }
}

}  // namespace
