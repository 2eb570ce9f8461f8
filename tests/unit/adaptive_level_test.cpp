// adaptive_level_test - the --adapt decisions over synthetic frame progressions: output and input
// speed checks, warm-up, level limits, the per-call counters, messages, and the level on the context.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/adaptive_level.h"
#include "fileio/fio_common.h"
#include "fio_test_support.h"
#include "vorn.h"

using fiotest::Capture;

namespace {

// Holds the global display level for one scope and puts it back in the destructor. A fatal
// assertion returns from the test early, so the restore has to sit in a destructor for later tests
// to start from the same level.
struct DisplayGuard {
    int saved = g_fioDisplayLevel;
    ~DisplayGuard() { g_fioDisplayLevel = saved; }
};

// Owns one context for a scope and frees it on an early return from a fatal assertion too. Keep it
// as a local: a copy would hold the same pointer and free it a second time.
struct CCtxHolder {
    VORN_CCtx* cctx = VORN_CCtx_create();
    ~CCtxHolder() { VORN_CCtx_free(cctx); }
};

// The four counters come in the order the data travels, from input taken in to output flushed,
// followed by the job number and the number of busy workers.
VORN_FrameProgression prog(uint64_t ingested, uint64_t consumed, uint64_t produced, uint64_t flushed, unsigned job,
                           unsigned active)
{
    // The braces zero the members that are not assigned below, so a rule reading one of them sees
    // a fixed value.
    VORN_FrameProgression p{};
    p.ingested = ingested;
    p.consumed = consumed;
    p.produced = produced;
    p.flushed = flushed;
    p.currentJobID = job;
    p.nbActiveWorkers = active;
    return p;
}

// Takes the counters in the same order as prog, so the same four numbers describe a progression
// and the snapshot taken from it.
FIO_ProgressSnapshot snap(uint64_t ingested, uint64_t consumed, uint64_t produced, uint64_t flushed)
{
    FIO_ProgressSnapshot s;
    s.ingested = ingested;
    s.consumed = consumed;
    s.produced = produced;
    s.flushed = flushed;
    return s;
}

// Compares field by field because the tests need one yes or no per snapshot; a partly updated
// snapshot counts as different.
bool sameSnap(const FIO_ProgressSnapshot& a, const FIO_ProgressSnapshot& b)
{
    return a.ingested == b.ingested && a.consumed == b.consumed && a.produced == b.produced && a.flushed == b.flushed;
}

// Sets what the level decisions are tested with. The warm-up length comes from nbWorkers, and the
// two limits bound the level after a step.
FIO_Preferences adaptPrefs(int nbWorkers, int minLevel, int maxLevel)
{
    FIO_Preferences prefs;
    prefs.adaptiveMode = 1;
    prefs.nbWorkers = nbWorkers;
    prefs.adaptMinLevel = minLevel;
    prefs.adaptMaxLevel = maxLevel;
    return prefs;
}

// A progression in which workers advance and output keeps pace: no rule fires on its own.
const VORN_FrameProgression kSteady = prog(4000, 3000, 1500, 1500, 4, 2);

// One call of FIO_adaptLevel: the state before, the preferences, the progression and the state
// expected after. The defaults describe a quiet situation, so a row names just what differs and
// what should follow from it. Designated initialisers must keep the order in which the members are
// declared here.
struct Row {
    const char* name;
    // state before the call
    int level = 3;
    // With 1 call blocked out of 10, neither input rule applies: the count is not zero, which
    // would slow down, and it is below 1/8, which going faster must exceed.
    unsigned presented = 10;
    unsigned blocked = 1;
    bool flushWaiting = false;
    unsigned lastJob = 0;
    // The rules compare growth since the snapshot, not totals. From here to kSteady, 2000 bytes
    // are ingested, 1000 consumed, 500 produced and 500 flushed.
    FIO_ProgressSnapshot outSnap = snap(2000, 2000, 1000, 1000);
    FIO_ProgressSnapshot inSnap = snap(2000, 2000, 1000, 1000);
    FIO_SpeedChange pending = speedNoChange;
    // preferences
    int nbWorkers = 2;
    int minLevel = -131072;
    int maxLevel = 22;
    // Job 4 is the first one past the warm-up of nbWorkers + 1 = 3 jobs, so by default the input
    // evaluation is open.
    VORN_FrameProgression p = kSteady;
    // expected afterwards
    int wantLevel = 3;
    // A decision that was applied is cleared in the same call, so this stays speedNoChange unless
    // the row's job was already checked.
    FIO_SpeedChange wantPending = speedNoChange;
    bool countersReset = false;  // inputPresented and inputBlocked back to 0
    bool wantFlushWaiting = false;
    // True by default because the output check runs from job 2 on; the rows for job 0 and job 1
    // turn it off.
    bool outSnapTaken = true;
    bool inSnapTaken = false;
};

// The limits are hit from both sides. For the output check, 1901 - 1000 = 901 bytes produced
// against 1800 - 1000 = 800 flushed is over 800 * 9 / 8 = 900, while 900 produced is not. For the
// input, 3 of 16 calls blocked is over 16 / 8 = 2, while 2 is not. The two rows that prevent going
// faster have 485 bytes flushed for 500 produced, and 969 ingested for 1000 consumed.
const Row kRows[] = {
    {.name = "job 0 (single-thread progression) leaves everything alone",
     .flushWaiting = true, .p = prog(9000, 8000, 100, 100, 0, 0), .wantFlushWaiting = true, .outSnapTaken = false},
    {.name = "first job: no output check, the correction check only records the job",
     .blocked = 0, .flushWaiting = true, .p = prog(9000, 2000, 9000, 100, 1, 0), .wantFlushWaiting = true,
     .outSnapTaken = false},
    {.name = "consumption stalled with every worker idle slows down, even during warm-up",
     .blocked = 0, .p = prog(2500, 2000, 1000, 1000, 2, 0), .wantLevel = 4},
    {.name = "consumption stalled while a worker is active changes nothing",
     .p = prog(2500, 2000, 1000, 1000, 2, 1)},
    {.name = "production beyond 9/8 of flushing slows down",
     .p = prog(4000, 3000, 1901, 1800, 2, 2), .wantLevel = 4},
    {.name = "production exactly 9/8 of flushing (computed as x*9/8) changes nothing",
     .p = prog(4000, 3000, 1900, 1800, 2, 2)},
    {.name = "a flush that waited for production vetoes the output slow-down and is cleared",
     .flushWaiting = true, .p = prog(4000, 3000, 1901, 1800, 2, 2)},
    {.name = "a decision between checks waits for the next job",
     .lastJob = 5, .p = prog(4000, 3000, 1901, 1800, 5, 2), .wantPending = speedSlower},
    {.name = "a pending decision is applied at the next job",
     .lastJob = 5, .pending = speedSlower, .p = prog(4000, 3000, 1500, 1500, 6, 2), .wantLevel = 4,
     .countersReset = true, .inSnapTaken = false},
    {.name = "last warm-up job (nbWorkers + 1): input never blocked is not yet judged",
     .blocked = 0, .p = prog(4000, 3000, 1500, 1500, 3, 2)},
    {.name = "after warm-up, input never blocked slows down and resets the counters",
     .blocked = 0, .wantLevel = 4, .countersReset = true},
    {.name = "warm-up length follows the worker count",
     .blocked = 0, .nbWorkers = 3, .wantLevel = 3},
    {.name = "input often blocked while output and compression keep pace goes faster",
     .presented = 16, .blocked = 3, .p = prog(3000, 3000, 1500, 1500, 4, 2), .wantLevel = 2, .countersReset = true,
     .inSnapTaken = true},
    {.name = "input blocked exactly 1/8 of the calls is not often enough",
     .presented = 16, .blocked = 2, .p = prog(3000, 3000, 1500, 1500, 4, 2), .countersReset = true,
     .inSnapTaken = true},
    {.name = "flushing falling behind production prevents going faster",
     .presented = 16, .blocked = 3, .p = prog(3000, 3000, 1500, 1485, 4, 2), .countersReset = true,
     .inSnapTaken = true},
    {.name = "ingestion not ahead of consumption prevents going faster",
     .presented = 16, .blocked = 3, .p = prog(2969, 3000, 1500, 1500, 4, 2), .countersReset = true,
     .inSnapTaken = true},
    {.name = "an output slow-down skips the input evaluation but still resets the counters",
     .presented = 16, .blocked = 3, .p = prog(3000, 3000, 1901, 1800, 4, 2), .wantLevel = 4, .countersReset = true},
    // Limits of the level, with a decision left pending by an earlier output check.
    {.name = "slower stops at 22", .level = 22, .pending = speedSlower, .p = kSteady, .wantLevel = 22,
     .countersReset = true},
    {.name = "slower passes 19 without --ultra", .level = 19, .pending = speedSlower, .wantLevel = 20,
     .countersReset = true},
    {.name = "slower stops at the adapt maximum", .level = 5, .pending = speedSlower, .maxLevel = 5,
     .wantLevel = 5, .countersReset = true},
    {.name = "slower from -1 skips 0", .level = -1, .pending = speedSlower, .wantLevel = 1, .countersReset = true},
    {.name = "faster from 1 skips 0", .level = 1, .pending = speedFaster, .wantLevel = -1, .countersReset = true},
    {.name = "faster stops at the adapt minimum", .level = 2, .pending = speedFaster, .minLevel = 2, .wantLevel = 2,
     .countersReset = true},
    {.name = "faster stops at the lowest level", .level = -131072, .pending = speedFaster, .wantLevel = -131072,
     .countersReset = true},
};

}  // namespace

// Gives each row its own context and state, makes a single call and then compares all the state
// the call may touch, so a side effect on a field the row does not mention shows up as well.
TEST(AdaptiveLevel, DecisionTable)
{
    DisplayGuard guard;
    g_fioDisplayLevel = 2;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        CCtxHolder c;
        // Starts from a cleared state and then overwrites it with the row's values, which puts the
        // call in the middle of a compression without replaying the jobs before it.
        FIO_AdaptState st = FIO_adaptStart(r.level);
        st.inputPresented = r.presented;
        st.inputBlocked = r.blocked;
        st.flushWaiting = r.flushWaiting;
        st.lastJobID = r.lastJob;
        st.outputSnapshot = r.outSnap;
        st.inputSnapshot = r.inSnap;
        st.speedChange = r.pending;
        const FIO_Preferences prefs = adaptPrefs(r.nbWorkers, r.minLevel, r.maxLevel);

        // Zero is expected even where a limit holds the level back: reaching a limit is a normal
        // outcome, not an error.
        EXPECT_EQ(FIO_adaptLevel(&st, &r.p, &prefs, c.cctx), 0u);

        // A snapshot that was taken must equal the whole current progression, so both snapshot
        // checks below use this one value.
        const FIO_ProgressSnapshot now = snap(r.p.ingested, r.p.consumed, r.p.produced, r.p.flushed);
        EXPECT_EQ(st.level, r.wantLevel);
        EXPECT_EQ(st.speedChange, r.wantPending);
        EXPECT_EQ(st.inputPresented, r.countersReset ? 0u : r.presented);
        EXPECT_EQ(st.inputBlocked, r.countersReset ? 0u : r.blocked);
        EXPECT_EQ(st.flushWaiting, r.wantFlushWaiting);
        // The job number is recorded even when nothing is decided, as in the first-job row, where
        // it goes from 0 to 1. Job 0 leaves the old number in place.
        EXPECT_EQ(st.lastJobID, std::max(r.lastJob, r.p.currentJobID));
        EXPECT_TRUE(sameSnap(st.outputSnapshot, r.outSnapTaken ? now : r.outSnap));
        EXPECT_TRUE(sameSnap(st.inputSnapshot, r.inSnapTaken ? now : r.inSnap));
    }
}

// Two independent facts are noted per call: nothing ready to flush sets flushWaiting, and no input
// taken adds one to inputBlocked. The cases combine them to show that neither hides the other.
TEST(AdaptiveLevel, CallBookkeeping)
{
    struct Case {
        bool flushWaitingBefore;
        size_t toFlushNow;
        bool inputMoved;
        unsigned wantBlocked;
        bool wantFlushWaiting;
    } const cases[] = {
        {false, 0, true, 0, true},    // nothing was ready to flush: the flush waited
        {false, 512, true, 0, false},
        {false, 512, false, 1, false},  // no input byte taken: input blocked
        {true, 512, true, 0, true},   // stays set until the next output check
        {false, 0, false, 1, true},
    };
    for (const Case& c : cases) {
        FIO_AdaptState st = FIO_adaptStart(3);
        // Starting from 7 shows that the call adds one to the count rather than setting it.
        st.inputPresented = 7;
        st.inputBlocked = 0;
        st.flushWaiting = c.flushWaitingBefore;
        FIO_adaptNoteCall(&st, c.toFlushNow, c.inputMoved);
        EXPECT_EQ(st.inputPresented, 8u);
        EXPECT_EQ(st.inputBlocked, c.wantBlocked);
        EXPECT_EQ(st.flushWaiting, c.wantFlushWaiting);
        // Noting a call just gathers evidence; the level has to wait for FIO_adaptLevel.
        EXPECT_EQ(st.level, 3);
    }
}

// A negative level must come through unchanged, and the zero job number matters: it makes job 1
// count as new at the first correction check.
TEST(AdaptiveLevel, StartsFromTheGivenLevelWithClearedState)
{
    const FIO_AdaptState st = FIO_adaptStart(-7);
    EXPECT_EQ(st.level, -7);
    EXPECT_EQ(st.inputPresented, 0u);
    EXPECT_EQ(st.inputBlocked, 0u);
    EXPECT_FALSE(st.flushWaiting);
    EXPECT_EQ(st.lastJobID, 0u);
    EXPECT_EQ(st.speedChange, speedNoChange);
    EXPECT_TRUE(sameSnap(st.outputSnapshot, snap(0, 0, 0, 0)));
    EXPECT_TRUE(sameSnap(st.inputSnapshot, snap(0, 0, 0, 0)));
}

// A destination that absorbs half of what is produced: the level rises by one at each
// correction check (from job 2 on) and stops at the maximum.
TEST(AdaptiveLevel, SlowDestinationRaisesLevelStepByStepToTheMaximum)
{
    DisplayGuard guard;
    g_fioDisplayLevel = 2;
    CCtxHolder c;
    const FIO_Preferences prefs = adaptPrefs(2, -131072, 6);
    FIO_AdaptState st = FIO_adaptStart(3);
    std::vector<int> levels;
    for (unsigned job = 1; job <= 6; job++) {
        // The nonzero amount to flush keeps flushWaiting false. With 0 here, the flush would count
        // as having waited for production, and that vetoes the output slow-down.
        for (int call = 0; call < 4; call++) FIO_adaptNoteCall(&st, 4096, true);  // output always waiting
        // From job 3 on, each step adds 1000 bytes produced and 500 flushed, well over 500 * 9 / 8
        // = 562. Job 1 takes no snapshot, so job 2 compares 2000 with 1000 and reaches the same
        // decision.
        const VORN_FrameProgression p = prog(job * 3000ULL, job * 2000ULL, job * 1000ULL, job * 500ULL, job, 2);
        ASSERT_EQ(FIO_adaptLevel(&st, &p, &prefs, c.cctx), 0u);
        levels.push_back(st.level);
    }
    // Job 1 has no output check and keeps 3. Jobs 2, 3 and 4 add one level each, and jobs 5 and 6
    // are held at the maximum of 6.
    EXPECT_EQ(levels, (std::vector<int>{3, 4, 5, 6, 6, 6}));
}

// Called several times within one job, the correction is made once: the level moves by at
// most one step per job even when every refresh finds the destination slow.
TEST(AdaptiveLevel, OneStepPerJob)
{
    DisplayGuard guard;
    g_fioDisplayLevel = 2;
    CCtxHolder c;
    const FIO_Preferences prefs = adaptPrefs(1, -131072, 22);
    FIO_AdaptState st = FIO_adaptStart(3);
    for (int refresh = 1; refresh <= 5; refresh++) {
        // Consumption grows in each refresh, so the stall rule stays out of it. The decision comes
        // from 1000 bytes produced against 100 flushed. The job number stays at 2, so the first
        // refresh applies a step and the other four can only leave one pending.
        const VORN_FrameProgression p = prog(refresh * 3000ULL, refresh * 2000ULL, refresh * 1000ULL, refresh * 100ULL,
                                             2, 1);
        ASSERT_EQ(FIO_adaptLevel(&st, &p, &prefs, c.cctx), 0u);
    }
    EXPECT_EQ(st.level, 4);
    EXPECT_EQ(st.speedChange, speedSlower);  // found again after the check; waits for job 3
    // Continues the same progression with a sixth step, now in job 3. The pending decision and the
    // new output check both ask for slower, yet together they make one step, from 4 to 5.
    const VORN_FrameProgression next = prog(18000, 12000, 6000, 600, 3, 1);
    ASSERT_EQ(FIO_adaptLevel(&st, &next, &prefs, c.cctx), 0u);
    EXPECT_EQ(st.level, 5);
}

TEST(AdaptiveLevel, MessagesAtDisplayLevelSix)
{
    struct Case {
        const char* name;
        FIO_AdaptState st;
        VORN_FrameProgression p;
        int displayLevel;
        const char* want;
    };
    // 3 of 16 calls is the 18.75 percent in the expected text, and above the 1/8 needed to go
    // faster.
    FIO_AdaptState faster = FIO_adaptStart(3);
    faster.inputPresented = 16;
    faster.inputBlocked = 3;
    // inputBlocked stays at the 0 from FIO_adaptStart, which in job 4, after the warm-up, is a
    // reason to slow down by itself.
    FIO_AdaptState neverBlocked = FIO_adaptStart(3);
    neverBlocked.inputPresented = 9;
    FIO_AdaptState stalled = FIO_adaptStart(3);
    // Consumption equals the 2000 of the progression used with it while ingestion has moved on,
    // and no worker is active there: that is the stalled condition.
    stalled.outputSnapshot = snap(10, 2000, 5, 5);
    stalled.inputBlocked = 1;
    stalled.inputPresented = 1;
    // Equal to the job in the progression, so the correction check is not reached and its messages
    // stay out of the expected text.
    stalled.lastJobID = 2;
    // In the second case the output check and the never-blocked input both report a reason, but a
    // single change line follows. The last case repeats the first at display level 5, where the
    // same decision prints nothing.
    const Case cases[] = {
        {"faster", faster, prog(3000, 3000, 1500, 1500, 4, 2), 6,
         "compression level adaptation check \n"
         "input blocked 3/16(18.75) - ingested:3000 vs 3000:consumed - flushed:1500 vs 1500:produced \n"
         "recommend faster as in(3000) >= (3000)comp(1500) <= out(1500) \n"
         "faster speed , lighter compression \n"},
        {"slower", neverBlocked, prog(3000, 2000, 1901, 1000, 4, 2), 6,
         "compression faster than flush (1901 > 1000), and flushed was never slowed down by lack of production => "
         "slow down \n"
         "compression level adaptation check \n"
         "input is never blocked => input is slower than ingestion \n"
         "slower speed , higher compression \n"},
        {"stalled, same job", stalled, prog(3000, 2000, 5, 5, 2, 0), 6,
         "all buffers full : compression stopped => slow down \n"},
        {"quiet below 6", faster, prog(3000, 3000, 1500, 1500, 4, 2), 5, ""},
    };
    DisplayGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCtxHolder ctx;
        const FIO_Preferences prefs = adaptPrefs(2, -131072, 22);
        // FIO_adaptLevel changes the state, so each case works on a copy; the first and last cases
        // start from the same values.
        FIO_AdaptState st = c.st;
        g_fioDisplayLevel = c.displayLevel;
        std::string text;
        {
            // Descriptor 2 is standard error. The text is copied out before the capture goes out
            // of scope, and compared after that.
            Capture err(2);
            FIO_adaptLevel(&st, &c.p, &prefs, ctx.cctx);
            text = err.text();
        }
        EXPECT_EQ(text, c.want);
    }
}

namespace {

// Builds the same word text on each call, so differences between compressed frames come from the
// contexts and not from the input.
std::string sampleText()
{
    static const char* const words[] = {"river", "stone", "lantern", "copper", "meadow", "thistle", "harbour",
                                        "quiet", "ember", "willow", "crane", "salt", "orchard", "tide"};
    std::string s;
    uint32_t x = 12345;
    while (s.size() < 200000) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence identical
        // on all platforms.
        x = x * 1103515245u + 12345u;
        // Takes higher bits because the low bits of such a generator repeat after short periods.
        // The 14 must match the number of words above.
        s += words[(x >> 16) % 14];
        s += (x >> 8) % 9 == 0 ? ".\n" : " ";
    }
    return s;
}

// One frame of unknown size (the input is given with the continue directive first), so the
// level's own window applies and shows in the frame header.
std::string compressWith(VORN_CCtx* cctx, const std::string& src)
{
    // The room covers the worst case plus a reserve, so neither call below has to stop for lack of
    // output space.
    std::string dst(VORN_maxCompressedSize(src.size()) + 64, '\0');
    VORN_InputRange in = {src.data(), src.size(), 0};
    VORN_OutputRange out = {dst.data(), dst.size(), 0};
    size_t r = VORN_compressStream2(cctx, &out, &in, directiveContinue);
    EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
    // The continue call is made once and not in a loop, so it has to take the whole input; the end
    // call then just closes the frame.
    EXPECT_EQ(in.pos, in.size);
    r = VORN_compressStream2(cctx, &out, &in, directiveEnd);
    EXPECT_EQ(r, 0u) << (VORN_isErrorResult(r) ? VORN_errorMessage(r) : "output left");
    // Cuts the unused tail, so that comparing two results compares frames and not padding.
    dst.resize(out.pos);
    return dst;
}

}  // namespace

// The decision reaches the context: its next frame is the one a context set to the new level
// makes (levels 1 and 2 differ in their window, so the frame headers differ at least).
TEST(AdaptiveLevel, NewLevelIsSetOnTheContext)
{
    DisplayGuard guard;
    g_fioDisplayLevel = 2;
    const std::string text = sampleText();
    // The adapted context is compared with one fixed at the level it should reach and one fixed at
    // the level it started from.
    CCtxHolder adapted, atOld, atNew;
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(adapted.cctx, VORN_c_compressionLevel, 1)));
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(atOld.cctx, VORN_c_compressionLevel, 1)));
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(atNew.cctx, VORN_c_compressionLevel, 2)));

    FIO_AdaptState st = FIO_adaptStart(1);
    st.speedChange = speedSlower;
    const FIO_Preferences prefs = adaptPrefs(2, -131072, 22);
    // Job 1 differs from the recorded job 0, so the correction check applies the pending decision.
    // The output check does not run in the first job; otherwise zero consumption with no active
    // worker would count as a stall.
    const VORN_FrameProgression p = prog(0, 0, 0, 0, 1, 0);
    ASSERT_EQ(FIO_adaptLevel(&st, &p, &prefs, adapted.cctx), 0u);
    ASSERT_EQ(st.level, 2);

    const std::string got = compressWith(adapted.cctx, text);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary frames.
    EXPECT_TRUE(got == compressWith(atNew.cctx, text));
    // Gives the comparison above its force: if both levels made the same frame, it would pass even
    // when the context never received the new level.
    EXPECT_FALSE(got == compressWith(atOld.cctx, text));
}
