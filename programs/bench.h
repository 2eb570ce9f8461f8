// bench.h - in-memory benchmark of compression levels.
#pragma once

#include <cstddef>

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

struct BENCH_Result {
    int error;  // 0 = success
    size_t compressedSize;
    unsigned long long compressionSpeed;    // bytes per second
    unsigned long long decompressionSpeed;  // bytes per second
};

BENCH_Result BENCH_runFiles(const char** names, unsigned count, const char* dictFileName, int level,
                            const VORN_LevelParams* params, int displayLevel, const BENCH_AdvancedParams* adv);

BENCH_Result BENCH_runBuffer(const void* buffer, size_t size, const size_t* fileSizes, unsigned fileCount, int level,
                             const VORN_LevelParams* params, const void* dictBuffer, size_t dictSize,
                             int displayLevel, const char* displayName, const BENCH_AdvancedParams* adv);
