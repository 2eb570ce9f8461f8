// cover_trainer.cpp - the cover trainer: segments whose dmers occur in the most training samples,
// and the search over k and d that keeps the dictionary compressing the test samples best.
//
// Algorithm
// ---------
// A dmer is a string of d bytes. Sorting all training positions by their dmer (ties by position)
// groups equal dmers; the index of a group's first entry becomes the dmer's id, and the group is
// walked once in position order to count the distinct samples it occurs in (its frequency).
//
// The dictionary is filled from its end backwards. The training positions are cut into epochs;
// epochs are visited in turn and each gives one segment: the window of k bytes (k - d + 1 dmer
// positions) whose distinct dmers have the largest total frequency. A small hash map counts the
// dmers inside the sliding window so each is scored once. The chosen segment's dmers then get
// frequency 0, so later segments are rewarded for covering something new. The first segments,
// the best ones, end up nearest to the data a frame will compress, at the smallest offsets.
//
// The search builds one context per d and runs one trial per k (on the worker pool when there is
// one): construct, finalise with the training samples, compress the test samples with the result;
// the smallest total wins.
#include "training/cover_trainer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"

namespace vorn {

namespace {

constexpr unsigned kCoverPasses = 4;
// Shared by the build loop and the parameter search; optimizeCover resets it before its first
// trial.
ProgressPacer g_coverPacer(150000);

// The d bytes at p as a number, for d <= 8.
inline uint64_t dmerKey(const uint8_t* p, unsigned d) noexcept {
    // A shift by 64 bits would be undefined, so d = 8 takes the all-ones mask directly; d = 6
    // gives the low 48 bits. The load below reads 8 bytes whatever d is, so p needs 8 readable
    // bytes even for a shorter dmer.
    uint64_t const mask = d >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * d)) - 1;
    return readLE64(p) & mask;
}

// Multiplicative hash that keeps the top sizeLog bits of the 32-bit product, which spreads
// neighbouring ids apart: with sizeLog 4, key 1 lands in slot 9 and key 2 in slot 3. sizeLog must
// lie in 1..31, since a shift by 32 is undefined.
inline uint32_t mapHash(uint32_t key, uint32_t sizeLog) noexcept { return (key * 0x9E3779B1u) >> (32 - sizeLog); }

}  // namespace

// ---------------------------------------------------------------- context

size_t coverContextInit(CoverContext* ctx, const uint8_t* samples, const size_t* sampleSizes, unsigned nbSamples,
                        unsigned d, double splitPoint, unsigned displayLevel) noexcept {
    *ctx = CoverContext{};
    SampleSplit split;
    // Nothing has been allocated yet, so an error can return from here without cleanup.
    VORN_FORWARD_IF_ERROR(splitSamples(&split, sampleSizes, nbSamples, d, splitPoint, displayLevel,
                                       "Total number of training samples is %u and is invalid.",
                                       "Total number of testing samples is %u and is invalid."));
    // The context borrows samples and sampleSizes without copying them, so both must outlive it.
    ctx->samples = samples;
    ctx->sampleSizes = sampleSizes;
    ctx->nbSamples = nbSamples;
    ctx->nbTrainSamples = split.nbTrain;
    ctx->nbTestSamples = split.nbTest;
    ctx->d = d;
    uint32_t const dmerCount = split.dmerCount;
    ctx->dmerCount = dmerCount;
    // This array has two lives: first the sorted positions, then the frequencies. It stays a local
    // until the end of the function, which is why the failure path frees it separately from the
    // context.
    uint32_t* const positions = static_cast<uint32_t*>(std::malloc(size_t(dmerCount) * sizeof(uint32_t)));
    ctx->dmerAt = static_cast<uint32_t*>(std::malloc(size_t(dmerCount) * sizeof(uint32_t)));
    ctx->offsets = static_cast<size_t*>(std::malloc((size_t(nbSamples) + 1) * sizeof(size_t)));
    if (positions == nullptr || ctx->dmerAt == nullptr || ctx->offsets == nullptr) {
        TRAIN_DISPLAYLEVEL(displayLevel, 1, "Failed to allocate scratch buffers\n");
        std::free(positions);
        coverContextFree(ctx);
        return VORN_ERROR(errOutOfMemory);
    }
    // Prefix sums with one extra entry: sizes 3, 5, 2 give 0, 3, 8, 10. Entry i is the start of
    // sample i and the end of sample i - 1, and the last entry is the total size.
    ctx->offsets[0] = 0;
    for (unsigned i = 0; i < nbSamples; ++i) ctx->offsets[i + 1] = ctx->offsets[i] + sampleSizes[i];

    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Constructing partial suffix array\n");
    for (uint32_t i = 0; i < dmerCount; ++i) positions[i] = i;
    if (d <= 8) {
        // Dmers of up to 8 bytes compare as one integer. The resulting order is not byte order,
        // which does not matter because the sort only has to bring equal dmers together. std::sort
        // is not stable, so the tie on position is spelled out; the frequency walk below relies on
        // ascending positions within a group.
        std::sort(positions, positions + dmerCount, [samples, d](uint32_t a, uint32_t b) {
            uint64_t const ka = dmerKey(samples + a, d), kb = dmerKey(samples + b, d);
            return ka != kb ? ka < kb : a < b;
        });
    } else {
        std::sort(positions, positions + dmerCount, [samples, d](uint32_t a, uint32_t b) {
            int const c = std::memcmp(samples + a, samples + b, d);
            return c != 0 ? c < 0 : a < b;
        });
    }

    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Computing frequencies\n");
    auto sameDmer = [samples, d](uint32_t a, uint32_t b) {
        return d <= 8 ? dmerKey(samples + a, d) == dmerKey(samples + b, d)
                      : std::memcmp(samples + a, samples + b, d) == 0;
    };
    const size_t* const offsets = ctx->offsets;
    uint32_t g = 0;
    while (g < dmerCount) {
        uint32_t groupEnd = g + 1;
        while (groupEnd < dmerCount && sameDmer(positions[g], positions[groupEnd])) groupEnd++;
        // Distinct samples of the group: positions come in increasing order, so one sample end
        // at a time suffices, found by binary search among the sample starts.
        uint32_t freq = 0;
        size_t sampleEnd = offsets[0];
        unsigned searchStart = 0;
        for (uint32_t t = g; t < groupEnd; ++t) {
            uint32_t const p = positions[t];
            // The id is the group's index in the sorted array, so ids have gaps but stay below
            // dmerCount: groups of 3 and 2 positions get ids 0 and 3.
            ctx->dmerAt[p] = g;
            if (p < sampleEnd) continue;
            freq++;
            // After the last position of a group no further sample end is needed, so the search is
            // skipped. A dmer that occurs once therefore costs no search at all.
            if (t + 1 == groupEnd) continue;
            // searchStart becomes nbSamples + 1 once a search has run past the last sample start;
            // the clamp keeps the range from starting beyond its end.
            unsigned const from = std::min(searchStart, nbSamples);
            unsigned const idx = unsigned(std::lower_bound(offsets + from, offsets + nbSamples, size_t(p)) - offsets);
            // idx may equal nbSamples when p lies in the last sample; the extra offsets entry then
            // supplies the total size.
            sampleEnd = offsets[idx];
            searchStart = idx + 1;
        }
        // Overwriting in place works because this group has been fully read and the next one
        // starts at groupEnd. The group's other slots keep old positions, but dmerAt holds nothing
        // but group starts, so they are never looked up as frequencies.
        positions[g] = freq;  // the array becomes the frequencies, indexed by dmer id
        g = groupEnd;
    }
    ctx->freqs = positions;
    return 0;
}

// Releases what the context owns, not the borrowed samples. It accepts a partly filled context
// because free ignores null, and it clears the pointers so that a second call does nothing.
void coverContextFree(CoverContext* ctx) noexcept {
    std::free(ctx->freqs);
    std::free(ctx->dmerAt);
    std::free(ctx->offsets);
    ctx->freqs = ctx->dmerAt = nullptr;
    ctx->offsets = nullptr;
}

// ---------------------------------------------------------------- dmer map

bool dmerMapInit(DmerCountMap* map, uint32_t k, uint32_t d) noexcept {
    // Requires k >= d, or the subtraction wraps. The table has more than twice as many slots as
    // the window has positions: k = 50 and d = 8 give 43 positions and 128 slots. The window
    // briefly holds one extra dmer before the oldest leaves, and there is still an empty slot to
    // stop every probe.
    map->sizeLog = highBit32(k - d + 1) + 2;
    size_t const size = size_t(1) << map->sizeLog;
    map->sizeMask = uint32_t(size - 1);
    map->keys = static_cast<uint32_t*>(std::malloc(size * sizeof(uint32_t)));
    map->counts = static_cast<uint32_t*>(std::malloc(size * sizeof(uint32_t)));
    if (map->keys == nullptr || map->counts == nullptr) {
        dmerMapFree(map);
        return false;
    }
    dmerMapClear(map);
    return true;
}

void dmerMapClear(DmerCountMap* map) noexcept {
    // Sets each count to 0xFFFFFFFF, which must be the value of kMapEmpty. The keys can stay stale
    // or uninitialised, since a key is read only where the count says the slot is in use.
    std::memset(map->counts, 0xFF, (size_t(map->sizeMask) + 1) * sizeof(uint32_t));
}

void dmerMapFree(DmerCountMap* map) noexcept {
    std::free(map->keys);
    std::free(map->counts);
    map->keys = map->counts = nullptr;
}

namespace {
// Linear probing with wraparound. Returns the slot holding the key or, if it is absent, the empty
// slot where it would be inserted. The loop ends only because the table is never full.
uint32_t dmerMapFind(const DmerCountMap* map, uint32_t key) noexcept {
    uint32_t i = mapHash(key, map->sizeLog);
    while (map->counts[i] != kMapEmpty && map->keys[i] != key) i = (i + 1) & map->sizeMask;
    return i;
}
}  // namespace

// An absent key yields kMapEmpty, not 0; stored counts are at least 1, because a count that drops
// to 0 empties its slot.
uint32_t dmerMapGet(const DmerCountMap* map, uint32_t key) noexcept { return map->counts[dmerMapFind(map, key)]; }

uint32_t dmerMapIncrement(DmerCountMap* map, uint32_t key) noexcept {
    uint32_t const i = dmerMapFind(map, key);
    // The empty marker is not a count, so a new entry is set to 0 first and the increment below
    // returns 1.
    if (map->counts[i] == kMapEmpty) {
        map->keys[i] = key;
        map->counts[i] = 0;
    }
    return ++map->counts[i];
}

uint32_t dmerMapDecrement(DmerCountMap* map, uint32_t key) noexcept {
    uint32_t hole = dmerMapFind(map, key);
    // An absent key returns 0, the same result as removing the last copy.
    if (map->counts[hole] == kMapEmpty) return 0;
    uint32_t const left = --map->counts[hole];
    if (left != 0) return left;
    // Empty the slot, then pull later entries of the probe chain back so lookups still find them.
    map->counts[hole] = kMapEmpty;
    // Example with 8 slots: keys with homes 3, 3, 5, 4 sit in slots 3 to 6, and slot 3 is emptied.
    // The key in slot 4 moves back to 3, the one in slot 5 is already home and stays, and the one
    // in slot 6 moves to 4. Slot 7 is empty, which ends the chain.
    uint32_t j = hole;
    for (;;) {
        j = (j + 1) & map->sizeMask;
        if (map->counts[j] == kMapEmpty) break;
        uint32_t const home = mapHash(map->keys[j], map->sizeLog);
        uint32_t const distance = (j - home) & map->sizeMask;
        uint32_t const gap = (j - hole) & map->sizeMask;
        // An entry may move only if the hole is not before its home slot, or a lookup starting at
        // home would miss it. The masked differences keep this test right when the chain wraps
        // past the end of the table.
        if (distance >= gap) {
            map->keys[hole] = map->keys[j];
            map->counts[hole] = map->counts[j];
            map->counts[j] = kMapEmpty;
            hole = j;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- construction

Segment coverSelectSegment(const CoverContext& ctx, uint32_t* freqs, DmerCountMap* map, uint32_t begin,
                           uint32_t end, uint32_t k, uint32_t d) noexcept {
    // A window of w dmer positions spans k bytes: with k = 50 and d = 8, 43 positions cover 43 + 7
    // bytes.
    uint32_t const w = k - d + 1;
    Segment active{begin, begin, 0};
    Segment best = active;
    // The map still holds the last window of the previous call.
    dmerMapClear(map);
    while (active.end < end) {
        uint32_t const id = ctx.dmerAt[active.end];
        // Must come before the increment: only the first copy of a dmer in the window adds its
        // frequency.
        if (dmerMapGet(map, id) == kMapEmpty) active.score += freqs[id];
        active.end++;
        dmerMapIncrement(map, id);
        // The window grows to w positions and from then on slides by one, dropping its oldest
        // position.
        if (active.end - active.begin == w + 1) {
            uint32_t const old = ctx.dmerAt[active.begin];
            active.begin++;
            // The score falls only when the last copy leaves. freqs does not change during the
            // scan, so exactly what was added is taken off again.
            if (dmerMapDecrement(map, old) == 0) active.score -= freqs[old];
        }
        // The strict comparison keeps the earliest window on a tie. If all dmers here have
        // frequency 0, best stays empty with score 0, which the caller takes as nothing left to
        // gain.
        if (active.score > best.score) best = active;
    }
    // Trim dmers that no longer add anything at either end.
    uint32_t newBegin = best.end;
    // With frequencies 0, 0, 5, 0, 3, 0 at positions 10 to 15, the segment shrinks to begin 12 and
    // end 15. The inner zero stays because the segment is copied as one run of bytes.
    for (uint32_t p = best.begin; p < best.end; ++p) {
        if (freqs[ctx.dmerAt[p]] != 0) {
            newBegin = p;
            break;
        }
    }
    uint32_t newEnd = newBegin;
    for (uint32_t p = best.end; p > newBegin; --p) {
        if (freqs[ctx.dmerAt[p - 1]] != 0) {
            newEnd = p;
            break;
        }
    }
    best.begin = newBegin;
    best.end = newEnd;
    // This changes the caller's array, so freqs is used up as the dictionary is built, and a
    // caller that needs the original counts must pass a copy.
    for (uint32_t p = best.begin; p < best.end; ++p) freqs[ctx.dmerAt[p]] = 0;
    return best;
}

size_t coverBuildDictionary(const CoverContext& ctx, uint32_t* freqs, DmerCountMap* map, uint8_t* dict,
                            size_t capacity, uint32_t k, uint32_t d, unsigned displayLevel) noexcept {
    // The bytes from tail to capacity are the finished part of the dictionary; tail moves down
    // with each segment and is the return value.
    size_t tail = capacity;
    EpochPlan const plan = computeEpochs(uint32_t(capacity), ctx.dmerCount, k, kCoverPasses);
    // One eighth of the epoch count, held between 10 and 100: 40 epochs allow a run of 10 empty
    // ones, 400 allow 50, and 2000 allow 100.
    unsigned const maxZeroRun = std::max(10u, std::min(100u, plan.count >> 3));
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Breaking content into %u epochs of size %u\n", plan.count, plan.size);
    unsigned zeroRun = 0;
    for (uint32_t epoch = 0; tail > 0; epoch = (epoch + 1) % plan.count) {
        uint32_t const begin = epoch * plan.size;
        Segment const seg = coverSelectSegment(ctx, freqs, map, begin, begin + plan.size, k, d);
        if (seg.score == 0) {
            // An epoch without gain leaves tail where it is, so without this limit on consecutive
            // empty epochs the loop would never end on an exhausted corpus.
            if (++zeroRun >= maxZeroRun) break;
            continue;
        }
        zeroRun = 0;
        // The last dmer position reaches d - 1 bytes further than its start, hence the addition.
        // The final segment is cut to the space left and keeps its leading bytes.
        size_t const length = std::min<size_t>(seg.end - seg.begin + d - 1, tail);
        // Reached only when the remaining space cut the segment; a piece shorter than d holds no
        // whole dmer, so fewer than d bytes at the front stay unfilled.
        if (length < d) break;
        tail -= length;
        std::memcpy(dict + tail, ctx.samples + seg.begin, length);
        if (displayLevel >= 2 && g_coverPacer.due(displayLevel))
            TRAIN_DISPLAY("\r%u%%       ", unsigned((capacity - tail) * 100 / capacity));
    }
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "\r%79s\r", "");
    return tail;
}

// ---------------------------------------------------------------- entry points

namespace {

bool coverParamsValid(const CoverParams& p, size_t capacity) noexcept {
    if (p.d == 0 || p.k == 0) return false;
    // d <= k guarantees at least one dmer position per window, which dmerMapInit and
    // coverSelectSegment depend on.
    if (p.k > capacity || p.d > p.k) return false;
    // Written as a negated range so that a NaN is rejected too.
    if (!(p.splitPoint > 0.0 && p.splitPoint <= 1.0)) return false;
    return true;
}

// Allocated by optimizeCover for one trial and freed by coverTrial. ctx and best are borrowed and
// shared between trials, so they must live until all trials of that d have finished.
struct CoverTrialJob {
    const CoverContext* ctx;
    BestResult* best;
    size_t capacity;
    CoverParams params;
};

void coverTrial(void* arg) noexcept {
    CoverTrialJob* const job = static_cast<CoverTrialJob*>(arg);
    CoverContext const& ctx = *job->ctx;
    CoverParams const params = job->params;
    unsigned const level = params.finalize.verbosity;
    // Starts as an error, so an allocation failure below still reports a failed trial instead of
    // an unset result.
    DictSelection selection{nullptr, 0, VORN_ERROR(errGeneric)};
    DmerCountMap map{};
    uint8_t* dict = nullptr;
    uint32_t* freqs = nullptr;
    if (!dmerMapInit(&map, params.k, params.d)) {
        TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate dmer map: out of memory\n");
    } else {
        dict = static_cast<uint8_t*>(std::malloc(job->capacity));
        freqs = static_cast<uint32_t*>(std::malloc(size_t(ctx.dmerCount) * sizeof(uint32_t)));
        if (dict == nullptr || freqs == nullptr) {
            TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate buffers: out of memory\n");
        } else {
            // Building zeroes frequencies, and the context is shared with trials that may be
            // running at the same time, so each trial works on its own copy.
            std::memcpy(freqs, ctx.freqs, size_t(ctx.dmerCount) * sizeof(uint32_t));
            size_t const tail =
                coverBuildDictionary(ctx, freqs, &map, dict, job->capacity, params.k, params.d, level);
            selection = selectDictionary(dict + tail, job->capacity - tail, job->capacity, ctx.samples,
                                         ctx.sampleSizes, ctx.nbTrainSamples, ctx.nbTrainSamples, ctx.nbSamples,
                                         params, ctx.offsets);
            if (isError(selection.totalCompressedSize))
                TRAIN_DISPLAYLEVEL(level, 1, "Failed to select dictionary\n");
        }
    }
    // Runs on success and failure alike, to match the bestStart made before the job was handed
    // over. The caller may release the context once its wait ends, so nothing after this line
    // touches it.
    bestFinish(job->best, params, selection);
    std::free(job);
    dmerMapFree(&map);
    std::free(dict);
    std::free(freqs);
    freeSelection(&selection);
}

}  // namespace

size_t trainCover(void* dictBuffer, size_t capacity, const void* samplesBuffer, const size_t* sampleSizes,
                  unsigned nbSamples, CoverParams params) noexcept {
    unsigned const level = params.finalize.verbosity;
    // No samples are held back here, and the caller's split point is ignored.
    params.splitPoint = 1.0;
    if (!coverParamsValid(params, capacity)) {
        TRAIN_DISPLAYLEVEL(level, 1, "Cover parameters incorrect\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    if (capacity < kDictCapacityMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "dictBufferCapacity must be at least %u\n", unsigned(kDictCapacityMin));
        return VORN_ERROR(errDestinationTooSmall);
    }
    const uint8_t* const samples = static_cast<const uint8_t*>(samplesBuffer);
    CoverContext ctx;
    // On failure coverContextInit has already released its buffers, so returning directly leaks
    // nothing.
    VORN_FORWARD_IF_ERROR(coverContextInit(&ctx, samples, sampleSizes, nbSamples, params.d, 1.0, level));
    warnSmallCorpus(capacity, ctx.dmerCount, level);
    DmerCountMap map{};
    if (!dmerMapInit(&map, params.k, params.d)) {
        TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate dmer map: out of memory\n");
        coverContextFree(&ctx);
        return VORN_ERROR(errOutOfMemory);
    }
    TRAIN_DISPLAYLEVEL(level, 2, "Building dictionary\n");
    uint8_t* const dict = static_cast<uint8_t*>(dictBuffer);
    // The context serves a single build, so its own frequencies can be consumed without a copy.
    // The content is written straight into the end of the caller's buffer.
    size_t const tail = coverBuildDictionary(ctx, ctx.freqs, &map, dict, capacity, params.k, params.d, level);
    // The content passed in lies inside the destination buffer itself, at its end. An error code
    // in size is returned as it is, after the cleanup.
    size_t const size = assembleDictionary(dict, capacity, dict + tail, capacity - tail, samples, sampleSizes,
                                           nbSamples, params.finalize);
    if (!isError(size)) TRAIN_DISPLAYLEVEL(level, 2, "Constructed dictionary of size %u\n", unsigned(size));
    coverContextFree(&ctx);
    dmerMapFree(&map);
    return size;
}

size_t optimizeCover(void* dictBuffer, size_t capacity, const void* samplesBuffer, const size_t* sampleSizes,
                     unsigned nbSamples, CoverParams* params) noexcept {
    unsigned const level = params->finalize.verbosity;
    double const splitPoint = params->splitPoint <= 0.0 ? 1.0 : params->splitPoint;
    // A zero d or k asks for a search over the default range; any other value fixes that
    // parameter.
    unsigned const dMin = params->d == 0 ? 6 : params->d;
    unsigned const dMax = params->d == 0 ? 8 : params->d;
    unsigned const kMin = params->k == 0 ? 50 : params->k;
    unsigned const kMax = params->k == 0 ? 2000 : params->k;
    unsigned const steps = params->steps == 0 ? 40 : params->steps;
    // The defaults give 1950 / 40 = 48, so k runs 50, 98, up to 1970: 41 values for each of d = 6
    // and d = 8, 82 trials in all. The minimum of 1 matters when k is fixed, as a step of 0 would
    // never leave the loop.
    unsigned const kStep = std::max((kMax - kMin) / steps, 1u);
    unsigned const iterations = (1 + (dMax - dMin) / 2) * (1 + (kMax - kMin) / kStep);

    // kMin is compared with the largest d, so each k tried is long enough for each d.
    if (splitPoint > 1.0 || kMin < dMax || kMax < kMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "Incorrect parameters\n");
        return VORN_ERROR(errParameterOutOfBound);
    }
    if (capacity < kDictCapacityMin) {
        TRAIN_DISPLAYLEVEL(level, 1, "dictBufferCapacity must be at least %u\n", unsigned(kDictCapacityMin));
        return VORN_ERROR(errDestinationTooSmall);
    }
    bool poolFailed = false;
    TrialPool* const pool = trialPoolCreate(params->nbThreads, &poolFailed);
    // Failure is judged by the flag, not by the pointer.
    if (poolFailed) return VORN_ERROR(errOutOfMemory);

    BestResult best;
    bestInit(&best);
    // Trials report one level more quietly than the search; the test for 0 prevents an unsigned
    // wrap to the highest level.
    unsigned const trialLevel = level == 0 ? 0 : level - 1;
    TRAIN_DISPLAYLEVEL(level, 2, "Trying %u different sets of parameters\n", iterations);
    const uint8_t* const samples = static_cast<const uint8_t*>(samplesBuffer);
    g_coverPacer.reset();
    unsigned iteration = 0;
    bool warned = false;
    for (unsigned d = dMin; d <= dMax; d += 2) {
        TRAIN_DISPLAYLEVEL(level, 3, "d=%u\n", d);
        CoverContext ctx;
        size_t const init = coverContextInit(&ctx, samples, sampleSizes, nbSamples, d, splitPoint, level);
        if (isError(init)) {
            TRAIN_DISPLAYLEVEL(level, 1, "Failed to initialize context\n");
            // Trials of the previous d have already been waited for, so best can be destroyed
            // without another wait.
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
            CoverTrialJob* const job = static_cast<CoverTrialJob*>(std::malloc(sizeof(CoverTrialJob)));
            if (job == nullptr) {
                TRAIN_DISPLAYLEVEL(level, 1, "Failed to allocate parameters\n");
                // Trials already started hold pointers to ctx and best, both locals of this
                // function, so they must finish before either is released.
                bestWait(&best);
                coverContextFree(&ctx);
                bestDestroy(&best);
                trialPoolFree(pool);
                return VORN_ERROR(errOutOfMemory);
            }
            job->ctx = &ctx;
            job->best = &best;
            job->capacity = capacity;
            job->params = *params;
            job->params.k = k;
            job->params.d = d;
            job->params.splitPoint = splitPoint;
            job->params.steps = steps;
            job->params.shrinkDict = 0;
            job->params.finalize.verbosity = trialLevel;
            // A k above the capacity is skipped and does not fail the whole search. The check
            // comes before bestStart so that no trial is announced that will never finish, and the
            // job is freed here because coverTrial will not see it.
            if (!coverParamsValid(job->params, capacity)) {
                TRAIN_DISPLAYLEVEL(trialLevel, 1, "Cover parameters incorrect\n");
                std::free(job);
                continue;
            }
            // Announced before the job is handed over, so that bestWait cannot miss a trial that
            // is queued but not yet running.
            bestStart(&best);
            // The job now belongs to coverTrial, which frees it, so it must not be touched after
            // this call.
            trialPoolRun(pool, coverTrial, job);
            if (level >= 2 && g_coverPacer.due(level))
                TRAIN_DISPLAY("\r%u%%       ", iteration * 100 / iterations);
            iteration++;
        }
        // ctx ends with this pass of the loop, so its trials must be done before it is freed and
        // the next d begins.
        bestWait(&best);
        coverContextFree(&ctx);
    }
    TRAIN_DISPLAYLEVEL(level, 2, "\r%79s\r", "");
    if (isError(best.compressedSize)) {
        size_t const err = best.compressedSize;
        bestDestroy(&best);
        trialPoolFree(pool);
        return err;
    }
    // The caller's params are changed only on success, and its thread count and finalize settings
    // are left as they were.
    params->k = best.params.k;
    params->d = best.params.d;
    params->steps = best.params.steps;
    params->splitPoint = best.params.splitPoint;
    params->shrinkDict = best.params.shrinkDict;
    params->shrinkDictMaxRegression = best.params.shrinkDictMaxRegression;
    size_t const size = best.dictSize;
    // The winner is copied out before best is destroyed.
    std::memcpy(dictBuffer, best.dict, size);
    bestDestroy(&best);
    trialPoolFree(pool);
    return size;
}

}  // namespace vorn
