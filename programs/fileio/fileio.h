// fileio.h - the file-processing preferences shared by every file operation.
#pragma once

#include <cstdint>

// The names that stand for the standard streams.
inline constexpr const char* stdinMarker = "/*stdin*\\";
inline constexpr const char* stdoutMarker = "/*stdout*\\";

// A parameter the user did not give.
inline constexpr int PARAM_UNSET = 9999;

enum FIO_CompressionFormat : int32_t {
    vornFormat = 0,
    gzipFormat = 1,
    xzFormat = 2,
    lzmaFormat = 3,
    qp7Format = 4
};

// Settings of file processing, made by the front end and handed to every file
// operation. 25 signed 32-bit fields, in this order.
struct FIO_Preferences {
    int32_t compressionFormat = vornFormat;
    int32_t sparseMode = 1;        // 0 off, 1 automatic, 2 forced
    int32_t dictIDFlag = 1;
    int32_t checksumFlag = 1;      // 0 off, 1 default (on), 2 requested explicitly
    int32_t blockSize = 0;
    int32_t overlapLog = PARAM_UNSET;
    int32_t adaptiveMode = 0;
    int32_t rsyncable = 0;
    int32_t adaptMinLevel = -50;
    int32_t adaptMaxLevel = 22;
    int32_t ldmFlag = 0;
    int32_t ldmHashLog = 0;
    int32_t ldmMinMatch = 0;
    int32_t ldmBucketSizeLog = PARAM_UNSET;
    int32_t ldmHashRateLog = PARAM_UNSET;
    int32_t streamSrcSize = 0;
    int32_t targetCBlockSize = 0;
    int32_t srcSizeHint = 0;
    int32_t testMode = 0;
    int32_t literalCompressionMode = 0;
    int32_t removeSource = 0;
    int32_t overwrite = 0;
    int32_t memLimit = 0;
    int32_t nbWorkers = 1;
    int32_t excludeCompressed = 0;
};

// File-processing display level (2 unless the front end changes it) and the
// no-progress switch; both live for the process.
extern int g_fioDisplayLevel;
extern bool g_fioNoProgress;
