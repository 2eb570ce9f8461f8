// cpu_features.h - what the processor running the library can do, for the hot loops that are
// compiled twice (a plain form and one for an instruction set extension).
#pragma once

namespace vorn {

// BMI2 (flag-free shifts), used by the decoder's fast loops.
bool cpuHasBmi2() noexcept;

// AVX-512 F, DQ and VL with the vector state enabled by the operating system, used by the
// checksum's four-lane loop.
bool cpuHasAvx512Lanes() noexcept;

}  // namespace vorn
