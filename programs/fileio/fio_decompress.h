// fio_decompress.h - decompressing and testing files and standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fileio.h"

struct FIO_DResources;  // decoder context, buffers and dictionary shared by all files of a run

FIO_DResources* FIO_createDResources(FIO_Preferences* prefs, const char* dictFileName);
void FIO_freeDResources(FIO_DResources* ress);

// Returns 0 on success, 1 on failure.
int FIO_decompressSourceFile(FIO_Preferences* prefs, FIO_DResources* ress, const char* dstFileName,
                             const char* srcFileName);

// Returns the OR of the per-file results.
int FIO_decompressFileList(FIO_Preferences* prefs, FIO_DResources* ress, const char** names, unsigned count,
                           const char* outputName, const char* outputDirectory);

// ------------------------------------------------------- steps of one source
// Decodes every frame of srcFile into the open destination, passing foreign data through to
// standard output with -f. Returns 0 or 1.
int FIO_decompressFrames(FIO_Preferences* prefs, FIO_DResources* ress, FILE* srcFile, const char* dstFileName,
                         const char* srcFileName);

// The result of FIO_decompressOneFrame when the frame could not be decoded.
inline constexpr uint64_t FIO_frameError = ~0ULL - 1;

// Decodes one frame whose first bytes are loaded; returns its decoded size or FIO_frameError.
uint64_t FIO_decompressOneFrame(FIO_Preferences* prefs, FIO_DResources* ress, FILE* srcFile,
                                const char* displayName, uint64_t alreadyDecoded);

// Copies the alreadyLoaded bytes of buffer, then the rest of srcFile, to dstFile (the latter
// through the sparse writer). Returns 0, or 1 on a short write of the loaded bytes.
int FIO_passThrough(const FIO_Preferences* prefs, FILE* dstFile, FILE* srcFile, void* buffer, size_t bufferSize,
                    size_t alreadyLoaded);

// Explains a frame whose window exceeds the memory limit, with the options that allow it.
void FIO_windowAdvice(const FIO_Preferences* prefs, const FIO_DResources* ress, const char* displayName);

// ---------------------------------------------------------------- output names
// The output name of one input of a list: the name without ".vrn", or with ".tvrn" replaced
// by ".tar", placed in outDirName when given. The text lives in a process-wide buffer reused
// by the next call. An input without one of those suffixes (or named only by the suffix) gets
// the "unknown suffix" message and nullptr.
const char* FIO_determineDstName(const char* srcFileName, const char* outDirName);
