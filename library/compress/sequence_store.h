// sequence_store.h - the sequences a match finder produces for one block, and their codes.
//
// A match finder appends sequences (a literal run followed by a match) to a SequenceStore and
// copies the literal bytes into its literal buffer; block compression then turns each sequence
// into a literal-length code, a match-length code and an offset code plus extra bits.
//
// offsetValue conventions (the sequences section's "offset value"):
//   offsetCode  = 0, 1, 2 for the three repeat codes, offset + 2 for an explicit offset;
//   offsetValue = offsetCode + 1  (so 1..3 are repeat codes and offset + 3 an explicit offset).
// Match lengths are stored minus 3 (the minimum match length everywhere in the compressor).
// A length above 65535 (at most one per block, since a block is at most 128 KiB) is stored modulo
// 65536 and flagged through longLengthKind/longLengthIndex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/compiler.h"
#include "common/mem.h"

namespace vorn {

struct StoredSequence {
    uint32_t offsetValue;        // 1..3 repeat code, otherwise offset + 3
    uint16_t literalLength;      // modulo 65536, see longLengthKind
    uint16_t matchLengthMinus3;  // modulo 65536, see longLengthKind
};
static_assert(sizeof(StoredSequence) == 8, "sequence records are 8 bytes");

// Which length of sequence longLengthIndex exceeds 65535.
enum LongLengthKind : uint32_t { longLengthNone = 0, longLengthLiteral = 1, longLengthMatch = 2 };

// Arrays live in the context's workspace. The literal buffer has kLiteralSlack spare bytes.
struct SequenceStore {
    StoredSequence* sequencesStart;
    StoredSequence* nextSequence;   // next free slot
    uint8_t* literalsStart;
    uint8_t* nextLiteral;           // next free literal byte
    uint8_t* literalLengthCodes;    // one code per sequence (codesFromSequences)
    uint8_t* matchLengthCodes;
    uint8_t* offsetCodes;
    size_t maxNbSeq;                // blockSize / 3 when minMatch is 3, else blockSize / 4
    size_t maxNbLit;                // blockSize
    uint32_t longLengthKind;        // LongLengthKind
    uint32_t longLengthIndex;       // index of the sequence with the long length
};

// Spare bytes after the literal buffer that the 16-byte literal copies may overwrite.
inline constexpr size_t kLiteralSlack = 32;
inline constexpr unsigned kMinMatchLength = 3;
inline constexpr unsigned kRepeatCodes = 3;

// Capacity of the sequence array for a block size and minMatch.
constexpr size_t maxSequencesFor(size_t blockSize, unsigned minMatch) noexcept {
    return blockSize / (minMatch == 3 ? 3 : 4);
}

// Empties the store for a new block (no sequences, no literals, no long length).
VORN_FORCE_INLINE void resetSequenceStore(SequenceStore& store) noexcept {
    store.nextSequence = store.sequencesStart;
    store.nextLiteral = store.literalsStart;
    store.longLengthKind = longLengthNone;
    store.longLengthIndex = 0;
}

VORN_FORCE_INLINE size_t sequenceCount(const SequenceStore& store) noexcept {
    return size_t(store.nextSequence - store.sequencesStart);
}

namespace detail {
VORN_FORCE_INLINE void copy16(uint8_t* dst, const uint8_t* src) noexcept { std::memcpy(dst, src, 16); }
// Copies at least `length` bytes in 16-byte steps; may write up to 15 bytes beyond dst + length
// and read up to 15 bytes beyond src + length.
VORN_FORCE_INLINE void wildCopy16(uint8_t* dst, const uint8_t* src, ptrdiff_t length) noexcept {
    uint8_t* const end = dst + length;
    do {
        copy16(dst, src);
        dst += 16;
        src += 16;
    } while (dst < end);
}
}  // namespace detail

// Appends one sequence: literalLength bytes at `literals` (which lie before inputEnd), then a
// match with offsetCode (0..2 repeat code, else offset + 2) and length lengthMinus3 + 3.
// The literal copy never reads at or past inputEnd and writes at most kLiteralSlack bytes past
// the run inside the literal buffer.
VORN_FORCE_INLINE void storeSequence(SequenceStore& store, size_t literalLength, const uint8_t* literals,
                                     const uint8_t* inputEnd, uint32_t offsetCode, size_t lengthMinus3) noexcept {
    uint8_t* op = store.nextLiteral;
    const uint8_t* const litEnd = literals + literalLength;
    if (VORN_LIKELY(size_t(inputEnd - litEnd) >= kLiteralSlack)) {
        // Reads stay at least 16 bytes before inputEnd; writes at most 16 + 15 bytes past the run.
        detail::copy16(op, literals);
        if (literalLength > 16) detail::wildCopy16(op + 16, literals + 16, ptrdiff_t(literalLength) - 16);
    } else {
        // Near the end of the input: 16-byte steps only while they cannot reach inputEnd - 16.
        const uint8_t* ip = literals;
        const size_t safe = size_t(inputEnd - literals) > kLiteralSlack ? size_t(inputEnd - literals) - kLiteralSlack : 0;
        if (safe > 0) {
            detail::wildCopy16(op, ip, ptrdiff_t(safe));
            op += safe;
            ip += safe;
        }
        while (ip < litEnd) *op++ = *ip++;
    }
    store.nextLiteral += literalLength;

    const uint32_t seqIndex = uint32_t(store.nextSequence - store.sequencesStart);
    if (VORN_UNLIKELY(literalLength > 0xFFFF)) {
        store.longLengthKind = longLengthLiteral;
        store.longLengthIndex = seqIndex;
    }
    store.nextSequence->literalLength = uint16_t(literalLength);
    store.nextSequence->offsetValue = offsetCode + 1;
    if (VORN_UNLIKELY(lengthMinus3 > 0xFFFF)) {
        store.longLengthKind = longLengthMatch;
        store.longLengthIndex = seqIndex;
    }
    store.nextSequence->matchLengthMinus3 = uint16_t(lengthMinus3);
    ++store.nextSequence;
}

// The three repeat offsets, most recent first.
struct RepeatOffsets {
    uint32_t rep[3];
};

// Repeat offsets after a sequence with offsetCode (0..2 repeat code, else offset + 2) whose literal
// length is zero when ll0 is 1. With a zero literal length the repeat codes shift by one: code 0
// names rep[1], code 1 rep[2], code 2 rep[0] - 1.
VORN_FORCE_INLINE RepeatOffsets nextRepeatOffsets(const uint32_t rep[3], uint32_t offsetCode, uint32_t ll0) noexcept {
    if (offsetCode >= kRepeatCodes) return RepeatOffsets{{offsetCode - 2, rep[0], rep[1]}};
    switch (offsetCode + ll0) {
        case 0: return RepeatOffsets{{rep[0], rep[1], rep[2]}};
        case 1: return RepeatOffsets{{rep[1], rep[0], rep[2]}};
        case 2: return RepeatOffsets{{rep[2], rep[0], rep[1]}};
        default: return RepeatOffsets{{rep[0] - 1, rep[0], rep[1]}};
    }
}

// ---- Length and offset codes of the sequences section ----

inline constexpr unsigned kMaxLiteralLengthCode = 35;
inline constexpr unsigned kMaxMatchLengthCode = 52;
inline constexpr unsigned kMaxOffsetCode = 31;

// Base value and extra-bit count of each literal-length code (lengths base .. base + 2^bits - 1).
inline constexpr uint32_t literalLengthCodeBase[kMaxLiteralLengthCode + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline constexpr uint8_t literalLengthCodeBits[kMaxLiteralLengthCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Base length (not minus 3) and extra-bit count of each match-length code.
inline constexpr uint32_t matchLengthCodeBase[kMaxMatchLengthCode + 1] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,   16,   17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,  33,   34,   35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
inline constexpr uint8_t matchLengthCodeBits[kMaxMatchLengthCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

namespace detail {
struct CodeTables {
    uint8_t literalLength[64];      // code of literal lengths 0..63
    uint8_t matchLengthMinus3[128]; // code of match lengths minus 3, 0..127
};
constexpr CodeTables makeCodeTables() noexcept {
    CodeTables t{};
    unsigned c = 0;
    for (unsigned n = 0; n < 64; ++n) {
        while (c < kMaxLiteralLengthCode && literalLengthCodeBase[c + 1] <= n) ++c;
        t.literalLength[n] = uint8_t(c);
    }
    c = 0;
    for (unsigned b = 0; b < 128; ++b) {
        while (c < kMaxMatchLengthCode && matchLengthCodeBase[c + 1] <= b + 3) ++c;
        t.matchLengthMinus3[b] = uint8_t(c);
    }
    return t;
}
inline constexpr CodeTables codeTables = makeCodeTables();
}  // namespace detail

// Literal-length code of a literal length (the true length, not modulo 65536).
VORN_FORCE_INLINE unsigned literalLengthCode(uint32_t literalLength) noexcept {
    return literalLength < 64 ? detail::codeTables.literalLength[literalLength] : highBit32(literalLength) + 19;
}

// Match-length code of a match length minus 3.
VORN_FORCE_INLINE unsigned matchLengthCode(uint32_t matchLengthMinus3) noexcept {
    return matchLengthMinus3 < 128 ? detail::codeTables.matchLengthMinus3[matchLengthMinus3]
                                   : highBit32(matchLengthMinus3) + 36;
}

// Offset code of an offset value (offsetCode + 1); it is also the number of extra bits.
VORN_FORCE_INLINE unsigned offsetValueCode(uint32_t offsetValue) noexcept { return highBit32(offsetValue); }

}  // namespace vorn
