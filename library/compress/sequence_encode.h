// sequence_encode.h - the sequences section: codes, table modes, table descriptions and the bit stream.
//
// A block's sequences are coded as three code streams (literal lengths, offsets, match lengths),
// each with its own QTA table: predefined, a single code (RLE), newly described, or the previous
// block's. The codes' extra bits and the three states share one backward bit stream, written from
// the last sequence to the first so that a decoder reads them in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/qta_encode.h"
#include "compress/repeat_mode.h"
#include "compress/sequence_store.h"
#include "compress/sequence_streams.h"

namespace vorn {

// Fills the store's three code arrays, one code per stored sequence; the sequence carrying the
// block's long length (longLengthKind) gets literal-length code 35 or match-length code 52.
void codesFromSequences(SequenceStore& store) noexcept;

// Writes the sequence count in 1, 2 or 3 bytes. Returns the bytes written or
// errDestinationTooSmall.
size_t writeSequenceCount(void* dst, size_t capacity, size_t nbSeq) noexcept;

// Chooses the table mode of one code stream from its histogram (counts[0 .. maxCode], maxCode the
// largest code present, maxCount the largest count, nbSeq codes in all). *repeatMode is the mode
// carried from the previous table (prevTable) and is updated for the table the block leaves.
// The slower strategies (4 and up) compare estimated costs, which need scratch for a trial
// table description; the fast ones decide by rule.
seqmode::Mode selectTableMode(RepeatMode* repeatMode, const unsigned* counts, unsigned maxCode, size_t maxCount,
                              size_t nbSeq, unsigned maxLog, const QTA_CTable* prevTable,
                              const int16_t* predefinedNorm, unsigned predefinedMaxCode, unsigned predefinedLog,
                              bool predefinedAllowed, unsigned strategy, void* scratch,
                              size_t scratchSize) noexcept;

// Builds nextTable for the chosen mode and writes what the mode needs into dst: one byte (the
// code) for RLE, a table description for a new table, nothing for predefined and repeat.
// counts may be changed (a new table does not count the last sequence's code, whose state
// costs no bits, when that code occurs more than once). codes: the stream's nbSeq codes.
// Scratch needs 2^maxLog bytes. Returns the bytes written or an error.
size_t buildSequenceTable(void* dst, size_t capacity, QTA_CTable* nextTable, unsigned maxLog, seqmode::Mode mode,
                          unsigned* counts, unsigned maxCode, const uint8_t* codes, size_t nbSeq,
                          const int16_t* predefinedNorm, unsigned predefinedLog, unsigned predefinedMaxCode,
                          const QTA_CTable* prevTable, void* scratch, size_t scratchSize) noexcept;

// Writes the sequences bit stream for nbSeq (> 0) sequences with their codes and the three
// tables. longOffsets (windows above 2^25) writes offsets with more than 24 extra bits in two
// parts. Returns the stream size or errDestinationTooSmall.
size_t writeSequenceStream(void* dst, size_t capacity, const QTA_CTable* llTable, const QTA_CTable* ofTable,
                           const QTA_CTable* mlTable, const uint8_t* llCodes, const uint8_t* ofCodes,
                           const uint8_t* mlCodes, const StoredSequence* sequences, size_t nbSeq,
                           bool longOffsets) noexcept;

}  // namespace vorn
