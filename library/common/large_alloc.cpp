// large_alloc.cpp - allocations of megabytes that ask for transparent huge pages.
#include "common/large_alloc.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vorn {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

uint8_t* allocateLarge(size_t size) noexcept {
    if (size < kHugePage) return static_cast<uint8_t*>(std::malloc(size ? size : 1));
    // aligned_alloc wants a multiple of the alignment; the tail beyond `size`
    // is never touched, so it costs address space only.
    size_t const rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* const p = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p != nullptr) madvise(p, size & ~(kHugePage - 1), MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
    return static_cast<uint8_t*>(p);
}

}  // namespace vorn
