// bit_reader_test - backward bit stream reader: initialisation, end detection, reload statuses, values across reloads.
#include <gtest/gtest.h>

#include <random>

#include "common/bit_reader.h"
#include "support/block_builder.h"

using blocktest::Bytes;
using blocktest::operator+;
using blocktest::TestBitWriter;

namespace {

TEST(BitReader, SingleByteOneHoldsNoValues) {
    uint8_t const b[] = {0x01};
    BitReader r;
    ASSERT_EQ(BitReader_init(&r, b, 1), 1u);
    EXPECT_EQ(r.usedBits, kBitContainerBits);
    EXPECT_TRUE(BitReader_atEnd(&r));
    EXPECT_EQ(BitReader_reload(&r), bitsExhausted);
}

TEST(BitReader, SingleByte80HoldsSevenZeroBits) {
    uint8_t const b[] = {0x80};
    BitReader r;
    ASSERT_EQ(BitReader_init(&r, b, 1), 1u);
    EXPECT_FALSE(BitReader_atEnd(&r));
    EXPECT_EQ(BitReader_read(&r, 7), 0u);
    EXPECT_TRUE(BitReader_atEnd(&r));
    BitReader_read(&r, 1);
    EXPECT_EQ(BitReader_reload(&r), bitsOverrun);
}

TEST(BitReader, RefusesEmptyStreamAndMissingEndMark) {
    uint8_t const zero[] = {0x12, 0x00};
    BitReader r;
    EXPECT_EQ(BitReader_init(&r, zero, 0), VORN_ERROR(errSourceSizeWrong));
    EXPECT_TRUE(vorn::isError(BitReader_init(&r, zero, 2)));
}

TEST(BitReader, ReadZeroBitsYieldsZero) {
    uint8_t const b[] = {0xFF};
    BitReader r;
    BitReader_init(&r, b, 1);
    EXPECT_EQ(BitReader_read(&r, 0), 0u);
    EXPECT_EQ(BitReader_read(&r, 3), 7u);
}

// Values written in order come back in reverse order, across reloads, for
// every stream length from 1 byte up (short streams load into the container's
// low end; long ones walk the cursor back), and the end is exact.
TEST(BitReader, ValuesComeBackInReverseAcrossReloads) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        size_t const count = 1 + rng() % 40;
        std::vector<std::pair<uint64_t, unsigned>> fields;
        TestBitWriter w;
        for (size_t i = 0; i < count; ++i) {
            unsigned const n = rng() % 26;
            uint64_t const v = n ? (uint64_t(rng()) & ((uint64_t(1) << n) - 1)) : 0;
            fields.emplace_back(v, n);
            w.add(v, n);
        }
        Bytes const s = w.close();
        BitReader r;
        ASSERT_EQ(BitReader_init(&r, s.data(), s.size()), s.size());
        for (size_t i = fields.size(); i-- > 0;) {
            ASSERT_EQ(BitReader_read(&r, fields[i].second), fields[i].first) << "round " << round << " field " << i;
            BitReaderStatus const st = BitReader_reload(&r);
            ASSERT_NE(st, bitsOverrun);
        }
        EXPECT_TRUE(BitReader_atEnd(&r)) << "round " << round;
        EXPECT_EQ(BitReader_reload(&r), bitsExhausted);
        BitReader_skip(&r, 1);
        EXPECT_EQ(BitReader_reload(&r), bitsOverrun);
    }
}

// Statuses while walking a 20-byte stream: more, then at start with bits left,
// then exhausted exactly at the end.
TEST(BitReader, ReloadStatusesAlongALongStream) {
    TestBitWriter w;
    for (int i = 0; i < 31; ++i) w.add(i & 31, 5);  // 155 bits + end mark = 20 bytes
    Bytes const s = w.close();
    ASSERT_EQ(s.size(), 20u);
    BitReader r;
    BitReader_init(&r, s.data(), s.size());
    std::vector<BitReaderStatus> seen;
    for (int i = 30; i >= 0; --i) {
        ASSERT_EQ(BitReader_read(&r, 5), uint64_t(i & 31));
        seen.push_back(BitReader_reload(&r));
    }
    EXPECT_EQ(seen.front(), bitsMore);
    EXPECT_EQ(seen.back(), bitsExhausted);
    EXPECT_NE(std::find(seen.begin(), seen.end(), bitsAtStart), seen.end());
}

}  // namespace
