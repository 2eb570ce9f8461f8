// datagen.h - synthetic compressible data for benchmarks and tests.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills buffer with size bytes (size >= 1): matches with probability
// matchProbability, literals drawn with literalProbability, from seed.
void DATAGEN_fill(void* buffer, size_t size, double matchProbability, double literalProbability, uint32_t seed);
