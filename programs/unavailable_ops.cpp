// unavailable_ops - placeholder for dictionary training in builds that do not have it yet:
// it says so and reports failure.
#include <cstdio>

#include "train_driver.h"

namespace {

void reportUnavailable(const char* operation) {
    std::fprintf(stderr, "vorn: %s is not available in this build \n", operation);
}

}  // namespace

int DiB_trainFiles(const char*, size_t, const char**, unsigned, size_t, LegacyParams*, CoverParams*,
                   FastCoverParams*, int) {
    reportUnavailable("dictionary training");
    return 1;
}
