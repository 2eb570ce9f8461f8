// decompress_blocks_test - compressed blocks through the streaming context: history across blocks, ring wraps, dictionaries, frame boundaries.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/decompress_context.h"
#include "support/block_builder.h"
#include "support/frame_builder.h"

using namespace vorn;
using vorn::test::Bytes;
using vorn::test::FrameBuilder;
using vorn::test::concat;
using blocktest::operator+;

namespace {

constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

struct DStreamDeleter {
    void operator()(VORN_DStream* ds) const { VORN_freeDStream(ds); }
};
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

Bytes hex(const char* s) {
    Bytes out;
    unsigned v = 0;
    int n = 0;
    for (; *s; ++s) {
        char const c = *s;
        if (c == ' ') continue;
        v = v * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (++n == 2) { out.push_back(uint8_t(v)); v = 0; n = 0; }
    }
    return out;
}
Bytes str(const char* s) { return vorn::test::bytesOf(s); }

// Decodes `in` (fed inChunk bytes per call, outChunk of output room per call)
// with a context that has `dict` loaded; returns 0 or the first error.
size_t decode(const Bytes& in, Bytes* out, size_t inChunk, size_t outChunk, const Bytes& dict = {}) {
    DStreamPtr ds(VORN_newDStream());
    if (!dict.empty()) {
        size_t const r = VORN_DCtx_loadDictionary(ds.get(), dict.data(), dict.size());
        if (isError(r)) return r;
    }
    out->clear();
    Bytes buf(outChunk);
    size_t pos = 0;
    for (size_t calls = 0; calls < 50000000; ++calls) {
        VORN_InputRange input{in.data() + pos, std::min(inChunk, in.size() - pos), 0};
        VORN_OutputRange output{buf.data(), outChunk, 0};
        size_t const r = VORN_decodeStream(ds.get(), &output, &input);
        if (isError(r)) return r;
        out->insert(out->end(), buf.begin(), buf.begin() + output.pos);
        pos += input.pos;
        if (r == 0 && pos == in.size()) return 0;
    }
    return err(errGeneric);
}

// Every way of feeding the stream: one byte per call, small pieces, whole
// (the shortcut when the output has room).
void expectDecodes(const Bytes& stream, const Bytes& expected, const Bytes& dict = {}) {
    for (size_t inChunk : {size_t(1), size_t(5), size_t(1) << 30})
        for (size_t outChunk : {size_t(1), size_t(64), expected.size() + 1}) {
            Bytes out;
            ASSERT_EQ(decode(stream, &out, inChunk, outChunk, dict), 0u) << inChunk << "/" << outChunk;
            ASSERT_EQ(out, expected) << inChunk << "/" << outChunk;
        }
}

void expectFails(const Bytes& stream, size_t error, const Bytes& dict = {}, size_t room = 1 << 20) {
    for (size_t inChunk : {size_t(1), size_t(1) << 30}) {
        Bytes out;
        EXPECT_EQ(decode(stream, &out, inChunk, room, dict), error) << "input pieces of " << inChunk;
    }
}

// ------------------------------------------------------------ worked blocks

TEST(DecodeBlocks, WorkedBlockExamplesInFrames) {
    struct Case {
        const char* name;
        Bytes block;
        Bytes expected;
    };
    const Case cases[] = {
        {"raw literals, RLE modes", hex("20 61 62 63 64 01 54 04 02 01 07"), str("abcdabcd")},
        {"raw literals, predefined modes", hex("20 61 62 63 64 01 00 00 C0 81 23 02"), str("abcdabcd")},
        {"one Huffman stream", hex("32 00 01 82 11 20 68 00"), hex("03 02 00")},
        {"four Huffman streams", hex("A6 40 03 82 11 20 01 00 01 00 01 00 68 27 55 08 00"),
         hex("03 02 00 01 03 03 02 02 02 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool checksum : {false, true}) {
            FrameBuilder f({.contentSize = c.expected.size(), .singleSegment = true, .checksum = checksum});
            expectDecodes(f.compressed(c.block, c.expected, true).build(), c.expected);
        }
    }
}

TEST(DecodeBlocks, RepeatOffsetsCarryFromBlockToBlock) {
    // abcdefghabcd (list 8, 1, 4), then abcabc (list 3, 4, 8), then XabcYabc (list 8, 4, 3).
    Bytes const b1 = concat({hex("40"), str("abcdefgh"), hex("01 54 08 03 01 0B")});
    Bytes const b2 = hex("00 02 54 00 01 00 05");
    Bytes const b3 = hex("10 58 59 02 54 01 01 00 05");
    Bytes const expected = str("abcdefghabcdabcabcXabcYabc");
    for (bool knownSize : {false, true}) {
        FrameBuilder f(knownSize ? vorn::test::HeaderFields{.contentSize = 26, .checksum = true}
                                 : vorn::test::HeaderFields{.windowDescriptor = 0x00, .checksum = true});
        Bytes const frame =
            f.compressed(b1, str("abcdefghabcd")).compressed(b2, str("abcabc")).compressed(b3, str("XabcYabc"), true).build();
        ASSERT_EQ(f.content(), expected);
        expectDecodes(frame, expected);
    }
    // A following frame starts again from 1, 4, 8 and without tables to repeat.
    Bytes const first = FrameBuilder({.contentSize = 12}).compressed(b1, str("abcdefghabcd"), true).build();
    // Literal length 4, offset value 2: rep1, which is 4 at frame start (it
    // would be 1 if the first frame's list 8, 1, 4 carried over).
    Bytes const second = FrameBuilder({.contentSize = 8})
                             .compressed(concat({hex("20"), str("wxyz"), hex("01 54 04 01 01 02")}), str("wxyzwxyz"), true)
                             .build();
    expectDecodes(concat({first, second}), str("abcdefghabcdwxyzwxyz"));
}

TEST(DecodeBlocks, NothingCarriesOverAFrameBoundary) {
    Bytes const first = FrameBuilder({.contentSize = 8})
                            .compressed(hex("20 61 62 63 64 01 54 04 02 01 07"), str("abcdabcd"), true)
                            .build();
    // Repeat modes in the first block of the next frame.
    Bytes const repeatModes = FrameBuilder({.contentSize = 8})
                                  .compressed(hex("20 61 62 63 64 01 FC 07"), str("abcdabcd"), true)
                                  .build();
    expectFails(concat({first, repeatModes}), err(errCorruptData));
    // Treeless literals at the start of the next frame (after a frame with a Huffman table).
    Bytes const withTree = FrameBuilder({.contentSize = 3}).compressed(hex("32 00 01 82 11 20 68 00"), hex("03 02 00"), true).build();
    Bytes const treeless = FrameBuilder({.contentSize = 3}).compressed(hex("33 00 01 68 00"), hex("03 02 00"), true).build();
    expectFails(concat({withTree, treeless}), err(errDictionaryCorrupt));
    // A match reaching before the frame's first byte: the previous frame is not history.
    Bytes const reachBack = FrameBuilder({.contentSize = 6})
                                .compressed(concat({hex("10"), str("xy"), hex("01 54 02 03 01 00 01")}), {}, true)
                                .build();  // literal length 2, offset 5, match 4
    expectFails(concat({first, reachBack}), err(errCorruptData));
    // A skippable frame between two compressed frames changes nothing.
    Bytes out;
    expectDecodes(concat({first, vorn::test::skippableFrame(str("user data")), first}), str("abcdabcdabcdabcd"));
}

TEST(DecodeBlocks, ChecksumAndContentSizeAreVerifiedAfterCompressedBlocks) {
    Bytes const block = hex("20 61 62 63 64 01 54 04 02 01 07");
    FrameBuilder good({.contentSize = 8, .checksum = true});
    good.compressed(block, str("abcdabcd"), true);
    expectFails(good.build(vorn::test::checksumOf(str("abcdabce"))), err(errChecksumMismatch));
    expectFails(FrameBuilder({.contentSize = 9}).compressed(block, {}, true).build(), err(errCorruptData));
    // Content beyond the recorded size: piecewise the ring (sized to the
    // recorded content) has no room; whole, the final count differs.
    Bytes const longer = FrameBuilder({.contentSize = 7}).compressed(block, {}, true).build();
    Bytes out;
    EXPECT_EQ(decode(longer, &out, 1, 1000), err(errDestinationTooSmall));
    EXPECT_EQ(decode(longer, &out, 1000, 1000), err(errCorruptData));
}

// ------------------------------------------------------- ring wraps and long matches

// A reference executor: appends literals and byte-by-byte match copies.
struct Reference {
    Bytes out;
    void literals(const Bytes& l) { out.insert(out.end(), l.begin(), l.end()); }
    void match(size_t offset, size_t length) {
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - offset]);
    }
};

TEST(DecodeBlocks, MatchesReachAcrossTheRingWrap) {
    // 1 KiB window: the ring holds 1024 + 1024 + 64 bytes and wraps every
    // couple of blocks. Each compressed block has a few literals and matches
    // reaching up to the full window back, so sources fall into the previous
    // segment and straddle its end.
    std::mt19937 rng(5);
    FrameBuilder f({.windowDescriptor = 0x00, .checksum = true});
    Reference ref;
    Bytes seed(1000);
    for (auto& b : seed) b = uint8_t(rng());
    f.raw(seed);
    ref.literals(seed);
    for (int blk = 0; blk < 60; ++blk) {
        std::vector<blocktest::Seq> seqs;
        Bytes lits;
        size_t const before = ref.out.size();
        size_t produced = 0;
        for (int s = 0; s < 4; ++s) {
            Bytes l(1 + rng() % 20);
            for (auto& b : l) b = uint8_t(rng());
            ref.literals(l);
            lits.insert(lits.end(), l.begin(), l.end());
            size_t const offset = 1 + rng() % 1024;
            size_t const length = 3 + rng() % 200;
            ref.match(offset, length);
            seqs.push_back(blocktest::newOffset(uint32_t(l.size()), uint32_t(length), uint32_t(offset)));
            produced += l.size() + length;
        }
        ASSERT_LE(produced, 1024u);
        Bytes const block = blocktest::rawLiterals(lits) +
                            blocktest::sequencesSection(seqs, blocktest::predefined(), blocktest::predefined(),
                                                        blocktest::predefined());
        f.compressed(block, Bytes(ref.out.begin() + before, ref.out.end()));
        if (blk % 7 == 3) {  // raw and RLE blocks in between move the wrap point
            Bytes r(1 + rng() % 900);
            for (auto& b : r) b = uint8_t(rng());
            f.raw(r);
            ref.literals(r);
            f.rle(uint8_t(blk), 1 + rng() % 1000);
            ref.out.resize(f.content().size(), uint8_t(blk));
        }
    }
    f.raw("", true);
    ASSERT_EQ(f.content(), ref.out);
    Bytes const frame = f.build();
    for (size_t inChunk : {size_t(1), size_t(3), size_t(777), size_t(1) << 30})
        for (size_t outChunk : {size_t(1), size_t(100), size_t(1) << 20}) {
            Bytes out;
            ASSERT_EQ(decode(frame, &out, inChunk, outChunk), 0u) << inChunk << "/" << outChunk;
            ASSERT_EQ(out, ref.out) << inChunk << "/" << outChunk;
        }
    // With the size recorded and everything at hand, the shortcut decodes it in place.
    FrameBuilder sized({.contentSize = ref.out.size(), .windowDescriptor = 0x00});
    Bytes const body(frame.begin() + 6, frame.end() - 4);  // blocks of the frame above
    Bytes const sizedFrame = concat({vorn::test::frameHeader({.contentSize = ref.out.size(), .windowDescriptor = 0x00}), body});
    Bytes out(ref.out.size());
    EXPECT_EQ(VORN_decompress(out.data(), out.size(), sizedFrame.data(), sizedFrame.size()), ref.out.size());
    EXPECT_EQ(out, ref.out);
}

// ------------------------------------------------------------- dictionaries

const Bytes kStructuredDict = concat({hex("37 A4 30 EC 07 00 00 00 82 11 20 10 3F 10 3F 10 3F"),
                                      hex("01 00 00 00 04 00 00 00 08 00 00 00"), str("ABCDEFGHIJKLMNOP")});

TEST(DecodeBlocks, WorkedDictionaryFrame) {
    Bytes const frame = hex("28 B5 2F FD 21 07 06 4D 00 00 23 40 00 0D 01 FC 38 C6 08");
    expectDecodes(frame, hex("03 4A 4B 4C 4D 02"), kStructuredDict);
    // The same block in a frame that names no dictionary: tables and offsets
    // still come from the loaded one.
    Bytes const unnamed = hex("28 B5 2F FD 20 06 4D 00 00 23 40 00 0D 01 FC 38 C6 08");
    expectDecodes(unnamed, hex("03 4A 4B 4C 4D 02"), kStructuredDict);
    // Without a dictionary the treeless section has no table.
    expectFails(unnamed, err(errDictionaryCorrupt));
    // Twice in a row: every frame starts from the dictionary again.
    expectDecodes(concat({frame, unnamed}), hex("03 4A 4B 4C 4D 02 03 4A 4B 4C 4D 02"), kStructuredDict);
}

TEST(DecodeBlocks, MatchesReachIntoARawDictionary) {
    Bytes const dict = str("0123456789 raw dictionary content: the last ten: QRSTUVWXYZ");
    // No literals, one sequence: offset 10 from the frame start, length 10.
    auto frameWithMatch = [](size_t offset, size_t length) {
        std::vector<blocktest::Seq> seqs{blocktest::newOffset(0, uint32_t(length), uint32_t(offset))};
        Bytes const block = blocktest::rawLiterals({}) + blocktest::sequencesSection(seqs, blocktest::predefined(),
                                                                                      blocktest::predefined(),
                                                                                      blocktest::predefined());
        return FrameBuilder({.contentSize = length, .checksum = true}).compressed(block, {}, true);
    };
    FrameBuilder f = frameWithMatch(10, 10);
    Bytes const expected = str("QRSTUVWXYZ");
    expectDecodes(f.build(vorn::test::checksumOf(expected)), expected, dict);
    // A match that starts in the dictionary and runs on into the frame's own output.
    FrameBuilder g = frameWithMatch(4, 12);
    Bytes const expected2 = str("WXYZWXYZWXYZ");
    expectDecodes(g.build(vorn::test::checksumOf(expected2)), expected2, dict);
    // The whole dictionary is reachable, one byte further is not.
    FrameBuilder h = frameWithMatch(dict.size(), 3);
    expectDecodes(h.build(vorn::test::checksumOf(str("012"))), str("012"), dict);
    FrameBuilder k = frameWithMatch(dict.size() + 1, 3);
    expectFails(k.build(), err(errCorruptData), dict);
    // Without the dictionary nothing precedes the frame.
    FrameBuilder m = frameWithMatch(1, 3);
    expectFails(m.build(), err(errCorruptData));
}

}  // namespace
