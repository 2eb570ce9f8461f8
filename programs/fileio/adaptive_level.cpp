// adaptive_level - follows the speed of input and output with the compression level (--adapt).
//
// The compression loop counts, around each compression call, how often the call found no
// input to take (the source is slow) and whether the compressor had output ready to flush
// (the destination keeps up). After each progress refresh it hands the frame progression
// here. Two checks read it:
//  - the output-speed check compares what the workers produced with what was flushed since
//    the previous check: production well ahead of flushing while flushing never waited for
//    production, or no progress at all with every worker idle, means the destination is the
//    bottleneck, so compression may as well be slower and stronger;
//  - the correction check runs once per new job. After the warm-up (one job per worker plus
//    one), input that was never blocked means the source is slower than compression, so the
//    level rises; input often blocked while output and compression both keep pace with
//    ingestion means compression is the bottleneck, so the level falls.
// A decision moves the level by one step and takes effect for the jobs started afterwards.
#include "adaptive_level.h"

#include <algorithm>

#include "fio_common.h"

namespace {

constexpr int kMaxAdaptLevel = 22;

FIO_ProgressSnapshot snapshotOf(const VORN_FrameProgression& p)
{
    FIO_ProgressSnapshot s;
    s.ingested = p.ingested;
    s.consumed = p.consumed;
    s.produced = p.produced;
    s.flushed = p.flushed;
    return s;
}

void outputSpeedCheck(FIO_AdaptState* st, const VORN_FrameProgression& p)
{
    const uint64_t newlyProduced = p.produced - st->outputSnapshot.produced;
    const uint64_t newlyFlushed = p.flushed - st->outputSnapshot.flushed;
    if (p.consumed == st->outputSnapshot.consumed && p.nbActiveWorkers == 0) {
        FIO_DISPLAYLEVEL(6, "all buffers full : compression stopped => slow down \n");
        st->speedChange = speedSlower;
    }
    st->outputSnapshot = snapshotOf(p);
    if (newlyProduced > newlyFlushed * 9 / 8 && !st->flushWaiting) {
        FIO_DISPLAYLEVEL(6,
                         "compression faster than flush (%llu > %llu), and flushed was never slowed down by lack "
                         "of production => slow down \n",
                         static_cast<unsigned long long>(newlyProduced),
                         static_cast<unsigned long long>(newlyFlushed));
        st->speedChange = speedSlower;
    }
    st->flushWaiting = false;
}

void inputSpeedCheck(FIO_AdaptState* st, const VORN_FrameProgression& p)
{
    if (st->inputBlocked == 0) {
        FIO_DISPLAYLEVEL(6, "input is never blocked => input is slower than ingestion \n");
        st->speedChange = speedSlower;
    } else if (st->speedChange == speedNoChange) {
        const uint64_t newlyIngested = p.ingested - st->inputSnapshot.ingested;
        const uint64_t newlyConsumed = p.consumed - st->inputSnapshot.consumed;
        const uint64_t newlyProduced = p.produced - st->inputSnapshot.produced;
        const uint64_t newlyFlushed = p.flushed - st->inputSnapshot.flushed;
        st->inputSnapshot = snapshotOf(p);
        FIO_DISPLAYLEVEL(6, "input blocked %u/%u(%.2f) - ingested:%u vs %u:consumed - flushed:%u vs %u:produced \n",
                         st->inputBlocked, st->inputPresented,
                         static_cast<double>(st->inputBlocked) / static_cast<double>(st->inputPresented) * 100,
                         static_cast<unsigned>(newlyIngested), static_cast<unsigned>(newlyConsumed),
                         static_cast<unsigned>(newlyFlushed), static_cast<unsigned>(newlyProduced));
        if (st->inputBlocked > st->inputPresented / 8 && newlyFlushed * 33 / 32 > newlyProduced &&
            newlyIngested * 33 / 32 > newlyConsumed) {
            FIO_DISPLAYLEVEL(6, "recommend faster as in(%llu) >= (%llu)comp(%llu) <= out(%llu) \n",
                             static_cast<unsigned long long>(newlyIngested),
                             static_cast<unsigned long long>(newlyConsumed),
                             static_cast<unsigned long long>(newlyProduced),
                             static_cast<unsigned long long>(newlyFlushed));
            st->speedChange = speedFaster;
        }
    }
    st->inputBlocked = 0;
    st->inputPresented = 0;
}

}  // namespace

FIO_AdaptState FIO_adaptStart(int level)
{
    FIO_AdaptState st;
    st.level = level;
    return st;
}

void FIO_adaptNoteCall(FIO_AdaptState* state, size_t toFlushNowBefore, bool inputMoved)
{
    state->inputPresented++;
    if (!inputMoved) state->inputBlocked++;
    if (toFlushNowBefore == 0) state->flushWaiting = true;
}

size_t FIO_adaptLevel(FIO_AdaptState* state, const VORN_FrameProgression* progression,
                      const FIO_Preferences* prefs, VORN_CCtx* cctx)
{
    const VORN_FrameProgression& p = *progression;
    if (p.currentJobID > 1) outputSpeedCheck(state, p);
    if (p.currentJobID <= state->lastJobID) return 0;

    FIO_DISPLAYLEVEL(6, "compression level adaptation check \n");
    // Until every worker had a job and one more was queued, the input counters only show
    // the workers filling up; an output-speed decision taken meanwhile still applies.
    const unsigned warmUpJobs = static_cast<unsigned>(std::max(prefs->nbWorkers, 0)) + 1;
    if (p.currentJobID > warmUpJobs) inputSpeedCheck(state, p);

    size_t result = 0;
    if (state->speedChange == speedSlower) {
        FIO_DISPLAYLEVEL(6, "slower speed , higher compression \n");
        state->level = std::min({state->level + 1, kMaxAdaptLevel, prefs->adaptMaxLevel});
        if (state->level == 0) state->level = 1;  // 0 would mean the default level
        result = VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, state->level);
    } else if (state->speedChange == speedFaster) {
        FIO_DISPLAYLEVEL(6, "faster speed , lighter compression \n");
        state->level = std::max(state->level - 1, prefs->adaptMinLevel);
        if (state->level == 0) state->level = -1;
        result = VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, state->level);
    }
    state->speedChange = speedNoChange;
    state->lastJobID = p.currentJobID;
    return VORN_isErrorResult(result) ? result : 0;  // success gives back the value set
}
