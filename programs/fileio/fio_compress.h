// fio_compress.h - compressing files and standard input into frames.
#pragma once

#include "fileio.h"
#include "vorn.h"

struct FIO_CResources;  // context, buffers and dictionary shared by all files of a run

// Creates the compression context with every parameter set; fatal on failure.
FIO_CResources* FIO_createCResources(FIO_Preferences* prefs, const char* dictFileName, int compressionLevel,
                                     const VORN_LevelParams* params);
void FIO_freeCResources(FIO_CResources* ress);

// Compresses every name; outputName (stdoutMarker or a file) gathers them all when given.
// Returns 0 when every file succeeded, else 1.
int FIO_compressFileList(FIO_Preferences* prefs, FIO_CResources* ress, const char** names, unsigned count,
                         const char* outputName, const char* outputDirectory, const char* suffix,
                         int compressionLevel);

// Compresses one source into dstFileName. Returns 0 on success (or a skipped file), 1 on failure.
int FIO_compressSourceFile(FIO_Preferences* prefs, FIO_CResources* ress, const char* dstFileName,
                           const char* srcFileName, int compressionLevel);
