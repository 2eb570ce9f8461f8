// sequence_codes.h - code tables of literal lengths, match lengths and offsets, and their predefined distributions.
//
// A sequence carries three codes. Each code stands for a base value plus a
// number of extra bits read from the bit stream; the value is base + extra.
// Literal-length codes 0..15 and match-length codes 0..31 carry no extra bits.
// Offset code c has c extra bits and stands for the offset value 2^c + extra:
// values 1..3 name repeat offsets, larger ones the new offset value - 3. The
// decoder's offset base for c >= 2 is therefore 2^c - 3 (the offset itself),
// and 0 and 1 for codes 0 and 1 (a repeat index). Shared by the decoder and
// the encoder.
#pragma once

#include <cstddef>
#include <cstdint>


namespace vorn {

// Sequence-section coding modes of the modes byte.
enum SequenceMode : unsigned { modePredefined = 0, modeRLE = 1, modeCompressed = 2, modeRepeat = 3 };

inline constexpr unsigned kMaxLiteralLengthCode = 35;
inline constexpr unsigned kMaxMatchLengthCode = 52;
inline constexpr unsigned kMaxOffsetCode = 31;

// Largest table log of a compressed-mode description.
inline constexpr unsigned kLiteralLengthMaxLog = 9;
inline constexpr unsigned kMatchLengthMaxLog = 9;
inline constexpr unsigned kOffsetMaxLog = 8;

// Table logs of the predefined distributions.
inline constexpr unsigned kLiteralLengthDefaultLog = 6;
inline constexpr unsigned kMatchLengthDefaultLog = 6;
inline constexpr unsigned kOffsetDefaultLog = 5;

inline constexpr unsigned kMinMatchLength = 3;     // match-length code 0
inline constexpr unsigned kRepeatOffsetCount = 3;
inline constexpr uint32_t kStartRepeatOffsets[kRepeatOffsetCount] = {1, 4, 8};

inline constexpr uint32_t kLiteralLengthBase[kMaxLiteralLengthCode + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,   13,   14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline constexpr uint8_t kLiteralLengthExtraBits[kMaxLiteralLengthCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  1,  1,
    1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

inline constexpr uint32_t kMatchLengthBase[kMaxMatchLengthCode + 1] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,  17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,  35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
inline constexpr uint8_t kMatchLengthExtraBits[kMaxMatchLengthCode + 1] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
    2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Decoder bases: codes 0 and 1 give a repeat index, code c >= 2 the offset 2^c - 3.
inline constexpr uint32_t kOffsetBase[kMaxOffsetCode + 1] = {
    0,          1,          1,          5,          0xD,        0x1D,       0x3D,       0x7D,
    0xFD,       0x1FD,      0x3FD,      0x7FD,      0xFFD,      0x1FFD,     0x3FFD,     0x7FFD,
    0xFFFD,     0x1FFFD,    0x3FFFD,    0x7FFFD,    0xFFFFD,    0x1FFFFD,   0x3FFFFD,   0x7FFFFD,
    0xFFFFFD,   0x1FFFFFD,  0x3FFFFFD,  0x7FFFFFD,  0xFFFFFFD,  0x1FFFFFFD, 0x3FFFFFFD, 0x7FFFFFFD};
inline constexpr uint8_t kOffsetExtraBits[kMaxOffsetCode + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Predefined normalized distributions (-1: a cell of its own below probability one).
inline constexpr unsigned kLiteralLengthDefaultMaxCode = 35;
inline constexpr int16_t kLiteralLengthDefaultCounts[kLiteralLengthDefaultMaxCode + 1] = {
    4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
inline constexpr unsigned kOffsetDefaultMaxCode = 28;
inline constexpr int16_t kOffsetDefaultCounts[kOffsetDefaultMaxCode + 1] = {
    1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};
inline constexpr unsigned kMatchLengthDefaultMaxCode = 52;
inline constexpr int16_t kMatchLengthDefaultCounts[kMatchLengthDefaultMaxCode + 1] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};

constexpr unsigned highBitConst(uint32_t v) noexcept { return 31u - unsigned(__builtin_clz(v)); }

// Code of a literal length (below 131072).
constexpr unsigned literalLengthCode(uint32_t litLength) noexcept {
    if (litLength < 16) return litLength;
    if (litLength < 64) {
        unsigned c = 16;
        while (c < kMaxLiteralLengthCode && kLiteralLengthBase[c + 1] <= litLength) ++c;
        return c;
    }
    return highBitConst(litLength) + 19;  // 64 -> code 25, 128 -> 26, ...
}

// Code of a match length (at least 3).
constexpr unsigned matchLengthCode(uint32_t matchLength) noexcept {
    if (matchLength < 35) return matchLength - kMinMatchLength;
    if (matchLength < 131) {
        unsigned c = 32;
        while (c < kMaxMatchLengthCode && kMatchLengthBase[c + 1] <= matchLength) ++c;
        return c;
    }
    return highBitConst(matchLength - 3) + 36;  // 131 -> code 43, 259 -> 44, ...
}

// Code of an offset value (1..3 repeat, else offset + 3).
constexpr unsigned offsetCode(uint32_t offsetValue) noexcept { return highBitConst(offsetValue); }

}  // namespace vorn
