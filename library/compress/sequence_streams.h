// sequence_streams.h - the three code streams of the sequences section as the encoder sees them.
//
// Limits, predefined distributions and code tables come from the shared code header
// (common/sequence_codes.h), the same source the decoder reads. That header cannot be included
// next to compress/sequence_store.h (both define the code functions and limits under the same
// names), so sequence_streams.cpp includes it alone and hands its tables out through these
// records.
#pragma once

#include <cstdint>

namespace vorn {

// Table modes of the sequences section's modes byte (the decoder's SequenceMode values).
namespace seqmode {
enum Mode : unsigned { modePredefined = 0, modeRLE = 1, modeCompressed = 2, modeRepeat = 3 };
}  // namespace seqmode

struct SequenceCodeStream {
    unsigned maxCode;               // largest code of the stream
    unsigned maxLog;                // largest table log of a compressed-mode description
    const int16_t* predefinedNorm;  // predefined distribution, codes 0 .. predefinedMaxCode
    unsigned predefinedMaxCode;
    unsigned predefinedLog;
    const uint32_t* bases;          // decoder's base value of each code
    const uint8_t* extraBits;       // extra bits of each code
};

const SequenceCodeStream& literalLengthStream() noexcept;
const SequenceCodeStream& offsetStream() noexcept;
const SequenceCodeStream& matchLengthStream() noexcept;

}  // namespace vorn
