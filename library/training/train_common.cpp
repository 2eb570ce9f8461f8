// train_common.cpp - sample compression for the trainers, epoch plan, evaluation, selection,
// the best-result record and the trial pool.
#include "training/train_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_private.h"
#include "common/qk64.h"
#include "compress/compress_context.h"
#include "compress/compress_dict.h"
#include "compress/compress_params.h"

#if __has_include("common/worker_pool.h")
#include "common/worker_pool.h"
// Set by the mere presence of the worker pool header, and read at the end of the file to pick one
// of two TrialPool versions with the same signatures, so callers need no conditional code.
#define VORN_TRAIN_HAVE_POOL 1
#endif

namespace vorn {

// The same content gives the same ID, as it comes from a hash with a fixed seed. The modulus is
// 2^31 - 32768, so the result lies in 32768 .. 2147483647: a remainder of 0 gives 32768, and the
// largest remainder, 2147450879, gives 2^31 - 1.
uint32_t deriveDictID(const void* content, size_t contentSize) noexcept {
    uint64_t const h = QK64(content, contentSize, 0);
    return uint32_t(h % 2147450880u) + 32768u;
}

// ---------------------------------------------------------------- sample compression

bool trainCompressorInitRaw(TrainCompressor* tc, const void* content, size_t contentSize,
                            const VORN_LevelParams& levelParams, int) noexcept {
    *tc = TrainCompressor{};
    tc->cctx = VORN_CCtx_create();
    tc->cdict = VORN_CDict_create(content, contentSize, dictByReference, dictContentRaw, levelParams);
    // A false return may leave one of the two objects created, so the caller still has to call
    // trainCompressorFree, as evaluateDictionary does.
    return tc->cctx != nullptr && tc->cdict != nullptr;
}

bool trainCompressorInitLevel(TrainCompressor* tc, const void* dict, size_t dictSize, int compressionLevel) noexcept {
    *tc = TrainCompressor{};
    tc->cctx = VORN_CCtx_create();
    tc->cdict = VORN_CDict_createForLevel(dict, dictSize, compressionLevel);
    return tc->cctx != nullptr && tc->cdict != nullptr;
}

// Opens a frame on the shared context with the prepared dictionary. It has to succeed before
// trainCompressBlock is called, since that call continues the frame opened here.
size_t trainCompressBegin(TrainCompressor* tc) noexcept {
    VORN_FrameFlags const flags{1, 0, 0};
    return VORN_compressBegin_usingCDict(tc->cctx, tc->cdict, flags, kSourceSizeUnknown);
}

size_t trainCompressBlock(TrainCompressor* tc, void* dst, size_t capacity, const void* src, size_t size) noexcept {
    return VORN_frameContinue(tc->cctx, dst, capacity, src, size, false, false);
}

// Compresses a whole sample in one call, so no trainCompressBegin is needed before it.
size_t trainCompressFrame(TrainCompressor* tc, void* dst, size_t capacity, const void* src, size_t size) noexcept {
    return VORN_compress_usingCDict(tc->cctx, dst, capacity, src, size, tc->cdict);
}

// Resetting the struct at the end drops the freed pointers, so they cannot be reached through tc
// afterwards.
void trainCompressorFree(TrainCompressor* tc) noexcept {
    VORN_CDict_free(tc->cdict);
    VORN_CCtx_free(tc->cctx);
    *tc = TrainCompressor{};
}

// ---------------------------------------------------------------- cover family

size_t splitSamples(SampleSplit* split, const size_t* sampleSizes, unsigned nbSamples, unsigned d,
                    double splitPoint, unsigned displayLevel, const char* tooFewTrainFormat,
                    const char* tooFewTestFormat) noexcept {
    size_t const total = sumSizes(sampleSizes, nbSamples);
    // With splitPoint at 1.0 or more, both sides keep these values: the trainer learns from all
    // samples and is tested on the same ones.
    unsigned nbTrain = nbSamples, nbTest = nbSamples;
    size_t trainBytes = total, testBytes = total;
    if (splitPoint < 1.0) {
        // The product is truncated and the test side takes the rest: 10 samples at 0.75 give 7 for
        // training and 3 for testing. The training samples are the first ones in the array, so the
        // order of the input decides the split.
        nbTrain = unsigned(double(nbSamples) * splitPoint);
        nbTest = nbSamples - nbTrain;
        trainBytes = sumSizes(sampleSizes, nbTrain);
        testBytes = total - trainBytes;
    }
    size_t const minBytes = std::max<size_t>(d, 8);
    auto const refuseSize = [&]() noexcept {
        TRAIN_DISPLAYLEVEL(displayLevel, 1, "Total samples size is too large (%u MB), maximum size is %u MB\n",
                           unsigned(total >> 20), 1024u);
        return VORN_ERROR(errSourceSizeWrong);
    };
    // The upper bound of 1 GiB also keeps every byte count below within 32 bits, which the
    // narrowing casts rely on.
    if (total < minBytes || total >= (size_t(1) << 30)) return refuseSize();
    if (nbTrain < kMinTrainSamples) {
        // The caller supplies the message, and it is used directly as a format with one unsigned
        // argument, so it must hold exactly one matching conversion. The same goes for
        // tooFewTestFormat.
        TRAIN_DISPLAYLEVEL(displayLevel, 1, tooFewTrainFormat, nbTrain);
        return VORN_ERROR(errSourceSizeWrong);
    }
    if (nbTest == 0) {
        TRAIN_DISPLAYLEVEL(displayLevel, 1, tooFewTestFormat, nbTest);
        return VORN_ERROR(errSourceSizeWrong);
    }
    // The training part must hold one whole dmer too, or there is no dmer position at all (the
    // count would wrap): reported like a total that is too small.
    if (trainBytes < minBytes) return refuseSize();
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Training on %u samples of total size %u\n", nbTrain, unsigned(trainBytes));
    TRAIN_DISPLAYLEVEL(displayLevel, 2, "Testing on %u samples of total size %u\n", nbTest, unsigned(testBytes));
    *split = SampleSplit{nbTrain, nbTest, trainBytes, testBytes, uint32_t(trainBytes - minBytes + 1)};
    return 0;
}

// Splits the dmer positions into epochs, starting from the number of k-sized segments that fit the
// capacity, shared over the passes. Both k and passes must be nonzero. Capacity 112640, k 1000 and
// 4 passes give 28 epochs; with 1000000 dmers each spans 35714 positions, above the minimum of
// 10000, and the plan stands.
EpochPlan computeEpochs(uint32_t capacity, uint32_t dmerCount, uint32_t k, uint32_t passes) noexcept {
    uint32_t const minEpochSize = k * 10;
    EpochPlan plan;
    plan.count = capacity / k / passes;
    if (plan.count < 1) plan.count = 1;
    plan.size = dmerCount / plan.count;
    if (plan.size >= minEpochSize) return plan;
    // Epochs came out shorter than 10 * k, so the size is fixed first and the count follows from
    // it. In the example above, 100000 dmers would give epochs of 3571, so the plan becomes 10
    // epochs of 10000. With 5000 dmers it is one epoch of 5000, and with none the size is 0 and
    // the count stays 1, which avoids dividing by zero.
    plan.size = minEpochSize < dmerCount ? minEpochSize : dmerCount;
    plan.count = plan.size ? dmerCount / plan.size : 1;
    return plan;
}

// Advisory: it changes no state and training goes on. Capacity 112640 with 1000000 dmers is a
// ratio of about 8.9 and gets the warning.
void warnSmallCorpus(size_t capacity, size_t dmerCount, unsigned displayLevel) noexcept {
    double const ratio = double(dmerCount) / double(capacity);
    if (ratio >= 10) return;
    TRAIN_DISPLAYLEVEL(displayLevel, 1,
                       "WARNING: The maximum dictionary size %u is too large compared to the source size %u! "
                       "size(source)/size(dictionary) = %f, but it should be >= 10! This may lead to a subpar "
                       "dictionary! We recommend training on sources at least 10x, and preferably 100x the size "
                       "of the dictionary! \n",
                       unsigned(capacity), unsigned(dmerCount), ratio);
}

// The score is the dictionary size plus the compressed size of each tested sample, lower being
// better. Counting the dictionary means that one 1000 bytes larger must save more than 1000 bytes
// to win. A failure returns an error code in place of the score.
size_t evaluateDictionary(const CoverParams& params, const size_t* sampleSizes, const uint8_t* samples,
                          const size_t* offsets, unsigned nbTrainSamples, unsigned nbSamples, const uint8_t* dict,
                          size_t dictSize) noexcept {
    // With a real split, only samples the trainer has not seen are scored; otherwise all of them
    // are.
    unsigned const first = params.splitPoint < 1.0 ? nbTrainSamples : 0;
    size_t largest = 0;
    for (unsigned i = first; i < nbSamples; ++i)
        if (sampleSizes[i] > largest) largest = sampleSizes[i];
    // One output buffer sized for the largest tested sample serves the whole loop, as only the
    // sizes are kept and each result overwrites the last.
    size_t const room = VORN_maxCompressedSize(largest);
    uint8_t* const out = static_cast<uint8_t*>(std::malloc(room));
    TrainCompressor tc;
    bool const ready = trainCompressorInitLevel(&tc, dict, dictSize, params.finalize.compressionLevel);
    // Stays in place when the buffer or the compressor could not be created, so both failures are
    // reported without a separate path.
    size_t total = VORN_ERROR(errGeneric);
    if (out != nullptr && ready) {
        total = dictSize;
        for (unsigned i = first; i < nbSamples; ++i) {
            size_t const r = trainCompressFrame(&tc, out, room, samples + offsets[i], sampleSizes[i]);
            if (isError(r)) {
                total = VORN_ERROR(errGeneric);
                break;
            }
            total += r;
        }
    }
    trainCompressorFree(&tc);
    std::free(out);
    return total;
}

// Finalizes the content into a dictionary and scores it. On success the caller owns the returned
// buffer and releases it with freeSelection; on failure the dictionary is null and
// totalCompressedSize holds the error.
DictSelection selectDictionary(const uint8_t* content, size_t contentSize, size_t capacity, const uint8_t* samples,
                               const size_t* sampleSizes, unsigned nbFinalizeSamples, unsigned nbTrainSamples,
                               unsigned nbSamples, const CoverParams& params, const size_t* offsets) noexcept {
    DictSelection s{nullptr, 0, VORN_ERROR(errOutOfMemory)};
    uint8_t* const buffer = static_cast<uint8_t*>(std::malloc(capacity));
    if (buffer == nullptr) {
        s.dictSize = contentSize;
        return s;
    }
    // The content goes at the end of the buffer, leaving the front free: capacity 100 and content
    // 60 put it at offset 40. contentSize must not exceed capacity, or this points before the
    // buffer.
    uint8_t* const placed = buffer + capacity - contentSize;
    std::memcpy(placed, content, contentSize);
    size_t const size = assembleDictionary(buffer, capacity, placed, contentSize, samples, sampleSizes,
                                           nbFinalizeSamples, params.finalize);
    if (isError(size)) {
        std::free(buffer);
        s.totalCompressedSize = size;
        return s;
    }
    size_t const total =
        evaluateDictionary(params, sampleSizes, samples, offsets, nbTrainSamples, nbSamples, buffer, size);
    if (isError(total)) {
        std::free(buffer);
        s.totalCompressedSize = total;
        return s;
    }
    s.dictionary = buffer;
    s.dictSize = size;
    s.totalCompressedSize = total;
    return s;
}

void freeSelection(DictSelection* s) noexcept {
    std::free(s->dictionary);
    s->dictionary = nullptr;
}

// ---------------------------------------------------------------- best result

void bestInit(BestResult* best) noexcept {
    pthread_mutex_init(&best->mutex, nullptr);
    pthread_cond_init(&best->cond, nullptr);
    best->liveJobs = 0;
    best->dict = nullptr;
    best->dictSize = 0;
    best->dictCapacity = 0;
    best->params = CoverParams{};
    // The largest size_t, so the first successful trial compares as smaller and is taken.
    best->compressedSize = ~size_t(0);
}

// Must run before the trial is handed to the pool. If the trial counted itself in, bestWait could
// see zero jobs and return while trials are still queued.
void bestStart(BestResult* best) noexcept {
    pthread_mutex_lock(&best->mutex);
    best->liveJobs++;
    pthread_mutex_unlock(&best->mutex);
}

// Counts one trial out and keeps its dictionary if it beats the record. The bytes are copied, so
// the caller still owns the selection and must free it. The comparison is strict: on a tie the
// trial that finished first stays.
void bestFinish(BestResult* best, const CoverParams& params, const DictSelection& selection) noexcept {
    pthread_mutex_lock(&best->mutex);
    best->liveJobs--;
    // An error selection carries no dictionary and never replaces a result.
    if (selection.dictionary != nullptr && selection.totalCompressedSize < best->compressedSize) {
        if (best->dictCapacity < selection.dictSize) {
            // The old bytes are about to be overwritten, so free and malloc avoid the copy that
            // realloc could make. The buffer grows when needed and does not shrink.
            std::free(best->dict);
            best->dict = static_cast<uint8_t*>(std::malloc(selection.dictSize));
            best->dictCapacity = best->dict ? selection.dictSize : 0;
            if (best->dict == nullptr) {
                // The previous best dictionary is already freed here, so its size must not stay in
                // the record; an error takes its place.
                best->compressedSize = VORN_ERROR(errGeneric);
                best->dictSize = 0;
                pthread_cond_signal(&best->cond);
                pthread_mutex_unlock(&best->mutex);
                return;
            }
        }
        std::memcpy(best->dict, selection.dictionary, selection.dictSize);
        best->dictSize = selection.dictSize;
        best->params = params;
        best->compressedSize = selection.totalCompressedSize;
    }
    if (best->liveJobs == 0) pthread_cond_broadcast(&best->cond);
    pthread_mutex_unlock(&best->mutex);
}

// Blocks until each bestStart has been matched by a bestFinish; a trial that exits without
// bestFinish would leave this waiting forever. The loop rechecks the count because a wakeup can
// come while jobs are still live.
void bestWait(BestResult* best) noexcept {
    pthread_mutex_lock(&best->mutex);
    while (best->liveJobs != 0) pthread_cond_wait(&best->cond, &best->mutex);
    pthread_mutex_unlock(&best->mutex);
}

// Waits first, since running trials still use the mutex and the buffer. The winning dictionary is
// freed here, so copy it out before this call.
void bestDestroy(BestResult* best) noexcept {
    bestWait(best);
    std::free(best->dict);
    best->dict = nullptr;
    pthread_mutex_destroy(&best->mutex);
    pthread_cond_destroy(&best->cond);
}

// ---------------------------------------------------------------- trial pool

#ifdef VORN_TRAIN_HAVE_POOL
struct TrialPool {
    WorkerPool* pool;
};

// A null return has two meanings, told apart by *failed: false means one thread or fewer was asked
// for and trials run inline, true means the pool could not be created.
TrialPool* trialPoolCreate(unsigned threads, bool* failed) noexcept {
    *failed = false;
    if (threads <= 1) return nullptr;
    TrialPool* const tp = static_cast<TrialPool*>(std::malloc(sizeof(TrialPool)));
    if (tp != nullptr) tp->pool = WorkerPool_create(threads, 1);
    if (tp == nullptr || tp->pool == nullptr) {
        std::free(tp);
        *failed = true;
        return nullptr;
    }
    return tp;
}

// Without a pool, fn has finished when this returns. With one, it may run later on another thread,
// so arg must stay valid until fn is done with it.
void trialPoolRun(TrialPool* pool, void (*fn)(void*), void* arg) noexcept {
    if (pool == nullptr) {
        fn(arg);
        return;
    }
    WorkerPool_add(pool->pool, fn, arg);
}

// Accepts the null that trialPoolCreate returns for inline runs, so callers can pass its result on
// unchecked.
void trialPoolFree(TrialPool* pool) noexcept {
    if (pool == nullptr) return;
    WorkerPool_free(pool->pool);
    std::free(pool);
}
#else
// Without the worker pool in this build every trial runs on the caller's thread.
struct TrialPool {};

// Null is the normal result here whatever the thread count, and *failed stays false, so callers go
// on with inline trials.
TrialPool* trialPoolCreate(unsigned, bool* failed) noexcept {
    *failed = false;
    return nullptr;
}

void trialPoolRun(TrialPool*, void (*fn)(void*), void* arg) noexcept { fn(arg); }

void trialPoolFree(TrialPool*) noexcept {}
#endif

}  // namespace vorn
