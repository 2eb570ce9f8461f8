// block_compress_test - block compression: the block content against the decoder, the raw / RLE
// fallbacks, the block-state swap, and whole frames at the fast levels decoded by the library.
#include <gtest/gtest.h>

#include <memory>

#include "common/error_private.h"
#include "compress/block_compress.h"
#include "compress/compress_context.h"
#include "compress/compress_params.h"
#include "compress/sequence_streams.h"
#include "vorn.h"
#include "support/block_decoder_bridge.h"
#include "support/frame_walk.h"
#include "support/match_test_data.h"
#include "support/sequence_fixture.h"

using namespace vorn;
using namespace vorn::test;
using Bytes = std::vector<uint8_t>;

namespace {

alignas(8) uint8_t gScratch[6144];

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// ------------------------------------------------------------------ block content

// One sequence after the raw literals abcd: literal length 4, offset value 7 (distance 4), match
// length 4. A single sequence takes the predefined tables (modes byte 00).
TEST(EncodeBlockContent, OneSequenceExample) {
    StoreBuffers sb(8, 64);
    Bytes const lits = text("abcd");
    sb.addLiterals(lits.data(), 4);
    sb.add({4, 4, 7});
    BlockStates st;
    Bytes out(64);
    size_t const n =
        encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(), out.size(), gScratch, 6144);
    ASSERT_FALSE(isError(n));
    out.resize(n);
    EXPECT_EQ(out, (Bytes{0x20, 'a', 'b', 'c', 'd', 0x01, 0x00, 0x07, 0x8E, 0x08}));
    BlockDecoderBridge decoder;
    ASSERT_EQ(decoder.decode(out), 8u);
    EXPECT_EQ(decoder.output(), text("abcdabcd"));
}

// The count field after an empty raw literals section (one byte 00): 1, 2 or 3 bytes. Every
// sequence copies 3 bytes from 4 back in a history; the decoder must rebuild them all.
TEST(EncodeBlockContent, SequenceCountField) {
    const std::pair<size_t, Bytes> cases[] = {
        {127, {0x7F}}, {128, {0x80, 0x80}}, {0x7F00, {0xFF, 0x00, 0x00}}, {0x7F00 + 257, {0xFF, 0x01, 0x01}}};
    Bytes const history = text("0123456789abcdef");
    for (auto const& [count, field] : cases) {
        StoreBuffers sb(count, 16);
        ReferenceExecutor ref;
        ref.history = history;
        for (size_t i = 0; i < count; ++i) {
            sb.add({0, 3, 7});
            ref.apply({0, 3, 7}, history.data());  // no literals
        }
        BlockStates st;
        Bytes out(1 << 16);
        size_t const n = encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(), out.size(),
                                            gScratch, 6144);
        ASSERT_FALSE(isError(n)) << count;
        EXPECT_EQ(out[0], 0x00) << count;
        EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 1 + ptrdiff_t(field.size())), field) << count;
        BlockDecoderBridge decoder(1 << 20, &history);
        ASSERT_EQ(decoder.decode(out.data(), n), 3 * count) << count;
        EXPECT_TRUE(decoder.output() == ref.out) << count;
    }
}

// A block of literals only: the count byte 0 ends it, and the sequence tables in force stay the
// previous block's (tables and repeat modes alike).
TEST(EncodeBlockContent, LiteralsOnlyKeepsTheSequenceTables) {
    BlockStates st;
    // Leave tables from a first block with many sequences.
    {
        StoreBuffers sb;
        ReferenceExecutor ref;
        generateSequences({2000, 10, 30, 20, 5000, 12}, 9, sb, ref);
        Bytes out(1 << 17);
        ASSERT_FALSE(isError(encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(),
                                                out.size(), gScratch, 6144)));
        st.swap();
    }
    ASSERT_EQ(st.prev->litLengths.repeatMode, repeatCheck);
    std::memset(&st.next->litLengths, 0x5A, sizeof st.next->litLengths);
    std::memset(&st.next->offsets, 0x5A, sizeof st.next->offsets);
    std::memset(&st.next->matchLengths, 0x5A, sizeof st.next->matchLengths);
    StoreBuffers sb;
    Bytes const lits = text("only literals, no sequence at all");
    sb.addLiterals(lits.data(), lits.size());
    Bytes out(256);
    size_t const n =
        encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(), out.size(), gScratch, 6144);
    ASSERT_EQ(n, 1 + lits.size() + 2);  // raw literals header (2 bytes for 34 literals), literals, count
    EXPECT_EQ(out[n - 1], 0x00);
    EXPECT_EQ(std::memcmp(&st.next->litLengths, &st.prev->litLengths, sizeof st.prev->litLengths), 0);
    EXPECT_EQ(std::memcmp(&st.next->offsets, &st.prev->offsets, sizeof st.prev->offsets), 0);
    EXPECT_EQ(std::memcmp(&st.next->matchLengths, &st.prev->matchLengths, sizeof st.prev->matchLengths), 0);
}

// Offset codes of 29 and more rule the predefined offset table out, however few the sequences;
// code 28 is still in it.
TEST(EncodeBlockContent, FarOffsetsNeverUseThePredefinedTable) {
    const std::pair<uint32_t, unsigned> cases[] = {{(1u << 28) + 5, seqmode::modePredefined},
                                                   {(1u << 29) + 5, seqmode::modeCompressed}};
    for (auto const& [ov, offsetMode] : cases) {
        StoreBuffers sb(8, 64);
        Bytes const lits = text("abcdefgh");
        sb.addLiterals(lits.data(), 8);
        sb.add({4, 4, ov});
        sb.add({4, 4, 7});
        BlockStates st;
        Bytes out(64);
        size_t const n = encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, true}, out.data(), out.size(),
                                            gScratch, 6144);
        ASSERT_FALSE(isError(n));
        unsigned const modes = out[1 + 8 + 1];
        EXPECT_EQ(modes >> 6, unsigned(seqmode::modePredefined)) << ov;  // two sequences: predefined
        EXPECT_EQ((modes >> 4) & 3, offsetMode) << ov;
        size_t const read = readSequenceTable(CodeStream::offsets, offsetMode, out.data() + 11, n - 11, false);
        EXPECT_FALSE(isError(read)) << ov;
        EXPECT_EQ(read > 0, offsetMode == seqmode::modeCompressed) << ov;
    }
}

// A new table description starting within the block's last 3 bytes makes the block raw: four
// sequences with one literal-length code and one offset code without extra bits (one-cell
// tables) and match-length codes 0, 0, 0, 1, for which the slower strategies prefer a table of
// their own (2 bytes) over the predefined one; the stream after it is a single byte.
TEST(EncodeBlockContent, DescriptionTooCloseToTheEndMeansRaw) {
    StoreBuffers sb(8, 64);
    Bytes const lits = text("wxyzabcdefgh");
    sb.addLiterals(lits.data(), 4);
    for (uint32_t m : {3u, 3u, 3u, 4u}) sb.add({1, m, 1});
    BlockStates st;
    Bytes out(64);
    size_t const slow =
        encodeBlockContent(sb.store, *st.prev, *st.next, {5, false, false}, out.data(), out.size(), gScratch, 6144);
    EXPECT_EQ(slow, 0u);
    // The fast rules take the predefined table for so few sequences: a regular block.
    size_t const fast =
        encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(), out.size(), gScratch, 6144);
    ASSERT_FALSE(isError(fast));
    EXPECT_GT(fast, 0u);
}

TEST(EncodeBlockContent, TooSmallOutputIsAnError) {
    StoreBuffers sb;
    ReferenceExecutor ref;
    generateSequences({500, 10, 30, 20, 5000, 12}, 4, sb, ref);
    BlockStates st;
    Bytes big(1 << 16);
    size_t const full =
        encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, big.data(), big.size(), gScratch, 6144);
    ASSERT_FALSE(isError(full));
    for (size_t cap : {size_t(0), size_t(3), full / 2, full - 1}) {
        Bytes out(cap);
        EXPECT_EQ(encodeBlockContent(sb.store, *st.prev, *st.next, {1, false, false}, out.data(), cap, gScratch, 6144),
                  VORN_ERROR(errDestinationTooSmall))
            << cap;
    }
}

// ------------------------------------------------------------------ through a context

Bytes compressFrame(const Bytes& src, int level) {
    Bytes out(VORN_maxCompressedSize(src.size()) + 64);
    size_t const n = VORN_compress(out.data(), out.size(), src.data(), src.size(), level);
    EXPECT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
    out.resize(VORN_isErrorResult(n) ? 0 : n);
    return out;
}

Bytes decompressFrame(const Bytes& frame, size_t size) {
    Bytes out(size + 1);
    size_t const n = VORN_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
    out.resize(VORN_isErrorResult(n) ? 0 : n);
    return out;
}

// Streaming decoder with small output steps.
Bytes decodeStreamed(const Bytes& frame) {
    VORN_DStream* ds = VORN_newDStream();
    Bytes out, buf(4099);
    VORN_InputRange in{frame.data(), frame.size(), 0};
    for (;;) {
        VORN_OutputRange o{buf.data(), buf.size(), 0};
        size_t const r = VORN_decodeStream(ds, &o, &in);
        EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(o.pos));
        if (VORN_isErrorResult(r) || (r == 0 && o.pos < buf.size())) break;
    }
    VORN_freeDStream(ds);
    return out;
}

constexpr int kLevels[] = {-131072, -100, -5, -1, 1, 2};

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> syntheticInputs() {
    size_t const big = scaled(300000);
    Bytes random = randomBytes(scaled(200000), 1);
    Bytes longLiterals = randomBytes(70000, 2);  // a literal run above 65535 before a match
    longLiterals.insert(longLiterals.end(), longLiterals.begin(), longLiterals.begin() + 5000);
    Bytes period17;
    for (size_t i = 0; i < big; ++i) period17.push_back(uint8_t("abcdefghijklmnopq"[i % 17]));
    Bytes chunked;  // a 1000-byte random chunk repeated: matches longer than 65535 across blocks
    Bytes const chunk = randomBytes(1000, 3);
    while (chunked.size() < big) chunked.insert(chunked.end(), chunk.begin(), chunk.end());
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"six bytes", text("abcabc")},
        {"seven equal", Bytes(7, 'q')},
        {"tiny text", text("tiny text, tiny text, tiny text!")},
        {"all equal", Bytes(big, 0x61)},
        {"random", random},
        {"period 17", period17},
        {"long literal run", longLiterals},
        {"repeated chunk", chunked},
        {"phrases", phraseSoup(big, 4)},
        {"random then equal", concatBytes({randomBytes(131072, 5), Bytes(131072 + 7, 0)})},
    };
}

TEST(FastLevels, SyntheticInputsRoundTrip) {
    for (const Input& in : syntheticInputs()) {
        for (int level : kLevels) {
            Bytes const frame = compressFrame(in.data, level);
            ASSERT_FALSE(frame.empty()) << in.name << " level " << level;
            EXPECT_TRUE(decompressFrame(frame, in.data.size()) == in.data) << in.name << " level " << level;
            EXPECT_LE(frame.size(), VORN_maxCompressedSize(in.data.size()) + 18) << in.name;
            // Same input, same level: same bytes.
            EXPECT_TRUE(compressFrame(in.data, level) == frame) << in.name << " level " << level;
        }
    }
}

// Each corpus file (a prefix under the sanitizers) at every fast level, decoded in one call and
// streamed; level 1 must really compress (compressed blocks, well below the raw size).
TEST(FastLevels, CorpusRoundTrip) {
    size_t const size = sanitizedRun() ? (size_t(1) << 19) : (size_t(4) << 20);
    // Level 1 stays below these shares of the raw size (about 0.42, 0.09, 0.63 and 0.11 today).
    const std::pair<const char*, double> files[] = {{"dickens", 0.45}, {"nci", 0.12}, {"ooffice", 0.66},
                                                    {"xml", 0.13}};
    for (auto const& [name, share] : files) {
        Bytes const src = corpusSlice(name, 0, size);
        if (src.empty()) GTEST_SKIP() << "corpus missing";
        for (int level : kLevels) {
            Bytes const frame = compressFrame(src, level);
            ASSERT_TRUE(decompressFrame(frame, src.size()) == src) << name << " level " << level;
            if (level == 1) {
                EXPECT_TRUE(decodeStreamed(frame) == src) << name;
                EXPECT_LT(double(frame.size()), double(src.size()) * share) << name;
                auto const w = walkFrame(frame);
                ASSERT_TRUE(w.ok);
                for (const WalkedBlock& b : w.blocks) EXPECT_EQ(b.type, 2u) << name;
            }
        }
    }
}

// Literals are Huffman-coded at levels 1 and 2 and stored raw at the negative levels (fast
// strategy with an acceleration).
TEST(FastLevels, LiteralsCompressedOnlyAtRegularLevels) {
    Bytes const src = corpusSlice("dickens", 0, 131072);
    if (src.empty()) GTEST_SKIP() << "corpus missing";
    for (int level : {-5, -1, 1, 2}) {
        Bytes const frame = compressFrame(src, level);
        auto const w = walkFrame(frame);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.blocks.size(), 1u);
        ASSERT_EQ(w.blocks[0].type, 2u) << level;
        unsigned const literalsType = frame[w.blocks[0].offset + 3] & 3;
        EXPECT_EQ(literalsType, level > 0 ? 2u : 0u) << level;
    }
}

// A 131072-byte run of one byte is an RLE block (4 bytes on the wire) when it is not the frame's
// first block; as the first block it is a compressed block.
TEST(FastLevels, EqualBlockIsRleExceptFirst) {
    Bytes const src(2 * 131072, 0x33);
    for (int level : {-1, 1}) {
        Bytes const frame = compressFrame(src, level);
        auto const w = walkFrame(frame);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.blocks.size(), 2u);
        EXPECT_EQ(w.blocks[0].type, 2u);
        EXPECT_EQ(w.blocks[1].type, 1u);
        EXPECT_EQ(w.blocks[1].size, 131072u);
        EXPECT_EQ(frame.size() - w.blocks[1].offset, 4u);
        EXPECT_TRUE(decompressFrame(frame, src.size()) == src);
    }
}

// ------------------------------------------------------------------ block states

class BlockStateSwap : public ::testing::Test {
protected:
    void SetUp() override {
        cctx = VORN_CCtx_create();
        params = VORN_RequestedParams_default();
        params.compressionLevel = 1;
        params.levelParams = VORN_resolveParams(&params, contentSizeUnknown, 0);
        ASSERT_EQ(VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, nullptr, &params, contentSizeUnknown, false),
                  0u);
        // The header first, so that every later call writes one block.
        ASSERT_FALSE(VORN_isErrorResult(VORN_frameContinue(cctx, out.data(), out.size(), nullptr, 0, true, false)));
    }
    void TearDown() override { VORN_CCtx_free(cctx); }
    // Writes one block (input kept alive in `inputs`, as the window refers to it); returns its
    // type and content.
    std::pair<unsigned, Bytes> block(Bytes data) {
        inputs.push_back(std::make_unique<Bytes>(std::move(data)));
        const Bytes& in = *inputs.back();
        size_t const n = VORN_frameContinue(cctx, out.data(), out.size(), in.data(), in.size(), true, false);
        EXPECT_FALSE(VORN_isErrorResult(n));
        uint32_t const h = out[0] | (out[1] << 8) | (out[2] << 16);
        return {(h >> 1) & 3, Bytes(out.begin() + 3, out.begin() + ptrdiff_t(n))};
    }
    VORN_CCtx* cctx = nullptr;
    VORN_RequestedParams params{};
    Bytes out = Bytes(1 << 18);
    std::vector<std::unique_ptr<Bytes>> inputs;
};

// A committed compressed block swaps the states: the new previous state carries the repeat
// offsets the decoder ends the block with. Raw and RLE blocks leave the previous state alone.
TEST_F(BlockStateSwap, CompressedBlocksCommitRawAndRleBlocksKeep) {
    // The last check compares a state whole, so the table bytes no block writes must have a
    // defined value too: both states start zeroed (the frame's reset values kept).
    for (BlockEntropyState* bs : {cctx->prevBlockState, cctx->nextBlockState}) {
        std::memset(static_cast<void*>(bs), 0, sizeof *bs);
        resetBlockEntropyState(*bs);
    }
    Bytes const textBlock = phraseSoup(100000, 8);
    BlockEntropyState* const before = cctx->prevBlockState;
    auto const [type, content] = block(textBlock);
    ASSERT_EQ(type, 2u);
    EXPECT_NE(cctx->prevBlockState, before);
    BlockDecoderBridge decoder(1 << 20, nullptr, 1 << 18);
    ASSERT_EQ(decoder.decode(content), textBlock.size());
    EXPECT_TRUE(decoder.output() == textBlock);
    // The fast strategy tracks the two most recent offsets (it never codes the third).
    auto const reps = decoder.repeatOffsets();
    EXPECT_EQ(reps[0], cctx->prevBlockState->repeatOffsets[0]);
    EXPECT_EQ(reps[1], cctx->prevBlockState->repeatOffsets[1]);
    EXPECT_EQ(cctx->prevBlockState->literals.repeatMode, repeatCheck);

    std::unique_ptr<BlockEntropyState> snapshot(new BlockEntropyState(*cctx->prevBlockState));
    BlockEntropyState* const committed = cctx->prevBlockState;
    EXPECT_EQ(block(randomBytes(50000, 3)).first, 0u);
    EXPECT_EQ(block(Bytes(5000, 'z')).first, 1u);
    EXPECT_EQ(block(Bytes(6, 'y')).first, 0u);
    EXPECT_EQ(cctx->prevBlockState, committed);
    EXPECT_EQ(std::memcmp(snapshot.get(), cctx->prevBlockState, sizeof(BlockEntropyState)), 0);
}

// An offset table trusted from a dictionary (repeatValid) is lowered to repeatCheck after the
// first block, whatever that block became: raw after an attempt, or raw without one because
// it is shorter than 7 bytes.
TEST_F(BlockStateSwap, TrustedOffsetTableLastsOneBlock) {
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"incompressible block", randomBytes(1000, 4)},
        {"6-byte block", Bytes{'a', 'b', 'c', 'a', 'b', 'c'}},
        {"1-byte block", Bytes{'q'}},
    };
    for (const Case& c : cases) {
        cctx->prevBlockState->offsets.repeatMode = repeatValid;
        EXPECT_EQ(block(c.data).first, 0u) << c.what;
        EXPECT_EQ(cctx->prevBlockState->offsets.repeatMode, repeatCheck) << c.what;
    }
}

// Unframed single blocks: output too small for the encoded form gives 0 (store raw) when the
// room holds the block itself, and errDestinationTooSmall otherwise.
TEST_F(BlockStateSwap, NoRoomMeansRawOrError) {
    struct Case {
        const char* what;
        Bytes src;
        size_t capacity;
        size_t result;
    };
    Bytes const noise = randomBytes(20000, 6);  // its raw literals section is larger than itself
    const Case cases[] = {
        {"text, 40 bytes of room", phraseSoup(20000, 5), 40, VORN_ERROR(errDestinationTooSmall)},
        {"noise, room for itself", noise, noise.size(), 0},
        {"noise, one byte less", noise, noise.size() - 1, VORN_ERROR(errDestinationTooSmall)},
    };
    for (const Case& c : cases) {
        VORN_CCtx_reset(cctx, resetStream);
        ASSERT_EQ(VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, nullptr, &params, contentSizeUnknown, false),
                  0u);
        Bytes room(c.capacity);
        EXPECT_EQ(VORN_frameContinue(cctx, room.data(), room.size(), c.src.data(), c.src.size(), false, false),
                  c.result)
            << c.what;
    }
}

}  // namespace
