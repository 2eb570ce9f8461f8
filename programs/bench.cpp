// bench.cpp - in-memory benchmark: loads files (or takes a prepared buffer), cuts it into
// independent blocks, times compression and decompression of every block with a
// self-calibrating loop, keeps the best speeds and checks the round trip.
//
// Measurement. Each direction has a time budget (evalSeconds) and a run budget (1 s,
// or the time budget when that is shorter). One measurement runs all blocks nbLoops
// times between two readings of the processor clock. While a measurement lasts no
// more than a fiftieth of the run budget the loop count grows tenfold; beyond that it
// is aimed at one run budget from the fastest run seen. A measurement shorter than
// half the run budget is too coarse to trust: its time still counts against the time
// budget, but it is thrown away and measured again with the new loop count. Before
// every measurement the destination areas are overwritten with 0xE5, so each run
// writes to memory that is already mapped. Nothing is allocated inside the timed
// section except what the library itself does in its init calls.
#include "bench.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/qk64.h"
#include "datagen.h"

// BENCH_timedRun reads the time only through this pointer, so a replacement changes what a
// measurement sees. It must count in units of CLOCKS_PER_SEC, because the tick difference is
// converted to nanoseconds with that constant. BENCH_loadFiles paces its messages with std::clock
// directly.
clock_t (*BENCH_clock)() = std::clock;
// BENCH_runBuffer decompresses through this pointer, while compression calls BENCH_compressBlock
// directly. A replacement receives the VORN_DCtx as its payload and must return the number of
// decoded bytes or an error result, since BENCH_timedRun sums the values and tests them.
BENCH_BlockFunction BENCH_decompressFunction = BENCH_decompressBlock;

namespace {

#define BENCH_DISPLAY(...) std::fprintf(stderr, __VA_ARGS__)
// Reads a variable called displayLevel from the scope it is used in, so it compiles only where one
// exists. The do/while wrapper makes it one statement, usable in an if without braces.
#define BENCH_DISPLAYLEVEL(l, ...)                        \
    do {                                                  \
        if (displayLevel >= (l)) BENCH_DISPLAY(__VA_ARGS__); \
    } while (0)

constexpr const char* kVersionText = "1.4.4";
constexpr const char* kMarks[4] = {" |", " /", " =", " \\"};
constexpr unsigned kRunMs = 1000;
constexpr size_t kDictSizeMax = 64u << 20;
// The memory search in BENCH_runFiles counts down in steps of 64 MiB.
constexpr uint64_t kMemoryStep = uint64_t(1) << 26;
// This is 31 times kMemoryStep. It has to stay a multiple of the step, because the search in
// BENCH_runFiles ends when repeated subtraction reaches exactly zero.
constexpr uint64_t kMemoryMax = 0x7C000000;
constexpr uint64_t kSizeUnknown = ~uint64_t(0);
// A requested block size below this, zero and negative values included, is ignored and the whole
// input size is used instead.
constexpr size_t kMinBlockSize = 32;
constexpr unsigned long long kLoadingPaceMicros = 166667;
constexpr unsigned kMismatchBlockLog = 17;  // the dump names the 128 KiB block within a sample

// Builds the same form of result the library returns: errDestinationTooSmall (70) becomes the
// largest size_t value minus 69, which VORN_isErrorResult recognises.
size_t errorResult(VORN_ErrorKind code) { return size_t(0) - size_t(code); }

// compress-bound(n): the room one frame of n bytes may need.
size_t compressBound(size_t n) {
    // The last term gives small inputs extra room and fades out at 128 KiB. For n = 1000 the sum
    // is 1000 + 3 + 63 = 1066; for n = 131072 it is 131072 + 512 = 131584.
    return n + n / 256 + (n < 131072 ? (131072 - n) / 2048 : 0);
}

BENCH_Result resultOf(int code) { return BENCH_Result{code, 0, 0, 0}; }

// Writes "Error %i : " + message + " \n" at display level >= 1 and returns the code.
__attribute__((format(printf, 3, 4))) int reportError(int displayLevel, int code, const char* format, ...) {
    // The code is returned even when nothing is printed, so callers can report and return in one
    // statement whatever the display level.
    if (displayLevel >= 1) {
        BENCH_DISPLAY("Error %i : ", code);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        BENCH_DISPLAY(" \n");
    }
    return code;
}

bool isDirectory(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Size of a regular file; kSizeUnknown otherwise (errno says why).
uint64_t regularFileSize(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return kSizeUnknown;
    if (!S_ISREG(st.st_mode)) {
        // stat succeeded here and so left no reason in errno. It is set by hand because
        // BENCH_runFiles prints strerror(errno) when the dictionary's size cannot be found.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return kSizeUnknown;
    }
    return uint64_t(st.st_size);
}

unsigned isErrorTest(size_t result) { return VORN_isErrorResult(result); }

// A failing call in an init function ends the process: the benchmark cannot go on
// with settings other than the ones asked for.
void checkInitCall(size_t result, const char* callText) {
    if (!VORN_isErrorResult(result)) return;
    BENCH_DISPLAY("Error : ");
    BENCH_DISPLAY("%s failed : %s", callText, VORN_errorMessage(result));
    BENCH_DISPLAY(" \n");
    // std::exit does not unwind the stack, so the destructor of the LevelResources in
    // BENCH_runBuffer does not run on this path. The message above ignores the display level.
    std::exit(1);
}

// What compressInit needs, passed through the void pointer of BENCH_timedRun. It owns nothing:
// BENCH_runBuffer keeps one on its stack and hands the same one to every compression measurement,
// so all the pointers must stay valid until the last of them.
struct CompressInitPayload {
    VORN_CCtx* cctx;
    int cLevel;
    const VORN_LevelParams* comprParams;
    const BENCH_AdvancedParams* adv;
    const void* dictBuffer;
    size_t dictBufferSize;
};

struct DecompressInitPayload {
    VORN_DCtx* dctx;
    const void* dictBuffer;
    size_t dictBufferSize;
};

// The text is written out by hand, not produced with the # operator, because it does not match the
// code's spelling everywhere: int(comprParams->windowLog) is reported as
// (int)comprParams->windowLog.
#define BENCH_CHECK(call, text) checkInitCall((call), text)

// Called by BENCH_timedRun once per measurement, after the clock has been read, so its cost is
// part of the measured time and is spread over all the loops. The settings made here hold for
// every block, since BENCH_compressBlock resets only the stream.
void compressInit(void* payload) {
    const CompressInitPayload& p = *static_cast<const CompressInitPayload*>(payload);
    VORN_CCtx* const ctx = p.cctx;
    const BENCH_AdvancedParams* const adv = p.adv;
    const VORN_LevelParams* const comprParams = p.comprParams;
    int const cLevel = p.cLevel;
    // A full reset comes first because worker count, window log and the long-distance settings are
    // accepted only between frames. It also drops the dictionary and parameters of the previous
    // measurement, so each one starts from the same state.
    VORN_CCtx_reset(ctx, resetStreamAndParameters);
    // One worker is requested as 0 workers; any other count, 0 included, is passed on unchanged.
    if (adv->nbWorkers == 1) {
        BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_nbWorkers, 0), "VORN_CCtx_setParameter(ctx, VORN_c_nbWorkers, 0)");
    } else {
        BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_nbWorkers, adv->nbWorkers),
                    "VORN_CCtx_setParameter(ctx, VORN_c_nbWorkers, adv->nbWorkers)");
    }
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_compressionLevel, cLevel),
                "VORN_CCtx_setParameter(ctx, VORN_c_compressionLevel, cLevel)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_enableLongDistanceMatching, adv->ldmFlag),
                "VORN_CCtx_setParameter(ctx, VORN_c_enableLongDistanceMatching, adv->ldmFlag)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_ldmMinMatch, adv->ldmMinMatch),
                "VORN_CCtx_setParameter(ctx, VORN_c_ldmMinMatch, adv->ldmMinMatch)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_ldmHashLog, adv->ldmHashLog),
                "VORN_CCtx_setParameter(ctx, VORN_c_ldmHashLog, adv->ldmHashLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_ldmBucketSizeLog, adv->ldmBucketSizeLog),
                "VORN_CCtx_setParameter(ctx, VORN_c_ldmBucketSizeLog, adv->ldmBucketSizeLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_ldmHashRateLog, adv->ldmHashRateLog),
                "VORN_CCtx_setParameter(ctx, VORN_c_ldmHashRateLog, adv->ldmHashRateLog)");
    // By the rule given with VORN_LevelParams, a zero field stands for the level's own value, so a
    // caller may fill in just the fields it wants to override and leave the others to cLevel.
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_windowLog, int(comprParams->windowLog)),
                "VORN_CCtx_setParameter(ctx, VORN_c_windowLog, (int)comprParams->windowLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_hashLog, int(comprParams->hashLog)),
                "VORN_CCtx_setParameter(ctx, VORN_c_hashLog, (int)comprParams->hashLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_chainLog, int(comprParams->chainLog)),
                "VORN_CCtx_setParameter(ctx, VORN_c_chainLog, (int)comprParams->chainLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_searchLog, int(comprParams->searchLog)),
                "VORN_CCtx_setParameter(ctx, VORN_c_searchLog, (int)comprParams->searchLog)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_minMatch, int(comprParams->minMatch)),
                "VORN_CCtx_setParameter(ctx, VORN_c_minMatch, (int)comprParams->minMatch)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_targetLength, int(comprParams->targetLength)),
                "VORN_CCtx_setParameter(ctx, VORN_c_targetLength, (int)comprParams->targetLength)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_literalCompressionMode, adv->literalCompressionMode),
                "VORN_CCtx_setParameter(ctx, VORN_c_literalCompressionMode, (int)adv->literalCompressionMode)");
    BENCH_CHECK(VORN_CCtx_setParameter(ctx, VORN_c_strategy, int(comprParams->strategy)),
                "VORN_CCtx_setParameter(ctx, VORN_c_strategy, comprParams->strategy)");
    // No branch is needed for a benchmark without a dictionary, because a null pointer or size 0
    // simply drops the current one. Otherwise the bytes are copied again in each measurement,
    // inside the timed section.
    BENCH_CHECK(VORN_CCtx_loadDictionary(ctx, p.dictBuffer, p.dictBufferSize),
                "VORN_CCtx_loadDictionary(ctx, dictBuffer, dictBufferSize)");
}

void decompressInit(void* payload) {
    const DecompressInitPayload& p = *static_cast<const DecompressInitPayload*>(payload);
    // Returns the context to having no dictionary and to the default window limit before the
    // dictionary is loaded again, so nothing carries over from the previous measurement.
    VORN_DCtx_reset(p.dctx);
    BENCH_CHECK(VORN_DCtx_loadDictionary(p.dctx, p.dictBuffer, p.dictBufferSize),
                "VORN_DCtx_loadDictionary(dctx, dictBuffer, dictBufferSize)");
}

// The block tables and the buffers of one level; released together.
struct LevelResources {
    size_t maxBlocks = 0;
    // The tables run in parallel: entry i of each describes block i. The c tables are the
    // destinations of compression and then the sources of decompression. In decompress-only mode
    // cPtrs points into the caller's input instead of compressedBuffer, which is why only the
    // tables and the two buffers are freed, not what the entries point to.
    const void** srcPtrs = nullptr;
    size_t* srcSizes = nullptr;
    void** cPtrs = nullptr;
    size_t* cCapacities = nullptr;
    size_t* cSizes = nullptr;
    void** resPtrs = nullptr;
    size_t* resCapacities = nullptr;
    size_t* resSizes = nullptr;
    uint64_t* decodedSizes = nullptr;  // per file, decompress-only mode
    void* compressedBuffer = nullptr;
    size_t compressedBufferSize = 0;
    void* resultBuffer = nullptr;
    VORN_CCtx* cctx = nullptr;
    VORN_DCtx* dctx = nullptr;

    // Owns everything the members point to except the blocks inside the caller's input. Pass the
    // object by reference: a copy would release the same memory a second time.
    ~LevelResources() {
        std::free(srcPtrs);
        std::free(srcSizes);
        std::free(cPtrs);
        std::free(cCapacities);
        std::free(cSizes);
        std::free(resPtrs);
        std::free(resCapacities);
        std::free(resSizes);
        std::free(decodedSizes);
        std::free(compressedBuffer);
        std::free(resultBuffer);
        VORN_CCtx_free(cctx);
        VORN_freeDStream(dctx);
    }

    // Attempts every allocation and tests them together at the end; after a failure the destructor
    // releases whatever was obtained. An inputSize of 0 leaves resultBuffer null, so the answer is
    // false and BENCH_runBuffer returns error 31.
    bool allocate(size_t blocks, size_t fileCount, size_t inputSize) {
        maxBlocks = blocks;
        srcPtrs = static_cast<const void**>(std::malloc(blocks * sizeof(void*)));
        srcSizes = static_cast<size_t*>(std::malloc(blocks * sizeof(size_t)));
        cPtrs = static_cast<void**>(std::malloc(blocks * sizeof(void*)));
        cCapacities = static_cast<size_t*>(std::malloc(blocks * sizeof(size_t)));
        cSizes = static_cast<size_t*>(std::malloc(blocks * sizeof(size_t)));
        resPtrs = static_cast<void**>(std::malloc(blocks * sizeof(void*)));
        resCapacities = static_cast<size_t*>(std::malloc(blocks * sizeof(size_t)));
        resSizes = static_cast<size_t*>(std::malloc(blocks * sizeof(size_t)));
        // The extra element keeps the request above zero bytes when fileCount is 0, as calloc may
        // answer such a request with null, which would look like a failure.
        decodedSizes = static_cast<uint64_t*>(std::calloc(fileCount + 1, sizeof(uint64_t)));
        // Blocks are laid out one after another at their worst-case sizes, so the area must cover
        // the sum of compressBound over all blocks. The size-dependent parts add up to no more
        // than for the whole input, and the small-block term is at most 64 bytes a block, well
        // within the 1024 added for each.
        compressedBufferSize = compressBound(inputSize) + 1024 * blocks;
        compressedBuffer = std::malloc(compressedBufferSize);
        resultBuffer = inputSize != 0 ? std::malloc(inputSize) : nullptr;
        cctx = VORN_CCtx_create();
        dctx = VORN_newDStream();
        return srcPtrs && srcSizes && cPtrs && cCapacities && cSizes && resPtrs && resCapacities && resSizes &&
               decodedSizes && compressedBuffer && resultBuffer && cctx && dctx;
    }
};

// The block that holds position u of the result buffer.
size_t blockHolding(const LevelResources& r, size_t nbBlocks, size_t u) {
    const char* const base = static_cast<const char*>(r.resultBuffer);
    for (size_t b = 0; b < nbBlocks; b++) {
        size_t const start = size_t(static_cast<const char*>(r.resPtrs[b]) - base);
        // The first test keeps the unsigned subtraction from wrapping when the block starts after
        // u. If no block matches, the last one is returned, or index 0 when there are none.
        if (u >= start && u - start < r.resCapacities[b]) return b;
    }
    return nbBlocks ? nbBlocks - 1 : 0;
}

// One line of the mismatch dump: up to 5 bytes before u, the byte at u, then the
// bytes at u + 1 and u + 2 that lie inside the data.
void dumpAround(const char* label, const unsigned char* data, size_t size, size_t u) {
    // Needs u < size, since data[u] is read without a test; reportMismatch returns earlier when it
    // finds no difference. Near the start fewer bytes are shown: for u = 2 only data[0] and
    // data[1] come before the marked byte.
    BENCH_DISPLAY("%s", label);
    for (size_t n = 5; n > 0; n--) {
        if (u >= n) BENCH_DISPLAY("%02X ", data[u - n]);
    }
    BENCH_DISPLAY(" :%02X:  ", data[u]);
    for (size_t n = 1; n <= 2; n++) {
        if (u + n < size) BENCH_DISPLAY("%02X ", data[u + n]);
    }
    BENCH_DISPLAY(" \n");
}

void reportMismatch(const LevelResources& r, size_t nbBlocks, const void* input, size_t size, const char* name,
                    uint64_t crcOrig, uint64_t crcCheck) {
    const unsigned char* const src = static_cast<const unsigned char*>(input);
    const unsigned char* const res = static_cast<const unsigned char*>(r.resultBuffer);
    // Prints the low 32 bits of each checksum, although the caller compared all 64.
    BENCH_DISPLAY("!!! WARNING !!! %14s : Invalid Checksum : %x != %x   \n", name, unsigned(crcOrig),
                  unsigned(crcCheck));
    // Both buffers can be read up to size, because the call is made only in the mode that does
    // both directions, where the result buffer is as long as the input.
    size_t u = 0;
    while (u < size && src[u] == res[u]) u++;
    if (u == size) {
        BENCH_DISPLAY("no difference detected\n");
        return;
    }
    size_t const b = blockHolding(r, nbBlocks, u);
    size_t const start = size_t(static_cast<const unsigned char*>(r.resPtrs[b]) - res);
    BENCH_DISPLAY("Decoding error at pos %zu ", u);
    // Positions are relative to the benchmark block, called a sample here. If sample 2 starts at
    // 2097152 and the first difference is at 2300000, the position is 202848 and the block is
    // 202848 >> 17 = 1.
    BENCH_DISPLAY("(sample %zu, block %zu, pos %zu) \n", b, (u - start) >> kMismatchBlockLog, u - start);
    dumpAround("origin: ", src, size, u);
    dumpAround("decode: ", res, size, u);
}

}  // namespace

// ------------------------------------------------------------ timed runs

BENCH_TimedRunState BENCH_createTimedRun(unsigned totalMs, unsigned runMs) {
    BENCH_TimedRunState s{};
    // A total of 0 becomes 1 ms, so a new state is not complete before its first measurement. With
    // totalMs 3000 and runMs 1000 the budgets are 3 s and 1 s; with totalMs 0 and runMs 1000 both
    // are 1 ms.
    uint64_t const total = totalMs != 0 ? totalMs : 1;
    s.timeBudgetNs = total * 1000000;
    uint64_t const run = uint64_t(runMs) * 1000000;
    s.runBudgetNs = run < s.timeBudgetNs ? run : s.timeBudgetNs;
    // Larger than any realistic run time, so the first accepted measurement replaces it along with
    // the sum below.
    s.fastestNsPerRun = 2e18;
    s.fastestResultSum = ~size_t(0);
    s.nbLoops = 1;
    s.clockStamp = 0;
    return s;
}

// Callers ask between measurements, and a running measurement is not cut off, so the time spent
// may go past the budget.
bool BENCH_timedRunComplete(const BENCH_TimedRunState* state) { return state->timeSpentNs >= state->timeBudgetNs; }

// Repeats until one measurement is long enough to accept, or a block fails. The outcome carries
// the fastest run the state has seen, not the latest one, so the same state must be passed in each
// call for a direction. All the arrays have blockCount entries; init and isError may be null.
BENCH_RunOutcome BENCH_timedRun(BENCH_TimedRunState* state, BENCH_BlockFunction function, void* payload,
                                BENCH_InitFunction init, void* initPayload, BENCH_ErrorTest isError,
                                size_t blockCount, const void* const* sources, const size_t* sourceSizes,
                                void* const* destinations, const size_t* capacities, size_t* blockResults) {
    for (;;) {
        for (size_t b = 0; b < blockCount; b++) std::memset(destinations[b], 0xE5, capacities[b]);
        // A count of 0 is treated as 1, because the elapsed time is divided by it below.
        uint64_t const loops = state->nbLoops != 0 ? state->nbLoops : 1;
        size_t sum = 0;

        // The stamp is taken after the memset and before init, so filling the destinations is not
        // measured but preparing the context is.
        state->clockStamp = BENCH_clock();
        if (init != nullptr) init(initPayload);
        // The first loop keeps and checks every block's result; the others only repeat the work.
        for (size_t b = 0; b < blockCount; b++) {
            size_t const r = function(sources[b], sourceSizes[b], destinations[b], capacities[b], payload);
            blockResults[b] = r;
            if (isError != nullptr && isError(r)) {
                // Leaves at once without charging any time to the budget. The speed and sum
                // returned are those of earlier measurements, so the caller must look at the
                // failed flag first.
                return BENCH_RunOutcome{true, r, state->fastestNsPerRun, state->fastestResultSum};
            }
            sum += r;
        }
        for (uint64_t loop = 1; loop < loops; loop++) {
            for (size_t b = 0; b < blockCount; b++) {
                function(sources[b], sourceSizes[b], destinations[b], capacities[b], payload);
            }
        }
        clock_t const end = BENCH_clock();

        // A clock that stood still or went backwards counts as zero ticks instead of wrapping to a
        // huge unsigned value.
        uint64_t const ticks = end > state->clockStamp ? uint64_t(end - state->clockStamp) : 0;
        uint64_t const elapsedNs = ticks * 1000000000ULL / uint64_t(CLOCKS_PER_SEC);
        double const nsPerRun = double(elapsedNs) / double(loops);
        double const loopDuration = nsPerRun * double(loops);
        state->timeSpentNs += uint64_t(loopDuration);

        // With a run budget of 1 s the limit is 20 ms. If one pass takes 2 ms, the loop count goes
        // from 1 to 10 and, as 20 ms is not above the limit, to 100. Those loops take 200 ms, so
        // the next count is 1000 / 2 + 1 = 501. The 200 ms are below half the budget and are
        // discarded, and the run of about 1 s that follows is accepted.
        if (loopDuration > double(state->runBudgetNs / 50)) {
            double const fastest = nsPerRun < state->fastestNsPerRun ? nsPerRun : state->fastestNsPerRun;
            // The added 1 keeps the count above zero when a single pass outlasts the budget: for a
            // 3 s pass and a 1 s budget the quotient is cut to 0. The divisor cannot be 0, since
            // the duration has just been found greater than a non-negative limit.
            state->nbLoops = uint64_t(double(state->runBudgetNs) / fastest) + 1;
        } else if (state->nbLoops < (~uint64_t(0)) / 10) {
            // Growth stops near the top of the 64-bit range, so the multiplication cannot wrap.
            state->nbLoops *= 10;
        }

        if (double(state->runBudgetNs / 2) > loopDuration) continue;  // too short to trust

        if (nsPerRun < state->fastestNsPerRun) {
            // Time and sum are stored together, so the reported size belongs to the same run as
            // the reported speed.
            state->fastestNsPerRun = nsPerRun;
            state->fastestResultSum = sum;
        }
        return BENCH_RunOutcome{false, 0, state->fastestNsPerRun, state->fastestResultSum};
    }
}

// ------------------------------------------------------------ block work

size_t BENCH_compressBlock(const void* src, size_t srcSize, void* dst, size_t dstCapacity, void* payload) {
    VORN_CCtx* const cctx = static_cast<VORN_CCtx*>(payload);
    // Ends a frame left open by an earlier block and forgets its pledged size, but keeps the
    // parameters and dictionary that compressInit set.
    VORN_CCtx_reset(cctx, resetStream);
    VORN_OutputRange out{dst, dstCapacity, 0};
    VORN_InputRange in{src, srcSize, 0};
    // As the frame's first call already carries directiveEnd, the input given here is the whole
    // frame and its size becomes the pledged one.
    size_t const r = VORN_compressStream2(cctx, &out, &in, directiveEnd);
    if (VORN_isErrorResult(r)) return r;
    // A positive result means compressed bytes are still waiting inside the context because dst is
    // full. The block is then incomplete and must not be counted as a size.
    if (r != 0) return errorResult(errDestinationTooSmall);
    return out.pos;
}

// Decodes every frame of the block. A block holds exactly one frame in the
// compress-and-decompress mode; a compressed file in decompress-only mode may hold
// several, and all of them belong to its result.
size_t BENCH_decompressBlock(const void* src, size_t srcSize, void* dst, size_t dstCapacity, void* payload) {
    if (dstCapacity == 0) return errorResult(errDestinationTooSmall);
    VORN_DCtx* const dctx = static_cast<VORN_DCtx*>(payload);
    VORN_OutputRange out{dst, dstCapacity, 0};
    VORN_InputRange in{src, srcSize, 0};
    for (;;) {
        // The positions before the call reveal a standstill. Input that is used up is not enough
        // to call the frame cut short, since the decoder may still hold output; it also has to
        // have consumed and produced nothing in this call.
        size_t const inBefore = in.pos;
        size_t const outBefore = out.pos;
        size_t const r = VORN_decodeStream(dctx, &out, &in);
        if (VORN_isErrorResult(r)) return r;
        // Tested before the check for a full output, so a last frame that fills dst exactly and
        // ends there counts as a success.
        if (r == 0) {
            if (in.pos == in.size) return out.pos;
            continue;  // another frame follows
        }
        if (out.pos == out.size) return errorResult(errDestinationTooSmall);
        // All input taken and nothing more comes out: the frame is cut short.
        if (in.pos == in.size && in.pos == inBefore && out.pos == outBefore) return errorResult(errSourceSizeWrong);
    }
}

// ------------------------------------------------------------ loading

int BENCH_loadFiles(void* buffer, size_t capacity, size_t* fileSizes, const char* const* names, unsigned count,
                    int displayLevel) {
    char* const base = static_cast<char*>(buffer);
    size_t pos = 0;
    // The process clock starts near zero, so the pace test alone could suppress the first message;
    // this flag lets it through.
    bool shown = false;
    clock_t lastShown = 0;
    // All entries are cleared first because skipped names and names after a full buffer are not
    // visited again. Callers add up the whole table and cut blocks from it, and a zero entry adds
    // nothing to either.
    for (unsigned n = 0; n < count; n++) fileSizes[n] = 0;
    for (unsigned n = 0; n < count; n++) {
        const char* const name = names[n];
        if (isDirectory(name)) {
            BENCH_DISPLAYLEVEL(2, "Ignoring %s directory...       \n", name);
            continue;
        }
        uint64_t const size = regularFileSize(name);
        if (size == kSizeUnknown) {
            BENCH_DISPLAYLEVEL(2, "Cannot evaluate size of %s, ignoring ... \n", name);
            continue;
        }
        FILE* const f = std::fopen(name, "rb");
        // A name whose size cannot be found is passed over, but a regular file that cannot be
        // opened stops the whole load.
        if (f == nullptr) return reportError(displayLevel, 10, "impossible to open file %s", name);
        clock_t const now = std::clock();
        if (displayLevel >= 4) {
            BENCH_DISPLAY("Loading %s...       \r", name);
            std::fflush(stderr);
        } else if (displayLevel >= 2 &&
                   (!shown || uint64_t(now - lastShown) * 1000000 / CLOCKS_PER_SEC >= kLoadingPaceMicros)) {
            BENCH_DISPLAY("Loading %s...       \r", name);
            shown = true;
            lastShown = now;
        }
        size_t toRead = size;
        // The file that does not fit is cut and ends the loading. With a capacity of 100, files of
        // 60 and 70 bytes are loaded as 60 and 40, and later names keep size 0. The subtraction
        // cannot wrap, as pos does not exceed capacity.
        bool const last = size > capacity - pos;
        if (last) toRead = capacity - pos;
        size_t const got = toRead != 0 ? std::fread(base + pos, 1, toRead, f) : 0;
        std::fclose(f);
        if (got != toRead) return reportError(displayLevel, 11, "could not read %s", name);
        fileSizes[n] = toRead;
        pos += toRead;
        if (last) break;
    }
    if (pos == 0) return reportError(displayLevel, 12, "no data to bench");
    return 0;
}

// ------------------------------------------------------------ one level on a buffer

BENCH_Result BENCH_runBuffer(const void* buffer, size_t size, const size_t* fileSizes, unsigned fileCount, int level,
                             const VORN_LevelParams* params, const void* dictBuffer, size_t dictSize,
                             int displayLevel, const char* displayName, const BENCH_AdvancedParams* adv) {
    // 1. The name without its folders.
    if (const char* const back = std::strrchr(displayName, '\\')) {
        // A backslash takes precedence; slashes are looked for only in names without one.
        displayName = back + 1;
    } else if (const char* const slash = std::strrchr(displayName, '/')) {
        displayName = slash + 1;
    }

    // 2, 3.
    if (adv->realTimePriority) {
        BENCH_DISPLAYLEVEL(2, "Note : switching to real-time priority \n");
        // The 0 means the calling process and -20 is the highest priority. Raising it normally
        // needs privileges, and as the result is not examined, a refusal leaves the benchmark
        // running at its old priority.
        setpriority(PRIO_PROCESS, 0, -20);
    }
    if (displayLevel == 1 && adv->extraParam == 0) {
        BENCH_DISPLAY("bench %s %s: input %u bytes, %u seconds, %u KB blocks\n", kVersionText, "", unsigned(size),
                      unsigned(adv->evalSeconds), unsigned(adv->blockSize) >> 10);
    }

    // 4, 5. Block size and the per-level resources.
    bool const decompressOnly = adv->benchMode == BENCH_decompressOnly;
    // By default a block spans the whole input, which makes each file one block, because blocks do
    // not cross file boundaries. The test below compares as int so that a negative request is not
    // read as a huge size.
    size_t blockSize = size;
    if (adv->blockSize >= int(kMinBlockSize) && !decompressOnly) blockSize = size_t(adv->blockSize);
    // Keeps the division below from having a zero divisor when the input is empty.
    if (size == 0) blockSize += 1;
    // An upper bound: rounding up separately for each file adds at most one block per file. Two
    // files of 5 bytes with blocks of 4 make 2 + 2 = 4 blocks, and the formula gives 13 / 4 + 2 =
    // 5.
    size_t const maxBlocks = (size + blockSize - 1) / blockSize + fileCount;
    LevelResources r;
    if (!r.allocate(maxBlocks, fileCount, size)) {
        return resultOf(reportError(displayLevel, 31, "allocation error : not enough memory"));
    }

    // 6. Decompress-only: the input is compressed files; find what they decode to.
    size_t compressedInputSize = 0;
    size_t srcSize = size;  // bytes of uncompressed content
    if (decompressOnly) {
        const char* p = static_cast<const char*>(buffer);
        size_t left = size;
        uint64_t total = 0;
        for (unsigned f = 0; f < fileCount; f++) {
            // The clamp keeps the walk inside the buffer even if the sizes add up to more than it
            // holds.
            size_t const fs = fileSizes[f] < left ? fileSizes[f] : left;
            left -= fs;
            uint64_t const decoded = VORN_totalContentSize(p, fs);
            p += fs;
            // A frame without a recorded size, or a malformed file, gives no size to reserve; so
            // does a file that holds nothing (an empty file, or a name skipped while loading).
            if (decoded == 0 || decoded == contentSizeUnknown || decoded == contentSizeError) {
                return resultOf(reportError(displayLevel, 32, "Impossible to determine original size "));
            }
            // The first test catches a wrapped 64-bit sum, the second a total that would not fit
            // the size_t given to malloc.
            if (total + decoded < total || total + decoded > uint64_t(~size_t(0))) {
                return resultOf(reportError(displayLevel, 32, "original size is too large"));
            }
            r.decodedSizes[f] = decoded;
            total += decoded;
        }
        // allocate sized this buffer for the compressed input, so it is replaced by one for the
        // decoded content. If malloc fails the member is null, and the destructor has nothing
        // stale to free.
        std::free(r.resultBuffer);
        r.resultBuffer = total != 0 ? std::malloc(size_t(total)) : nullptr;
        if (r.resultBuffer == nullptr) return resultOf(reportError(displayLevel, 33, "not enough memory"));
        compressedInputSize = size;
        srcSize = size_t(total);
    }

    // 7. The name keeps its last 17 characters.
    size_t const nameLength = std::strlen(displayName);
    // The progress format cuts names to their first 17 characters, so the pointer is moved forward
    // to show the end instead; a name of 20 characters loses its first 3.
    if (nameLength > 17) displayName += nameLength - 17;

    // 8. Cut the data into blocks.
    size_t nbBlocks = 0;
    {
        const char* srcPtr = static_cast<const char*>(buffer);
        char* cPtr = static_cast<char*>(r.compressedBuffer);
        char* resPtr = static_cast<char*>(r.resultBuffer);
        size_t left = size;
        for (unsigned f = 0; f < fileCount; f++) {
            size_t remaining = fileSizes[f] < left ? fileSizes[f] : left;
            left -= remaining;
            if (decompressOnly) {
                if (remaining == 0) continue;
                r.srcPtrs[nbBlocks] = srcPtr;
                r.srcSizes[nbBlocks] = remaining;
                // The const is removed only to fit the table's type. Compression is switched off
                // in this mode, so neither the 0xE5 fill nor the compressor writes through these
                // pointers.
                r.cPtrs[nbBlocks] = const_cast<char*>(srcPtr);
                r.cCapacities[nbBlocks] = remaining;
                r.cSizes[nbBlocks] = remaining;
                r.resPtrs[nbBlocks] = resPtr;
                r.resCapacities[nbBlocks] = size_t(r.decodedSizes[f]);
                srcPtr += remaining;
                resPtr += r.decodedSizes[f];
                nbBlocks++;
                continue;
            }
            // Rounds up, so 1000 bytes in blocks of 400 give 400, 400 and 200. An empty file gives
            // no block.
            size_t const fileBlocks = (remaining + blockSize - 1) / blockSize;
            for (size_t b = 0; b < fileBlocks; b++) {
                size_t const thisSize = remaining < blockSize ? remaining : blockSize;
                r.srcPtrs[nbBlocks] = srcPtr;
                r.srcSizes[nbBlocks] = thisSize;
                r.cPtrs[nbBlocks] = cPtr;
                r.cCapacities[nbBlocks] = compressBound(thisSize);
                r.cSizes[nbBlocks] = 0;
                r.resPtrs[nbBlocks] = resPtr;
                r.resCapacities[nbBlocks] = thisSize;
                srcPtr += thisSize;
                // Each block gets its full worst-case room, so one block's output cannot run into
                // the next. The result pointer advances by the exact size instead, which lets the
                // result buffer be compared with the input as a whole.
                cPtr += r.cCapacities[nbBlocks];
                resPtr += thisSize;
                remaining -= thisSize;
                nbBlocks++;
            }
        }
    }

    // 9. Touch the compressed area; remember the input's checksum.
    uint64_t crcOrig = 0;
    if (!decompressOnly) {
        DATAGEN_fill(r.compressedBuffer, r.compressedBufferSize, 0.10, 0.50, 1);
        crcOrig = vorn::QK64(buffer, size, 0);
    }

    // 10.
    BENCH_DISPLAYLEVEL(2, "\r%70s\r", "");
    BENCH_DISPLAYLEVEL(2, "%2s-%-17.17s :%10zu ->\r", kMarks[0], displayName, srcSize);

    // 11. Alternate compression and decompression passes until both budgets are spent.
    unsigned const evalSeconds = adv->evalSeconds > 0 ? unsigned(adv->evalSeconds) : 0;
    // The cap keeps the product within 32 bits: 4294967 * 1000 still fits, one second more would
    // not.
    unsigned const totalMs = evalSeconds < 4294967u ? evalSeconds * 1000u : 4294967000u;
    BENCH_TimedRunState cState = BENCH_createTimedRun(totalMs, kRunMs);
    BENCH_TimedRunState dState = BENCH_createTimedRun(totalMs, kRunMs);
    bool cDone = decompressOnly;
    bool dDone = adv->benchMode == BENCH_compressOnly;
    CompressInitPayload cInit{r.cctx, level, params, adv, dictBuffer, dictSize};
    DecompressInitPayload dInit{r.dctx, dictBuffer, dictSize};
    size_t cSize = decompressOnly ? compressedInputSize : 0;
    double ratio = decompressOnly ? double(srcSize) / double(cSize) : 0.0;
    unsigned long long bestCSpeed = 0;
    unsigned long long bestDSpeed = 0;
    unsigned markNb = 0;
    // Each turn makes one accepted measurement per unfinished direction. Compression has to come
    // first, since it fills the cSizes that decompression takes as its source sizes. When one
    // budget is spent the other direction carries on alone, with the compressed blocks of the last
    // pass.
    while (!(cDone && dDone)) {
        const char* const mark = kMarks[markNb];
        markNb = (markNb + 1) % 4;
        if (!cDone) {
            BENCH_RunOutcome const o =
                BENCH_timedRun(&cState, BENCH_compressBlock, r.cctx, compressInit, &cInit, isErrorTest, nbBlocks,
                               r.srcPtrs, r.srcSizes, r.cPtrs, r.cCapacities, r.cSizes);
            // A failed block gives code 1 without a message from here; the destructor of r
            // releases the buffers.
            if (o.failed) return resultOf(1);
            cSize = o.sumOfResults;
            ratio = double(srcSize) / double(cSize);
            // Bytes per second: 100000000 bytes in 500000000 ns give 200000000, shown as 200.0
            // MB/s with a megabyte of 1000000 bytes.
            auto const speed = static_cast<unsigned long long>(double(srcSize) * 1e9 / o.nsPerRun);
            if (speed > bestCSpeed) bestCSpeed = speed;
            int const ratioAccuracy = ratio < 10. ? 3 : 2;
            int const cSpeedAccuracy = bestCSpeed < 10485760 ? 2 : 1;
            BENCH_DISPLAYLEVEL(2, "%2s-%-17.17s :%10zu ->%10zu (%5.*f),%6.*f MB/s\r", mark, displayName, srcSize,
                               cSize, ratioAccuracy, ratio, cSpeedAccuracy, double(bestCSpeed) / 1000000);
            cDone = BENCH_timedRunComplete(&cState);
        }
        if (!dDone) {
            BENCH_RunOutcome const o = BENCH_timedRun(&dState, BENCH_decompressFunction, r.dctx, decompressInit,
                                                      &dInit, isErrorTest, nbBlocks, r.cPtrs, r.cSizes, r.resPtrs,
                                                      r.resCapacities, r.resSizes);
            if (o.failed) return resultOf(1);
            auto const speed = static_cast<unsigned long long>(double(srcSize) * 1e9 / o.nsPerRun);
            if (speed > bestDSpeed) bestDSpeed = speed;
            int const ratioAccuracy = ratio < 10. ? 3 : 2;
            int const cSpeedAccuracy = bestCSpeed < 10485760 ? 2 : 1;
            BENCH_DISPLAYLEVEL(2, "%2s-%-17.17s :%10zu ->%10zu (%5.*f),%6.*f MB/s ,%6.1f MB/s \r", mark,
                               displayName, srcSize, cSize, ratioAccuracy, ratio, cSpeedAccuracy,
                               double(bestCSpeed) / 1000000, double(bestDSpeed) / 1000000);
            dDone = BENCH_timedRunComplete(&dState);
        }
    }

    // 12. The round trip must give the input back. A mismatch is reported at every display
    // level (even -qq: it is the one message that says the figures are of a broken round trip).
    if (adv->benchMode == BENCH_bothModes) {
        uint64_t const crcCheck = vorn::QK64(r.resultBuffer, srcSize, 0);
        // A mismatch is only printed. The result below still has code 0 and the measured speeds.
        if (crcCheck != crcOrig) reportMismatch(r, nbBlocks, buffer, srcSize, displayName, crcOrig, crcCheck);
    }

    // 13.
    if (displayLevel == 1) {
        double const cMBps = double(bestCSpeed) / 1000000;
        double const dMBps = double(bestDSpeed) / 1000000;
        if (adv->extraParam != 0) {
            BENCH_DISPLAY("-%-3i%11zu (%5.3f) %6.2f MB/s %6.1f MB/s  %s (param=%d)\n", level, cSize, ratio, cMBps,
                          dMBps, displayName, adv->extraParam);
        } else {
            BENCH_DISPLAY("-%-3i%11zu (%5.3f) %6.2f MB/s %6.1f MB/s  %s\n", level, cSize, ratio, cMBps, dMBps,
                          displayName);
        }
    } else {
        // Ends the line that the passes kept rewriting with carriage returns.
        BENCH_DISPLAYLEVEL(2, "%2i#\n", level);
    }
    // A direction that was not run keeps speed 0.
    return BENCH_Result{0, cSize, bestCSpeed, bestDSpeed};
}

// ------------------------------------------------------------ one level on files

BENCH_Result BENCH_runFiles(const char** names, unsigned count, const char* dictFileName, int level,
                            const VORN_LevelParams* params, int displayLevel, const BENCH_AdvancedParams* adv) {
    if (count == 0) return resultOf(reportError(displayLevel, 14, "No Files to Benchmark"));

    // One directory, missing name or overflow turns the sum into kSizeUnknown and ends the loop;
    // the memory search then starts from kMemoryMax.
    uint64_t total = 0;
    for (unsigned n = 0; n < count && total != kSizeUnknown; n++) {
        uint64_t const s = regularFileSize(names[n]);
        total = (s == kSizeUnknown || total + s < total) ? kSizeUnknown : total + s;
    }

    if (level > VORN_CLEVEL_MAX) return resultOf(reportError(displayLevel, 15, "Invalid Compression Level"));

    size_t* const fileSizes = static_cast<size_t*>(std::calloc(count, sizeof(size_t)));
    if (fileSizes == nullptr) return resultOf(reportError(displayLevel, 12, "not enough memory for fileSizes"));

    void* dictBuffer = nullptr;
    size_t dictSize = 0;
    // Each return after fileSizes is allocated goes through this once. dictBuffer is captured by
    // reference, so its value at the time of the call is freed; the load buffer is a parameter
    // because it does not exist yet.
    auto release = [&](void* loaded) {
        std::free(loaded);
        std::free(dictBuffer);
        std::free(fileSizes);
    };

    if (dictFileName != nullptr) {
        uint64_t const fileSize = regularFileSize(dictFileName);
        if (fileSize == kSizeUnknown) {
            // Printed before release, as later library calls may change errno.
            BENCH_DISPLAYLEVEL(1, "error loading %s : %s \n", dictFileName, std::strerror(errno));
            release(nullptr);
            return resultOf(reportError(displayLevel, 9, "benchmark aborted"));
        }
        if (fileSize > kDictSizeMax) {
            release(nullptr);
            return resultOf(reportError(displayLevel, 10, "dictionary file %s too large", dictFileName));
        }
        dictSize = size_t(fileSize);
        dictBuffer = std::malloc(dictSize != 0 ? dictSize : 1);
        if (dictBuffer == nullptr) {
            release(nullptr);
            return resultOf(reportError(displayLevel, 11, "not enough memory for dictionary (%u bytes)",
                                        unsigned(dictSize)));
        }
        size_t loadedDictSize = 0;
        // An empty dictionary file also ends here, because BENCH_loadFiles reports an error when
        // it has loaded no bytes.
        if (BENCH_loadFiles(dictBuffer, dictSize, &loadedDictSize, &dictFileName, 1, displayLevel) != 0) {
            release(nullptr);
            return resultOf(1);
        }
        dictSize = loadedDictSize;
    }

    // Find how much memory the three buffers of a level can have, by trying.
    uint64_t required = kMemoryMax;
    if (total != kSizeUnknown && total < kMemoryMax) {
        // Three times the input rounded up to whole steps, plus one step of reserve. For 100000000
        // bytes, 300000000 >> 26 is 4, so 4 + 1 + 1 = 6 steps or 402653184 bytes are tried first.
        required = (((3 * total) >> 26) + 1) * kMemoryStep + kMemoryStep;
        if (required > kMemoryMax) required = kMemoryMax;
    }
    void* probe = nullptr;
    while (required != 0) {
        probe = std::malloc(size_t(required));
        if (probe != nullptr) break;
        required -= kMemoryStep;
    }
    // The trial block only shows what malloc grants; it is given back so that the real buffers can
    // use the space.
    std::free(probe);
    // One step is held back and the rest is shared by the input, the compressed area and the
    // result. In the example above (402653184 - 67108864) / 3 = 111848106, which is then lowered
    // to the 100000000 bytes needed. The largest possible share is 30 steps / 3 = 640 MiB.
    uint64_t amount = required >= kMemoryStep ? (required - kMemoryStep) / 3 : 0;
    if (amount > total) amount = total;
    if (amount < total) BENCH_DISPLAY("Not enough memory; testing %u MB only...\n", unsigned(amount >> 20));
    void* const loadBuffer = amount != 0 ? std::malloc(size_t(amount)) : nullptr;
    if (loadBuffer == nullptr) {
        release(nullptr);
        return resultOf(reportError(displayLevel, 12, "not enough memory"));
    }

    if (BENCH_loadFiles(loadBuffer, size_t(amount), fileSizes, names, count, displayLevel) != 0) {
        release(loadBuffer);
        return resultOf(1);
    }
    size_t loaded = 0;
    // The sizes actually loaded are added up, since skipped or cut files can make them less than
    // amount.
    for (unsigned n = 0; n < count; n++) loaded += fileSizes[n];

    // Declared outside the if because displayName may point to it during the whole BENCH_runBuffer
    // call. The longest text, a space, ten digits and " files", takes 18 bytes with its
    // terminator.
    char multipleName[20];
    const char* displayName = names[0];
    if (count > 1) {
        std::snprintf(multipleName, sizeof multipleName, " %u files", count);
        displayName = multipleName;
    }

    BENCH_Result const result = BENCH_runBuffer(loadBuffer, loaded, fileSizes, count, level, params, dictBuffer,
                                                dictSize, displayLevel, displayName, adv);
    release(loadBuffer);
    return result;
}
