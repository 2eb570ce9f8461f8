// bix_encode_test - Huffman code construction, height limit, tree descriptions, streams, table reuse.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "compress/bix_encode.h"
#include "compress/histogram.h"
#include "compress/qta_encode.h"
#include "entropy_bits_model.h"

using namespace vorn;

namespace {

// Entry s is the code length of symbol s, for 0 to maxSymbol inclusive; 0 means the symbol has no
// code. The result can go straight into kraft, canonicalCode or huffDecodeStream, so a table is
// judged by its lengths alone.
std::vector<unsigned> lengthsOf(const BIX_CTable& t, unsigned maxSymbol) {
    std::vector<unsigned> l;
    for (unsigned s = 0; s <= maxSymbol; ++s) l.push_back(t.codes[s].nbBits);
    return l;
}

// Makes a table without BIX_buildCTable, so the tests of the writer and of the streams do not
// depend on the builder. Symbols beyond the given lengths keep length 0 from the value-initialized
// table. There is no bounds check: lengths must not have more entries than the table has codes.
BIX_CTable tableFromLengths(const std::vector<unsigned>& lengths) {
    BIX_CTable t{};
    auto const codes = entropy_model::canonicalCode(lengths);
    for (size_t s = 0; s < lengths.size(); ++s) t.codes[s] = BIX_CElt{uint16_t(codes[s].value), uint8_t(codes[s].length), 0};
    return t;
}

// Adds up the share of code space used, in units of 2^-maxBits, so a complete code gives exactly
// 2^maxBits. Lengths 3, 3, 2, 1 with maxBits 3 give 1 + 1 + 2 + 4 = 8. Length 0 is skipped, since
// it would count as the whole space. No length may exceed maxBits, or the shift count wraps
// around.
uint64_t kraft(const std::vector<unsigned>& lengths, unsigned maxBits) {
    uint64_t sum = 0;
    for (unsigned l : lengths)
        if (l) sum += uint64_t(1) << (maxBits - l);
    return sum;
}

// The 8 extra bytes let a test pass bytes + 1 as a misaligned workspace that still has
// BIX_scratchSize bytes inside the array.
struct alignas(8) Scratch { uint8_t bytes[BIX_scratchSize + 8]; };

}  // namespace

// ------------------------------------------------------------ construction

TEST(BixBuildCTable, LengthsTiesAndCodeValues) {
    // The ties matter because several codes can be equally short in total. For counts 2, 2, 1, 1
    // the lengths 1, 2, 3, 3 and 2, 2, 2, 2 both cost 12 bits; only the rule that the internal
    // node goes first selects the former. Among equal leaves the higher symbol is merged first, so
    // it never gets the shorter code.
    struct Case { std::vector<unsigned> counts; std::vector<unsigned> lengths; } const cases[] = {
        {{1, 1, 2, 4}, {3, 3, 2, 1}},
        // Equal counts: the internal node is taken before the leaf.
        {{2, 2, 1, 1}, {1, 2, 3, 3}},
        // Equal counts sort in increasing symbol order: symbol 1 before 3.
        {{1, 2, 1, 2}, {3, 1, 3, 2}},
        {{5, 0, 5, 0, 5, 5}, {2, 0, 2, 0, 2, 2}},
    };
    for (auto const& c : cases) {
        BIX_CTable t{};
        unsigned const maxSymbol = unsigned(c.counts.size() - 1);
        size_t const r = BIX_buildCTable(&t, c.counts.data(), maxSymbol, 11);
        ASSERT_FALSE(isError(r));
        EXPECT_EQ(lengthsOf(t, maxSymbol), c.lengths);
        unsigned largest = 0;
        for (unsigned l : c.lengths) largest = l > largest ? l : largest;
        // The result is the longest length really used, here 3 or 2, not the limit of 11 that was
        // passed in.
        EXPECT_EQ(r, largest);
        auto const codes = entropy_model::canonicalCode(c.lengths);
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            // A symbol with count 0 has no code, so its value field is left unchecked.
            if (c.lengths[s]) {
                EXPECT_EQ(t.codes[s].value, codes[s].value) << s;
            }
        }
    }
    // The worked example's code: 000, 001, 01, 1.
    BIX_CTable t{};
    unsigned const counts[] = {1, 1, 2, 4};
    BIX_buildCTable(&t, counts, 3, 11);
    // Symbols 1, 2 and 3 all have the value 1; only their lengths 3, 2 and 1 tell the codes apart.
    EXPECT_EQ(t.codes[0].value, 0);
    EXPECT_EQ(t.codes[1].value, 1);
    EXPECT_EQ(t.codes[2].value, 1);
    EXPECT_EQ(t.codes[3].value, 1);
}

// Fibonacci counts give a chain 13 deep; with 11 bits the three deepest
// codes are cut, the debt of 2 slots is repaid by lengthening the 9-bit code
// of count 8 (twice the 5 of the rank below is not smaller), and the Kraft
// sum stays exactly 1.
TEST(BixBuildCTable, ThirteenBitCodesRepairedToEleven) {
    unsigned const counts[14] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377};
    BIX_CTable t{};
    EXPECT_EQ(BIX_buildCTable(&t, counts, 13, 12), 12u);  // unlimited except for the cut at 13
    // Builds into the table of the previous call, so nothing of the 12-bit code may survive in the
    // lengths compared below.
    ASSERT_EQ(BIX_buildCTable(&t, counts, 13, 11), 11u);
    // Uncut, the lengths are 13, 13, 12, 11, 10, 9, 8 and so on down to 1. Cutting the first three
    // to 11 makes the sum 2050 in units of 2^-11, which is 2 too many. Moving symbol 5 from 9 to
    // 10 bits turns its 4 units into 2 and brings the sum back to 2048.
    std::vector<unsigned> const expected = {11, 11, 11, 11, 10, 10, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(lengthsOf(t, 13), expected);
    EXPECT_EQ(kraft(expected, 11), 2048u);
    auto const codes = entropy_model::canonicalCode(expected);
    for (unsigned s = 0; s <= 13; ++s) EXPECT_EQ(t.codes[s].value, codes[s].value) << s;
}

// Checks properties instead of fixed tables: the limit is kept, the code is complete, exactly the
// present symbols have codes, and the values are the canonical ones for the lengths chosen.
TEST(BixBuildCTable, RandomCountsGiveCompleteLimitedCanonicalCodes) {
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        unsigned const maxSymbol = 1 + rng() % 255;
        std::vector<unsigned> counts(maxSymbol + 1);
        unsigned const shape = rng() % 3;
        // Three shapes: counts 0 to 3 with many ties and gaps, powers of two up to 32768 that
        // force deep trees, and widely spread counts. The last two can also yield zeros.
        for (auto& c : counts)
            c = shape == 0 ? rng() % 4 : shape == 1 ? (1u << (rng() % 16)) >> (rng() % 8) : rng() % 100000 / (1 + rng() % 1000);
        // Guarantees two present symbols, the minimum for a code, and makes maxSymbol itself
        // present.
        counts[0] += 1;
        counts[maxSymbol] += 1;
        unsigned present = 0;
        for (unsigned c : counts) present += c != 0;
        // A limit of maxBits leaves room for at most 2^maxBits symbols. The draw gives 8 to 12,
        // and 12 is the highest limit used with success in these tests; 13 is refused in the
        // Errors test.
        unsigned maxBits = 8 + rng() % 5;
        while ((1u << maxBits) < present) ++maxBits;
        BIX_CTable t{};
        size_t const r = BIX_buildCTable(&t, counts.data(), maxSymbol, maxBits);
        ASSERT_FALSE(isError(r)) << round;
        ASSERT_LE(r, maxBits);
        auto const lengths = lengthsOf(t, maxSymbol);
        // Measured against r, the longest length: a sum below 2^r would mean unused codes, a sum
        // above it codes that cannot be told apart.
        ASSERT_EQ(kraft(lengths, unsigned(r)), uint64_t(1) << r) << round;
        auto const codes = entropy_model::canonicalCode(lengths);
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            // Repairing the lengths to fit the limit must neither drop a present symbol nor give a
            // code to an absent one.
            ASSERT_EQ(lengths[s] == 0, counts[s] == 0) << round;
            if (lengths[s]) {
                ASSERT_EQ(t.codes[s].value, codes[s].value) << round;
            }
        }
    }
}

TEST(BixBuildCTable, Errors) {
    BIX_CTable t{};
    // Larger than 256 entries, so that a maxSymbol of 256 still refers to memory inside the array.
    unsigned counts[300] = {0};
    counts[0] = counts[1] = 1;
    EXPECT_EQ(errorCodeOf(BIX_buildCTable(&t, counts, 256, 11)), errMaxSymbolTooLarge);
    EXPECT_EQ(errorCodeOf(BIX_buildCTable(&t, counts, 1, 13)), errGeneric);
    unsigned const one[3] = {0, 9, 0};
    EXPECT_EQ(errorCodeOf(BIX_buildCTable(&t, one, 2, 11)), errGeneric);  // a code needs two symbols
}

// ------------------------------------------------------- tree descriptions

TEST(BixWriteCTable, DirectFormWorkedExample) {
    // A weight is the longest length + 1 - the symbol's length, so these lengths have the weights
    // 1, 1, 2 and 3. The last one is not written, as the others imply it.
    BIX_CTable const t = tableFromLengths({3, 3, 2, 1});
    uint8_t out[16];
    ASSERT_EQ(BIX_writeCTable(out, sizeof out, &t, 3, 3), 3u);
    // The header is 127 plus the number of weights: 127 + 3 = 130 = 0x82. Two weights then share
    // each byte, the earlier one in the high nibble.
    EXPECT_EQ(out[0], 0x82);
    EXPECT_EQ(out[1], 0x11);
    EXPECT_EQ(out[2], 0x20);  // odd count: the low nibble is unused
}

TEST(BixWriteCTable, DirectFormLimits) {
    uint8_t out[128];
    // 128 equal weights: direct, header 255, 64 bytes of weights.
    std::vector<unsigned> lengths(130, 8);
    // Every weight is 8 + 1 - 8 = 1. The table has 130 symbols so that the call with maxSymbol 129
    // below still finds a real length for its last symbol.
    BIX_CTable t = tableFromLengths(lengths);
    ASSERT_EQ(BIX_writeCTable(out, sizeof out, &t, 128, 8), 65u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0x11);
    EXPECT_EQ(out[64], 0x11);
    // 127 weights: the last byte's low nibble is unused.
    ASSERT_EQ(BIX_writeCTable(out, sizeof out, &t, 127, 8), 65u);
    // 127 + 127 = 254, while the size stays 65 because an odd count of weights rounds up to 64
    // bytes.
    EXPECT_EQ(out[0], 254);
    EXPECT_EQ(out[64], 0x10);
    // 129 equal weights: compression does not apply and 129 cannot be direct.
    EXPECT_EQ(errorCodeOf(BIX_writeCTable(out, sizeof out, &t, 129, 8)), errGeneric);
    // Not enough room for the direct form.
    EXPECT_EQ(errorCodeOf(BIX_writeCTable(out, 64, &t, 128, 8)), errDestinationTooSmall);
    EXPECT_EQ(errorCodeOf(BIX_writeCTable(out, sizeof out, &t, 256, 8)), errMaxSymbolTooLarge);
}

// A large alphabet has its weights QTA-coded: byte s, then a table
// description of the weights' distribution and their two-state stream.
TEST(BixWriteCTable, CompressedFormCarriesTheWeights) {
    std::mt19937 rng(23);
    std::vector<uint8_t> text(20000);
    // Four bytes in five are lower-case letters and the rest can be any value. That gives a large
    // alphabet with a few short codes and many long ones, so the weights are uneven enough to be
    // compressed.
    for (auto& b : text) b = uint8_t(rng() % 5 ? 'a' + rng() % 26 : rng() % 256);
    unsigned counts[256];
    unsigned maxSymbol = 255;
    histogramCount(counts, &maxSymbol, text.data(), text.size());
    BIX_CTable t{};
    size_t const log = BIX_buildCTable(&t, counts, maxSymbol, 11);
    ASSERT_FALSE(isError(log));
    uint8_t out[300];
    size_t const d = BIX_writeCTable(out, sizeof out, &t, maxSymbol, unsigned(log));
    ASSERT_FALSE(isError(d));
    // A first byte below 128 marks the compressed form and is the size of what follows; direct
    // headers start at 128.
    ASSERT_LT(out[0], 128);
    ASSERT_EQ(d, size_t(out[0]) + 1);
    // The compressed weights must be smaller than the direct form's half byte per weight.
    ASSERT_LT(out[0], maxSymbol / 2);

    // Rebuild what the description must hold.
    std::vector<uint8_t> weights(maxSymbol);
    // Only symbols below maxSymbol are listed, since the last weight is implied. An absent symbol
    // has weight 0.
    for (unsigned s = 0; s < maxSymbol; ++s) weights[s] = uint8_t(t.codes[s].nbBits ? log + 1 - t.codes[s].nbBits : 0);
    unsigned wCounts[13];
    unsigned wMax = 12;
    histogramCount(wCounts, &wMax, weights.data(), weights.size());
    // The ceiling of 6 and the normalization below have to match the writer's own choices, or the
    // description would differ from the bytes at out + 1.
    unsigned const wLog = QTA_optimalTableLog(6, weights.size(), wMax);
    std::vector<int16_t> norm(wMax + 1);
    ASSERT_EQ(QTA_normalizeCount(norm.data(), wLog, wCounts, weights.size(), wMax), wLog);
    uint8_t desc[64];
    size_t const h = QTA_writeNCount(desc, sizeof desc, norm.data(), wMax, wLog);
    ASSERT_FALSE(isError(h));
    ASSERT_EQ(0, std::memcmp(out + 1, desc, h));
    // h, the size of the rebuilt description, is what tells where the weight stream begins.
    std::vector<uint8_t> const stream(out + 1 + h, out + d);
    auto const decoded = entropy_model::qtaDecodeTwoStates(stream, std::vector<int>(norm.begin(), norm.end()), wLog);
    // The decoder is not told how many weights to expect, so this comparison checks their number
    // too.
    EXPECT_EQ(decoded, std::vector<unsigned>(weights.begin(), weights.end()));
}

// ------------------------------------------------------------------ streams

TEST(BixEncodeStream, WorkedExampleStreams) {
    BIX_CTable const t = tableFromLengths({3, 3, 2, 1});
    // Read from the top bit down, each byte has zero padding, a 1 as end mark, then the codes in
    // symbol order. 0x68 is 0 1 1 01 000: padding, mark, then symbols 3, 2 and 0.
    struct Case { std::vector<uint8_t> symbols; uint8_t byte; } const cases[] = {
        {{3, 2, 0}, 0x68}, {{1, 3, 3}, 0x27}, {{2, 2, 2}, 0x55}, {{0}, 0x08}, {{0, 3, 3}, 0x23},
    };
    for (auto const& c : cases) {
        uint8_t out[16];
        ASSERT_EQ(BIX_encodeStream(out, sizeof out, c.symbols.data(), c.symbols.size(), &t), 1u);
        EXPECT_EQ(out[0], c.byte);
    }
}

TEST(BixEncodeFourStreams, JumpTableAndSegments) {
    BIX_CTable const t = tableFromLengths({3, 3, 2, 1});
    uint8_t const src[12] = {3, 2, 0, 1, 3, 3, 2, 2, 2, 0, 3, 3};
    uint8_t out[32];
    ASSERT_EQ(BIX_encodeFourStreams(out, sizeof out, src, 12, &t), 10u);
    // Three little-endian 16-bit sizes come first, then the four streams of three symbols each.
    // The fourth size is not stored; it follows from the total: 10 - 6 - 3 = 1.
    uint8_t const expected[10] = {1, 0, 1, 0, 1, 0, 0x68, 0x27, 0x55, 0x23};
    EXPECT_EQ(0, std::memcmp(out, expected, 10));
    EXPECT_EQ(BIX_encodeFourStreams(out, sizeof out, src, 11, &t), 0u);  // fewer than 12 bytes
    EXPECT_EQ(BIX_encodeFourStreams(out, 16, src, 12, &t), 0u);          // capacity below 17
}

TEST(BixEncodeStream, DecodesBackAndReportsOverflow) {
    std::mt19937 rng(29);
    for (int round = 0; round < 200; ++round) {
        size_t const size = 1 + rng() % 3000;
        std::vector<uint8_t> src(size);
        unsigned const alphabet = 2 + rng() % 254;
        for (auto& b : src) b = uint8_t(rng() % 3 ? rng() % 4 : rng() % alphabet);
        unsigned counts[256];
        unsigned maxSymbol = 255;
        histogramCount(counts, &maxSymbol, src.data(), size);
        unsigned present = 0;
        for (unsigned s = 0; s <= maxSymbol; ++s) present += counts[s] != 0;
        // BIX_buildCTable refuses a single symbol, so such a round has nothing to encode.
        if (present < 2) continue;
        BIX_CTable t{};
        ASSERT_FALSE(isError(BIX_buildCTable(&t, counts, maxSymbol, 11)));
        // With codes of at most 11 bits, two bytes per symbol are ample room, so a result of 0
        // here would be a failure.
        std::vector<uint8_t> out(size * 2 + 16);
        size_t const n = BIX_encodeStream(out.data(), out.size(), src.data(), size, &t);
        ASSERT_GT(n, 0u);
        // The decoder looks for the end mark in the last byte, so the buffer must end exactly with
        // the stream.
        out.resize(n);
        std::vector<unsigned> decoded;
        ASSERT_TRUE(entropy_model::huffDecodeStream(out, lengthsOf(t, 255), size, &decoded)) << round;
        ASSERT_EQ(decoded, std::vector<unsigned>(src.begin(), src.end()));
        // The writer needs 4 spare bytes of room beyond the stream's whole bytes.
        long const bits = entropy_model::dataBits(out) + 1;
        // Grows the buffer again so that only the capacity argument limits the calls below, never
        // the memory.
        out.resize(size * 2 + 16);
        size_t const needed = size_t(bits / 8) + 5;
        // Below 8 bytes the encoder gives 0 whatever the stream needs. The one-symbol stream at
        // the end shows it: the formula would give 5, yet 7 bytes fail and 8 succeed.
        if (needed >= 8) {
            EXPECT_EQ(BIX_encodeStream(out.data(), needed, src.data(), size, &t), n);
            EXPECT_EQ(BIX_encodeStream(out.data(), needed - 1, src.data(), size, &t), 0u);
        }
    }
    BIX_CTable const t = tableFromLengths({1, 1});
    uint8_t const one[1] = {0};
    uint8_t out[8];
    EXPECT_EQ(BIX_encodeStream(out, 7, one, 1, &t), 0u);
    EXPECT_EQ(BIX_encodeStream(out, 8, one, 1, &t), 1u);
}

// ------------------------------------------------------------ table reuse

namespace {

// Three bytes in four come from the first four letters, the rest from the whole alphabet, so the
// data compresses well. The same seed gives the same bytes. The alphabet must not be 0, and above
// 159 the values would wrap past 255.
std::vector<uint8_t> skewed(size_t n, unsigned seed, unsigned alphabet = 16) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t('a' + (rng() % 4 ? rng() % 4 : rng() % alphabet));
    return v;
}

}  // namespace

TEST(BixCompressRepeat, RefusalsAndSpecialResults) {
    Scratch ws;
    BIX_CTable table{};
    RepeatMode repeat = repeatNone;
    std::vector<uint8_t> out(140000);
    auto const data = skewed(1000, 1);
    // The size is sufficient, so it is the odd address of the workspace that is refused.
    EXPECT_EQ(errorCodeOf(BIX_compressRepeat(out.data(), out.size(), data.data(), 1000, 255, 11, ws.bytes + 1,
                                             BIX_scratchSize, &table, &repeat, false, true)), errGeneric);
    EXPECT_EQ(BIX_compressRepeat(out.data(), out.size(), data.data(), 0, 255, 11, ws.bytes, BIX_scratchSize, &table,
                                 &repeat, false, true), 0u);
    EXPECT_EQ(BIX_compressRepeat(out.data(), 0, data.data(), 1000, 255, 11, ws.bytes, BIX_scratchSize, &table,
                                 &repeat, false, true), 0u);
    // One byte above the largest accepted source; the same buffer is used again below with exactly
    // 131072 bytes.
    std::vector<uint8_t> big(131073, 'x');
    EXPECT_EQ(errorCodeOf(BIX_compressRepeat(out.data(), out.size(), big.data(), big.size(), 255, 11, ws.bytes,
                                             BIX_scratchSize, &table, &repeat, false, true)), errSourceSizeWrong);
    // All bytes equal: the byte, result 1.
    EXPECT_EQ(BIX_compressRepeat(out.data(), out.size(), big.data(), 131072, 255, 11, ws.bytes, BIX_scratchSize,
                                 &table, &repeat, false, true), 1u);
    EXPECT_EQ(out[0], 'x');
    // Too flat: every byte value once.
    std::vector<uint8_t> flat(256);
    for (unsigned i = 0; i < 256; ++i) flat[i] = uint8_t(i);
    // 256 different bytes need 8 bits each, so coding saves nothing and the result 0 reports that.
    EXPECT_EQ(BIX_compressRepeat(out.data(), out.size(), flat.data(), 256, 255, 11, ws.bytes, BIX_scratchSize,
                                 &table, &repeat, false, true), 0u);
}

TEST(BixCompressRepeat, NewTableDescriptionThenStreams) {
    Scratch ws;
    BIX_CTable table{};
    RepeatMode repeat = repeatNone;
    auto const data = skewed(5000, 2);
    std::vector<uint8_t> out(6000);
    size_t const n = BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes,
                                        BIX_scratchSize, &table, &repeat, false, false);
    ASSERT_FALSE(isError(n));
    ASSERT_GT(n, 1u);
    EXPECT_EQ(repeat, repeatNone);
    unsigned largest = 0;
    // The call does not return the longest length, but the writer needs it to turn lengths into
    // weights, so it is taken from the table.
    for (auto const& c : table.codes) largest = c.nbBits > largest ? c.nbBits : largest;
    uint8_t desc[300];
    size_t const d = BIX_writeCTable(desc, sizeof desc, &table, 'a' + 15, largest);
    ASSERT_EQ(0, std::memcmp(out.data(), desc, d));
    std::vector<unsigned> decoded;
    // The single stream starts right after the d bytes of description and runs to n.
    ASSERT_TRUE(entropy_model::huffDecodeStream(std::vector<uint8_t>(out.begin() + long(d), out.begin() + long(n)),
                                                lengthsOf(table, 255), data.size(), &decoded));
    EXPECT_EQ(decoded, std::vector<unsigned>(data.begin(), data.end()));
    // A length left over from an earlier table would make a later coverage check accept a symbol
    // that has no code in this one.
    for (unsigned s = 'a' + 16; s < 256; ++s) EXPECT_EQ(table.codes[s].nbBits, 0) << "cleared beyond maxSymbol";
}

TEST(BixCompressRepeat, ReuseRules) {
    Scratch ws;
    auto const data = skewed(800, 3);
    std::vector<uint8_t> out(2000);
    // Build a table that covers the data.
    BIX_CTable built{};
    RepeatMode repeat = repeatNone;
    ASSERT_GT(BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes, BIX_scratchSize,
                                 &built, &repeat, false, false), 1u);

    // Valid and preferred: the previous table is used without looking, no description.
    {
        // Each case works on a copy, because a call that builds a new table overwrites the one it
        // was given.
        BIX_CTable t = built;
        RepeatMode r = repeatValid;
        size_t const n = BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes,
                                            BIX_scratchSize, &t, &r, true, false);
        EXPECT_EQ(r, repeatValid);
        EXPECT_EQ(0, std::memcmp(&t, &built, sizeof t));
        std::vector<unsigned> decoded;
        // Decoding from the very first output byte with the old lengths proves that no description
        // was written.
        EXPECT_TRUE(entropy_model::huffDecodeStream(std::vector<uint8_t>(out.begin(), out.begin() + long(n)),
                                                    lengthsOf(built, 255), data.size(), &decoded));
    }
    // Check: the same table again is no worse than a new one: reused.
    {
        BIX_CTable t = built;
        RepeatMode r = repeatCheck;
        BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes, BIX_scratchSize, &t,
                           &r, false, false);
        // An unchanged mode reports that the old table was used; a new table sets it to
        // repeatNone, as the next two cases show.
        EXPECT_EQ(r, repeatCheck);
    }
    // Check: a table missing a present symbol is dropped and a new one built.
    {
        BIX_CTable t = built;
        // The letter 'a' is among the four most frequent, so the data needs it. The table is
        // dropped even though reuse is preferred in this call.
        t.codes['a'].nbBits = 0;
        RepeatMode r = repeatCheck;
        BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes, BIX_scratchSize, &t,
                           &r, true, false);
        EXPECT_EQ(r, repeatNone);
        // The same data and limit give the same table, so a rebuilt one equals the first byte for
        // byte.
        EXPECT_EQ(0, std::memcmp(&t, &built, sizeof t));
    }
    // Check: a covering but poor table (8 bits for everything) loses to a new one.
    {
        std::vector<unsigned> flatLengths(256, 8);
        // 256 codes of 8 bits form a complete code that covers every byte value, so only its cost,
        // a full byte per symbol, can rule it out.
        BIX_CTable t = tableFromLengths(flatLengths);
        RepeatMode r = repeatCheck;
        BIX_compressRepeat(out.data(), out.size(), data.data(), data.size(), 255, 11, ws.bytes, BIX_scratchSize, &t,
                           &r, false, false);
        EXPECT_EQ(r, repeatNone);
        EXPECT_EQ(0, std::memcmp(&t, &built, sizeof t));
    }
}
