// fio_decompress.h - decompressing and testing files and standard input.
#pragma once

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
