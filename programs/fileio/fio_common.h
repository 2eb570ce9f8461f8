// fio_common.h - routines shared by every file operation: fatal errors, checked library calls,
// progress pacing, opening sources and destinations, dictionary files and output-directory names.
#pragma once

#include <cstddef>
#include <cstdio>

#include "fileio.h"

// ------------------------------------------------------------------ messages
// Messages of file processing go to standard error, gated by g_fioDisplayLevel.
#define FIO_DISPLAY(...) std::fprintf(stderr, __VA_ARGS__)
#define FIO_DISPLAYLEVEL(l, ...)                         \
    do {                                                 \
        if (g_fioDisplayLevel >= (l)) FIO_DISPLAY(__VA_ARGS__); \
    } while (0)

// ------------------------------------------------------------- fatal errors
// Writes "vorn: " (level >= 1), "Error defined at programs/fileio, line L : " (level >= 5),
// "error CODE : ", the formatted message and " \n" (level >= 1), then exits with status code.
// Below level 1 nothing is written but the process still exits with that code.
[[noreturn]] void FIO_fatalAt(int line, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// FIO_fatal(code, "format", args...): the line printed at level >= 5 is the caller's.
#define FIO_fatal(code, ...) FIO_fatalAt(__LINE__, (code), __VA_ARGS__)

// For a library result in the error range: at level >= 5 writes "<callText> \n", then fatal 11
// with the library's message for the result. Otherwise returns.
void FIO_checkCall(size_t result, const char* callText);
// FIO_CHECK(call): evaluates the call once and checks it, naming it by its own source text.
#define FIO_CHECK(call) FIO_checkCall((call), #call)

// ---------------------------------------------------------- progress pacing
// Processor-clock pacing of progress lines: due when --no-progress is off and more than
// 166666 microseconds of processor time passed since the last FIO_progressDone().
bool FIO_progressDue();
void FIO_progressDone();
// Processor time in microseconds (the C library's clock()).
unsigned long long FIO_clockMicros();

// ----------------------------------------------------------- opening files
// Opens a regular file or named pipe for binary reading. On failure writes the reason
// ("can't stat", "is not a regular file -- ignored", or the system error) at level >= 1 and
// returns nullptr. The caller handles stdinMarker itself.
FILE* FIO_openSource(const char* srcFileName);

// Opens the destination for binary writing:
// - test mode: nullptr, silently;
// - stdoutMarker: stdout (sparse mode 1 becomes 0 on prefs);
// - refuses a destination that is the source (srcFileName may be nullptr: no test);
// - an existing regular file is replaced only with prefs->overwrite or after the user
//   answers 'y'/'Y' to the prompt on stdin (level >= 2; at level <= 1 it is refused, and so
//   it is when stdin is a source: srcFileName is stdinMarker, or stdinIsSource for the shared
//   output of a list that reads stdin);
// - a new file made from a source other than stdinMarker gets permissions 600 until
//   FIO_copyAttributes runs;
// - a destination that is not a regular file (pipe, device) turns sparse mode 1 to 0, as
//   stdout does: it cannot seek over zero runs.
// Returns nullptr (after a message) when the destination cannot be used.
FILE* FIO_openDestination(FIO_Preferences* prefs, const char* srcFileName, const char* dstFileName,
                          bool stdinIsSource = false);

// True when one of the names is stdinMarker.
bool FIO_listReadsStdin(const char* const* names, unsigned count);
// Whether an input of the list (other than standard input) is the existing file outputName: a
// list gathered into that one output must then not open it, since opening truncates it. Prints
// the refusal when so.
bool FIO_listOverwritesInput(const char* const* names, unsigned count, const char* outputName);

// True when both names are regular files on the same device with the same inode.
bool FIO_sameFile(const char* a, const char* b);

// Loads a dictionary file whole into a malloc'ed buffer stored in *bufferPtr (the caller
// frees it); returns its size. With no name: *bufferPtr = nullptr and 0. Fatal 31, 32, 34
// or 35 when it cannot be opened, is not a regular file or exceeds 32 MB, cannot be
// allocated, or cannot be read whole.
size_t FIO_loadDictionaryFile(void** bufferPtr, const char* dictFileName);

// Largest dictionary file accepted: 32 MB.
inline constexpr size_t FIO_DICT_SIZE_MAX = 32u << 20;

// outDir + '/' (unless outDir already ends with one) + the file part of srcFileName, in a new
// zero-filled malloc'ed buffer with suffixLength + 1 spare bytes for the caller's suffix.
// Fatal 30 on allocation failure. The caller frees the result.
char* FIO_createFilename_fromOutDir(const char* srcFileName, const char* outDir, size_t suffixLength);
