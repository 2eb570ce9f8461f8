// sparse_writer - decoded output written with seeks over zero runs, so files get holes.
//
// The zero test runs over 64-bit machine words. A segment of 32768 bytes that is entirely zero
// costs one word scan and adds to the stored count; the first segment with data pays for the
// whole run with a single forward seek, then writes from its first non-zero word to the
// segment's end. Zeros inside a segment after data are written: skipping them would need a
// seek per run and gain little. The count of pending zeros outlives the call, so a run that
// spans many decoder outputs still collapses into one seek.
#include "sparse_writer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fio_common.h"

namespace {

constexpr size_t kWordSize = sizeof(uint64_t);
constexpr size_t kSegmentSize = 32768;
constexpr size_t kSegmentWords = kSegmentSize / kWordSize;
constexpr unsigned kOneGB = 1u << 30;

inline uint64_t loadWord(const unsigned char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

unsigned FIO_writeSparse(const FIO_Preferences* prefs, FILE* file, const void* buffer, size_t bufferSize,
                         unsigned storedSkips)
{
    if (prefs->testMode) return 0;
    const unsigned char* const bytes = static_cast<const unsigned char*>(buffer);

    if (prefs->sparseMode == 0) {
        if (std::fwrite(bytes, 1, bufferSize, file) != bufferSize)
            FIO_fatal(70, "Write error : cannot write decoded block : %s", std::strerror(errno));
        return 0;
    }

    if (storedSkips > kOneGB) {
        if (fseeko(file, static_cast<off_t>(kOneGB), SEEK_CUR) != 0)
            FIO_fatal(91, "1 GB skip error (sparse file support)");
        storedSkips -= kOneGB;
    }

    const size_t nbWords = bufferSize / kWordSize;
    size_t wordPos = 0;
    while (wordPos < nbWords) {
        const size_t segWords = nbWords - wordPos < kSegmentWords ? nbWords - wordPos : kSegmentWords;
        const unsigned char* const seg = bytes + wordPos * kWordSize;
        size_t zeroWords = 0;
        while (zeroWords < segWords && loadWord(seg + zeroWords * kWordSize) == 0) zeroWords++;
        if (zeroWords == segWords) {
            storedSkips += static_cast<unsigned>(segWords * kWordSize);
        } else {
            const off_t skip = static_cast<off_t>(storedSkips) + static_cast<off_t>(zeroWords * kWordSize);
            if (fseeko(file, skip, SEEK_CUR) != 0) FIO_fatal(92, "Sparse skip error ; try --no-sparse");
            const size_t writeSize = (segWords - zeroWords) * kWordSize;
            if (std::fwrite(seg + zeroWords * kWordSize, 1, writeSize, file) != writeSize)
                FIO_fatal(93, "Write error : cannot write decoded block : %s", std::strerror(errno));
            storedSkips = 0;
        }
        wordPos += segWords;
    }

    // The 0 to 7 bytes after the last whole word.
    const unsigned char* tail = bytes + nbWords * kWordSize;
    const unsigned char* const end = bytes + bufferSize;
    if (tail == end) return storedSkips;
    while (tail < end && *tail == 0) {
        tail++;
        storedSkips++;
    }
    if (tail == end) return storedSkips;
    if (fseeko(file, static_cast<off_t>(storedSkips), SEEK_CUR) != 0)
        FIO_fatal(94, "Sparse skip error ; try --no-sparse");
    const size_t rest = static_cast<size_t>(end - tail);
    if (std::fwrite(tail, 1, rest, file) != rest)
        FIO_fatal(95, "Write error : cannot write decoded end of block : %s", std::strerror(errno));
    return 0;
}

void FIO_writeSparseEnd(FILE* file, unsigned storedSkips)
{
    if (fseeko(file, static_cast<off_t>(storedSkips) - 1, SEEK_CUR) != 0)
        FIO_fatal(69, "Final skip error (sparse file support)");
    const unsigned char zero = 0;
    if (std::fwrite(&zero, 1, 1, file) != 1)
        FIO_fatal(69, "Write error : cannot write last zero : %s", std::strerror(errno));
}
