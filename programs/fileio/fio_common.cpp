// fio_common - fatal errors, checked calls, progress pacing, opening files, dictionaries, out-dir names.
#include "fio_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vorn.h"

// ------------------------------------------------------------- fatal errors

void FIO_fatalAt(int line, int code, const char* format, ...)
{
    if (g_fioDisplayLevel >= 1) {
        FIO_DISPLAY("vorn: ");
        if (g_fioDisplayLevel >= 5) FIO_DISPLAY("Error defined at %s, line %i : \n", "programs/fileio", line);
        FIO_DISPLAY("error %i : ", code);
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        FIO_DISPLAY(" \n");
    }
    std::exit(code);
}

void FIO_checkCall(size_t result, const char* callText)
{
    if (!VORN_isErrorResult(result)) return;
    FIO_DISPLAYLEVEL(5, "%s \n", callText);
    FIO_fatal(11, "%s", VORN_errorMessage(result));
}

// ---------------------------------------------------------- progress pacing

static std::clock_t g_progressClock = 0;

unsigned long long FIO_clockMicros()
{
    return (unsigned long long)std::clock() * 1000000ULL / CLOCKS_PER_SEC;
}

bool FIO_progressDue()
{
    if (g_fioNoProgress) return false;
    const std::clock_t now = std::clock();
    const unsigned long long elapsed =
        (unsigned long long)(now - g_progressClock) * 1000000ULL / CLOCKS_PER_SEC;
    return elapsed > 166666;
}

void FIO_progressDone() { g_progressClock = std::clock(); }

// ----------------------------------------------------------- opening files

FILE* FIO_openSource(const char* srcFileName)
{
    struct stat st;
    if (stat(srcFileName, &st) != 0) {
        FIO_DISPLAYLEVEL(1, "vorn: can't stat %s : %s -- ignored \n", srcFileName, std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        FIO_DISPLAYLEVEL(1, "vorn: %s is not a regular file -- ignored \n", srcFileName);
        return nullptr;
    }
    FILE* f = std::fopen(srcFileName, "rb");
    if (f == nullptr) FIO_DISPLAYLEVEL(1, "vorn: %s: %s \n", srcFileName, std::strerror(errno));
    return f;
}

bool FIO_listReadsStdin(const char* const* names, unsigned count)
{
    for (unsigned u = 0; u < count; u++)
        if (std::strcmp(names[u], stdinMarker) == 0) return true;
    return false;
}

bool FIO_listOverwritesInput(const char* const* names, unsigned count, const char* outputName)
{
    for (unsigned u = 0; u < count; u++) {
        if (std::strcmp(names[u], stdinMarker) != 0 && FIO_sameFile(names[u], outputName)) {
            FIO_DISPLAYLEVEL(1, "vorn: Refusing to open an output file which will overwrite the input file \n");
            return true;
        }
    }
    return false;
}

bool FIO_sameFile(const char* a, const char* b)
{
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

static bool isRegularFile(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Asks whether an existing destination may be replaced. Returns true to go on.
// The refusal texts are written whatever the level: the user must learn why nothing was written.
// When standard input carries the data, the answer would be taken from the data (its first
// line eaten, or the run stopped by whatever byte comes first), so the question is not asked.
static bool confirmOverwrite(const FIO_Preferences* prefs, const char* dstFileName, bool stdinIsSource)
{
    if (prefs->overwrite) return true;
    if (g_fioDisplayLevel <= 1 || stdinIsSource) {
        FIO_DISPLAY("vorn: %s already exists; not overwritten  \n", dstFileName);
        return false;
    }
    FIO_DISPLAY("vorn: %s already exists; overwrite (y/N) ? ", dstFileName);
    int ch = std::getchar();
    if (ch != 'y' && ch != 'Y') {
        FIO_DISPLAY("    not overwritten  \n");
        return false;
    }
    while (ch != EOF && ch != '\n') ch = std::getchar();  // the rest of the answer line
    return true;
}

FILE* FIO_openDestination(FIO_Preferences* prefs, const char* srcFileName, const char* dstFileName,
                          bool stdinIsSource)
{
    if (prefs->testMode) return nullptr;

    if (std::strcmp(dstFileName, stdoutMarker) == 0) {
        FIO_DISPLAYLEVEL(4, "Using stdout for output \n");
        if (prefs->sparseMode == 1) {
            prefs->sparseMode = 0;
            FIO_DISPLAYLEVEL(4, "Sparse File Support is automatically disabled on stdout ; try --sparse \n");
        }
        return stdout;
    }

    if (srcFileName != nullptr && FIO_sameFile(srcFileName, dstFileName)) {
        FIO_DISPLAYLEVEL(1, "vorn: Refusing to open an output file which will overwrite the input file \n");
        return nullptr;
    }

    if (isRegularFile(dstFileName)) {
        if (std::strcmp(dstFileName, "/dev/null") == 0)
            FIO_fatal(40, "%s is unexpectedly categorized as a regular file", dstFileName);
        // Any existing regular file goes through the overwrite rules, readable or not: one
        // that only lacks read permission must not be truncated without being asked.
        const bool readsStdin = stdinIsSource || (srcFileName != nullptr && std::strcmp(srcFileName, stdinMarker) == 0);
        if (!confirmOverwrite(prefs, dstFileName, readsStdin)) return nullptr;
        if (isRegularFile(dstFileName)) {
            std::remove(dstFileName);
        } else {
            FIO_DISPLAYLEVEL(2, "vorn: Refusing to remove non-regular file %s \n", dstFileName);
        }
    }

    // A result made from a source file stays private (600) until its final attributes are
    // copied; creating it with that mode leaves no moment when others could open it.
    const bool privateMode = srcFileName != nullptr && std::strcmp(srcFileName, stdinMarker) != 0;
    const int fd = open(dstFileName, O_WRONLY | O_CREAT | O_TRUNC, privateMode ? 0600 : 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        if (fd >= 0) close(fd);
        FIO_DISPLAYLEVEL(1, "vorn: %s: %s\n", dstFileName, std::strerror(err));
        return nullptr;
    }
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // An existing file that was not removed keeps its mode from open(); narrow it too,
    // but never touch the permissions of a device or pipe.
    if (privateMode && regular) (void)fchmod(fd, 0600);
    // Automatic sparse output seeks over zero runs, which a pipe or device cannot do: like
    // standard output, such a destination gets every byte (only --sparse insists on seeking).
    if (!regular && prefs->sparseMode == 1) prefs->sparseMode = 0;
    return f;
}

// ---------------------------------------------------------------- dictionary

size_t FIO_loadDictionaryFile(void** bufferPtr, const char* dictFileName)
{
    *bufferPtr = nullptr;
    if (dictFileName == nullptr) return 0;

    FIO_DISPLAYLEVEL(4, "Loading %s as dictionary \n", dictFileName);
    FILE* f = std::fopen(dictFileName, "rb");
    if (f == nullptr) FIO_fatal(31, "%s: %s", dictFileName, std::strerror(errno));

    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || (unsigned long long)st.st_size > FIO_DICT_SIZE_MAX) {
        std::fclose(f);
        FIO_fatal(32, "Dictionary file %s is too large (> %u MB)", dictFileName, (unsigned)(FIO_DICT_SIZE_MAX >> 20));
    }
    const size_t size = (size_t)st.st_size;
    void* buffer = std::malloc(size ? size : 1);
    if (buffer == nullptr) FIO_fatal(34, "%s", std::strerror(errno));

    const size_t got = std::fread(buffer, 1, size, f);
    if (got != size) {
        FIO_fatal(35, "Error reading dictionary file %s : %s", dictFileName, std::strerror(errno));
    }
    std::fclose(f);
    *bufferPtr = buffer;
    return size;
}

// ------------------------------------------------------ output-directory names

char* FIO_createFilename_fromOutDir(const char* srcFileName, const char* outDir, size_t suffixLength)
{
    const char* slash = std::strrchr(srcFileName, '/');
    const char* filePart = slash ? slash + 1 : srcFileName;
    const size_t dirLength = std::strlen(outDir);
    const size_t fileLength = std::strlen(filePart);

    char* result = (char*)std::calloc(1, suffixLength + dirLength + fileLength + 2);
    if (result == nullptr) FIO_fatal(30, "vorn: FIO_createFilename_fromOutDir: %s", std::strerror(errno));

    std::memcpy(result, outDir, dirLength);
    size_t pos = dirLength;
    if (dirLength == 0 || outDir[dirLength - 1] != '/') result[pos++] = '/';
    std::memcpy(result + pos, filePart, fileLength);
    return result;
}
