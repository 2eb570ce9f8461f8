// cli_options - the option table of the command line and the rules applied before an operation:
// invocation names, the default-level variable, console rules, level ceiling, display level.
#include "cli_options.h"
#include "fileio/fio_common.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "display.h"

namespace {

// A plain range check works for any char value, including negative ones, which std::isdigit does
// not accept without a cast to unsigned char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Both pointers must be non-null, since strcmp has no null case. That is why prepareFileOperation
// tests outputName against nullptr before it calls this.
bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// A number of the command line used as a signed setting: values beyond the int range stay at
// its top instead of wrapping into negative ones.
int toSigned(unsigned v) { return v > unsigned(INT_MAX) ? INT_MAX : int(v); }

// Shared by the two places that detect a missing argument: another short option arriving too
// early, and the end of the command line.
const char* const kPendingArgumentError = "error : command must be followed by argument \n";

// Shared by the three cat-style names. displayLevel is a global and gets an absolute value here,
// so -v and -q read afterwards count from 1. The output is standard output, and consoleOutputOk is
// set along with it so that the terminal rule in prepareFileOperation does not object.
void setCatAlias(CliSettings& s) {
    s.operation = opDecompress;
    s.prefs->overwrite = 1;
    s.consoleOutputOk = true;
    s.keepSymlinks = true;
    s.outputName = stdoutMarker;
    displayLevel = 1;
}

// Keeps an output name that was already given. The default name goes in while outputName is still
// null, and a later -o simply replaces it, so the order of the two options does not matter.
void setTraining(CliSettings& s, DictAlgorithm algorithm) {
    s.operation = opTrain;
    s.trainAlgorithm = algorithm;
    if (s.outputName == nullptr) s.outputName = CLI_DICT_NAME_DEFAULT;
}

// Reached from the short option V. The extra lines depend on displayLevel at that moment, so v
// letters count when they come before V, not after it. The result 0 differs from CLI_CONTINUE,
// which makes parseCommandLine end the run with success.
int printVersionAndExit() {
    displayStream = stdout;
    printVersionBanner();
    if (displayLevel >= 3) DISPLAYOUT("*** supports: vorn\n");
    if (displayLevel >= 4) {
        DISPLAYOUT("_POSIX_C_SOURCE defined: %ldL\n", 200809L);
        DISPLAYOUT("_POSIX_VERSION defined: %ldL \n", 200809L);
        DISPLAYOUT("PLATFORM_POSIX_VERSION defined: %ldL\n", 200809L);
    }
    return 0;
}

// The argument state of the parser: which setting takes the next argument.
struct PendingState {
    // Set by "--". From then on an argument that begins with '-' is no longer read as an option.
    bool filesOnly = false;
    // Raised together with one of the nextIs flags below and cleared together with it once the
    // argument is taken. If it is still set at the end of the line, the command is incomplete. A
    // new option with a separate argument must set both flags and clear both in parseCommandLine.
    bool argumentPending = false;
    bool nextIsOutput = false;
    bool nextIsDictionary = false;
    bool nextIsOutputDir = false;
    bool nextIsMaxDict = false;
    bool nextIsDictID = false;
};

// longUnknown does not fail by itself: the caller retries the text as a short cluster.
// longBadUsage means that the name was recognised but its value was not acceptable.
enum LongResult { longApplied, longUnknown, longBadUsage };

// Applies a long option. Help and version end the run: *status then holds 0.
LongResult applyLongOption(CliSettings& s, PendingState& st, const char* arg, int* status) {
    // Exact names are compared first, then the names that carry a value. The caller presets
    // *status to CLI_CONTINUE, and only the help and version branches change it, so any other
    // value tells the caller to stop.
    FIO_Preferences& prefs = *s.prefs;
    if (same(arg, "--")) { st.filesOnly = true; return longApplied; }
    if (same(arg, "--list")) { s.operation = opList; return longApplied; }
    if (same(arg, "--compress")) { s.operation = opCompress; return longApplied; }
    if (same(arg, "--decompress") || same(arg, "--uncompress")) { s.operation = opDecompress; return longApplied; }
    if (same(arg, "--force")) {
        prefs.overwrite = 1;
        s.consoleOutputOk = true;
        s.keepSymlinks = true;
        return longApplied;
    }
    if (same(arg, "--version")) {
        displayStream = stdout;
        printVersionBanner();
        *status = 0;
        return longApplied;
    }
    if (same(arg, "--help")) {
        displayStream = stdout;
        *status = printLongHelp(s.programName);
        return longApplied;
    }
    if (same(arg, "--verbose")) { displayLevel++; return longApplied; }
    if (same(arg, "--quiet")) { displayLevel--; return longApplied; }
    if (same(arg, "--stdout")) {
        s.outputName = stdoutMarker;
        s.consoleOutputOk = true;
        // Lowers exactly level 2. A level already moved by -v or -q is left as it is.
        if (displayLevel == 2) displayLevel = 1;
        return longApplied;
    }
    if (same(arg, "--ultra")) { s.ultra = true; return longApplied; }
    if (same(arg, "--check")) { prefs.checksumFlag = 2; return longApplied; }
    if (same(arg, "--no-check")) { prefs.checksumFlag = 0; return longApplied; }
    if (same(arg, "--sparse")) { prefs.sparseMode = 2; return longApplied; }
    if (same(arg, "--no-sparse")) { prefs.sparseMode = 0; return longApplied; }
    if (same(arg, "--test")) { s.operation = opTest; return longApplied; }
    // The algorithm is left alone: it stays dictFastCover with its preset parameters unless a
    // --train-cover, --train-fastcover or --train-legacy option selects another.
    if (same(arg, "--train")) {
        s.operation = opTrain;
        if (s.outputName == nullptr) s.outputName = CLI_DICT_NAME_DEFAULT;
        return longApplied;
    }
    if (same(arg, "--no-dictID")) { prefs.dictIDFlag = 0; return longApplied; }
    if (same(arg, "--keep")) { prefs.removeSource = 0; return longApplied; }
    if (same(arg, "--rm")) { prefs.removeSource = 1; return longApplied; }
    if (same(arg, "--priority=rt")) { s.adv.realTimePriority = 1; return longApplied; }
    // The form with a separate argument. The directory arrives as the next command-line entry and
    // is stored by parseCommandLine; the form with '=' is handled further down.
    if (same(arg, "--output-dir-flat")) {
        st.nextIsOutputDir = true;
        st.argumentPending = true;
        return longApplied;
    }
    if (same(arg, "--adapt")) { s.adaptive = true; return longApplied; }
    // Zero workers can also come from -T0 or from the vornmt name. singleThread records that the
    // user asked for it by this option, so the two situations stay distinguishable.
    if (same(arg, "--single-thread")) {
        s.nbWorkers = 0;
        s.singleThread = true;
        return longApplied;
    }
    if (same(arg, "--format=vorn")) {
        prefs.compressionFormat = vornFormat;
        s.suffix = ".vrn";
        return longApplied;
    }
    if (same(arg, "--rsyncable")) { s.rsyncable = true; return longApplied; }
    if (same(arg, "--compress-literals")) { s.literalMode = 1; return longApplied; }
    if (same(arg, "--no-compress-literals")) { s.literalMode = 2; return longApplied; }
    if (same(arg, "--no-progress")) { g_fioNoProgress = true; return longApplied; }
    if (same(arg, "--exclude-compressed")) { prefs.excludeCompressed = 1; return longApplied; }
    if (same(arg, "--maxdict")) {
        st.nextIsMaxDict = true;
        st.argumentPending = true;
        return longApplied;
    }
    if (same(arg, "--dictID")) {
        st.nextIsDictID = true;
        st.argumentPending = true;
        return longApplied;
    }

    // Options that carry a value after their name.
    const char* p = arg;
    // matchLongPrefix moves p only on a match, so one cursor can be tried against each name in
    // turn. After a match p stands right behind the name: at the end of the text, at '=', or at
    // the value when the prefix itself included the '='.
    if (matchLongPrefix(&p, "--train-cover")) {
        setTraining(s, dictCover);
        // Without a list the parameters return to the struct's own defaults, which discards values
        // from an earlier --train-cover=.
        if (*p == '\0') { s.cover = CoverParams{}; return longApplied; }
        if (*p != '=' || !parseCoverArgs(p + 1, &s.cover)) return longBadUsage;
        return longApplied;
    }
    if (matchLongPrefix(&p, "--train-fastcover")) {
        setTraining(s, dictFastCover);
        // These are the struct's own defaults, not the values of defaultFastCoverParams() that a
        // plain --train works with.
        if (*p == '\0') { s.fastCover = FastCoverParams{}; return longApplied; }
        if (*p != '=' || !parseFastCoverArgs(p + 1, &s.fastCover)) return longBadUsage;
        return longApplied;
    }
    if (matchLongPrefix(&p, "--train-legacy")) {
        setTraining(s, dictLegacy);
        if (*p == '\0') return longApplied;
        if (*p != '=' || !parseLegacyArgs(p + 1, &s.legacySelectivity)) return longBadUsage;
        return longApplied;
    }
    if (matchLongPrefix(&p, "--threads=")) { s.nbWorkers = parseUnsignedArg(&p); return longApplied; }
    // Three spellings of one setting. The || chain stops at the first match, so p is advanced
    // once.
    if (matchLongPrefix(&p, "--memlimit=") || matchLongPrefix(&p, "--memory=") ||
        matchLongPrefix(&p, "--memlimit-decompress=")) {
        s.memLimit = parseUnsignedArg(&p);
        return longApplied;
    }
    if (matchLongPrefix(&p, "--block-size=")) { s.blockSize = parseUnsignedArg(&p); return longApplied; }
    if (matchLongPrefix(&p, "--maxdict=")) { s.maxDictSize = parseUnsignedArg(&p); return longApplied; }
    if (matchLongPrefix(&p, "--dictID=")) { s.dictID = parseUnsignedArg(&p); return longApplied; }
    if (matchLongPrefix(&p, "--vorn=")) return parseVornParams(p, &s.cparams) ? longApplied : longBadUsage;
    if (matchLongPrefix(&p, "--stream-size=")) { s.streamSrcSize = parseUnsignedArg(&p); return longApplied; }
    if (matchLongPrefix(&p, "--target-compressed-block-size=")) {
        s.targetCBlockSize = parseUnsignedArg(&p);
        return longApplied;
    }
    if (matchLongPrefix(&p, "--size-hint=")) { s.srcSizeHint = parseUnsignedArg(&p); return longApplied; }
    if (matchLongPrefix(&p, "--output-dir-flat=")) {
        if (*p == '\0') return longBadUsage;  // an empty directory would put every output under "/"
        s.outputDir = p;
        return longApplied;
    }
    if (matchLongPrefix(&p, "--adapt=")) {
        s.adaptive = true;
        return parseAdaptLimits(p, &s.adaptMin, &s.adaptMax) ? longApplied : longBadUsage;
    }
    if (matchLongPrefix(&p, "--long")) {
        // Stays 0 for a bare --long, which means that no window size was requested here.
        unsigned windowLog = 0;
        if (*p == '=') {
            p++;
            windowLog = parseUnsignedArg(&p);
        } else if (*p != '\0') {
            return longBadUsage;
        }
        s.longMode = true;
        // A window size that is already set, for example by an earlier --vorn= list, takes
        // precedence over the one given here.
        if (s.cparams.windowLog == 0) s.cparams.windowLog = windowLog;
        return longApplied;
    }
    // Fast levels are stored as negative numbers: --fast=5 gives level -5. Zero is refused because
    // it would not name a fast level. The clamp to 131072 comes before the conversion to int, so
    // the negation cannot overflow and the result never falls below CLI_LEVEL_FAST_MIN.
    if (matchLongPrefix(&p, "--fast")) {
        if (*p == '\0') {
            s.cLevel = -1;
            return longApplied;
        }
        if (*p != '=') return longBadUsage;
        p++;
        unsigned fast = parseUnsignedArg(&p);
        if (fast == 0) return longBadUsage;
        if (fast > unsigned(-CLI_LEVEL_FAST_MIN)) fast = unsigned(-CLI_LEVEL_FAST_MIN);
        s.cLevel = -int(fast);
        s.dictCLevel = s.cLevel;
        return longApplied;
    }
    return longUnknown;
}

// Reads a cluster of short options, starting at its first letter.
int applyShortOptions(CliSettings& s, PendingState& st, const char* p) {
    // Letters are handled from left to right and numbers are read in place, so "-b1e5" selects the
    // benchmark, sets the first level to 1 and the last level to 5. Settings made before a failing
    // letter remain, but the returned status ends the run.
    FIO_Preferences& prefs = *s.prefs;
    while (*p != '\0') {
        // An option with a separate argument must be the last letter of its cluster: "-fo out"
        // works, while "-of out" stops at f because o is still waiting. The same check catches "-o
        // -v".
        if (st.argumentPending) {
            DISPLAYOUT("%s", kPendingArgumentError);  // at every display level
            return 1;
        }
        // Bare digits are a compression level, also used for training. parseUnsignedArg consumes
        // at least the one digit seen here, so the loop always makes progress.
        if (isDigit(*p)) {
            s.cLevel = toSigned(parseUnsignedArg(&p));
            s.dictCLevel = s.cLevel;
            continue;
        }
        // p moves past the letter before the switch, so the cases that take a number find it
        // directly at p.
        char const letter = *p++;
        switch (letter) {
        case 'V': return printVersionAndExit();
        case 'h':
        case 'H':
            displayStream = stdout;
            return printLongHelp(s.programName);
        case 'z': s.operation = opCompress; break;
        // Within a benchmark this selects the mode and does not replace the operation. "-bd" and
        // "-db" both end as opBench with benchMode 1, because b sets the operation again in the
        // second case.
        case 'd':
            s.adv.benchMode = 1;
            if (s.operation != opBench) s.operation = opDecompress;
            break;
        case 'c':
            s.outputName = stdoutMarker;
            s.consoleOutputOk = true;
            break;
        case 'f':
            prefs.overwrite = 1;
            s.consoleOutputOk = true;
            s.keepSymlinks = true;
            break;
        case 'v': displayLevel++; break;
        case 'q': displayLevel--; break;
        case 'k': prefs.removeSource = 0; break;
        case 'C': prefs.checksumFlag = 2; break;
        case 't': s.operation = opTest; break;
        case 'l': s.operation = opList; break;
        case 'b': s.operation = opBench; break;
        case 'r': s.recursive = true; break;
        case 'o':
            st.nextIsOutput = true;
            st.argumentPending = true;
            break;
        case 'D':
            st.nextIsDictionary = true;
            st.argumentPending = true;
            break;
        case 'e': s.lastBenchLevel = toSigned(parseUnsignedArg(&p)); break;
        case 'i': s.adv.evalSeconds = toSigned(parseUnsignedArg(&p)); break;
        case 'B': s.blockSize = parseUnsignedArg(&p); break;
        case 'M': s.memLimit = parseUnsignedArg(&p); break;
        case 'T': s.nbWorkers = parseUnsignedArg(&p); break;
        case 'S': s.benchSeparateFiles = true; break;
        // The argument is a percentage: -P50 stores 0.5.
        case 'P': s.compressibility = double(parseUnsignedArg(&p)) / 100.0; break;
        // One letter with two meanings, decided by the next character: "-p3" stores 3 as the extra
        // parameter, a "-p" without a digit asks for a pause at exit.
        case 'p':
            if (isDigit(*p)) {
                s.adv.extraParam = toSigned(parseUnsignedArg(&p));
            } else {
                s.pauseAtExit = true;
            }
            break;
        case 's': s.legacySelectivity = parseUnsignedArg(&p); break;
        default: return badUsage(s.programName);
        }
    }
    return CLI_CONTINUE;
}

}  // namespace

// Handles both separators one after the other, so "C:\bin\vorn.exe" becomes "vorn.exe" and "a/b\c"
// becomes "c". The result points into argv0 or to a literal; nothing is allocated. A path that
// ends in a separator gives an empty name.
const char* programBaseName(const char* argv0) {
    if (argv0 == nullptr) return "vorn";
    const char* name = argv0;
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    if (const char* backslash = std::strrchr(name, '\\')) name = backslash + 1;
    return name;
}

// Accepting '.' lets a name with an extension, such as "unvorn.exe", select the same defaults.
// Requiring the end or a dot keeps a short alias from matching a longer name: "gzip" does not
// match "gzipped". Reading programName[n] stays within the string because strncmp has already
// confirmed n equal characters.
bool invokedAs(const char* programName, const char* alias) {
    size_t const n = std::strlen(alias);
    return std::strncmp(programName, alias, n) == 0 && (programName[n] == '\0' || programName[n] == '.');
}

// The aliases differ from each other, and invokedAs compares up to the end or a dot, so at most
// one branch applies. What it sets are defaults: options parsed afterwards overwrite the same
// fields, for example -k undoes removeSource. s.prefs and s.programName must be set before the
// call.
void applyInvocationName(CliSettings& s) {
    FIO_Preferences& prefs = *s.prefs;
    const char* name = s.programName;
    if (invokedAs(name, "vornmt")) s.nbWorkers = 0;
    if (invokedAs(name, "vorncat")) setCatAlias(s);
    if (invokedAs(name, "unvorn")) s.operation = opDecompress;
    if (invokedAs(name, "zcat")) setCatAlias(s);
    if (invokedAs(name, "gzip")) {
        prefs.compressionFormat = gzipFormat;
        s.suffix = ".gz";
        prefs.removeSource = 1;
    }
    if (invokedAs(name, "gunzip")) {
        s.operation = opDecompress;
        prefs.removeSource = 1;
    }
    if (invokedAs(name, "gzcat")) setCatAlias(s);
    if (invokedAs(name, "lzma")) {
        prefs.compressionFormat = lzmaFormat;
        s.suffix = ".lzma";
        prefs.removeSource = 1;
    }
    if (invokedAs(name, "unlzma")) {
        s.operation = opDecompress;
        prefs.removeSource = 1;
        prefs.compressionFormat = lzmaFormat;
    }
    if (invokedAs(name, "xz")) {
        prefs.compressionFormat = xzFormat;
        s.suffix = ".xz";
        prefs.removeSource = 1;
    }
    if (invokedAs(name, "unxz")) {
        s.operation = opDecompress;
        prefs.removeSource = 1;
        prefs.compressionFormat = xzFormat;
    }
    if (invokedAs(name, "qp7")) {
        prefs.compressionFormat = qp7Format;
        s.suffix = ".qp7";
    }
    if (invokedAs(name, "unqp7")) {
        s.operation = opDecompress;
        prefs.compressionFormat = qp7Format;
    }
}

// Writes the same cLevel as the command line, so whichever is applied later wins; call this before
// parseCommandLine if options are to take precedence. A rejected value leaves the level as it was.
// dictCLevel is not touched.
void applyEnvLevel(CliSettings& s, const char* value) {
    if (value == nullptr) return;
    int level = 0;
    switch (parseEnvLevel(value, &level)) {
    case envLevelOk: s.cLevel = level; break;
    case envLevelNotInteger:
        DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: not a valid integer value\n", "VORN_CLEVEL",
                     value);
        break;
    case envLevelTooLarge:
        DISPLAYLEVEL(2, "Ignore environment variable setting %s=%s: numeric value too large\n", "VORN_CLEVEL",
                     value);
        break;
    }
}

// Each argument passes a fixed sequence of tests: the special meanings of "-", then options, then
// the argument an earlier option is waiting for, and finally a file name. The state that spans
// arguments lives in st, the results in s. Parsing stops at the first status other than
// CLI_CONTINUE, with the settings read so far left in s.
int parseCommandLine(CliSettings& s, int argc, const char* const* argv) {
    PendingState st;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg == nullptr) continue;

        // "-" right after -o is the output argument: standard output. (Read as the input
        // instead, it would leave -o to take the next name, and a file meant as an input would
        // be overwritten.)
        if (!st.filesOnly && st.nextIsOutput && same(arg, "-")) {
            s.outputName = stdoutMarker;
            st.nextIsOutput = false;
            st.argumentPending = false;
            continue;
        }

        // A lone "-" first on the line: standard input to standard output.
        if (!st.filesOnly && same(arg, "-") && s.nameCount == 0) {
            s.names[0] = stdinMarker;
            s.nameCount = 1;
            s.outputName = stdoutMarker;
            if (displayLevel == 2) displayLevel = 1;
            continue;
        }

        if (!st.filesOnly && arg[0] == '-') {
            if (arg[1] == '-') {
                int status = CLI_CONTINUE;
                // The continue statements in this switch move on to the next argument, whereas the
                // break for longUnknown only leaves the switch and falls through to the
                // short-option reader.
                switch (applyLongOption(s, st, arg, &status)) {
                case longApplied:
                    if (status != CLI_CONTINUE) return status;
                    continue;
                case longBadUsage: return badUsage(s.programName);
                case longUnknown: break;  // read as a cluster: its first letter '-' is bad usage
                }
            }
            int const status = applyShortOptions(s, st, arg + 1);
            if (status != CLI_CONTINUE) return status;
            continue;
        }

        // Numeric arguments accept the usual suffixes: "--maxdict 100K" stores 102400.
        if (!st.filesOnly && (st.nextIsMaxDict || st.nextIsDictID)) {
            const char* p = arg;
            unsigned const value = parseUnsignedArg(&p);
            if (st.nextIsMaxDict) {
                s.maxDictSize = value;
                st.nextIsMaxDict = false;
            } else {
                s.dictID = value;
                st.nextIsDictID = false;
            }
            st.argumentPending = false;
            continue;
        }

        if (st.nextIsDictionary) {
            s.dictFileName = arg;
            st.nextIsDictionary = false;
            st.argumentPending = false;
            continue;
        }
        if (st.nextIsOutput) {
            // A "-" gets this far only after "--", since the earlier test handles it while options
            // are still recognised. Both routes give standard output.
            s.outputName = same(arg, "-") ? stdoutMarker : arg;
            st.nextIsOutput = false;
            st.argumentPending = false;
            continue;
        }
        if (st.nextIsOutputDir) {
            // Output names are the directory, a '/' and the file part: an empty directory would
            // write every result into the root directory.
            if (arg[0] == '\0') return badUsage(s.programName);
            s.outputDir = arg;
            st.nextIsOutputDir = false;
            st.argumentPending = false;
            continue;
        }
        // The first name replaces the preset stdinMarker in entry 0. An argument adds at most one
        // name, so an array of argc entries cannot overflow.
        s.names[s.nameCount++] = arg;
    }
    if (st.argumentPending) {
        DISPLAYOUT("%s", kPendingArgumentError);  // at every display level
        return 1;
    }
    return CLI_CONTINUE;
}

// Runs after parsing and turns the settings into file preferences. The order matters: the input
// and output are settled first, because the console rules and the display level depend on them,
// and the level ceiling is applied before the adaptive limits.
int prepareFileOperation(CliSettings& s, bool stdinIsConsole, bool stdoutIsConsole) {
    FIO_Preferences& prefs = *s.prefs;
    // With no names given the count becomes 1, which exposes the preset entry 0 and makes standard
    // input the source.
    if (s.nameCount == 0) s.nameCount = 1;  // entry 0 is stdinMarker
    bool const fromStdin = same(s.names[0], stdinMarker);

    // Testing must not delete its input, so removeSource is cleared even if --rm or an alias had
    // set it. The output name is replaced as well, whatever -o said.
    if (s.operation == opTest) {
        prefs.testMode = 1;
        prefs.removeSource = 0;
        if (fromStdin && stdinIsConsole) return badUsage(s.programName);
        s.outputName = "/dev/null";
    } else {
        if (fromStdin && stdinIsConsole) return badUsage(s.programName);
        if (fromStdin && s.outputName == nullptr) s.outputName = stdoutMarker;
        // Compressed data is never written to a terminal unless asked for.
        if (s.outputName != nullptr && same(s.outputName, stdoutMarker) && stdoutIsConsole && fromStdin &&
            !s.consoleOutputOk && s.operation != opDecompress)
            return badUsage(s.programName);
    }

    // Caps only the top: level 22 without --ultra becomes 19, while negative fast levels pass
    // unchanged.
    int const maxLevel = s.ultra ? CLI_LEVEL_ULTRA_MAX : CLI_LEVEL_MAX;
    if (s.cLevel > maxLevel) {
        s.cLevel = maxLevel;
        DISPLAYOUTLEVEL(2, "Warning : compression level higher than max, reduced to %i \n", maxLevel);
    }

    bool const stdinToStdout = fromStdin && s.outputName != nullptr && same(s.outputName, stdoutMarker);
    // Placed after the level warning so that the warning is still judged at the original level.
    // Only the default-like level 2 is lowered; a level changed by -v or -q stays. The copy into
    // g_fioDisplayLevel has to follow, or file processing would work with the old value.
    if (displayLevel == 2 && (stdinToStdout || s.nameCount > 1)) displayLevel = 1;
    g_fioDisplayLevel = displayLevel;

    if (s.operation == opCompress) {
        prefs.nbWorkers = toSigned(s.nbWorkers);
        if (s.nbWorkers == 0 && s.blockSize != 0)
            DISPLAYLEVEL(2, "Setting block size is useless in single-thread mode \n");
        prefs.blockSize = toSigned(s.blockSize);
        // PARAM_UNSET marks "not given", so an explicit 0 still reaches the preferences. The
        // bucket size and hash rate below follow the same rule and otherwise keep the value
        // already in prefs.
        if (s.cparams.overlapLog != PARAM_UNSET) {
            if (s.cparams.overlapLog != 0 && prefs.nbWorkers == 0 && g_fioDisplayLevel >= 2)
                DISPLAY("Setting overlapLog is useless in single-thread mode \n");
            prefs.overlapLog = s.cparams.overlapLog;
        }
        if (s.cparams.ldmBucketSizeLog != PARAM_UNSET) prefs.ldmBucketSizeLog = s.cparams.ldmBucketSizeLog;
        if (s.cparams.ldmHashRateLog != PARAM_UNSET) prefs.ldmHashRateLog = s.cparams.ldmHashRateLog;
        prefs.ldmMinMatch = toSigned(s.cparams.ldmMinMatch);
        prefs.ldmFlag = s.longMode ? 1 : 0;
        prefs.ldmHashLog = toSigned(s.cparams.ldmHashLog);
        // The default of one worker passes; -T0 and --single-thread do not. cliFatal does not
        // return, so the assignments below run only for a valid combination.
        if (s.adaptive && prefs.nbWorkers == 0)
            cliFatal(1, "Adaptive mode is not compatible with single thread mode \n");
        prefs.adaptiveMode = s.adaptive ? 1 : 0;
        prefs.adaptMinLevel = s.adaptMin;
        prefs.adaptMaxLevel = s.adaptMax;
        if (!s.adaptive && s.rsyncable && prefs.nbWorkers == 0)
            cliFatal(1, "Rsyncable mode is not compatible with single thread mode \n");
        prefs.srcSizeHint = toSigned(s.srcSizeHint);  // negative as a signed number: 2147483647
        prefs.rsyncable = s.rsyncable ? 1 : 0;
        prefs.streamSrcSize = int32_t(s.streamSrcSize);
        prefs.targetCBlockSize = int32_t(s.targetCBlockSize);
        prefs.literalCompressionMode = s.literalMode;
        // Brings the starting level inside the adaptive range: with a minimum of 5, level 3 starts
        // at 5. The default limits, -131072 and 22, leave an ordinary level unchanged.
        if (s.cLevel < s.adaptMin) s.cLevel = s.adaptMin;
        if (s.cLevel > s.adaptMax) s.cLevel = s.adaptMax;
    } else {
        // An explicit memory limit wins. Otherwise it follows the window size: windowLog 30 gives
        // 1073741824, and 31 or more gives 2147483647. With neither given, the limit is 134217728,
        // the same as windowLog 27.
        unsigned limit = s.memLimit;
        if (limit == 0) {
            unsigned const windowLog = s.cparams.windowLog;
            if (windowLog == 0) {
                limit = 134217728u;
            } else {
                // 2^windowLog, kept within the signed 32-bit field (and no shift past the word).
                limit = windowLog >= 31 ? unsigned(INT_MAX) : (1u << windowLog);
            }
        }
        // The field is signed, so a limit of 3000M, which is 3145728000, is stored as 2147483647.
        prefs.memLimit = toSigned(limit);
    }
    return CLI_CONTINUE;
}

// Both ends are capped at 22 whether or not --ultra was given. The preset lastBenchLevel lies far
// below any level, so without an end level the range collapses to the first: level 5 gives 5 to 5.
// An end of 30 with start 1 gives 1 to 22.
void benchLevelRange(const CliSettings& s, int* first, int* last) {
    *first = s.cLevel < CLI_LEVEL_ULTRA_MAX ? s.cLevel : CLI_LEVEL_ULTRA_MAX;
    *last = s.lastBenchLevel < CLI_LEVEL_ULTRA_MAX ? s.lastBenchLevel : CLI_LEVEL_ULTRA_MAX;
    if (*last < *first) *last = *first;
}

// Call after parsing. Mode, duration, priority and the extra parameter are absent here because the
// option readers write them straight into s.adv. The two PARAM_UNSET checks keep the defaults in
// s.adv when nothing was given.
void fillBenchParams(CliSettings& s) {
    BENCH_AdvancedParams& adv = s.adv;
    adv.blockSize = toSigned(s.blockSize);
    adv.nbWorkers = toSigned(s.nbWorkers);
    adv.ldmFlag = s.longMode ? 1 : 0;
    adv.ldmMinMatch = toSigned(s.cparams.ldmMinMatch);
    adv.ldmHashLog = toSigned(s.cparams.ldmHashLog);
    if (s.cparams.ldmBucketSizeLog != PARAM_UNSET) adv.ldmBucketSizeLog = s.cparams.ldmBucketSizeLog;
    if (s.cparams.ldmHashRateLog != PARAM_UNSET) adv.ldmHashRateLog = s.cparams.ldmHashRateLog;
    adv.literalCompressionMode = s.literalMode;
}

VORN_LevelParams levelParamsOf(const CliSettings& s) {
    // Value-initialised, so a field that is not assigned below is zero, not indeterminate.
    VORN_LevelParams p{};
    p.windowLog = s.cparams.windowLog;
    p.chainLog = s.cparams.chainLog;
    p.hashLog = s.cparams.hashLog;
    p.searchLog = s.cparams.searchLog;
    p.minMatch = s.cparams.minMatch;
    p.targetLength = s.cparams.targetLength;
    // The enumeration holds 0 .. 15; any larger request stays out of bounds for the library's check.
    p.strategy = VORN_Strategy(s.cparams.strategy > 15 ? 15 : s.cparams.strategy);
    return p;
}

// Uses dictCLevel, not cLevel, so a level from the environment variable does not reach the
// trainers. Repeated -q can push displayLevel below zero; without the test, -1 would turn into the
// unsigned value 4294967295 and ask for maximum verbosity.
FinalizeParams finalizeParamsOf(const CliSettings& s) {
    FinalizeParams f;
    f.compressionLevel = s.dictCLevel;
    f.verbosity = displayLevel > 0 ? unsigned(displayLevel) : 0u;
    f.dictID = s.dictID;
    return f;
}

// The message is passed as an argument to "%s", so a percent sign in it is printed and not read as
// a format directive.
void cliFatal(int code, const char* message) { FIO_fatal(code, "%s", message); }
