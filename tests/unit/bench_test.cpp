// bench_test - the benchmark: loop calibration on a simulated clock, block work, block cutting,
// output lines, the round-trip check with its mismatch dump, decompress-only mode and errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "common/qk64.h"
#include "datagen.h"
#include "fio_test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Library failures come back as size_t values at the very top of the range: the error code
// subtracted from zero, which wraps. Building the same value here lets a test compare a result
// with one exact error instead of only asking whether it failed.
size_t errorOf(VORN_ErrorKind code) { return size_t(0) - size_t(code); }

// ------------------------------------------------------------ a simulated processor clock

clock_t g_ticks = 0;
// Simulated time moves only when fakeBlock adds a cost to g_ticks, so the loop counts and times in
// these cases come out the same on any machine, however slow.
clock_t fakeClock() { return g_ticks; }

// The one payload behind both callbacks: run() passes the same object to fakeBlock and to
// fakeInit. That is how an init can tell the next block call to check the destination.
struct FakeWork {
    std::vector<clock_t> costs;  // ticks per block call, indexed by block (the last one repeats)
    // Left empty, each successful call returns 1. Otherwise it is indexed by block without a
    // clamp, unlike costs, so it needs an entry for each block of the run.
    std::vector<size_t> results;
    // Zero-based number of the block call that fails, counted over all loops of the run. The
    // default is a number no test reaches.
    size_t failAtCall = ~size_t(0);
    size_t calls = 0;
    size_t inits = 0;
    size_t unfilledStarts = 0;  // first calls of a measurement that found a destination not filled
    // Raised by fakeInit and lowered by the next fakeBlock, so the fill check runs once per
    // measurement, on the first block only.
    bool expectFill = false;
};

// Stands in for a compression or decompression call. It checks the fill if an init has just run,
// dirties the destination, advances the clock by the block's cost, and then returns a failure or
// the block's result.
size_t fakeBlock(const void*, size_t srcSize, void* dst, size_t capacity, void* payload) {
    FakeWork& w = *static_cast<FakeWork*>(payload);
    size_t const b = srcSize;  // the tests pass the block index as its size
    if (w.expectFill) {
        const unsigned char* d = static_cast<const unsigned char*>(dst);
        for (size_t i = 0; i < capacity; i++) {
            if (d[i] != 0xE5) {
                w.unfilledStarts++;
                // One wrong byte is enough: unfilledStarts counts measurements, not bytes.
                break;
            }
        }
        w.expectFill = false;
    }
    // Without this the 0xE5 pattern of one measurement would survive into the next, and a missing
    // refill would go unnoticed.
    std::memset(dst, 0, capacity);  // the next measurement must fill it again
    // The index is held to the last entry, so a single cost serves any number of blocks. The
    // vector must not be empty, since size() - 1 would wrap.
    g_ticks += w.costs[b < w.costs.size() ? b : w.costs.size() - 1];
    size_t const call = w.calls++;
    // The clock has already moved and the call has been counted by now, so a failing call shows up
    // in calls. Any time missing from timeSpentNs was therefore left out by the measured code, not
    // by this fake.
    if (call == w.failAtCall) return errorOf(errCorruptData);
    return w.results.empty() ? 1 : w.results[b];
}

void fakeInit(void* payload) {
    FakeWork& w = *static_cast<FakeWork*>(payload);
    w.inits++;
    w.expectFill = true;
}

// Uses the library's own test, so the values from errorOf count as errors while small results such
// as 7 or 142 do not.
unsigned fakeIsError(size_t r) { return VORN_isErrorResult(r); }

// Swaps the benchmark's clock for the simulated one around each case and supplies the parallel
// arrays that BENCH_timedRun expects.
class TimedRunTest : public testing::Test {
protected:
    void SetUp() override {
        // One tick must equal 1000 ns: the cases write costs in ticks and expect nanoseconds. With
        // another tick length each expected time would be off, so the case stops here.
        ASSERT_EQ(CLOCKS_PER_SEC, 1000000) << "the cases count in microsecond ticks";
        BENCH_clock = fakeClock;
        g_ticks = 1000;
    }
    // BENCH_clock is a process-wide hook. The BENCH_runBuffer tests further down need the real
    // clock, because a simulated one would stand still for them.
    void TearDown() override { BENCH_clock = std::clock; }

    // Runs one measurement round over fresh arrays, while the caller's state and work carry over
    // from call to call. Sources are null because fakeBlock does not read them, and each block
    // gets 8 destination bytes.
    BENCH_RunOutcome run(BENCH_TimedRunState* s, FakeWork* w, size_t blocks) {
        sources.assign(blocks, nullptr);
        sizes.resize(blocks);
        // Sized before the loop below takes pointers into it, since a later resize could move the
        // storage and leave dsts dangling. The zero content also differs from 0xE5, so the fill
        // before the first measurement is tested as well.
        dst.assign(blocks * 8, 0);
        dsts.resize(blocks);
        caps.assign(blocks, 8);
        results.assign(blocks, 0);
        for (size_t b = 0; b < blocks; b++) {
            sizes[b] = b;
            dsts[b] = dst.data() + 8 * b;
        }
        return BENCH_timedRun(s, fakeBlock, w, fakeInit, w, fakeIsError, blocks, sources.data(), sizes.data(),
                              dsts.data(), caps.data(), results.data());
    }

    std::vector<const void*> sources;
    std::vector<size_t> sizes;
    std::vector<unsigned char> dst;
    std::vector<void*> dsts;
    std::vector<size_t> caps;
    std::vector<size_t> results;
};

TEST_F(TimedRunTest, BudgetsFromTheTotal) {
    struct Case { unsigned totalMs; uint64_t time, run; };
    for (const Case c : {Case{3000, 3000000000ULL, 1000000000ULL}, Case{0, 1000000, 1000000},
                         Case{1, 1000000, 1000000}, Case{500, 500000000ULL, 500000000ULL}}) {
        // The run budget is the smaller of the total and the 1000 ms given here: 3000 ms yields 1
        // s per run, 500 ms yields 500 ms. A total of 0 is raised to 1 ms, the same budgets as a
        // total of 1.
        BENCH_TimedRunState const s = BENCH_createTimedRun(c.totalMs, 1000);
        EXPECT_EQ(s.timeBudgetNs, c.time) << c.totalMs;
        EXPECT_EQ(s.runBudgetNs, c.run) << c.totalMs;
        EXPECT_EQ(s.timeSpentNs, 0u);
        EXPECT_EQ(s.nbLoops, 1u);
        // A huge starting time lets the first kept measurement replace it without a special case
        // for "nothing measured yet".
        EXPECT_EQ(s.fastestNsPerRun, 2e18);
        EXPECT_EQ(s.fastestResultSum, ~size_t(0));
        EXPECT_FALSE(BENCH_timedRunComplete(&s));
    }
}

TEST_F(TimedRunTest, CalibrationLoopOfOneSecond) {
    // 100 us per run: loop counts 1, 10, 100 (each at most 20 ms, so tenfold), then 1000 lasts
    // 100 ms: the next count aims at 1 s (1e9 / 1e5 + 1 = 10001) and the 100 ms measurement is
    // discarded as shorter than 500 ms; 10001 loops last 1.0001 s and are kept.
    BENCH_TimedRunState s = BENCH_createTimedRun(1000, 1000);
    FakeWork w;
    w.costs = {100};
    BENCH_RunOutcome const o = run(&s, &w, 1);
    EXPECT_FALSE(o.failed);
    EXPECT_DOUBLE_EQ(o.nsPerRun, 100000.0);
    // One init per measurement, discarded ones included: loop counts 1, 10, 100, 1000 and 10001
    // make five.
    EXPECT_EQ(w.inits, 5u);
    EXPECT_EQ(w.calls, 1u + 10 + 100 + 1000 + 10001);
    // Discarded measurements still use up the budget. The ticks add up to 1111200, or 1.1112 s,
    // which passes the 1 s total and completes the state.
    EXPECT_EQ(s.timeSpentNs, (100ULL + 1000 + 10000 + 100000 + 1000100) * 1000);
    EXPECT_EQ(s.nbLoops, 10001u);
    EXPECT_TRUE(BENCH_timedRunComplete(&s));
    EXPECT_EQ(w.unfilledStarts, 0u) << "destinations are filled with 0xE5 before every measurement";
}

TEST_F(TimedRunTest, ZeroSecondsStopsAfterAboutOneMillisecond) {
    // -i0: both budgets are 1 ms. A run longer than 1 ms / 50 sets the next count to
    // 1e6 / (ns per run) + 1; a measurement shorter than 0.5 ms is discarded but its time counts.
    struct Case { clock_t cost; size_t calls; uint64_t spentNs; bool complete; const char* why; };
    const Case cases[] = {
        {100, 12, 1200000, true, "100 us: 1 run discarded, then 11 runs (1.1 ms) kept"},
        {300, 5, 1500000, true, "300 us: 1 run discarded (below 0.5 ms), then 4 runs kept"},
        {600, 1, 600000, false, "600 us: 1 run kept; 0.6 ms spent leaves the direction open"},
        {10, 1 + 10 + 101, 1120000, true, "10 us: 1 run grows tenfold, 10 runs (0.1 ms) aim at 1e6/1e4 + 1"},
    };
    // In the 300 us case 1e6 / 3e5 + 1 truncates to 4 loops, which last 1.2 ms; with the discarded
    // first run that makes 1.5 ms. In the 10 us case the three measurements last 10, 100 and 1010
    // us, together 1.12 ms.
    for (const Case& c : cases) {
        BENCH_TimedRunState s = BENCH_createTimedRun(0, 1000);
        FakeWork w;
        w.costs = {c.cost};
        BENCH_RunOutcome const o = run(&s, &w, 1);
        EXPECT_DOUBLE_EQ(o.nsPerRun, double(c.cost) * 1000) << c.why;
        EXPECT_EQ(w.calls, c.calls) << c.why;
        EXPECT_EQ(s.timeSpentNs, c.spentNs) << c.why;
        // Completion compares the time spent with the 1 ms budget, not the number of kept
        // measurements: 0.6 ms leaves the state open although its only run was kept.
        EXPECT_EQ(BENCH_timedRunComplete(&s), c.complete) << c.why;
    }
}

TEST_F(TimedRunTest, SlowRunsAreKeptAtOnceAndTheFastestWins) {
    // 2 s per run with a 1 s run budget: one loop each time, every measurement kept.
    BENCH_TimedRunState s = BENCH_createTimedRun(3000, 1000);
    FakeWork w;
    w.costs = {2000000};
    w.results = {40};
    BENCH_RunOutcome o = run(&s, &w, 1);
    EXPECT_DOUBLE_EQ(o.nsPerRun, 2e9);
    EXPECT_EQ(o.sumOfResults, 40u);
    // 2 s of the 3 s total are spent, so the state stays open. The next run of 1.5 s brings it to
    // 3.5 s and completes it.
    EXPECT_FALSE(BENCH_timedRunComplete(&s));
    // A faster run replaces the fastest with its own result sum...
    w.costs = {1500000};
    w.results = {30};
    o = run(&s, &w, 1);
    EXPECT_DOUBLE_EQ(o.nsPerRun, 1.5e9);
    EXPECT_EQ(o.sumOfResults, 30u);
    EXPECT_TRUE(BENCH_timedRunComplete(&s));
    // ...and a slower one leaves it in place.
    w.costs = {1800000};
    w.results = {99};
    // The state is already complete, yet the call measures again: stopping is up to the caller,
    // who has to ask BENCH_timedRunComplete between rounds.
    o = run(&s, &w, 1);
    EXPECT_DOUBLE_EQ(o.nsPerRun, 1.5e9);
    EXPECT_EQ(o.sumOfResults, 30u);
    EXPECT_EQ(w.calls, 3u);
    // 2 + 1.5 + 1.8 s. The slower last round adds its time even though its speed and result sum
    // are not taken over.
    EXPECT_EQ(s.timeSpentNs, 5300000000ULL);
}

TEST_F(TimedRunTest, FirstLoopResultsAreStoredAndSummed) {
    BENCH_TimedRunState s = BENCH_createTimedRun(1000, 1000);
    FakeWork w;
    // The three costs differ so that a time per block could not pass for the time per run. One
    // loop over all blocks takes 1200000 ticks and is long enough to be kept at once.
    w.costs = {300000, 400000, 500000};  // 1.2 s per run of the three blocks
    w.results = {7, 35, 100};
    BENCH_RunOutcome const o = run(&s, &w, 3);
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.sumOfResults, 142u);
    // Each block's own result must land in its own slot; the benchmark needs these as the
    // compressed sizes of the blocks, while the sum (7 + 35 + 100) gives the total.
    EXPECT_EQ(results, (std::vector<size_t>{7, 35, 100}));
    EXPECT_DOUBLE_EQ(o.nsPerRun, 1.2e9);
}

TEST_F(TimedRunTest, FailingBlockEndsTheMeasurement) {
    BENCH_TimedRunState s = BENCH_createTimedRun(1000, 1000);
    FakeWork w;
    w.costs = {10};
    w.results = {5, 6, 7};
    w.failAtCall = 1;  // the second block of the first loop
    BENCH_RunOutcome const o = run(&s, &w, 3);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.errorResult, errorOf(errCorruptData));
    EXPECT_EQ(w.calls, 2u) << "no block runs after the failing one";
    EXPECT_EQ(w.inits, 1u);
    // The clock did advance by 20 ticks, but a measurement that ends in an error is not added to
    // the time spent.
    EXPECT_EQ(s.timeSpentNs, 0u);
}

// ------------------------------------------------------------ block work over the library

std::vector<unsigned char> synthetic(size_t n, double m = 0.5, uint32_t seed = 0) {
    // Tests that join or load two buffers use different seeds for them, so content that ends up in
    // the wrong order shows in the byte comparison.
    std::vector<unsigned char> b(n);
    DATAGEN_fill(b.data(), n, m, 0, seed);
    return b;
}

// Compresses the content into one complete frame with a single directiveEnd call. Passing withSize
// = false leaves the content size out of the header, the input that decompress-only mode has to
// reject.
std::vector<unsigned char> frameOf(const std::vector<unsigned char>& content, bool withSize = true) {
    VORN_CCtx* cctx = VORN_CCtx_create();
    if (!withSize) VORN_CCtx_setParameter(cctx, VORN_c_contentSizeFlag, 0);
    std::vector<unsigned char> out(VORN_maxCompressedSize(content.size()) + 64);
    VORN_OutputRange o{out.data(), out.size(), 0};
    VORN_InputRange i{content.data(), content.size(), 0};
    size_t const r = VORN_compressStream2(cctx, &o, &i, directiveEnd);
    VORN_CCtx_free(cctx);
    // Zero means the frame is finished and fully flushed; a positive result would mean bytes are
    // still waiting for output space. EXPECT is used because ASSERT returns without a value and
    // cannot stand in a function that returns a vector.
    EXPECT_EQ(r, 0u);
    // The buffer was sized for the worst case. Only the first o.pos bytes belong to the frame, and
    // anything after them would be read as a further frame.
    out.resize(o.pos);
    return out;
}

TEST(BenchBlocks, CompressThenDecompress) {
    std::vector<unsigned char> const src = synthetic(300000);
    VORN_CCtx* cctx = VORN_CCtx_create();
    VORN_DCtx* dctx = VORN_newDStream();
    std::vector<unsigned char> comp(VORN_maxCompressedSize(src.size()));
    size_t const c = BENCH_compressBlock(src.data(), src.size(), comp.data(), comp.size(), cctx);
    ASSERT_FALSE(VORN_isErrorResult(c)) << VORN_errorMessage(c);
    EXPECT_EQ(VORN_totalContentSize(comp.data(), c), src.size());
    // The context is reused from frame to frame: a second call gives the same frame.
    std::vector<unsigned char> again(comp.size());
    EXPECT_EQ(BENCH_compressBlock(src.data(), src.size(), again.data(), again.size(), cctx), c);
    EXPECT_EQ(std::memcmp(comp.data(), again.data(), c), 0);

    std::vector<unsigned char> out(src.size());
    EXPECT_EQ(BENCH_decompressBlock(comp.data(), c, out.data(), out.size(), dctx), src.size());
    EXPECT_EQ(out, src);

    struct Case { size_t inSize, outSize; size_t expected; const char* what; };
    const Case cases[] = {
        {c, 0, errorOf(errDestinationTooSmall), "empty output area"},
        {c, src.size() - 1, errorOf(errDestinationTooSmall), "output one byte short"},
    };
    for (const Case& k : cases) {
        // A decode that failed may leave the context in the middle of a frame. Without a reset the
        // next case would continue that frame instead of starting its own.
        VORN_DCtx_reset(dctx);
        EXPECT_EQ(BENCH_decompressBlock(comp.data(), k.inSize, out.data(), k.outSize, dctx), k.expected) << k.what;
    }
    // A frame cut short is an error, never a hang.
    VORN_DCtx_reset(dctx);
    // Dropping the last 7 bytes leaves the input exhausted before the frame ends. Only the fact of
    // an error is checked here, not which one.
    size_t const cut = BENCH_decompressBlock(comp.data(), c - 7, out.data(), out.size(), dctx);
    EXPECT_TRUE(VORN_isErrorResult(cut));

    std::vector<unsigned char> tiny(8);
    EXPECT_EQ(BENCH_compressBlock(src.data(), src.size(), tiny.data(), tiny.size(), cctx),
              errorOf(errDestinationTooSmall));
    VORN_CCtx_free(cctx);
    VORN_freeDStream(dctx);
}

TEST(BenchBlocks, EveryFrameOfACompressedFileIsDecoded) {
    std::vector<unsigned char> const a = synthetic(5000, 0.5, 1);
    std::vector<unsigned char> const b = synthetic(7000, 0.5, 2);
    std::vector<unsigned char> file = frameOf(a);
    std::vector<unsigned char> const fb = frameOf(b);
    file.insert(file.end(), fb.begin(), fb.end());
    VORN_DCtx* dctx = VORN_newDStream();
    std::vector<unsigned char> out(12000);
    // The output area is exactly 5000 + 7000 bytes, and the return value is the total over both
    // frames, not the size of the last one.
    EXPECT_EQ(BENCH_decompressBlock(file.data(), file.size(), out.data(), out.size(), dctx), 12000u);
    EXPECT_EQ(std::memcmp(out.data(), a.data(), a.size()), 0);
    EXPECT_EQ(std::memcmp(out.data() + a.size(), b.data(), b.size()), 0);
    VORN_freeDStream(dctx);
}

// ------------------------------------------------------------ one level on a buffer

BENCH_AdvancedParams quickParams(int mode = 0, int blockSize = 0) {
    // Mode 0 measures both directions, 1 only decompression and 2 only compression. Zero seconds
    // selects the smallest time budget, so each call takes milliseconds on the real clock; the
    // speeds then vary, and tests check only their sign or layout.
    BENCH_AdvancedParams adv;
    adv.evalSeconds = 0;
    adv.benchMode = mode;
    adv.blockSize = blockSize;
    adv.nbWorkers = 1;
    return adv;
}

// Each field is zero. The death test below starts from the same state and changes windowLog alone,
// so that field is what makes it fail.
const VORN_LevelParams kNoParams{};

// Runs one level without a dictionary and at display level 0. There is one entry in sizes per
// file, and the entries must add up to data.size(), since the files lie back to back in the
// buffer.
BENCH_Result runQuiet(const std::vector<unsigned char>& data, std::vector<size_t> sizes, const BENCH_AdvancedParams& adv,
                      int level = 1) {
    return BENCH_runBuffer(data.data(), data.size(), sizes.data(), unsigned(sizes.size()), level, &kNoParams,
                           nullptr, 0, 0, "data", &adv);
}

TEST(BenchBuffer, BlocksFollowTheBlockSizeAndTheFileBoundaries) {
    std::vector<unsigned char> const data = synthetic(250000, 0.3, 4);
    auto piece = [&](size_t from, size_t n) {
        return std::vector<unsigned char>(data.begin() + long(from), data.begin() + long(from + n));
    };
    // Each block is an independent frame, so the total is the sum of the frames of the pieces.
    auto framesOf = [&](std::initializer_list<std::pair<size_t, size_t>> pieces) {
        size_t total = 0;
        // Each piece goes through the benchmark alone, as one file without a block size, so it
        // forms exactly one block. Its compressed size is what the same bytes should contribute
        // when they are cut from a larger input.
        for (auto [from, n] : pieces) total += runQuiet(piece(from, n), {n}, quickParams()).compressedSize;
        return total;
    };
    size_t const whole = framesOf({{0, 250000}});
    EXPECT_EQ(runQuiet(data, {250000}, quickParams()).compressedSize, whole);
    EXPECT_EQ(runQuiet(data, {250000}, quickParams(0, 16)).compressedSize, whole) << "a block size below 32 is ignored";
    EXPECT_EQ(runQuiet(data, {250000}, quickParams(0, 100000)).compressedSize,
              framesOf({{0, 100000}, {100000, 100000}, {200000, 50000}}));
    // Same bytes and block size as above, but two files. Blocks do not cross a file boundary, so
    // the first file leaves a 50000-byte remainder and the second starts a new block at 150000
    // rather than at 200000.
    EXPECT_EQ(runQuiet(data, {150000, 100000}, quickParams(0, 100000)).compressedSize,
              framesOf({{0, 100000}, {100000, 50000}, {150000, 100000}}));
    EXPECT_EQ(runQuiet(data, {150000, 0, 100000}, quickParams()).compressedSize,
              framesOf({{0, 150000}, {150000, 100000}}))
        << "without a block size every file is one block; an empty file gives none";
}

TEST(BenchBuffer, ResultOfEachMode) {
    std::vector<unsigned char> const data = synthetic(100000);
    BENCH_Result const both = runQuiet(data, {100000}, quickParams(0));
    EXPECT_EQ(both.error, 0);
    EXPECT_GT(both.compressionSpeed, 0u);
    EXPECT_GT(both.decompressionSpeed, 0u);
    // Skipping decompression must not change what is compressed: the size equals that of the full
    // run, and the direction that did not run reports a speed of 0.
    BENCH_Result const conly = runQuiet(data, {100000}, quickParams(2));
    EXPECT_EQ(conly.error, 0);
    EXPECT_EQ(conly.compressedSize, both.compressedSize);
    EXPECT_GT(conly.compressionSpeed, 0u);
    EXPECT_EQ(conly.decompressionSpeed, 0u);
}

TEST(BenchBuffer, DecompressOnlyTakesCompressedFiles) {
    std::vector<unsigned char> const a = synthetic(60000, 0.5, 1);
    std::vector<unsigned char> const b = synthetic(90000, 0.5, 2);
    std::vector<unsigned char> fa = frameOf(a);
    std::vector<unsigned char> const fb = frameOf(b);
    std::vector<unsigned char> input = fa;
    input.insert(input.end(), fb.begin(), fb.end());
    // The block size of 1000 must have no effect in this mode. A compressed file has to stay
    // whole, because cutting it every 1000 bytes would hand the decoder fragments of frames.
    BENCH_Result const r = runQuiet(input, {fa.size(), fb.size()}, quickParams(1, 1000));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.compressedSize, input.size());
    EXPECT_EQ(r.compressionSpeed, 0u);
    EXPECT_GT(r.decompressionSpeed, 0u);

    struct Case { std::vector<unsigned char> file; const char* message; };
    std::vector<unsigned char> garbage(100, 0x41);
    // Both inputs fail for the same reason: the result buffer is sized from the content size in
    // the frame headers. The first is a valid frame that lacks the field; the second is no frame
    // at all.
    const Case cases[] = {
        {frameOf(a, false), "Error 32 : Impossible to determine original size  \n"},
        {garbage, "Error 32 : Impossible to determine original size  \n"},
    };
    for (const Case& c : cases) {
        std::vector<size_t> sizes{c.file.size()};
        BENCH_AdvancedParams const adv = quickParams(1);
        CaptureStderr();
        BENCH_Result const e = BENCH_runBuffer(c.file.data(), c.file.size(), sizes.data(), 1, 1, &kNoParams,
                                               nullptr, 0, 1, "x", &adv);
        std::string const err = GetCapturedStderr();
        EXPECT_EQ(e.error, 32);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }

    // An empty file next to a real one decodes to nothing: it has no original size either,
    // and the level ends before anything is measured.
    std::vector<size_t> const withEmpty{0, fa.size()};
    BENCH_AdvancedParams const adv = quickParams(1);
    CaptureStderr();
    BENCH_Result const e = BENCH_runBuffer(fa.data(), fa.size(), withEmpty.data(), 2, 1, &kNoParams, nullptr, 0, 1,
                                           " 2 files", &adv);
    std::string const err = GetCapturedStderr();
    EXPECT_EQ(e.error, 32);
    EXPECT_NE(err.find("Error 32 : Impossible to determine original size  \n"), std::string::npos) << err;
    // No speed was printed, so the failure came before the timed loops and not after a first pass.
    EXPECT_EQ(err.find("MB/s"), std::string::npos) << err;
}

TEST(BenchBuffer, EmptyInputHasNoResultBuffer) {
    BENCH_AdvancedParams const adv = quickParams();
    size_t zero = 0;
    // Gives the call a valid address to go with the size of 0, so the case tests the empty length
    // and not a null pointer.
    unsigned char none = 0;
    CaptureStderr();
    BENCH_Result const r = BENCH_runBuffer(&none, 0, &zero, 1, 1, &kNoParams, nullptr, 0, 1, "empty", &adv);
    std::string const err = GetCapturedStderr();
    EXPECT_EQ(r.error, 31);
    EXPECT_EQ(err, "bench 1.4.4 : input 0 bytes, 0 seconds, 0 KB blocks\n"
                   "Error 31 : allocation error : not enough memory \n");
}

TEST(BenchBuffer, DisplayLevelOneLines) {
    std::vector<unsigned char> const data = synthetic(20000);
    std::vector<size_t> sizes{data.size()};
    struct Case { int extra; int blockSize; const char* header; const char* tail; };
    // With an extra parameter the header line is dropped and the value is added after the name. In
    // the first case 4096 bytes print as 4 KB. Both expect "name.txt" alone, so '/' and '\' each
    // count as a folder separator.
    const Case cases[] = {
        {0, 4096, "bench 1.4.4 : input 20000 bytes, 0 seconds, 4 KB blocks\n", "name.txt"},
        {7, 0, "", "name.txt (param=7)"},
    };
    for (const Case& c : cases) {
        BENCH_AdvancedParams adv = quickParams(0, c.blockSize);
        adv.extraParam = c.extra;
        CaptureStderr();
        BENCH_Result const r = BENCH_runBuffer(data.data(), data.size(), sizes.data(), 1, 3, &kNoParams, nullptr, 0,
                                               1, "dir/sub\\name.txt", &adv);
        std::string const err = GetCapturedStderr();
        ASSERT_EQ(r.error, 0);
        // For the second case this compares two empty strings. An unwanted header is still caught
        // below, because the sscanf format starts with '-' and would not match "bench".
        ASSERT_EQ(err.substr(0, std::strlen(c.header)), c.header) << err;
        // Read the speeds back and print the line again in the expected layout: the same text
        // comes out only if every field has its width and precision.
        std::string const line = err.substr(std::strlen(c.header));
        int lvl = 0;
        size_t size = 0;
        double ratio = 0, cs = 0, ds = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "-%d %zu (%lf) %lf MB/s %lf MB/s", &lvl, &size, &ratio, &cs, &ds), 5)
            << line;
        EXPECT_EQ(size, r.compressedSize);
        EXPECT_GT(cs, 0);
        EXPECT_GT(ds, 0);
        char expected[200];
        // The ratio is computed again from the sizes instead of reusing the parsed one, so a wrong
        // ratio fails too. The speeds cannot be predicted, so their parsed values are printed
        // back.
        std::snprintf(expected, sizeof expected, "-3  %11zu (%5.3f) %6.2f MB/s %6.1f MB/s  %s\n", r.compressedSize,
                      20000.0 / double(r.compressedSize), cs, ds, c.tail);
        EXPECT_EQ(line, expected);
    }
}

TEST(BenchBuffer, DisplayLevelTwoProgressAndEnd) {
    std::vector<unsigned char> const data = synthetic(20000);
    std::vector<size_t> sizes{data.size()};
    BENCH_AdvancedParams const adv = quickParams();
    CaptureStderr();
    BENCH_Result const r = BENCH_runBuffer(data.data(), data.size(), sizes.data(), 1, 12, &kNoParams, nullptr, 0, 2,
                                           "/a/rather-long-file-name.data", &adv);
    std::string const err = GetCapturedStderr();
    ASSERT_EQ(r.error, 0);
    // The name loses its folders and keeps its last 17 characters; the line starts blank,
    // then shows the input size, each pass rewrites it, and the level with '#' ends it.
    std::string const expectedName = "ng-file-name.data";
    std::string const head = "\r" + std::string(70, ' ') + "\r |-" + expectedName + " :     20000 ->\r";
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    // Every pass line, read back and printed again in the expected layout.
    std::string rest = err.substr(head.size());
    // Keeps the size() - 4 below from wrapping when the output is shorter than the closing
    // "12#\n".
    ASSERT_GE(rest.size(), 4u);
    EXPECT_EQ(rest.substr(rest.size() - 4), "12#\n") << err;
    rest.resize(rest.size() - 4);
    size_t passes = 0;
    for (size_t from = 0; from < rest.size();) {
        size_t const end = rest.find('\r', from);
        ASSERT_NE(end, std::string::npos) << "every pass line ends with a carriage return: " << err;
        std::string const line = rest.substr(from, end - from);
        from = end + 1;
        // %2c stores two characters without a terminator; the zeroed third byte makes mark a
        // usable string.
        char mark[3] = {};
        size_t in = 0, out = 0;
        double ratio = 0, cs = 0, ds = -1;
        // Compression lines give five conversions, and decompression lines a sixth for the second
        // speed. %*17c skips the name by width, which works because the name was cut to exactly 17
        // characters.
        int n = std::sscanf(line.c_str(), "%2c-%*17c :%zu ->%zu (%lf),%lf MB/s ,%lf", mark, &in, &out, &ratio, &cs, &ds);
        ASSERT_GE(n, 5) << line;
        EXPECT_NE(std::string(" | / = \\").find(mark), std::string::npos) << line;
        char expected[200];
        // The compression speed has two decimals below 10485760 bytes per second and one from
        // there on. The expected text has to choose the same way, or it would differ on faster
        // machines.
        int const used = std::snprintf(expected, sizeof expected, "%s-%s :%10zu ->%10zu (%5.*f),%6.*f MB/s", mark,
                                       expectedName.c_str(), size_t(20000), r.compressedSize, 3,
                                       20000.0 / double(r.compressedSize), cs * 1e6 < 10485760 ? 2 : 1, cs);
        if (n == 6) std::snprintf(expected + used, sizeof expected - size_t(used), " ,%6.1f MB/s ", ds);
        EXPECT_EQ(line, expected);
        passes++;
    }
    EXPECT_GE(passes, 2u) << "at least one compression and one decompression line";
}

// ------------------------------------------------------------ the round-trip check

size_t g_decodeCalls = 0;
// These globals steer corruptingDecoder, which is called through a plain function pointer and has
// no room for extra arguments. runCorrupted sets them all before each run.
size_t g_corruptBlock = 0;
size_t g_corruptOffset = 0;
size_t g_blocks = 1;

// Decodes properly, then flips bits in one byte of the chosen block. The returned size stays
// correct, so the benchmark sees a successful decode and only its comparison of the content can
// find the damage.
size_t corruptingDecoder(const void* src, size_t srcSize, void* dst, size_t capacity, void* dctx) {
    size_t const r = BENCH_decompressBlock(src, srcSize, dst, capacity, dctx);
    // Blocks are decoded in order, loop after loop, so the call number modulo the block count is
    // the block index. The damage has to be repeated in each loop, since a later pass would
    // otherwise overwrite it with correct bytes.
    if (g_decodeCalls++ % g_blocks == g_corruptBlock && !VORN_isErrorResult(r)) {
        static_cast<unsigned char*>(dst)[g_corruptOffset] ^= 0x5A;
    }
    return r;
}

// Formats the half-open range [from, to), with a space after each byte. An empty range gives an
// empty string, which the dumps at the edges of the data rely on.
std::string hexBytes(const unsigned char* p, size_t from, size_t to) {
    std::string s;
    char b[8];
    for (size_t i = from; i < to; i++) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

class MismatchTest : public testing::Test {
protected:
    // The decoder hook is process-wide. Restoring it here also covers a test that stopped at a
    // failed assertion; otherwise later tests would decode damaged data.
    void TearDown() override { BENCH_decompressFunction = BENCH_decompressBlock; }

    // Runs one level with the byte at offset of block flipped after every decode, and returns stderr.
    std::string runCorrupted(const std::vector<unsigned char>& data, size_t blockSize, size_t block, size_t offset,
                             int displayLevel = 1) {
        g_decodeCalls = 0;
        // Rounded up so that a shorter last block counts: 400000 bytes in blocks of 200000 give 2,
        // and 5000 in one block gives 1. Empty data would give 0, and the decoder divides by this.
        g_blocks = (data.size() + blockSize - 1) / blockSize;
        g_corruptBlock = block;
        g_corruptOffset = offset;
        BENCH_decompressFunction = corruptingDecoder;
        std::vector<size_t> sizes{data.size()};
        BENCH_AdvancedParams const adv = quickParams(0, int(blockSize));
        CaptureStderr();
        BENCH_Result const r = BENCH_runBuffer(data.data(), data.size(), sizes.data(), 1, 1, &kNoParams, nullptr, 0,
                                               displayLevel, "mismatch.bin", &adv);
        std::string const err = GetCapturedStderr();
        EXPECT_EQ(r.error, 0) << "a mismatch is reported, not an error";
        return err;
    }

    // Builds the text a mismatch at byte u of the whole input should produce: both checksums cut
    // to their low 32 bits, the position line, then the original and the decoded bytes around u.
    // The same XOR as in corruptingDecoder yields the bad copy.
    std::string expectedDump(const std::vector<unsigned char>& data, size_t u, const std::string& where) {
        std::vector<unsigned char> bad = data;
        bad[u] ^= 0x5A;
        char head[160];
        std::snprintf(head, sizeof head, "!!! WARNING !!!   mismatch.bin : Invalid Checksum : %x != %x   \n",
                      unsigned(vorn::QK64(data.data(), data.size(), 0)), unsigned(vorn::QK64(bad.data(), bad.size(), 0)));
        auto line = [&](const char* label, const std::vector<unsigned char>& d) {
            char mid[16];
            std::snprintf(mid, sizeof mid, " :%02X:  ", d[u]);
            // Shows up to two bytes after the marked one, held to the end of the data: for 5000
            // bytes, u = 4998 leaves one and u = 4999 none.
            size_t const after = std::min(d.size(), u + 3);
            // Up to five bytes come before the marked one. The test on u keeps the unsigned
            // subtraction from wrapping: u = 3 starts at 0 and shows three bytes.
            return std::string(label) + hexBytes(d.data(), u >= 5 ? u - 5 : 0, u) + mid +
                   hexBytes(d.data(), u + 1, after) + " \n";
        };
        return std::string(head) + "Decoding error at pos " + std::to_string(u) + " " + where + line("origin: ", data) +
               line("decode: ", bad);
    }
};

TEST_F(MismatchTest, DumpNamesSampleBlockAndPosition) {
    std::vector<unsigned char> const data = synthetic(400000, 0.5, 8);
    // Byte 140000 of the second 200000-byte sample: position 340000, in its second 128 KiB block.
    std::string const err = runCorrupted(data, 200000, 1, 140000);
    // The sample and the inner block are counted from 0, and 140000 / 131072 gives block 1. The
    // last position is measured from the start of the sample, not from the start of that inner
    // block.
    std::string const dump = expectedDump(data, 340000, "(sample 1, block 1, pos 140000) \n");
    size_t const at = err.find(dump);
    EXPECT_NE(at, std::string::npos) << "got:\n" << err << "\nwanted:\n" << dump;
    EXPECT_LT(at, err.rfind("\n-1 ")) << "the dump comes before the final line";
}

TEST_F(MismatchTest, ReportedEvenAtDisplayLevelZero) {
    std::vector<unsigned char> const data = synthetic(5000, 0.5, 9);
    std::string const err = runCorrupted(data, data.size(), 0, 10, 0);
    EXPECT_NE(err.find(expectedDump(data, 10, "(sample 0, block 0, pos 10) \n")), std::string::npos) << err;
}

TEST_F(MismatchTest, DumpAtTheEdgesOfTheData) {
    std::vector<unsigned char> const data = synthetic(5000, 0.5, 9);
    struct Case { size_t u; const char* where; };
    const Case cases[] = {
        {0, "(sample 0, block 0, pos 0) \n"},        // no bytes before the marked one
        {3, "(sample 0, block 0, pos 3) \n"},        // only three before it
        {4998, "(sample 0, block 0, pos 4998) \n"},  // one byte after it
        {4999, "(sample 0, block 0, pos 4999) \n"},  // none after it
    };
    for (const Case& c : cases) {
        std::string const err = runCorrupted(data, data.size(), 0, c.u);
        std::string const dump = expectedDump(data, c.u, c.where);
        EXPECT_NE(err.find(dump), std::string::npos) << "got:\n" << err << "\nwanted:\n" << dump;
    }
    std::string const first = expectedDump(data, 0, "");
    // Checks the expected text itself: with nothing before the marked byte, the label's space
    // meets the marker's space directly.
    EXPECT_NE(first.find("origin:  :"), std::string::npos) << first;
}

TEST_F(MismatchTest, NoReportWhenTheRoundTripHolds) {
    std::vector<unsigned char> const data = synthetic(5000, 0.5, 9);
    std::vector<size_t> sizes{data.size()};
    BENCH_AdvancedParams const adv = quickParams();
    CaptureStderr();
    BENCH_runBuffer(data.data(), data.size(), sizes.data(), 1, 1, &kNoParams, nullptr, 0, 1, "ok", &adv);
    // TearDown has put the real decoder back, so this run shows that the warnings in the tests
    // above come from the flipped byte and not from the data.
    EXPECT_EQ(GetCapturedStderr().find("WARNING"), std::string::npos);
}

// ------------------------------------------------------------ init failures

TEST(BenchInitDeathTest, FailingParameterEndsTheProcess) {
    std::vector<unsigned char> const data = synthetic(1000);
    std::vector<size_t> sizes{data.size()};
    BENCH_AdvancedParams const adv = quickParams();
    VORN_LevelParams bad{};
    // A window log below the library's lower bound. EXPECT_EXIT runs the call in a child process,
    // so the exit does not end the test program.
    bad.windowLog = 5;
    EXPECT_EXIT(BENCH_runBuffer(data.data(), data.size(), sizes.data(), 1, 1, &bad, nullptr, 0, 0, "x", &adv),
                testing::ExitedWithCode(1),
                "^Error : VORN_CCtx_setParameter\\(ctx, VORN_c_windowLog, \\(int\\)comprParams->windowLog\\) "
                "failed : Parameter is out of bound \n$");
}

// ------------------------------------------------------------ one level on files

class BenchFilesTest : public testing::Test {
protected:
    fiotest::ScratchDir dir;
    std::string path(const char* name) { return dir / name; }
    void write(const char* name, const std::vector<unsigned char>& content) {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // data() of an empty vector may be null, so an empty file is made by opening and closing
        // it only.
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    BENCH_Result runFiles(std::vector<std::string> names, const char* dict, int level, std::string* err,
                          int displayLevel = 1) {
        // These pointers refer to the strings held in names, which is taken by value and so
        // outlives the call that uses them.
        std::vector<const char*> ptrs;
        for (const std::string& n : names) ptrs.push_back(n.c_str());
        BENCH_AdvancedParams const adv = quickParams();
        CaptureStderr();
        BENCH_Result const r =
            BENCH_runFiles(ptrs.data(), unsigned(ptrs.size()), dict, level, &kNoParams, displayLevel, &adv);
        *err = GetCapturedStderr();
        return r;
    }
};

TEST_F(BenchFilesTest, Errors) {
    write("a", synthetic(3000));
    write("empty", {});
    mkdir(path("sub").c_str(), 0700);
    std::string const big = path("big.dict");
    // The comma expression first creates an empty file and then yields its path. Extending it with
    // truncate gives a file of 67108865 bytes without writing that much data.
    ASSERT_EQ(truncate((write("big.dict", {}), big.c_str()), (64 << 20) + 1), 0);
    std::string const missing = path("missing");
    struct Case { std::vector<std::string> names; const char* dict; int level; int code; std::string message; };
    // The returned code and the number in the text are separate things: the directory-only case
    // returns 1 while its message says "Error 12". An empty file also ends with 12 but with
    // another message, hence the check of both.
    const Case cases[] = {
        {{}, nullptr, 3, 14, "Error 14 : No Files to Benchmark \n"},
        {{path("a")}, nullptr, 23, 15, "Error 15 : Invalid Compression Level \n"},
        {{path("a")}, missing.c_str(), 3, 9,
         "error loading " + missing + " : No such file or directory \nError 9 : benchmark aborted \n"},
        {{path("a")}, big.c_str(), 3, 10, "Error 10 : dictionary file " + big + " too large \n"},
        {{path("empty")}, nullptr, 3, 12, "Error 12 : not enough memory \n"},
        {{path("sub")}, nullptr, 3, 1, "Error 12 : no data to bench \n"},
    };
    for (const Case& c : cases) {
        std::string err;
        BENCH_Result const r = runFiles(c.names, c.dict, c.level, &err);
        EXPECT_EQ(r.error, c.code) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << "got: " << err;
    }
}

TEST_F(BenchFilesTest, UnreadableFile) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    write("locked", synthetic(100));
    chmod(path("locked").c_str(), 0);
    std::string err;
    EXPECT_EQ(runFiles({path("locked")}, nullptr, 3, &err).error, 1);
    EXPECT_NE(err.find("Error 10 : impossible to open file " + path("locked") + " \n"), std::string::npos) << err;
}

TEST_F(BenchFilesTest, SkippedNamesAndTheDisplayName) {
    std::vector<unsigned char> const a = synthetic(3000, 0.5, 1);
    std::vector<unsigned char> const b = synthetic(4000, 0.5, 2);
    write("a", a);
    write("b", b);
    mkdir(path("sub").c_str(), 0700);
    std::string err;
    // Two loaded files: named " 3 files" (all names count), the directory is ignored, and a name
    // that is not a regular file makes the total unknown, so the memory note appears.
    BENCH_Result const r = runFiles({path("a"), path("sub"), path("b")}, nullptr, 4, &err, 2);
    EXPECT_EQ(r.error, 0);
    EXPECT_NE(err.find("Ignoring " + path("sub") + " directory...       \n"), std::string::npos) << err;
    EXPECT_NE(err.find("Not enough memory; testing "), std::string::npos) << err;
    EXPECT_NE(err.find("Loading " + path("a") + "...       \r"), std::string::npos) << err;
    // The name is padded to 17 columns, and 7000 is the sum of the two files that were loaded,
    // 3000 + 4000.
    EXPECT_NE(err.find(" |- 3 files          :      7000 ->"), std::string::npos) << err;
    EXPECT_NE(err.find("\r 4#\n"), std::string::npos) << err;

    runFiles({path("a"), path("nothing-here")}, nullptr, 4, &err, 2);
    EXPECT_NE(err.find("Cannot evaluate size of " + path("nothing-here") + ", ignoring ... \n"), std::string::npos)
        << err;

    // One file keeps its own name, and the loaded data is the file's.
    BENCH_Result const one = runFiles({path("b")}, nullptr, 4, &err, 1);
    EXPECT_EQ(one.error, 0);
    EXPECT_NE(err.find("  b\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Not enough memory"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

TEST_F(BenchFilesTest, LoadFilesFillsInOrderAndStopsWhenFull) {
    std::vector<unsigned char> const a = synthetic(3000, 0.5, 1);
    std::vector<unsigned char> const b = synthetic(4000, 0.5, 2);
    write("a", a);
    write("b", b);
    std::string const pa = path("a"), pb = path("b");
    const char* names[3] = {pa.c_str(), pb.c_str(), pa.c_str()};
    std::vector<unsigned char> buffer(5000, 0xEE);
    // Starts with non-zero values so that the 0 expected for the third file proves the entry was
    // written and not just left alone.
    size_t sizes[3] = {9, 9, 9};
    CaptureStderr();
    EXPECT_EQ(BENCH_loadFiles(buffer.data(), buffer.size(), sizes, names, 3, 1), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(sizes[0], 3000u);
    // The first file takes 3000 of the 5000 bytes, which leaves 2000 for the second. The third
    // then finds no room and gets size 0, and the call still returns 0 for success.
    EXPECT_EQ(sizes[1], 2000u) << "the file that does not fit is cut, and is the last one loaded";
    EXPECT_EQ(sizes[2], 0u);
    EXPECT_EQ(std::memcmp(buffer.data(), a.data(), 3000), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + 3000, b.data(), 2000), 0);
}

TEST_F(BenchFilesTest, DictionaryIsLoadedIntoBothContexts) {
    std::vector<unsigned char> const content = synthetic(50000, 0.5, 3);
    write("data", content);
    // The dictionary is the beginning of the data itself, so the compressor has matches to find in
    // it. Blocks that refer to it decode correctly only if the decoder holds the same dictionary;
    // otherwise an error or a mismatch warning would appear.
    write("dict", std::vector<unsigned char>(content.begin(), content.begin() + 20000));
    std::string err;
    BENCH_Result const r = runFiles({path("data")}, path("dict").c_str(), 3, &err);
    EXPECT_EQ(r.error, 0) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

}  // namespace
