// cli_args - option-argument readers (numbers with size suffixes, parameter lists) and help texts.
#include "cli_args.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "vorn.h"

namespace {

// Compares characters directly, so the result does not depend on the locale, and a negative char
// is simply not a digit, whereas std::isdigit needs an unsigned char value.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Ends the process with status 1, so callers up the chain never see an overflowing number. Being
// noreturn, it lets parseUnsignedArg carry on after its range checks without an error path.
// std::exit does not unwind the stack, so destructors of local objects in the callers do not run.
[[noreturn]] void numberTooLarge() {
    DISPLAYOUTLEVEL(1, "%s \n", "error: numeric value too large");
    std::exit(1);
}

// Reads the value of a list item; *cursor is moved past it.
unsigned readValue(const char** cursor) { return parseUnsignedArg(cursor); }

// Reads a signed value of a parameter list; values beyond the int range are kept at its top.
int readSigned(const char** cursor) {
    // A minus sign is not consumed by parseUnsignedArg: "-5" yields 0 and leaves the cursor on
    // '-', which makes the list parsers refuse the text. The result therefore lies between 0 and
    // INT_MAX.
    unsigned const v = parseUnsignedArg(cursor);
    // The comparison is made in unsigned arithmetic, before the conversion to int, so 3000000000
    // becomes 2147483647 and not a negative number.
    return v > unsigned(INT_MAX) ? INT_MAX : int(v);
}

}  // namespace

// Reads decimal digits, then an optional K or M with an optional "i" and "B", and leaves the
// cursor on the first character it did not use. It does not judge what follows; callers detect
// trailing text by looking at the cursor. "64KiB," returns 65536 with the cursor on the comma.
unsigned parseUnsignedArg(const char** cursor) {
    const char* p = *cursor;
    unsigned value = 0;
    // With neither a digit nor a suffix the cursor stays put and the value is 0, so a caller
    // cannot tell an absent number from a written zero by the value alone. A bare "K" or "M" gets
    // through, and also gives 0.
    if (!isDigit(*p) && *p != 'K' && *p != 'M') return 0;
    while (isDigit(*p)) {
        // 429496728 * 10 + 9 is the largest value that still fits in 32 bits.
        if (value > 429496728u) numberTooLarge();
        value = value * 10 + unsigned(*p - '0');
        p++;
    }
    if (*p == 'K' || *p == 'M') {
        if (*p == 'K') {
            // The limit is tested before the shift because unsigned overflow would wrap silently.
            // 4194303K still fits in 32 bits, while 4194304K would be exactly 2^32 and wrap to 0.
            if (value > (UINT_MAX >> 10)) numberTooLarge();
            value <<= 10;
        } else {
            // Same test for a shift by 20 bits: 4095M is the largest value accepted.
            if (value > (UINT_MAX >> 20)) numberTooLarge();
            value <<= 20;
        }
        p++;
        // "K", "KB", "Ki" and "KiB" are all accepted and mean the same multiple of 1024; M works
        // likewise with 1048576.
        if (*p == 'i') p++;
        if (*p == 'B') p++;
    }
    *cursor = p;
    return value;
}

// Moves the cursor only on a match. The parsers below depend on this: they try one prefix after
// another on the same cursor, and a failed attempt must leave it untouched for the next.
bool matchLongPrefix(const char** cursor, const char* prefix) {
    size_t const n = std::strlen(prefix);
    // strncmp stops at the terminating zero, so text shorter than the prefix is a mismatch and is
    // not read past its end.
    if (std::strncmp(*cursor, prefix, n) != 0) return false;
    *cursor += n;
    return true;
}

// Parses a comma-separated list such as "wlog=23,mml=4" into args. Fields not named keep the value
// they had, and a repeated name takes the last value. Values are stored as they are read, so after
// a false return args may already hold the items before the faulty one. No range is checked here
// beyond what the number readers do.
bool parseVornParams(const char* text, CompressionArgs* args) {
    const char* p = text;
    for (;;) {
        // Both spellings set the same field. The '=' belongs to the prefix, so a name without it
        // falls through to the refusal at the end of the chain.
        if (matchLongPrefix(&p, "windowLog=") || matchLongPrefix(&p, "wlog=")) {
            args->windowLog = readValue(&p);
        } else if (matchLongPrefix(&p, "chainLog=") || matchLongPrefix(&p, "clog=")) {
            args->chainLog = readValue(&p);
        } else if (matchLongPrefix(&p, "hashLog=") || matchLongPrefix(&p, "hlog=")) {
            args->hashLog = readValue(&p);
        } else if (matchLongPrefix(&p, "searchLog=") || matchLongPrefix(&p, "slog=")) {
            args->searchLog = readValue(&p);
        } else if (matchLongPrefix(&p, "minMatch=") || matchLongPrefix(&p, "mml=")) {
            args->minMatch = readValue(&p);
        } else if (matchLongPrefix(&p, "targetLength=") || matchLongPrefix(&p, "tlen=")) {
            args->targetLength = readValue(&p);
        } else if (matchLongPrefix(&p, "strategy=") || matchLongPrefix(&p, "strat=")) {
            args->strategy = readValue(&p);
        } else if (matchLongPrefix(&p, "overlapLog=") || matchLongPrefix(&p, "ovlog=")) {
            args->overlapLog = readSigned(&p);
        } else if (matchLongPrefix(&p, "ldmHashLog=") || matchLongPrefix(&p, "lhlog=")) {
            args->ldmHashLog = readValue(&p);
        } else if (matchLongPrefix(&p, "ldmMinMatch=") || matchLongPrefix(&p, "lmml=")) {
            args->ldmMinMatch = readValue(&p);
        } else if (matchLongPrefix(&p, "ldmBucketSizeLog=") || matchLongPrefix(&p, "lblog=")) {
            args->ldmBucketSizeLog = readSigned(&p);
        } else if (matchLongPrefix(&p, "ldmHashRateLog=") || matchLongPrefix(&p, "lhrlog=")) {
            args->ldmHashRateLog = readSigned(&p);
        } else {
            DISPLAYOUTLEVEL(4, "invalid compression parameter \n");
            return false;
        }
        // A comma requires another item after it: "wlog=23," goes round again, matches nothing and
        // is refused. So is an empty text, on the first pass.
        if (*p != ',') break;
        p++;
    }
    // Printed before the check for trailing text, so "wlog=23x" still shows windowLog=23 although
    // the function then returns false.
    DISPLAYOUTLEVEL(4, "windowLog=%d, chainLog=%d, hashLog=%d, searchLog=%d \n", int(args->windowLog),
                    int(args->chainLog), int(args->hashLog), int(args->searchLog));
    DISPLAYOUTLEVEL(4, "minMatch=%d, targetLength=%d, strategy=%d \n", int(args->minMatch),
                    int(args->targetLength), int(args->strategy));
    return *p == '\0';
}

// Reads "min=" and "max=" in either order. A bound that is not named keeps the caller's value and
// still takes part in the final comparison, so both must be initialised before the call. On
// failure they may already have been overwritten.
bool parseAdaptLimits(const char* text, int* minLevel, int* maxLevel) {
    const char* p = text;
    for (;;) {
        if (matchLongPrefix(&p, "min=")) {
            *minLevel = readSigned(&p);
        } else if (matchLongPrefix(&p, "max=")) {
            *maxLevel = readSigned(&p);
        } else {
            DISPLAYOUTLEVEL(4, "invalid compression parameter \n");
            return false;
        }
        if (*p != ',') break;
        p++;
    }
    if (*p != '\0') return false;
    // Compared only after the whole list is read, since either bound may come first. Equal bounds
    // are accepted; with a maximum of 19 already set, "min=20" alone is refused.
    if (*minLevel > *maxLevel) {
        DISPLAYOUTLEVEL(4, "incoherent adaptation limits \n");
        return false;
    }
    return true;
}

// Takes exactly one item, not a list: "s=9" is accepted, while "s=9,s=8" stores 9 and returns
// false because text remains.
bool parseLegacyArgs(const char* text, unsigned* selectivity) {
    const char* p = text;
    if (!matchLongPrefix(&p, "s=") && !matchLongPrefix(&p, "selectivity=")) return false;
    *selectivity = readValue(&p);
    DISPLAYOUTLEVEL(4, "legacy: selectivity=%u\n", *selectivity);
    return *p == '\0';
}

// Starts from default parameters, so unlike parseVornParams nothing the caller stored beforehand
// survives, even when the text is refused.
bool parseCoverArgs(const char* text, CoverParams* params) {
    *params = CoverParams{};
    const char* p = text;
    for (;;) {
        if (matchLongPrefix(&p, "k=")) {
            params->k = readValue(&p);
        } else if (matchLongPrefix(&p, "d=")) {
            params->d = readValue(&p);
        } else if (matchLongPrefix(&p, "steps=")) {
            params->steps = readValue(&p);
        } else if (matchLongPrefix(&p, "split=")) {
            // Given as a percentage and stored as a fraction: "split=75" becomes 0.75.
            params->splitPoint = double(readValue(&p)) / 100.0;
        } else if (matchLongPrefix(&p, "shrink")) {
            // This prefix has no '=' because the value is optional. "shrink" alone leaves the
            // regression at 1, "shrink=5" sets it to 5, and "shrinkx" stops on the 'x' and is
            // refused after the loop.
            params->shrinkDict = 1;
            params->shrinkDictMaxRegression = 1;
            if (*p == '=') {
                p++;
                params->shrinkDictMaxRegression = readValue(&p);
            }
        } else {
            return false;
        }
        if (*p != ',') break;
        p++;
    }
    if (*p != '\0') return false;
    DISPLAYOUTLEVEL(4, "cover: k=%u\nd=%u\nsteps=%u\nsplit=%u\nshrink%u\n", params->k, params->d, params->steps,
                    unsigned(params->splitPoint * 100), params->shrinkDictMaxRegression);
    return true;
}

// Same grammar and same reset to defaults as parseCoverArgs, with the additional items "f=" and
// "accel=".
bool parseFastCoverArgs(const char* text, FastCoverParams* params) {
    *params = FastCoverParams{};
    const char* p = text;
    for (;;) {
        if (matchLongPrefix(&p, "k=")) {
            params->k = readValue(&p);
        } else if (matchLongPrefix(&p, "d=")) {
            params->d = readValue(&p);
        } else if (matchLongPrefix(&p, "f=")) {
            params->f = readValue(&p);
        } else if (matchLongPrefix(&p, "steps=")) {
            params->steps = readValue(&p);
        } else if (matchLongPrefix(&p, "accel=")) {
            params->accel = readValue(&p);
        } else if (matchLongPrefix(&p, "split=")) {
            params->splitPoint = double(readValue(&p)) / 100.0;
        } else if (matchLongPrefix(&p, "shrink")) {
            params->shrinkDict = 1;
            params->shrinkDictMaxRegression = 1;
            if (*p == '=') {
                p++;
                params->shrinkDictMaxRegression = readValue(&p);
            }
        } else {
            return false;
        }
        if (*p != ',') break;
        p++;
    }
    // Trailing text is refused before the values are displayed, so only an accepted list is shown.
    if (*p != '\0') return false;
    DISPLAYOUTLEVEL(4, "cover: k=%u\nd=%u\nf=%u\nsteps=%u\nsplit=%u\naccel=%u\nshrink=%u\n", params->k,
                    params->d, params->f, params->steps, unsigned(params->splitPoint * 100), params->accel,
                    params->shrinkDictMaxRegression);
    return true;
}

// Reads a level with the number syntax of parseUnsignedArg plus an optional sign, but reports
// problems through the status instead of ending the process, leaving the reaction to the caller.
// *level is written only when the result is envLevelOk.
EnvLevelStatus parseEnvLevel(const char* text, int* level) {
    const char* p = text;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
    }
    // At least one digit is required after the sign, so an empty text, "-" and a bare "K" are all
    // envLevelNotInteger.
    if (!isDigit(*p)) return envLevelNotInteger;
    unsigned value = 0;
    while (isDigit(*p)) {
        // Overflow is reported as soon as it is met, so an overlong number followed by other text
        // counts as too large, not as a non-integer.
        if (value > 429496728u) return envLevelTooLarge;
        value = value * 10 + unsigned(*p - '0');
        p++;
    }
    if (*p == 'K' || *p == 'M') {
        if (*p == 'K') {
            if (value > (UINT_MAX >> 10)) return envLevelTooLarge;
            value <<= 10;
        } else {
            if (value > (UINT_MAX >> 20)) return envLevelTooLarge;
            value <<= 20;
        }
        p++;
        if (*p == 'i') p++;
        if (*p == 'B') p++;
    }
    // The whole text must be used: "3x" and "3 " are refused rather than read as 3.
    if (*p != '\0') return envLevelNotInteger;
    // Clamping to INT_MAX before the sign is applied keeps the negation in range, since -INT_MAX
    // is always a valid int. "-3000000000" gives -2147483647.
    int const magnitude = value > unsigned(INT_MAX) ? INT_MAX : int(value);
    *level = negative ? -magnitude : magnitude;
    return envLevelOk;
}

void printVersionBanner() {
    // The bit count is the pointer width of the build, for example 8 bytes * 8 = 64.
    DISPLAYOUT("*** %s %i-bits %s, by %s ***\n", CLI_NAME, int(sizeof(void*) * 8), VORN_VERSION_STRING, CLI_AUTHOR);
}

void printUsage(const char* programName) {
    DISPLAYOUT("Usage : \n");
    DISPLAYOUT("      %s [args] [FILE(s)] [-o file] \n", programName);
    DISPLAYOUT("\n");
    DISPLAYOUT("FILE    : a filename \n");
    DISPLAYOUT("          with no FILE, or when FILE is - , read standard input\n");
    DISPLAYOUT("Arguments : \n");
    DISPLAYOUT(" -#     : # compression level (1-%d, default: %d) \n", CLI_LEVEL_MAX, CLI_LEVEL_DEFAULT);
    DISPLAYOUT(" -d     : decompression \n");
    DISPLAYOUT(" -D file: use `file` as Dictionary \n");
    DISPLAYOUT(" -o file: result stored into `file` (only if 1 input file) \n");
    DISPLAYOUT(" -f     : overwrite output without prompting and (de)compress links \n");
    DISPLAYOUT("--rm    : remove source file(s) after successful de/compression \n");
    DISPLAYOUT(" -k     : preserve source file(s) (default) \n");
    DISPLAYOUT(" -h/-H  : display help/long help and exit \n");
}

// Returns 1 so that the caller can pass it on as a failure status. The usage text is added only
// from display level 2 up; at level 1 just the one-line message remains.
int badUsage(const char* programName) {
    DISPLAYOUTLEVEL(1, "Incorrect parameters\n");
    if (displayLevel >= 2) printUsage(programName);
    return 1;
}

// Prints the banner and the short usage first, then the options that the short usage leaves out.
// Returns 0, because asking for help is not an error, in contrast to badUsage.
int printLongHelp(const char* programName) {
    printVersionBanner();
    printUsage(programName);
    DISPLAYOUT("\n");
    DISPLAYOUT("Advanced arguments : \n");
    DISPLAYOUT(" -V     : display Version number and exit \n");
    DISPLAYOUT(" -v     : verbose mode; specify multiple times to increase verbosity\n");
    DISPLAYOUT(" -q     : suppress warnings; specify twice to suppress errors too\n");
    DISPLAYOUT(" -c     : force write to standard output, even if it is the console\n");
    DISPLAYOUT(" -l     : print information about vorn compressed files \n");
    DISPLAYOUT("--exclude-compressed:  only compress files that are not previously compressed \n");
    DISPLAYOUT("--ultra : enable levels beyond %i, up to %i (requires more memory)\n", CLI_LEVEL_MAX,
               CLI_LEVEL_ULTRA_MAX);
    DISPLAYOUT("--long[=#]: enable long distance matching with given window log (default: %u)\n",
               CLI_LONG_WINDOWLOG_DEFAULT);
    DISPLAYOUT("--fast[=#]: switch to very fast compression levels (default: %u)\n", CLI_FAST_LEVEL_DEFAULT);
    DISPLAYOUT("--adapt : dynamically adapt compression level to I/O conditions \n");
    DISPLAYOUT("--stream-size=# : optimize compression parameters for streaming input of given number of bytes \n");
    DISPLAYOUT("--size-hint=# optimize compression parameters for streaming input of approximately this size\n");
    DISPLAYOUT("--target-compressed-block-size=# : make compressed block near targeted size \n");
    DISPLAYOUT(" -T#    : spawns # compression threads (default: 1, 0==# cores) \n");
    // -B is described three times in this text, as its meaning depends on the operation: job size
    // here, block size with --rsyncable, and independent block size for benchmarks. Keep the
    // entries in step when changing one.
    DISPLAYOUT(" -B#    : select size of each job (default: 0==automatic) \n");
    DISPLAYOUT("--rsyncable : compress using a rsync-friendly method (-B sets block size) \n");
    DISPLAYOUT("--no-dictID : don't write dictID into header (dictionary compression)\n");
    DISPLAYOUT("--[no-]check : integrity check (default: enabled) \n");
    DISPLAYOUT("--[no-]compress-literals : force (un)compressed literals \n");
    DISPLAYOUT(" -r     : operate recursively on directories \n");
    DISPLAYOUT("--output-dir-flat[=directory]: all resulting files stored into `directory`. \n");
    DISPLAYOUT("--format=vorn : compress files to the .vrn format (default) \n");
    DISPLAYOUT("--test  : test compressed file integrity \n");
    DISPLAYOUT("--[no-]sparse : sparse mode (default: enabled on file, disabled on stdout)\n");
    DISPLAYOUT(" -M#    : Set a memory usage limit for decompression \n");
    DISPLAYOUT("--no-progress : do not display the progress bar \n");
    DISPLAYOUT("--      : All arguments after \"--\" are treated as files \n");
    DISPLAYOUT("\n");
    DISPLAYOUT("Dictionary builder : \n");
    DISPLAYOUT("--train ## : create a dictionary from a training set of files \n");
    DISPLAYOUT("--train-cover[=k=#,d=#,steps=#,split=#,shrink[=#]] : use the cover algorithm with optional args\n");
    DISPLAYOUT("--train-fastcover[=k=#,d=#,f=#,steps=#,split=#,accel=#,shrink[=#]] : use the fast cover "
               "algorithm with optional args\n");
    DISPLAYOUT("--train-legacy[=s=#] : use the legacy algorithm with selectivity (default: %u)\n",
               CLI_LEGACY_SELECTIVITY_DEFAULT);
    // The same -o as in the short usage, listed again because dictionary training has a default
    // output name.
    DISPLAYOUT(" -o file : `file` is dictionary name (default: %s) \n", CLI_DICT_NAME_DEFAULT);
    DISPLAYOUT("--maxdict=# : limit dictionary to specified size (default: %u) \n", CLI_MAXDICT_DEFAULT);
    DISPLAYOUT("--dictID=# : force dictionary ID to specified value (default: random)\n");
    DISPLAYOUT("\n");
    DISPLAYOUT("Benchmark arguments : \n");
    DISPLAYOUT(" -b#    : benchmark file(s), using # compression level (default: %d) \n", CLI_LEVEL_DEFAULT);
    DISPLAYOUT(" -e#    : test all compression levels from -bX to # (default: 1)\n");
    DISPLAYOUT(" -i#    : minimum evaluation time in seconds (default: 3s) \n");
    DISPLAYOUT(" -B#    : cut file into independent blocks of size # (default: no block)\n");
    DISPLAYOUT("--priority=rt : set process priority to real-time \n");
    return 0;
}
