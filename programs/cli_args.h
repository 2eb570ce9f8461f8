// cli_args.h - option-argument readers (numbers with size suffixes, parameter lists) and help texts.
#pragma once

#include "fileio/fileio.h"
#include "train_driver.h"

// Limits and defaults the front end works with, as shown by the help texts.
inline constexpr int CLI_LEVEL_DEFAULT = 3;
inline constexpr int CLI_LEVEL_MAX = 19;         // highest level without --ultra
inline constexpr int CLI_LEVEL_ULTRA_MAX = 22;   // highest level with --ultra
inline constexpr int CLI_LEVEL_FAST_MIN = -131072;
inline constexpr unsigned CLI_LONG_WINDOWLOG_DEFAULT = 27;
inline constexpr unsigned CLI_FAST_LEVEL_DEFAULT = 1;
inline constexpr unsigned CLI_LEGACY_SELECTIVITY_DEFAULT = 9;
inline constexpr unsigned CLI_MAXDICT_DEFAULT = 112640;
inline constexpr const char* CLI_DICT_NAME_DEFAULT = "dictionary";
inline constexpr const char* CLI_NAME = "vorn command line interface";
inline constexpr const char* CLI_AUTHOR = "the vorn developers";

// Reads an unsigned decimal number at *cursor with an optional K or M suffix (times 1024 or
// 1048576), itself optionally followed by 'i' and 'B'. Advances *cursor past what it read;
// a text that starts with neither a digit nor K/M gives 0 and leaves the cursor alone.
// A value that does not fit in 32 bits ends the process with status 1.
unsigned parseUnsignedArg(const char** cursor);

// True when the text at *cursor begins with prefix; then *cursor is moved past it.
bool matchLongPrefix(const char** cursor, const char* prefix);

// The targets of --vorn=: the seven level parameters (0 = from the level), the job overlap
// and the long-distance settings (PARAM_UNSET / 0 = not given).
struct CompressionArgs {
    unsigned windowLog = 0;
    unsigned chainLog = 0;
    unsigned hashLog = 0;
    unsigned searchLog = 0;
    unsigned minMatch = 0;
    unsigned targetLength = 0;
    unsigned strategy = 0;
    int overlapLog = PARAM_UNSET;
    unsigned ldmHashLog = 0;
    unsigned ldmMinMatch = 0;
    int ldmBucketSizeLog = PARAM_UNSET;
    int ldmHashRateLog = PARAM_UNSET;
};

// List parsers; each returns true on success (false is bad usage for the caller).
bool parseVornParams(const char* text, CompressionArgs* args);
bool parseAdaptLimits(const char* text, int* minLevel, int* maxLevel);
bool parseLegacyArgs(const char* text, unsigned* selectivity);
bool parseCoverArgs(const char* text, CoverParams* params);
bool parseFastCoverArgs(const char* text, FastCoverParams* params);

// The grammar of the default-level environment variable: [+|-]digits[K|M[i][B]].
enum EnvLevelStatus { envLevelOk, envLevelNotInteger, envLevelTooLarge };
// On envLevelOk stores the signed value in *level (magnitudes beyond the int range are
// clamped to 2147483647 so that a huge level never wraps into a negative one).
EnvLevelStatus parseEnvLevel(const char* text, int* level);

// Help texts, written to displayStream.
void printVersionBanner();
void printUsage(const char* programName);
int badUsage(const char* programName);    // returns 1
int printLongHelp(const char* programName);  // returns 0
