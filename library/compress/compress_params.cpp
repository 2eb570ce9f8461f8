// compress_params.cpp - parameter setter, bounds, level lookup, size fitting and resolution.
#include "compress_params.h"

#include <climits>

#include "common/error_private.h"
#include "common/mem.h"

using namespace vorn;

namespace {

constexpr uint64_t kSmallSourceWithDictionary = 513;  // presumed source size when a dictionary is used
constexpr uint64_t kFittingLimit = uint64_t(1) << 29;  // sizes from here on leave the window alone
// This floor is also the lowest windowLog that fitting can produce before its final raise, so the
// chainLog cap taken from it never drops below kChainLogMin, which is 6 too.
constexpr unsigned kMinSrcLog = 6;
constexpr uint64_t kSizeHintBias = 500;  // added to the class size when no source size is known

constexpr int clampInt(int v, int lo, int hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
constexpr bool inBounds(int v, int lo, int hi) noexcept { return v >= lo && v <= hi; }

// Identifiers whose 0 means "take the default" and whose other values are checked.
size_t setCheckedZeroDefault(unsigned& field, int value, int lo, int hi) noexcept {
    // The test runs on the signed value, so a negative is refused before it could turn into a
    // large unsigned one. For windowLog, 9 is an error that leaves the field as it was, while 0 is
    // stored and hands the choice back to the level.
    if (value != 0 && !inBounds(value, lo, hi)) return VORN_ERROR(errParameterOutOfBound);
    field = unsigned(value);
    return field;
}

// Identifiers whose whole range, 0 included, is checked.
template <typename Field>
size_t setChecked(Field& field, int value, int lo, int hi) noexcept {
    // A template because the fields it serves are both unsigned (targetLength, ldmHashRateLog) and
    // int (dictAttachMode, literalCompressionMode). A refused value leaves the field unchanged.
    if (!inBounds(value, lo, hi)) return VORN_ERROR(errParameterOutOfBound);
    field = Field(value);
    return size_t(field);
}

}  // namespace

VORN_RequestedParams VORN_RequestedParams_default() noexcept {
    // Value-initialisation zeroes the record, and 0 is the "level or default decides" value for
    // the level and long-distance fields, so just the two nonzero defaults need setting.
    VORN_RequestedParams p{};
    p.compressionLevel = VORN_CLEVEL_DEFAULT;
    p.frameFlags.contentSizeFlag = 1;
    return p;
}

size_t VORN_RequestedParams_set(VORN_RequestedParams* params, VORN_CParameter param, int value) noexcept {
    VORN_RequestedParams& p = *params;
    VORN_LevelParams& lp = p.levelParams;
    switch (param) {
        case VORN_c_compressionLevel: {
            const int level = clampInt(value, VORN_CLEVEL_MIN, VORN_CLEVEL_MAX);
            // A level of 0 keeps the level already stored rather than restoring the default: after
            // setting 5, setting 0 still returns 5. Negative levels are stored but reported as 0,
            // since converting them to size_t would give a huge number.
            if (level != 0) p.compressionLevel = level;
            return p.compressionLevel >= 0 ? size_t(p.compressionLevel) : 0;
        }
        case VORN_c_windowLog: return setCheckedZeroDefault(lp.windowLog, value, kWindowLogMin, kWindowLogMax);
        case VORN_c_hashLog: return setCheckedZeroDefault(lp.hashLog, value, kHashLogMin, kHashLogMax);
        case VORN_c_chainLog: return setCheckedZeroDefault(lp.chainLog, value, kChainLogMin, kChainLogMax);
        case VORN_c_searchLog: return setCheckedZeroDefault(lp.searchLog, value, kSearchLogMin, kSearchLogMax);
        case VORN_c_minMatch: return setCheckedZeroDefault(lp.minMatch, value, kMinMatchMin, kMinMatchMax);
        // 0 is inside the bounds here, yet VORN_resolveParams still reads a stored 0 as "take the
        // level's value", so an explicit target length of 0 cannot be requested.
        case VORN_c_targetLength: return setChecked(lp.targetLength, value, kTargetLengthMin, kTargetLengthMax);
        case VORN_c_strategy: return setCheckedZeroDefault(lp.strategy, value, kStrategyMin, kStrategyMax);

        case VORN_c_enableLongDistanceMatching: p.ldmParams.ldmFlag = value != 0; return p.ldmParams.ldmFlag;
        case VORN_c_ldmHashLog:
            return setCheckedZeroDefault(p.ldmParams.ldmHashLog, value, kLdmHashLogMin, kLdmHashLogMax);
        case VORN_c_ldmMinMatch:
            return setCheckedZeroDefault(p.ldmParams.ldmMinMatch, value, kLdmMinMatchMin, kLdmMinMatchMax);
        case VORN_c_ldmBucketSizeLog:
            return setCheckedZeroDefault(p.ldmParams.ldmBucketSizeLog, value, kLdmBucketSizeLogMin,
                                         kLdmBucketSizeLogMax);
        case VORN_c_ldmHashRateLog:
            return setChecked(p.ldmParams.ldmHashRateLog, value, kLdmHashRateLogMin, kLdmHashRateLogMax);

        case VORN_c_contentSizeFlag: p.frameFlags.contentSizeFlag = value != 0; return size_t(p.frameFlags.contentSizeFlag);
        case VORN_c_checksumFlag: p.frameFlags.checksumFlag = value != 0; return size_t(p.frameFlags.checksumFlag);
        // Stored inverted, so that a zeroed record writes the dictionary ID; the return value
        // follows the caller's flag, not the stored field.
        case VORN_c_dictIDFlag: p.frameFlags.omitDictID = value == 0; return value != 0;

        // Clamped instead of refused: -5 stores 0 and 500 stores 200, and the return value tells
        // the caller what was kept.
        case VORN_c_nbWorkers: p.nbWorkers = clampInt(value, 0, kNbWorkersMax); return size_t(p.nbWorkers);
        case VORN_c_jobSize: {
            int size = value;
            // Must come before the clamp, which on its own would turn a negative size into 0, the
            // "default" value. As it stands 1000 and -1 both become 1048576, and only a literal 0
            // stays 0.
            if (size != 0 && size < kJobSizeMin) size = kJobSizeMin;  // negative values included
            p.jobSize = clampInt(size, 0, kJobSizeMax);
            return size_t(p.jobSize);
        }
        case VORN_c_overlapLog: p.overlapLog = clampInt(value, 0, kOverlapLogMax); return size_t(p.overlapLog);
        // Unlike the flags tested with != 0, a negative value switches this one off.
        case VORN_c_experimentalParam1: p.rsyncable = value > 0; return size_t(p.rsyncable);

        case VORN_c_strictWindow: p.strictWindow = value != 0; return size_t(p.strictWindow);
        case VORN_c_dictAttachMode: return setChecked(p.dictAttachMode, value, dictAttachAuto, dictReloadForce);
        case VORN_c_literalCompressionMode:
            return setChecked(p.literalCompressionMode, value, literalsAuto, literalsRaw);
        case VORN_c_experimentalParam6:
            // 0 is accepted although it lies below the lower bound of 64 that paramBounds reports.
            if (value != 0 && !inBounds(value, kTargetCBlockSizeMin, kTargetCBlockSizeMax))
                return VORN_ERROR(errParameterOutOfBound);
            p.targetCBlockSize = value;
            return size_t(value);
        case VORN_c_experimentalParam7:
            // No upper check is needed because paramBounds gives INT_MAX as the limit. The stored
            // hint matters only when a frame's source size is unknown, see VORN_resolveParams.
            if (value < 0) return VORN_ERROR(errParameterOutOfBound);
            p.srcSizeHint = value;
            return size_t(value);
    }
    // Reached only by identifiers that match no case, since each case returns; nothing has been
    // stored by then.
    return VORN_ERROR(errParameterUnsupported);
}

namespace vorn {

// These bounds are not the exact set of values the setter takes. It also accepts 0 for the
// parameters whose 0 means default (windowLog reports 10..30), and it clamps levels, worker
// counts, job sizes and overlap logs instead of refusing them. A change to a range must be made in
// both switches.
ParamBounds paramBounds(VORN_CParameter param) noexcept {
    switch (param) {
        case VORN_c_compressionLevel: return {0, VORN_CLEVEL_MIN, VORN_CLEVEL_MAX};
        case VORN_c_windowLog: return {0, kWindowLogMin, kWindowLogMax};
        case VORN_c_hashLog: return {0, kHashLogMin, kHashLogMax};
        case VORN_c_chainLog: return {0, kChainLogMin, kChainLogMax};
        case VORN_c_searchLog: return {0, kSearchLogMin, kSearchLogMax};
        case VORN_c_minMatch: return {0, kMinMatchMin, kMinMatchMax};
        case VORN_c_targetLength: return {0, kTargetLengthMin, kTargetLengthMax};
        case VORN_c_strategy: return {0, kStrategyMin, kStrategyMax};
        case VORN_c_enableLongDistanceMatching: return {0, 0, 1};
        case VORN_c_ldmHashLog: return {0, kLdmHashLogMin, kLdmHashLogMax};
        case VORN_c_ldmMinMatch: return {0, kLdmMinMatchMin, kLdmMinMatchMax};
        case VORN_c_ldmBucketSizeLog: return {0, kLdmBucketSizeLogMin, kLdmBucketSizeLogMax};
        case VORN_c_ldmHashRateLog: return {0, kLdmHashRateLogMin, kLdmHashRateLogMax};
        case VORN_c_contentSizeFlag:
        case VORN_c_checksumFlag:
        case VORN_c_dictIDFlag: return {0, 0, 1};
        case VORN_c_nbWorkers: return {0, 0, kNbWorkersMax};
        case VORN_c_jobSize: return {0, 0, kJobSizeMax};
        case VORN_c_overlapLog: return {0, 0, kOverlapLogMax};
        case VORN_c_experimentalParam1: return {0, 0, 1};
        case VORN_c_strictWindow: return {0, 0, 1};
        case VORN_c_dictAttachMode: return {0, dictAttachAuto, dictReloadForce};
        case VORN_c_literalCompressionMode: return {0, literalsAuto, literalsRaw};
        case VORN_c_experimentalParam6: return {0, kTargetCBlockSizeMin, kTargetCBlockSizeMax};
        case VORN_c_experimentalParam7: return {0, 0, INT_MAX};
    }
    // The zero bounds mean nothing here, so callers have to look at the error field first.
    return {VORN_ERROR(errParameterUnsupported), 0, 0};
}

// windowLog is deliberately absent from the open list: a frame keeps the window it started with.
// Identifiers not listed, including ones added later, stay closed by default.
bool paramSettableDuringFrame(VORN_CParameter param) noexcept {
    switch (param) {
        case VORN_c_compressionLevel:
        case VORN_c_hashLog:
        case VORN_c_chainLog:
        case VORN_c_searchLog:
        case VORN_c_minMatch:
        case VORN_c_targetLength:
        case VORN_c_strategy: return true;
        default: return false;
    }
}

// Meant for resolved records, so it is stricter than the setter: a 0 left in windowLog or strategy
// fails here, while targetLength may be 0. Comparing as unsigned makes values above INT_MAX fail
// instead of wrapping to negatives.
size_t checkLevelParams(const VORN_LevelParams& p) noexcept {
    const auto within = [](unsigned v, int lo, int hi) { return v >= unsigned(lo) && v <= unsigned(hi); };
    const bool ok = within(p.windowLog, kWindowLogMin, kWindowLogMax) && within(p.chainLog, kChainLogMin, kChainLogMax) &&
                    within(p.hashLog, kHashLogMin, kHashLogMax) && within(p.searchLog, kSearchLogMin, kSearchLogMax) &&
                    within(p.minMatch, kMinMatchMin, kMinMatchMax) &&
                    within(p.targetLength, kTargetLengthMin, kTargetLengthMax) &&
                    within(p.strategy, kStrategyMin, kStrategyMax);
    return ok ? 0 : VORN_ERROR(errParameterOutOfBound);
}

unsigned levelSizeClass(uint64_t sourceSizeHint, size_t dictionarySize) noexcept {
    const uint64_t sum = sourceSizeHint + uint64_t(dictionarySize);  // modulo 2^64 on purpose
    // Both sizes 0 means nothing is known, which selects class 0, the class for large input. An
    // unknown size of all ones with no dictionary also lands there, being above the thresholds.
    // With a 1000-byte dictionary it wraps to 999 and gives class 3.
    if (sum == 0) return 0;
    const uint64_t s = sum + (sourceSizeHint == 0 ? kSizeHintBias : 0);
    // The class is the number of thresholds the size does not exceed: 100000 passes the first two
    // and gives 2, while 300000 gives 0.
    return unsigned(s <= 262144) + unsigned(s <= 131072) + unsigned(s <= 16384);
}

const VORN_LevelParams& levelTableRow(unsigned sizeClass, unsigned row) noexcept {
    // Out-of-range arguments never read outside the tables, but they fall back differently: a bad
    // class becomes class 0, a bad row becomes the last row.
    return levelTables[sizeClass < unsigned(kLevelClasses) ? sizeClass : 0][row < unsigned(kLevelRows) ? row : kLevelRows - 1];
}

void ldmFillDefaults(VORN_LdmParams& ldm, const VORN_LevelParams& resolved) noexcept {
    ldm.ldmWindowLog = resolved.windowLog;
    if (ldm.ldmMinMatch == 0) ldm.ldmMinMatch = 64;
    // The optimal parsers take any match of targetLength at once; long matches shorter than
    // that would only get in their way, whether the minimum was given or defaulted.
    if (resolved.strategy >= strategyTreeOpt && resolved.targetLength > ldm.ldmMinMatch)
        ldm.ldmMinMatch = resolved.targetLength;
    // Has to be settled before the two fields below, which derive from it. For windowLog 27 the
    // defaults come out as hash log 20, hash rate log 27 - 20 = 7 and bucket log 3. The test on 13
    // keeps small windows at the minimum of 6; the one on the hash rate prevents an unsigned
    // underflow when a given hash log exceeds the window log.
    if (ldm.ldmHashLog == 0) ldm.ldmHashLog = resolved.windowLog > 13 ? resolved.windowLog - 7 : 6;
    if (ldm.ldmHashRateLog == 0)
        ldm.ldmHashRateLog = resolved.windowLog >= ldm.ldmHashLog ? resolved.windowLog - ldm.ldmHashLog : 0;
    if (ldm.ldmBucketSizeLog == 0) ldm.ldmBucketSizeLog = 3;
    // Applies to requested values as well: a bucket log of 8 with a hash log of 6 becomes 6, so
    // one bucket is never larger than the whole table.
    if (ldm.ldmBucketSizeLog > ldm.ldmHashLog) ldm.ldmBucketSizeLog = ldm.ldmHashLog;
}

}  // namespace vorn

VORN_LevelParams VORN_lookupLevel(int level, uint64_t sourceSizeHint, size_t dictionarySize) noexcept {
    const unsigned sizeClass = levelSizeClass(sourceSizeHint, dictionarySize);
    VORN_LevelParams row;
    if (level == 0) {
        row = levelTables[sizeClass][VORN_CLEVEL_DEFAULT];
    } else if (level < 0) {
        row = levelTables[sizeClass][0];
        // All negative levels share row 0 and differ only in this field, so level -5 gives 5.
        // Negating after the conversion to unsigned is well defined even for INT_MIN.
        row.targetLength = 0u - unsigned(level);  // the acceleration of a fast level
    } else {
        row = levelTables[sizeClass][level < kLevelRows ? level : kLevelRows - 1];
    }
    return VORN_adjustParams(row, sourceSizeHint, dictionarySize);
}

VORN_LevelParams VORN_adjustParams(VORN_LevelParams p, uint64_t sourceSize, size_t dictionarySize) noexcept {
    const uint64_t dictSize = dictionarySize;
    bool fitWindow = true;
    // With a dictionary, an unknown source is presumed to be small so that the window is sized
    // mainly by the dictionary: 10000 bytes give a total of 10513 and a window log of at most 14.
    if (dictSize > 0 && (sourceSize == 0 || sourceSize == kSourceSizeUnknown)) sourceSize = kSmallSourceWithDictionary;
    else if (dictSize == 0 && sourceSize == 0) fitWindow = false;  // 0 counts as unknown

    // An unknown size of all ones without a dictionary fails this test and keeps its window. Both
    // sizes being below 2^29 also means the sum cannot overflow.
    if (fitWindow && sourceSize < kFittingLimit && dictSize < kFittingLimit) {
        const uint64_t total = sourceSize + dictSize;
        // Rounds the base-2 logarithm up: 100000 gives 17, and subtracting 1 keeps an exact 65536
        // at 16 instead of 17. The branch for small totals also avoids asking for the highest bit
        // of 0 when the total is 1.
        const unsigned srcLog = total < 64 ? kMinSrcLog : highBit64(total - 1) + 1;
        if (p.windowLog > srcLog) p.windowLog = srcLog;
    }
    if (p.hashLog > p.windowLog + 1) p.hashLog = p.windowLog + 1;
    const unsigned btScale = p.strategy >= strategyTreeLazy2 ? 1 : 0;
    // Strategies from strategyTreeLazy2 up may have a chain table of twice the window's length,
    // the others one of the window's length at most.
    if (p.windowLog + btScale < p.chainLog) p.chainLog = p.windowLog + btScale;
    // Done last so that the table caps follow the real data size. A 40-byte source caps hashLog at
    // 7 and, below the tree strategies, chainLog at 6, and only then does the window go back up to
    // 10; raising it earlier would allow needlessly large tables.
    if (p.windowLog < unsigned(kWindowLogMin)) p.windowLog = kWindowLogMin;
    return p;
}

VORN_LevelParams VORN_resolveParams(const VORN_RequestedParams* requested, uint64_t sourceSize,
                                    size_t dictionarySize) noexcept {
    const VORN_RequestedParams& r = *requested;
    // The hint replaces only the all-ones value; a known size, or a plain 0, is passed on as it
    // is.
    if (sourceSize == kSourceSizeUnknown && r.srcSizeHint > 0) sourceSize = uint64_t(r.srcSizeHint);
    VORN_LevelParams p = VORN_lookupLevel(r.compressionLevel, sourceSize, dictionarySize);
    // Placed between the level lookup and the explicit fields, so it overrides the level's window
    // but yields to a requested windowLog. The final fitting still shrinks it: a known 1 MiB
    // source ends at 20.
    if (r.ldmParams.ldmFlag) p.windowLog = kLdmWindowLogDefault;
    const VORN_LevelParams& x = r.levelParams;
    if (x.windowLog) p.windowLog = x.windowLog;
    if (x.chainLog) p.chainLog = x.chainLog;
    if (x.hashLog) p.hashLog = x.hashLog;
    if (x.searchLog) p.searchLog = x.searchLog;
    if (x.minMatch) p.minMatch = x.minMatch;
    if (x.targetLength) p.targetLength = x.targetLength;
    if (x.strategy) p.strategy = x.strategy;
    // The lookup has already fitted the level's row, but the fields replaced since then have not
    // been fitted. An explicit windowLog of 24 for a 100000-byte source is therefore cut to 17
    // here.
    return VORN_adjustParams(p, sourceSize, dictionarySize);
}
