// stub_decompress - placeholder for file decompression in builds that do not have it yet.
#include <cstdio>

#include "fileio/fio_decompress.h"

// Answers each decompression request with a message and a failure: null from the create call, 1
// from the two decompress calls. No argument is read and no file is opened, so the free call has
// nothing to release.
FIO_DResources* FIO_createDResources(FIO_Preferences*, const char*) {
    std::fprintf(stderr, "vorn: decompression is not available in this build \n");
    return nullptr;
}

void FIO_freeDResources(FIO_DResources*) {}

int FIO_decompressSourceFile(FIO_Preferences*, FIO_DResources*, const char*, const char*) {
    std::fprintf(stderr, "vorn: decompression is not available in this build \n");
    return 1;
}

int FIO_decompressFileList(FIO_Preferences*, FIO_DResources*, const char**, unsigned, const char*, const char*) {
    std::fprintf(stderr, "vorn: decompression is not available in this build \n");
    return 1;
}
