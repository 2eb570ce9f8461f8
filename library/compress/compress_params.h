// compress_params.h - requested compression parameters, their bounds, the level tables and resolution.
//
// A compression context keeps a VORN_RequestedParams record: what the caller asked for, field by
// field, with 0 meaning "the level decides". When a frame starts the record is resolved against
// the expected source size and dictionary size into the VORN_LevelParams the match finders use:
//
//   level -> size class -> table row -> explicit fields replace row fields -> size fitting.
//
// The record-level setter VORN_RequestedParams_set validates, clamps and stores one parameter
// exactly as the context setter does, minus the stage rule (the context layers that on top, with
// vorn::paramSettableDuringFrame telling which identifiers stay open while a frame is under way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn.h"

// Frame parameters, in this order.
struct VORN_FrameFlags {
    int contentSizeFlag;  // write the content size in the header when known (default 1)
    int checksumFlag;     // append the 4-byte content checksum (default 0)
    int omitDictID;       // do not write the dictionary ID (default 0; VORN_c_dictIDFlag = 0 sets it)
};

// Long-distance matching parameters, in this order. 0 selects the default, which
// vorn::ldmFillDefaults fills in from the resolved level parameters when a frame starts.
struct VORN_LdmParams {
    uint32_t ldmFlag;           // 1 when long-distance matching is enabled
    uint32_t ldmHashLog;        // 6..30
    uint32_t ldmBucketSizeLog;  // 1..8
    uint32_t ldmMinMatch;       // 4..4096
    uint32_t ldmHashRateLog;    // 0..24
    uint32_t ldmWindowLog;      // copied from the resolved windowLog at frame start
};

// Literal compression modes (literalCompressionMode).
enum VORN_LiteralCompressionMode { literalsAuto = 0, literalsCompressed = 1, literalsRaw = 2 };

// Dictionary attach modes (dictAttachMode).
enum VORN_DictAttachMode { dictAttachAuto = 0, dictAttachForce = 1, dictCopyForce = 2, dictReloadForce = 3 };

// Everything a compression context has been asked for, in this order.
struct VORN_RequestedParams {
    int format;                    // always 0: the standard frame with magic number; not settable
    VORN_LevelParams levelParams;  // VORN_c_windowLog .. VORN_c_strategy; 0 = level's value
    VORN_FrameFlags frameFlags;    // VORN_c_contentSizeFlag, VORN_c_checksumFlag, VORN_c_dictIDFlag
    int compressionLevel;          // VORN_c_compressionLevel, default 3
    int strictWindow;              // VORN_c_strictWindow (0/1)
    int targetCBlockSize;          // VORN_c_experimentalParam6; validated and kept, otherwise unused
    int srcSizeHint;               // VORN_c_experimentalParam7
    int dictAttachMode;            // VORN_c_dictAttachMode (VORN_DictAttachMode)
    int literalCompressionMode;    // VORN_c_literalCompressionMode (VORN_LiteralCompressionMode)
    int nbWorkers;                 // VORN_c_nbWorkers
    int jobSize;                   // VORN_c_jobSize
    int overlapLog;                // VORN_c_overlapLog
    int rsyncable;                 // VORN_c_experimentalParam1
    VORN_LdmParams ldmParams;      // VORN_c_enableLongDistanceMatching, VORN_c_ldm*
};

// The defaults of a fresh or fully reset context: all zero except compressionLevel 3 and
// contentSizeFlag 1.
VORN_RequestedParams VORN_RequestedParams_default() noexcept;

// Validates, clamps and stores one parameter in the record (no stage rule). Returns the stored
// value as described per identifier (the level returns 0 when negative; VORN_c_dictIDFlag returns
// 1 for a nonzero value), errParameterOutOfBound for a checked value out of bounds (nothing is
// stored), or errParameterUnsupported for an unknown identifier.
size_t VORN_RequestedParams_set(VORN_RequestedParams* params, VORN_CParameter param, int value) noexcept;

// Level table lookup for a level and the expected sizes, followed by VORN_adjustParams.
// sourceSizeHint 0xFFFFFFFFFFFFFFFF means unknown; 0 also counts as unknown.
VORN_LevelParams VORN_lookupLevel(int level, uint64_t sourceSizeHint, size_t dictionarySize) noexcept;

// Fits the record to the sizes: shrinks the window to the source, the tables to the window, and
// raises the window to at least 10.
VORN_LevelParams VORN_adjustParams(VORN_LevelParams params, uint64_t sourceSize, size_t dictionarySize) noexcept;

// The level parameters a frame (or a digested dictionary) will use for the requested record.
VORN_LevelParams VORN_resolveParams(const VORN_RequestedParams* requested, uint64_t sourceSize,
                                    size_t dictionarySize) noexcept;

namespace vorn {

inline constexpr uint64_t kSourceSizeUnknown = ~uint64_t(0);

// Bounds of the settable parameters.
inline constexpr int kWindowLogMin = 10, kWindowLogMax = 30;
inline constexpr int kChainLogMin = 6, kChainLogMax = 29;
inline constexpr int kHashLogMin = 6, kHashLogMax = 30;
inline constexpr int kSearchLogMin = 1, kSearchLogMax = 29;
inline constexpr int kMinMatchMin = 3, kMinMatchMax = 7;
inline constexpr int kTargetLengthMin = 0, kTargetLengthMax = 131072;
inline constexpr int kStrategyMin = 1, kStrategyMax = 9;
inline constexpr int kLdmHashLogMin = 6, kLdmHashLogMax = 30;
inline constexpr int kLdmMinMatchMin = 4, kLdmMinMatchMax = 4096;
inline constexpr int kLdmBucketSizeLogMin = 1, kLdmBucketSizeLogMax = 8;
inline constexpr int kLdmHashRateLogMin = 0, kLdmHashRateLogMax = 24;
inline constexpr int kNbWorkersMax = 200;
inline constexpr int kJobSizeMin = 0x100000, kJobSizeMax = 0x20000000;
inline constexpr int kOverlapLogMax = 9;
inline constexpr int kTargetCBlockSizeMin = 64, kTargetCBlockSizeMax = 131072;
inline constexpr int kLevelRows = 23;       // rows 0..22 of each level table
inline constexpr int kLevelClasses = 4;     // size classes
inline constexpr unsigned kLdmWindowLogDefault = 27;  // base windowLog with long-distance matching

// Bounds of one identifier; error is 0 or errParameterUnsupported.
struct ParamBounds {
    size_t error;
    int lowerBound;
    int upperBound;
};
ParamBounds paramBounds(VORN_CParameter param) noexcept;

// True for the identifiers that VORN_CCtx_setParameter accepts while a frame is under way:
// the level and hashLog, chainLog, searchLog, minMatch, targetLength, strategy.
bool paramSettableDuringFrame(VORN_CParameter param) noexcept;

// 0 when every field of a resolved record lies within its bounds, else errParameterOutOfBound.
size_t checkLevelParams(const VORN_LevelParams& params) noexcept;

// Size class 0..3 (table index) for an expected source size and dictionary size.
unsigned levelSizeClass(uint64_t sourceSizeHint, size_t dictionarySize) noexcept;

// Row `row` (0..22) of the level table of size class `sizeClass` (0..3), unadjusted.
const VORN_LevelParams& levelTableRow(unsigned sizeClass, unsigned row) noexcept;

// Fills the long-distance matching defaults from the resolved level parameters (frame start):
// ldmWindowLog = windowLog; ldmMinMatch 0 -> 64, then at least targetLength for strategy >= 7;
// ldmHashLog 0 -> max(6, windowLog - 7); ldmHashRateLog 0 -> windowLog - ldmHashLog (or 0);
// ldmBucketSizeLog 0 -> 3, then at most ldmHashLog.
void ldmFillDefaults(VORN_LdmParams& ldm, const VORN_LevelParams& resolved) noexcept;

// The four level tables [size class][row], in read-only data (level_tables.cpp).
extern const VORN_LevelParams levelTables[kLevelClasses][kLevelRows];

}  // namespace vorn
