// histogram.h - byte histograms for the entropy coders.
#pragma once

#include <cstddef>

namespace vorn {

// Counts each byte value of src[0 .. size) into counts[0 .. *maxSymbol] (values
// above the largest present are zeroed) and lowers *maxSymbol to the largest
// value present (0 for an empty input). Returns the largest count, or
// errMaxSymbolTooSmall when a byte above the given *maxSymbol occurs. Inputs
// of 1500 bytes or more are counted in four interleaved partial histograms;
// the result is the same.
size_t histogramCount(unsigned* counts, unsigned* maxSymbol, const void* src, size_t size) noexcept;

}  // namespace vorn
