// stub_walk - placeholder for the input-list services in builds that do not have them yet:
// lists pass through unchanged and no handler is installed.
#include "fileio/file_walk.h"

unsigned FIO_dropSymlinks(const char**, unsigned count, int) { return count; }

const char** FIO_expandDirectories(const char**, unsigned*, int, char** storage) {
    if (storage != nullptr) *storage = nullptr;
    return nullptr;
}

void FIO_freeExpandedList(const char**, char*) {}

int FIO_checkNameCollisions(const char**, unsigned) { return 0; }

void FIO_installCrashHandler() {}
void FIO_registerPartialOutput(const char*) {}
void FIO_clearPartialOutput() {}
