// histogram.cpp - byte histograms, four-way for long inputs.
//
// Counting one byte at a time stalls when neighbouring bytes are equal: each
// increment must wait for the store of the previous one to the same counter.
// Long inputs are therefore counted into four partial tables, one per byte of
// every 32-bit word read, and summed at the end.
#include "histogram.h"

#include <cstdint>
#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"

namespace vorn {

namespace {

constexpr size_t fourWayThreshold = 1500;

void countSimple(uint32_t* counts, const uint8_t* p, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i) counts[p[i]]++;
}

void countFourWay(uint32_t* counts, const uint8_t* p, size_t size) noexcept {
    uint32_t part[4][256];
    std::memset(part, 0, sizeof part);
    const uint8_t* const end = p + size;
    while (end - p >= 16) {
        uint32_t w = readLE32(p);
        part[0][uint8_t(w)]++; part[1][uint8_t(w >> 8)]++; part[2][uint8_t(w >> 16)]++; part[3][w >> 24]++;
        w = readLE32(p + 4);
        part[0][uint8_t(w)]++; part[1][uint8_t(w >> 8)]++; part[2][uint8_t(w >> 16)]++; part[3][w >> 24]++;
        w = readLE32(p + 8);
        part[0][uint8_t(w)]++; part[1][uint8_t(w >> 8)]++; part[2][uint8_t(w >> 16)]++; part[3][w >> 24]++;
        w = readLE32(p + 12);
        part[0][uint8_t(w)]++; part[1][uint8_t(w >> 8)]++; part[2][uint8_t(w >> 16)]++; part[3][w >> 24]++;
        p += 16;
    }
    while (p < end) part[0][*p++]++;
    for (unsigned s = 0; s < 256; ++s) counts[s] = part[0][s] + part[1][s] + part[2][s] + part[3][s];
}

}  // namespace

size_t histogramCount(unsigned* counts, unsigned* maxSymbol, const void* src, size_t size) noexcept {
    static_assert(sizeof(unsigned) == sizeof(uint32_t));
    unsigned const maxIn = *maxSymbol;
    uint32_t all[256];
    std::memset(all, 0, sizeof all);
    const uint8_t* const p = static_cast<const uint8_t*>(src);
    if (size >= fourWayThreshold) countFourWay(all, p, size);
    else countSimple(all, p, size);

    unsigned top = 255;
    while (top > 0 && all[top] == 0) --top;
    VORN_RETURN_ERROR_IF(top > maxIn, errMaxSymbolTooSmall);
    uint32_t largest = 0;
    for (unsigned s = 0; s <= top; ++s) {
        counts[s] = all[s];
        if (all[s] > largest) largest = all[s];
    }
    for (unsigned s = top + 1; s <= maxIn; ++s) counts[s] = 0;
    *maxSymbol = top;
    return largest;
}

}  // namespace vorn
