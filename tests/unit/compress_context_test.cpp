// compress_context_test - context lifecycle: workspace reuse rule, window indices across frames, resets, dictionary copy.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/error_private.h"
#include "compress/compress_context.h"
#include "support/frame_walk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The seed fixes the contents, so a failing test fails again on the same bytes; only the low 8
// bits of each generator value are kept.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// Owns one context for the length of a scope. The destructor also runs when an ASSERT leaves the
// test body early.
struct Ctx {
    Ctx() : c(VORN_CCtx_create()) {}
    ~Ctx() { VORN_CCtx_free(c); }
    VORN_CCtx* c;
};

// The output holds the largest possible frame, so one end call must finish it and return 0. An
// ASSERT here returns from this helper only; the calling test goes on after a failure.
void compressFrame(VORN_CCtx* cctx, const Bytes& src) {
    Bytes out(VORN_maxCompressedSize(src.size()));
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    ASSERT_EQ(VORN_compressStream2(cctx, &op, &ip, directiveEnd), 0u);
}

TEST(CompressContext, FreshContextHoldsDefaults) {
    Ctx ctx;
    ASSERT_NE(ctx.c, nullptr);
    EXPECT_EQ(ctx.c->requested.compressionLevel, 3);
    EXPECT_EQ(ctx.c->requested.frameFlags.contentSizeFlag, 1);
    EXPECT_EQ(ctx.c->requested.frameFlags.checksumFlag, 0);
    // Creating a context allocates no workspace; the first frame does.
    EXPECT_EQ(ctx.c->workspace.base, nullptr);
    EXPECT_EQ(ctx.c->stage, vorn::stageCreated);
    VORN_CCtx_free(nullptr);  // freeing none does nothing
}

// Same parameters: the workspace is reused. Larger need: replaced. Much smaller
// need: kept for 128 more frame starts, replaced at the 129th.
TEST(CompressContext, WorkspaceReuseRule) {
    Ctx ctx;
    Bytes const big = randomBytes(1 << 20, 1);
    Bytes const small = randomBytes(100, 2);
    compressFrame(ctx.c, small);
    // An unchanged base address after the second frame shows that the memory was reused, not just
    // replaced by a block of equal size.
    uint8_t* const first = ctx.c->workspace.base;
    size_t const smallSize = ctx.c->workspace.size;
    compressFrame(ctx.c, small);
    EXPECT_EQ(ctx.c->workspace.base, first);

    compressFrame(ctx.c, big);
    size_t const bigSize = ctx.c->workspace.size;
    // Guards the premise: the shrink rule applies only to a workspace more than three times too
    // large, so without this the countdown below would prove nothing.
    ASSERT_GT(bigSize, 3 * smallSize);
    for (int i = 1; i <= 128; ++i) {
        compressFrame(ctx.c, small);
        ASSERT_EQ(ctx.c->workspace.size, bigSize) << "replaced too early, frame " << i;
    }
    compressFrame(ctx.c, small);
    // The replacement is sized for the current need, so it matches the very first workspace, made
    // for the same 100 bytes.
    EXPECT_EQ(ctx.c->workspace.size, smallSize);
}

// A workspace less than three times too large is never replaced.
TEST(CompressContext, ModeratelyLargerWorkspaceIsKept) {
    Ctx ctx;
    Bytes const a = randomBytes(60000, 3);
    Bytes const b = randomBytes(40000, 4);
    compressFrame(ctx.c, a);
    size_t const size = ctx.c->workspace.size;
    // 200 frames run well past the 128 that a far too large workspace survives, so a countdown
    // started by mistake would show.
    for (int i = 0; i < 200; ++i) compressFrame(ctx.c, b);
    EXPECT_EQ(ctx.c->workspace.size, size);
}

// Window indices continue upward across frames; a fresh workspace starts them at 1.
TEST(CompressContext, WindowIndicesContinueAcrossFrames) {
    Ctx ctx;
    Bytes const src = randomBytes(5000, 5);
    compressFrame(ctx.c, src);
    // The window is a member of the context, so this reference also shows the state after the
    // second frame.
    const vorn::SearchWindow& w = ctx.c->matchFinder.window;
    EXPECT_EQ(w.prefixIndex, 1u);
    // Indices start at 1 and 5000 bytes follow: 1 + 5000 = 5001. The second frame begins there and
    // ends at 5001 + 5000 = 10001.
    EXPECT_EQ(vorn::windowEndIndex(w), 5001u);
    compressFrame(ctx.c, src);
    EXPECT_EQ(w.prefixIndex, 5001u);
    EXPECT_EQ(w.lowIndex, 5001u);  // nothing of the previous frame is reachable
    EXPECT_EQ(vorn::windowEndIndex(w), 10001u);
}

TEST(CompressContext, ResetParametersRestoresDefaults) {
    Ctx ctx;
    VORN_CCtx_setParameter(ctx.c, VORN_c_checksumFlag, 1);
    VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 19);
    // The length 10 leaves out the literal's terminating zero.
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, "dictionary", 10), 0u);
    ASSERT_EQ(VORN_CCtx_reset(ctx.c, resetParameters), 0u);
    EXPECT_EQ(ctx.c->requested.compressionLevel, 3);
    EXPECT_EQ(ctx.c->requested.frameFlags.checksumFlag, 0);
    EXPECT_EQ(ctx.c->ownedDict.buffer, nullptr);
    // A stream reset keeps parameters.
    VORN_CCtx_setParameter(ctx.c, VORN_c_checksumFlag, 1);
    ASSERT_EQ(VORN_CCtx_reset(ctx.c, resetStream), 0u);
    EXPECT_EQ(ctx.c->requested.frameFlags.checksumFlag, 1);
}

TEST(CompressContext, ResetStreamForgetsPledge) {
    Ctx ctx;
    // The pledge of 50 is wrong on purpose for the 80 bytes sent below. If it outlived the reset,
    // the frame could not end with an unknown content size in its header.
    ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, 50), 0u);
    ASSERT_EQ(VORN_CCtx_reset(ctx.c, resetStream), 0u);
    Bytes const src = randomBytes(80, 6);
    Bytes out(1000);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    // The input goes in with a continue call, which does not announce the end, so the frame starts
    // without its total size being known.
    ASSERT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue), 0u);
    ASSERT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), 0u);
    auto const w = vorn::test::walkFrame(out.data(), op.pos);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.contentSize, contentSizeUnknown);
}

TEST(CompressContext, UnknownPledgeStoresNothing) {
    Ctx ctx;
    EXPECT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, contentSizeUnknown), 0u);
    // The field holds the size plus one and keeps 0 for "no pledge". That is how a pledge of 0
    // bytes, stored as 1, stays distinct from an unknown size.
    EXPECT_EQ(ctx.c->pledgedSizePlusOne, 0u);
    EXPECT_EQ(VORN_CCtx_setPledgedSrcSize(ctx.c, 0), 0u);
    EXPECT_EQ(ctx.c->pledgedSizePlusOne, 1u);
}

TEST(CompressContext, LoadDictionaryKeepsItsOwnCopy) {
    Ctx ctx;
    Bytes dict = randomBytes(300, 7);
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, dict.data(), dict.size()), 0u);
    ASSERT_NE(ctx.c->ownedDict.buffer, nullptr);
    EXPECT_NE(ctx.c->ownedDict.buffer, dict.data());
    Bytes const copy = dict;
    // Overwriting the caller's buffer after the load proves that the context does not read from it
    // any more; the expected bytes were saved just before.
    std::fill(dict.begin(), dict.end(), 0);
    EXPECT_EQ(Bytes(ctx.c->ownedDict.buffer, ctx.c->ownedDict.buffer + ctx.c->ownedDict.size), copy);
    // Null or empty drops it.
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, nullptr, 5), 0u);
    // The null pointer decides, although the size passed was 5. The next load puts a dictionary
    // back so that the size 0 case has something to drop.
    EXPECT_EQ(ctx.c->ownedDict.buffer, nullptr);
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, copy.data(), copy.size()), 0u);
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, copy.data(), 0), 0u);
    EXPECT_EQ(ctx.c->ownedDict.buffer, nullptr);
}

// Each frame starts from fresh entropy state: repeat offsets 1, 4, 8 and no tables.
TEST(CompressContext, FrameStartResetsBlockState) {
    Ctx ctx;
    compressFrame(ctx.c, randomBytes(1000, 8));
    // Plants values that no fresh frame has. The second frame's input is random and offers next to
    // nothing to match, so the offsets read afterwards are still those set at its start.
    ctx.c->prevBlockState->repeatOffsets[0] = 77;
    ctx.c->prevBlockState->literals.repeatMode = vorn::repeatValid;
    compressFrame(ctx.c, randomBytes(1000, 9));
    EXPECT_EQ(ctx.c->prevBlockState->repeatOffsets[0], 1u);
    EXPECT_EQ(ctx.c->prevBlockState->repeatOffsets[1], 4u);
    EXPECT_EQ(ctx.c->prevBlockState->repeatOffsets[2], 8u);
    EXPECT_EQ(ctx.c->prevBlockState->literals.repeatMode, vorn::repeatNone);
}

TEST(CompressContext, WorkspaceLayoutSizes) {
    VORN_LevelParams lp{17, 16, 17, 1, 5, 0, strategyDoubleFast};
    vorn::WorkspaceLayout const l = vorn::computeWorkspaceLayout(lp, nullptr, 100000, true);
    EXPECT_EQ(l.windowSize, 100000u);  // lowered to the pledged size
    EXPECT_EQ(l.blockSize, 100000u);
    // One sequence for every 4 bytes of a block, 100000 / 4, as minMatch is 5. With minMatch 3 the
    // divisor is 3: the last check gets 3000 / 3 = 1000.
    EXPECT_EQ(l.maxNbSeq, 25000u);
    // One window plus one block, 100000 + 100000. The last argument asks for the stream buffers;
    // with false the size is 0.
    EXPECT_EQ(l.inputBufferSize, 200000u);
    EXPECT_EQ(l.outputBufferSize, VORN_maxCompressedSize(100000) + 1);
    vorn::WorkspaceLayout const u = vorn::computeWorkspaceLayout(lp, nullptr, contentSizeUnknown, false);
    // With no pledge to lower it, the window keeps its full 2^17 bytes, and the block has the same
    // size.
    EXPECT_EQ(u.windowSize, 131072u);
    EXPECT_EQ(u.blockSize, 131072u);
    EXPECT_EQ(u.inputBufferSize, 0u);
    lp.minMatch = 3;
    EXPECT_EQ(vorn::computeWorkspaceLayout(lp, nullptr, 0, false).blockSize, 1u);  // window at least 1
    EXPECT_EQ(vorn::computeWorkspaceLayout(lp, nullptr, 3000, false).maxNbSeq, 1000u);
}

}  // namespace

namespace {

// Long-distance matching asks for its tables in the workspace; frames stay valid.
TEST(CompressContext, LongDistanceMatchingFramesAreValid) {
    Ctx ctx;
    // A successful call returns the value that was set, not 0, so the check is for an error
    // result.
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_enableLongDistanceMatching, 1)));
    Bytes const src = randomBytes(300000, 10);
    size_t withoutLdm;
    {
        // Compresses the same bytes without long-distance matching, so any growth of the workspace
        // comes from that setting alone.
        Ctx plain;
        compressFrame(plain.c, src);
        withoutLdm = plain.c->workspace.size;
    }
    Bytes out(VORN_maxCompressedSize(src.size()));
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    ASSERT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), 0u);
    EXPECT_GT(ctx.c->workspace.size, withoutLdm);
    EXPECT_EQ(ctx.c->applied.ldmParams.ldmWindowLog, ctx.c->applied.levelParams.windowLog);
    auto const w = vorn::test::walkFrame(out.data(), op.pos);
    ASSERT_TRUE(w.ok);
    // The walked content is compared with the source only when no block is compressed.
    if (!w.hasCompressedBlock) { EXPECT_EQ(w.content, src); }
}

}  // namespace
