// train_driver.h - parameter records of the dictionary trainers and the training driver entry.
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

// Trains a dictionary of at most maxDictSize bytes from the named sample files (each cut into
// chunks of chunkSize bytes unless it is 0) and writes it to dictFileName. Exactly one of the
// three records is non-null and selects the trainer; optimize asks the cover trainers to search
// k and d. May reorder fileNames. Returns 0 on success, 1 when training fails; exits the process
// on file and memory errors.
int DiB_trainFiles(const char* dictFileName, size_t maxDictSize, const char** fileNames, unsigned nbFiles,
                   size_t chunkSize, LegacyParams* legacyParams, CoverParams* coverParams,
                   FastCoverParams* fastCoverParams, int optimize);
