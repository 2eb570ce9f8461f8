// fuzz_decompress - one-shot decompression of arbitrary bytes into a buffer of fuzzer-chosen size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vorn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the output capacity (0 .. 16 MiB, biased small).
    unsigned const selector = unsigned(data[0]) | (unsigned(data[1]) << 8);
    size_t const capacity = (selector & 0x8000) ? size_t(selector & 0x7FFF) << 9 : size_t(selector & 0x7FFF);
    data += 2;
    size -= 2;
    uint8_t* const src = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(src, data, size);
    uint8_t* const dst = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    size_t const r = VORN_decompress(dst, capacity, src, size);
    if (!VORN_isErrorResult(r) && r > capacity) std::abort();
    std::free(dst);
    std::free(src);
    return 0;
}
