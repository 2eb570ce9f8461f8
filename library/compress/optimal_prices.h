// optimal_prices.h - the optimal parser's price model: symbol statistics and prices in 1/256 bit.
//
// The parser compares ways to cover a stretch of input by what the entropy coder will spend on
// them. It keeps four frequency tables (literal bytes, literal-length codes, match-length codes,
// offset codes) in the match state's PriceStatistics and turns a frequency f out of a total T into
// an approximate cost -log2(f / T) as weight(T) - weight(f), where weight(s) is about log2(s + 1)
// scaled by 256:
//   level 0 (whole bits)       weight(s) = highbit(s + 1) * 256
//   level 2 (fractional bits)  weight(s) = h * 256 + ((s + 1) * 256 >> h),  h = highbit(s + 1)
// The weight of each total is computed once per stretch (the "base prices"); a price is then a
// few table reads. Extra bits of the length and offset codes are added as whole bits.
//
// Predefined mode (the first small block of a frame, when nothing better is known) prices with
// fixed costs instead: 6 bits per literal, weight(n) for a literal length n, and
// weight(length - 3) + (16 + offset code) bits for a match.
//
// Statistics live across blocks: each block starts by scaling the previous counts down (older
// blocks weigh less), each stored sequence adds to them, and the first block of a frame seeds
// them from a dictionary's entropy tables when those are known valid, else from the block's own
// byte histogram and flat sequence-code counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/mem.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"

namespace vorn {

inline constexpr int32_t kPriceCap = int32_t(1) << 30;      // price of a position not reached yet
inline constexpr uint32_t kBitPrice = 256;                   // one bit
inline constexpr size_t kPredefinedPriceThreshold = 1024;    // first blocks up to this size use fixed costs
inline constexpr uint32_t kPriceModeDynamic = 0, kPriceModePredefined = 1;
inline constexpr uint32_t kLiteralsStoredRaw = 2;            // literalCompressionMode "raw"

inline constexpr unsigned kLiteralSymbols = 256;
inline constexpr unsigned kLitLenSymbols = kMaxLiteralLengthCode + 1;  // 36
inline constexpr unsigned kMatchLenSymbols = kMaxMatchLengthCode + 1;  // 53
inline constexpr unsigned kOffCodeSymbols = kMaxOffsetCode + 1;        // 32

// weight(s) of the level (0: whole bits, otherwise fractional).
template <unsigned kLevel>
VORN_FORCE_INLINE uint32_t priceWeight(uint32_t s) noexcept {
    const uint64_t stat = uint64_t(s) + 1;
    const unsigned h = highBit64(stat);
    if constexpr (kLevel == 0) {
        return h * kBitPrice;
    } else {
        return uint32_t(h * kBitPrice + ((stat * kBitPrice) >> h));
    }
}

inline uint32_t priceWeightAt(unsigned level, uint32_t s) noexcept {
    return level == 0 ? priceWeight<0>(s) : priceWeight<2>(s);
}

VORN_FORCE_INLINE bool literalsPriced(const PriceStatistics& st) noexcept { return st.literalsMode != kLiteralsStoredRaw; }

// Cost of the literal bytes lits[0 .. n).
template <unsigned kLevel>
VORN_FORCE_INLINE uint32_t literalsPrice(const PriceStatistics& st, const uint8_t* lits, uint32_t n) noexcept {
    if (n == 0) return 0;
    if (!literalsPriced(st)) return n * 8 * kBitPrice;
    if (st.priceMode == kPriceModePredefined) return n * 6 * kBitPrice;
    uint32_t price = n * st.literalTotalCost;
    for (uint32_t i = 0; i < n; ++i) price -= priceWeight<kLevel>(st.literalStats[lits[i]]);
    return price;
}

// Cost of coding the literal length n.
template <unsigned kLevel>
VORN_FORCE_INLINE uint32_t literalLengthPrice(const PriceStatistics& st, uint32_t n) noexcept {
    if (st.priceMode == kPriceModePredefined) return priceWeight<kLevel>(n);
    const unsigned code = literalLengthCode(n);
    return literalLengthCodeBits[code] * kBitPrice + st.litLenTotalCost - priceWeight<kLevel>(st.litLenStats[code]);
}

// Price a stretch starts from when n literals are pending before it: their bytes plus what the
// literal length n costs beyond a literal length of 0 (the total cancels out).
template <unsigned kLevel>
VORN_FORCE_INLINE int32_t stretchStartPrice(const PriceStatistics& st, const uint8_t* lits, uint32_t n) noexcept {
    int32_t lengthPart;
    if (st.priceMode == kPriceModePredefined) {
        lengthPart = int32_t(priceWeight<kLevel>(n));
    } else {
        const unsigned code = literalLengthCode(n);
        lengthPart = int32_t(literalLengthCodeBits[code] * kBitPrice) + int32_t(priceWeight<kLevel>(st.litLenStats[0])) -
                     int32_t(priceWeight<kLevel>(st.litLenStats[code]));
    }
    return int32_t(literalsPrice<kLevel>(st, lits, n)) + lengthPart;
}

// Cost of a match with offsetCode (0..2 repeat codes, else distance + 2) and length (>= 3).
template <unsigned kLevel>
VORN_FORCE_INLINE uint32_t matchPrice(const PriceStatistics& st, uint32_t offsetCode, uint32_t length) noexcept {
    const unsigned offCode = highBit32(offsetCode + 1);
    const uint32_t lengthMinus3 = length - kMinMatchLength;
    if (st.priceMode == kPriceModePredefined) return priceWeight<kLevel>(lengthMinus3) + (16 + offCode) * kBitPrice;
    uint32_t price = offCode * kBitPrice + st.offCodeTotalCost - priceWeight<kLevel>(st.offCodeStats[offCode]);
    if constexpr (kLevel == 0) {
        if (offCode >= 20) price += (offCode - 19) * 2 * kBitPrice;  // long offsets cost decoding speed
    }
    const unsigned mlCode = matchLengthCode(lengthMinus3);
    price += matchLengthCodeBits[mlCode] * kBitPrice + st.matchLenTotalCost - priceWeight<kLevel>(st.matchLenStats[mlCode]);
    return price + kBitPrice / 5;  // a fifth of a bit per sequence favours fewer sequences
}

// Start of a block: scales the previous statistics down or, for the first block of a frame
// (litLenTotal == 0), seeds them (from entropySource's tables when its Huffman table is marked
// valid, else from the block's bytes), picks the price mode, and sets the base prices.
void rescaleStatistics(PriceStatistics& st, const uint8_t* src, size_t size, unsigned level) noexcept;

// Weights of the four totals.
void setBasePrices(PriceStatistics& st, unsigned level) noexcept;

// Counts one stored sequence: literal length n with its bytes, offsetCode, match length.
void updateStatistics(PriceStatistics& st, uint32_t n, const uint8_t* lits, uint32_t offsetCode,
                      uint32_t matchLength) noexcept;

// After a discarded seeding pass: every frequency f becomes 16 f - 1 and the totals follow.
void reinforceStatistics(PriceStatistics& st) noexcept;

}  // namespace vorn
