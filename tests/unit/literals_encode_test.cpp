// literals_encode_test - choice and layout of the literals section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "common/mem.h"
#include "compress/bix_encode.h"
#include "compress/histogram.h"
#include "compress/literals_encode.h"
#include "decompress/block_decode.h"
#include "entropy_bits_model.h"

using namespace vorn;

namespace {

// The section header as the decoder reads it.
struct Header {
    // Type 0 is raw, 1 a single repeated byte, 2 Huffman-coded with its own table description, 3
    // Huffman-coded with the previous table. The size here is the header's own length in bytes.
    unsigned type = 0, format = 0, size = 0;
    // For types 2 and 3 compressed counts the table description and the streams but not the
    // header; for types 0 and 1 it stays 0.
    size_t regenerated = 0, compressed = 0;
};

// Types 2 and 3 are read through a five-byte load whatever the header length, so p must have five
// readable bytes for them.
Header parseHeader(const uint8_t* p) {
    Header h;
    h.type = p[0] & 3;
    h.format = (p[0] >> 2) & 3;
    if (h.type < 2) {
        // When bit 2 is clear the size field already starts at bit 3, so formats 0 and 2 are the
        // same one-byte form and bit 3 is the lowest bit of the size. Five bits reach 31; the
        // longer forms start at bit 4 and hold 12 or 20 bits.
        if (h.format == 0 || h.format == 2) { h.size = 1; h.regenerated = p[0] >> 3; }
        else if (h.format == 1) { h.size = 2; h.regenerated = readLE16(p) >> 4; }
        else { h.size = 3; h.regenerated = readLE24(p) >> 4; }
        return h;
    }
    // After the four bits of type and format come two sizes of equal width: 4 + 10 + 10 bits fill
    // 3 bytes, 4 + 14 + 14 fill 4, and 4 + 18 + 18 fill 5. The last form needs more than 32 bits,
    // hence the 64-bit value.
    uint64_t const v = uint64_t(readLE32(p)) | (uint64_t(p[4]) << 32);
    switch (h.format) {
        // Formats 0 and 1 have the same layout and differ only in the streams that follow, one for
        // 0 and four for 1.
        case 0: case 1: h.size = 3; h.regenerated = (v >> 4) & 0x3FF; h.compressed = (v >> 14) & 0x3FF; break;
        case 2: h.size = 4; h.regenerated = (v >> 4) & 0x3FFF; h.compressed = (v >> 18) & 0x3FFF; break;
        default: h.size = 5; h.regenerated = (v >> 4) & 0x3FFFF; h.compressed = (v >> 22) & 0x3FFFF; break;
    }
    return h;
}

// With the default spread of 4 about three bytes in four come from a, b and c and the rest from
// the 20 letters a to t, so the codes get unequal lengths and the text compresses. The spread must
// not be 0, as it is a divisor.
std::vector<uint8_t> skewed(size_t n, unsigned seed, unsigned spread = 4) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t('a' + (rng() % spread ? rng() % 3 : rng() % 20));
    return v;
}

// On success bytes is cut to the section's exact length. On an error it keeps its full zeroed size
// and header keeps its defaults, whose type 0 reads as raw, so result has to be tested first.
struct Section {
    std::vector<uint8_t> bytes;
    size_t result = 0;
    Header header;
    BIX_CTableState next{};
};

struct alignas(8) Scratch { uint8_t bytes[BIX_scratchSize]; };

Section encode(const BIX_CTableState& prev, const std::vector<uint8_t>& lits, int strategy = 4, int disabled = 0,
               size_t capacity = 200000) {
    Section s;
    Scratch ws;
    s.bytes.assign(capacity + 8, 0);
    // A filled next state shows whether the encoder wrote it: a state left alone would still hold
    // 0x5A and differ from the previous one in the tests that expect it to be carried over.
    std::memset(&s.next, 0x5A, sizeof s.next);
    s.result = encodeLiteralsSection(&prev, &s.next, strategy, disabled, s.bytes.data(), capacity, lits.data(),
                                     lits.size(), ws.bytes, sizeof ws.bytes);
    if (!isError(s.result)) {
        s.bytes.resize(s.result);
        s.header = parseHeader(s.bytes.data());
    }
    return s;
}

// The model decoder is given code lengths alone, so decoding with them also checks that the
// encoder's code values follow from the lengths.
std::vector<unsigned> lengthsOf(const BIX_CTable& t) {
    std::vector<unsigned> l;
    for (auto const& c : t.codes) l.push_back(c.nbBits);
    return l;
}

// Decodes the streams of a Huffman-coded section with table t (model decoder).
std::vector<uint8_t> decodeStreams(const Section& s, size_t streamsOffset, const BIX_CTable& t) {
    size_t const n = s.header.regenerated;
    const uint8_t* p = s.bytes.data() + streamsOffset;
    // streamsOffset counts from the start of the section. For a new table it is the header plus
    // the table description, for a reused one just the header, and what remains up to the
    // section's end is streams.
    size_t const total = s.header.size + s.header.compressed - streamsOffset;
    std::vector<unsigned> out;
    bool const four = s.header.format != 0;
    if (!four) {
        // A failed decode returns an empty vector, which no caller's expected literals equal, so
        // the comparison there fails.
        if (!entropy_model::huffDecodeStream(std::vector<uint8_t>(p, p + total), lengthsOf(t), n, &out)) return {};
    } else {
        // The first three streams hold a quarter rounded up and the last takes the rest: 1023
        // literals give 256, 256, 256 and 255.
        size_t const seg = (n + 3) / 4;
        size_t sizes[4] = {readLE16(p), readLE16(p + 2), readLE16(p + 4), 0};
        sizes[3] = total - 6 - sizes[0] - sizes[1] - sizes[2];
        const uint8_t* q = p + 6;
        for (int i = 0; i < 4; ++i) {
            size_t const count = i < 3 ? seg : n - 3 * seg;
            if (!entropy_model::huffDecodeStream(std::vector<uint8_t>(q, q + sizes[i]), lengthsOf(t), count, &out))
                return {};
            q += sizes[i];
        }
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

BIX_CTableState tableFor(const std::vector<uint8_t>& sample, RepeatMode mode) {
    BIX_CTableState st{};
    unsigned counts[256];
    unsigned maxSymbol = 255;
    histogramCount(counts, &maxSymbol, sample.data(), sample.size());
    EXPECT_FALSE(isError(BIX_buildCTable(&st.table, counts, maxSymbol, 11)));
    st.repeatMode = mode;
    return st;
}

}  // namespace

TEST(LiteralsSection, SizeThresholdsStreamsAndHeaders) {
    BIX_CTableState const none{};
    // Sizes sit on both sides of the limits: 31 is the largest a one-byte raw header holds, 1023
    // the largest 10-bit size and 16383 the largest 14-bit one.
    struct Case { size_t n; unsigned type, format, headerSize; } const cases[] = {
        {0, 0, 0, 1},
        {31, 0, 0, 1},
        {63, 0, 1, 2},       // no valid previous table: up to 63 stay raw
        {64, 2, 0, 3},
        {255, 2, 0, 3},      // one stream below 256
        {256, 2, 1, 3},      // four streams from 256
        {1023, 2, 1, 3},
        {1024, 2, 2, 4},
        {16383, 2, 2, 4},
        {16384, 2, 3, 5},
        {131072, 2, 3, 5},
    };
    for (auto const& c : cases) {
        auto const lits = skewed(c.n, unsigned(c.n));
        Section const s = encode(none, lits);
        ASSERT_FALSE(isError(s.result)) << c.n;
        EXPECT_EQ(s.header.type, c.type) << c.n;
        EXPECT_EQ(s.header.size, c.headerSize) << c.n;
        EXPECT_EQ(s.header.regenerated, c.n);
        // The format column is not compared for raw sections, since in the one-byte form it
        // overlaps the size: 31 gives the byte 0xF8, whose format bits read 2.
        if (c.type == 0) {
            EXPECT_EQ(s.result, c.headerSize + c.n);
            // The data pointer of an empty vector may be null, which memcmp does not accept even
            // for length 0.
            if (c.n) {
                EXPECT_EQ(0, std::memcmp(s.bytes.data() + c.headerSize, lits.data(), c.n));
            }
            continue;
        }
        EXPECT_EQ(s.header.format, c.format) << c.n;
        EXPECT_EQ(s.result, s.header.size + s.header.compressed);
        EXPECT_EQ(s.next.repeatMode, repeatCheck) << "a new table may be tried by later blocks";
        // Tree description of the new table, then the streams.
        unsigned largest = 0;
        // BIX_writeCTable is given the highest symbol that has a code and the longest code length,
        // both found again here from the table in the next state.
        unsigned top = 0;
        for (unsigned v = 0; v < 256; ++v)
            if (s.next.table.codes[v].nbBits) {
                top = v;
                largest = std::max<unsigned>(largest, s.next.table.codes[v].nbBits);
            }
        uint8_t desc[300];
        size_t const d = BIX_writeCTable(desc, sizeof desc, &s.next.table, top, largest);
        ASSERT_FALSE(isError(d));
        ASSERT_EQ(0, std::memcmp(s.bytes.data() + c.headerSize, desc, d)) << c.n;
        EXPECT_EQ(decodeStreams(s, c.headerSize + d, s.next.table), lits) << c.n;
    }
    // The exact bytes of a raw header: 63 -> F4 03.
    Section const raw = encode(none, skewed(63, 63));
    // 63 << 4 is 0x3F0, format 1 adds 4 and type 0 adds nothing: 0x03F4, stored low byte first.
    EXPECT_EQ(raw.bytes[0], 0xF4);
    EXPECT_EQ(raw.bytes[1], 0x03);
}

TEST(LiteralsSection, ValidPreviousTableLowersTheMinimumAndKeepsOneStream) {
    auto const sample = skewed(4000, 99);
    BIX_CTableState const prev = tableFor(sample, repeatValid);
    // 7 literals, fast strategy: the previous table, one stream, treeless.
    std::vector<uint8_t> const seven = {'a', 'b', 'a', 'c', 'a', 'a', 'b'};
    Section const s = encode(prev, seven, 1);
    ASSERT_FALSE(isError(s.result));
    EXPECT_EQ(s.header.type, 3u);
    EXPECT_EQ(s.header.format, 0u);
    EXPECT_EQ(s.header.regenerated, 7u);
    // minGain for 7 literals is (7 >> 6) + 2 = 2, so the body has to stay below 5 bytes to be
    // worth storing.
    EXPECT_LT(s.header.compressed, 7u - 2);
    EXPECT_EQ(decodeStreams(s, 3, prev.table), seven);
    EXPECT_EQ(s.next.repeatMode, repeatValid);
    EXPECT_EQ(0, std::memcmp(&s.next.table, &prev.table, sizeof prev.table));
    // 6 literals stay raw even then.
    EXPECT_EQ(encode(prev, std::vector<uint8_t>(seven.begin(), seven.begin() + 6), 1).header.type, 0u);
    // A previous table with long codes for these bytes saves less than minGain: raw.
    std::vector<unsigned> lengths(256, 8);
    BIX_CTableState poor{};
    auto const codes = entropy_model::canonicalCode(lengths);
    // With 8 bits for each of the 256 values, 7 literals take at least 7 bytes, more than the 4
    // that minGain leaves. The previous state is passed on although the section is raw.
    for (unsigned v = 0; v < 256; ++v) poor.table.codes[v] = BIX_CElt{uint16_t(codes[v].value), 8, 0};
    poor.repeatMode = repeatValid;
    Section const r = encode(poor, seven, 1);
    EXPECT_EQ(r.header.type, 0u);
    EXPECT_EQ(r.result, 8u);
    EXPECT_EQ(r.next.repeatMode, repeatValid);
    // 256 literals with a valid table and a 3-byte header: one stream.
    Section const w = encode(prev, skewed(256, 5), 4);
    ASSERT_GE(w.header.type, 2u);
    EXPECT_EQ(w.header.format, 0u);
}

TEST(LiteralsSection, AllEqualIsRleAndKeepsThePreviousTable) {
    BIX_CTableState const prev = tableFor(skewed(1000, 3), repeatCheck);
    std::vector<uint8_t> const lits(100, 'z');
    Section const s = encode(prev, lits);
    ASSERT_EQ(s.result, 3u);
    // 100 << 4 is 0x640; format 1 adds 4 and type 1 adds 1, giving 0x0645.
    EXPECT_EQ(s.bytes[0], 0x45);  // RLE, 2-byte form, size 100
    EXPECT_EQ(s.bytes[1], 0x06);
    EXPECT_EQ(s.bytes[2], 'z');
    // The previous table has no code for z, as its sample holds letters up to t, yet the whole
    // state goes on unchanged: a repeated-byte section needs no table.
    EXPECT_EQ(0, std::memcmp(&s.next, &prev, sizeof prev));
}

TEST(LiteralsSection, DisabledFlatAndTooSmall) {
    BIX_CTableState const none{};
    auto const lits = skewed(500, 8);
    Section const d = encode(none, lits, 4, 1);
    EXPECT_EQ(d.header.type, 0u);
    EXPECT_EQ(d.result, 502u);
    // Incompressible bytes: raw, previous table kept.
    std::mt19937 rng(4);
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise) b = uint8_t(rng());
    BIX_CTableState const prev = tableFor(lits, repeatCheck);
    Section const n = encode(prev, noise);
    EXPECT_EQ(n.header.type, 0u);
    EXPECT_EQ(0, std::memcmp(&n.next, &prev, sizeof prev));
    // Room for neither a compressed header nor the raw form.
    EXPECT_EQ(errorCodeOf(encode(none, lits, 4, 0, 3).result), errDestinationTooSmall);
    EXPECT_EQ(errorCodeOf(encode(none, noise, 4, 0, 2000).result), errDestinationTooSmall);
    EXPECT_EQ(errorCodeOf(encode(none, skewed(10, 1), 4, 0, 10).result), errDestinationTooSmall);
    EXPECT_EQ(encode(none, skewed(10, 1), 4, 0, 11).result, 11u);  // 1-byte header + 10
    EXPECT_EQ(errorCodeOf(encode(none, {}, 4, 0, 0).result), errDestinationTooSmall);
}

// minGain = (n >> minLog) + 2, minLog = strategy - 1 from strategy 8, else 6:
// for sizes between the two thresholds only the strong strategies compress.
TEST(LiteralsSection, MinGainDependsOnStrategy) {
    int inWindow = 0;
    for (unsigned spread = 2; spread < 400; spread += 1) {
        std::mt19937 rng(spread);
        std::vector<uint8_t> lits(2000);
        // With spread 2 all 256 values are about equally likely and nothing is saved. As spread
        // grows the bytes gather in the 128 lower values and the size moves towards 7 bits each,
        // which takes it slowly across the thresholds.
        for (auto& b : lits) b = uint8_t(rng() % spread ? rng() % 128 : 128 + rng() % 128);
        // The Huffman size on its own (four streams, new table).
        Scratch ws;
        BIX_CTable t{};
        RepeatMode repeat = repeatNone;
        std::vector<uint8_t> out(4000);
        size_t const size = BIX_compressRepeat(out.data(), out.size(), lits.data(), lits.size(), 255, 11, ws.bytes,
                                               sizeof ws.bytes, &t, &repeat, false, true);
        if (isError(size) || size < 2) continue;
        for (int strategy : {4, 7, 8, 9}) {
            unsigned const minLog = strategy >= 8 ? unsigned(strategy - 1) : 6;
            size_t const minGain = (2000 >> minLog) + 2;
            // For 2000 literals minGain is 33 for strategies 4 and 7, 17 for 8 and 9 for 9, so the
            // limits are 1967, 1983 and 1991. A size of 1970 is stored raw by the first two and
            // compressed by the others; a size equal to the limit is raw.
            unsigned const expected = size >= 2000 - minGain ? 0 : 2;
            EXPECT_EQ(encode(BIX_CTableState{}, lits, strategy).header.type, expected) << spread << " " << strategy;
        }
        if (size >= 2000 - ((2000 >> 6) + 2) && size < 2000 - ((2000 >> 8) + 2)) inWindow++;
    }
    EXPECT_GT(inWindow, 0) << "no input landed between the thresholds";
}

// ------------------------------------------------- against the decoder

namespace {

std::vector<uint8_t> readCorpus(const char* name, size_t limit) {
    std::ifstream f(std::string(VORN_CORPUS_DIR) + "/" + name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector, which the caller's size check turns into a failure.
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (v.size() > limit) v.resize(limit);
    return v;
}

}  // namespace

// Sections of real data, block after block (so treeless sections reuse the
// previous block's table), read back by the block decoder's literals reader.
TEST(LiteralsAgainstDecoder, CorpusSectionsDecode) {
    auto ds = std::make_unique<BlockDecodeState>();
    size_t const sizes[] = {0, 5, 7, 31, 32, 63, 64, 100, 255, 256, 257, 1000, 1023, 1024, 1025, 4095, 4096,
                            16383, 16384, 50000, 131072};
    std::vector<uint8_t> block(140000);
    int kinds[4] = {0, 0, 0, 0};
    for (const char* name : {"dickens", "nci", "ooffice", "xml"}) {
        auto const data = readCorpus(name, 3 << 20);
        ASSERT_GT(data.size(), 1u << 20) << name;
        for (int strategy = 1; strategy <= 9; strategy += 2) {
            // Decoder and encoder both start without a table for each strategy, so a treeless
            // section can only refer to a table from the same run.
            BlockDecodeState_beginFrame(ds.get(), 1 << 20);
            BIX_CTableState states[2] = {};
            int cur = 0;
            size_t pos = size_t(strategy) * 100000;
            for (int k = 0; k < 60; ++k) {
                size_t const n = sizes[(k * 7 + strategy) % (sizeof sizes / sizeof sizes[0])];
                if (pos + n > data.size()) pos = 0;
                // Now and then a run of one byte value (an RLE section).
                std::vector<uint8_t> const run(n, uint8_t(k));
                const uint8_t* const lits = k % 10 == 9 ? run.data() : data.data() + pos;
                Scratch ws;
                size_t const r = encodeLiteralsSection(&states[cur], &states[1 - cur], strategy, 0, block.data(),
                                                       block.size(), lits, n, ws.bytes, sizeof ws.bytes);
                ASSERT_FALSE(isError(r)) << name << " " << n;
                kinds[block[0] & 3]++;
                // The block goes on with a sequences section; give the reader some bytes after.
                std::memset(block.data() + r, 0, 40);
                size_t const d = VORN_decodeLiterals(ds.get(), block.data(), r + 40);
                ASSERT_EQ(d, r) << name << " n=" << n << " type " << (block[0] & 3);
                ASSERT_EQ(ds->literalCount, n);
                if (n) {
                    ASSERT_EQ(0, std::memcmp(ds->literals, lits, n)) << name << " n=" << n;
                }
                cur = 1 - cur;  // the new state becomes the previous one
                pos += n;
            }
        }
    }
    for (int t = 0; t < 4; ++t) EXPECT_GT(kinds[t], 0) << "section type " << t << " never produced";
}

namespace {

// The variant for blocks stored raw whenever their literals section is raw: every section that
// is not raw comes out byte for byte as from encodeLiteralsSection, with the same next state; a
// raw one gives the same size (and the same too-small error) but leaves the output untouched.
TEST(LiteralsUnlessRaw, SameSectionsRawOnlySized) {
    std::mt19937 rng(11);
    std::vector<uint8_t> noise(40000);
    for (auto& b : noise) b = uint8_t(rng());
    struct Case {
        const char* what;
        std::vector<uint8_t> lits;
        int strategy, disabled;
        size_t capacity;
        bool raw;
    };
    const Case cases[] = {
        {"skewed text, huffman", skewed(30000, 3), 1, 0, 200000, false},
        {"one byte repeated, rle", std::vector<uint8_t>(5000, 'q'), 1, 0, 200000, false},
        {"noise, flat histogram", noise, 1, 0, 200000, true},
        {"literals disabled", skewed(3000, 4), 1, 1, 200000, true},
        {"below the huffman minimum", skewed(50, 5), 1, 0, 200000, true},
        {"noise, room for the raw section exactly", noise, 1, 0, noise.size() + 3, true},
        {"noise, one byte short", noise, 1, 0, noise.size() + 2, true},
    };
    for (const Case& c : cases) {
        BIX_CTableState prev{};
        prev.repeatMode = repeatNone;
        Section const full = encode(prev, c.lits, c.strategy, c.disabled, c.capacity);
        Scratch ws;
        // The pattern covers the 8 bytes past the capacity too, so in the raw cases a write beyond
        // the given room would also show.
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        BIX_CTableState next;
        // The same fill as in encode, so bytes that neither call writes still compare equal.
        std::memset(&next, 0x5A, sizeof next);
        size_t const r = encodeLiteralsSectionUnlessRaw(&prev, &next, c.strategy, c.disabled, out.data(), c.capacity,
                                                        c.lits.data(), c.lits.size(), ws.bytes, sizeof ws.bytes);
        ASSERT_EQ(r, full.result) << c.what;
        if (isError(r)) continue;
        EXPECT_EQ(full.header.type == 0, c.raw) << c.what;
        if (c.raw) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; })) << c.what;
        } else {
            EXPECT_TRUE(std::equal(full.bytes.begin(), full.bytes.end(), out.begin())) << c.what;
            EXPECT_EQ(std::memcmp(&next, &full.next, sizeof next), 0) << c.what;
        }
    }
}

}  // namespace
