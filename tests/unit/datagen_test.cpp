// datagen_test - the synthetic data generator: frozen digests, size 1, prefixes, literal tables, sparse data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/qk64.h"
#include "datagen.h"

namespace {

std::vector<unsigned char> generate(size_t size, double matchProbability, double literalProbability, uint32_t seed) {
    std::vector<unsigned char> b(size);
    DATAGEN_fill(b.data(), size, matchProbability, literalProbability, seed);
    return b;
}

struct DigestCase {
    size_t size;
    double matchProbability;
    double literalProbability;
    uint32_t seed;
    uint64_t digest;  // QK64 seed 0 of the output, frozen
    const char* what;
};

// The same arguments must give the same bytes on every run and platform. These
// digests were frozen from the generator once it agreed byte for byte with a
// second implementation written independently from the algorithm's description.
const DigestCase kDigests[] = {
    {1, 0.5, 0, 0, 0x12F83C352A398165ULL, "size 1"},
    {10000000, 0.5, 0, 0, 0xDFB9E6A94898EDEAULL, "the front end's default synthetic buffer"},
    {200000, 0.10, 0.50, 1, 0x644BE8FE3C0B09C8ULL, "the benchmark's fill of its compressed area"},
    {20000000, 1.0, 0, 0, 0xDBC14875DE6FDD44ULL, "sparse data, as -P100"},
    {100000, 0.9, 0.2, 77, 0x6A1943C09878996CULL, "mostly matches"},
    {300000, 0.0, 0, 5, 0x5AE52CDA9279CFFFULL, "literals only, ld 0: all 256 byte values"},
    {4096, 0.5, 0, 0xFFFFFFFFu, 0x8B36DB075D6EDF7FULL, "largest seed"},
    {70000, 0.25, 2.0, 12345, 0xA6CE65EBBE7D1701ULL, "literal probability above 1"},
};

TEST(Datagen, FrozenDigests) {
    for (const DigestCase& c : kDigests) {
        std::vector<unsigned char> const b = generate(c.size, c.matchProbability, c.literalProbability, c.seed);
        EXPECT_EQ(vorn::QK64(b.data(), b.size(), 0), c.digest) << c.what;
    }
}

TEST(Datagen, SizeOneWritesOnlyTheFirstByte) {
    // Seed 0: the first draw leaves the state 0x794EF0BD; its value masked to the table is
    // 6021. Literal probability 0.5 / 4.5 gives ld 28, and index 6021 lies in the table's
    // twelfth run [5904, 6155), which holds '0' + 11 = ';'.
    unsigned char b[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    DATAGEN_fill(b, 1, 0.5, 0, 0);
    EXPECT_EQ(b[0], ';');
    EXPECT_EQ(b[1], 0xAA);
    EXPECT_EQ(b[2], 0xAA);
    // Sparse data of one byte is a zero run cut short.
    DATAGEN_fill(b + 2, 1, 1.0, 0, 0);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 0xAA);
}

TEST(Datagen, ShorterBufferIsAPrefixOfALongerOne) {
    // Every draw is taken in the same order whatever the size; the size only cuts the last run.
    struct Case { double m, l; uint32_t seed; };
    for (const Case c : {Case{0.5, 0, 0}, Case{0.9, 0.2, 3}, Case{0.05, 0.7, 11}, Case{1.0, 0, 2}}) {
        std::vector<unsigned char> const longer = generate(300000, c.m, c.l, c.seed);
        for (size_t n : {size_t(2), size_t(17), size_t(4099), size_t(262145)}) {
            std::vector<unsigned char> const shorter = generate(n, c.m, c.l, c.seed);
            bool prefix = true;
            for (size_t i = 0; i < n; i++) {
                // Sparse data writes zeros over a chunk that does not fit, so there a zero may
                // stand where the longer buffer has the chunk's closing literal.
                if (shorter[i] != longer[i] && !(c.m >= 1.0 && shorter[i] == 0)) prefix = false;
            }
            EXPECT_TRUE(prefix) << "m=" << c.m << " n=" << n;
        }
    }
}

TEST(Datagen, LiteralAlphabet) {
    // With no matches every byte is a literal: ld > 0 keeps them within '(' .. '}';
    // a literal probability of 1 or more lets the first character fill the whole table.
    struct Case { double l; unsigned char lo, hi; };
    for (const Case c : {Case{0.5, '(', '}'}, Case{0.01, '(', '}'}, Case{1.0, '0', '0'}, Case{7.5, '0', '0'}}) {
        std::vector<unsigned char> const b = generate(100000, 0.0, c.l, 9);
        unsigned char lo = 255, hi = 0;
        for (unsigned char x : b) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        EXPECT_GE(lo, c.lo) << c.l;
        EXPECT_LE(hi, c.hi) << c.l;
    }
    // ld 0 (literal probability below 1/256) spreads over every byte value.
    std::vector<unsigned char> const wide = generate(1000000, 0.0, 0.001, 9);
    std::vector<bool> seen(256);
    for (unsigned char x : wide) seen[x] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(Datagen, LiteralProbabilityZeroOrNegativeIsDerived) {
    for (double m : {0.0, 0.3, 0.5, 0.95}) {
        std::vector<unsigned char> const derived = generate(50000, m, m / 4.5, 21);
        EXPECT_EQ(generate(50000, m, 0.0, 21), derived) << m;
        EXPECT_EQ(generate(50000, m, -1.0, 21), derived) << m;
    }
}

TEST(Datagen, SparseDataIsZeroRunsEachEndingWithOneLiteral) {
    std::vector<unsigned char> const b = generate(40000000, 1.0, 0, 4);
    size_t start = 0;
    size_t chunks = 0;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] == 0) continue;
        size_t const chunk = i + 1 - start;
        EXPECT_GE(chunk, size_t(1) << 16) << "chunk ending at " << i;
        EXPECT_LT(chunk, size_t(1) << 23) << "chunk ending at " << i;
        EXPECT_GE(b[i], '(');
        EXPECT_LE(b[i], '}');
        start = i + 1;
        chunks++;
    }
    EXPECT_GT(chunks, 3u);
    EXPECT_LT(b.size() - start, size_t(1) << 23);  // the tail that did not fit is all zeros
    // Match probabilities above 1 are sparse data too.
    EXPECT_EQ(generate(3000000, 2.5, 0.3, 4), generate(3000000, 1.0, 0.3, 4));
}

TEST(Datagen, SeedsAndMatchProbabilityChangeTheData) {
    std::vector<unsigned char> const base = generate(10000, 0.5, 0, 0);
    EXPECT_EQ(generate(10000, 0.5, 0, 0), base);
    EXPECT_NE(generate(10000, 0.5, 0, 1), base);
    EXPECT_NE(generate(10000, 0.6, 0, 0), base);
}

}  // namespace
