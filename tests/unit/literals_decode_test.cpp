// literals_decode_test - the literals section: raw, RLE, compressed (one and four streams) and treeless forms.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/block_decode.h"
#include "support/block_builder.h"

using blocktest::Bytes;
using blocktest::operator+;

namespace {

struct Literals : ::testing::Test {
    std::unique_ptr<BlockDecodeState> ds{new BlockDecodeState};
    void SetUp() override { BlockDecodeState_beginFrame(ds.get(), 1 << 20); }
    Bytes literals() const { return Bytes(ds->literals, ds->literals + ds->literalCount); }
    Bytes spare() const { return Bytes(ds->literals + ds->literalCount, ds->literals + ds->literalCount + 32); }
    size_t decode(const Bytes& b) { return VORN_decodeLiterals(ds.get(), b.data(), b.size()); }
};

// Compressed, one stream, 3 literals: codes 1, 01, 000 in the single byte 0x68.
TEST_F(Literals, OneStreamExample) {
    Bytes const block = {0x32, 0x00, 0x01, 0x82, 0x11, 0x20, 0x68, 0x00};
    ASSERT_EQ(decode(block), 7u);
    EXPECT_EQ(literals(), (Bytes{3, 2, 0}));
    EXPECT_EQ(spare(), Bytes(32, 0));
    EXPECT_TRUE(ds->haveLiteralTable);
    EXPECT_EQ(ds->huffmanInUse, &ds->huffmanTable);
}

// Four streams, 10 literals (S = 3: 3, 3, 3 and 1), Q = 15 picks the single-symbol table.
TEST_F(Literals, FourStreamExample) {
    Bytes const block = {0xA6, 0x40, 0x03, 0x82, 0x11, 0x20, 0x01, 0x00, 0x01, 0x00,
                         0x01, 0x00, 0x68, 0x27, 0x55, 0x08, 0x00};
    ASSERT_EQ(decode(block), 16u);
    EXPECT_EQ(literals(), (Bytes{3, 2, 0, 1, 3, 3, 2, 2, 2, 0}));
    EXPECT_EQ(ds->huffmanTable.desc.tableType, bixSingle);
}

TEST_F(Literals, RawInPlaceOrCopiedGiveTheSameLiterals) {
    Bytes const lits = blocktest::bytesOf("hello, literals");
    Bytes const tight = blocktest::rawLiterals(lits) + Bytes(31, 0x77);
    ASSERT_EQ(decode(tight), 1 + lits.size());
    EXPECT_EQ(ds->literals, ds->literalBuffer);  // fewer than 32 bytes follow: copied
    EXPECT_EQ(literals(), lits);
    EXPECT_EQ(spare(), Bytes(32, 0));
    Bytes const roomy = blocktest::rawLiterals(lits) + Bytes(32, 0x77);
    ASSERT_EQ(decode(roomy), 1 + lits.size());
    EXPECT_EQ(ds->literals, roomy.data() + 1);  // referenced in place
    EXPECT_EQ(literals(), lits);
}

TEST_F(Literals, RawAndRleHeaderForms) {
    std::mt19937 rng(1);
    for (int format : {0, 1, 2, 3}) {
        size_t const n = format == 0 || format == 2 ? 31 : format == 1 ? 4095 : 70000;
        Bytes lits(n);
        for (auto& x : lits) x = uint8_t(rng());
        Bytes const raw = blocktest::rawLiterals(lits, format) + Bytes{0};
        size_t const header = format == 1 ? 2 : format == 3 ? 3 : 1;
        ASSERT_EQ(decode(raw), header + n) << format;
        EXPECT_EQ(literals(), lits);
        Bytes const rle = blocktest::rleLiterals(0x5A, n, format) + Bytes{0, 0};
        ASSERT_EQ(decode(rle), header + 1) << format;
        EXPECT_EQ(literals(), Bytes(n, 0x5A));
        EXPECT_EQ(spare(), Bytes(32, 0x5A));
        // A longer form than the size needs is read the same way.
        Bytes const small = blocktest::rawLiterals(Bytes{1, 2, 3, 4, 5}, format) + Bytes{0};
        ASSERT_EQ(decode(small), header + 5) << format;
        EXPECT_EQ(literals(), (Bytes{1, 2, 3, 4, 5}));
        if (format == 2) continue;  // its header's size field always has bit 0 set (the format's bit 3)
        ASSERT_EQ(decode(blocktest::rleLiterals(0x11, 0, format) + Bytes{0, 0, 0}), header + 1) << format;
        EXPECT_EQ(ds->literalCount, 0u);
    }
}

TEST_F(Literals, Errors) {
    struct Case {
        const char* name;
        Bytes bytes;
        VORN_ErrorKind error;
    };
    Bytes const tree = {0x82, 0x11, 0x20};
    std::vector<Case> const cases = {
        {"raw size beyond the block", blocktest::plainLiteralsHeader(0, 10) + Bytes(9, 1), errCorruptData},
        {"raw 3-byte header cut off", {0x0C, 0x00}, errCorruptData},
        {"RLE of 131073 bytes", blocktest::rleLiterals(1, 131073, 3), errCorruptData},
        {"RLE format 3 in a 3-byte block", {0x0D, 0x00, 0x01}, errCorruptData},
        {"compressed in fewer than 5 bytes", {0x32, 0x00, 0x01, 0x82}, errCorruptData},
        {"compressed size beyond the block", blocktest::huffmanLiteralsHeader(2, 0, 3, 9) + tree + Bytes{0x68}, errCorruptData},
        {"tree as long as the payload", blocktest::huffmanLiteralsHeader(2, 0, 3, 3) + tree + Bytes{0}, errCorruptData},
        {"four streams, nothing to regenerate", blocktest::huffmanLiteralsHeader(2, 1, 0, 13) + Bytes(16, 1), errCorruptData},
        {"four streams, tree leaves under 10 bytes",
         blocktest::huffmanLiteralsHeader(2, 1, 10, 12) + tree + Bytes{1, 0, 1, 0, 1, 0, 0x68, 0x27, 0x55}, errCorruptData},
        {"format 3 regenerating over 131072", blocktest::huffmanLiteralsHeader(2, 3, 131073, 10) + Bytes(12, 1), errCorruptData},
        {"bad stream", blocktest::huffmanLiteralsHeader(2, 0, 3, 4) + tree + Bytes{0x00, 0}, errCorruptData},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), VORN_ERROR(c.error)) << c.name;
}

// Four streams split n literals as S = (n + 3) / 4 for streams 1 to 3 and
// n - 3S for stream 4: n = 3 leaves stream 4 empty (a lone end mark); n of 1,
// 2 and 5 would give stream 4 a negative share and are refused.
TEST_F(Literals, FourStreamSplitsOfFewLiterals) {
    std::vector<uint8_t> const described = {1, 1, 2};
    Bytes const three = blocktest::huffmanLiterals(described, 3, Bytes{3, 2, 0}, true) + Bytes{0};
    ASSERT_EQ(decode(three), three.size() - 1);
    EXPECT_EQ(literals(), (Bytes{3, 2, 0}));
    EXPECT_EQ(three[three.size() - 2], 0x01);  // stream 4
    Bytes const six = blocktest::huffmanLiterals(described, 3, Bytes{3, 2, 0, 1, 1, 3}, true) + Bytes{0};
    ASSERT_EQ(decode(six), six.size() - 1);
    EXPECT_EQ(literals(), (Bytes{3, 2, 0, 1, 1, 3}));
    // Stream 4 holding a symbol it has no place for is refused.
    Bytes const tree = blocktest::directTree(described);
    Bytes const payload = tree + Bytes{1, 0, 1, 0, 1, 0, 0x03, 0x05, 0x09, 0x03};  // one symbol in each stream
    EXPECT_EQ(decode(blocktest::huffmanLiteralsHeader(2, 1, 3, payload.size()) + payload + Bytes{0}),
              VORN_ERROR(errCorruptData));
    for (size_t n : {1, 2, 5}) {
        Bytes const p = tree + Bytes{1, 0, 1, 0, 1, 0, 0x03, 0x03, 0x01, 0x01};
        EXPECT_EQ(decode(blocktest::huffmanLiteralsHeader(2, 1, n, p.size()) + p + Bytes{0}),
                  VORN_ERROR(errCorruptData)) << n;
    }
}

TEST_F(Literals, TreelessNeedsAPreviousTable) {
    std::vector<uint8_t> const described = {1, 1, 2};
    Bytes const lits = {3, 3, 2, 1, 0, 3, 2, 3, 3, 1, 0, 0, 3};
    Bytes const treeless = blocktest::huffmanLiterals(described, 3, lits, false, true) + Bytes{0};
    // Checked before any size: even a too-short treeless section says so.
    EXPECT_EQ(decode(Bytes{0x03, 0x00, 0x00}), VORN_ERROR(errDictionaryCorrupt));
    EXPECT_EQ(decode(treeless), VORN_ERROR(errDictionaryCorrupt));
    Bytes const first = blocktest::huffmanLiterals(described, 3, Bytes{0, 1, 2, 3}, false) + Bytes{0};
    ASSERT_FALSE(vorn::isError(decode(first)));
    ASSERT_EQ(decode(treeless), treeless.size() - 1);
    EXPECT_EQ(literals(), lits);
    Bytes const treelessFour = blocktest::huffmanLiterals(described, 3, lits, true, true) + Bytes{0};
    ASSERT_EQ(decode(treelessFour), treelessFour.size() - 1);
    EXPECT_EQ(literals(), lits);
    // Four treeless streams in fewer than 10 bytes cannot hold a jump table and four streams.
    Bytes const nine = blocktest::huffmanLiteralsHeader(3, 1, 4, 9) + Bytes{1, 0, 1, 0, 1, 0, 0x03, 0x03, 0x03} + Bytes{0};
    EXPECT_EQ(decode(nine), VORN_ERROR(errCorruptData));
}

// A failed rebuild of the context's own table must not leave it reusable.
TEST_F(Literals, FailedRebuildForbidsTreelessReuse) {
    Bytes const first = blocktest::huffmanLiterals({1, 1, 2}, 3, Bytes{0, 1, 2, 3}, false) + Bytes{0};
    ASSERT_FALSE(vorn::isError(decode(first)));
    Bytes const badTree = blocktest::huffmanLiteralsHeader(2, 0, 3, 4) + Bytes{0x80, 0x20, 0x00, 0x68, 0};
    EXPECT_EQ(decode(badTree), VORN_ERROR(errCorruptData));
    Bytes const treeless = blocktest::huffmanLiterals({1, 1, 2}, 3, Bytes{3, 3}, false, true) + Bytes{0};
    EXPECT_EQ(decode(treeless), VORN_ERROR(errDictionaryCorrupt));
}

// Large sections pick the double-symbol table and use the wider size formats.
TEST_F(Literals, LargeFourStreamSectionsWithBothTables) {
    std::mt19937 rng(4);
    // 40 symbols of weight 1, 20 of weight 2, one of 5: 96 of 128 cells, the implied one takes 32 (weight 6).
    std::vector<uint8_t> described;
    for (int i = 0; i < 60; ++i) described.push_back(uint8_t(1 + (i % 3 == 0)));
    described.push_back(5);
    for (size_t n : {size_t(2000), size_t(20000), size_t(131072)}) {
        Bytes lits(n);
        for (auto& x : lits) x = uint8_t(rng() % 62);
        for (size_t i = 0; i < n; i += 3) lits[i] = 61;  // the implied symbol, short code
        Bytes const section = blocktest::huffmanLiterals(described, 6, lits, true) + Bytes{0};
        ASSERT_EQ(decode(section), section.size() - 1) << n;
        EXPECT_EQ(literals(), lits) << n;
        EXPECT_EQ(spare(), Bytes(32, 0));
        if (n != 20000) {
            EXPECT_EQ(ds->huffmanTable.desc.tableType, n == 131072 ? bixDouble : bixSingle) << n;
        }
    }
}

}  // namespace
