// fastcover_trainer.cpp - the fast-cover trainer: the cover trainer with hashed dmer counts.
//
// Instead of sorting positions to identify dmers exactly, each dmer is hashed into a table of 2^f
// counters that count its occurrences in the training samples (optionally at every (skip + 1)-th
// position only). Segment selection tracks the hashes inside the sliding window with a 16-bit
// counter per hash value. Colliding dmers share a frequency and a window counter, so the result
// is approximate, but no sorting takes place. Epochs, selection, evaluation and the search follow
// the cover trainer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/error_private.h"
#include "compress/match_state.h"
#include "training/cover_trainer.h"

namespace vorn {

namespace {

// Builds dictionaries by two routes that share one pipeline: a context holds sample offsets and
// hashed counts, segment selection picks the best window of each epoch, and the build step packs
// the winners from the back of a buffer. The direct route runs this once for given k and d, then
// assembles the result in the caller's buffer. The search route makes one context per d, runs a
// trial for each k that passes validation, and copies out the best result. Selection consumes
// frequencies, so trials sharing a context work on private copies, and the window counters must be
// zero between selections.
constexpr unsigned kFastZeroRun = 10;
constexpr unsigned kDefaultF = 20;
constexpr unsigned kMaxF = 31;
ProgressPacer g_fastPacer(150000);

// Indexed by accel, as {finalizePercent, skip}. Entry 0 repeats entry 1. At accel 3 the pair is
// {34, 2}: every third position is counted and 34% of the training samples go to finalisation.
constexpr AccelParams kAccelTable[11] = {{100, 0}, {100, 0}, {50, 1}, {34, 2}, {25, 3}, {20, 4},
                                         {17, 5},  {14, 6},  {13, 7}, {11, 8}, {10, 9}};

}  // namespace

// Values above 10 use the last entry, so the index stays inside the table whatever is passed.
AccelParams accelParamsOf(unsigned accel) noexcept { return kAccelTable[accel <= 10 ? accel : 10]; }

// The mask keeps the result below 2^f, so it can index both the frequency table and the window
// counters directly. Counting and selection must both go through this function with the same f and
// d, or they would address different counters.
size_t fastCoverHash(const uint8_t* p, unsigned f, unsigned d) noexcept {
    size_t const h = d == 6 ? hash6(p, f) : hash8(p, f);
    return h & ((size_t(1) << f) - 1);
}

size_t fastCoverContextInit(FastCoverContext* ctx, const uint8_t* samples, const size_t* sampleSizes,
                            unsigned nbSamples, unsigned d, double splitPoint, unsigned f, AccelParams accel,
                            unsigned displayLevel) noexcept {
    *ctx = FastCoverContext{};
    // The table has 2^f counters: f must be 1 .. 31 (the trials' own check), or the size cannot
    // even be computed. Refused here, before anything is allocated, so that a search given such
    // an f never asks for a table of 2^32 counters or more.
    VORN_RETURN_ERROR_IF(f == 0 || f > kMaxF, errParameterOutOfBound);
    SampleSplit split;
    VORN_FORWARD_IF_ERROR(splitSamples(&split, sampleSizes, nbSamples, d, splitPoint, displayLevel,
                                       "Total number of training samples is %u and is invalid\n",
                                       "Total number of testing samples is %u and is invalid.\n"));
    ctx->samples = samples;
    ctx->sampleSizes = sampleSizes;
    ctx->nbSamples = nbSamples;
    ctx->nbTrainSamples = split.nbTrain;
    ctx->nbTestSamples = split.nbTest;
    ctx->dmerCount = split.dmerCount;
    ctx->d = d;
    ctx->f = f;
    ctx->accel = accel;
    ctx->offsets = static_cast<size_t*>(std::calloc(size_t(nbSamples) + 1, sizeof(size_t)));
    if (ctx->offsets == nullptr) {
        TRAIN_DISPLAYLEVEL(displayLevel, 1, "Failed to allocate scratch buffers \n");
        fastCoverContextFree(ctx);
        return VORN_ERROR(errOutOfMemory);
    }
    // calloc already made offsets[0] zero. Sample sizes 3 and 5 give the starts 0, 3, 8, and the
    // extra last entry is the end of the final sample.
    for (unsigned i = 0; i < nbSamples; ++i) ctx->offsets[i + 1] = ctx->offsets[i] + sampleSizes[i];
    ctx->freqs = static_cast<uint32_t*>(std::calloc(size_t(1) << f, sizeof(uint32_t)));
    if (ctx->freqs == nullptr) {
        TRAIN_DISPLAYLEVEL(displayLevel, 1, "Failed to allocate frequency table \n");
        fastCoverContextFree(ctx);
        return VORN_ERROR(errOutOfMemory);
    }

    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Computing frequencies\n");
    size_t const step = size_t(accel.skip) + 1;
    size_t const minBytes = std::max<size_t>(d, 8);  // a hash reads 8 bytes whatever d is
    // Only training samples are counted, and each one separately, so no counted dmer runs across a
    // sample boundary. A 10-byte sample with d = 6 and skip = 0 counts positions 0, 1 and 2; with
    // skip = 1 it counts 0 and 2. Samples under 8 bytes add nothing.
    for (unsigned i = 0; i < split.nbTrain; ++i) {
        size_t const end = ctx->offsets[i + 1];
        for (size_t p = ctx->offsets[i]; p + minBytes <= end; p += step) ctx->freqs[fastCoverHash(samples + p, f, d)]++;
    }
    return 0;
}

// Nulling the pointers makes a second call harmless. The samples and sampleSizes arrays belong to
// the caller and are not freed.
void fastCoverContextFree(FastCoverContext* ctx) noexcept {
    std::free(ctx->freqs);
    std::free(ctx->offsets);
    ctx->freqs = nullptr;
    ctx->offsets = nullptr;
}

// Slides a window over [begin, end) and keeps its score up to date instead of recomputing it: the
// score is the sum of the frequencies of the distinct hashes inside. Expects windowCounts to be
// all zero on entry. When nothing scores above zero, the result is an empty segment with score 0
// and freqs is unchanged.
Segment fastCoverSelectSegment(const FastCoverContext& ctx, uint32_t* freqs, uint16_t* windowCounts,
                               uint32_t begin, uint32_t end, uint32_t k, uint32_t d) noexcept {
    // Number of dmers that fit in k bytes: for k = 50 and d = 8 it is 43, since 43 starting
    // positions plus 7 trailing bytes cover 50. Needs d <= k, or the unsigned subtraction wraps.
    uint32_t const w = k - d + 1;
    unsigned const f = ctx.f;
    const uint8_t* const s = ctx.samples;
    Segment active{begin, begin, 0};
    Segment best = active;
    while (active.end < end) {
        size_t const h = fastCoverHash(s + active.end, f, d);
        // A hash adds its frequency only when it enters an empty counter, so repeats inside the
        // window earn nothing extra. This test has to come before the increment below.
        if (windowCounts[h] == 0) active.score += freqs[h];
        active.end++;
        windowCounts[h]++;
        // The window briefly holds w + 1 dmers, then drops its oldest. A frequency is taken off
        // the score only when the last copy of that hash leaves, mirroring the way it was added.
        if (active.end - active.begin == w + 1) {
            size_t const old = fastCoverHash(s + active.begin, f, d);
            windowCounts[old]--;
            if (windowCounts[old] == 0) active.score -= freqs[old];
            active.begin++;
        }
        // The strict comparison keeps the earliest of equally good windows.
        if (active.score > best.score) best = active;
    }
    // Leave the counters all zero for the next call.
    for (uint32_t p = active.begin; p < end; ++p) windowCounts[fastCoverHash(s + p, f, d)]--;
    // Content already chosen must not score again, so its frequencies are wiped. This is why the
    // caller's freqs table is used up, and it also zeroes any other dmer that shares one of these
    // hashes.
    for (uint32_t p = best.begin; p < best.end; ++p) freqs[fastCoverHash(s + p, f, d)] = 0;
    return best;
}

// Cycles through the epochs, taking one segment from each per round, and writes from the end of
// dict towards the front, so earlier picks lie nearer the end. Returns the offset of the first
// byte written, which equals capacity if nothing was selected.
size_t fastCoverBuildDictionary(const FastCoverContext& ctx, uint32_t* freqs, uint16_t* windowCounts, uint8_t* dict,
                                size_t capacity, uint32_t k, uint32_t d, unsigned displayLevel) noexcept {
    size_t tail = capacity;
    EpochPlan const plan = computeEpochs(uint32_t(capacity), ctx.dmerCount, k, 1);
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Breaking content into %u epochs of size %u\n", plan.count, plan.size);
    unsigned zeroRun = 0;
    for (uint32_t epoch = 0; tail > 0; epoch = (epoch + 1) % plan.count) {
        uint32_t const begin = epoch * plan.size;
        Segment const seg = fastCoverSelectSegment(ctx, freqs, windowCounts, begin, begin + plan.size, k, d);
        // An epoch without any remaining score is passed over. Ten of them in a row end the loop,
        // which would otherwise spin forever once the frequencies are exhausted; any success
        // restarts the count.
        if (seg.score == 0) {
            if (++zeroRun >= kFastZeroRun) break;
            continue;
        }
        zeroRun = 0;
        // Converts dmer positions back to bytes: 43 dmers with d = 8 span 50 bytes. The last
        // segment is cut to the space left, and a remainder shorter than one dmer is left
        // unfilled.
        size_t const length = std::min<size_t>(seg.end - seg.begin + d - 1, tail);
        if (length < d) break;
        tail -= length;
        std::memcpy(dict + tail, ctx.samples + seg.begin, length);
        if (displayLevel >= 2 && g_fastPacer.due(displayLevel))
            TRAIN_DISPLAY("\r%u%%       ", unsigned((capacity - tail) * 100 / capacity));
    }
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "\r%79s\r", "");
    return tail;
}

namespace {

bool fastCoverParamsValid(const FastCoverParams& p, size_t capacity) noexcept {
    if (p.k == 0 || p.d == 0) return false;
    if (p.d != 6 && p.d != 8) return false;
    if (p.k > capacity || p.d > p.k) return false;
    if (p.f == 0 || p.f > kMaxF) return false;
    // Written as a negated range test so that a NaN splitPoint is rejected too.
    if (!(p.splitPoint > 0.0 && p.splitPoint <= 1.0)) return false;
    if (p.accel == 0 || p.accel > 10) return false;
    return true;
}

// f and accel are not carried over; the trials read them from the shared context.
CoverParams coverParamsOf(const FastCoverParams& p) noexcept {
    CoverParams c;
    c.k = p.k;
    c.d = p.d;
    c.steps = p.steps;
    c.nbThreads = p.nbThreads;
    c.splitPoint = p.splitPoint;
    c.shrinkDict = p.shrinkDict;
    c.shrinkDictMaxRegression = p.shrinkDictMaxRegression;
    c.finalize = p.finalize;
    return c;
}

// The product is formed in 64 bits so it cannot overflow, and the division rounds down: 7 training
// samples at 34% give 2.
unsigned finalizeSamplesOf(const FastCoverContext& ctx) noexcept {
    return unsigned(uint64_t(ctx.nbTrainSamples) * ctx.accel.finalizePercent / 100);
}

// Allocated by the search and freed by the trial that receives it. ctx and best are borrowed and
// shared between trials, so both must outlive every queued job.
struct FastTrialJob {
    const FastCoverContext* ctx;
    BestResult* best;
    size_t capacity;
    CoverParams params;
};

void fastCoverTrial(void* arg) noexcept {
    FastTrialJob* const job = static_cast<FastTrialJob*>(arg);
    FastCoverContext const& ctx = *job->ctx;
    CoverParams const params = job->params;
    unsigned const level = params.finalize.verbosity;
    size_t const hashes = size_t(1) << ctx.f;
    // Starts out as an error so that a failed allocation still hands bestFinish a well-defined,
    // failed result.
    DictSelection selection{nullptr, 0, VORN_ERROR(errGeneric)};
    uint16_t* const counts = static_cast<uint16_t*>(std::calloc(hashes, sizeof(uint16_t)));
    uint8_t* const dict = static_cast<uint8_t*>(std::malloc(job->capacity));
    uint32_t* const freqs = static_cast<uint32_t*>(std::malloc(hashes * sizeof(uint32_t)));
    if (counts == nullptr || dict == nullptr || freqs == nullptr) {
        TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate buffers: out of memory\n");
    } else {
        // Building zeroes frequencies, and other trials with the same d read the same context, so
        // each trial works on its own copy.
        std::memcpy(freqs, ctx.freqs, hashes * sizeof(uint32_t));
        size_t const tail =
            fastCoverBuildDictionary(ctx, freqs, counts, dict, job->capacity, params.k, params.d, level);
        selection = selectDictionary(dict + tail, job->capacity - tail, job->capacity, ctx.samples, ctx.sampleSizes,
                                     finalizeSamplesOf(ctx), ctx.nbTrainSamples, ctx.nbSamples, params, ctx.offsets);
        if (isError(selection.totalCompressedSize)) TRAIN_DISPLAYLEVEL(level, 1, "Failed to select dictionary\n");
    }
    // Reached on every path, failures included, to match the bestStart made before the job was
    // queued. The job is freed only afterwards because best is read from it; params is a local
    // copy.
    bestFinish(job->best, params, selection);
    std::free(job);
    std::free(counts);
    std::free(dict);
    std::free(freqs);
    freeSelection(&selection);
}

}  // namespace

size_t trainFastCover(void* dictBuffer, size_t capacity, const void* samplesBuffer, const size_t* sampleSizes,
                      unsigned nbSamples, FastCoverParams params) noexcept {
    unsigned const level = params.finalize.verbosity;
    // There is no evaluation in this route, so every sample is used for training and the caller's
    // splitPoint is ignored. f and accel have defaults for 0, but k and d do not: a zero there
    // fails the validation below.
    params.splitPoint = 1.0;
    if (params.f == 0) params.f = kDefaultF;
    if (params.accel == 0) params.accel = 1;
    if (!fastCoverParamsValid(params, capacity)) {
        TRAIN_DISPLAYLEVEL(level, 1, "FASTCOVER parameters incorrect\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    if (capacity < kDictCapacityMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "dictBufferCapacity must be at least %u\n", unsigned(kDictCapacityMin));
        return VORN_ERROR(errDestinationTooSmall);
    }
    AccelParams const accel = accelParamsOf(params.accel);
    const uint8_t* const samples = static_cast<const uint8_t*>(samplesBuffer);
    FastCoverContext ctx;
    size_t const init =
        fastCoverContextInit(&ctx, samples, sampleSizes, nbSamples, params.d, 1.0, params.f, accel, level);
    // A failed init has already released whatever it allocated, so there is nothing to free here.
    if (isError(init)) {
        TRAIN_DISPLAYLEVEL(level, 1, "Failed to initialize context\n");
        return init;
    }
    warnSmallCorpus(capacity, ctx.dmerCount, level);
    TRAIN_DISPLAYLEVEL(level, 2, "Building dictionary\n");
    uint16_t* const counts = static_cast<uint16_t*>(std::calloc(size_t(1) << params.f, sizeof(uint16_t)));
    if (counts == nullptr) {
        fastCoverContextFree(&ctx);
        return VORN_ERROR(errOutOfMemory);
    }
    uint8_t* const dict = static_cast<uint8_t*>(dictBuffer);
    // The context's own table is passed without a copy, because this single build is its last use.
    // The content ends up at the back of the caller's buffer, and assembleDictionary is given that
    // same buffer as its destination.
    size_t const tail = fastCoverBuildDictionary(ctx, ctx.freqs, counts, dict, capacity, params.k, params.d, level);
    size_t const size = assembleDictionary(dict, capacity, dict + tail, capacity - tail, samples, sampleSizes,
                                           finalizeSamplesOf(ctx), params.finalize);
    if (!isError(size)) TRAIN_DISPLAYLEVEL(level, 2, "Constructed dictionary of size %u\n", unsigned(size));
    fastCoverContextFree(&ctx);
    std::free(counts);
    return size;
}

size_t optimizeFastCover(void* dictBuffer, size_t capacity, const void* samplesBuffer, const size_t* sampleSizes,
                         unsigned nbSamples, FastCoverParams* params) noexcept {
    unsigned const level = params->finalize.verbosity;
    double const splitPoint = params->splitPoint <= 0.0 ? 0.75 : params->splitPoint;
    unsigned const dMin = params->d == 0 ? 6 : params->d;
    unsigned const dMax = params->d == 0 ? 8 : params->d;
    unsigned const kMin = params->k == 0 ? 50 : params->k;
    unsigned const kMax = params->k == 0 ? 2000 : params->k;
    unsigned const steps = params->steps == 0 ? 40 : params->steps;
    unsigned const f = params->f == 0 ? kDefaultF : params->f;
    unsigned const accelLevel = params->accel == 0 ? 1 : params->accel;
    // With the defaults this is (2000 - 50) / 40 = 48, so k takes 41 values from 50 to 1970, and
    // two values of d give 82 iterations. The floor of 1 keeps the k loop advancing when k is
    // fixed or the range is narrower than steps.
    unsigned const kStep = std::max((kMax - kMin) / steps, 1u);
    unsigned const iterations = (1 + (dMax - dMin) / 2) * (1 + (kMax - kMin) / kStep);

    if (splitPoint > 1.0) {
        TRAIN_DISPLAYLEVEL(level, 1, "Incorrect splitPoint\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    if (accelLevel == 0 || accelLevel > 10) {
        TRAIN_DISPLAYLEVEL(level, 1, "Incorrect accel\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    // Checked against the largest d to be tried: with d left at 0, a k of 7 is refused although it
    // would fit d = 6.
    if (kMin < dMax || kMax < kMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "Incorrect k\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    if (nbSamples == 0) {
        TRAIN_DISPLAYLEVEL(level, 1, "FASTCOVER must have at least one input file\n");
        return VORN_ERROR(errSourceSizeWrong);
    }
    if (capacity < kDictCapacityMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "dictBufferCapacity must be at least %u\n", unsigned(kDictCapacityMin));
        return VORN_ERROR(errDestinationTooSmall);
    }
    bool poolFailed = false;
    TrialPool* const pool = trialPoolCreate(params->nbThreads, &poolFailed);
    // Failure is read from the flag, not from the pointer.
    if (poolFailed) return VORN_ERROR(errOutOfMemory);

    BestResult best;
    bestInit(&best);
    CoverParams const base = coverParamsOf(*params);
    AccelParams const accel = accelParamsOf(accelLevel);
    // Trials report one level lower than the search; the test stops level 0 from wrapping around.
    unsigned const trialLevel = level == 0 ? 0 : level - 1;
    TRAIN_DISPLAYLEVEL(level, 2, "Trying %u different sets of parameters\n", iterations);
    const uint8_t* const samples = static_cast<const uint8_t*>(samplesBuffer);
    g_fastPacer.reset();
    unsigned iteration = 0;
    bool warned = false;
    for (unsigned d = dMin; d <= dMax; d += 2) {
        TRAIN_DISPLAYLEVEL(level, 3, "d=%u\n", d);
        FastCoverContext ctx;
        size_t const init =
            fastCoverContextInit(&ctx, samples, sampleSizes, nbSamples, d, splitPoint, f, accel, level);
        // No trial of this d has been queued yet and those of the previous d were waited for, so
        // the shared state can be torn down at once.
        if (isError(init)) {
            TRAIN_DISPLAYLEVEL(level, 1, "Failed to initialize context\n");
            bestDestroy(&best);
            trialPoolFree(pool);
            return init;
        }
        if (!warned) {
            warnSmallCorpus(capacity, ctx.dmerCount, level);
            warned = true;
        }
        for (unsigned k = kMin; k <= kMax; k += kStep) {
            TRAIN_DISPLAYLEVEL(level, 3, "k=%u\n", k);
            FastTrialJob* const job = static_cast<FastTrialJob*>(std::malloc(sizeof(FastTrialJob)));
            if (job == nullptr) {
                TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate parameters\n");
                // Jobs queued earlier still point to ctx and best, so they have to finish before
                // either is released.
                bestWait(&best);
                fastCoverContextFree(&ctx);
                bestDestroy(&best);
                trialPoolFree(pool);
                return VORN_ERROR(errOutOfMemory);
            }
            job->ctx = &ctx;
            job->best = &best;
            job->capacity = capacity;
            job->params = base;
            job->params.k = k;
            job->params.d = d;
            job->params.splitPoint = splitPoint;
            job->params.steps = steps;
            job->params.shrinkDict = 0;
            job->params.finalize.verbosity = trialLevel;
            FastCoverParams check = *params;
            check.k = k;
            check.d = d;
            check.f = ctx.f;
            check.accel = accelLevel;
            check.splitPoint = splitPoint;
            // Rejects single combinations, such as a k above capacity, without ending the search.
            // The job is freed here since no trial will take it over, and bestStart has not been
            // called for it.
            if (!fastCoverParamsValid(check, capacity)) {
                TRAIN_DISPLAYLEVEL(trialLevel, 1, "FASTCOVER parameters incorrect\n");
                std::free(job);
                continue;
            }
            // Registered before queueing, so that the trial's bestFinish cannot come first. After
            // the next call the job belongs to the trial and must not be touched.
            bestStart(&best);
            trialPoolRun(pool, fastCoverTrial, job);
            if (level >= 2 && g_fastPacer.due(level))
                TRAIN_DISPLAY("\r%u%%       ", iteration * 100 / iterations);
            iteration++;
        }
        // The context lives for one d only, so all of its trials must be done before its tables
        // go. This also means just one frequency table of the search exists at a time, apart from
        // the trials' copies.
        bestWait(&best);
        fastCoverContextFree(&ctx);
    }
    TRAIN_DISPLAYLEVEL(level, 2, "\r%79s\r", "");
    // On this path neither dictBuffer nor params has been modified. The code is saved first
    // because best is destroyed before returning.
    if (isError(best.compressedSize)) {
        size_t const err = best.compressedSize;
        bestDestroy(&best);
        trialPoolFree(pool);
        return err;
    }
    // Hands the winning k and d back to the caller, along with the values actually used where 0
    // had asked for a default.
    params->k = best.params.k;
    params->d = best.params.d;
    params->steps = best.params.steps;
    params->splitPoint = best.params.splitPoint;
    params->f = f;
    params->accel = accelLevel;
    size_t const size = best.dictSize;
    std::memcpy(dictBuffer, best.dict, size);
    bestDestroy(&best);
    trialPoolFree(pool);
    return size;
}

}  // namespace vorn
