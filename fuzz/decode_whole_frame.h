// decode_whole_frame.h - the round-trip targets' decoder: one frame through the streaming
// decoder, with a dictionary when one is given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vorn.h"

// Decodes the frame into a buffer one byte larger than expected, so that extra output shows.
// Aborts when the decoder reports an error, when the frame is not consumed whole, or when it
// stops before its end (a truncated frame); returns what was decoded.
inline std::vector<uint8_t> decodeWholeFrame(const std::vector<uint8_t>& frame, size_t expected,
                                             const uint8_t* dict = nullptr, size_t dictSize = 0) {
    std::vector<uint8_t> out(expected + 1);
    VORN_DStream* ds = VORN_newDStream();
    if (ds == nullptr) std::abort();
    if (dict != nullptr && VORN_isErrorResult(VORN_initDStream_usingDict(ds, dict, dictSize))) std::abort();
    VORN_InputRange in{frame.data(), frame.size(), 0};
    VORN_OutputRange op{out.data(), out.size(), 0};
    size_t r;
    do {
        size_t const before = in.pos + op.pos;
        r = VORN_decodeStream(ds, &op, &in);
        if (VORN_isErrorResult(r)) std::abort();
        if (r != 0 && in.pos + op.pos == before) break;  // no progress: truncated frame
    } while (r != 0);
    if (r != 0 || in.pos != frame.size()) std::abort();
    VORN_freeDStream(ds);
    out.resize(op.pos);
    return out;
}
