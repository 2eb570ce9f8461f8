// train_common.h - what the trainers share: messages, progress pacing, sample compression with a
// candidate dictionary, the epoch plan, evaluation and selection of candidates, the best-result
// record of a parameter search and the pool its trials run on.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "vorn.h"
#include "vorn_train.h"

// Trainer messages go to standard error at once (progress lines are rewritten in place).
#define TRAIN_DISPLAY(...) \
    do { std::fprintf(stderr, __VA_ARGS__); std::fflush(stderr); } while (0)
#define TRAIN_DISPLAYLEVEL(current, l, ...) \
    do { if ((current) >= (l)) TRAIN_DISPLAY(__VA_ARGS__); } while (0)

namespace vorn {

inline constexpr size_t kDictHeaderScratch = 256;   // magic, ID, tables and repeat offsets
inline constexpr size_t kDictContentMin = 128;      // shortest content finalisation accepts
inline constexpr size_t kDictCapacityMin = 256;     // smallest dictionary buffer
inline constexpr uint32_t kDictFileMagic = 0xEC30A437u;

// Throttles a progress line to one per `interval` processor-clock ticks: elapsed() for a line
// that is throttled at every level, due() for one that is shown every time at level >= 4.
// Shared by every thread of a search, hence atomic.
class ProgressPacer {
public:
    explicit constexpr ProgressPacer(clock_t interval) noexcept : interval_(interval), last_(0) {}
    bool due(unsigned displayLevel) noexcept { return pass(displayLevel >= 4); }
    bool elapsed() noexcept { return pass(false); }
    void reset() noexcept { last_.store(0, std::memory_order_relaxed); }

private:
    bool pass(bool always) noexcept {
        clock_t const now = std::clock();
        clock_t const last = last_.load(std::memory_order_relaxed);
        if (now - last > interval_ || always) {
            last_.store(now, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    clock_t interval_;
    std::atomic<clock_t> last_;
};

// The dictionary ID derived from content: in 32768 .. 2147483647.
uint32_t deriveDictID(const void* content, size_t contentSize) noexcept;

// Compresses samples against one digested dictionary.
struct TrainCompressor {
    VORN_CCtx* cctx = nullptr;
    VORN_CDict* cdict = nullptr;
};

// For finalisation: raw content, parameters fixed in advance. Returns false when memory runs out.
bool trainCompressorInitRaw(TrainCompressor* tc, const void* content, size_t contentSize,
                            const VORN_LevelParams& levelParams, int compressionLevel) noexcept;
// For evaluation: a finished dictionary at a compression level (0 means 3).
bool trainCompressorInitLevel(TrainCompressor* tc, const void* dict, size_t dictSize, int compressionLevel) noexcept;
// Begins a sample (content size unknown); returns 0 or an error.
size_t trainCompressBegin(TrainCompressor* tc) noexcept;
// Compresses src as one block without framing after trainCompressBegin; the block's sequences
// stay in tc->cctx->sequences. Returns the block's size, 0 when it is not compressible, or an error.
size_t trainCompressBlock(TrainCompressor* tc, void* dst, size_t capacity, const void* src, size_t size) noexcept;
// Compresses src as a whole frame; returns its size or an error.
size_t trainCompressFrame(TrainCompressor* tc, void* dst, size_t capacity, const void* src, size_t size) noexcept;
void trainCompressorFree(TrainCompressor* tc) noexcept;

// ---------------------------------------------------------------- cover family

inline constexpr uint32_t kMinTrainSamples = 5;  // fewer training samples are refused

// The samples cut into a training part (the first nbTrain) and a testing part (the rest, or all
// of them again when splitPoint is 1), with their byte counts and the number of dmer positions
// in the training part.
struct SampleSplit {
    unsigned nbTrain, nbTest;
    size_t trainBytes, testBytes;
    uint32_t dmerCount;
};
// Splits and checks the samples of a cover-family context: a total of at least one dmer (and 8
// bytes) and below 1 GiB, enough training samples, at least one testing sample, and one dmer in
// the training part. Prints the refusal (the two sample-count formats differ between the
// trainers) or the "Training on" and "Testing on" lines. Returns 0 or errSourceSizeWrong.
size_t splitSamples(SampleSplit* split, const size_t* sampleSizes, unsigned nbSamples, unsigned d,
                    double splitPoint, unsigned displayLevel, const char* tooFewTrainFormat,
                    const char* tooFewTestFormat) noexcept;

// How the dmer positions are cut into epochs.
struct EpochPlan {
    uint32_t count;
    uint32_t size;
};
EpochPlan computeEpochs(uint32_t capacity, uint32_t dmerCount, uint32_t k, uint32_t passes) noexcept;

// Prints the small-corpus warning when dmerCount / capacity < 10 (display level >= 1).
void warnSmallCorpus(size_t capacity, size_t dmerCount, unsigned displayLevel) noexcept;

// Total compressed size of the test samples with a dictionary (dictionary size included), or
// errGeneric.
size_t evaluateDictionary(const CoverParams& params, const size_t* sampleSizes, const uint8_t* samples,
                          const size_t* offsets, unsigned nbTrainSamples, unsigned nbSamples, const uint8_t* dict,
                          size_t dictSize) noexcept;

// A finalised candidate and what it costs on the test samples.
struct DictSelection {
    uint8_t* dictionary;   // owned; null for an error selection
    size_t dictSize;
    size_t totalCompressedSize;  // or an error
};
// Finalises the content (the last contentSize bytes of a capacity-byte candidate) with the first
// nbFinalizeSamples samples and evaluates it.
DictSelection selectDictionary(const uint8_t* content, size_t contentSize, size_t capacity, const uint8_t* samples,
                               const size_t* sampleSizes, unsigned nbFinalizeSamples, unsigned nbTrainSamples,
                               unsigned nbSamples, const CoverParams& params, const size_t* offsets) noexcept;
void freeSelection(DictSelection* s) noexcept;

// The best trial of a search, shared by all trials under its mutex.
struct BestResult {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    unsigned liveJobs;
    uint8_t* dict;
    size_t dictSize;
    size_t dictCapacity;
    CoverParams params;
    size_t compressedSize;   // all ones at start; an error means no usable result
};
void bestInit(BestResult* best) noexcept;
void bestStart(BestResult* best) noexcept;
void bestFinish(BestResult* best, const CoverParams& params, const DictSelection& selection) noexcept;
void bestWait(BestResult* best) noexcept;
void bestDestroy(BestResult* best) noexcept;

// The threads of a parameter search: a worker pool with a queue of one when more than one
// thread is asked for, else the trials run inline on the caller's thread.
struct TrialPool;
// Null with threads <= 1. *failed is set when a pool was asked for but could not be made.
TrialPool* trialPoolCreate(unsigned threads, bool* failed) noexcept;
// Runs fn(arg) on the pool (blocking while it is busy), or inline when pool is null.
void trialPoolRun(TrialPool* pool, void (*fn)(void*), void* arg) noexcept;
void trialPoolFree(TrialPool* pool) noexcept;

// Sum of n sizes.
inline size_t sumSizes(const size_t* sizes, unsigned n) noexcept {
    size_t total = 0;
    for (unsigned i = 0; i < n; ++i) total += sizes[i];
    return total;
}

}  // namespace vorn
