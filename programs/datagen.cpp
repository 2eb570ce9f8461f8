// datagen.cpp - deterministic synthetic data whose compressibility follows two probabilities.
//
// The generator alternates literal runs and copies of earlier output. One 32-bit
// state word drives everything: each draw multiplies, mixes with a constant and
// rotates it, and hands out its top 27 bits. Every draw is taken in a fixed order
// and all arithmetic is unsigned 32-bit (the probabilities are turned into integer
// thresholds before use), so the same arguments give the same bytes everywhere.
//
// Literal bytes come from an 8192-entry table: the first character takes a share
// ld/256 of the table, each following character the same share of what is left,
// so a small literal probability gives a few dominant characters (easy to code)
// and ld = 0 spreads the table over all 256 byte values.
//
// A match probability of 1 or more selects sparse data instead: long runs of zero
// bytes, 64 KiB to just under 8 MiB each, every run ending with one literal byte.
#include "datagen.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kPrime1 = 2654435761U;
constexpr uint32_t kPrime2 = 2246822519U;
constexpr size_t kLiteralTableSize = 8192;  // a power of two: entries are picked by masking
constexpr uint32_t kLiteralMask = kLiteralTableSize - 1;

inline uint32_t draw(uint32_t* state) noexcept {
    uint32_t s = (*state * kPrime1) ^ kPrime2;
    s = (s << 13) | (s >> 19);
    *state = s;
    return s >> 5;
}

// (unsigned)(x) with the out-of-range cases pinned, so the conversion is always defined.
inline uint32_t toUnsigned(double x) noexcept {
    if (!(x > 0.0)) return 0;  // negative, zero or not a number
    if (x >= 4294967295.0) return 0xFFFFFFFFU;
    return static_cast<uint32_t>(x);
}

void fillLiteralTable(uint8_t* table, double literalProbability) noexcept {
    uint32_t const ld = toUnsigned(literalProbability * 256 + 0.001);
    unsigned const first = ld != 0 ? '0' : 0;
    unsigned const lowest = ld != 0 ? '(' : 0;
    unsigned const highest = ld != 0 ? '}' : 255;
    std::memset(table, '0', kLiteralTableSize);
    uint32_t u = 0;
    unsigned c = first;
    while (u < kLiteralTableSize) {
        uint32_t const weight = (((uint32_t(kLiteralTableSize) - u) * ld) >> 8) + 1;  // wraps like 32-bit code
        uint32_t const end = weight > kLiteralTableSize - u ? uint32_t(kLiteralTableSize) : u + weight;
        std::memset(table + u, int(c), end - u);
        u = end;
        c = (c + 1) & 0xFF;
        if (c > highest) c = lowest;
    }
}

// Chunk size of sparse data: a power of four from 64 KiB to 4 MiB plus a random remainder.
inline size_t sparseChunkSize(uint32_t r, uint32_t* state) noexcept {
    uint32_t const base = uint32_t(1) << (16 + 2 * (r & 3));
    return size_t(base) + (draw(state) & (base - 1));
}

void fillSparse(uint8_t* out, size_t size, const uint8_t* table, uint32_t r1, uint32_t* state) noexcept {
    size_t pos = 0;
    size_t chunk = sparseChunkSize(r1, state);
    for (;;) {
        if (chunk > size - pos) {
            std::memset(out + pos, 0, size - pos);
            return;
        }
        std::memset(out + pos, 0, chunk);
        out[pos + chunk - 1] = table[draw(state) & kLiteralMask];
        pos += chunk;
        uint32_t const r = draw(state);
        chunk = sparseChunkSize(r, state);
    }
}

void fillMixed(uint8_t* out, size_t size, const uint8_t* table, uint32_t matchThreshold, uint32_t r1,
               uint32_t* state) noexcept {
    out[0] = table[r1 & kLiteralMask];
    if (size < 2) return;
    size_t pos = 1;
    size_t prevOffset = 1;
    while (pos < size) {
        uint32_t const a = draw(state);
        uint32_t const b = draw(state);
        uint32_t const c = draw(state);
        size_t const length = (b & 7) != 0 ? (c & 15) : (c & 511) + 15;
        if ((a & 32767) < matchThreshold) {
            size_t const end = length + 4 > size - pos ? size : pos + length + 4;
            bool const repeat = (draw(state) & 15) == 2;
            uint32_t const e = draw(state);  // drawn even when the offset repeats
            size_t offset = prevOffset;
            if (!repeat) {
                offset = size_t(e & 32767) + 1;
                if (offset > pos) offset = pos;
            }
            // Byte by byte: an offset shorter than the length repeats the pattern.
            for (const uint8_t* from = out + pos - offset; pos < end; pos++, from++) out[pos] = *from;
            prevOffset = offset;
        } else {
            size_t const end = length > size - pos ? size : pos + length;
            for (; pos < end; pos++) out[pos] = table[draw(state) & kLiteralMask];
        }
    }
}

}  // namespace

void DATAGEN_fill(void* buffer, size_t size, double matchProbability, double literalProbability, uint32_t seed) {
    if (size == 0) return;  // nothing to write, and no draw is taken
    uint8_t table[kLiteralTableSize];
    if (!(literalProbability > 0.0)) literalProbability = matchProbability / 4.5;
    fillLiteralTable(table, literalProbability);

    uint8_t* const out = static_cast<uint8_t*>(buffer);
    uint32_t state = seed;
    uint32_t const r1 = draw(&state);
    if (matchProbability >= 1.0) {
        fillSparse(out, size, table, r1, &state);
    } else {
        fillMixed(out, size, table, toUnsigned(matchProbability * 32768), r1, &state);
    }
}
