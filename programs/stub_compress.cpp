// stub_compress - placeholder for file compression in builds that do not have it yet.
#include <cstdio>

#include "fileio/fio_compress.h"

// Stands in for the compression operations: creating the resources prints a message and returns
// null, and both compress calls print it and return 1 without reading their arguments. Freeing
// does nothing, as no resource record is made here.
FIO_CResources* FIO_createCResources(FIO_Preferences*, const char*, int, const VORN_LevelParams*) {
    std::fprintf(stderr, "vorn: compression is not available in this build \n");
    return nullptr;
}

void FIO_freeCResources(FIO_CResources*) {}

int FIO_compressFileList(FIO_Preferences*, FIO_CResources*, const char**, unsigned, const char*, const char*,
                         const char*, int) {
    std::fprintf(stderr, "vorn: compression is not available in this build \n");
    return 1;
}

int FIO_compressSourceFile(FIO_Preferences*, FIO_CResources*, const char*, const char*, int) {
    std::fprintf(stderr, "vorn: compression is not available in this build \n");
    return 1;
}
