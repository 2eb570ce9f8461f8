// train_driver.h - the training driver entry (DiB_trainFiles) and its parts; the trainer records come from vorn_train.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_train.h"

// Trains a dictionary of at most maxDictSize bytes from the named sample files (each cut into
// chunks of chunkSize bytes unless it is 0) and writes it to dictFileName. Exactly one of the
// three records is non-null and selects the trainer; optimize asks the cover trainers to search
// k and d. May reorder fileNames. Returns 0 on success, 1 when training fails; exits the process
// on file and memory errors.
int DiB_trainFiles(const char* dictFileName, size_t maxDictSize, const char** fileNames, unsigned nbFiles,
                   size_t chunkSize, LegacyParams* legacyParams, CoverParams* coverParams,
                   FastCoverParams* fastCoverParams, int optimize);

// ---- Parts of the driver, exposed for tests ----

inline constexpr size_t DiB_sampleSizeMax = 131072;      // a sample is at most 128 KiB
inline constexpr size_t DiB_noiseLength = 32;            // bytes reserved after the samples
inline constexpr size_t DiB_memoryMax = 0x7C000000;      // 2 GiB - 64 MiB
inline constexpr size_t DiB_memoryStep = size_t(8) << 20;
inline constexpr unsigned DiB_minSamples = 5;

// What measuring the sample files found.
struct DiB_SampleStats {
    uint64_t totalSizeToLoad;
    uint32_t nbSamples;
    bool oneSampleTooLarge;
};

// Sizes and sample counts of the named files (unreadable names and non-regular files count as
// size 0); prints "Preparing to load" at level >= 4.
DiB_SampleStats DiB_measureSamples(const char** fileNames, unsigned nbFiles, size_t chunkSize, int displayLevel);
// The memory the trainer may use for required bytes, found by trying allocations.
size_t DiB_probeMemory(uint64_t required);
// The fixed permutation of the names used for loading (same input order, same result).
void DiB_shuffleNames(const char** fileNames, unsigned nbFiles);
// Fills length bytes with the noise that follows the samples of the legacy trainer.
void DiB_fillNoise(void* buffer, size_t length);
// Loads samples into buffer (capacity bytes) and their sizes into sampleSizes (up to maxSamples
// entries). Returns the number of samples loaded; *loadedBytes receives their total. Exits the
// process when a file cannot be opened (10) or read (11).
unsigned DiB_loadSamples(void* buffer, size_t capacity, size_t* sampleSizes, unsigned maxSamples,
                         const char** fileNames, unsigned nbFiles, size_t chunkSize, int displayLevel,
                         size_t* loadedBytes);
