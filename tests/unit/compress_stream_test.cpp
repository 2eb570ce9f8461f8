// compress_stream_test - VORN_compressStream2: directives, buffering, the circular input window, pledges, stage rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "common/qk64.h"
#include "compress/compress_context.h"
#include "support/frame_walk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the low byte of each mt19937 draw. The standard fixes that generator's sequence, so a seed
// gives the same bytes on every platform. Such data has practically nothing to match, which is why
// tests using it can often compare the walked content directly.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// Text-like data with long repeats, so later block compression has matches to find.
Bytes repetitiveBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // The distance is 1 to 4000 and copying starts at i = 5001, so the lowest index read is 5001 -
    // 4000 = 1001 and the highest is i - 1: already written, never below zero. Every position up
    // to 5000, and about one in four after that, gets a fresh letter.
    for (size_t i = 0; i < n; ++i) b[i] = (i > 5000 && rng() % 4 != 0) ? b[i - 1 - rng() % 4000] : uint8_t('a' + rng() % 26);
    return b;
}

// Owns one context for a scope. A failing ASSERT returns from the test at once, and the destructor
// still frees the context then. Tests pass the raw pointer c around, but ownership stays here.
struct Ctx {
    Ctx() : c(VORN_CCtx_create()) {}
    ~Ctx() { VORN_CCtx_free(c); }
    VORN_CCtx* c;
};

// Compresses src as a single End call. The buffer has the maximum compressed size, so one call
// must finish the frame and return 0. EXPECT is used because ASSERT needs a function returning
// void; after a failure the caller gets whatever op.pos covers.
Bytes oneShot(VORN_CCtx* cctx, const Bytes& src) {
    Bytes out(VORN_maxCompressedSize(src.size()));
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    size_t const r = VORN_compressStream2(cctx, &op, &ip, directiveEnd);
    EXPECT_EQ(r, 0u) << (VORN_isErrorResult(r) ? VORN_errorMessage(r) : "");
    out.resize(op.pos);
    return out;
}

TEST(CompressStream, OneCallWithAllInput) {
    Ctx ctx;
    Bytes const src = repetitiveBytes(300000, 1);
    Bytes out(VORN_maxCompressedSize(src.size()));
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), 0u);
    EXPECT_EQ(ip.pos, src.size());
    EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
    // Trimmed before the walk, so that comparing frameSize with out.size() also proves that no
    // bytes follow the frame.
    out.resize(op.pos);
    auto const w = vorn::test::walkFrame(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frameSize, out.size());
    // No size was pledged here. When a frame's first call is End, the input of that call is the
    // whole content, and its size goes into the header.
    EXPECT_EQ(w.info.contentSize, src.size());
    // The walked content is compared only if no block is compressed; with a compressed block the
    // test relies on the structural checks above.
    if (!w.hasCompressedBlock) { EXPECT_EQ(w.content, src); }
    // The context is ready for the next frame, and writes it the same way.
    EXPECT_EQ(oneShot(ctx.c, src), out);
}

TEST(CompressStream, OneByteOutputBufferDrainsOverManyCalls) {
    Bytes const src = repetitiveBytes(200000, 2);
    // Reference: the same buffered path, with room for everything in one go.
    Bytes expected(VORN_maxCompressedSize(src.size()));
    {
        Ctx ref;
        // Starting with Continue means the frame cannot take its size from an End call, so it is
        // pledged. The one-byte run below pledges the same size, otherwise the two headers could
        // differ.
        VORN_CCtx_setPledgedSrcSize(ref.c, src.size());
        VORN_OutputRange op{expected.data(), expected.size(), 0};
        VORN_InputRange ip{src.data(), src.size(), 0};
        ASSERT_EQ(VORN_compressStream2(ref.c, &op, &ip, directiveContinue), 0u);
        ASSERT_EQ(VORN_compressStream2(ref.c, &op, &ip, directiveEnd), 0u);
        expected.resize(op.pos);
    }
    Ctx ctx;
    VORN_CCtx_setPledgedSrcSize(ctx.c, src.size());
    Bytes got;
    VORN_InputRange ip{src.data(), src.size(), 0};
    // Starts at 1 only to enter the loop; after that r is the last return value, and 0 means the
    // frame is complete and fully drained.
    size_t r = 1, calls = 0;
    while (r != 0) {
        uint8_t byte = 0;
        VORN_OutputRange op{&byte, 1, 0};
        // The same ip goes into each call, so its pos carries on where the previous call stopped,
        // while the output range is new each time.
        r = VORN_compressStream2(ctx.c, &op, &ip, directiveEnd);
        ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        // A call may make progress without writing anything, so the byte counts only if pos moved.
        if (op.pos) got.push_back(byte);
        // Bounds the loop: a stream that stops making progress fails here after about ten calls
        // per expected byte instead of hanging the test run.
        ASSERT_LT(++calls, 10 * expected.size() + 100);
        // While bytes are still waiting, the call reports how many.
        if (r) { EXPECT_GT(r, 0u); }
    }
    EXPECT_EQ(ip.pos, src.size());
    // The room offered per call must not influence the frame: block boundaries and contents are
    // the same whether it leaves in one piece or byte by byte.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
}

TEST(CompressStream, ContinueBelowABlockBuffersEverything) {
    Ctx ctx;
    Bytes const src = randomBytes(1000, 3);
    Bytes out(4096);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue), 0u);
    // Not even the frame header is written while the input only fills the buffer.
    EXPECT_EQ(op.pos, 0u);
    EXPECT_EQ(ip.pos, src.size());
    VORN_FrameProgression const fp = VORN_CCtx_getFrameProgression(ctx.c);
    // Ingested counts bytes taken from the caller, consumed those already compressed. The 1000
    // buffered bytes show up in the first and not in the second, and no finished output is waiting
    // either.
    EXPECT_EQ(fp.ingested, 1000u);
    EXPECT_EQ(fp.consumed, 0u);
    EXPECT_EQ(VORN_CCtx_toFlushNow(ctx.c), 0u);
}

TEST(CompressStream, FlushWritesCompleteBlocksThenNothingMore) {
    Ctx ctx;
    Bytes const src = randomBytes(1000, 4);
    Bytes out(4096);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveFlush), 0u);
    size_t const afterFlush = op.pos;
    // Header (unknown size: 6 bytes) and one non-last block with everything so far.
    auto const w = vorn::test::walkFrame(out.data(), afterFlush);
    EXPECT_FALSE(w.ok);  // no last block yet
    // Six header bytes plus the three of a block header are the least a flushed block can take.
    ASSERT_GE(afterFlush, 9u);
    // Byte 6 is the first one after the frame header. Its low bit marks the last block and must be
    // clear, because more data may follow a flush.
    EXPECT_EQ(out[6] & 1, 0);
    VORN_FrameProgression const fp = VORN_CCtx_getFrameProgression(ctx.c);
    EXPECT_EQ(fp.consumed, 1000u);
    EXPECT_EQ(fp.produced, afterFlush);
    // A second flush with no new input writes nothing.
    VORN_InputRange none{nullptr, 0, 0};
    // A null pointer is accepted as input as long as its size is 0.
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &none, directiveFlush), 0u);
    EXPECT_EQ(op.pos, afterFlush);
    // End closes the frame with an empty last block.
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &none, directiveEnd), 0u);
    // Low bit set for the last block, all other bits zero because it has no content. The flush had
    // already sent the data in a non-last block, so End needs this extra one to close the frame.
    EXPECT_EQ(Bytes(out.begin() + afterFlush, out.begin() + op.pos), (Bytes{0x01, 0x00, 0x00}));
    auto const done = vorn::test::walkFrame(out.data(), op.pos);
    ASSERT_TRUE(done.ok);
    if (!done.hasCompressedBlock) { EXPECT_EQ(done.content, src); }
}

TEST(CompressStream, ExactlyOneBlockPledgedIsOneLastBlock) {
    Ctx ctx;
    // 1 << 17 is 131072, so the input below fills exactly one block and one window.
    VORN_CCtx_setParameter(ctx.c, VORN_c_windowLog, 17);
    Bytes const src = randomBytes(131072, 5);
    ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, src.size()), 0u);
    Bytes out(VORN_maxCompressedSize(src.size()) + 64);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    // A whole block with Continue stays buffered: it may still be the last one.
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue), 0u);
    EXPECT_EQ(ip.pos, src.size());
    EXPECT_EQ(op.pos, 0u);
    // The input is used up already; this call only tells the context that the buffered block is
    // the last. Had Continue written it out, the frame would need a second, empty block to end.
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), 0u);
    out.resize(op.pos);
    auto const w = vorn::test::walkFrame(out);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.blocks.size(), 1u);
    EXPECT_TRUE(w.blocks[0].last);
    EXPECT_EQ(w.content, src);
}

TEST(CompressStream, PledgeMismatchThenReset) {
    Bytes const src = randomBytes(1001, 6);
    Bytes out(8192);
    // One byte too few, one too many, and a pledge of zero, which is a real size and not the same
    // as contentSizeUnknown.
    struct { uint64_t pledged; size_t given; } const cases[] = {{1000, 999}, {1000, 1001}, {0, 1}};
    for (auto const& c : cases) {
        Ctx ctx;
        ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, c.pledged), 0u);
        VORN_OutputRange op{out.data(), out.size(), 0};
        VORN_InputRange ip{src.data(), c.given, 0};
        // Fed in two steps so the frame does not take the call's input as its size.
        size_t r = VORN_compressStream2(ctx.c, &op, &ip, directiveContinue);
        // Too much input may be refused by either call, too little only by End: after 999 of 1000
        // bytes Continue must still expect the missing one. The second call is skipped after an
        // error so that r keeps the first one.
        if (!VORN_isErrorResult(r)) r = VORN_compressStream2(ctx.c, &op, &ip, directiveEnd);
        EXPECT_EQ(r, VORN_ERROR(errSourceSizeWrong)) << c.pledged << " " << c.given;
        // The error sticks until the stream is reset.
        VORN_InputRange none{nullptr, 0, 0};
        EXPECT_TRUE(VORN_isErrorResult(VORN_compressStream2(ctx.c, &op, &none, directiveEnd)));
        // Reset forgets the pledge; the context is usable again.
        ASSERT_EQ(VORN_CCtx_reset(ctx.c, resetStream), 0u);
        Bytes const part(src.begin(), src.begin() + c.given);
        // Its length differs from the pledge in each case, so a pledge that survived the reset
        // would make this frame fail too.
        Bytes const frame = oneShot(ctx.c, part);
        auto const w = vorn::test::walkFrame(frame);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.info.contentSize, c.given);
        EXPECT_EQ(w.content, part);
    }
}

TEST(CompressStream, PositionsBeyondSizesAreRefused) {
    Ctx ctx;
    uint8_t buf[64];
    // Position 65 in a 64-byte buffer. The input range is valid, so the refusal can come only from
    // the output; the second pair below has it the other way round, with input position 5 of 4.
    VORN_OutputRange op{buf, sizeof buf, sizeof buf + 1};
    VORN_InputRange ip{buf, 0, 0};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), VORN_ERROR(errGeneric));
    VORN_OutputRange op2{buf, sizeof buf, 0};
    VORN_InputRange ip2{buf, 4, 5};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op2, &ip2, directiveEnd), VORN_ERROR(errGeneric));
}

// A directive other than continue, flush and end is refused before anything
// happens (it used to spin forever writing empty chunks), with or without
// workers, at frame start and mid-frame; the frame then goes on as if the
// call had not been made.
TEST(CompressStream, UnknownDirectiveIsRefused) {
    Bytes const src = repetitiveBytes(20000, 9);
    for (int workers : {0, 2}) {
        for (bool midFrame : {false, true}) {
            Ctx ctx;
            // On success the setter returns the stored value, not 0, hence the comparison with
            // workers.
            ASSERT_EQ(VORN_CCtx_setParameter(ctx.c, VORN_c_nbWorkers, workers), size_t(workers));
            Bytes out(VORN_maxCompressedSize(src.size()) + 64);
            VORN_OutputRange op{out.data(), out.size(), 0};
            VORN_InputRange ip{src.data(), 5000, 0};
            if (midFrame) {
                ASSERT_FALSE(VORN_isErrorResult(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue)));
            }
            // Both are 0 at frame start. In the mid-frame case they hold what Continue took and
            // wrote, which the refused calls must leave as it is.
            size_t const inPos = ip.pos, outPos = op.pos;
            for (int bad : {3, -1, 1000}) {
                // Offers all the remaining input, so a call that acted on the bad directive would
                // have something to consume and would show it in more.pos.
                VORN_InputRange more{src.data(), src.size(), inPos};
                size_t const r = VORN_compressStream2(ctx.c, &op, &more, VORN_EndDirective(bad));
                EXPECT_EQ(r, VORN_ERROR(errParameterOutOfBound)) << workers << " " << midFrame << " " << bad;
                EXPECT_EQ(more.pos, inPos);
                EXPECT_EQ(op.pos, outPos);
            }
            VORN_InputRange rest{src.data(), src.size(), inPos};
            size_t r;
            // End is repeated because it returns nonzero while work or output is pending, which
            // can happen when workers compress the frame.
            do r = VORN_compressStream2(ctx.c, &op, &rest, directiveEnd);
            while (r != 0 && !VORN_isErrorResult(r));
            ASSERT_EQ(r, 0u);
            // One spare byte, so that content one byte too long would show as a wrong count and
            // not just as a full buffer.
            Bytes back(src.size() + 1);
            EXPECT_EQ(VORN_decompress(back.data(), back.size(), out.data(), op.pos), src.size());
            back.resize(src.size());
            EXPECT_EQ(back, src);
        }
    }
}

// Random chunk sizes over an input much larger than the window: the input
// buffer wraps many times and every byte must come out in order.
TEST(CompressStream, RandomChunkingThroughTheCircularBuffer) {
    Bytes const src = repetitiveBytes(1500000, 7);
    Bytes expected;
    for (int checksum : {0, 1}) {
        Ctx ctx;
        // A 131072-byte window against 1500000 bytes of input, more than eleven times its size.
        VORN_CCtx_setParameter(ctx.c, VORN_c_windowLog, 17);
        VORN_CCtx_setParameter(ctx.c, VORN_c_checksumFlag, checksum);
        std::mt19937 rng(99 + checksum);
        Bytes out;
        Bytes chunk(200000);
        size_t pos = 0;
        for (;;) {
            // From 0 to 69999 bytes, cut to what is left. Empty chunks are intended: a call
            // without input must be harmless under each directive.
            size_t const n = std::min(src.size() - pos, size_t(rng() % 70000));
            VORN_InputRange ip{src.data() + pos, n, 0};
            bool const last = pos + n == src.size();
            VORN_EndDirective const d = last ? directiveEnd : (rng() % 5 == 0 ? directiveFlush : directiveContinue);
            size_t r;
            // Continue is done once the chunk has been taken, even if output is still pending,
            // since later calls drain it. Flush and End must also reach 0, or their bytes could be
            // left behind when the directive changes or the loop ends.
            do {
                // Room of 1 to 200000 bytes. The added 1 rules out an empty output range, with
                // which a call could not write and the inner loop might not end.
                VORN_OutputRange op{chunk.data(), 1 + rng() % chunk.size(), 0};
                r = VORN_compressStream2(ctx.c, &op, &ip, d);
                ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
                out.insert(out.end(), chunk.begin(), chunk.begin() + op.pos);
            } while (ip.pos < ip.size || (d != directiveContinue && r != 0));
            pos += n;
            if (last) break;
        }
        auto const w = vorn::test::walkFrame(out);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.frameSize, out.size());
        EXPECT_EQ(w.info.hasChecksum, unsigned(checksum));
        for (auto const& b : w.blocks) EXPECT_LE(b.size, 131072u);
        if (!w.hasCompressedBlock) { EXPECT_EQ(w.content, src); }
        // The counters can still be read after the frame has ended.
        VORN_FrameProgression const fp = VORN_CCtx_getFrameProgression(ctx.c);
        EXPECT_EQ(fp.consumed, src.size());
    }
}

// Parameters changeable while a frame is under way, and those that are not.
TEST(CompressStream, SetParameterStageRule) {
    // Each value is one the setter accepts, so a refusal during the frame is due to the stage and
    // not to the range.
    struct { VORN_CParameter param; int value; bool duringFrame; } const cases[] = {
        {VORN_c_compressionLevel, 5, true},    {VORN_c_hashLog, 16, true},
        {VORN_c_chainLog, 16, true},           {VORN_c_searchLog, 3, true},
        {VORN_c_minMatch, 5, true},            {VORN_c_targetLength, 8, true},
        {VORN_c_strategy, 2, true},            {VORN_c_windowLog, 20, false},
        {VORN_c_checksumFlag, 1, false},       {VORN_c_contentSizeFlag, 0, false},
        {VORN_c_dictIDFlag, 0, false},         {VORN_c_nbWorkers, 2, false},
        {VORN_c_jobSize, 0, false},            {VORN_c_overlapLog, 3, false},
        {VORN_c_enableLongDistanceMatching, 1, false}, {VORN_c_ldmHashLog, 20, false},
        {VORN_c_strictWindow, 1, false},       {VORN_c_literalCompressionMode, 1, false},
        {VORN_c_experimentalParam7, 1000, false},
    };
    for (auto const& c : cases) {
        Ctx ctx;
        // Before a frame: everything is accepted.
        EXPECT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, c.param, c.value))) << c.param;
        // The flag records changes made while a frame is running; setting a parameter before one
        // leaves it clear.
        EXPECT_EQ(ctx.c->paramsChanged, 0);
        Bytes const src = randomBytes(100, 8);
        Bytes out(4096);
        VORN_OutputRange op{out.data(), out.size(), 0};
        VORN_InputRange ip{src.data(), src.size(), 0};
        // (With workers the frame goes to them, whose step reports buffered input as 1.)
        size_t const started = VORN_compressStream2(ctx.c, &op, &ip, directiveContinue);
        ASSERT_FALSE(VORN_isErrorResult(started));
        // All input must be inside the context by now, because the closing call below passes none.
        ASSERT_EQ(ip.pos, ip.size);
        VORN_RequestedParams const before = ctx.c->requested;
        size_t const r = VORN_CCtx_setParameter(ctx.c, c.param, c.value);
        if (c.duringFrame) {
            EXPECT_FALSE(VORN_isErrorResult(r)) << c.param;
            // The flag goes up although the value equals the one set before the frame: the call
            // itself counts, not a difference.
            EXPECT_EQ(ctx.c->paramsChanged, 1) << c.param;
        } else {
            EXPECT_EQ(r, VORN_ERROR(errWrongStage)) << c.param;
            EXPECT_EQ(std::memcmp(&before, &ctx.c->requested, sizeof before), 0) << "stored despite the refusal";
        }
        // The frame still completes.
        VORN_InputRange none{nullptr, 0, 0};
        EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &none, directiveEnd), 0u);
        // After the frame, everything is accepted again.
        EXPECT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, c.param, c.value))) << c.param;
    }
}

TEST(CompressStream, PledgeAndDictionaryOnlyBetweenFrames) {
    Ctx ctx;
    Bytes const src = randomBytes(100, 9);
    Bytes out(4096);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    // Leaves a frame open with 100 bytes buffered, which is the state that makes the next three
    // calls fail.
    ASSERT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue), 0u);
    EXPECT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, 100), VORN_ERROR(errWrongStage));
    EXPECT_EQ(VORN_CCtx_loadDictionary(ctx.c, src.data(), src.size()), VORN_ERROR(errWrongStage));
    EXPECT_EQ(VORN_CCtx_reset(ctx.c, resetParameters), VORN_ERROR(errWrongStage));
    // Allowed where resetParameters alone is not, because it also drops the open frame. The pledge
    // and the dictionary are accepted right after it.
    EXPECT_EQ(VORN_CCtx_reset(ctx.c, resetStreamAndParameters), 0u);
    EXPECT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, 100), 0u);
    EXPECT_EQ(VORN_CCtx_loadDictionary(ctx.c, src.data(), src.size()), 0u);
}

// A level change during a frame does not alter the frame being written.
TEST(CompressStream, LevelChangeDuringFrameAppliesToNextFrame) {
    Ctx ctx;
    VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 1);
    Bytes const src = randomBytes(100, 10);
    Bytes out(4096);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    ASSERT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue), 0u);
    // The applied set is settled when the frame starts, while the setter writes to the requested
    // set. The copy taken here shows that going from level 1 to 19 leaves the first untouched.
    VORN_LevelParams const applied = ctx.c->applied.levelParams;
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 19)));
    EXPECT_EQ(std::memcmp(&applied, &ctx.c->applied.levelParams, sizeof applied), 0);
    VORN_InputRange none{nullptr, 0, 0};
    EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &none, directiveEnd), 0u);
    // The new level outlives the end of the frame in the requested set.
    EXPECT_EQ(ctx.c->requested.compressionLevel, 19);
}

// Workers are requested but compression stays on the calling thread; frames are valid either way.
TEST(CompressStream, WorkersRequestedStillWritesValidFrames) {
    // Exactly 1 MiB and one byte more, the two sides of the limit tested in
    // WorkersTakeFramesAboveOneMiB. In both cases oneShot expects a single End call to finish the
    // frame.
    for (size_t n : {size_t(1048576), size_t(1048577)}) {
        Ctx ctx;
        VORN_CCtx_setParameter(ctx.c, VORN_c_nbWorkers, 2);
        Bytes const src = repetitiveBytes(n, 11);
        Bytes const frame = oneShot(ctx.c, src);
        auto const w = vorn::test::walkFrame(frame);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.info.contentSize, n);
        if (!w.hasCompressedBlock) { EXPECT_EQ(w.content, src); }
    }
}

TEST(OneShotCompress, WholeFrameOrTooSmall) {
    Bytes const src = randomBytes(5000, 12);
    Bytes out(VORN_maxCompressedSize(src.size()));
    size_t const n = VORN_compress(out.data(), out.size(), src.data(), src.size(), 3);
    ASSERT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
    auto const w = vorn::test::walkFrame(out.data(), n);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frameSize, n);
    EXPECT_EQ(w.info.contentSize, src.size());
    if (!w.hasCompressedBlock) { EXPECT_EQ(w.content, src); }
    // n is the exact frame size, so n - 1 is the largest capacity that must fail. The result is an
    // error code, not the length of a cut-off frame.
    EXPECT_EQ(VORN_compress(out.data(), n - 1, src.data(), src.size(), 3), VORN_ERROR(errDestinationTooSmall));
}

}  // namespace

namespace {

// Returns at most limit bytes from the start of the file. A file that cannot be opened gives an
// empty vector, which the caller treats as a missing corpus.
Bytes readCorpus(const char* name, size_t limit) {
    std::ifstream in(std::string(VORN_CORPUS_DIR) + "/" + name, std::ios::binary);
    // The parentheses around the first argument keep this from being parsed as a function
    // declaration.
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

// The file driver's loop: 131072-byte reads, a 131591-byte output buffer, the
// file size pledged, end on the last read.
TEST(CompressStream, FileDriverLoopOverCorpus) {
    for (const char* name : {"dickens", "nci", "ooffice", "xml"}) {
        // At most 3145728 bytes, which is 24 reads of 131072.
        Bytes const src = readCorpus(name, 3 << 20);
        // The skip returns from the whole test, so names after the first missing file are not
        // tried.
        if (src.empty()) GTEST_SKIP() << "corpus not available";
        Ctx ctx;
        VORN_CCtx_setParameter(ctx.c, VORN_c_checksumFlag, 1);
        ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, src.size()), 0u);
        Bytes out, room(131591);
        for (size_t pos = 0; pos < src.size() || pos == 0;) {
            size_t const n = std::min<size_t>(131072, src.size() - pos);
            // A size that is an exact multiple of the read size has a full last read: at 3145728
            // bytes the 24th read already carries End, and no empty one follows.
            bool const last = pos + n == src.size();
            VORN_InputRange ip{src.data() + pos, n, 0};
            size_t r;
            // The room is emptied into out after each call and used again. Reads before the last
            // stop once their input is taken, the last goes on until the frame is drained.
            do {
                VORN_OutputRange op{room.data(), room.size(), 0};
                r = VORN_compressStream2(ctx.c, &op, &ip, last ? directiveEnd : directiveContinue);
                ASSERT_FALSE(VORN_isErrorResult(r)) << name << ": " << VORN_errorMessage(r);
                out.insert(out.end(), room.begin(), room.begin() + op.pos);
            } while (ip.pos < ip.size || (last && r != 0));
            pos += n;
            if (last) break;
        }
        EXPECT_LE(out.size(), VORN_maxCompressedSize(src.size())) << name;
        auto const w = vorn::test::walkFrame(out);
        ASSERT_TRUE(w.ok) << name;
        EXPECT_EQ(w.frameSize, out.size());
        EXPECT_EQ(w.info.contentSize, src.size());
        if (!w.hasCompressedBlock) {
            EXPECT_EQ(w.content, src) << name;
            // The stored checksum is the low 32 bits of the 64-bit hash, with seed 0, over the
            // uncompressed content.
            EXPECT_EQ(w.checksum, uint32_t(vorn::QK64(src.data(), src.size(), 0)));
        }
    }
}

}  // namespace

namespace {

// Frames pledged up to 1 MiB stay on the calling thread; larger or unknown ones go to the workers.
TEST(CompressStream, WorkersTakeFramesAboveOneMiB) {
    struct { uint64_t pledged; int appliedWorkers; } const cases[] = {
        {1048576, 0}, {1048577, 2}, {contentSizeUnknown, 2}};
    for (auto const& c : cases) {
        Ctx ctx;
        VORN_CCtx_setParameter(ctx.c, VORN_c_nbWorkers, 2);
        VORN_CCtx_setPledgedSrcSize(ctx.c, c.pledged);
        // The unknown case needs a length of its own; one byte above 1 MiB matches the second
        // case.
        Bytes const src = randomBytes(c.pledged == contentSizeUnknown ? 1048577 : size_t(c.pledged), 3);
        Bytes out(VORN_maxCompressedSize(src.size()));
        VORN_OutputRange op{out.data(), out.size(), 0};
        // Only 1000 bytes are shown at first, so the choice between calling thread and workers has
        // to come from the pledge and not from the input at hand.
        VORN_InputRange ip{src.data(), 1000, 0};
        ASSERT_FALSE(VORN_isErrorResult(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue)));
        // The request stays at 2 in each case; the applied value tells what this frame really
        // uses, 0 meaning the calling thread.
        EXPECT_EQ(ctx.c->applied.nbWorkers, c.appliedWorkers) << c.pledged;
        // Widens the same range in place. Its pos stays behind the bytes already taken, so End
        // continues from there.
        ip.size = src.size();
        size_t r;
        do r = VORN_compressStream2(ctx.c, &op, &ip, directiveEnd);
        while (r != 0 && !VORN_isErrorResult(r));
        ASSERT_EQ(r, 0u) << VORN_errorMessage(r);
        out.resize(op.pos);
        Bytes back(src.size());
        EXPECT_EQ(VORN_decompress(back.data(), back.size(), out.data(), out.size()), src.size());
        EXPECT_TRUE(back == src);
    }
}

}  // namespace
