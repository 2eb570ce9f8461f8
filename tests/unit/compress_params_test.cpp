// compress_params_test.cpp - parameter setter, level tables, size fitting, resolution, ldm defaults.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "common/error_private.h"
#include "compress/compress_params.h"

namespace {

using vorn::kSourceSizeUnknown;

// The field of the record an identifier writes (every field is a 4-byte integer).
void* fieldOf(VORN_RequestedParams& p, VORN_CParameter id) {
    // This hand-written map of identifier to field is independent of the setter under test, so a
    // setter that stores into the wrong field is caught when the test reads the expected one back.
    // An identifier added to the case table needs an entry here as well.
    switch (id) {
        case VORN_c_compressionLevel: return &p.compressionLevel;
        case VORN_c_windowLog: return &p.levelParams.windowLog;
        case VORN_c_hashLog: return &p.levelParams.hashLog;
        case VORN_c_chainLog: return &p.levelParams.chainLog;
        case VORN_c_searchLog: return &p.levelParams.searchLog;
        case VORN_c_minMatch: return &p.levelParams.minMatch;
        case VORN_c_targetLength: return &p.levelParams.targetLength;
        case VORN_c_strategy: return &p.levelParams.strategy;
        case VORN_c_enableLongDistanceMatching: return &p.ldmParams.ldmFlag;
        case VORN_c_ldmHashLog: return &p.ldmParams.ldmHashLog;
        case VORN_c_ldmMinMatch: return &p.ldmParams.ldmMinMatch;
        case VORN_c_ldmBucketSizeLog: return &p.ldmParams.ldmBucketSizeLog;
        case VORN_c_ldmHashRateLog: return &p.ldmParams.ldmHashRateLog;
        case VORN_c_contentSizeFlag: return &p.frameFlags.contentSizeFlag;
        case VORN_c_checksumFlag: return &p.frameFlags.checksumFlag;
        // The stored flag is the inverse of the value set: setting 0 stores 1, and setting 9
        // stores 0 while the setter returns 1. This is one reason the case table keeps the
        // returned value and the stored value in separate columns.
        case VORN_c_dictIDFlag: return &p.frameFlags.omitDictID;
        case VORN_c_nbWorkers: return &p.nbWorkers;
        case VORN_c_jobSize: return &p.jobSize;
        case VORN_c_overlapLog: return &p.overlapLog;
        // The table labels its cases for the numbered experimental identifiers by the field they
        // reach, so a trace reading "rsyncable", "targetCBlockSize" or "srcSizeHint" leads back to
        // these entries.
        case VORN_c_experimentalParam1: return &p.rsyncable;
        case VORN_c_strictWindow: return &p.strictWindow;
        case VORN_c_dictAttachMode: return &p.dictAttachMode;
        case VORN_c_literalCompressionMode: return &p.literalCompressionMode;
        case VORN_c_experimentalParam6: return &p.targetCBlockSize;
        case VORN_c_experimentalParam7: return &p.srcSizeHint;
    }
    // Reached for an identifier without an entry above. Callers copy through the result without
    // testing it, so they must pass mapped identifiers.
    return nullptr;
}
int readField(VORN_RequestedParams& p, VORN_CParameter id) {
    int v;
    // The fields differ in type (the level parameters are unsigned, others are compared as int),
    // so the four bytes are copied out rather than read through an int pointer. A stored -131072
    // comes back with its sign intact.
    std::memcpy(&v, fieldOf(p, id), sizeof v);
    return v;
}

// Errors share the size_t return channel with ordinary results, so one constant can stand in the
// expectedResult column next to plain values such as 22.
constexpr size_t kOOB = VORN_ERROR(errParameterOutOfBound);

// The cases cover different treatments of bad input. Level, nbWorkers, jobSize and overlapLog are
// pulled into range, on/off flags collapse to 0 or 1, and the log, length, strategy and mode
// parameters are refused. A zero can be accepted even below the lower bound: windowLog 9 is
// refused, but windowLog 0 is stored and leaves the choice to the level.
struct SetCase {
    const char* what;
    VORN_CParameter id;
    int value;
    // On success this is the value after clamping or normalising, not the raw argument: nbWorkers
    // 500 gives 200. A negative level cannot be expressed in size_t, so it returns 0 while the
    // field holds, for example, -5.
    size_t expectedResult;
    int expectedField;  // value of the field afterwards (unchanged from the default on error)
};

// Each case starts from the defaults; the field must become expectedField and nothing else may change.
const SetCase kSetCases[] = {
    {"level clamped high", VORN_c_compressionLevel, 50, 22, 22},
    {"level clamped low returns 0", VORN_c_compressionLevel, -200000, 0, -131072},
    {"negative level returns 0", VORN_c_compressionLevel, -5, 0, -5},
    {"level 0 leaves the default", VORN_c_compressionLevel, 0, 3, 3},
    {"level 19", VORN_c_compressionLevel, 19, 19, 19},
    {"windowLog 31 refused", VORN_c_windowLog, 31, kOOB, 0},
    {"windowLog 9 refused", VORN_c_windowLog, 9, kOOB, 0},
    {"windowLog -1 refused", VORN_c_windowLog, -1, kOOB, 0},
    {"windowLog 10", VORN_c_windowLog, 10, 10, 10},
    {"windowLog 30", VORN_c_windowLog, 30, 30, 30},
    {"windowLog 0", VORN_c_windowLog, 0, 0, 0},
    {"hashLog 5 refused", VORN_c_hashLog, 5, kOOB, 0},
    {"hashLog 31 refused", VORN_c_hashLog, 31, kOOB, 0},
    {"hashLog 30", VORN_c_hashLog, 30, 30, 30},
    {"chainLog 30 refused", VORN_c_chainLog, 30, kOOB, 0},
    {"chainLog 29", VORN_c_chainLog, 29, 29, 29},
    {"chainLog 6", VORN_c_chainLog, 6, 6, 6},
    {"searchLog 30 refused", VORN_c_searchLog, 30, kOOB, 0},
    {"searchLog 1", VORN_c_searchLog, 1, 1, 1},
    {"minMatch 2 refused", VORN_c_minMatch, 2, kOOB, 0},
    {"minMatch 8 refused", VORN_c_minMatch, 8, kOOB, 0},
    {"minMatch 7", VORN_c_minMatch, 7, 7, 7},
    {"targetLength -1 refused", VORN_c_targetLength, -1, kOOB, 0},
    {"targetLength 131073 refused", VORN_c_targetLength, 131073, kOOB, 0},
    {"targetLength 131072", VORN_c_targetLength, 131072, 131072, 131072},
    {"strategy 10 refused", VORN_c_strategy, 10, kOOB, 0},
    {"strategy 9", VORN_c_strategy, 9, 9, 9},
    {"ldm any nonzero is 1", VORN_c_enableLongDistanceMatching, 5, 1, 1},
    {"ldm negative is 1", VORN_c_enableLongDistanceMatching, -1, 1, 1},
    {"ldmHashLog 5 refused", VORN_c_ldmHashLog, 5, kOOB, 0},
    {"ldmHashLog 30", VORN_c_ldmHashLog, 30, 30, 30},
    {"ldmMinMatch 3 refused", VORN_c_ldmMinMatch, 3, kOOB, 0},
    {"ldmMinMatch 4097 refused", VORN_c_ldmMinMatch, 4097, kOOB, 0},
    {"ldmMinMatch 4096", VORN_c_ldmMinMatch, 4096, 4096, 4096},
    {"ldmBucketSizeLog 9 refused", VORN_c_ldmBucketSizeLog, 9, kOOB, 0},
    {"ldmBucketSizeLog 8", VORN_c_ldmBucketSizeLog, 8, 8, 8},
    {"ldmHashRateLog 25 refused", VORN_c_ldmHashRateLog, 25, kOOB, 0},
    {"ldmHashRateLog -1 refused", VORN_c_ldmHashRateLog, -1, kOOB, 0},
    {"ldmHashRateLog 24", VORN_c_ldmHashRateLog, 24, 24, 24},
    {"contentSizeFlag 0", VORN_c_contentSizeFlag, 0, 0, 0},
    {"checksumFlag 7 is 1", VORN_c_checksumFlag, 7, 1, 1},
    {"dictIDFlag 0 sets omitDictID", VORN_c_dictIDFlag, 0, 0, 1},
    {"dictIDFlag 9 clears omitDictID", VORN_c_dictIDFlag, 9, 1, 0},
    {"nbWorkers 500 clamped", VORN_c_nbWorkers, 500, 200, 200},
    {"nbWorkers -1 clamped", VORN_c_nbWorkers, -1, 0, 0},
    {"jobSize 1 raised to 1 MiB", VORN_c_jobSize, 1, 0x100000, 0x100000},
    {"jobSize negative raised to 1 MiB", VORN_c_jobSize, -7, 0x100000, 0x100000},
    {"jobSize 1 GiB clamped", VORN_c_jobSize, 0x40000000, 0x20000000, 0x20000000},
    {"jobSize 0 automatic", VORN_c_jobSize, 0, 0, 0},
    {"jobSize 2 MiB", VORN_c_jobSize, 0x200000, 0x200000, 0x200000},
    {"overlapLog 12 clamped", VORN_c_overlapLog, 12, 9, 9},
    {"overlapLog -2 clamped", VORN_c_overlapLog, -2, 0, 0},
    {"rsyncable negative is 0", VORN_c_experimentalParam1, -1, 0, 0},
    {"rsyncable positive is 1", VORN_c_experimentalParam1, 42, 1, 1},
    {"strictWindow 2 is 1", VORN_c_strictWindow, 2, 1, 1},
    {"dictAttachMode 4 refused", VORN_c_dictAttachMode, 4, kOOB, 0},
    {"dictAttachMode -1 refused", VORN_c_dictAttachMode, -1, kOOB, 0},
    {"dictAttachMode 3", VORN_c_dictAttachMode, 3, 3, 3},
    {"literal mode 3 refused", VORN_c_literalCompressionMode, 3, kOOB, 0},
    {"literal mode 2", VORN_c_literalCompressionMode, 2, 2, 2},
    {"targetCBlockSize 63 refused", VORN_c_experimentalParam6, 63, kOOB, 0},
    {"targetCBlockSize 131073 refused", VORN_c_experimentalParam6, 131073, kOOB, 0},
    {"targetCBlockSize 64", VORN_c_experimentalParam6, 64, 64, 64},
    {"targetCBlockSize 0", VORN_c_experimentalParam6, 0, 0, 0},
    {"srcSizeHint -1 refused", VORN_c_experimentalParam7, -1, kOOB, 0},
    {"srcSizeHint INT_MAX", VORN_c_experimentalParam7, INT_MAX, size_t(INT_MAX), INT_MAX},
};

TEST(CompressParamsSet, TableOfIdentifiers) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.what);
        VORN_RequestedParams p = VORN_RequestedParams_default();
        const size_t r = VORN_RequestedParams_set(&p, c.id, c.value);
        EXPECT_EQ(r, c.expectedResult);
        // The return value and the stored field are checked separately because they may differ:
        // level -200000 returns 0 but stores -131072.
        EXPECT_EQ(readField(p, c.id), c.expectedField);
        // No other field moved.
        VORN_RequestedParams expected = VORN_RequestedParams_default();
        // The field under test is copied from the result into a fresh default record, which
        // cancels the one permitted difference. The whole-record comparison that follows then
        // fails if the setter touched anything else.
        std::memcpy(fieldOf(expected, c.id), fieldOf(p, c.id), 4);
        EXPECT_EQ(std::memcmp(&expected, &p, sizeof p), 0);
    }
}

// The fields refused in the table test default to 0, so that test cannot tell "left alone" from
// "reset to 0". Starting from non-default values here separates the two.
TEST(CompressParamsSet, RefusedValueKeepsThePreviousOne) {
    VORN_RequestedParams p = VORN_RequestedParams_default();
    ASSERT_EQ(VORN_RequestedParams_set(&p, VORN_c_windowLog, 20), 20u);
    EXPECT_EQ(VORN_RequestedParams_set(&p, VORN_c_windowLog, 31), kOOB);
    EXPECT_EQ(p.levelParams.windowLog, 20u);
    // Zero is a real write for windowLog, unlike for the level below: it replaces the stored 20
    // with 0.
    EXPECT_EQ(VORN_RequestedParams_set(&p, VORN_c_windowLog, 0), 0u);  // back to the level's value
    EXPECT_EQ(p.levelParams.windowLog, 0u);

    ASSERT_EQ(VORN_RequestedParams_set(&p, VORN_c_compressionLevel, 19), 19u);
    // A level of 0 keeps whatever level is stored and returns it. With 19 stored beforehand the
    // answer is 19, which rules out an implementation that writes the default 3.
    EXPECT_EQ(VORN_RequestedParams_set(&p, VORN_c_compressionLevel, 0), 19u);
    EXPECT_EQ(p.compressionLevel, 19);
    ASSERT_EQ(VORN_RequestedParams_set(&p, VORN_c_dictAttachMode, 2), 2u);
    EXPECT_EQ(VORN_RequestedParams_set(&p, VORN_c_dictAttachMode, 9), kOOB);
    EXPECT_EQ(p.dictAttachMode, 2);
}

TEST(CompressParamsSet, UnknownIdentifiers) {
    VORN_RequestedParams p = VORN_RequestedParams_default();
    // The value 1 is acceptable to many known parameters, so a refusal here has to come from the
    // identifier and not from a range check.
    for (int id : {0, 10, 99, 108, 165, 203, 403, 501, 1005}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(VORN_RequestedParams_set(&p, VORN_CParameter(id), 1), VORN_ERROR(errParameterUnsupported));
        // The bounds query must report the same error as the setter, so the two agree on which
        // identifiers exist.
        EXPECT_EQ(vorn::paramBounds(VORN_CParameter(id)).error, VORN_ERROR(errParameterUnsupported));
    }
    VORN_RequestedParams d = VORN_RequestedParams_default();
    // The record is reused across the loop, so a stray write by one of the refused calls is still
    // visible in this single comparison.
    EXPECT_EQ(std::memcmp(&d, &p, sizeof p), 0);
}

TEST(CompressParams, Defaults) {
    VORN_RequestedParams p = VORN_RequestedParams_default();
    EXPECT_EQ(p.compressionLevel, 3);
    EXPECT_EQ(p.frameFlags.contentSizeFlag, 1);
    // Starting from all-zero fields and setting two of them pins down that level and
    // contentSizeFlag are the sole non-zero defaults. A new non-zero default fails here until it
    // is added.
    VORN_RequestedParams zero{};
    zero.compressionLevel = 3;
    zero.frameFlags.contentSizeFlag = 1;
    EXPECT_EQ(std::memcmp(&zero, &p, sizeof p), 0);
}

TEST(CompressParams, BoundsAndStageRule) {
    // duringFrame tells whether the parameter may still be changed once a frame has begun. In the
    // rows below it holds for the level and for the level parameters other than windowLog;
    // windowLog, the long-distance, frame, threading and remaining settings are fixed by then.
    struct B { VORN_CParameter id; int lo, hi; bool duringFrame; };
    // These are the advertised ranges, which are not the full set of values the setter takes.
    // windowLog reports 10 to 30 and targetCBlockSize 64 to 131072, yet both accept 0; jobSize
    // reports a lower bound of 0, yet a request of 1 is raised to 1 MiB.
    const B cases[] = {
        {VORN_c_compressionLevel, -131072, 22, true}, {VORN_c_windowLog, 10, 30, false},
        {VORN_c_hashLog, 6, 30, true},                {VORN_c_chainLog, 6, 29, true},
        {VORN_c_searchLog, 1, 29, true},              {VORN_c_minMatch, 3, 7, true},
        {VORN_c_targetLength, 0, 131072, true},       {VORN_c_strategy, 1, 9, true},
        {VORN_c_enableLongDistanceMatching, 0, 1, false}, {VORN_c_ldmHashLog, 6, 30, false},
        {VORN_c_ldmMinMatch, 4, 4096, false},         {VORN_c_ldmBucketSizeLog, 1, 8, false},
        {VORN_c_ldmHashRateLog, 0, 24, false},        {VORN_c_contentSizeFlag, 0, 1, false},
        {VORN_c_checksumFlag, 0, 1, false},           {VORN_c_dictIDFlag, 0, 1, false},
        {VORN_c_nbWorkers, 0, 200, false},            {VORN_c_jobSize, 0, 0x20000000, false},
        {VORN_c_overlapLog, 0, 9, false},             {VORN_c_experimentalParam1, 0, 1, false},
        {VORN_c_strictWindow, 0, 1, false},           {VORN_c_dictAttachMode, 0, 3, false},
        {VORN_c_literalCompressionMode, 0, 2, false}, {VORN_c_experimentalParam6, 64, 131072, false},
        {VORN_c_experimentalParam7, 0, INT_MAX, false},
    };
    for (const B& b : cases) {
        SCOPED_TRACE(int(b.id));
        const vorn::ParamBounds got = vorn::paramBounds(b.id);
        EXPECT_EQ(got.error, 0u);
        EXPECT_EQ(got.lowerBound, b.lo);
        EXPECT_EQ(got.upperBound, b.hi);
        EXPECT_EQ(vorn::paramSettableDuringFrame(b.id), b.duringFrame);
    }
}

TEST(CompressParams, CheckLevelParams) {
    // Each field sits exactly on its lower bound, in the order windowLog, chainLog, hashLog,
    // searchLog, minMatch, targetLength, strategy. One step down in any field therefore makes the
    // set invalid.
    const VORN_LevelParams good = {10, 6, 6, 1, 3, 0, 1};
    EXPECT_EQ(vorn::checkLevelParams(good), 0u);
    // The upper-bound counterpart. Chain and hash limits differ by one, 29 against 30, so swapping
    // the two fields would break this row.
    const VORN_LevelParams top = {30, 29, 30, 29, 7, 131072, 9};
    EXPECT_EQ(vorn::checkLevelParams(top), 0u);
    for (int field = 0; field < 7; ++field) {
        for (int delta : {-1, +1}) {  // one below the lower bound, one above the upper bound
            // Stepping down starts from the lowest valid set and stepping up from the highest, so
            // exactly one field is out of range each time. Field 0 gives windowLog 9 or 31, and
            // field 6 gives strategy 0 or 10.
            VORN_LevelParams p = delta < 0 ? good : top;
            unsigned fields[7];
            // Viewing the record as seven unsigned values lets the loop reach each field by index.
            // It depends on the record being seven consecutive 4-byte fields; adding or reordering
            // fields means revisiting this array and the literal rows in the tests.
            std::memcpy(fields, &p, sizeof fields);
            fields[field] += unsigned(delta);  // targetLength 0 - 1 wraps, which is out of bounds too
            std::memcpy(&p, fields, sizeof fields);
            SCOPED_TRACE(testing::Message() << "field " << field << " delta " << delta);
            EXPECT_EQ(vorn::checkLevelParams(p), kOOB);
        }
    }
}

// ---- level tables ----

bool sameParams(const VORN_LevelParams& a, const VORN_LevelParams& b) {
    // A byte comparison is enough because the record consists of 4-byte fields with no padding
    // between them.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
std::string show(const VORN_LevelParams& p) {
    // The values are printed in declaration order, so a failure message can be compared directly
    // with the braced rows in the tables.
    return testing::PrintToString(std::vector<unsigned>{p.windowLog, p.chainLog, p.hashLog, p.searchLog, p.minMatch,
                                                        p.targetLength, p.strategy});
}

TEST(CompressParamsTables, EveryRowIsWithinBounds) {
    // Four size classes of 23 rows each. Row 0 is the base for negative levels, and rows 1 to 22
    // belong to the levels of the same number.
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned r = 0; r < 23; ++r) {
            SCOPED_TRACE(testing::Message() << "class " << c << " row " << r);
            EXPECT_EQ(vorn::checkLevelParams(vorn::levelTableRow(c, r)), 0u);
        }
}

TEST(CompressParamsTables, SpotRows) {
    struct R { unsigned cls, row; VORN_LevelParams p; };
    // Each class is sampled at its first row, one row in between and its last row, so a shifted or
    // swapped table shows up without repeating all 92 rows.
    const R rows[] = {
        {0, 0, {19, 12, 13, 1, 6, 1, 1}},   {0, 3, {21, 16, 17, 1, 5, 0, 2}},  {0, 22, {27, 27, 25, 9, 3, 999, 9}},
        {1, 0, {18, 12, 13, 1, 5, 1, 1}},   {1, 17, {18, 19, 19, 8, 3, 256, 8}}, {1, 22, {18, 19, 19, 13, 3, 999, 9}},
        {2, 0, {17, 12, 12, 1, 5, 1, 1}},   {2, 15, {17, 18, 17, 6, 3, 256, 7}}, {2, 22, {17, 18, 17, 11, 3, 999, 9}},
        {3, 0, {14, 12, 13, 1, 5, 1, 1}},   {3, 12, {14, 15, 14, 4, 3, 24, 7}},  {3, 22, {14, 15, 15, 10, 3, 999, 9}},
    };
    for (const R& r : rows) {
        SCOPED_TRACE(testing::Message() << "class " << r.cls << " row " << r.row);
        EXPECT_TRUE(sameParams(vorn::levelTableRow(r.cls, r.row), r.p)) << show(vorn::levelTableRow(r.cls, r.row));
    }
}

TEST(CompressParamsTables, SizeClasses) {
    struct C { uint64_t hint; size_t dict; unsigned cls; };
    // The class comes from source size plus dictionary size: up to 16384 is class 3, up to 131072
    // class 2, up to 262144 class 1, and larger is class 0. The rows sit on both sides of each
    // limit, for example 10000 + 6384 = 16384 gives 3 and one byte more gives 2. A sum of 0 means
    // nothing is known and selects class 0. The unknown marker takes part in the wrapping 64-bit
    // addition, hence 99999 for a dictionary of 100000.
    const C cases[] = {
        {0, 0, 0},                      // nothing known
        {kSourceSizeUnknown, 0, 0},     // unknown, no dictionary: huge
        {kSourceSizeUnknown, 1, 0},     // sum wraps to 0
        {kSourceSizeUnknown, 100000, 2},  // s = 99999
        {kSourceSizeUnknown, 16385, 3},   // s = 16384
        {1, 0, 3},
        {16384, 0, 3},
        {16385, 0, 2},
        {131072, 0, 2},
        {131073, 0, 1},
        {262144, 0, 1},
        {262145, 0, 0},
        {0, 15884, 3},  // 15884 + 500 = 16384
        {0, 15885, 2},  // the 500 bias applies only without a source size
        {10000, 6384, 3},
        {10000, 6385, 2},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hint << " + " << c.dict);
        EXPECT_EQ(vorn::levelSizeClass(c.hint, c.dict), c.cls);
    }
}

struct LookupCase {
    const char* what;
    // Levels above 22 use row 22, and 0 uses row 3. A negative level takes row 0 and puts its
    // magnitude in targetLength, so -5 yields 5 and -131072 yields 131072, the largest
    // targetLength allowed.
    int level;
    uint64_t hint;
    size_t dict;
    VORN_LevelParams expected;
};
// A lookup picks a row by size class and then fits it to the size. For level 23 and 100 bytes,
// class 3 row 22 is {14, 15, 15, 10, 3, 999, 9}; 100 bytes need 7 bits, so hash and chain drop to
// 8 and the window ends at its minimum of 10. The two steps estimate an absent source differently:
// with a 1000-byte dictionary, the class uses 1000 + 500, while the fitting uses 1000 + 513 =
// 1513, which needs window 11.
const LookupCase kLookups[] = {
    {"level 19, 10000 bytes: class 3 row 19 unchanged", 19, 10000, 0, {14, 15, 15, 8, 3, 256, 9}},
    {"level 1, 1000 bytes", 1, 1000, 0, {10, 10, 11, 1, 5, 0, 1}},
    {"level 3, 40 bytes", 3, 40, 0, {10, 6, 7, 2, 4, 0, 2}},
    {"level 0 is level 3, 40 bytes", 0, 40, 0, {10, 6, 7, 2, 4, 0, 2}},
    {"level 0 is level 3, unknown", 0, kSourceSizeUnknown, 0, {21, 16, 17, 1, 5, 0, 2}},
    {"level 3, unknown", 3, kSourceSizeUnknown, 0, {21, 16, 17, 1, 5, 0, 2}},
    {"level 23 is row 22", 23, kSourceSizeUnknown, 0, {27, 27, 25, 9, 3, 999, 9}},
    {"level 1000 is row 22", 1000, kSourceSizeUnknown, 0, {27, 27, 25, 9, 3, 999, 9}},
    {"level 23, 100 bytes: row 22 of class 3 fitted", 23, 100, 0, {10, 8, 8, 10, 3, 999, 9}},
    {"level -5, unknown: row 0 with acceleration 5", -5, kSourceSizeUnknown, 0, {19, 12, 13, 1, 6, 5, 1}},
    {"level -131072, 200000 bytes", -131072, 200000, 0, {18, 12, 13, 1, 5, 131072, 1}},
    {"unknown size with a 100000-byte dictionary: class 2", 3, kSourceSizeUnknown, 100000, {17, 15, 16, 2, 5, 0, 2}},
    {"dictionary with source 0 presumes 513 bytes", 1, 0, 1000, {11, 11, 12, 1, 5, 0, 1}},
    {"level 22, 200000 bytes: class 1 row 22", 22, 200000, 0, {18, 19, 19, 13, 3, 999, 9}},
    {"level 16, 2^29 bytes: no fitting", 16, uint64_t(1) << 29, 0, {22, 22, 22, 5, 5, 48, 7}},
    {"level 16, 2^29 - 1 bytes: window 29 stays 22", 16, (uint64_t(1) << 29) - 1, 0, {22, 22, 22, 5, 5, 48, 7}},
    {"level 22, 1 MiB + 1: window 21, tree chain 22", 22, (1u << 20) + 1, 0, {21, 22, 22, 9, 3, 999, 9}},
};

TEST(CompressParamsTables, LevelLookup) {
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.what);
        const VORN_LevelParams got = VORN_lookupLevel(c.level, c.hint, c.dict);
        EXPECT_TRUE(sameParams(got, c.expected)) << show(got) << " expected " << show(c.expected);
    }
}

TEST(CompressParamsTables, LevelZeroEqualsLevelThreeEverywhere) {
    // With no dictionary, these sizes reach all four table classes and also a source of 2^30
    // bytes, beyond the limit for fitting. The dictionary sizes then move some of them to another
    // class.
    for (uint64_t size : {uint64_t(0), uint64_t(1), uint64_t(5000), uint64_t(20000), uint64_t(200000), uint64_t(1) << 30,
                          kSourceSizeUnknown}) {
        for (size_t dict : {size_t(0), size_t(3000), size_t(300000)}) {
            SCOPED_TRACE(testing::Message() << size << " " << dict);
            EXPECT_TRUE(sameParams(VORN_lookupLevel(0, size, dict), VORN_lookupLevel(3, size, dict)));
        }
    }
}

// ---- size fitting ----

struct AdjustCase {
    const char* what;
    VORN_LevelParams in;
    // Either a byte count or kSourceSizeUnknown. Zero counts as unknown too when there is no
    // dictionary, whereas with one, both forms presume 513 source bytes.
    uint64_t src;
    size_t dict;
    VORN_LevelParams expected;
};
// The expected rows depend on the order of the rules. The window first shrinks to the bits needed
// for source plus dictionary, at least 6; hashLog is then capped at window + 1, and chainLog at
// the window, or window + 1 from strategy 6 up; last, the window is raised to 10. For 3000 + 3000
// bytes the window is 13, hashLog 14 and chainLog 13. With 10 source bytes the tables stop at 7
// because the caps see window 6; raising the window first would let them reach 11.
const AdjustCase kAdjusts[] = {
    {"unknown source leaves the window", {20, 20, 20, 1, 4, 0, 2}, kSourceSizeUnknown, 0, {20, 20, 20, 1, 4, 0, 2}},
    {"source 0 without dictionary counts as unknown", {20, 20, 20, 1, 4, 0, 2}, 0, 0, {20, 20, 20, 1, 4, 0, 2}},
    {"source 0 with dictionary presumes 513", {20, 20, 20, 1, 4, 0, 2}, 0, 1000, {11, 11, 12, 1, 4, 0, 2}},
    {"unknown source with dictionary presumes 513", {20, 20, 20, 1, 4, 0, 2}, kSourceSizeUnknown, 1000,
     {11, 11, 12, 1, 4, 0, 2}},
    {"63 bytes: srcLog 6", {20, 20, 20, 1, 4, 0, 2}, 63, 0, {10, 6, 7, 1, 4, 0, 2}},
    {"64 bytes: srcLog 6", {20, 20, 20, 1, 4, 0, 2}, 64, 0, {10, 6, 7, 1, 4, 0, 2}},
    {"65 bytes: srcLog 7", {20, 20, 20, 1, 4, 0, 2}, 65, 0, {10, 7, 8, 1, 4, 0, 2}},
    {"1024 bytes: srcLog 10", {20, 20, 20, 1, 4, 0, 2}, 1024, 0, {10, 10, 11, 1, 4, 0, 2}},
    {"1025 bytes: srcLog 11", {20, 20, 20, 1, 4, 0, 2}, 1025, 0, {11, 11, 12, 1, 4, 0, 2}},
    {"source + dictionary", {20, 20, 20, 1, 4, 0, 2}, 3000, 3000, {13, 13, 14, 1, 4, 0, 2}},
    {"source 2^29 is not fitted", {20, 12, 12, 1, 4, 0, 2}, uint64_t(1) << 29, 0, {20, 12, 12, 1, 4, 0, 2}},
    {"dictionary 2^29 is not fitted", {20, 12, 12, 1, 4, 0, 2}, 100, size_t(1) << 29, {20, 12, 12, 1, 4, 0, 2}},
    {"window never grows", {12, 12, 12, 1, 4, 0, 2}, 100000, 0, {12, 12, 12, 1, 4, 0, 2}},
    {"hashLog at most windowLog + 1", {14, 10, 20, 1, 4, 0, 2}, kSourceSizeUnknown, 0, {14, 10, 15, 1, 4, 0, 2}},
    {"chain strategy: chainLog at most windowLog", {14, 15, 14, 1, 4, 0, 5}, kSourceSizeUnknown, 0,
     {14, 14, 14, 1, 4, 0, 5}},
    {"tree strategy: chainLog may be windowLog + 1", {14, 15, 14, 1, 4, 0, 6}, kSourceSizeUnknown, 0,
     {14, 15, 14, 1, 4, 0, 6}},
    {"tree strategy: chainLog above windowLog + 1", {14, 16, 14, 1, 4, 0, 6}, kSourceSizeUnknown, 0,
     {14, 15, 14, 1, 4, 0, 6}},
    {"window raised to 10 after the table rules", {20, 20, 20, 1, 4, 0, 7}, 10, 0, {10, 7, 7, 1, 4, 0, 7}},
    {"small window below 10 is raised", {8, 6, 6, 1, 4, 0, 1}, kSourceSizeUnknown, 0, {10, 6, 6, 1, 4, 0, 1}},
};

TEST(CompressParamsAdjust, Rules) {
    for (const AdjustCase& c : kAdjusts) {
        SCOPED_TRACE(c.what);
        const VORN_LevelParams got = VORN_adjustParams(c.in, c.src, c.dict);
        EXPECT_TRUE(sameParams(got, c.expected)) << show(got) << " expected " << show(c.expected);
    }
}

// ---- resolution ----

TEST(CompressParamsResolve, Rules) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each case can carry
        // its own setter calls. Going through the real setter means the record holds values as a
        // caller would have stored them.
        void (*setup)(VORN_RequestedParams&);
        uint64_t src;
        size_t dict;
        VORN_LevelParams expected;
    };
    // Resolution layers its inputs: the level's row, then window 27 if long-distance matching is
    // on, then explicit non-zero fields, and fitting last. Long-distance matching on 1000000 bytes
    // therefore starts at 27 and ends at 20, and an explicit window of 25 on 1000 bytes ends at
    // 10. The digest case has 100000 + 513 bytes to fit, so its window is 17 and its tree chain
    // may stay at 18.
    const Case cases[] = {
        {"defaults, unknown size", [](VORN_RequestedParams&) {}, kSourceSizeUnknown, 0, {21, 16, 17, 1, 5, 0, 2}},
        {"size hint used when the size is unknown",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_experimentalParam7, 10000); },
         kSourceSizeUnknown, 0, {14, 14, 15, 2, 4, 0, 2}},
        {"size hint ignored when the size is known",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_experimentalParam7, 10000); }, 1000000, 0,
         {20, 16, 17, 1, 5, 0, 2}},
        {"long-distance matching: window 27",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_enableLongDistanceMatching, 1); },
         kSourceSizeUnknown, 0, {27, 16, 17, 1, 5, 0, 2}},
        {"long-distance matching: window fitted to the source",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_enableLongDistanceMatching, 1); }, 1000000,
         0, {20, 16, 17, 1, 5, 0, 2}},
        {"explicit window wins over 27",
         [](VORN_RequestedParams& p) {
             // Both settings compete for the window: 27 from long-distance matching gives way to
             // the explicit 24, while the table sizes still come from the level.
             VORN_RequestedParams_set(&p, VORN_c_enableLongDistanceMatching, 1);
             VORN_RequestedParams_set(&p, VORN_c_windowLog, 24);
         },
         kSourceSizeUnknown, 0, {24, 16, 17, 1, 5, 0, 2}},
        {"explicit fields replace the level's",
         [](VORN_RequestedParams& p) {
             VORN_RequestedParams_set(&p, VORN_c_compressionLevel, 1);
             VORN_RequestedParams_set(&p, VORN_c_chainLog, 20);
             VORN_RequestedParams_set(&p, VORN_c_searchLog, 4);
             VORN_RequestedParams_set(&p, VORN_c_minMatch, 3);
             VORN_RequestedParams_set(&p, VORN_c_targetLength, 77);
             // The strategy matters to the chainLog of 20 set above. The window is 19, and a tree
             // strategy allows chainLog to be window + 1, so 20 survives; a strategy below 6 would
             // cut it to 19. The override must therefore be in place before the fitting. hashLog
             // is left unset, so it keeps the level's 14.
             VORN_RequestedParams_set(&p, VORN_c_strategy, 6);
         },
         kSourceSizeUnknown, 0, {19, 20, 14, 4, 3, 77, 6}},
        {"explicit window fitted to a small source",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_windowLog, 25); }, 1000, 0,
         {10, 10, 11, 2, 4, 0, 2}},
        {"explicit hashLog still capped by the window",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_hashLog, 30); }, 1000, 0,
         {10, 10, 11, 2, 4, 0, 2}},
        {"negative level", [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_compressionLevel, -7); },
         kSourceSizeUnknown, 0, {19, 12, 13, 1, 6, 7, 1}},
        {"dictionary digest: source 0 with the dictionary's size",
         [](VORN_RequestedParams& p) { VORN_RequestedParams_set(&p, VORN_c_compressionLevel, 19); }, 0, 100000,
         {17, 18, 17, 5, 3, 256, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VORN_RequestedParams p = VORN_RequestedParams_default();
        c.setup(p);
        const VORN_LevelParams got = VORN_resolveParams(&p, c.src, c.dict);
        EXPECT_TRUE(sameParams(got, c.expected)) << show(got) << " expected " << show(c.expected);
    }
}

// ---- long-distance matching defaults ----

TEST(CompressParamsLdm, Defaults) {
    struct Case {
        const char* what;
        // A zero field means "not chosen" and is to be filled in; a non-zero one is the caller's
        // choice, though the minMatch and bucket size cases show that it may still be adjusted.
        VORN_LdmParams in;
        VORN_LevelParams resolved;
        VORN_LdmParams expected;
    };
    // Rows read flag, hashLog, bucketSizeLog, minMatch, hashRateLog, windowLog. An unset hashLog
    // becomes window - 7 but at least 6, and an unset hash rate is window - hashLog, or 0 if that
    // would be negative, so hashLog has to be settled first. Window 27 gives 20 and 7; window 10
    // gives 6 and 4. The bucket size defaults to 3 and never exceeds hashLog. minMatch defaults to
    // 64, and from strategy 7 up it is raised to targetLength if that is larger.
    const Case cases[] = {
        {"all defaults, window 27", {1, 0, 0, 0, 0, 0}, {27, 16, 17, 1, 5, 0, 2}, {1, 20, 3, 64, 7, 27}},
        {"optimal strategy raises minMatch to targetLength", {1, 0, 0, 0, 0, 0}, {27, 22, 22, 5, 5, 256, 7},
         {1, 20, 3, 256, 7, 27}},
        {"optimal strategy with a short targetLength keeps 64", {1, 0, 0, 0, 0, 0}, {27, 22, 22, 5, 5, 48, 7},
         {1, 20, 3, 64, 7, 27}},
        {"strategy 6 does not look at targetLength", {1, 0, 0, 0, 0, 0}, {27, 22, 22, 5, 5, 256, 6},
         {1, 20, 3, 64, 7, 27}},
        {"explicit minMatch raised to targetLength by an optimal strategy", {1, 0, 0, 32, 0, 0},
         {27, 27, 25, 9, 3, 999, 9}, {1, 20, 3, 999, 7, 27}},
        {"explicit minMatch above targetLength kept", {1, 0, 0, 1000, 0, 0}, {27, 27, 25, 9, 3, 999, 9},
         {1, 20, 3, 1000, 7, 27}},
        {"explicit minMatch kept below strategy 7", {1, 0, 0, 32, 0, 0}, {27, 22, 22, 5, 5, 256, 6},
         {1, 20, 3, 32, 7, 27}},
        {"small window: hashLog 6", {1, 0, 0, 0, 0, 0}, {10, 6, 7, 1, 4, 0, 2}, {1, 6, 3, 64, 4, 10}},
        {"hashLog above window: hash rate 0", {1, 30, 0, 0, 0, 0}, {27, 16, 17, 1, 5, 0, 2}, {1, 30, 3, 64, 0, 27}},
        {"bucket size capped by hashLog", {1, 6, 8, 0, 0, 0}, {12, 6, 7, 1, 4, 0, 2}, {1, 6, 6, 64, 6, 12}},
        {"explicit hash rate kept", {1, 0, 0, 0, 2, 0}, {27, 16, 17, 1, 5, 0, 2}, {1, 20, 3, 64, 2, 27}},
        {"window copied over a stale value", {1, 0, 0, 0, 0, 30}, {22, 16, 17, 1, 5, 0, 2}, {1, 15, 3, 64, 7, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The defaults are filled in place, so the constant case is copied first.
        VORN_LdmParams got = c.in;
        vorn::ldmFillDefaults(got, c.resolved);
        // Comparing field by field names the wrong field in a failure, which a byte comparison of
        // the record would not. The last check matters for the stale-value case, where an incoming
        // window of 30 must be replaced by the resolved 22 and hashLog must follow the new window,
        // giving 15.
        EXPECT_EQ(got.ldmFlag, c.expected.ldmFlag);
        EXPECT_EQ(got.ldmHashLog, c.expected.ldmHashLog);
        EXPECT_EQ(got.ldmBucketSizeLog, c.expected.ldmBucketSizeLog);
        EXPECT_EQ(got.ldmMinMatch, c.expected.ldmMinMatch);
        EXPECT_EQ(got.ldmHashRateLog, c.expected.ldmHashRateLog);
        EXPECT_EQ(got.ldmWindowLog, c.expected.ldmWindowLog);
    }
}

}  // namespace
