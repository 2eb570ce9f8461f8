// decompress_file - the file decompression driver: one decoder for the run, and for each
// source the format sniffing, frame-by-frame decoding through the sparse writer, pass-through
// of foreign data, output-name derivation, progress and summary lines.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_attrs.h"
#include "file_walk.h"
#include "fio_common.h"
#include "fio_decompress.h"
#include "decompress/decode_in_place.h"
#include "sparse_writer.h"
#include "vorn.h"

// Decodes lists of compressed files, one source at a time, using a single decoder and one pair of
// buffers held for the whole run. The list function either opens one shared output or derives a
// name per source. The per-source function then opens the files and hands over to a loop that
// reads four magic bytes and picks frame decoding, raw copying or refusal. Bytes read but not yet
// consumed stay at the front of srcBuffer, which is how one frame hands over to the next. A
// non-null dstFile on entry to a source means the output is shared, so the code that opens it must
// also close it and reset it to null.
struct FIO_DResources {
    void* srcBuffer = nullptr;
    size_t srcBufferSize = 0;
    size_t srcBufferLoaded = 0;
    void* dstBuffer = nullptr;
    size_t dstBufferSize = 0;
    VORN_DStream* dctx = nullptr;
    FILE* dstFile = nullptr;
    // The dictionary bytes, kept to restart the decoder after a frame was abandoned midway:
    // the library's restart call takes the dictionary again.
    void* dictBuffer = nullptr;
    size_t dictBufferSize = 0;
    bool decoderDirty = false;  // a frame was left unfinished; restart before the next one
};

namespace {

constexpr size_t kSrcBufferSize = 131075;  // one full block plus its 3-byte header
constexpr size_t kDstBufferSize = 131072;
constexpr size_t kFrameHeaderMax = 18;
constexpr size_t kPassThroughChunk = 65536;
constexpr uint32_t kQp7Magic = 0x184D2204U;

// Builds the value byte by byte, so it depends on neither the host's byte order nor the pointer's
// alignment. Bytes 04 22 4D 18 give 0x184D2204, which equals kQp7Magic.
uint32_t readLE32(const void* p)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

bool isDirectory(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The last 20 characters of long names, so frame messages stay on one line.
const char* displayNameOf(const char* srcFileName)
{
    const size_t len = std::strlen(srcFileName);
    return len > 20 ? srcFileName + len - 20 : srcFileName;
}

// One name buffer for the process, grown when needed and reused. A name returned by
// FIO_determineDstName is overwritten or freed by the next successful call, so callers must
// neither keep it nor free it.
char* g_dstNameBuffer = nullptr;
size_t g_dstNameCapacity = 0;

// Compared with the text from the last dot onward, so the whole suffix must match.
// FIO_determineDstName treats a suffix whose first letter is 't' as a tar archive, and its error
// message spells the list out separately; a new entry has to fit both.
const char* const kDecompressSuffixes[] = {".vrn", ".tvrn"};

}  // namespace

FIO_DResources* FIO_createDResources(FIO_Preferences* prefs, const char* dictFileName)
{
    FIO_DResources* const resPtr = new FIO_DResources;
    FIO_DResources& ress = *resPtr;
    ress.dctx = VORN_newDStream();
    if (ress.dctx == nullptr) FIO_fatal(60, "Error: %s : can't create VORN_DStream", std::strerror(errno));
    // memLimit holds an unsigned byte count: 2^31 from --long=31 must stay 2^31 and be refused.
    FIO_checkCall(VORN_DCtx_setMaxWindowSize(ress.dctx, static_cast<uint32_t>(prefs->memLimit)),
                  "VORN_DCtx_setMaxWindowSize(ress.dctx, prefs->memLimit)");
    ress.srcBufferSize = kSrcBufferSize;
    ress.dstBufferSize = kDstBufferSize;
    ress.srcBuffer = std::malloc(ress.srcBufferSize);
    ress.dstBuffer = std::malloc(ress.dstBufferSize);
    if (!ress.srcBuffer || !ress.dstBuffer) FIO_fatal(61, "Allocation error : not enough memory");

    // Without a dictionary name this yields a null buffer and size 0, and the decoder is
    // initialised with those. A file that can't be loaded ends the process, so no check follows.
    ress.dictBufferSize = FIO_loadDictionaryFile(&ress.dictBuffer, dictFileName);
    FIO_checkCall(VORN_initDStream_usingDict(ress.dctx, ress.dictBuffer, ress.dictBufferSize),
                  "VORN_initDStream_usingDict(ress.dctx, dictBuffer, dictBufferSize)");
    return resPtr;
}

// Accepts null. It does not close dstFile, which belongs to the function that opened it.
void FIO_freeDResources(FIO_DResources* ress)
{
    if (ress == nullptr) return;
    FIO_checkCall(VORN_freeDStream(ress->dctx), "VORN_freeDStream(ress.dctx)");
    std::free(ress->srcBuffer);
    std::free(ress->dstBuffer);
    std::free(ress->dictBuffer);
    delete ress;
}

// Reads the frame header again from srcBuffer to learn the window size the frame asks for, so the
// rejected frame must still start at the front of the buffer.
void FIO_windowAdvice(const FIO_Preferences* prefs, const FIO_DResources* ress, const char* displayName)
{
    VORN_FrameInfo header;
    const size_t r = VORN_readFrameHeader(&header, ress->srcBuffer, ress->srcBufferLoaded);
    if (r != 0) {
        FIO_DISPLAYLEVEL(1, "%s : Window log larger than VORN_WINDOWLOG_MAX=%u; not supported\n", displayName,
                         static_cast<unsigned>(VORN_WINDOWLOG_ABSOLUTE_MAX));
        return;
    }
    const uint64_t windowSize = header.windowSize;
    unsigned windowLog = 0;
    while (windowLog < 64 && (1ULL << windowLog) < windowSize) windowLog++;  // bits needed, rounded up
    // Rounds up to whole megabytes, as the loop above rounds up to a power of two. A window of
    // 2^27 gives log 27 and 128 MB; 2^27 + 1 gives log 28 and 129 MB.
    const unsigned windowMB = static_cast<unsigned>((windowSize >> 20) + ((windowSize & ((1u << 20) - 1)) != 0));
    FIO_DISPLAYLEVEL(1, "%s : Window size larger than maximum : %llu > %u\n", displayName,
                     static_cast<unsigned long long>(windowSize), static_cast<unsigned>(prefs->memLimit));
    if (windowLog <= VORN_WINDOWLOG_ABSOLUTE_MAX) {
        FIO_DISPLAYLEVEL(1, "%s : Use --long=%u or --memory=%uMB\n", displayName, windowLog, windowMB);
    } else {
        FIO_DISPLAYLEVEL(1, "%s : Window log larger than VORN_WINDOWLOG_MAX=%u; not supported\n", displayName,
                         static_cast<unsigned>(VORN_WINDOWLOG_ABSOLUTE_MAX));
    }
}

// Decodes one frame whose first bytes are already in srcBuffer and returns its decoded size, or
// FIO_frameError. Input beyond the frame's end stays in srcBuffer for the caller. alreadyDecoded,
// the total of the earlier frames, serves only the progress display.
uint64_t FIO_decompressOneFrame(FIO_Preferences* prefs, FIO_DResources* ress, FILE* srcFile,
                                const char* displayName, uint64_t alreadyDecoded)
{
    unsigned char* const src = static_cast<unsigned char*>(ress->srcBuffer);
    uint64_t frameSize = 0;
    // Carries the sparse writer's pending skip from one write to the next. Each call must receive
    // the value the previous one returned, and a remainder is settled after the last block.
    unsigned storedSkips = 0;

    // A frame begins from a clean decoder; after an abandoned frame it is restarted (the
    // dictionary and the window limit stay).
    if (ress->decoderDirty) {
        FIO_checkCall(VORN_initDStream_usingDict(ress->dctx, ress->dictBuffer, ress->dictBufferSize),
                      "VORN_initDStream_usingDict(ress.dctx, dictBuffer, dictBufferSize)");
        ress->decoderDirty = false;
    }
    // Tops up to 18 bytes: after the 4 magic bytes, 14 more are requested. A short read is no
    // error here, since a whole frame can be smaller than that, and surplus bytes simply remain
    // for the next frame.
    if (ress->srcBufferLoaded < kFrameHeaderMax)
        ress->srcBufferLoaded +=
            std::fread(src + ress->srcBufferLoaded, 1, kFrameHeaderMax - ress->srcBufferLoaded, srcFile);

    for (;;) {
        // Both ranges restart at position 0 on each turn, because unconsumed input is moved to the
        // front of the buffer and all output of the previous turn has been written.
        VORN_InputRange inBuff = {src, ress->srcBufferLoaded, 0};
        VORN_OutputRange outBuff = {ress->dstBuffer, ress->dstBufferSize, 0};
        // Output that leaves the decoder's window ring is written from there, not copied into dstBuffer first.
        const void* produced = ress->dstBuffer;
        const size_t readSizeHint = VORN_decodeStreamInPlace(ress->dctx, &outBuff, &inBuff, &produced);
        if (VORN_isErrorResult(readSizeHint)) {
            FIO_DISPLAYLEVEL(1, "%s : Decoding error (36) : %s \n", displayName, VORN_errorMessage(readSizeHint));
            // The return comes before the memmove below, so the input given to this call is still
            // in place for FIO_windowAdvice to parse.
            if (VORN_errorCode(readSizeHint) == errWindowTooLarge) FIO_windowAdvice(prefs, ress, displayName);
            ress->decoderDirty = true;
            return FIO_frameError;
        }

        storedSkips = FIO_writeSparse(prefs, ress->dstFile, produced, outBuff.pos, storedSkips);
        frameSize += outBuff.pos;
        // At levels 2 and 3 the line is redrawn only after more than 166666 microseconds of
        // processor time; from level 4 it is redrawn on every turn.
        if (g_fioDisplayLevel >= 2 && !g_fioNoProgress && (FIO_progressDue() || g_fioDisplayLevel >= 4)) {
            FIO_progressDone();
            FIO_DISPLAY("\r%-20.20s : %u MB...     ", displayName,
                        static_cast<unsigned>((alreadyDecoded + frameSize) >> 20));
            if (g_fioDisplayLevel >= 4) std::fflush(stderr);
        }

        if (inBuff.pos > 0) {
            // Source and target can overlap, hence memmove. With 18 bytes loaded and 10 consumed,
            // the last 8 move to the front and srcBufferLoaded becomes 8.
            std::memmove(src, src + inBuff.pos, inBuff.size - inBuff.pos);
            ress->srcBufferLoaded -= inBuff.pos;
        }
        // Zero means the frame is complete. The test comes after the write and the shift, so the
        // last output is stored and the following frame's bytes are kept.
        if (readSizeHint == 0) break;

        // The decoder's hint is capped at the buffer size, so the read below cannot run past the
        // end. With 8 bytes left over and a hint of 100, 92 more are requested.
        const size_t toDecode = readSizeHint < ress->srcBufferSize ? readSizeHint : ress->srcBufferSize;
        if (ress->srcBufferLoaded < toDecode) {
            const size_t toRead = toDecode - ress->srcBufferLoaded;
            const size_t readSize = std::fread(src + ress->srcBufferLoaded, 1, toRead, srcFile);
            // Only a read of zero bytes ends the frame as truncated. A shorter read than requested
            // goes to the decoder as it is, and the next turn asks for more.
            if (readSize == 0) {
                FIO_DISPLAYLEVEL(1, "%s : Read error (39) : premature end \n", displayName);
                ress->decoderDirty = true;
                return FIO_frameError;
            }
            ress->srcBufferLoaded += readSize;
        }
    }

    if (storedSkips > 0) FIO_writeSparseEnd(ress->dstFile, storedSkips);
    return frameSize;
}

// Copies a source unchanged. The alreadyLoaded bytes taken for format detection are written first,
// since they can't be read again from a pipe; the same buffer is then reused for the rest.
int FIO_passThrough(const FIO_Preferences* prefs, FILE* dstFile, FILE* srcFile, void* buffer, size_t bufferSize,
                    size_t alreadyLoaded)
{
    const size_t blockSize = bufferSize < kPassThroughChunk ? bufferSize : kPassThroughChunk;
    if (std::fwrite(buffer, 1, alreadyLoaded, dstFile) != alreadyLoaded) {
        FIO_DISPLAYLEVEL(1, "Pass-through write error : %s\n", std::strerror(errno));
        return 1;
    }
    unsigned storedSkips = 0;
    size_t readFromInput;
    do {
        readFromInput = std::fread(buffer, 1, blockSize, srcFile);
        storedSkips = FIO_writeSparse(prefs, dstFile, buffer, readFromInput, storedSkips);
    } while (readFromInput != 0);
    if (storedSkips > 0) FIO_writeSparseEnd(dstFile, storedSkips);
    return 0;
}

// Decodes frames until the source ends cleanly on a frame boundary and returns 0, or 1 on failure.
// An empty source fails, and so do one to three stray bytes after a valid frame.
int FIO_decompressFrames(FIO_Preferences* prefs, FIO_DResources* ress, FILE* srcFile, const char* dstFileName,
                         const char* srcFileName)
{
    unsigned char* const src = static_cast<unsigned char*>(ress->srcBuffer);
    const char* const displayName = displayNameOf(srcFileName);
    uint64_t fileSize = 0;
    bool readSomething = false;
    ress->srcBufferLoaded = 0;  // nothing of a previous source is carried over

    for (;;) {
        // Reads only what is missing, because the previous frame may have left some or all of the
        // next magic number in the buffer.
        if (ress->srcBufferLoaded < 4)
            ress->srcBufferLoaded += std::fread(src + ress->srcBufferLoaded, 1, 4 - ress->srcBufferLoaded, srcFile);
        if (ress->srcBufferLoaded == 0) {
            if (readSomething) break;  // end of a file holding one or more frames
            FIO_DISPLAYLEVEL(1, "vorn: %s: unexpected end of file \n", srcFileName);
            return 1;
        }
        if (ress->srcBufferLoaded < 4) {
            FIO_DISPLAYLEVEL(1, "vorn: %s: unknown header \n", srcFileName);
            return 1;
        }
        const uint32_t magic = readLE32(src);
        if (magic == VORN_MAGIC_NUMBER || (magic & VORN_SKIPPABLE_MAGIC_MASK) == VORN_SKIPPABLE_MAGIC_BASE) {
            const uint64_t frameSize = FIO_decompressOneFrame(prefs, ress, srcFile, displayName, fileSize);
            if (frameSize == FIO_frameError) return 1;
            fileSize += frameSize;
            // Set even when the frame decoded to zero bytes, so a source holding just an empty
            // frame still counts as valid.
            readSomething = true;
        } else if (src[0] == 0x1F && src[1] == 0x8B) {
            FIO_DISPLAYLEVEL(1,
                             "vorn: %s: gzip file cannot be uncompressed (vorn compiled without HAVE_ZLIB) -- "
                             "ignored \n",
                             srcFileName);
            return 1;
        } else if ((src[0] == 0xFD && src[1] == 0x37) || (src[0] == 0x5D && src[1] == 0x00)) {
            FIO_DISPLAYLEVEL(1,
                             "vorn: %s: xz/lzma file cannot be uncompressed (vorn compiled without HAVE_LZMA) -- "
                             "ignored \n",
                             srcFileName);
            return 1;
        } else if (magic == kQp7Magic) {
            FIO_DISPLAYLEVEL(1,
                             "vorn: %s: qp7 file cannot be uncompressed (vorn compiled without HAVE_QP7) -- "
                             "ignored \n",
                             srcFileName);
            return 1;
        } else if (prefs->overwrite && std::strcmp(dstFileName, stdoutMarker) == 0) {
            // Formats recognised above have already been refused, so they are never copied raw.
            // This branch can also follow decoded frames: the foreign remainder is then appended
            // to their output, and no summary line is printed.
            return FIO_passThrough(prefs, ress->dstFile, srcFile, ress->srcBuffer, ress->srcBufferSize,
                                   ress->srcBufferLoaded);
        } else {
            FIO_DISPLAYLEVEL(1, "vorn: %s: unsupported format \n", srcFileName);
            return 1;
        }
    }

    // Blanks the progress line before the summary is written over it.
    FIO_DISPLAYLEVEL(2, "\r%79s\r", "");
    FIO_DISPLAYLEVEL(2, "%-20s: %llu bytes \n", srcFileName, static_cast<unsigned long long>(fileSize));
    return 0;
}

// Handles one source from opening to optional removal and returns 0 or 1. It opens, closes and
// cleans up the destination only when no shared one is set and test mode is off.
int FIO_decompressSourceFile(FIO_Preferences* prefs, FIO_DResources* ress, const char* dstFileName,
                             const char* srcFileName)
{
    if (isDirectory(srcFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: %s is a directory -- ignored \n", srcFileName);
        return 1;
    }
    const bool fromStdin = std::strcmp(srcFileName, stdinMarker) == 0;
    const bool sharedOutput = ress->dstFile != nullptr;
    // A list's shared output (-o) was refused before opening when an existing input was it; an
    // input named like an output that opening has just created is that file only now, and
    // would be read while it is being written.
    if (sharedOutput && !fromStdin && FIO_sameFile(srcFileName, dstFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: Refusing to open an output file which will overwrite the input file \n");
        return 1;
    }

    FILE* srcFile;
    struct stat srcStat;
    bool srcIsRegular = false;
    if (fromStdin) {
        FIO_DISPLAYLEVEL(4, "Using stdin for input \n");
        srcFile = stdin;
    } else {
        srcFile = FIO_openSource(srcFileName);
        if (srcFile == nullptr) return 1;
        // srcStat may be used only when this is true; otherwise it can be unfilled.
        srcIsRegular = stat(srcFileName, &srcStat) == 0 && S_ISREG(srcStat.st_mode);
    }

    const bool openHere = !sharedOutput && !prefs->testMode;
    bool interruptRegistered = false;
    if (openHere) {
        ress->dstFile = FIO_openDestination(prefs, srcFileName, dstFileName);
        if (ress->dstFile == nullptr) {
            std::fclose(srcFile);
            return 1;
        }
        // Only a regular file is registered, because an interrupt deletes the registered name and
        // must not delete a device or pipe.
        if (std::strcmp(dstFileName, stdoutMarker) != 0 && isRegularFile(dstFileName)) {
            FIO_registerPartialOutput(dstFileName);
            interruptRegistered = true;
        }
    }

    int result = FIO_decompressFrames(prefs, ress, srcFile, dstFileName, srcFileName);

    if (openHere) {
        if (interruptRegistered) FIO_clearPartialOutput();
        // Closing flushes buffered output, so a full disk may show up only here. The failure turns
        // the result into an error, which discards the output and keeps the source.
        if (std::fclose(ress->dstFile) != 0) {
            FIO_DISPLAYLEVEL(1, "vorn: %s: %s \n", dstFileName, std::strerror(errno));
            result = 1;
        }
        // Left set, this would make the next source in the list take the closed stream for a
        // shared output.
        ress->dstFile = nullptr;
        const bool realFile = std::strcmp(dstFileName, stdoutMarker) != 0 && std::strcmp(dstFileName, "/dev/null") != 0;
        if (result == 0) {
            // Done after the close, since a later write would change the modification time again.
            // It also replaces the private 0600 mode that FIO_openDestination gave the file.
            if (realFile && srcIsRegular) FIO_copyAttributes(dstFileName, &srcStat);
        } else if (realFile) {
            if (isRegularFile(dstFileName)) {
                std::remove(dstFileName);
            } else {
                FIO_DISPLAYLEVEL(2, "vorn: Refusing to remove non-regular file %s \n", dstFileName);
            }
        }
    }

    // A failed close returns at once, so the source is not removed even if decoding succeeded.
    if (std::fclose(srcFile) != 0) {
        FIO_DISPLAYLEVEL(1, "vorn: %s: %s \n", srcFileName, std::strerror(errno));
        return 1;
    }

    if (prefs->removeSource && result == 0 && !fromStdin) {
        FIO_clearPartialOutput();
        if (!isRegularFile(srcFileName)) {
            FIO_DISPLAYLEVEL(2, "vorn: Refusing to remove non-regular file %s \n", srcFileName);
        } else if (std::remove(srcFileName) != 0) {
            FIO_DISPLAYLEVEL(1, "vorn: %s: %s \n", srcFileName, std::strerror(errno));
            return 1;
        }
    }
    return result;
}

// Derives the output name by replacing the suffix: "logs/a.tvrn" becomes "logs/a.tar" and
// "logs/a.vrn" becomes "logs/a"; with output directory "out" the latter is "out/a". Returns null,
// after a message, when the suffix is unknown.
const char* FIO_determineDstName(const char* srcFileName, const char* outDirName)
{
    const char* const dot = std::strrchr(srcFileName, '.');
    const size_t srcLen = std::strlen(srcFileName);
    const char* suffix = nullptr;
    if (dot != nullptr) {
        for (const char* candidate : kDecompressSuffixes)
            if (std::strcmp(dot, candidate) == 0) suffix = candidate;
    }
    // The length test rejects a name that is nothing but a suffix, such as ".vrn", which would
    // leave an empty output name.
    if (suffix == nullptr || std::strlen(suffix) >= srcLen) {
        FIO_DISPLAYLEVEL(1,
                         "vorn: %s: unknown suffix (%s expected). Can't derive the output file name. Specify it "
                         "with -o dstFileName. Ignoring.\n",
                         srcFileName, ".vrn/.tvrn");
        return nullptr;
    }
    const size_t sfxLen = std::strlen(suffix);
    const bool isTar = suffix[1] == 't';

    char* outDirFileName = nullptr;
    const char* base = srcFileName;
    if (outDirName) {
        // Keeps only the last path component, so sources from different directories can map to the
        // same name. The result is allocated and is freed below, once copied.
        outDirFileName = FIO_createFilename_fromOutDir(srcFileName, outDirName, 0);
        base = outDirFileName;
    }
    const size_t baseLen = std::strlen(base);
    // Written as a sum to avoid unsigned subtraction. For "a.tvrn" the result "a.tar" needs 6
    // bytes with its terminator, and the test, capacity + 5 <= 6 + 1 + 4, reallocates at a
    // capacity of 6 or less.
    if (g_dstNameCapacity + sfxLen <= baseLen + 1 + (isTar ? 4 : 0)) {
        std::free(g_dstNameBuffer);
        g_dstNameCapacity = baseLen + 20;
        g_dstNameBuffer = static_cast<char*>(std::malloc(g_dstNameCapacity));
        if (g_dstNameBuffer == nullptr) {
            g_dstNameCapacity = 0;
            FIO_fatal(74, "%s : not enough memory for dstFileName", std::strerror(errno));
        }
    }
    const size_t stemLen = baseLen - sfxLen;
    std::memcpy(g_dstNameBuffer, base, stemLen);
    std::strcpy(g_dstNameBuffer + stemLen, isTar ? ".tar" : "");
    std::free(outDirFileName);
    return g_dstNameBuffer;
}

// Processes every name even after one fails, and returns 1 if any did. With outputName the decoded
// sources are written one after another into a single file; otherwise each gets its own.
int FIO_decompressFileList(FIO_Preferences* prefs, FIO_DResources* ress, const char** names, unsigned count,
                           const char* outputName, const char* outputDirectory)
{
    int error = 0;
    if (outputName != nullptr) {
        if (!prefs->testMode) {
            // Must come before the open, which removes or truncates an existing output and would
            // destroy an input that is the same file.
            if (FIO_listOverwritesInput(names, count, outputName)) return 1;
            // No source name is passed, so the file gets ordinary permissions rather than 0600.
            // The last argument keeps the overwrite question from taking its answer out of piped
            // data.
            ress->dstFile = FIO_openDestination(prefs, nullptr, outputName, FIO_listReadsStdin(names, count));
            if (ress->dstFile == nullptr) FIO_fatal(19, "cannot open %s", outputName);
        }
        for (unsigned u = 0; u < count; u++)
            error |= FIO_decompressSourceFile(prefs, ress, outputName, names[u]);
        if (!prefs->testMode) {
            if (std::fclose(ress->dstFile) != 0)
                FIO_fatal(72, "Write error : %s : cannot properly close output file", std::strerror(errno));
            ress->dstFile = nullptr;
        }
    } else {
        for (unsigned u = 0; u < count; u++) {
            const char* const dstFileName = FIO_determineDstName(names[u], outputDirectory);
            if (dstFileName == nullptr) {
                error = 1;
                continue;
            }
            error |= FIO_decompressSourceFile(prefs, ress, dstFileName, names[u]);
        }
        if (outputDirectory) FIO_checkNameCollisions(names, count);
    }
    return error;
}
