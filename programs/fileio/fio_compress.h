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

// ---------------------------------------------------------------- output names
// The output name of one input of a list: the input name (or, with outDirName, the input's
// file part inside that directory) followed by suffix. The text lives in a process-wide
// buffer that is reused (and grown, never shrunk) by the next call.
const char* FIO_determineCompressedName(const char* srcFileName, const char* outDirName, const char* suffix);

// True when the text from the last '.' of the name (none when the '.' is its first
// character) is one of the known compressed suffixes: .vrn .tvrn .gz .tgz .lzma .xz .txz
// .qp7 .tqp7. Used by --exclude-compressed.
bool FIO_hasCompressedSuffix(const char* fileName);
