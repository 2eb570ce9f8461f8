// repeat_mode.h - whether an entropy table of the previous block may be reused.
#pragma once

#include <cstdint>

namespace vorn {

// One per table carried from block to block.
enum RepeatMode : uint32_t {
    repeatNone = 0,   // no usable previous table
    repeatCheck = 1,  // a previous table exists; check it against the new statistics before reuse
    repeatValid = 2,  // the previous table encodes every symbol and may be reused unchecked
};

}  // namespace vorn
