// compress_mt_test - multi-threaded compression: job layout, job cuts in the frame, checksum, one-shot split,
// rsyncable cut points, flush, size pledges, progress, abandoned frames, worker count changes.
//
// Structural tests use random bytes: every block is then stored raw, so the block
// sizes read back from the frame show exactly where each job began and ended,
// whatever block compression does with compressible data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "common/qk64.h"
#include "compress/compress_context.h"
#include "compress/compress_mt.h"
#include "support/frame_walk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vorn::MtContext;
constexpr size_t MiB = 1048576;
// Raw blocks hold at most this many bytes, so it sets the grid for the expected block lists. Most
// tests also feed their input in pieces of this size.
constexpr size_t kBlock = 131072;

// The generator is seeded with a fixed number, so a given size and seed give the same bytes on
// every run. Job sizes worked out from them can therefore be compared exactly.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// Text-like bytes with repeats, for round trips where blocks may compress.
Bytes repetitiveBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Up to index 5000 the bytes are random letters. After that about three in four are copied
    // from 1 to 4000 bytes back. The first index that may copy is 5001, which reaches back to
    // index 1001 at the furthest, so the lookup cannot fall before the start.
    for (size_t i = 0; i < n; ++i)
        b[i] = (i > 5000 && rng() % 4 != 0) ? b[i - 1 - rng() % 4000] : uint8_t('a' + rng() % 26);
    return b;
}

// A corpus file (VORN_CORPUS, else the shared folder beside the source tree), cut to `limit` bytes.
Bytes corpusFile(const char* name, size_t limit) {
    const char* const env = std::getenv("VORN_CORPUS");
    std::string dir = env ? env : std::string(__FILE__);
    if (!env) dir = dir.substr(0, dir.rfind('/')) + "/../../../shared/corpus";
    // A file that cannot be opened gives an empty vector rather than an error. The caller takes an
    // empty result to mean that there is no corpus.
    std::ifstream f(dir + "/" + name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The whole file is read first and cut afterwards.
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

// The frame's checksum field is the low 32 bits of the 64-bit hash with seed 0, so the upper half
// is dropped before comparing.
uint32_t checksumOf(const Bytes& b) { return uint32_t(vorn::QK64(b.data(), b.size(), 0)); }

// Owns one compression context for the length of a test or of one table row. The worker count and
// level set here are requests; they take effect when beginMt starts a frame.
struct MtCtx {
    explicit MtCtx(int workers, int level = 1) : c(VORN_CCtx_create()) {
        VORN_CCtx_setParameter(c, VORN_c_nbWorkers, workers);
        VORN_CCtx_setParameter(c, VORN_c_compressionLevel, level);
    }
    ~MtCtx() {
        // The worker side is released first, because this call reaches it through the context that
        // the next line frees.
        vorn::mtStreamFree(c);
        VORN_CCtx_free(c);
    }
    void set(VORN_CParameter p, int v) { VORN_CCtx_setParameter(c, p, v); }
    // The tests call this after beginMt, once the frame's worker state is in place.
    MtContext* mt() const { return static_cast<MtContext*>(c->mtContext); }
    VORN_CCtx* c;
};

// Begins a frame on the workers exactly as the streaming call does: parameters
// resolved for the pledged size (all ones: unknown).
size_t beginMt(VORN_CCtx* c, uint64_t pledged) {
    // The parameters are resolved in a copy, so the context's own request keeps its unresolved
    // form and later frames resolve it again for their own size.
    VORN_RequestedParams p = c->requested;
    p.levelParams = VORN_resolveParams(&c->requested, pledged, 0);
    return vorn::mtStreamBegin(c, &p, pledged);
}

// On an error, frame keeps what earlier calls had handed out; output of the failing call is not
// added.
struct StreamResult {
    Bytes frame;
    size_t error = 0;  // first error result, 0 when none
};

// Feeds src in inChunk pieces with directiveContinue, then ends the frame,
// handing outChunk bytes of output room to every call.
StreamResult streamMt(VORN_CCtx* c, const Bytes& src, size_t inChunk, size_t outChunk) {
    // The frame must already be open, through beginMt or earlier calls on it. With an empty src
    // the first loop is skipped and directiveEnd is the very first call, which the empty-frame
    // test depends on.
    StreamResult res;
    Bytes buf(outChunk);
    size_t pos = 0;
    while (pos < src.size()) {
        size_t const n = std::min(inChunk, src.size() - pos);
        VORN_InputRange in{src.data() + pos, n, 0};
        // One call may take just part of the piece, for example when there is little output room,
        // so the same range is offered again until its position reaches the end.
        while (in.pos < in.size) {
            VORN_OutputRange out{buf.data(), buf.size(), 0};
            size_t const r = vorn::mtStreamCompress(c, &out, &in, directiveContinue);
            // The error test comes before the append and before r is used in any other way, since
            // errors share the return type with sizes.
            if (VORN_isErrorResult(r)) { res.error = r; return res; }
            res.frame.insert(res.frame.end(), buf.begin(), buf.begin() + long(out.pos));
        }
        pos += n;
    }
    // All input has been handed over by now, so ending needs no more than an empty range.
    VORN_InputRange in{nullptr, 0, 0};
    // A non-zero result means there is still output to collect. With 3 bytes of room per call this
    // loop runs many times before it sees 0.
    for (;;) {
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        size_t const r = vorn::mtStreamCompress(c, &out, &in, directiveEnd);
        if (VORN_isErrorResult(r)) { res.error = r; return res; }
        res.frame.insert(res.frame.end(), buf.begin(), buf.begin() + long(out.pos));
        if (r == 0) break;
    }
    return res;
}

Bytes decodeAll(const Bytes& frame, size_t expectedSize) {
    // The spare byte makes a frame that decodes one byte too long show up as a size mismatch
    // instead of a lack of room. It also keeps the buffer non-empty when nothing is expected.
    Bytes out(expectedSize + 1);
    size_t const r = VORN_decompress(out.data(), out.size(), frame.data(), frame.size());
    EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
    // After a decoding error the result is empty. The expectation above has already recorded the
    // failure, so a caller expecting no bytes does not hide it.
    out.resize(VORN_isErrorResult(r) ? 0 : r);
    return out;
}

// Block sizes of a frame of raw blocks.
std::vector<uint32_t> blockSizes(const vorn::test::WalkedFrame& f) {
    std::vector<uint32_t> s;
    for (auto const& b : f.blocks) s.push_back(b.size);
    return s;
}

// Raw blocks for jobs of the given sizes, each job cut into 128 KiB blocks.
std::vector<uint32_t> blocksForJobs(const std::vector<size_t>& jobs) {
    // Blocks do not run across jobs, so each job starts the 128 KiB grid anew. A job of 512 KiB +
    // 1000 bytes gives four blocks of 131072 and one of 1000, and the next job begins with a full
    // block again.
    std::vector<uint32_t> s;
    for (size_t j : jobs) {
        // The loop below adds nothing for an empty job, yet such a job still writes one block of
        // size 0.
        if (j == 0) s.push_back(0);
        for (size_t done = 0; done < j; done += kBlock) s.push_back(uint32_t(std::min(kBlock, j - done)));
    }
    return s;
}

VORN_RequestedParams paramsWith(unsigned windowLog, unsigned chainLog, unsigned strategy) {
    VORN_RequestedParams p = VORN_RequestedParams_default();
    // The values are positional, with the strategy last. Just the window log, chain log and
    // strategy differ between the layout cases; the other fields stay fixed.
    p.levelParams = VORN_LevelParams{windowLog, chainLog, 16, 3, 5, 0, strategy};
    return p;
}

// ------------------------------------------------------------------ frame layout

TEST(CompressMt, RollingHashFactor) {
    // The expected value is a literal, so the test does not repeat the computation it checks.
    EXPECT_EQ(vorn::rsyncPrimePower(), 0xF5507FE35F91F8CBULL);
}

TEST(CompressMt, FrameLayoutFromParameters) {
    struct Case {
        const char* what;
        VORN_RequestedParams params;
        unsigned nbWorkers;
        // This follows from the compression parameters and not from a requested job size: it stays
        // 23 when the target is set to 1 MiB. With no job size requested, the target is 1 <<
        // jobLog, so 23 gives 8 MiB.
        unsigned jobLog;
        size_t overlap, target;
        // One less than the highest power of two that fits in the target. For 3 MiB that power is
        // 2^21, so the mask has 21 low bits set.
        uint64_t hitMask;
        // In all the rows this equals target x workers plus three more targets, or two more when
        // there is no overlap. The first row gives 8 x 2 + 8 x 3 = 40 MiB, the row without overlap
        // 8 x 3 + 8 x 2 = 40 MiB.
        size_t ring;
    };
    // The parameters are taken by value, so level3 can serve as the base of several rows without
    // one row changing the next.
    auto with = [](VORN_RequestedParams p, int jobSize, int overlapLog, bool ldm) {
        p.jobSize = jobSize;
        p.overlapLog = overlapLog;
        p.ldmParams.ldmFlag = ldm;
        return p;
    };
    VORN_RequestedParams level3 = VORN_RequestedParams_default();
    level3.levelParams = VORN_resolveParams(&level3, vorn::kSourceSizeUnknown, 0);
    // The level 3 rows are worked out from a 2 MiB window: a target of four windows is 8 MiB, and
    // the default overlap of an eighth of a window is 256 KiB. If the level table changes, this
    // stops the test before those rows give misleading failures.
    ASSERT_EQ(level3.levelParams.windowLog, 21u);
    Case const cases[] = {
        {"level 3, windowLog 21", level3, 2, 23, 256 * 1024, 8 * MiB, (1ull << 23) - 1, 8 * MiB * 2 + 8 * MiB * 3},
        {"strategy 9, windowLog 27", paramsWith(27, 27, 9), 1, 29, size_t(1) << 27, 512 * MiB, (1ull << 29) - 1,
         512 * MiB * 4},
        {"overlapLog 1: no overlap", with(level3, 0, 1, false), 3, 23, 0, 8 * MiB, (1ull << 23) - 1,
         8 * MiB * 3 + 8 * MiB * 2},
        {"overlapLog 9: the whole window", with(level3, 0, 9, false), 1, 23, 2 * MiB, 8 * MiB, (1ull << 23) - 1,
         8 * MiB * 4},
        {"job size below 1 MiB", with(level3, 1000, 0, false), 1, 23, 256 * 1024, 1 * MiB, (1ull << 20) - 1,
         4 * MiB},
        {"job size 3 MiB: mask from its top bit", with(level3, 3 * MiB, 0, false), 1, 23, 256 * 1024, 3 * MiB,
         (1ull << 21) - 1, 12 * MiB},
        {"job size raised to the overlap", with(paramsWith(27, 27, 9), int(MiB), 0, false), 1, 29,
         size_t(1) << 27, size_t(1) << 27, (1ull << 27) - 1, (size_t(1) << 27) * 4},
        {"small window: section log 20", paramsWith(12, 12, 1), 1, 20, 512, MiB,
         (1ull << 20) - 1, 4 * MiB},
        {"long-distance: chainLog 22", with(paramsWith(27, 22, 5), 0, 0, true), 2, 26, size_t(1) << 22,
         size_t(1) << 26, (1ull << 26) - 1, (size_t(1) << 27) + (size_t(1) << 26) * 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        vorn::MtFrameLayout const lay = vorn::mtFrameLayout(c.params, c.nbWorkers);
        EXPECT_EQ(lay.jobLog, c.jobLog);
        EXPECT_EQ(lay.overlapSize, c.overlap);
        EXPECT_EQ(lay.sectionTarget, c.target);
        EXPECT_EQ(lay.hitMask, c.hitMask);
        EXPECT_EQ(lay.ringCapacity, c.ring);
    }
    VORN_RequestedParams huge = level3;
    // This is 768 MiB, above the largest section, so the target must come back as 512 MiB.
    huge.jobSize = 0x30000000;
    EXPECT_EQ(vorn::mtFrameLayout(huge, 1).sectionTarget, 512 * MiB);
}

// ------------------------------------------------------------------ streamed frames

TEST(CompressMt, StreamedJobsFormOneFrameWithChecksum) {
    struct Case {
        const char* what;
        size_t size;
        bool pledge;
        std::vector<size_t> jobs;  // expected job input sizes
    };
    Case const cases[] = {
        {"three jobs, the last short", 2 * MiB + 512 * 1024 + 1000, true, {MiB, MiB, 512 * 1024 + 1000}},
        {"unknown size", 2 * MiB + 77, false, {MiB, MiB, 77}},
        // Input ends on a job boundary: the empty last job is the 3-byte last block.
        {"ends on a job boundary", 2 * MiB, false, {MiB, MiB, 0}},
        {"one job, first and last", 700000, true, {700000}},
        {"one job of unknown size", 700000, false, {700000}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        MtCtx ctx(2);
        // Sections of 1 MiB keep the inputs small while still giving several jobs. Without this
        // the target would come from the window and these sizes would mostly fit in one or two
        // jobs.
        ctx.set(VORN_c_jobSize, int(MiB));
        ctx.set(VORN_c_checksumFlag, 1);
        Bytes const src = randomBytes(c.size, 7);
        uint64_t const pledged = c.pledge ? c.size : vorn::kSourceSizeUnknown;
        ASSERT_EQ(beginMt(ctx.c, pledged), 0u);
        StreamResult const res = streamMt(ctx.c, src, kBlock, 131591);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        // Once directiveEnd has returned 0 the context is back in its initial state, ready for
        // another frame.
        EXPECT_EQ(ctx.c->streamState, vorn::streamInit);

        vorn::test::WalkedFrame const f = vorn::test::walkFrame(res.frame);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.frameSize, res.frame.size());
        // The header carries a size just when one was pledged. A single job of unknown size does
        // not fill it in, even though the job is both first and last.
        EXPECT_EQ(f.info.contentSize, c.pledge ? uint64_t(c.size) : uint64_t(contentSizeUnknown));
        EXPECT_TRUE(f.info.hasChecksum);
        EXPECT_EQ(f.checksum, checksumOf(src));
        // The block comparison below rests on this: the stored size of a raw block is its input
        // size, which does not hold for a compressed one.
        EXPECT_FALSE(f.hasCompressedBlock);
        EXPECT_EQ(blockSizes(f), blocksForJobs(c.jobs));
        // The end of a job in mid-frame must not set the last-block flag, or a decoder would stop
        // there. Writing the bound as i + 1 avoids wrapping below zero when there are no blocks.
        for (size_t i = 0; i + 1 < f.blocks.size(); ++i) EXPECT_FALSE(f.blocks[i].last) << i;
        // The content is checked twice, once as gathered by the frame walker and once through the
        // library's own decoder.
        EXPECT_EQ(f.content, src);
        EXPECT_EQ(decodeAll(res.frame, src.size()), src);
    }
}

TEST(CompressMt, EmptyFrameOfUnknownSize) {
    // With worst-case room the one-call path knows the size (0); with less, the
    // single empty job on a worker writes a header without a size.
    struct Case { size_t outChunk; uint64_t contentSize; };
    Case const cases[] = {{64, 0}, {8, contentSizeUnknown}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.outChunk);
        MtCtx ctx(2);
        ctx.set(VORN_c_checksumFlag, 1);
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        // The source is empty, so streamMt goes straight to directiveEnd and the output room of
        // that first call decides which path is taken.
        StreamResult const res = streamMt(ctx.c, Bytes{}, kBlock, c.outChunk);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        vorn::test::WalkedFrame const f = vorn::test::walkFrame(res.frame);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.info.contentSize, c.contentSize);
        ASSERT_EQ(f.blocks.size(), 1u);
        EXPECT_TRUE(f.blocks[0].last);
        EXPECT_EQ(f.blocks[0].size, 0u);
        // The checksum is present even without content and equals the hash of zero bytes.
        EXPECT_EQ(f.checksum, checksumOf(Bytes{}));
        EXPECT_EQ(decodeAll(res.frame, 0).size(), 0u);
    }
}

TEST(CompressMt, OutputDoesNotDependOnCallChunkingOrRun) {
    Bytes src = repetitiveBytes(3 * MiB, 3);
    Bytes const noise = randomBytes(2 * MiB + 4321, 4);
    // The compressible part comes first and the noise after it, so both kinds of block occur in
    // the frame being compared.
    src.insert(src.end(), noise.begin(), noise.end());
    struct Run { size_t inChunk, outChunk; };
    // The last run repeats the first one's chunk sizes, so a difference between those two can come
    // only from thread timing. Room for 3 bytes per call spreads even small pieces of output over
    // several calls.
    Run const runs[] = {{kBlock, 131591}, {7777, 1000}, {MiB, 3}, {kBlock, 131591}};
    Bytes first;
    for (auto const& r : runs) {
        SCOPED_TRACE(testing::Message() << r.inChunk << "/" << r.outChunk);
        MtCtx ctx(3);
        ctx.set(VORN_c_jobSize, int(MiB));
        ctx.set(VORN_c_checksumFlag, 1);
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        StreamResult const res = streamMt(ctx.c, src, r.inChunk, r.outChunk);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        // The first run becomes the reference and is decoded once. Later runs must match it byte
        // for byte, so they need no decoding of their own.
        if (first.empty()) {
            first = res.frame;
            EXPECT_EQ(decodeAll(first, src.size()), src);
        } else {
            EXPECT_TRUE(res.frame == first);
        }
    }
}

TEST(CompressMt, CorpusRoundTrips) {
    struct Case { const char* file; int level; int workers; int jobSize; };
    Case const cases[] = {{"dickens", 1, 2, 0}, {"xml", 3, 4, int(MiB)}, {"ooffice", 5, 3, int(2 * MiB)}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes const src = corpusFile(c.file, 6 * MiB);
        // Skipping leaves the whole test, not just this row, so one absent file also ends the rows
        // after it.
        if (src.empty()) GTEST_SKIP() << "corpus not found";
        MtCtx ctx(c.workers, c.level);
        ctx.set(VORN_c_jobSize, c.jobSize);
        ctx.set(VORN_c_checksumFlag, 1);
        ASSERT_EQ(beginMt(ctx.c, src.size()), 0u);
        StreamResult const res = streamMt(ctx.c, src, kBlock, 131591);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        EXPECT_EQ(decodeAll(res.frame, src.size()), src);
    }
}

// ------------------------------------------------------------------ one call with the whole frame

size_t oneShotMt(VORN_CCtx* c, const Bytes& src, Bytes& frame) {
    // The path that compresses the whole frame in one call needs worst-case output room; with
    // less, the input goes through the streaming path.
    frame.assign(VORN_maxCompressedSize(src.size()), 0);
    // This is an expectation and not an assertion because an assertion's bare return does not
    // compile in a function that returns a value.
    EXPECT_EQ(beginMt(c, src.size()), 0u);
    VORN_OutputRange out{frame.data(), frame.size(), 0};
    VORN_InputRange in{src.data(), src.size(), 0};
    size_t const r = vorn::mtStreamCompress(c, &out, &in, directiveEnd);
    frame.resize(out.pos);
    // A single call has to take all of the input; the return value then tells the caller whether
    // the frame is complete.
    EXPECT_EQ(in.pos, src.size());
    return r;
}

TEST(CompressMt, OneShotWithOneJobOrOneWorkerIsTheSingleThreadedFrame) {
    struct Case {
        const char* what;
        size_t size;
        int workers, level;
        bool random;  // raw blocks: a job boundary inside a 128 KiB block shows as a short block
    };
    Case const cases[] = {
        // Level 3: sections of 8 MiB, so nbJobs = min(0 + 1, 2) = 1.
        {"3 MiB, sections of 8 MiB", 3 * MiB, 2, 3, false},
        // Level 1 with one worker: passMax = 4 x 2 MiB x 1, so nbJobs = 1 x (S / 8 MiB + 1) = 2,
        // yet a single worker compresses on the calling thread.
        {"one worker, two jobs' worth", 9 * MiB + 1000, 1, 1, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // For the single-worker row, a cut into two jobs would fall near 4.5 MiB, off the 128 KiB
        // grid. With raw blocks that leaves a short block in mid-frame, and the comparison with
        // the reference fails.
        Bytes const src = c.random ? randomBytes(c.size, 11) : repetitiveBytes(c.size, 11);
        MtCtx ctx(c.workers, c.level);
        ctx.set(VORN_c_checksumFlag, 1);
        Bytes mtFrame;
        ASSERT_EQ(oneShotMt(ctx.c, src, mtFrame), 0u);

        // The reference context has the same level and checksum flag but no worker count, and it
        // also gets all input and worst-case room in one call.
        VORN_CCtx* const st = VORN_CCtx_create();
        VORN_CCtx_setParameter(st, VORN_c_compressionLevel, c.level);
        VORN_CCtx_setParameter(st, VORN_c_checksumFlag, 1);
        Bytes stFrame(VORN_maxCompressedSize(src.size()));
        VORN_OutputRange out{stFrame.data(), stFrame.size(), 0};
        VORN_InputRange in{src.data(), src.size(), 0};
        ASSERT_EQ(VORN_compressStream2(st, &out, &in, directiveEnd), 0u);
        stFrame.resize(out.pos);
        VORN_CCtx_free(st);
        // The whole frames are compared, so the header and checksum must agree as well as the
        // blocks.
        EXPECT_TRUE(mtFrame == stFrame);
        EXPECT_EQ(decodeAll(mtFrame, src.size()), src);
    }
}

TEST(CompressMt, OneShotSplitsIntoWorkerJobs) {
    // Level 1: windowLog 19, sections of 2 MiB, so passMax = 4 x 2 MiB x 2 workers = 16 MiB.
    struct Case {
        const char* what;
        size_t size;
        std::vector<size_t> jobs;
    };
    // Half of 6 MiB + 10 is 3 MiB + 5, which would leave a block of 5 bytes after 24 full ones.
    // Adding 65535 makes that block 65540 bytes, and the second job shrinks to 3080198.
    size_t const avg6 = 3 * MiB + 5 + 0xFFFF;        // ceil(S / 2) raised: its last block would be tiny
    // A quarter of 16 MiB + 6, rounded up, is 4 MiB + 2. Raised, the first three jobs end in a
    // block of 65537 bytes and the fourth gets the remaining 3997699.
    size_t const avg16 = 4 * MiB + 2 + 0xFFFF;       // 2 x (S / 16 MiB + 1) = 4 jobs, raised
    Case const cases[] = {
        {"min(S / T + 1, n) jobs", 6 * MiB + 10, {avg6, 6 * MiB + 10 - avg6}},
        {"n x (S / passMax + 1) jobs", 16 * MiB + 6, {avg16, avg16, avg16, 16 * MiB + 6 - 3 * avg16}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes const src = randomBytes(c.size, 5);
        MtCtx ctx(2, 1);
        ctx.set(VORN_c_checksumFlag, 1);
        Bytes frame;
        ASSERT_EQ(oneShotMt(ctx.c, src, frame), 0u);
        vorn::test::WalkedFrame const f = vorn::test::walkFrame(frame);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.info.contentSize, uint64_t(c.size));
        EXPECT_EQ(blockSizes(f), blocksForJobs(c.jobs));
        EXPECT_EQ(f.checksum, checksumOf(src));
        EXPECT_EQ(f.content, src);
        EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
    }
}

// ------------------------------------------------------------------ rsyncable

// Direct (not rolling) hash of the 32 bytes ending before `end`: sum of (byte + 10) x P^k,
// the last byte at power 0.
uint64_t windowHash(const Bytes& d, size_t end) {
    // Horner's scheme: multiplying the sum so far by P before adding a byte leaves the oldest byte
    // at power 31. Overflow wraps modulo 2^64, as the hash requires. The caller must pass an end
    // of at least 32, or the start index wraps.
    uint64_t h = 0;
    for (size_t i = end - 32; i < end; ++i) h = h * vorn::kRsyncPrime + (d[i] + 10u);
    return h;
}

// Job input sizes that rsyncable mode must produce: a job ends after a byte where the
// hash of the last 32 bytes hits the mask (at least 33 bytes into the job), or at the
// section target.
std::vector<size_t> rsyncJobs(const Bytes& d, size_t target, uint64_t mask) {
    std::vector<size_t> jobs;
    size_t s = 0;
    for (size_t e = 1; e <= d.size(); ++e) {
        size_t const len = e - s;
        // The length test comes first for two reasons: it keeps windowHash from reading before the
        // data, and it keeps the 32 hashed bytes inside the current job. When neither a hit nor
        // the limit applies, the job simply grows by a byte.
        if ((len >= 33 && (windowHash(d, e) & mask) == mask) || len == target) {
            jobs.push_back(len);
            s = e;
        }
    }
    // The remainder forms the last job. Data ending exactly on a cut gets no closing empty job in
    // this list, unlike the streamed frame that ends on a job boundary.
    if (s < d.size()) jobs.push_back(d.size() - s);
    return jobs;
}

TEST(CompressMt, RsyncableCutsWhereTheRollingHashHits) {
    Bytes const src = randomBytes(4 * MiB + 999, 21);
    std::vector<size_t> const expected = rsyncJobs(src, MiB, (1ull << 20) - 1);
    // The section limit alone would give five jobs, four of 1 MiB and one of 999 bytes, so six or
    // more prove that the hash cut at least once.
    ASSERT_GE(expected.size(), 6u);  // hits besides the section limit

    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](size_t j) { return j != MiB; }));
    // A small output keeps jobs unflushed, so the job table fills up while cut points are found.
    struct Run { size_t inChunk, outChunk; };
    // Pieces of 20 bytes are shorter than the 32-byte hash window, so the hash has to carry over
    // from call to call. Pieces of 10007 put cuts at changing places within a piece.
    for (Run const run : {Run{kBlock, 131591}, Run{10007, 131591}, Run{20, 131591}, Run{kBlock, 64}}) {
        size_t const inChunk = run.inChunk;
        SCOPED_TRACE(testing::Message() << inChunk << "/" << run.outChunk);
        MtCtx ctx(2);
        ctx.set(VORN_c_jobSize, int(MiB));
        // This parameter turns rsyncable mode on.
        ctx.set(VORN_c_experimentalParam1, 1);
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        // The 20-byte run uses a prefix of 300000 bytes, which already takes 15000 pieces. Its
        // expected jobs are computed again below, because the last job now ends with the prefix.
        Bytes const part(src.begin(), src.begin() + long(inChunk == 20 ? 300000 : src.size()));
        std::vector<size_t> const want = inChunk == 20 ? rsyncJobs(part, MiB, (1ull << 20) - 1) : expected;
        StreamResult const res = streamMt(ctx.c, part, inChunk, run.outChunk);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        vorn::test::WalkedFrame const f = vorn::test::walkFrame(res.frame);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(blockSizes(f), blocksForJobs(want));
        EXPECT_EQ(f.content, part);
    }
}

// ------------------------------------------------------------------ directives, errors

TEST(CompressMt, FlushMakesAllInputSoFarDecodable) {
    Bytes const src = repetitiveBytes(MiB + 300000, 9);
    MtCtx ctx(2);
    ctx.set(VORN_c_jobSize, int(MiB));
    ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
    // This is one full section and 100000 bytes of the next, so the flush must also send out a job
    // that has not reached its target size.
    size_t const firstPart = MiB + 100000;
    Bytes frame;
    Bytes buf(4096);
    // The range stays outside the loop so that its position carries over; later rounds take no new
    // input and just drain output.
    VORN_InputRange in{src.data(), firstPart, 0};
    size_t r;
    do {
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        // Zero means that everything taken in so far has been handed out. The 4096-byte buffer
        // makes this need many calls.
        r = vorn::mtStreamCompress(ctx.c, &out, &in, directiveFlush);
        ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        frame.insert(frame.end(), buf.begin(), buf.begin() + long(out.pos));
    } while (r != 0);
    EXPECT_EQ(in.pos, firstPart);

    // A streaming decoder fed only what was flushed yields all the input so far.
    VORN_DStream* const ds = VORN_newDStream();
    Bytes decoded(src.size());
    VORN_OutputRange dout{decoded.data(), decoded.size(), 0};
    VORN_InputRange din{frame.data(), frame.size(), 0};
    // The limit of 100 rounds ends the test if the decoder stops making progress, where a plain
    // loop would hang.
    for (int i = 0; i < 100 && din.pos < din.size; ++i)
        ASSERT_FALSE(VORN_isErrorResult(VORN_decodeStream(ds, &dout, &din)));
    // The input can be used up while decoded bytes are still held inside the decoder. One more
    // call gives them a chance to come out before the count is checked.
    VORN_decodeStream(ds, &dout, &din);
    EXPECT_EQ(dout.pos, firstPart);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + long(firstPart), decoded.begin()));

    // The rest ends the same frame.
    Bytes const rest(src.begin() + long(firstPart), src.end());
    // There is no beginMt here, so streamMt carries on with the open frame. The two pieces of
    // output joined together must decode as one frame.
    StreamResult const tail = streamMt(ctx.c, rest, kBlock, 131591);
    ASSERT_EQ(tail.error, 0u);
    frame.insert(frame.end(), tail.frame.begin(), tail.frame.end());
    EXPECT_EQ(decodeAll(frame, src.size()), src);
    VORN_freeDStream(ds);
}

TEST(CompressMt, InputDifferingFromThePledgeFails) {
    struct Case {
        const char* what;
        size_t pledged, given;
        bool oneCall;
    };
    Case const cases[] = {
        {"one byte short", 2 * MiB, 2 * MiB - 1, false},
        {"one byte more", 2 * MiB, 2 * MiB + 1, false},
        {"one call, more than pledged", 2 * MiB, 3 * MiB, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        MtCtx ctx(2);
        ctx.set(VORN_c_jobSize, int(MiB));
        Bytes const src = randomBytes(c.given, 2);
        ASSERT_EQ(beginMt(ctx.c, c.pledged), 0u);
        // The helper reports the first error from any of its calls, so the test fixes which error
        // occurs but not whether it is seen during input or at the end.
        size_t err;
        if (c.oneCall) {
            Bytes frame(VORN_maxCompressedSize(src.size()));
            VORN_OutputRange out{frame.data(), frame.size(), 0};
            VORN_InputRange in{src.data(), src.size(), 0};
            err = vorn::mtStreamCompress(ctx.c, &out, &in, directiveEnd);
        } else {
            err = streamMt(ctx.c, src, kBlock, 131591).error;
        }
        EXPECT_EQ(VORN_errorCode(err), errSourceSizeWrong);
        // The failure also closes the frame, so the context can begin a new one without an
        // explicit reset.
        EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
        // The context stays usable.
        Bytes const again = randomBytes(2 * MiB + 5, 3);
        ASSERT_EQ(beginMt(ctx.c, again.size()), 0u);
        StreamResult const res = streamMt(ctx.c, again, kBlock, 131591);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        EXPECT_EQ(decodeAll(res.frame, again.size()), again);
    }
}

TEST(CompressMt, ContinueAfterTheFrameEndedIsWrongStage) {
    MtCtx ctx(2);
    ctx.set(VORN_c_jobSize, int(MiB));
    Bytes const src = randomBytes(MiB + 500000, 6);
    ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
    VORN_InputRange in{src.data(), src.size(), 0};
    uint8_t one[1];
    VORN_OutputRange out{one, 1, 0};
    size_t r = vorn::mtStreamCompress(ctx.c, &out, &in, directiveEnd);
    ASSERT_FALSE(VORN_isErrorResult(r));
    // With one byte of room, the first call may not take all the input. The loop repeats
    // directiveEnd until it has, and the byte is overwritten each time because the output itself
    // does not matter here.
    while (in.pos < in.size) {
        out.pos = 0;
        r = vorn::mtStreamCompress(ctx.c, &out, &in, directiveEnd);
        ASSERT_FALSE(VORN_isErrorResult(r));
    }
    // Random input of about 1.5 MB cannot drain through one byte per call in so few calls, so
    // output must still be waiting. Without that the frame would be finished and the next call
    // would test something else.
    ASSERT_GT(r, 0u);  // the frame is ended but not all handed out
    out.pos = 0;
    // An empty range makes it the directive that is rejected, not some extra data.
    VORN_InputRange none{nullptr, 0, 0};
    EXPECT_EQ(VORN_errorCode(vorn::mtStreamCompress(ctx.c, &out, &none, directiveContinue)), errWrongStage);
    EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
}

// Sets the strategy that jobs made from now on carry: a worker refuses strategy 0, so
// such a job fails before its turn in the serial section.
void setJobStrategy(MtContext* mt, unsigned strategy) { mt->params.levelParams.strategy = strategy; }

TEST(CompressMt, WorkerErrorIsReturnedAfterEveryPendingJobEnds) {
    struct Case {
        const char* what;
        int level;
        size_t goodBefore, bad;  // bytes streamed before the jobs break, and while they are broken
        bool oneCall;            // the whole frame in one call: jobs straight into the output
    };
    Case const cases[] = {
        // Jobs 0 and 1 take long at level 6, so jobs 2 (failing) and 3 are made before the
        // error is seen: job 3 waits for its serial turn, which job 2 must hand on.
        {"a failed job hands its serial turn on", 6, 2 * MiB, MiB, false},
        {"every job after two good ones fails", 6, 2 * MiB, 3 * MiB, false},
        {"one call of three jobs, all fail", 1, 0, 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        MtCtx ctx(4, c.level);
        ctx.set(VORN_c_jobSize, int(MiB));
        ctx.set(VORN_c_overlapLog, 1);  // no overlap: the sections stay 1 MiB at any level
        ctx.set(VORN_c_checksumFlag, 1);
        Bytes const src = repetitiveBytes(4 * MiB + 10, 15);
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        MtContext* const mt = ctx.mt();
        unsigned const strategy = mt->params.levelParams.strategy;
        size_t err = 0;
        if (c.oneCall) {
            setJobStrategy(mt, 0);
            Bytes frame(VORN_maxCompressedSize(src.size()));
            VORN_OutputRange out{frame.data(), frame.size(), 0};
            VORN_InputRange in{src.data(), src.size(), 0};
            err = vorn::mtStreamCompress(ctx.c, &out, &in, directiveEnd);
        } else {
            // Streams src[from, to) with directiveContinue (directiveEnd when `end`), up to the first error.
            Bytes buf(131591);
            // Returns 0 on success or the first error result. With directiveContinue it is done
            // when the input is taken; with directiveEnd the result must be 0 too, as output may
            // still be pending.
            auto feed = [&](size_t from, size_t to, VORN_EndDirective d) -> size_t {
                VORN_InputRange in{src.data() + from, to - from, 0};
                for (;;) {
                    VORN_OutputRange out{buf.data(), buf.size(), 0};
                    size_t const r = vorn::mtStreamCompress(ctx.c, &out, &in, d);
                    if (VORN_isErrorResult(r)) return r;
                    if (in.pos == in.size && (d == directiveContinue || r == 0)) return 0;
                }
            };
            // The second row asks for 2 + 3 = 5 MiB, more than the source has, so the range is cut
            // at 4 MiB + 10.
            size_t const badEnd = std::min(src.size(), c.goodBefore + c.bad);
            EXPECT_EQ(feed(0, c.goodBefore, directiveContinue), 0u);
            setJobStrategy(mt, 0);
            err = feed(c.goodBefore, badEnd, directiveContinue);
            setJobStrategy(mt, strategy);
            // Jobs fail on their own threads, so the error may not have come back yet. Ending the
            // frame waits for the jobs, so it must surface here at the latest. After an earlier
            // error the frame is already closed and nothing more may be fed.
            if (err == 0) err = feed(badEnd, src.size(), directiveEnd);
        }
        EXPECT_EQ(VORN_errorCode(err), errParameterOutOfBound);
        EXPECT_EQ(ctx.c->streamState, vorn::streamInit);
        // Every job of the frame is over and its output buffer is back in the pool.
        EXPECT_EQ(mt->jobsFlushed, mt->jobsCreated);
        EXPECT_FALSE(mt->jobPending);
        // The whole job table is looked at, not just the slots this frame is known to have used.
        for (size_t i = 0; i < mt->slotCount; ++i) EXPECT_EQ(mt->jobs[i].jobOutput.start, nullptr) << i;
        EXPECT_LE(mt->bufferPool.held, mt->bufferPool.capacity);

        // The next frame reallocates the input ring the failed jobs were reading (a job
        // still running would read freed memory) and compresses normally.
        ctx.set(VORN_c_jobSize, int(3 * MiB));
        ctx.set(VORN_c_compressionLevel, 1);
        Bytes const again = repetitiveBytes(4 * MiB, 16);
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        StreamResult const res = streamMt(ctx.c, again, kBlock, 131591);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        vorn::test::WalkedFrame const f = vorn::test::walkFrame(res.frame);
        ASSERT_TRUE(f.ok);
        // A correct checksum shows that the new frame starts its hash afresh and takes over
        // nothing from the failed one.
        EXPECT_EQ(f.checksum, checksumOf(again));
        EXPECT_EQ(decodeAll(res.frame, again.size()), again);
    }
}

// ------------------------------------------------------------------ progress, lifecycle

TEST(CompressMt, ProgressCountsJobsAndBytes) {
    MtCtx ctx(2);
    ctx.set(VORN_c_jobSize, int(MiB));
    Bytes const src = randomBytes(2 * MiB + 500000, 8);
    ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
    Bytes buf(131591);
    size_t handedOut = 0;
    VORN_InputRange in{src.data(), src.size(), 0};
    while (in.pos < in.size) {
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        ASSERT_FALSE(VORN_isErrorResult(vorn::mtStreamCompress(ctx.c, &out, &in, directiveContinue)));
        handedOut += out.pos;
    }
    VORN_FrameProgression fp = vorn::mtFrameProgression(ctx.mt());
    // Bytes count as ingested once they are taken in, including the 500000 that do not yet fill a
    // job.
    EXPECT_EQ(fp.ingested, src.size());
    // Workers may still be running at this point, so consumed and produced bytes can be checked
    // only as bounds. The exact values follow after the frame has ended.
    EXPECT_LE(fp.consumed, fp.ingested);
    EXPECT_LE(fp.flushed, fp.produced);
    EXPECT_EQ(fp.flushed, handedOut);
    // Two full sections have become jobs 0 and 1, so the next one is 2. Ending the frame turns the
    // remaining 500000 bytes into job 2 and moves this to 3.
    EXPECT_EQ(fp.currentJobID, 2u);
    EXPECT_LE(fp.nbActiveWorkers, 2u);
    EXPECT_LE(vorn::mtToFlushNow(ctx.mt()), fp.produced - fp.flushed);

    VORN_InputRange none{nullptr, 0, 0};
    size_t r;
    do {
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        r = vorn::mtStreamCompress(ctx.c, &out, &none, directiveEnd);
        ASSERT_FALSE(VORN_isErrorResult(r));
        handedOut += out.pos;
    } while (r != 0);
    fp = vorn::mtFrameProgression(ctx.mt());
    EXPECT_EQ(fp.ingested, src.size());
    EXPECT_EQ(fp.consumed, src.size());
    // The total covers both loops, so bytes handed out during input and during the end must add up
    // to what the workers produced.
    EXPECT_EQ(fp.produced, handedOut);
    EXPECT_EQ(fp.flushed, handedOut);
    EXPECT_EQ(fp.currentJobID, 3u);
    EXPECT_EQ(fp.nbActiveWorkers, 0u);
    EXPECT_EQ(vorn::mtToFlushNow(ctx.mt()), 0u);
}

TEST(CompressMt, AbandonedFrameIsWaitedForBeforeTheNextOne) {
    MtCtx ctx(3);
    ctx.set(VORN_c_jobSize, int(MiB));
    Bytes const first = repetitiveBytes(4 * MiB, 12);
    ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
    Bytes buf(100);
    VORN_InputRange in{first.data(), first.size(), 0};
    while (in.pos < in.size) {  // jobs are queued; little output is taken
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        ASSERT_FALSE(VORN_isErrorResult(vorn::mtStreamCompress(ctx.c, &out, &in, directiveContinue)));
    }
    // The reset comes while jobs may still be reading the input ring. The next beginMt has to wait
    // for them before it replaces that memory.
    VORN_CCtx_reset(ctx.c, resetStream);
    // A larger job size reallocates the input ring the old jobs were reading.
    ctx.set(VORN_c_jobSize, int(3 * MiB));
    Bytes const second = repetitiveBytes(7 * MiB, 13);
    ASSERT_EQ(beginMt(ctx.c, second.size()), 0u);
    StreamResult const res = streamMt(ctx.c, second, kBlock, 131591);
    ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
    EXPECT_EQ(decodeAll(res.frame, second.size()), second);
}

TEST(CompressMt, WorkerCountChangesBetweenFrames) {
    MtCtx ctx(2);
    ctx.set(VORN_c_jobSize, int(MiB));
    // The same context goes through an unchanged count, a rise, a drop to one worker and a rise
    // again. The source makes four jobs, so with five workers at least one has nothing to do.
    for (int workers : {2, 5, 1, 3}) {
        SCOPED_TRACE(workers);
        ctx.set(VORN_c_nbWorkers, workers);
        Bytes const src = repetitiveBytes(3 * MiB + 17, uint32_t(workers));
        ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
        EXPECT_EQ(ctx.mt()->nbWorkers, unsigned(workers));
        // This is a lower bound: the job table needs room for more jobs than there are workers,
        // but it may be larger than that.
        EXPECT_GE(ctx.mt()->slotCount, size_t(workers) + 2);
        StreamResult const res = streamMt(ctx.c, src, kBlock, 131591);
        ASSERT_EQ(res.error, 0u) << VORN_errorMessage(res.error);
        EXPECT_EQ(decodeAll(res.frame, src.size()), src);
        EXPECT_EQ(ctx.c->applied.nbWorkers, workers);
    }
}

TEST(CompressMt, LevelChangedDuringFrameReachesLaterJobs) {
    MtCtx ctx(2, 1);
    ctx.set(VORN_c_jobSize, int(MiB));
    Bytes const src = repetitiveBytes(3 * MiB, 14);
    ASSERT_EQ(beginMt(ctx.c, vorn::kSourceSizeUnknown), 0u);
    // Kept for the check after the level change, because the window has to stay the same
    // throughout the frame.
    unsigned const windowLog = ctx.mt()->params.levelParams.windowLog;
    // Just the first MiB goes in before the change, which is one full section at level 1.
    VORN_InputRange in{src.data(), MiB, 0};
    Bytes buf(131591), frame;
    while (in.pos < in.size) {
        VORN_OutputRange out{buf.data(), buf.size(), 0};
        ASSERT_FALSE(VORN_isErrorResult(vorn::mtStreamCompress(ctx.c, &out, &in, directiveContinue)));
        frame.insert(frame.end(), buf.begin(), buf.begin() + long(out.pos));
    }
    EXPECT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 6)));
    Bytes const rest(src.begin() + long(MiB), src.end());
    StreamResult const tail = streamMt(ctx.c, rest, kBlock, 131591);
    ASSERT_EQ(tail.error, 0u);
    EXPECT_EQ(ctx.mt()->params.compressionLevel, 6);
    // The frame header states one window size for all blocks, so a level change may alter how
    // later jobs search but not the window.
    EXPECT_EQ(ctx.mt()->params.levelParams.windowLog, windowLog);
    EXPECT_EQ(ctx.mt()->params.levelParams.strategy, VORN_resolveParams(&ctx.c->requested, 0, 0).strategy);
    // The flag is cleared once the new level has been passed on to the worker parameters.
    EXPECT_EQ(ctx.c->paramsChanged, 0);
    frame.insert(frame.end(), tail.frame.begin(), tail.frame.end());
    // Jobs made at level 1 and at level 6 must still decode together as one frame.
    EXPECT_EQ(decodeAll(frame, src.size()), src);
}

}  // namespace
