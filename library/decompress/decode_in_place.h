// decode_in_place.h - streaming decompression that hands out ring output in place instead of copying it.
#pragma once

#include <cstddef>

#include "vorn.h"

// As VORN_decodeStream(ds, output, input), with the same result and the same
// input and output positions, except that the output this call produces,
// output->pos (after) minus output->pos (before) bytes, is found at *produced
// rather than necessarily in output->dst: output drained from the context's
// window ring is referenced there instead of copied. *produced points either
// into output->dst (at the position the call started from) or into the ring,
// and stays valid until the next call on ds. On an error *produced is
// unspecified.
size_t VORN_decodeStreamInPlace(VORN_DStream* ds, VORN_OutputRange* output, VORN_InputRange* input,
                                const void** produced) noexcept;
