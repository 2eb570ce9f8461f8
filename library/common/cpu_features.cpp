// cpu_features.cpp - processor features, read from the C library's record when it has one.
//
// The C library identifies the processor once at process start anyway. The compiler runtime's
// own check (__builtin_cpu_supports) would link in a constructor that probes the processor a
// second time in every process, before main; under a hypervisor each probe instruction traps,
// which made that constructor a visible part of the start-up of a short run (decompressing a
// small file). The runtime's check stays as the fallback where the C library has no record.
#include "common/cpu_features.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VORN_CPU_FEATURES_FROM_LIBC 1
#endif
#endif

namespace vorn {

namespace {

bool probeBmi2() noexcept {
#if defined(VORN_CPU_FEATURES_FROM_LIBC)
    return CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__)
    return __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

bool probeAvx512Lanes() noexcept {
#if defined(VORN_CPU_FEATURES_FROM_LIBC)
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL);
#elif defined(__x86_64__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

}  // namespace

bool cpuHasBmi2() noexcept {
    static bool const have = probeBmi2();
    return have;
}

bool cpuHasAvx512Lanes() noexcept {
    static bool const have = probeAvx512Lanes();
    return have;
}

}  // namespace vorn
