// cpu_features.cpp - processor features, probed on first use.
//
// The compiler runtime's check (__builtin_cpu_supports) links in a constructor that probes the
// processor in every process before main, a dozen CPUID instructions; under a hypervisor each of
// them traps, which made that constructor a visible part of the start-up of a short run
// (decompressing a small file). Here the two leaves needed are read once, when a hot loop first
// asks, and only by processes that get that far.
#include "common/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VORN_CPU_X86 1
#endif

namespace vorn {

namespace {

struct Features {
    bool bmi2;
    bool avx512Lanes;
};

Features probe() noexcept {
    Features f{false, false};
#if defined(VORN_CPU_X86)
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(1, 0, a, b, c, d);
    bool const osSavesState = (c & (1u << 27)) != 0;  // OSXSAVE: XGETBV is usable
    unsigned const ecx1 = c;
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi2 = (b & (1u << 8)) != 0;
    bool const avx512 = (b & (1u << 16)) && (b & (1u << 17)) && (b & (1u << 31));  // F, DQ, VL
    if (avx512 && osSavesState && (ecx1 & (1u << 28))) {                          // AVX
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // SSE, AVX, opmask, upper halves of ZMM0-15 and ZMM16-31 all saved by the system.
        f.avx512Lanes = (lo & 0xE6u) == 0xE6u;
    }
#endif
    return f;
}

const Features& features() noexcept {
    static Features const f = probe();
    return f;
}

}  // namespace

bool cpuHasBmi2() noexcept { return features().bmi2; }

bool cpuHasAvx512Lanes() noexcept { return features().avx512Lanes; }

}  // namespace vorn
