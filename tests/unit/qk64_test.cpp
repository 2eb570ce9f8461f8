// qk64_test - the content hash against known digests, piecewise feeding and alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/qk64.h"

using namespace vorn;

namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

TEST(Qk64, KnownDigests) {
    EXPECT_EQ(QK64(nullptr, 0, 0), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(QK64("abc", 3, 0), 0x44BC2CF5AD770999ULL);
    std::vector<uint8_t> const v = counting(32);
    EXPECT_EQ(QK64(v.data(), v.size(), 0), 0xCBF59C5116FF32B4ULL);

    QK64_State s;
    QK64_reset(&s, 0);
    EXPECT_EQ(QK64_digest(&s), 0xEF46DB3751D8E999ULL);
    QK64_update(&s, "abc", 3);
    EXPECT_EQ(QK64_digest(&s), 0x44BC2CF5AD770999ULL);
}

TEST(Qk64, EmptyFrameChecksumBytes) {
    uint32_t const low = uint32_t(QK64(nullptr, 0, 0));
    uint8_t b[4];
    std::memcpy(b, &low, 4);
    EXPECT_EQ(b[0], 0x99);
    EXPECT_EQ(b[1], 0xE9);
    EXPECT_EQ(b[2], 0xD8);
    EXPECT_EQ(b[3], 0x51);
}

TEST(Qk64, SeedChangesEveryLength) {
    // The seed enters both the short path (acc3) and the stripe path (all lanes).
    for (size_t n : {0, 5, 31, 32, 100}) {
        std::vector<uint8_t> const v = counting(n);
        EXPECT_NE(QK64(v.data(), n, 0), QK64(v.data(), n, 1)) << n;
    }
}

TEST(Qk64, PiecewiseFeedingMatchesOnePass) {
    // Every length up to 200 (all tail shapes: 8-byte lanes, a word, single bytes,
    // exact stripes) in pieces of every fixed size and in random pieces,
    // including empty ones.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(200);
    for (auto& b : data) b = uint8_t(rng());
    for (size_t n = 0; n <= data.size(); ++n) {
        uint64_t const expected = QK64(data.data(), n, 0);
        for (size_t piece : {1, 3, 7, 8, 31, 32, 33, 64}) {
            QK64_State s;
            QK64_reset(&s, 0);
            for (size_t off = 0; off < n; off += piece) QK64_update(&s, data.data() + off, std::min(piece, n - off));
            ASSERT_EQ(QK64_digest(&s), expected) << "n=" << n << " piece=" << piece;
        }
        QK64_State s;
        QK64_reset(&s, 0);
        size_t off = 0;
        while (off < n) {
            size_t const len = std::min<size_t>(rng() % 40, n - off);  // 0 included
            QK64_update(&s, data.data() + off, len);
            off += len;
        }
        ASSERT_EQ(QK64_digest(&s), expected) << "random pieces, n=" << n;
    }
}

TEST(Qk64, DigestLeavesStateUsable) {
    std::vector<uint8_t> const v = counting(100);
    QK64_State s;
    QK64_reset(&s, 0);
    QK64_update(&s, v.data(), 33);
    uint64_t const mid = QK64_digest(&s);
    EXPECT_EQ(mid, QK64(v.data(), 33, 0));
    EXPECT_EQ(QK64_digest(&s), mid);
    QK64_update(&s, v.data() + 33, 67);
    EXPECT_EQ(QK64_digest(&s), QK64(v.data(), 100, 0));
    // Copying the state by assignment forks the hash.
    QK64_State copy = s;
    QK64_update(&copy, "x", 1);
    EXPECT_EQ(QK64_digest(&s), QK64(v.data(), 100, 0));
}

TEST(Qk64, AddressDoesNotMatter) {
    std::vector<uint8_t> const v = counting(32);
    alignas(16) uint8_t buf[64 + 16];
    for (size_t shift = 0; shift < 16; ++shift) {
        std::memcpy(buf + shift, v.data(), 32);
        EXPECT_EQ(QK64(buf + shift, 32, 0), 0xCBF59C5116FF32B4ULL) << shift;
        QK64_State s;
        QK64_reset(&s, 0);
        QK64_update(&s, buf + shift, 32);
        EXPECT_EQ(QK64_digest(&s), 0xCBF59C5116FF32B4ULL) << shift;
    }
}

}  // namespace

namespace {

// The vector stripe loop (taken from 256 bytes on processors that have it)
// must give the scalar loop's hash for every length, seed and alignment, one
// pass and piecewise.
TEST(Qk64, VectorStripeLoopMatchesScalarLoop) {
    std::mt19937_64 rng(7);
    std::vector<uint8_t> buf(70000 + 64);
    for (auto& b : buf) b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 70000u}) lengths.push_back(n);
    for (size_t n : lengths) {
        for (size_t offset : {0u, 1u, 13u}) {
            uint64_t const seed = rng();
            const uint8_t* p = buf.data() + offset;
            uint64_t const want = detail::qk64ScalarLoop(p, n, seed);
            ASSERT_EQ(QK64(p, n, seed), want) << "length " << n << " offset " << offset;
            QK64_State s;
            QK64_reset(&s, seed);
            size_t const first = n / 3;
            QK64_update(&s, p, first);
            QK64_update(&s, p + first, n - first);
            ASSERT_EQ(QK64_digest(&s), want) << "length " << n << " split at " << first;
        }
    }
}

}  // namespace
