// vorn_train.h - dictionary trainers (legacy, cover, fast cover) and finalisation, as the program calls them.
//
// Every trainer takes the samples as one contiguous buffer with a table of sample sizes, writes a
// dictionary in the dictionary file format into dictBuffer (at most capacity bytes) and returns
// its size or an error result (test with VORN_isErrorResult). Trainers print their messages on
// standard error according to the notification level of their parameters (0: silent).
#pragma once

#include <cstddef>

// Settings of dictionary finalisation shared by every trainer.
struct FinalizeParams {
    int compressionLevel = 0;   // 0 means 3
    unsigned verbosity = 0;     // notification level: the trainer's display level
    unsigned dictID = 0;        // 0: derive one from the content
};

// Suffix-array trainer.
struct LegacyParams {
    unsigned selectivity = 0;   // 0 means 9
    FinalizeParams finalize;
};

// Cover trainer and its parameter search.
struct CoverParams {
    unsigned k = 0;                 // segment size
    unsigned d = 0;                 // dmer size
    unsigned steps = 0;             // k values tried per d in the search
    unsigned nbThreads = 0;         // worker threads of the search
    double splitPoint = 0.0;        // share of samples used for training, the rest for testing
    unsigned shrinkDict = 0;        // shrink the dictionary while it stays good enough
    unsigned shrinkDictMaxRegression = 0;  // percent of compressed size the shrinking may lose
    FinalizeParams finalize;
};

// Fast-cover trainer (hashed dmer counts) and its parameter search.
struct FastCoverParams {
    unsigned k = 0;
    unsigned d = 0;
    unsigned f = 0;                 // log2 of the number of frequency counters
    unsigned steps = 0;
    unsigned nbThreads = 0;
    double splitPoint = 0.0;
    unsigned accel = 0;             // acceleration level 1..10
    unsigned shrinkDict = 0;
    unsigned shrinkDictMaxRegression = 0;
    FinalizeParams finalize;
};

namespace vorn {

// Bytes the legacy trainer reads beyond the samples: the caller fills them with noise so that
// forward comparisons stop there.
inline constexpr size_t kTrainNoiseLength = 32;

// Legacy trainer. samples must be followed by kTrainNoiseLength readable bytes (noise).
size_t trainLegacy(void* dictBuffer, size_t maxDictSize, const void* samples, const size_t* sampleSizes,
                   unsigned nbSamples, LegacyParams params) noexcept;

// Cover trainer with fixed k and d.
size_t trainCover(void* dictBuffer, size_t capacity, const void* samples, const size_t* sampleSizes,
                  unsigned nbSamples, CoverParams params) noexcept;
// Cover parameter search; on success *params holds the best trial's parameters.
size_t optimizeCover(void* dictBuffer, size_t capacity, const void* samples, const size_t* sampleSizes,
                     unsigned nbSamples, CoverParams* params) noexcept;

// Fast-cover trainer with fixed k and d.
size_t trainFastCover(void* dictBuffer, size_t capacity, const void* samples, const size_t* sampleSizes,
                      unsigned nbSamples, FastCoverParams params) noexcept;
// Fast-cover parameter search; on success *params holds the best k, d, steps and splitPoint
// with the resolved f and accel.
size_t optimizeFastCover(void* dictBuffer, size_t capacity, const void* samples, const size_t* sampleSizes,
                         unsigned nbSamples, FastCoverParams* params) noexcept;

// Turns content (which may lie inside dictBuffer) into a dictionary: header, entropy tables
// gathered by compressing the samples with the content, repeat offsets, content.
size_t assembleDictionary(void* dictBuffer, size_t capacity, const void* content, size_t contentSize,
                          const void* samples, const size_t* sampleSizes, unsigned nbSamples,
                          FinalizeParams params) noexcept;

// Writes the four entropy tables and the repeat offsets at dst; returns the bytes written.
size_t buildEntropyTables(void* dst, size_t capacity, int compressionLevel, const void* samples,
                          const size_t* sampleSizes, unsigned nbSamples, const void* content, size_t contentSize,
                          unsigned verbosity) noexcept;

}  // namespace vorn
