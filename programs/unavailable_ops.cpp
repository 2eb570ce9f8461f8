// unavailable_ops - placeholders for dictionary training, the benchmark and its data generator
// in builds that do not have them yet: they say so and report failure.
#include <cstdio>
#include <cstring>

#include "bench.h"
#include "datagen.h"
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

BENCH_Result BENCH_runFiles(const char**, unsigned, const char*, int, const VORN_LevelParams*, int,
                            const BENCH_AdvancedParams*) {
    reportUnavailable("benchmark");
    return BENCH_Result{1, 0, 0, 0};
}

BENCH_Result BENCH_runBuffer(const void*, size_t, const size_t*, unsigned, int, const VORN_LevelParams*, const void*,
                             size_t, int, const char*, const BENCH_AdvancedParams*) {
    reportUnavailable("benchmark");
    return BENCH_Result{1, 0, 0, 0};
}

// Deterministic filler so that callers never read uninitialised memory.
void DATAGEN_fill(void* buffer, size_t size, double, double, uint32_t) { std::memset(buffer, 0, size); }
