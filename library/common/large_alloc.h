// large_alloc.h - allocations of megabytes that ask for transparent huge pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// A buffer of `size` bytes, released with std::free. One of 2 MiB or more
// starts on a 2 MiB boundary and, on Linux, its whole 2 MiB pages are marked
// for transparent huge pages: a window or a hash table of megabytes then costs
// a few page faults instead of thousands, and random accesses into it stay
// within a few TLB entries. The size is not rounded up, so no more memory is
// touched than without the advice. Null when memory runs out.
uint8_t* allocateLarge(size_t size) noexcept;

}  // namespace vorn
