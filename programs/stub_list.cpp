// stub_list - placeholder for listing compressed files in builds that do not have it yet.
#include <cstdio>

#include "fileio/fio_list.h"

int FIO_listFiles(unsigned, const char**, int) {
    std::fprintf(stderr, "vorn: listing is not available in this build \n");
    return 1;
}
