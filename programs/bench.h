// bench.h - in-memory benchmark of compression levels on files or on a prepared buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vorn.h"

// Benchmark parameters: 12 signed 32-bit fields, in this order.
struct BENCH_AdvancedParams {
    int benchMode = 0;  // 0 compress and decompress, 1 decompress only, 2 compress only
    int evalSeconds = 3;
    int blockSize = 0;  // 0 = whole input
    int nbWorkers = 0;
    int realTimePriority = 0;
    int extraParam = 0;
    int ldmFlag = 0;
    int ldmMinMatch = 0;
    int ldmHashLog = 0;
    int ldmBucketSizeLog = 0;
    int ldmHashRateLog = 0;
    int literalCompressionMode = 0;
};

enum BENCH_Mode { BENCH_bothModes = 0, BENCH_decompressOnly = 1, BENCH_compressOnly = 2 };

// Outcome of one level. On success error is 0; otherwise it is the code of the
// "Error %i : " line already written, and the other fields are 0.
struct BENCH_Result {
    int error;
    size_t compressedSize;
    unsigned long long compressionSpeed;    // bytes per second, the best measured
    unsigned long long decompressionSpeed;  // bytes per second, the best measured
};

// Benchmarks the named files together at one level, loading as much of them as
// memory allows, with the dictionary file dictFileName when it is not null.
BENCH_Result BENCH_runFiles(const char** names, unsigned count, const char* dictFileName, int level,
                            const VORN_LevelParams* params, int displayLevel, const BENCH_AdvancedParams* adv);

// Benchmarks a buffer holding fileCount files of the sizes given, one after the
// other (compressed files in decompress-only mode), at one level.
BENCH_Result BENCH_runBuffer(const void* buffer, size_t size, const size_t* fileSizes, unsigned fileCount, int level,
                             const VORN_LevelParams* params, const void* dictBuffer, size_t dictSize,
                             int displayLevel, const char* displayName, const BENCH_AdvancedParams* adv);

// Loads the named files one after the other into buffer (capacity bytes) and
// stores each file's loaded size (0 for names that are skipped). Returns 0, or
// the code of the "Error %i : " line written.
int BENCH_loadFiles(void* buffer, size_t capacity, size_t* fileSizes, const char* const* names, unsigned count,
                    int displayLevel);

// ------------------------------------------------------------ timed runs

// The time budget of one direction and the calibration of its loop count.
struct BENCH_TimedRunState {
    uint64_t timeSpentNs;
    uint64_t timeBudgetNs;
    uint64_t runBudgetNs;
    double fastestNsPerRun;
    size_t fastestResultSum;
    uint64_t nbLoops;  // loops of the next measurement
    clock_t clockStamp;  // start of the measurement under way
};

// A state for totalMs of measurement (0 counts as 1 ms), each measurement aiming at runMs.
BENCH_TimedRunState BENCH_createTimedRun(unsigned totalMs, unsigned runMs);
// True once the time spent reaches the time budget.
bool BENCH_timedRunComplete(const BENCH_TimedRunState* state);

// Work on one block: returns a size or a library error result.
typedef size_t (*BENCH_BlockFunction)(const void* src, size_t srcSize, void* dst, size_t dstCapacity, void* payload);
// Called once at the start of each measurement, inside the timed section.
typedef void (*BENCH_InitFunction)(void* payload);
// Non-zero when a block's result is an error.
typedef unsigned (*BENCH_ErrorTest)(size_t result);

struct BENCH_RunOutcome {
    bool failed;           // a block failed: errorResult is its result
    size_t errorResult;
    double nsPerRun;       // the fastest run so far
    size_t sumOfResults;   // the block results of that run, added up
};

// One measurement: runs the blocks with a loop count that grows until a
// measurement lasts at least half the run budget, then returns the fastest run.
BENCH_RunOutcome BENCH_timedRun(BENCH_TimedRunState* state, BENCH_BlockFunction function, void* payload,
                                BENCH_InitFunction init, void* initPayload, BENCH_ErrorTest isError,
                                size_t blockCount, const void* const* sources, const size_t* sourceSizes,
                                void* const* destinations, const size_t* capacities, size_t* blockResults);

// ------------------------------------------------------------ block work

// Compresses one block into one frame with the VORN_CCtx payload.
size_t BENCH_compressBlock(const void* src, size_t srcSize, void* dst, size_t dstCapacity, void* cctx);
// Decodes the frames of one block with the VORN_DCtx payload; returns the bytes produced.
size_t BENCH_decompressBlock(const void* src, size_t srcSize, void* dst, size_t dstCapacity, void* dctx);

// ------------------------------------------------------------ test seams
// Only tests change these.

// The processor clock of every measurement (std::clock by default).
extern clock_t (*BENCH_clock)();
// The block function of decompression passes (BENCH_decompressBlock by default).
extern BENCH_BlockFunction BENCH_decompressFunction;
