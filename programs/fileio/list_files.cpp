// list_files - `-l`: walks the frames of compressed files by their headers and block sizes, without decoding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fio_common.h"
#include "fio_list.h"
#include "vorn.h"

namespace {

// What one file holds; the same record sums the files for the totals line.
struct FileInfo {
    uint64_t decompressedSize = 0;
    uint64_t compressedSize = 0;
    // The window of the frame parsed last, since each frame overwrites it. addToTotal leaves it
    // out of the totals.
    uint64_t windowSize = 0;
    int numActualFrames = 0;
    int numSkippableFrames = 0;
    // Set once one frame does not state its content size. decompressedSize then covers only part
    // of the data, so displayInfo hides both it and the ratio.
    bool decompUnavailable = false;
    bool usesCheck = false;
    unsigned nbFiles = 0;
};

// The outcome decides what listFile does with the counts gathered so far: success and frameError
// still show them and add them to the totals, while the other three leave the file out of both.
enum class ListOutcome { success, frameError, notCompressed, fileError, truncated };

constexpr uint64_t kSizeUnknown = ~0ULL;

// Error lines of the walk: the message, then " \n", on standard error.
#define LIST_ERROR(...)                              \
    do {                                             \
        FIO_DISPLAYLEVEL(1, __VA_ARGS__);            \
        FIO_DISPLAYLEVEL(1, " \n");                  \
    } while (0)

// Assembles the value byte by byte, so the result does not depend on the host's byte order or on p
// being aligned. Each byte is widened before its shift, which keeps p[3] out of a signed int's
// sign bit.
uint32_t readLE32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Header length, magic included, from the descriptor byte alone.
unsigned headerLengthOf(unsigned char descriptor)
{
    // Indexed by the two low bits of the descriptor; code 3 means four bytes, not three.
    static const unsigned dictIdLength[4] = {0, 1, 2, 4};
    static const unsigned contentSizeLength[4] = {0, 2, 4, 8};
    const unsigned sizeCode = descriptor >> 6;
    const bool singleSegment = (descriptor >> 5) & 1;
    // Magic and descriptor take 5 bytes, and a window byte follows unless the single-segment bit
    // is set. Size code 0 means no size field, except in a single segment, where it means one
    // byte. Descriptor 0x64 has size code 1, single segment and no dictionary ID: 4 + 1 + 0 + 0 +
    // 2 + 0 = 7. The results range from 6 to 18.
    return 4 + 1 + (singleSegment ? 0 : 1) + dictIdLength[descriptor & 3] + contentSizeLength[sizeCode] +
           (singleSegment && sizeCode == 0 ? 1 : 0);
}

// Skips the blocks and the checksum of the Vornpack frame whose first `got` bytes were just read.
ListOutcome walkFrame(FileInfo* info, FILE* f, const unsigned char* header, size_t got)
{
    VORN_FrameInfo frame;
    const size_t firstRead = VORN_readFrameHeader(&frame, header, got);
    if (firstRead == 0 && frame.kind == frameRegular) {
        // One frame of unknown size is enough to make the file's sum unusable, so the flag is
        // never cleared again.
        if (frame.contentSize == contentSizeUnknown || frame.contentSize == contentSizeError)
            info->decompUnavailable = true;
        else
            info->decompressedSize += frame.contentSize;
    } else if (firstRead != 0) {
        info->decompUnavailable = true;
    }
    if (VORN_readFrameHeader(&frame, header, got) != 0) {
        LIST_ERROR("Error: could not decode frame header");
        return ListOutcome::frameError;
    }
    info->windowSize = frame.windowSize;

    // header[4] is the descriptor byte, right after the 4-byte magic. walkFrames calls here only
    // with at least 6 bytes read, so it is real input.
    const unsigned headerLength = headerLengthOf(header[4]);
    if (headerLength < 6 || headerLength > VORN_FRAME_HEADER_MAX) {
        LIST_ERROR("Error: could not determine frame header size");
        return ListOutcome::frameError;
    }
    // The read usually runs past the header into the first block, so this seek goes back to the
    // header's end. With a 7-byte header and 14 bytes read, the offset is 7 - 14 = -7; the casts
    // to the signed off_t are what allow a negative result.
    if (fseeko(f, (off_t)headerLength - (off_t)got, SEEK_CUR) != 0) {
        LIST_ERROR("Error: could not move to end of frame header");
        return ListOutcome::frameError;
    }

    for (;;) {
        unsigned char blockHeader[3];
        if (std::fread(blockHeader, 1, 3, f) != 3) {
            LIST_ERROR("Error while reading block header");
            return ListOutcome::frameError;
        }
        // Three little-endian bytes hold the last-block flag in bit 0, the type in bits 1 and 2
        // and the size in the upper 21 bits. Bytes 23 03 00 (hex) give h = 803: last block, type
        // 1, size 100.
        const uint32_t h = (uint32_t)blockHeader[0] | ((uint32_t)blockHeader[1] << 8) | ((uint32_t)blockHeader[2] << 16);
        const bool lastBlock = h & 1;
        const unsigned type = (h >> 1) & 3;
        const uint32_t size = h >> 3;
        if (type == 3) {
            LIST_ERROR("Error: unsupported block type");
            return ListOutcome::frameError;
        }
        // A type 1 block stores a single byte whatever its size field says, so the block of size
        // 100 above advances the file by 1. The other accepted types store as many bytes as the
        // size field gives.
        const off_t skip = type == 1 ? 1 : (off_t)size;
        // Seeking past the end of a file succeeds, so a cut-off block is not noticed here. The
        // next block header read fails instead, or, after the last block, the position test in
        // walkFrames catches it.
        if (fseeko(f, skip, SEEK_CUR) != 0) {
            LIST_ERROR("Error: could not skip to end of block");
            return ListOutcome::frameError;
        }
        if (lastBlock) break;
    }

    // Bit 2 of the descriptor announces a 4-byte checksum after the last block. It is skipped, not
    // verified, and one frame that has it marks the whole file.
    if (header[4] & 4) {
        info->usesCheck = true;
        if (fseeko(f, 4, SEEK_CUR) != 0) {
            LIST_ERROR("Error: could not skip past checksum");
            return ListOutcome::frameError;
        }
    }
    // Counted only once the whole frame has been walked, so a frame that fails midway is missing
    // from the count although its content size may already be in the sum.
    info->numActualFrames++;
    return ListOutcome::success;
}

// Each pass starts at a frame boundary and must leave the file position at the next one.
// getFileInfo has to set compressedSize first, because the end-of-file test compares against it.
ListOutcome walkFrames(FileInfo* info, FILE* f)
{
    for (;;) {
        // The zero fill gives defined values to bytes a short read did not supply, such as part of
        // a skippable frame's size field when only 6 or 7 bytes remain.
        unsigned char header[VORN_FRAME_HEADER_MAX] = {0};
        const size_t got = std::fread(header, 1, sizeof header, f);
        if (got < 6) {
            // A clean end is a read of nothing at exactly the file's size. An empty file fails the
            // nonzero size test and is reported as an incomplete frame.
            if (std::feof(f) && got == 0 && info->compressedSize != 0 && info->compressedSize != kSizeUnknown) {
                const uint64_t pos = (uint64_t)ftello(f);
                // A position beyond the size means an earlier seek jumped over missing data, so
                // the last frame is cut short.
                if (pos == info->compressedSize) return ListOutcome::success;
                LIST_ERROR("Error: seeked to position %llu, which is beyond file size of %llu\n",
                           (unsigned long long)pos, (unsigned long long)info->compressedSize);
                return ListOutcome::truncated;
            }
            // Reached with 1 to 5 leftover bytes or an empty file. Without the end-of-file flag,
            // the short read was a read error, handled below.
            if (std::feof(f)) {
                LIST_ERROR("Error: reached end of file with incomplete frame");
                return ListOutcome::notCompressed;
            }
            LIST_ERROR("Error: did not reach end of file but ran out of frames");
            return ListOutcome::frameError;
        }

        const uint32_t magic = readLE32(header);
        if (magic == VORN_MAGIC_NUMBER) {
            const ListOutcome outcome = walkFrame(info, f, header, got);
            if (outcome != ListOutcome::success) return outcome;
        } else if ((magic & VORN_SKIPPABLE_MAGIC_MASK) == VORN_SKIPPABLE_MAGIC_BASE) {
            const uint32_t frameSize = readLE32(header + 4);
            // A skippable frame is an 8-byte prefix plus frameSize bytes, less what was already
            // read. With frameSize 4 and 14 bytes read, the seek is 4 + 8 - 14 = -2. A successful
            // seek also clears the end-of-file flag left by a short read.
            if (fseeko(f, (off_t)frameSize + 8 - (off_t)got, SEEK_CUR) != 0) {
                LIST_ERROR("Error: could not find end of skippable frame");
                return ListOutcome::frameError;
            }
            info->numSkippableFrames++;
        } else {
            // This also applies to foreign data after good frames: the whole file is then reported
            // as not compressed and its counts are dropped.
            return ListOutcome::notCompressed;
        }
    }
}

ListOutcome getFileInfo(FileInfo* info, const char* name)
{
    struct stat st;
    // Stricter than FIO_openSource, which also accepts named pipes: the walk needs a known size
    // and a file it can seek in.
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
        LIST_ERROR("Error : %s is not a file", name);
        return ListOutcome::fileError;
    }
    FILE* f = FIO_openSource(name);
    if (f == nullptr) {
        LIST_ERROR("Error: could not open source file %s", name);
        return ListOutcome::fileError;
    }
    info->compressedSize = (uint64_t)st.st_size;
    const ListOutcome outcome = walkFrames(info, f);
    std::fclose(f);
    info->nbFiles = 1;
    return outcome;
}

// Sizes of a line are shown in MB when its compressed size reaches 1 MiB, else in KB.
struct Unit {
    double divisor;
    const char* text;
};
Unit unitFor(uint64_t compressedSize)
{
    // 1048575 bytes are still shown in KB, 1048576 as 1.00 MB. The decompressed size shares the
    // unit, so 512 KiB holding 4 MiB prints 4096.00 KB.
    return compressedSize >= 1048576 ? Unit{1048576.0, "MB"} : Unit{1024.0, "KB"};
}

double ratioOf(const FileInfo& info)
{
    // The zero test avoids a division by zero, for instance in the totals when no file was added.
    return info.compressedSize == 0 ? 0.0 : (double)info.decompressedSize / (double)info.compressedSize;
}

void displayInfo(const char* name, const FileInfo& info, int displayLevel)
{
    const Unit unit = unitFor(info.compressedSize);
    const char* checkText = info.usesCheck ? "QK64" : "None";
    const double compressed = (double)info.compressedSize / unit.divisor;
    const double decompressed = (double)info.decompressedSize / unit.divisor;
    // The displayLevel argument picks the layout, a table row below 3 and a block of lines from 3
    // up, while error messages follow g_fioDisplayLevel.
    if (displayLevel < 3) {
        if (info.decompUnavailable)
            std::printf("%6d  %5d  %7.2f %2s                       %5s  %s\n",
                        info.numActualFrames + info.numSkippableFrames, info.numSkippableFrames, compressed,
                        unit.text, checkText, name);
        else
            std::printf("%6d  %5d  %7.2f %2s  %9.2f %2s  %5.3f  %5s  %s\n",
                        info.numActualFrames + info.numSkippableFrames, info.numSkippableFrames, compressed,
                        unit.text, decompressed, unit.text, ratioOf(info), checkText, name);
        return;
    }
    std::printf("%s \n", name);
    std::printf("# Vornpack Frames: %d\n", info.numActualFrames);
    if (info.numSkippableFrames) std::printf("# Skippable Frames: %d\n", info.numSkippableFrames);
    std::printf("Window Size: %.2f %2s (%llu B)\n", (double)info.windowSize / unit.divisor, unit.text,
                (unsigned long long)info.windowSize);
    std::printf("Compressed Size: %.2f %2s (%llu B)\n", compressed, unit.text,
                (unsigned long long)info.compressedSize);
    if (!info.decompUnavailable) {
        std::printf("Decompressed Size: %.2f %2s (%llu B)\n", decompressed, unit.text,
                    (unsigned long long)info.decompressedSize);
        std::printf("Ratio: %.4f\n", ratioOf(info));
    }
    std::printf("Check: %s\n", checkText);
    std::printf("\n");
}

void addToTotal(FileInfo* total, const FileInfo& info)
{
    total->decompressedSize += info.decompressedSize;
    total->compressedSize += info.compressedSize;
    total->numActualFrames += info.numActualFrames;
    total->numSkippableFrames += info.numSkippableFrames;
    // One file of unknown size hides the decompressed total for all, whereas the check is shown
    // only if every added file uses one.
    total->decompUnavailable |= info.decompUnavailable;
    total->usesCheck &= info.usesCheck;
    total->nbFiles += info.nbFiles;
}

// Lists one file; returns 0 when it was listed cleanly.
int listFile(FileInfo* total, const char* name, int displayLevel)
{
    FileInfo info;
    const ListOutcome outcome = getFileInfo(&info, name);
    switch (outcome) {
    case ListOutcome::frameError:
        // What was gathered before the error is still shown and totalled, but the result is 1.
        FIO_DISPLAYLEVEL(1, "Error while parsing \"%s\" \n", name);
        displayInfo(name, info, displayLevel);
        addToTotal(total, info);
        return 1;
    case ListOutcome::notCompressed:
        std::printf("File \"%s\" not compressed by vorn \n", name);
        if (displayLevel >= 3) std::printf("\n");
        return 1;
    case ListOutcome::fileError:
        if (displayLevel >= 3) std::printf("\n");
        return 1;
    case ListOutcome::truncated:
        std::printf("File \"%s\" is truncated \n", name);
        if (displayLevel >= 3) std::printf("\n");
        return 1;
    case ListOutcome::success:
        break;
    }
    displayInfo(name, info, displayLevel);
    addToTotal(total, info);
    return 0;
}

}  // namespace

int FIO_listFiles(unsigned count, const char** names, int displayLevel)
{
    if (count == 0) {
        if (!isatty(STDIN_FILENO))
            FIO_DISPLAYLEVEL(1, "vorn: --list does not support reading from standard input \n");
        FIO_DISPLAYLEVEL(1, "No files given \n");
        return 1;
    }
    // The names are checked before anything is printed, so one stdin marker anywhere refuses the
    // whole list.
    for (unsigned i = 0; i < count; ++i) {
        if (std::strcmp(names[i], stdinMarker) == 0) {
            FIO_DISPLAYLEVEL(1, "vorn: --list does not support reading from standard input \n");
            return 1;
        }
    }

    if (displayLevel < 3) std::printf("Frames  Skips  Compressed  Uncompressed  Ratio  Check  Filename\n");

    FileInfo total;
    // addToTotal combines this flag with &=, so it must start true; from the default false it
    // could never become true.
    total.usesCheck = true;
    int result = 0;
    // |= lets the listing go on after a failed file while keeping the failure in the result.
    for (unsigned i = 0; i < count; ++i) result |= listFile(&total, names[i], displayLevel);

    if (count > 1 && displayLevel < 3) {
        const Unit unit = unitFor(total.compressedSize);
        const char* checkText = total.usesCheck ? "QK64" : "";
        std::printf("----------------------------------------------------------------- \n");
        if (total.decompUnavailable)
            std::printf("%6d  %5d  %7.2f %2s                       %5s  %u files\n",
                        total.numActualFrames + total.numSkippableFrames, total.numSkippableFrames,
                        (double)total.compressedSize / unit.divisor, unit.text, checkText, total.nbFiles);
        else
            std::printf("%6d  %5d  %7.2f %2s  %9.2f %2s  %5.3f  %5s  %u files\n",
                        total.numActualFrames + total.numSkippableFrames, total.numSkippableFrames,
                        (double)total.compressedSize / unit.divisor, unit.text,
                        (double)total.decompressedSize / unit.divisor, unit.text, ratioOf(total), checkText,
                        total.nbFiles);
    }
    return result;
}
