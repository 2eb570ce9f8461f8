// train_driver.cpp - dictionary training from files: measuring and loading samples, calling the
// chosen trainer, reporting, and writing the dictionary file.
#include "train_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vorn.h"

namespace {

// Turns a set of sample files into one dictionary file. DiB_trainFiles drives the run: it measures
// the files, probes how much memory can be had, shuffles the names, loads the samples back to back
// into one buffer with a parallel array of sizes, hands both to the trainer whose record is
// non-null, and writes the result. Measuring and loading both cut files through samplesOf, so
// allocations made from the first pass suit the second. File and memory errors end the process
// through DIB_EXIT, while a trainer error is returned as 1.
#define DIB_DISPLAY(...) do { std::fprintf(stderr, __VA_ARGS__); std::fflush(stderr); } while (0)
// Needs a variable called notificationLevel in the scope where it is used.
#define DIB_DISPLAYLEVEL(l, ...) do { if (notificationLevel >= (l)) DIB_DISPLAY(__VA_ARGS__); } while (0)

// Reports an unrecoverable error ("Error %i : " and the message, always) and ends the process.
#define DIB_EXIT(code, ...)                 \
    do {                                    \
        DIB_DISPLAY("Error %i : ", (code)); \
        DIB_DISPLAY(__VA_ARGS__);           \
        DIB_DISPLAY("\n");                  \
        std::exit(code);                    \
    } while (0)

// About a sixth of a second of processor time, in clock ticks: 166667 when CLOCKS_PER_SEC is
// 1000000.
constexpr clock_t kLoadingRefresh = CLOCKS_PER_SEC * 166667 / 1000000;

// Size of a regular file; 0 for anything that cannot be examined or is not a regular file.
uint64_t sampleFileSize(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return uint64_t(st.st_size);
}

// Samples a file of fileSize bytes gives, and the length of each.
struct FileSamples {
    uint64_t count;
    size_t length;
};

FileSamples samplesOf(uint64_t fileSize, size_t chunkSize) {
    uint64_t const cap = chunkSize ? std::min<uint64_t>(chunkSize, DiB_sampleSizeMax) : DiB_sampleSizeMax;
    FileSamples fs;
    // Rounds up so that a short last chunk counts: 10000 bytes in chunks of 4096 give 3 samples.
    // An empty file gives no sample when chunked, but one of length 0 when chunkSize is 0.
    fs.count = chunkSize ? (fileSize + chunkSize - 1) / chunkSize : 1;
    fs.length = size_t(std::min(fileSize, cap));
    return fs;
}

// r must be 1 to 31; at 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotl32(uint32_t v, unsigned r) { return (v << r) | (v >> (32 - r)); }

}  // namespace

DiB_SampleStats DiB_measureSamples(const char** fileNames, unsigned nbFiles, size_t chunkSize, int notificationLevel) {
    DiB_SampleStats st{0, 0, chunkSize > 2 * DiB_sampleSizeMax};
    for (unsigned n = 0; n < nbFiles; ++n) {
        FileSamples const fs = samplesOf(sampleFileSize(fileNames[n]), chunkSize);
        // Takes the last chunk at full length, so the total is an upper bound: 10000 bytes in
        // chunks of 4096 add 12288.
        st.totalSizeToLoad += fs.count * fs.length;
        st.nbSamples += uint32_t(fs.count);
    }
    DIB_DISPLAYLEVEL(4, "Preparing to load : %u KB \n", unsigned(st.totalSizeToLoad >> 10));
    return st;
}

size_t DiB_probeMemory(uint64_t required) {
    // Rounds up to a multiple of 8 MiB strictly above required, then adds one spare step that is
    // taken off again on return. For 10000000 bytes it tries 24 MiB and, if that succeeds, returns
    // 16 MiB.
    uint64_t amount = ((required >> 23) + 1) << 23;
    amount += DiB_memoryStep;
    if (amount > DiB_memoryMax) amount = DiB_memoryMax;
    void* p = nullptr;
    // Steps down by 8 MiB until an allocation succeeds; if none does, amount ends at one step and
    // the result is 0.
    while (amount > DiB_memoryStep) {
        p = std::malloc(size_t(amount));
        if (p != nullptr) break;
        amount -= DiB_memoryStep;
    }
    // The block was only a test, and must be released before the caller makes its real allocation.
    std::free(p);
    return size_t(amount - DiB_memoryStep);
}

void DiB_shuffleNames(const char** fileNames, unsigned nbFiles) {
    uint32_t seed = 0xFD2FB528u;
    // Fisher-Yates shuffle from the last slot down to slot 1. The test comes before the decrement,
    // so lists of 0 or 1 names are left alone.
    for (unsigned i = nbFiles; i-- > 1;) {
        seed = rotl32((seed * 0x9E3779B1u) ^ 0x85EBCA77u, 13);
        unsigned const j = (seed >> 5) % (i + 1);
        const char* const t = fileNames[i];
        fileNames[i] = fileNames[j];
        fileNames[j] = t;
    }
}

void DiB_fillNoise(void* buffer, size_t length) {
    uint32_t acc = 0x9E3779B1u;
    uint8_t* const p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        acc *= 0x85EBCA77u;
        // Uses bits 21 to 28, because the low bits of a multiplicative sequence repeat after short
        // periods.
        p[i] = uint8_t(acc >> 21);
    }
}

unsigned DiB_loadSamples(void* buffer, size_t capacity, size_t* sampleSizes, unsigned maxSamples,
                         const char** fileNames, unsigned nbFiles, size_t chunkSize, int notificationLevel,
                         size_t* loadedBytes) {
    uint8_t* const buf = static_cast<uint8_t*>(buffer);
    size_t loaded = 0;
    unsigned nbLoaded = 0;
    clock_t lastShown = 0;
    // sampleSizes has room for maxSamples entries, so both loops stop at that count even if a file
    // has grown since it was measured.
    for (unsigned n = 0; n < nbFiles && nbLoaded < maxSamples; ++n) {
        const char* const name = fileNames[n];
        uint64_t const fileSize = sampleFileSize(name);
        FileSamples const fs = samplesOf(fileSize, chunkSize);
        FILE* const f = std::fopen(name, "rb");
        // A missing file was measured as size 0 without complaint; it is here that it ends the
        // run.
        if (f == nullptr) DIB_EXIT(10, "vorn: dictBuilder: %s %s ", name, std::strerror(errno));
        if (notificationLevel >= 4) {
            DIB_DISPLAY("Loading %s...       \r", name);
        } else if (notificationLevel >= 2 && std::clock() - lastShown > kLoadingRefresh) {
            lastShown = std::clock();
            DIB_DISPLAY("Loading %s...       \r", name);
        }
        for (uint64_t c = 0; c < fs.count && nbLoaded < maxSamples; ++c) {
            uint64_t const remaining = fileSize - c * (chunkSize ? chunkSize : 0);
            // The last chunk may be shorter than fs.length: 10000 bytes in chunks of 4096 load as
            // 4096, 4096 and 1808.
            size_t const length = size_t(std::min<uint64_t>(remaining, fs.length));
            // Leaves only this file's loop; later files are still tried, so a smaller sample can
            // use the remaining space.
            if (loaded + length > capacity) break;  // the rest of this file does not fit
            size_t const got = std::fread(buf + loaded, 1, length, f);
            if (got != length) DIB_EXIT(11, "Pb reading %s", name);
            sampleSizes[nbLoaded++] = length;
            loaded += length;
            // Skips the part of a chunk beyond the 128 KiB kept: with chunkSize 200000, 131072
            // bytes are read and 68928 skipped.
            if (chunkSize) std::fseek(f, long(chunkSize - length), SEEK_CUR);
        }
        std::fclose(f);
    }
    DIB_DISPLAYLEVEL(2, "\r%79s\r", "");
    DIB_DISPLAYLEVEL(4, "loaded : %u KB \n", unsigned(loaded >> 10));
    *loadedBytes = loaded;
    return nbLoaded;
}

namespace {

void writeDictionary(const char* name, const void* dict, size_t size) {
    FILE* const f = std::fopen(name, "wb");
    if (f == nullptr) DIB_EXIT(3, "cannot open %s ", name);
    if (std::fwrite(dict, 1, size, f) != size) DIB_EXIT(4, "%s : write error", name);
    // Buffered bytes may be written only at fclose, so a full disk can first show up here.
    if (std::fclose(f) != 0) DIB_EXIT(5, "%s : flush error", name);
}

}  // namespace

int DiB_trainFiles(const char* dictFileName, size_t maxDictSize, const char** fileNames, unsigned nbFiles,
                   size_t chunkSize, LegacyParams* legacyParams, CoverParams* coverParams,
                   FastCoverParams* fastCoverParams, int optimize) {
    // When the first two records are null, fastCoverParams is dereferenced unchecked, so one of
    // the three must be given.
    int const notificationLevel = int(legacyParams ? legacyParams->finalize.verbosity
                                      : coverParams ? coverParams->finalize.verbosity
                                                    : fastCoverParams->finalize.verbosity);
    // Memory budgeted per byte of samples. DiB_probeMemory returns at most 2072 MiB, so the legacy
    // trainer gets up to about 188 MiB of samples and the cover trainer about 230 MiB.
    unsigned const multiplier = legacyParams ? 11 : coverParams ? 9 : 1;

    // malloc(0) may return null, which the check below would take for lack of memory, hence the
    // minimum of 1.
    void* const dictBuffer = std::malloc(maxDictSize ? maxDictSize : 1);
    DiB_SampleStats const st = DiB_measureSamples(fileNames, nbFiles, chunkSize, notificationLevel);
    size_t* const sampleSizes = static_cast<size_t*>(std::malloc((st.nbSamples ? st.nbSamples : 1) * sizeof(size_t)));
    size_t const memory = DiB_probeMemory(st.totalSizeToLoad * multiplier);
    size_t const toLoad = size_t(std::min<uint64_t>(memory / multiplier, st.totalSizeToLoad));
    void* const samples = std::malloc(toLoad + DiB_noiseLength);
    if (dictBuffer == nullptr || sampleSizes == nullptr || samples == nullptr)
        DIB_EXIT(12, "not enough memory for DiB_trainFiles");

    if (st.oneSampleTooLarge) {
        DIB_DISPLAYLEVEL(2, "!  Warning : some sample(s) are very large \n");
        DIB_DISPLAYLEVEL(2, "!  Note that dictionary is only useful for small samples. \n");
        DIB_DISPLAYLEVEL(2, "!  As a consequence, only the first %u bytes of each sample are loaded \n",
                         unsigned(DiB_sampleSizeMax));
    }
    if (st.nbSamples < DiB_minSamples) {
        DIB_DISPLAYLEVEL(2, "!  Warning : nb of samples too low for proper processing ! \n");
        DIB_DISPLAYLEVEL(2, "!  Please provide _one file per sample_. \n");
        DIB_DISPLAYLEVEL(2, "!  Alternatively, split files into fixed-size blocks representative of samples, with -B# \n");
        DIB_EXIT(14, "nb of samples too low");
    }
    // Only a warning: a 100000-byte dictionary triggers it below 800000 bytes of samples, and
    // training still goes on.
    if (st.totalSizeToLoad < uint64_t(maxDictSize) * 8) {
        DIB_DISPLAYLEVEL(2, "!  Warning : data size of samples too small for target dictionary size \n");
        DIB_DISPLAYLEVEL(2, "!  Samples should be about 100x larger than target dictionary size \n");
    }
    if (toLoad < st.totalSizeToLoad)
        DIB_DISPLAYLEVEL(1, "Not enough memory; training on %u MB only...\n", unsigned(toLoad >> 20));

    DIB_DISPLAYLEVEL(3, "Shuffling input files\n");
    // Done before loading so that, when memory is short, the samples that fit come from across the
    // list and not just from its head.
    DiB_shuffleNames(fileNames, nbFiles);
    size_t loaded = 0;
    unsigned const nbLoaded = DiB_loadSamples(samples, toLoad, sampleSizes, st.nbSamples, fileNames, nbFiles,
                                              chunkSize, notificationLevel, &loaded);

    size_t dictSize;
    if (legacyParams) {
        // The noise starts right after the bytes really loaded, which may be fewer than toLoad. As
        // loaded cannot exceed toLoad, the reserved DiB_noiseLength bytes hold it.
        DiB_fillNoise(static_cast<uint8_t*>(samples) + loaded, DiB_noiseLength);
        dictSize = vorn::trainLegacy(dictBuffer, maxDictSize, samples, sampleSizes, nbLoaded, *legacyParams);
    } else if (coverParams) {
        // The optimizer gets a pointer to the record, and the values reported after training are
        // read from that same record.
        dictSize = optimize ? vorn::optimizeCover(dictBuffer, maxDictSize, samples, sampleSizes, nbLoaded, coverParams)
                            : vorn::trainCover(dictBuffer, maxDictSize, samples, sampleSizes, nbLoaded, *coverParams);
    } else {
        dictSize = optimize ? vorn::optimizeFastCover(dictBuffer, maxDictSize, samples, sampleSizes, nbLoaded,
                                                      fastCoverParams)
                            : vorn::trainFastCover(dictBuffer, maxDictSize, samples, sampleSizes, nbLoaded,
                                                   *fastCoverParams);
    }

    // dictSize holds either a size or an error code, so it must be tested before it is used as a
    // length. Returning here leaves an existing dictionary file untouched.
    if (VORN_isErrorResult(dictSize)) {
        DIB_DISPLAYLEVEL(1, "dictionary training failed : %s \n", VORN_errorMessage(dictSize));
        std::free(dictBuffer);
        std::free(sampleSizes);
        std::free(samples);
        return 1;
    }
    if (optimize && coverParams) {
        DIB_DISPLAYLEVEL(2, "k=%u\nd=%u\nsteps=%u\nsplit=%u\n", coverParams->k, coverParams->d, coverParams->steps,
                         unsigned(coverParams->splitPoint * 100));
    } else if (optimize && fastCoverParams) {
        DIB_DISPLAYLEVEL(2, "k=%u\nd=%u\nf=%u\nsteps=%u\nsplit=%u\naccel=%u\n", fastCoverParams->k,
                         fastCoverParams->d, fastCoverParams->f, fastCoverParams->steps,
                         unsigned(fastCoverParams->splitPoint * 100), fastCoverParams->accel);
    }
    DIB_DISPLAYLEVEL(2, "Save dictionary of size %u into file %s \n", unsigned(dictSize), dictFileName);
    writeDictionary(dictFileName, dictBuffer, dictSize);
    std::free(dictBuffer);
    std::free(sampleSizes);
    std::free(samples);
    return 0;
}
