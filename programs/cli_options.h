// cli_options.h - the front end's settings, invocation names, option table and the rules applied
// before an operation runs (console, level ceiling, display level, preferences).
#pragma once

#include "bench.h"
#include "cli_args.h"
#include "fileio/fileio.h"
#include "train_driver.h"
#include "vorn.h"

enum CliOperation { opCompress, opDecompress, opTest, opBench, opTrain, opList };
enum DictAlgorithm { dictCover, dictFastCover, dictLegacy };

// Returned by the steps below when the run goes on (any other value is the exit status).
inline constexpr int CLI_CONTINUE = -1;

// The fast-cover settings used by a plain --train.
inline FastCoverParams defaultFastCoverParams() {
    FastCoverParams p;
    p.d = 8;
    p.f = 20;
    p.steps = 4;
    p.splitPoint = 0.75;
    p.accel = 1;
    p.shrinkDictMaxRegression = 1;
    return p;
}

// Everything the command line decides. names must have room for one entry per argument
// (argc entries); entry 0 is preset to stdinMarker by the caller.
struct CliSettings {
    const char* programName = "vorn";
    CliOperation operation = opCompress;
    int cLevel = CLI_LEVEL_DEFAULT;
    int dictCLevel = CLI_LEVEL_DEFAULT;   // level handed to training
    int lastBenchLevel = -1000000000;     // below the first level: same as the first
    bool ultra = false;
    const char* outputName = nullptr;
    const char* dictFileName = nullptr;
    const char* outputDir = nullptr;
    const char** names = nullptr;
    unsigned nameCount = 0;
    bool consoleOutputOk = false;
    bool keepSymlinks = false;
    bool recursive = false;
    unsigned nbWorkers = 1;
    bool singleThread = false;
    unsigned memLimit = 0;
    unsigned blockSize = 0;
    bool longMode = false;
    bool adaptive = false;
    int adaptMin = CLI_LEVEL_FAST_MIN;
    int adaptMax = CLI_LEVEL_ULTRA_MAX;
    bool rsyncable = false;
    int literalMode = 0;  // 0 auto, 1 compressed, 2 uncompressed
    unsigned streamSrcSize = 0;
    unsigned targetCBlockSize = 0;
    unsigned srcSizeHint = 0;
    CompressionArgs cparams;
    DictAlgorithm trainAlgorithm = dictFastCover;
    unsigned maxDictSize = CLI_MAXDICT_DEFAULT;
    unsigned dictID = 0;
    unsigned legacySelectivity = CLI_LEGACY_SELECTIVITY_DEFAULT;
    CoverParams cover;
    FastCoverParams fastCover = defaultFastCoverParams();
    bool benchSeparateFiles = false;
    double compressibility = 0.5;
    bool pauseAtExit = false;
    const char* suffix = ".vrn";
    BENCH_AdvancedParams adv;
    FIO_Preferences* prefs = nullptr;
};

// The program name: the text after the last '/', then after the last '\\'.
const char* programBaseName(const char* argv0);
// True when programName begins with alias and the next character is the end or a '.'.
bool invokedAs(const char* programName, const char* alias);
// Applies the defaults that the invocation name selects (vornmt, vorncat, unvorn, ...).
void applyInvocationName(CliSettings& s);
// Applies the value of the default-level variable (nullptr: not set), with a note when ignored.
void applyEnvLevel(CliSettings& s, const char* value);

// Reads argv[1 .. argc-1]. Returns CLI_CONTINUE, or the exit status when the run ends here
// (help, version, bad usage, a missing option argument).
int parseCommandLine(CliSettings& s, int argc, const char* const* argv);

// Console rules, level ceiling, display level and preferences for compression, decompression
// and testing. Returns CLI_CONTINUE or the bad-usage status; adaptive or rsyncable mode without
// workers ends the process (status 1).
int prepareFileOperation(CliSettings& s, bool stdinIsConsole, bool stdoutIsConsole);

// The level range of a benchmark run.
void benchLevelRange(const CliSettings& s, int* first, int* last);
// Completes s.adv from the settings.
void fillBenchParams(CliSettings& s);
// The seven level parameters as the library takes them (0 = from the level).
VORN_LevelParams levelParamsOf(const CliSettings& s);
// The finalisation settings handed to every trainer.
FinalizeParams finalizeParamsOf(const CliSettings& s);

// Reports a fatal error the way file processing does and exits with code.
[[noreturn]] void cliFatal(int code, const char* message);
