// vorn_main - program entry: settings from the invocation name, VORN_CLEVEL and the arguments,
// then exactly one operation (list, benchmark, train, compress, decompress or test).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "bench.h"
#include "cli_options.h"
#include "cpu_cores.h"
#include "datagen.h"
#include "display.h"
#include "fileio/file_walk.h"
#include "fileio/fileio.h"
#include "fileio/fio_compress.h"
#include "fileio/fio_decompress.h"
#include "fileio/fio_list.h"
#include "train_driver.h"

namespace {

// Runs the command-line program from start to exit status. main allocates the preferences and the
// name list, fills a CliSettings record from the environment and the invocation name, and calls
// runFrontEnd, which parses the arguments and dispatches to one operation. The record is passed by
// reference through these steps, so dropping links, expanding directories or choosing a worker
// count changes what the operation sees. Status values travel back as int, and main releases the
// heap blocks only after the operation has ended.
constexpr size_t kSyntheticSize = 10000000;

// Benchmarks every level of the range, on synthetic data when no file was named. Returns 0, or 1
// when some run failed (its message is already written).
int runBenchmark(CliSettings& s) {
    int first = 0;
    int last = 0;
    benchLevelRange(s, &first, &last);
    if (first < last) DISPLAYLEVEL(3, "Benchmarking levels from %d to %d\n", first, last);
    fillBenchParams(s);
    VORN_LevelParams const params = levelParamsOf(s);
    bool failed = false;
    if (s.nameCount == 0) {
        // Both ends are included, and the buffer is allocated and filled afresh for each level.
        for (int level = first; level <= last; level++) {
            void* buffer = std::malloc(kSyntheticSize);
            if (buffer == nullptr) {
                DISPLAYLEVEL(1, "Error %i : ", 21);
                DISPLAYLEVEL(1, "not enough memory");
                DISPLAYLEVEL(1, " \n");
                failed = true;
                // A failed level does not stop the remaining ones; it only makes the final result
                // 1.
                continue;
            }
            DATAGEN_fill(buffer, kSyntheticSize, s.compressibility, 0.0, 0);
            char name[20];
            std::snprintf(name, sizeof name, "Synthetic %2u%%", unsigned(s.compressibility * 100));
            size_t const size = kSyntheticSize;
            // The whole buffer is passed as one item, so the address of size serves as a size
            // array of length 1. No dictionary is given in this mode.
            BENCH_Result const r =
                BENCH_runBuffer(buffer, size, &size, 1, level, &params, nullptr, 0, displayLevel, name, &s.adv);
            std::free(buffer);
            if (r.error != 0) failed = true;
        }
    } else if (s.benchSeparateFiles) {
        for (unsigned i = 0; i < s.nameCount; i++) {
            DISPLAYLEVEL(3, "Benchmarking %s \n", s.names[i]);
            for (int level = first; level <= last; level++) {
                // Passing s.names + i with a count of 1 presents a single file as a list, giving
                // one result per file and level; the branch below hands over all names together.
                BENCH_Result const r =
                    BENCH_runFiles(s.names + i, 1, s.dictFileName, level, &params, displayLevel, &s.adv);
                if (r.error != 0) failed = true;
            }
        }
    } else {
        for (int level = first; level <= last; level++) {
            BENCH_Result const r =
                BENCH_runFiles(s.names, s.nameCount, s.dictFileName, level, &params, displayLevel, &s.adv);
            if (r.error != 0) failed = true;
        }
    }
    return failed ? 1 : 0;
}

int runTraining(CliSettings& s) {
    FinalizeParams const finalize = finalizeParamsOf(s);
    switch (s.trainAlgorithm) {
    case dictLegacy: {
        LegacyParams legacy;
        legacy.selectivity = s.legacySelectivity;
        legacy.finalize = finalize;
        return DiB_trainFiles(s.outputName, s.maxDictSize, s.names, s.nameCount, s.blockSize, &legacy, nullptr,
                              nullptr, 0);
    }
    case dictCover: {
        s.cover.nbThreads = s.nbWorkers;
        s.cover.finalize = finalize;
        // A k or d of 0 counts as not chosen and asks for a search: k=200 with d=0 searches, while
        // k=200 with d=8 trains directly.
        int const optimize = (s.cover.k == 0 || s.cover.d == 0) ? 1 : 0;
        return DiB_trainFiles(s.outputName, s.maxDictSize, s.names, s.nameCount, s.blockSize, nullptr, &s.cover,
                              nullptr, optimize);
    }
    case dictFastCover:
    default: {
        s.fastCover.nbThreads = s.nbWorkers;
        s.fastCover.finalize = finalize;
        int const optimize = (s.fastCover.k == 0 || s.fastCover.d == 0) ? 1 : 0;
        return DiB_trainFiles(s.outputName, s.maxDictSize, s.names, s.nameCount, s.blockSize, nullptr, nullptr,
                              &s.fastCover, optimize);
    }
    }
}

// Compression, decompression and testing. A resource record that cannot be made (an operation
// missing from this build) is a failure.
int runFileOperation(CliSettings& s) {
    int const status = prepareFileOperation(s, isatty(STDIN_FILENO) != 0, isatty(STDOUT_FILENO) != 0);
    if (status != CLI_CONTINUE) return status;
    // Only one input with an explicit output name takes the single-file call; several inputs, or
    // no output name, go through the list call, which also receives the output directory.
    bool const oneNamedOutput = s.nameCount == 1 && s.outputName != nullptr;
    if (s.operation == opCompress) {
        VORN_LevelParams const params = levelParamsOf(s);
        FIO_CResources* ress = FIO_createCResources(s.prefs, s.dictFileName, s.cLevel, &params);
        if (ress == nullptr) return 1;
        int const result = oneNamedOutput
                               ? FIO_compressSourceFile(s.prefs, ress, s.outputName, s.names[0], s.cLevel)
                               : FIO_compressFileList(s.prefs, ress, s.names, s.nameCount, s.outputName,
                                                      s.outputDir, s.suffix, s.cLevel);
        FIO_freeCResources(ress);
        return result;
    }
    // Whatever is not compression ends up here, testing included; runFrontEnd has already sent
    // list, benchmark and training elsewhere.
    FIO_DResources* ress = FIO_createDResources(s.prefs, s.dictFileName);
    if (ress == nullptr) return 1;
    int const result = oneNamedOutput
                           ? FIO_decompressSourceFile(s.prefs, ress, s.outputName, s.names[0])
                           : FIO_decompressFileList(s.prefs, ress, s.names, s.nameCount, s.outputName, s.outputDir);
    FIO_freeDResources(ress);
    return result;
}

// Steps after the list of names is known: banner, worker count, links, directories, dispatch.
int runFrontEnd(CliSettings& s, int argc, const char* const* argv, const char*** expanded, char** storage) {
    int const status = parseCommandLine(s, argc, argv);
    if (status != CLI_CONTINUE) return status;

    if (displayLevel >= 3) printVersionBanner();

    // Must come before the dispatch, because runTraining also copies nbWorkers into the cover
    // trainers as their thread count.
    if (!s.singleThread && s.nbWorkers == 0) {
        s.nbWorkers = detectPhysicalCores();
        DISPLAYLEVEL(3, "Note: %d physical core(s) detected \n", int(s.nbWorkers));
    }

    if (!s.keepSymlinks && s.nameCount > 0) {
        s.nameCount = FIO_dropSymlinks(s.names, s.nameCount, 0);
        // Stops here because an emptied list would look like no names given, which runBenchmark
        // answers with synthetic data.
        if (s.nameCount == 0) return 1;
    }
    if (s.recursive && s.nameCount > 0) {
        unsigned count = s.nameCount;
        const char** list = FIO_expandDirectories(s.names, &count, s.keepSymlinks ? 1 : 0, storage);
        // A null result keeps the current names. Otherwise the list is also handed to main through
        // expanded, since s.names refers to it until the operation is over.
        if (list != nullptr) {
            *expanded = list;
            s.names = list;
            s.nameCount = count;
        }
    }

    switch (s.operation) {
    case opList: return FIO_listFiles(s.nameCount, s.names, displayLevel);
    case opBench: return runBenchmark(s);
    case opTrain: return runTraining(s);
    default: return runFileOperation(s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    FIO_Preferences* prefs = new (std::nothrow) FIO_Preferences;
    if (prefs == nullptr) cliFatal(21, "Allocation error : not enough memory");
    // argc counts the program name too, so there is room for each argument; the minimum of 1 keeps
    // the write to names[0] valid when argc is 0.
    size_t const slots = argc > 0 ? size_t(argc) : 1;
    const char** names = static_cast<const char**>(std::malloc(slots * sizeof(const char*)));
    if (names == nullptr) {
        DISPLAY("vorn: %s \n", std::strerror(errno));
        std::exit(1);
    }
    names[0] = stdinMarker;

    CliSettings s;
    s.prefs = prefs;
    s.names = names;
    // The order sets precedence: the environment level goes in first, then the invocation name,
    // and the arguments are parsed last in runFrontEnd, so a later source can override an earlier
    // one.
    applyEnvLevel(s, std::getenv("VORN_CLEVEL"));
    s.programName = programBaseName(argc > 0 ? argv[0] : nullptr);
    applyInvocationName(s);
    FIO_installCrashHandler();

    const char** expanded = nullptr;
    char* storage = nullptr;
    int const status = runFrontEnd(s, argc, argv, &expanded, &storage);

    if (expanded != nullptr) FIO_freeExpandedList(expanded, storage);
    // Frees the array allocated above and not s.names, which may by now point to the expanded
    // list.
    std::free(names);
    delete prefs;
    if (s.pauseAtExit) {
        DISPLAYOUT("Press enter to continue...\n");
        (void)std::getchar();
    }
    return status;
}
