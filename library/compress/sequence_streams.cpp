// sequence_streams.cpp - the encoder's view of the three code streams, taken from the shared code header.
#include "compress/sequence_streams.h"

#include "common/sequence_codes.h"

namespace vorn {

// Builds one constant record for each code stream and hands it out by reference, so callers share
// the same limits and tables without copying them. The two mode enums are separate types, so their
// values are compared as unsigned, and a mismatch stops the build.
static_assert(unsigned(seqmode::modePredefined) == unsigned(modePredefined) &&
                  unsigned(seqmode::modeRLE) == unsigned(modeRLE) &&
                  unsigned(seqmode::modeCompressed) == unsigned(modeCompressed) &&
                  unsigned(seqmode::modeRepeat) == unsigned(modeRepeat),
              "table modes agree with the decoder's");

namespace {

// Values are matched to fields by position. Swapping two unsigned limits, such as maxLog and
// predefinedLog, would still compile.
const SequenceCodeStream kLiteralLengths = {
    kMaxLiteralLengthCode,      kLiteralLengthMaxLog,     kLiteralLengthDefaultCounts,
    kLiteralLengthDefaultMaxCode, kLiteralLengthDefaultLog, kLiteralLengthBase,
    kLiteralLengthExtraBits};

const SequenceCodeStream kOffsets = {kMaxOffsetCode,        kOffsetMaxLog,     kOffsetDefaultCounts,
                                         kOffsetDefaultMaxCode, kOffsetDefaultLog, kOffsetBase,
                                         kOffsetExtraBits};

const SequenceCodeStream kMatchLengths = {
    kMaxMatchLengthCode,        kMatchLengthMaxLog,     kMatchLengthDefaultCounts,
    kMatchLengthDefaultMaxCode, kMatchLengthDefaultLog, kMatchLengthBase,
    kMatchLengthExtraBits};

}  // namespace

// The record has static storage, so callers may keep the reference.
const SequenceCodeStream& literalLengthStream() noexcept { return kLiteralLengths; }
const SequenceCodeStream& offsetStream() noexcept { return kOffsets; }
const SequenceCodeStream& matchLengthStream() noexcept { return kMatchLengths; }

}  // namespace vorn
