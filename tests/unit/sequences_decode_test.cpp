// sequences_decode_test - the sequences section, repeat offsets and sequence execution, through VORN_decodeBlock.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/block_decode.h"
#include "support/block_builder.h"

using blocktest::Bytes;
using blocktest::operator+;
using blocktest::Seq;
using namespace blocktest;

namespace {

// A frame's worth of output: blocks are decoded one after another into one buffer.
struct Frame {
    std::unique_ptr<BlockDecodeState> ds{new BlockDecodeState};
    Bytes out = Bytes(1 << 18, 0xEE);
    size_t pos = 0;
    explicit Frame(uint64_t window = 1 << 20) { BlockDecodeState_beginFrame(ds.get(), window); }
    // Decodes a block at the current end of the output; capacity is the rest of the buffer unless given.
    size_t block(const Bytes& content, size_t capacity = SIZE_MAX) {
        if (capacity == SIZE_MAX) capacity = out.size() - pos;
        size_t const r = VORN_decodeBlock(ds.get(), out.data() + pos, capacity, content.data(), content.size());
        if (!vorn::isError(r)) {
            pos += r;
            ds->historyEnd = out.data() + pos;
        }
        return r;
    }
    Bytes text() const { return Bytes(out.begin(), out.begin() + pos); }
    std::vector<uint32_t> reps() const { return {ds->repeatOffsets[0], ds->repeatOffsets[1], ds->repeatOffsets[2]}; }
};

Bytes rleModes(const Bytes& lits, const std::vector<Seq>& seqs, unsigned llCode, unsigned ofCode, unsigned mlCode) {
    return rawLiterals(lits) + sequencesSection(seqs, rle(llCode), rle(ofCode), rle(mlCode));
}

TEST(Sequences, RleModesExample) {
    Frame f;
    Bytes const block = {0x20, 'a', 'b', 'c', 'd', 0x01, 0x54, 0x04, 0x02, 0x01, 0x07};
    ASSERT_EQ(f.block(block), 8u);
    EXPECT_EQ(f.text(), bytesOf("abcdabcd"));
    EXPECT_EQ(f.reps(), (std::vector<uint32_t>{4, 1, 4}));
    // The test builder writes the same bytes.
    EXPECT_EQ(rleModes(bytesOf("abcd"), {Seq{4, 4, 7}}, 4, 2, 1), block);
}

TEST(Sequences, RepeatOffsetsAcrossBlocks) {
    Frame f;
    Bytes const b1 = {0x40, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 0x54, 0x08, 0x03, 0x01, 0x0B};
    ASSERT_EQ(f.block(b1), 12u);
    EXPECT_EQ(f.text(), bytesOf("abcdefghabcd"));
    EXPECT_EQ(f.reps(), (std::vector<uint32_t>{8, 1, 4}));
    Bytes const b2 = {0x00, 0x02, 0x54, 0x00, 0x01, 0x00, 0x05};
    ASSERT_EQ(f.block(b2), 6u);
    EXPECT_EQ(f.text(), bytesOf("abcdefghabcdabcabc"));
    EXPECT_EQ(f.reps(), (std::vector<uint32_t>{3, 4, 8}));
    Bytes const b3 = {0x10, 'X', 'Y', 0x02, 0x54, 0x01, 0x01, 0x00, 0x05};
    ASSERT_EQ(f.block(b3), 8u);
    EXPECT_EQ(f.text(), bytesOf("abcdefghabcdabcabcXabcYabc"));
    EXPECT_EQ(f.reps(), (std::vector<uint32_t>{8, 4, 3}));
}

// Predefined tables: states 4, 14, 1 pick literal-length code 4, offset code 2,
// match-length code 1; the stream also stores the last state updates (33 bits).
TEST(Sequences, PredefinedModesExample) {
    Frame f;
    Bytes const block = {0x20, 'a', 'b', 'c', 'd', 0x01, 0x00, 0x00, 0xC0, 0x81, 0x23, 0x02};
    ASSERT_EQ(f.block(block), 8u);
    EXPECT_EQ(f.text(), bytesOf("abcdabcd"));
    EXPECT_EQ(rawLiterals(bytesOf("abcd")) + sequencesSection({Seq{4, 4, 7}}, predefined(), predefined(), predefined(), true),
              block);
    // Without the final update bits (as a compressor writes it) the block decodes the same.
    Frame g;
    ASSERT_EQ(g.block(rawLiterals(bytesOf("abcd")) + sequencesSection({Seq{4, 4, 7}}, predefined(), predefined(), predefined())), 8u);
    EXPECT_EQ(g.text(), bytesOf("abcdabcd"));
}

TEST(Sequences, RepeatIndexThreeWithRep0OfOneGivesOne) {
    Frame f;
    ASSERT_EQ(f.block(rleModes(bytesOf("zq"), {Seq{2, 3, 4}}, 2, 2, 0)), 5u);  // new offset 1: zqqqq
    ASSERT_EQ(f.reps(), (std::vector<uint32_t>{1, 1, 4}));
    // Literal length 0, offset value 3: rep0 - 1 = 0, which becomes 1.
    ASSERT_EQ(f.block(Bytes{0x00} + sequencesSection({Seq{0, 3, 3}}, rle(0), rle(1), rle(0))), 3u);
    EXPECT_EQ(f.text(), bytesOf("zqqqqqqq"));
    EXPECT_EQ(f.reps(), (std::vector<uint32_t>{1, 1, 1}));
}

TEST(Sequences, HeaderForms) {
    Frame f;
    // Count 0 alone: the literals are the block.
    ASSERT_EQ(f.block(rawLiterals(bytesOf("just literals")) + Bytes{0x00}), 13u);
    EXPECT_EQ(f.text(), bytesOf("just literals"));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0x00, 0x00}), VORN_ERROR(errSourceSizeWrong));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy"))), VORN_ERROR(errSourceSizeWrong));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0x81}), VORN_ERROR(errSourceSizeWrong));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0xFF, 0x00}), VORN_ERROR(errSourceSizeWrong));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0x01}), VORN_ERROR(errSourceSizeWrong));
    EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0x01, 0x40}), VORN_ERROR(errSourceSizeWrong));  // RLE byte missing
}

// 255 00 01 is 0x7F00 + 256 = 32768 sequences: one 'a' and a 3-byte repeat each.
TEST(Sequences, ThreeByteCount) {
    Frame f;
    Bytes const block = rleLiterals('a', 32768) + Bytes{0xFF, 0x00, 0x01, 0x54, 0x01, 0x00, 0x00, 0x01};
    ASSERT_EQ(f.block(block), 131072u);
    EXPECT_EQ(f.text(), Bytes(131072, 'a'));
    EXPECT_EQ(sequenceCount(32768), (Bytes{0xFF, 0x00, 0x01}));
    EXPECT_EQ(sequenceCount(0x7EFF), (Bytes{0xFE, 0xFF}));
}

TEST(Sequences, Errors) {
    struct Case {
        const char* name;
        Bytes block;
        VORN_ErrorKind error;
    };
    std::vector<Case> const cases = {
        {"repeat mode in the first block", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0xFC, 0x01}, errCorruptData},
        {"literal length beyond the literals", rleModes(bytesOf("abc"), {Seq{4, 3, 1}}, 4, 0, 0), errCorruptData},
        {"offset before all history", rleModes(bytesOf("abcd"), {newOffset(4, 3, 5)}, 4, 3, 0), errCorruptData},
        {"RLE code above the largest", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x54, 36, 0, 0, 0x01}, errCorruptData},
        {"RLE offset code above 31", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x54, 4, 32, 0, 0x01}, errCorruptData},
        {"table log above the limit",
         rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x80} + writeNCount(std::vector<int16_t>(2, 512), 10) + Bytes{1},
         errCorruptData},
        {"bad table description", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x80, 0x10}, errCorruptData},
        {"no bit stream end mark", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x54, 4, 2, 1, 0x00}, errCorruptData},
        // After the first sequence every bit is used; the second's states are
        // known but its updates run past the start, so a third cannot be read.
        {"more sequences than bits", rawLiterals(bytesOf("abcd")) + Bytes{0x03, 0x00, 0x00, 0xC0, 0x81, 0x23, 0x02},
         errCorruptData},
        {"bits left over", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x54, 4, 2, 1, 0x07, 0x01}, errCorruptData},
        {"extra bits missing", rawLiterals(bytesOf("abcd")) + Bytes{0x01, 0x54, 4, 2, 1, 0x01}, errCorruptData},
    };
    for (const Case& c : cases) {
        Frame f;
        EXPECT_EQ(f.block(c.block), VORN_ERROR(c.error)) << c.name;
        EXPECT_EQ(f.reps(), (std::vector<uint32_t>{1, 4, 8})) << c.name << ": repeat offsets must stay";
    }
}

TEST(Sequences, DestinationTooSmall) {
    Bytes const block = rleModes(bytesOf("abcd"), {Seq{4, 4, 7}}, 4, 2, 1);
    for (size_t cap = 0; cap < 8; ++cap) {
        Frame f;
        EXPECT_EQ(f.block(block, cap), VORN_ERROR(errDestinationTooSmall)) << cap;
    }
    Frame f;
    EXPECT_EQ(f.block(block, 8), 8u);
    Frame g;
    EXPECT_EQ(g.block(rawLiterals(bytesOf("abcdefgh")) + sequencesSection({Seq{2, 3, 4}}, rle(2), rle(2), rle(0)), 7),
              VORN_ERROR(errDestinationTooSmall));  // last literals do not fit
    // The sequence itself decoded (new offset 1), but the block did not: its
    // repeat offsets must not be kept.
    EXPECT_EQ(g.reps(), (std::vector<uint32_t>{1, 4, 8}));
}

// A count of 0 in the two-byte form (80 00): the modes and table descriptions
// are read and checked, and the tables take effect, but there are no
// sequences, so nothing after the tables is read and repeat mode does not
// become allowed.
TEST(Sequences, TwoByteCountOfZero) {
    struct Case {
        const char* name;
        Bytes section;
        size_t result;
    };
    std::vector<Case> const cases = {
        {"predefined modes, nothing after", {0x80, 0x00, 0x00}, 2},
        {"RLE modes, nothing after", {0x80, 0x00, 0x54, 0x00, 0x00, 0x00}, 2},
        {"bytes after the tables are not a stream to check", {0x80, 0x00, 0x00, 0xFF, 0x00}, 2},
        {"compressed table, then nothing", Bytes{0x80, 0x00, 0x80} + writeNCount({16, 16}, 5), 2},
        {"modes byte missing", {0x80, 0x00}, VORN_ERROR(errSourceSizeWrong)},
        {"RLE byte missing", {0x80, 0x00, 0x54, 0x00, 0x00}, VORN_ERROR(errSourceSizeWrong)},
        {"RLE code above the largest", {0x80, 0x00, 0x54, 36, 0x00, 0x00}, VORN_ERROR(errCorruptData)},
        {"repeat mode without tables", {0x80, 0x00, 0xFC}, VORN_ERROR(errCorruptData)},
    };
    for (const Case& c : cases) {
        Frame f;
        EXPECT_EQ(f.block(rawLiterals(bytesOf("xy")) + c.section), c.result) << c.name;
        if (!vorn::isError(c.result)) {
            EXPECT_EQ(f.text(), bytesOf("xy")) << c.name;
            EXPECT_FALSE(f.ds->haveSequenceTables) << c.name;
        }
    }

    // Repeat mode after a count of 0 is still refused in a fresh frame.
    Frame f;
    ASSERT_EQ(f.block(rawLiterals(bytesOf("xy")) + Bytes{0x80, 0x00, 0x54, 0x02, 0x00, 0x00}), 2u);
    EXPECT_EQ(f.block(rawLiterals(bytesOf("ef")) + Bytes{0x01, 0xFC, 0x01}), VORN_ERROR(errCorruptData));

    // After a block with sequences it is allowed, and reuses the tables the
    // count-0 block set: literal length 2, offset code 0 (rep0 = 4), length 3.
    Frame g;
    ASSERT_EQ(g.block(rleModes(bytesOf("abcd"), {Seq{4, 4, 7}}, 4, 2, 1)), 8u);  // abcdabcd, rep0 4
    ASSERT_EQ(g.block(Bytes{0x00} + Bytes{0x80, 0x00, 0x54, 0x02, 0x00, 0x00}), 0u);
    ASSERT_EQ(g.block(rawLiterals(bytesOf("ef")) + Bytes{0x01, 0xFC, 0x01}), 5u);
    EXPECT_EQ(g.text(), bytesOf("abcdabcdefcde"));
}

// Each stream's table modes at their limits: the largest code and the
// largest table log a description may use, the RLE code range, and repeat
// mode with and without a table to reuse.
TEST(Sequences, TableModesAtTheirLimits) {
    struct Stream {
        const char* name;
        unsigned maxCode, maxLog;
        const uint32_t* bases;
        const uint8_t* extra;
        const QtaSequenceTable* predefinedTable;
    };
    std::vector<Stream> const streams = {
        {"literal lengths", 35, 9, vorn::kLiteralLengthBase, vorn::kLiteralLengthExtraBits, VORN_predefinedLiteralLengthTable()},
        {"offsets", 31, 8, vorn::kOffsetBase, vorn::kOffsetExtraBits, VORN_predefinedOffsetTable()},
        {"match lengths", 52, 9, vorn::kMatchLengthBase, vorn::kMatchLengthExtraBits, VORN_predefinedMatchLengthTable()},
    };
    auto halves = [](unsigned log) { return std::vector<int16_t>{int16_t(1 << (log - 1)), int16_t(1 << (log - 1))}; };
    auto lastCode = [](unsigned code) {  // code 0 takes 31 of 32 cells, `code` the top one (below one cell)
        std::vector<int16_t> c(code + 1, 0);
        c[0] = 31;
        c[code] = -1;
        return c;
    };
    for (const Stream& st : streams) {
        auto read = [&](unsigned mode, const Bytes& b, bool repeatAllowed, const QtaSequenceTable** inUse,
                        QtaSequenceTable* own) {
            return VORN_readSequenceTable(own, inUse, mode, st.maxCode, st.maxLog, b.data(), b.size(), st.bases,
                                          st.extra, st.predefinedTable, repeatAllowed);
        };
        auto table = std::make_unique<QtaSequenceTable>();
        const QtaSequenceTable* inUse = nullptr;
        Bytes const atMaxLog = writeNCount(halves(st.maxLog), st.maxLog);
        ASSERT_EQ(read(vorn::modeCompressed, atMaxLog + Bytes{0xAA}, false, &inUse, table.get()), atMaxLog.size()) << st.name;
        EXPECT_EQ(inUse, table.get());
        EXPECT_EQ(table->header.tableLog, st.maxLog);
        EXPECT_EQ(read(vorn::modeCompressed, writeNCount(halves(st.maxLog + 1), st.maxLog + 1), false, &inUse, table.get()),
                  VORN_ERROR(errCorruptData)) << st.name;
        Bytes const highest = writeNCount(lastCode(st.maxCode), 5);
        ASSERT_EQ(read(vorn::modeCompressed, highest, false, &inUse, table.get()), highest.size()) << st.name;
        EXPECT_EQ(table->cell[31].codeBase, st.bases[st.maxCode]) << st.name;
        EXPECT_EQ(read(vorn::modeCompressed, writeNCount(lastCode(st.maxCode + 1), 5), false, &inUse, table.get()),
                  VORN_ERROR(errCorruptData)) << st.name;

        ASSERT_EQ(read(vorn::modeRLE, Bytes{uint8_t(st.maxCode)}, false, &inUse, table.get()), 1u) << st.name;
        EXPECT_EQ(table->header.tableLog, 0u);
        EXPECT_EQ(table->cell[0].codeBase, st.bases[st.maxCode]);
        EXPECT_EQ(table->cell[0].extraBits, st.extra[st.maxCode]);
        EXPECT_EQ(table->cell[0].bitCount, 0u);
        EXPECT_EQ(read(vorn::modeRLE, Bytes{uint8_t(st.maxCode + 1)}, false, &inUse, table.get()), VORN_ERROR(errCorruptData));
        EXPECT_EQ(read(vorn::modeRLE, Bytes{}, false, &inUse, table.get()), VORN_ERROR(errSourceSizeWrong));

        EXPECT_EQ(read(vorn::modePredefined, Bytes{0xAA}, false, &inUse, table.get()), 0u);
        EXPECT_EQ(inUse, st.predefinedTable);
        EXPECT_EQ(read(vorn::modeRepeat, Bytes{0xAA}, false, &inUse, table.get()), VORN_ERROR(errCorruptData));
        EXPECT_EQ(read(vorn::modeRepeat, Bytes{0xAA}, true, &inUse, table.get()), 0u);
        EXPECT_EQ(inUse, st.predefinedTable);  // kept as it was
    }
}

// Reference executor: byte-by-byte, with its own copy of the repeat rules.
struct Reference {
    Bytes out;
    uint32_t rep[3] = {1, 4, 8};
    bool apply(const Bytes& lits, const std::vector<Seq>& seqs) {
        size_t lit = 0;
        for (const Seq& s : seqs) {
            uint32_t off;
            if (s.offsetValue > 3) {
                off = s.offsetValue - 3;
                rep[2] = rep[1]; rep[1] = rep[0]; rep[0] = off;
            } else {
                unsigned const idx = s.offsetValue - 1 + (s.litLength == 0);
                if (idx == 0) off = rep[0];
                else {
                    off = idx == 3 ? rep[0] - 1 : rep[idx];
                    if (!off) off = 1;
                    if (idx >= 2) rep[2] = rep[1];
                    rep[1] = rep[0];
                    rep[0] = off;
                }
            }
            for (uint32_t i = 0; i < s.litLength; ++i) out.push_back(lits.at(lit++));
            if (off > out.size()) return false;
            for (uint32_t i = 0; i < s.matchLength; ++i) out.push_back(out[out.size() - off]);
        }
        out.insert(out.end(), lits.begin() + lit, lits.end());
        return true;
    }
};

// Random sequences with short and long offsets, long lengths and repeat
// offsets, in compressed, predefined and repeat modes, with the output room
// tight (careful execution at the end) or generous (wide copies throughout).
TEST(Sequences, RandomBlocksMatchTheReferenceExecutor) {
    std::mt19937 rng(2024);
    // Distributions over every literal-length and match-length code and offset
    // codes 0..21; fixTotal tops up code 0 so that each fills its table.
    std::vector<int16_t> const llCounts = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                           4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2, 1, 1, 1, 1};
    auto fixTotal = [](std::vector<int16_t> c, unsigned log) {
        int sum = 0;
        for (int16_t x : c) sum += x < 0 ? 1 : x;
        c[0] = int16_t(c[0] + ((1 << log) - sum));
        return c;
    };
    StreamCoding const llC = compressed(fixTotal(llCounts, 7), 7);
    StreamCoding const ofC = compressed(fixTotal(std::vector<int16_t>(22, 2), 6), 6);  // codes 0..21
    StreamCoding const mlC = compressed(fixTotal(std::vector<int16_t>(53, 1), 7), 7);
    for (int round = 0; round < 60; ++round) {
        bool const tight = round % 2;
        int const modeChoice = round % 3;
        Reference ref;
        Frame f;
        for (int blockNo = 0; blockNo < 3; ++blockNo) {
            size_t const nbSeq = 1 + rng() % 300;
            std::vector<Seq> seqs;
            Bytes lits;
            size_t produced = ref.out.size();
            for (size_t i = 0; i < nbSeq; ++i) {
                uint32_t ll = rng() % 4 == 0 ? 0 : (rng() % 8 == 0 ? rng() % 300 : rng() % 20);
                if (produced + ll == 0) ll = 1;
                uint32_t const ml = rng() % 6 == 0 ? 3 + rng() % 1000 : 3 + rng() % 30;
                uint32_t ov;
                size_t const avail = produced + ll;
                unsigned const kind = rng() % 5;
                if (kind < 2 && ref.rep[0] <= avail && ref.rep[1] <= avail && ref.rep[2] <= avail && avail > 8)
                    ov = 1 + rng() % 3;
                else {
                    uint32_t const maxOff = uint32_t(std::min<size_t>(avail, (1u << 21) - 4));
                    uint32_t const off = kind == 2 ? 1 + rng() % std::min<uint32_t>(maxOff, 16) : 1 + rng() % maxOff;
                    ov = off + 3;
                }
                for (uint32_t k = 0; k < ll; ++k) lits.push_back(uint8_t('a' + rng() % 26));
                Seq const s{ll, ml, ov};
                // Keep the reference honest: skip a repeat that would reach before the start.
                Reference probe = ref;
                if (!probe.apply(Bytes(lits.end() - ll, lits.end()), {s})) {
                    lits.erase(lits.end() - ll, lits.end());
                    continue;
                }
                seqs.push_back(s);
                produced = probe.out.size();
                ref = probe;
            }
            size_t const trailing = rng() % 40;
            for (size_t k = 0; k < trailing; ++k) lits.push_back(uint8_t('A' + rng() % 26));
            ref.out.insert(ref.out.end(), lits.end() - trailing, lits.end());
            if (seqs.empty()) continue;
            StreamCoding ll = llC, of = ofC, ml = mlC;
            if (modeChoice == 1) ll = of = ml = predefined();
            if (modeChoice == 2 && blockNo > 0) { ll = repeated(llC); of = repeated(ofC); ml = repeated(mlC); }
            Bytes const block = rawLiterals(lits) + sequencesSection(seqs, ll, of, ml, rng() % 2);
            size_t const expected = ref.out.size() - f.pos;
            size_t const cap = tight ? expected : SIZE_MAX;
            ASSERT_EQ(f.block(block, cap), expected) << "round " << round << " block " << blockNo;
            ASSERT_EQ(f.text(), ref.out) << "round " << round << " block " << blockNo;
            ASSERT_EQ(f.reps(), (std::vector<uint32_t>{ref.rep[0], ref.rep[1], ref.rep[2]}));
        }
    }
}

// Every short offset with every length up to 80, through the wide copies and
// through the careful path; both must repeat the pattern byte by byte.
TEST(Sequences, ShortOffsetsKeepByteByByteMeaning) {
    for (uint32_t off = 1; off <= 40; ++off) {
        for (uint32_t ml = 3; ml <= 80; ++ml) {
            Bytes lits;
            for (uint32_t i = 0; i < off; ++i) lits.push_back(uint8_t('A' + i));
            Bytes expected = lits;
            for (uint32_t i = 0; i < ml; ++i) expected.push_back(expected[expected.size() - off]);
            Bytes const block = rawLiterals(lits) + sequencesSection({newOffset(off, ml, off)}, predefined(), predefined(), predefined());
            for (bool tight : {false, true}) {
                Frame f;
                ASSERT_EQ(f.block(block, tight ? expected.size() : SIZE_MAX), expected.size()) << off << " " << ml;
                ASSERT_EQ(f.text(), expected) << "offset " << off << " length " << ml << (tight ? " tight" : "");
            }
        }
    }
}

// Matches reaching into the previous segment (a dictionary or an older part
// of an output ring), including ones that continue into the current segment.
TEST(Sequences, MatchesIntoThePreviousSegment) {
    Bytes dict = bytesOf("0123456789abcdefghijklmnopqrstuvwxyz");
    for (bool cold : {false, true}) {
        Frame f;
        f.ds->segmentStart = f.ds->virtualBase = dict.data();
        f.ds->historyEnd = f.ds->oldSegmentEnd = dict.data() + dict.size();
        f.ds->dictionaryCold = cold;
        std::vector<Seq> const seqs = {
            newOffset(2, 5, 12),    // "XY" then 5 bytes from the dictionary's tail: 'qrstu'
            newOffset(0, 40, 40),   // starts in the dictionary and runs into the current segment
            newOffset(1, 4, 100),   // before all history: refused below
        };
        Bytes const good = rawLiterals(bytesOf("XYZ")) + sequencesSection({seqs[0], seqs[1]}, predefined(), predefined(), predefined());
        ASSERT_EQ(f.block(good), 2u + 5 + 40 + 1);
        Bytes expected = bytesOf("XY");
        Bytes all = dict + expected;
        for (int i = 0; i < 5; ++i) all.push_back(all[all.size() - 12]);
        for (int i = 0; i < 40; ++i) all.push_back(all[all.size() - 40]);
        all.push_back('Z');
        EXPECT_EQ(f.text(), Bytes(all.begin() + dict.size(), all.end()));
        EXPECT_FALSE(f.ds->dictionaryCold);
        Bytes const tooFar = rawLiterals(bytesOf("Q")) + sequencesSection({newOffset(1, 4, 200)}, predefined(), predefined(), predefined());
        EXPECT_EQ(f.block(tooFar), VORN_ERROR(errCorruptData));
    }
}

// The prefetching pass (cold dictionary, or a window above 2 MiB whose offset
// table favours long offsets) decodes exactly like the plain one.
TEST(Sequences, PrefetchingPassGivesTheSameOutput) {
    std::vector<int16_t> of(32, 0);
    for (int c = 0; c < 32; ++c) of[c] = c > 22 ? 6 : 2;  // cells with > 22 extra bits: 54 of 128
    int sum = 0;
    for (int16_t x : of) sum += x;
    of[3] = int16_t(of[3] + (128 - sum));
    std::vector<Seq> seqs;
    Bytes lits;
    for (int i = 0; i < 50; ++i) {
        seqs.push_back(newOffset(3, 3 + i % 7, 1 + (i * 7) % (3 * (i + 1))));
        lits = lits + bytesOf("abc");
    }
    Bytes const block = rawLiterals(lits) + sequencesSection(seqs, predefined(), compressed(of, 7), predefined());
    Frame plain(1 << 20);
    ASSERT_FALSE(vorn::isError(plain.block(block)));
    // 4 MiB is past the prefetching threshold, 32 MiB far past it; 50
    // sequences take more than one batch.
    for (uint64_t window : {uint64_t(1) << 22, uint64_t(1) << 25}) {
        Frame big(window);
        ASSERT_EQ(big.block(block), plain.pos) << window;
        EXPECT_EQ(big.text(), plain.text()) << window;
    }
}

}  // namespace
