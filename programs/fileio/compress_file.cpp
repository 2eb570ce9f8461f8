// compress_file - the file compression driver: one context for the run, and for each source
// the open, read-compress-write loop, progress and summary lines, attributes and --rm.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "adaptive_level.h"
#include "file_attrs.h"
#include "file_walk.h"
#include "fio_common.h"
#include "fio_compress.h"
#include "vorn.h"

// Turns each source file into one compressed frame, either in a destination of its own or appended
// to one output shared by a whole list. FIO_createCResources sets up the context and both buffers
// once, and FIO_compressFileList passes them to FIO_compressSourceFile for each name, which opens
// the files and has compressStream move the data. Whether dstFile is already non-null when a
// source begins is what tells a shared output from a separate one, so it must be null again after
// each separate file. Skipped sources and some open or close failures come back as return codes,
// while errors inside the stream end the process after a partial output is removed.
struct FIO_CResources {
    FILE* srcFile = nullptr;
    FILE* dstFile = nullptr;  // open while a shared output (-o with a list, or -c) gathers frames
    void* srcBuffer = nullptr;
    size_t srcBufferSize = 0;
    void* dstBuffer = nullptr;
    size_t dstBufferSize = 0;
    const char* dictFileName = nullptr;
    VORN_CCtx* cctx = nullptr;
};

namespace {

// The library's recommended streaming sizes: one full block in, its worst case plus block
// header and checksum out, so every chunk can go straight into dstBuffer.
constexpr size_t kSrcBufferSize = 131072;
constexpr size_t kDstBufferSize = 131591;
// Equals 2^64-1, which a real st_size cannot reach because that type is signed, so the sentinel
// does not collide with a file length. Zero would not serve, since it is the valid size of an
// empty file.
constexpr uint64_t kUnknownSize = ~0ULL;

// A failed stat counts as "not a directory", so a missing name passes here and is reported later,
// when opening it fails. stat follows symbolic links, so a link to a directory is treated as a
// directory.
bool isDirectory(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// False also covers a name that cannot be examined; callers use the answer to decide whether a
// path may be deleted, and so leave pipes, devices and missing names alone.
bool isRegularFile(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Pipes, devices and names that stat cannot find give kUnknownSize. That turns off both the size
// pledge taken from the file and the incomplete-read check in compressStream.
uint64_t regularFileSize(const char* name)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownSize;
    return static_cast<uint64_t>(st.st_size);
}

// Deletes a partial or refused output, but never anything that is not a regular file.
void removeRegularFile(const char* name)
{
    if (isRegularFile(name)) {
        std::remove(name);
    } else {
        FIO_DISPLAYLEVEL(2, "vorn: Refusing to remove non-regular file %s \n", name);
    }
}

// std::clock measures processor time used by the process, not time passed: a second spent waiting
// for a slow disk adds almost nothing, and on POSIX systems the work of several threads adds up.
double cpuSecondsSince(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// Refreshes the progress line and returns the progression it showed (adaptation reads it too).
VORN_FrameProgression showProgress(const FIO_CResources* ress, uint64_t fileSize, int cLevel)
{
    // The snapshot is taken once, so the figures on the line and the ones the caller hands to
    // FIO_adaptLevel agree with each other.
    const VORN_FrameProgression zfp = VORN_CCtx_getFrameProgression(ress->cctx);
    // Adding !consumed turns a divisor of 0 into 1 before any input has been processed and leaves
    // other values alone. With 1048576 bytes consumed and 262144 produced the share is 25.00%.
    const double cShare =
        static_cast<double>(zfp.produced) / static_cast<double>(zfp.consumed + !zfp.consumed) * 100;
    // Below level 2 nothing is printed, but the refresh is still marked as done and the
    // progression returned, because adaptation depends on it even when the display is quiet.
    if (g_fioDisplayLevel >= 3) {
        FIO_DISPLAY("\r(L%i) Buffered :%4u MB - Consumed :%4u MB - Compressed :%4u MB => %.2f%% ", cLevel,
                    static_cast<unsigned>((zfp.ingested - zfp.consumed) >> 20),
                    static_cast<unsigned>(zfp.consumed >> 20), static_cast<unsigned>(zfp.produced >> 20),
                    cShare);
        if (g_fioDisplayLevel >= 4) std::fflush(stderr);
    } else if (g_fioDisplayLevel == 2) {
        FIO_DISPLAY("\rRead : %u ", static_cast<unsigned>(zfp.consumed >> 20));
        // The total is shown only when it is known; for a pipe the line goes straight from the
        // amount read to the ratio.
        if (fileSize != kUnknownSize) FIO_DISPLAY("/ %u ", static_cast<unsigned>(fileSize >> 20));
        FIO_DISPLAY("MB ==> %2.f%% ", cShare);
    }
    FIO_progressDone();
    return zfp;
}

// Only the own format is built in. Refused after the source is opened and before the
// destination is, so that a refusal leaves no empty output file under a foreign suffix.
void refuseForeignFormat(const FIO_Preferences* prefs, const char* srcFileName)
{
    // vornFormat is the one case that returns to the caller. The other cases have no break because
    // they count on FIO_fatal ending the process; if it returned, control would run on into the
    // next case and print its message too.
    switch (prefs->compressionFormat) {
    case vornFormat:
        break;
    case gzipFormat:
        FIO_fatal(20,
                  "vorn: %s: file cannot be compressed as gzip (vorn compiled without VORN_GZCOMPRESS) -- ignored \n",
                  srcFileName);
    case xzFormat:
    case lzmaFormat:
        FIO_fatal(20,
                  "vorn: %s: file cannot be compressed as xz/lzma (vorn compiled without VORN_LZMACOMPRESS) -- "
                  "ignored \n",
                  srcFileName);
    default:
        FIO_fatal(20,
                  "vorn: %s: file cannot be compressed as qp7 (vorn compiled without VORN_QP7COMPRESS) -- ignored \n",
                  srcFileName);
    }
}

// The destination this driver opened and is writing, removed before a fatal error ends the
// process: a fatal error leaves no truncated frame behind (as an interrupt does not either).
const char* g_partialDst = nullptr;

// Does nothing unless a separate regular destination is being written: FIO_compressSourceFile
// leaves the pointer null for standard output, devices and shared outputs, so those are not
// deleted. The interrupt registration is dropped before the file is removed, and resetting the
// pointer makes a second call harmless.
void abandonPartialOutput()
{
    if (g_partialDst == nullptr) return;
    FIO_clearPartialOutput();
    std::remove(g_partialDst);
    g_partialDst = nullptr;
}

// Wraps the library calls made while a destination is open. The partial file has to go first,
// because FIO_checkCall does not come back for an error result; an ordinary result passes through
// with no effect.
void checkCallAbandon(size_t result, const char* callText)
{
    if (VORN_isErrorResult(result)) abandonPartialOutput();
    FIO_checkCall(result, callText);
}

// Compresses ress->srcFile into ress->dstFile as one frame. Every failure here is fatal.
void compressStream(FIO_Preferences* prefs, FIO_CResources* ress, const char* srcFileName,
                    const char* dstFileName, int cLevel)
{
    // Expects both files open in ress, and leaves closing them to the caller. Returning at all
    // means the frame was completed and handed to fwrite, though bytes may still sit in the stdio
    // buffer until fclose.
    const std::clock_t start = std::clock();
    const uint64_t fileSize = regularFileSize(srcFileName);
    FIO_DISPLAYLEVEL(5, "%s: %u bytes \n", srcFileName, static_cast<unsigned>(fileSize));

    FIO_DISPLAYLEVEL(6, "compression using vorn format \n");  // others were refused before opening

    // The size is announced before the first compression call of the frame. A size found by stat
    // takes precedence over streamSrcSize, which is used only for sources whose length cannot be
    // looked up; with neither, nothing is pledged.
    if (fileSize != kUnknownSize) {
        checkCallAbandon(VORN_CCtx_setPledgedSrcSize(ress->cctx, fileSize),
                         "VORN_CCtx_setPledgedSrcSize(ress.cctx, fileSize)");
    } else if (prefs->streamSrcSize > 0) {
        checkCallAbandon(VORN_CCtx_setPledgedSrcSize(ress->cctx, static_cast<uint64_t>(prefs->streamSrcSize)),
                         "VORN_CCtx_setPledgedSrcSize(ress.cctx, prefs->streamSrcSize)");
    }

    uint64_t readSize = 0;
    uint64_t compressedSize = 0;
    // With --adapt the level moves during the file; the progress line shows the current one.
    FIO_AdaptState adapt = FIO_adaptStart(cLevel);
    // Stays at continue until the last chunk is recognised, then switches to end once; the outer
    // loop leaves after the pass that ran with end, so a source yields exactly one frame.
    VORN_EndDirective directive = directiveContinue;
    do {
        // A short count may mean end of input or a failure, which is why ferror is tested before
        // the count is interpreted.
        const size_t inSize = std::fread(ress->srcBuffer, 1, ress->srcBufferSize, ress->srcFile);
        FIO_DISPLAYLEVEL(6, "fread %u bytes from source \n", static_cast<unsigned>(inSize));
        readSize += inSize;
        if (std::ferror(ress->srcFile)) {
            abandonPartialOutput();
            FIO_fatal(26, "Read error : I/O error");
        }
        // A source that grows or shrinks under us is caught here, before the library sees more
        // or less than it was promised.
        if (fileSize != kUnknownSize && (readSize > fileSize || (inSize == 0 && readSize != fileSize))) {
            abandonPartialOutput();
            FIO_fatal(27, "Read error : Incomplete read : %llu / %llu B",
                      static_cast<unsigned long long>(readSize), static_cast<unsigned long long>(fileSize));
        }
        // With a known size the last chunk is recognised without another read: 300000 bytes arrive
        // as 131072, 131072 and 37856, and the third read already sets end. An empty file ends on
        // its first read. With an unknown size only an empty read ends the frame, so the final
        // call then carries no new input.
        if (inSize == 0 || readSize == fileSize) directive = directiveEnd;

        VORN_InputRange inBuff = {ress->srcBuffer, inSize, 0};
        // Starts at 1, not 0, so that the loop below runs at least once with the end directive
        // even when the chunk is empty; otherwise a piped source would never get its frame
        // finished.
        size_t stillToFlush = 1;
        // With continue, the loop stops once the chunk has been taken, and output still held by
        // the compressor comes out in later calls. With end, it also goes on until the compressor
        // reports nothing left to flush. The chunk must be used up either way, since the next
        // fread overwrites srcBuffer.
        while (inBuff.pos != inBuff.size || (directive == directiveEnd && stillToFlush != 0)) {
            // Each pass starts again at position 0, which is fine because the bytes of the
            // previous pass were already passed to fwrite below.
            VORN_OutputRange outBuff = {ress->dstBuffer, ress->dstBufferSize, 0};
            // Must be sampled before the compression call, since the adaptive logic wants to know
            // whether output was already waiting at that moment. Without adaptive mode the 0 is
            // not used.
            const size_t toFlushNow = prefs->adaptiveMode ? VORN_CCtx_toFlushNow(ress->cctx) : 0;
            const size_t inPosBefore = inBuff.pos;
            stillToFlush = VORN_compressStream2(ress->cctx, &outBuff, &inBuff, directive);
            checkCallAbandon(stillToFlush, "VORN_compressStream2(ress.cctx, &outBuff, &inBuff, directive)");
            if (prefs->adaptiveMode) FIO_adaptNoteCall(&adapt, toFlushNow, inBuff.pos != inPosBefore);
            FIO_DISPLAYLEVEL(6,
                             "VORN_compress_generic(end:%u) => input pos(%u)<=(%u)size ; output generated %u "
                             "bytes \n",
                             static_cast<unsigned>(directive), static_cast<unsigned>(inBuff.pos),
                             static_cast<unsigned>(inBuff.size), static_cast<unsigned>(outBuff.pos));
            if (outBuff.pos) {
                if (std::fwrite(ress->dstBuffer, 1, outBuff.pos, ress->dstFile) != outBuff.pos) {
                    // Saved first because removing the partial output makes system calls that can
                    // overwrite errno, and the message would then give the wrong reason.
                    const int writeErrno = errno;
                    abandonPartialOutput();
                    FIO_fatal(25, "Write error : %s (cannot write compressed block)", std::strerror(writeErrno));
                }
                compressedSize += outBuff.pos;
            }
            if (FIO_progressDue()) {
                // Level changes hang on the progress refresh: FIO_adaptLevel runs only when one is
                // due, and it reads the same progression that was just displayed. adapt.level, not
                // the starting cLevel, is shown because it may have moved since.
                const VORN_FrameProgression zfp = showProgress(ress, fileSize, adapt.level);
                if (prefs->adaptiveMode)
                    checkCallAbandon(FIO_adaptLevel(&adapt, &zfp, prefs, ress->cctx),
                                     "VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level)");
            }
        }
    } while (directive != directiveEnd);
    // Every read was checked in the loop: no read error, and exactly the stat size when known.

    FIO_DISPLAYLEVEL(2, "\r%79s\r", "");
    // The ratio is compressed over read, so 1000 bytes turned into 250 show as 25.00%. For an
    // empty source the divisor becomes 1, which avoids a division by zero.
    FIO_DISPLAYLEVEL(2, "%-20s :%6.2f%%   (%6llu => %6llu bytes, %s) \n", srcFileName,
                     static_cast<double>(compressedSize) / static_cast<double>(readSize + !readSize) * 100,
                     static_cast<unsigned long long>(readSize), static_cast<unsigned long long>(compressedSize),
                     dstFileName);
    // Both figures come from the processor clock, as all timing of file processing does.
    const double elapsed = cpuSecondsSince(start);
    const double cpuTime = elapsed;
    // A very small file can finish within one clock tick and give an elapsed time of 0; the
    // fallback of 100 avoids dividing by it.
    const double cpuLoad = elapsed > 0 ? cpuTime / elapsed * 100 : 100;
    FIO_DISPLAYLEVEL(4, "%-20s : Completed in %.2f sec  (cpu load : %.0f%%)\n", srcFileName, elapsed, cpuLoad);
}

// The process-wide output-name buffer of file lists: grown when needed, never shrunk.
char* g_dstNameBuffer = nullptr;
// Starting at 0 makes the first call of FIO_determineCompressedName allocate. Capacity and buffer
// have to change together, since the capacity alone decides whether the buffer is reused.
size_t g_dstNameCapacity = 0;

// Compared with the text from the last dot on, case included, so "a.tar.gz" matches through ".gz"
// while "a.GZ" does not match.
const char* const kCompressedSuffixes[] = {".vrn", ".tvrn", ".gz", ".tgz", ".lzma", ".xz", ".txz", ".qp7", ".tqp7"};

}  // namespace

// Everything set here applies to all files compressed with the returned resources. Any failed
// allocation, dictionary load or parameter ends the process, so callers need no null check. The
// caller owns the result and gives it back through FIO_freeCResources.
FIO_CResources* FIO_createCResources(FIO_Preferences* prefs, const char* dictFileName, int compressionLevel,
                                     const VORN_LevelParams* params)
{
    FIO_DISPLAYLEVEL(6, "FIO_createCResources \n");
    FIO_CResources* const resPtr = new FIO_CResources;
    FIO_CResources& ress = *resPtr;
    ress.cctx = VORN_CCtx_create();
    if (ress.cctx == nullptr) FIO_fatal(30, "allocation error (%s): can't create VORN_CCtx", std::strerror(errno));
    ress.srcBufferSize = kSrcBufferSize;
    ress.dstBufferSize = kDstBufferSize;
    ress.srcBuffer = std::malloc(ress.srcBufferSize);
    ress.dstBuffer = std::malloc(ress.dstBufferSize);
    if (!ress.srcBuffer || !ress.dstBuffer) FIO_fatal(31, "allocation error : not enough memory");

    void* dictBuffer = nullptr;
    const size_t dictBuffSize = FIO_loadDictionaryFile(&dictBuffer, dictFileName);
    // A null buffer is an error only when a dictionary was asked for; without a name it stays null
    // and is passed on like that to VORN_CCtx_loadDictionary.
    if (dictFileName && dictBuffer == nullptr) FIO_fatal(32, "allocation error : can't create dictBuffer");
    // Only the pointer is kept, so the name must outlive these resources; FIO_compressSourceFile
    // compares each source with it.
    ress.dictFileName = dictFileName;

    // Without params all seven fields stay 0 and are still passed to the library below. Working on
    // a copy also keeps the window choice for adaptive mode out of the caller's structure; that
    // choice applies only if no window was given and long distance matching is off.
    VORN_LevelParams comprParams = {};
    if (params) comprParams = *params;
    // Adaptation changes the level between jobs; a fixed window keeps those changes cheap.
    if (prefs->adaptiveMode && !prefs->ldmFlag && !comprParams.windowLog) comprParams.windowLog = 23;

    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_contentSizeFlag, 1),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_contentSizeFlag, 1)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_dictIDFlag, prefs->dictIDFlag),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_dictIDFlag, prefs->dictIDFlag)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_checksumFlag, prefs->checksumFlag),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_checksumFlag, prefs->checksumFlag)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_compressionLevel, compressionLevel),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_compressionLevel, cLevel)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam6, (int)prefs->targetCBlockSize),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam6, (int)prefs->targetCBlockSize)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam7, (int)prefs->srcSizeHint),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam7, (int)prefs->srcSizeHint)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_enableLongDistanceMatching, prefs->ldmFlag),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_enableLongDistanceMatching, prefs->ldmFlag)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmHashLog, prefs->ldmHashLog),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmHashLog, prefs->ldmHashLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmMinMatch, prefs->ldmMinMatch),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmMinMatch, prefs->ldmMinMatch)");
    // PARAM_UNSET marks an option the user did not give. It is not a value for the library, so the
    // call is left out and the context keeps what it has; the same holds for ldmHashRateLog and
    // overlapLog.
    if (prefs->ldmBucketSizeLog != PARAM_UNSET)
        FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmBucketSizeLog, prefs->ldmBucketSizeLog),
                      "VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmBucketSizeLog, prefs->ldmBucketSizeLog)");
    if (prefs->ldmHashRateLog != PARAM_UNSET)
        FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmHashRateLog, prefs->ldmHashRateLog),
                      "VORN_CCtx_setParameter(ress.cctx, VORN_c_ldmHashRateLog, prefs->ldmHashRateLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_windowLog, (int)comprParams.windowLog),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_windowLog, (int)comprParams.windowLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_chainLog, (int)comprParams.chainLog),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_chainLog, (int)comprParams.chainLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_hashLog, (int)comprParams.hashLog),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_hashLog, (int)comprParams.hashLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_searchLog, (int)comprParams.searchLog),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_searchLog, (int)comprParams.searchLog)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_minMatch, (int)comprParams.minMatch),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_minMatch, (int)comprParams.minMatch)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_targetLength, (int)comprParams.targetLength),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_targetLength, (int)comprParams.targetLength)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_strategy, (int)comprParams.strategy),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_strategy, comprParams.strategy)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam5, (int)prefs->literalCompressionMode),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam5, (int)prefs->literalCompressionMode)");
    FIO_DISPLAYLEVEL(5, "set nb workers = %u \n", static_cast<unsigned>(prefs->nbWorkers));
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_nbWorkers, prefs->nbWorkers),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_nbWorkers, prefs->nbWorkers)");
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_jobSize, prefs->blockSize),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_jobSize, prefs->blockSize)");
    if (prefs->overlapLog != PARAM_UNSET) {
        FIO_DISPLAYLEVEL(3, "set overlapLog = %u \n", static_cast<unsigned>(prefs->overlapLog));
        FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_overlapLog, prefs->overlapLog),
                      "VORN_CCtx_setParameter(ress.cctx, VORN_c_overlapLog, prefs->overlapLog)");
    }
    FIO_checkCall(VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam1, prefs->rsyncable),
                  "VORN_CCtx_setParameter(ress.cctx, VORN_c_experimentalParam1, prefs->rsyncable)");
    FIO_checkCall(VORN_CCtx_loadDictionary(ress.cctx, dictBuffer, dictBuffSize),
                  "VORN_CCtx_loadDictionary(ress.cctx, dictBuffer, dictBuffSize)");
    std::free(dictBuffer);  // the context keeps its own copy
    return resPtr;
}

// Accepts null. It frees the buffers and the context but closes no stream, so srcFile and dstFile
// must be closed beforehand, and dictFileName remains the caller's.
void FIO_freeCResources(FIO_CResources* ress)
{
    if (ress == nullptr) return;
    std::free(ress->srcBuffer);
    std::free(ress->dstBuffer);
    VORN_CCtx_free(ress->cctx);
    delete ress;
}

bool FIO_hasCompressedSuffix(const char* fileName)
{
    // Searches the whole path, so a dot in a directory name can be the last one: "v1.2/data" gives
    // ".2/data", which matches no suffix. A name whose only dot is its first character, such as
    // ".gz", is not taken for a compressed file.
    const char* const dot = std::strrchr(fileName, '.');
    if (dot == nullptr || dot == fileName) return false;
    for (const char* suffix : kCompressedSuffixes)
        if (std::strcmp(dot, suffix) == 0) return true;
    return false;
}

// Appends suffix to the source name, or to the name FIO_createFilename_fromOutDir builds when a
// directory is given. The result lives in the process-wide buffer: the next call overwrites or
// frees it, so callers must neither keep nor free it.
const char* FIO_determineCompressedName(const char* srcFileName, const char* outDirName, const char* suffix)
{
    char* outDirFileName = nullptr;
    const size_t sfxLen = std::strlen(suffix);
    const char* base = srcFileName;
    if (outDirName) {
        outDirFileName = FIO_createFilename_fromOutDir(srcFileName, outDirName, sfxLen);
        base = outDirFileName;
    }
    const size_t baseLen = std::strlen(base);
    // The name needs baseLen + sfxLen + 1 bytes. "file.txt" with ".vrn" needs 13, and a first call
    // allocates 8 + 4 + 30 = 42, so slightly longer names later fit without another allocation.
    // The old contents are not preserved, as the whole name is written anew.
    if (g_dstNameCapacity <= baseLen + sfxLen + 1) {
        std::free(g_dstNameBuffer);
        g_dstNameCapacity = baseLen + sfxLen + 30;
        g_dstNameBuffer = static_cast<char*>(std::malloc(g_dstNameCapacity));
        if (g_dstNameBuffer == nullptr) {
            // Keeps the capacity in step with the buffer, which is null at this point.
            g_dstNameCapacity = 0;
            FIO_fatal(30, "%s : not enough memory for dstFileName", std::strerror(errno));
        }
    }
    std::memcpy(g_dstNameBuffer, base, baseLen);
    // Copies sfxLen + 1 bytes so that the suffix brings its terminating zero along; the memcpy of
    // the base wrote none.
    std::memcpy(g_dstNameBuffer + baseLen, suffix, sfxLen + 1);
    // base may point into this string, so it can be released only after the copy. Without an
    // output directory it is null, which free accepts.
    std::free(outDirFileName);
    return g_dstNameBuffer;
}

// Returns 0 when the source was compressed or deliberately skipped and 1 when it was refused or
// could not be handled, which lets a list carry on. The order matters: cheap refusals come before
// anything is opened, the destination is closed before its attributes are set, and the source is
// deleted last.
int FIO_compressSourceFile(FIO_Preferences* prefs, FIO_CResources* ress, const char* dstFileName,
                           const char* srcFileName, int compressionLevel)
{
    if (isDirectory(srcFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: %s is a directory -- ignored \n", srcFileName);
        return 1;
    }
    if (ress->dictFileName && FIO_sameFile(srcFileName, ress->dictFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: cannot use %s as an input file and dictionary \n", srcFileName);
        return 1;
    }
    if (prefs->excludeCompressed && FIO_hasCompressedSuffix(srcFileName)) {
        FIO_DISPLAYLEVEL(4, "File is already compressed : %s \n", srcFileName);
        // Counts as success: leaving out compressed files was requested, so it must not turn the
        // result of a list into an error.
        return 0;
    }
    // Read once at the start, because dstFile is also filled in below for a separate output and
    // could not tell the two cases apart afterwards.
    const bool sharedOutput = ress->dstFile != nullptr;
    // A list's shared output (-o) was refused before opening when an existing input was it; an
    // input named like an output that opening has just created is that file only now, and
    // would be read while it is being written.
    if (sharedOutput && std::strcmp(srcFileName, stdinMarker) != 0 && FIO_sameFile(srcFileName, dstFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: Refusing to open an output file which will overwrite the input file \n");
        return 1;
    }

    const bool fromStdin = std::strcmp(srcFileName, stdinMarker) == 0;
    struct stat srcStat;
    bool srcIsRegular = false;
    if (fromStdin) {
        FIO_DISPLAYLEVEL(4, "Using stdin for input \n");
        ress->srcFile = stdin;
    } else {
        ress->srcFile = FIO_openSource(srcFileName);
        if (ress->srcFile == nullptr) return 1;
        // srcStat is filled in only when this stat succeeds, so it may be used only while
        // srcIsRegular is true. Standard input leaves the flag false, and no attributes are copied
        // then.
        srcIsRegular = stat(srcFileName, &srcStat) == 0 && S_ISREG(srcStat.st_mode);
    }
    // A format this build cannot write ends the run once the source is known to be there, and
    // before a destination is created, so that no empty output is left behind.
    refuseForeignFormat(prefs, srcFileName);

    bool interruptRegistered = false;
    if (!sharedOutput) {
        FIO_DISPLAYLEVEL(6, "FIO_compressFilename_dstFile: opening dst: %s", dstFileName);
        ress->dstFile = FIO_openDestination(prefs, srcFileName, dstFileName);
        if (ress->dstFile == nullptr) {
            // The source is already open here, so it has to be closed before this early return.
            std::fclose(ress->srcFile);
            ress->srcFile = nullptr;
            return 1;
        }
        // Checked after opening, when the destination exists and its type can be seen. Only a
        // regular file is registered, both for interrupts and for abandonPartialOutput, so a
        // device or pipe given as output is not deleted on failure. The name is held by pointer
        // and must stay unchanged until the registration is cleared.
        if (std::strcmp(dstFileName, stdoutMarker) != 0 && isRegularFile(dstFileName)) {
            FIO_registerPartialOutput(dstFileName);
            interruptRegistered = true;
            g_partialDst = dstFileName;
        }
    }

    compressStream(prefs, ress, srcFileName, dstFileName, compressionLevel);

    int result = 0;
    // The stream is complete, so later failures must no longer delete the destination through
    // abandonPartialOutput; a failed close is handled separately below.
    g_partialDst = nullptr;
    if (!sharedOutput) {
        if (interruptRegistered) FIO_clearPartialOutput();
        // fclose writes out what stdio still holds, so a full disk may show up only here. Its
        // result therefore decides whether the output counts as complete.
        const int closeFailed = std::fclose(ress->dstFile);
        // Needed for the next file of a list: a pointer left here would make that file look as if
        // it had a shared output.
        ress->dstFile = nullptr;
        const bool realFile = std::strcmp(dstFileName, stdoutMarker) != 0 && std::strcmp(dstFileName, "/dev/null") != 0;
        if (closeFailed) {
            FIO_DISPLAYLEVEL(1, "vorn: %s: %s \n", dstFileName, std::strerror(errno));
            if (realFile) removeRegularFile(dstFileName);
            result = 1;
        } else if (realFile && srcIsRegular) {
            // Done after the close, so that no buffered write can follow and change the file's
            // modification time again.
            FIO_copyAttributes(dstFileName, &srcStat);
        }
    }

    std::fclose(ress->srcFile);
    ress->srcFile = nullptr;
    if (result != 0) return result;  // the source is kept whenever its result is not complete

    // Reached only with a complete result, as failures returned above. Standard input has no file
    // to remove.
    if (prefs->removeSource && !fromStdin) {
        // Once the source is being deleted the output may be the only copy left, so it must not
        // still be registered for removal on an interrupt.
        FIO_clearPartialOutput();
        if (isRegularFile(srcFileName)) {
            // Unlike a source that cannot be opened, one that cannot be deleted ends the whole
            // run, including the remaining names of a list.
            if (std::remove(srcFileName) != 0) FIO_fatal(1, "vorn: %s: %s", srcFileName, std::strerror(errno));
        } else {
            FIO_DISPLAYLEVEL(2, "vorn: Refusing to remove non-regular file %s \n", srcFileName);
        }
    }
    return 0;
}

// Results are combined with |=, so one failing source makes the return value 1 while the others
// are still processed. When outputName is given, outputDirectory and suffix are not used.
int FIO_compressFileList(FIO_Preferences* prefs, FIO_CResources* ress, const char** names, unsigned count,
                         const char* outputName, const char* outputDirectory, const char* suffix,
                         int compressionLevel)
{
    int error = 0;
    if (outputName != nullptr) {
        // Has to come before the destination is opened, while an input that is also the output
        // still has its contents.
        if (FIO_listOverwritesInput(names, count, outputName)) return 1;
        // Leaving dstFile open here is what puts FIO_compressSourceFile into shared mode: it then
        // neither opens nor closes the destination, and the frames follow one another in the order
        // of names.
        ress->dstFile = FIO_openDestination(prefs, nullptr, outputName, FIO_listReadsStdin(names, count));
        if (ress->dstFile == nullptr) return 1;
        for (unsigned u = 0; u < count; u++)
            error |= FIO_compressSourceFile(prefs, ress, outputName, names[u], compressionLevel);
        // The last buffered bytes of the shared output are written here, so a failure concerns the
        // output as a whole and not one source; it is fatal and not merely added to error.
        if (std::fclose(ress->dstFile) != 0)
            FIO_fatal(29, "Write error (%s) : cannot properly close %s", std::strerror(errno), outputName);
        ress->dstFile = nullptr;
    } else {
        for (unsigned u = 0; u < count; u++) {
            // The name is valid only until the next iteration calls this again, which suffices
            // because the file is finished by then.
            const char* const dstFileName = FIO_determineCompressedName(names[u], outputDirectory, suffix);
            error |= FIO_compressSourceFile(prefs, ress, dstFileName, names[u], compressionLevel);
        }
        // Runs after all files have been processed and returns nothing into error, so a collision
        // between output names does not change the result.
        if (outputDirectory) FIO_checkNameCollisions(names, count);
    }
    return error;
}
