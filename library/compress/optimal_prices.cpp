// optimal_prices.cpp - seeding, scaling and counting of the optimal parser's statistics.
#include "compress/optimal_prices.h"

#include "compress/block_state.h"
#include "compress/qta_encode.h"

namespace vorn {

namespace {

// Maintains the symbol counts from which the optimal parser derives its prices. At the start of a
// block rescaleStatistics seeds or shrinks the tables and ends in setBasePrices; updateStatistics
// then adds each stored sequence, and reinforceStatistics magnifies what a seeding pass gathered.
// Each table changes together with its total, because a price is the weight of the total minus the
// weight of the frequency. The last two functions leave the cached total weights untouched until
// setBasePrices runs again.
uint32_t sumOf(const uint32_t* table, unsigned n) noexcept {
    uint32_t sum = 0;
    for (unsigned i = 0; i < n; ++i) sum += table[i];
    return sum;
}

// Every f becomes (f >> shift) + 1; returns the new sum.
uint32_t scaleDown(uint32_t* table, unsigned n, unsigned shift) noexcept {
    uint32_t sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        // The added 1 keeps unseen symbols at a frequency of at least 1, which reinforceStatistics
        // needs: 16 * 0 - 1 would wrap.
        table[i] = (table[i] >> shift) + 1;
        sum += table[i];
    }
    return sum;
}

uint32_t setAll(uint32_t* table, unsigned n, uint32_t v) noexcept {
    for (unsigned i = 0; i < n; ++i) table[i] = v;
    return n * v;
}

// Frequencies of a sequence-code table from the most bits its finite-state table can spend on
// each symbol: 2^(10 - bits), 1 for a symbol costing nothing. A symbol beyond the table's largest
// cannot be coded by it at all and gets the minimum, 1.
uint32_t fromQtaTable(uint32_t* table, unsigned n, const QTA_CTable* ct) noexcept {
    constexpr unsigned kScaleLog = 10;
    const unsigned maxSymbol = QTA_maxSymbolOf(ct);
    uint32_t sum = 0;
    for (unsigned s = 0; s < n; ++s) {
        uint32_t f = 1;
        if (s <= maxSymbol) {
            // The bias is (maxBits << 16) minus at most a few thousand, so adding 0xFFFF rounds up
            // to maxBits. With table log 9 and a normalised count of 3 it is (8 << 16) - 768,
            // giving 8 bits and f = 4.
            const uint32_t bits = (QTA_bitCountBias(ct, s) + 0xFFFF) >> 16;
            if (bits != 0 && bits < kScaleLog) f = uint32_t(1) << (kScaleLog - bits);
        }
        table[s] = f;
        sum += f;
    }
    return sum;
}

}  // namespace

// Use the level that later prices use, since weights of different levels do not subtract: a total
// of 2 weighs 256 at level 0 but 640 at level 2.
void setBasePrices(PriceStatistics& st, unsigned level) noexcept {
    if (literalsPriced(st)) st.literalTotalCost = priceWeightAt(level, st.literalTotal);
    st.litLenTotalCost = priceWeightAt(level, st.litLenTotal);
    st.matchLenTotalCost = priceWeightAt(level, st.matchLenTotal);
    st.offCodeTotalCost = priceWeightAt(level, st.offCodeTotal);
}

void rescaleStatistics(PriceStatistics& st, const uint8_t* src, size_t size, unsigned level) noexcept {
    const bool literals = literalsPriced(st);
    st.priceMode = kPriceModeDynamic;
    if (st.litLenTotal == 0) {  // first block of the frame
        // Tentative, as valid dictionary tables switch back to dynamic below. The tables are
        // seeded in either mode because the next block scales them.
        if (size <= kPredefinedPriceThreshold) st.priceMode = kPriceModePredefined;
        const BlockEntropyState* const es = static_cast<const BlockEntropyState*>(st.entropySource);
        if (es != nullptr && es->literals.repeatMode == repeatValid) {
            // Tables handed over by a dictionary: their code lengths say what each symbol costs.
            st.priceMode = kPriceModeDynamic;
            if (literals) {
                constexpr unsigned kScaleLog = 11;
                uint32_t sum = 0;
                for (unsigned v = 0; v < kLiteralSymbols; ++v) {
                    const unsigned bits = es->literals.table.codes[v].nbBits;
                    const uint32_t f = (bits != 0 && bits < kScaleLog) ? uint32_t(1) << (kScaleLog - bits) : 1;
                    st.literalStats[v] = f;
                    sum += f;
                }
                st.literalTotal = sum;
            }
            st.litLenTotal = fromQtaTable(st.litLenStats, kLitLenSymbols, es->litLengths.table.table());
            st.matchLenTotal = fromQtaTable(st.matchLenStats, kMatchLenSymbols, es->matchLengths.table.table());
            st.offCodeTotal = fromQtaTable(st.offCodeStats, kOffCodeSymbols, es->offsets.table.table());
        } else {
            if (literals) {
                for (unsigned v = 0; v < kLiteralSymbols; ++v) st.literalStats[v] = 0;
                for (size_t i = 0; i < size; ++i) ++st.literalStats[src[i]];
                st.literalTotal = scaleDown(st.literalStats, kLiteralSymbols, 5);
            }
            // Flat counts price all codes alike before extra bits; the nonzero total also marks
            // the statistics as seeded.
            st.litLenTotal = setAll(st.litLenStats, kLitLenSymbols, 1);
            st.matchLenTotal = setAll(st.matchLenStats, kMatchLenSymbols, 1);
            st.offCodeTotal = setAll(st.offCodeStats, kOffCodeSymbols, 1);
        }
    } else {  // later blocks: older counts weigh less
        // Literals gain 2 per byte and codes 1 per sequence, so the extra shift evens them out: 32
        // occurrences leave 3 in either table.
        if (literals) st.literalTotal = scaleDown(st.literalStats, kLiteralSymbols, 5);
        st.litLenTotal = scaleDown(st.litLenStats, kLitLenSymbols, 4);
        st.matchLenTotal = scaleDown(st.matchLenStats, kMatchLenSymbols, 4);
        st.offCodeTotal = scaleDown(st.offCodeStats, kOffCodeSymbols, 4);
    }
    setBasePrices(st, level);
}

void updateStatistics(PriceStatistics& st, uint32_t n, const uint8_t* lits, uint32_t offsetCode,
                      uint32_t matchLength) noexcept {
    constexpr uint32_t kLiteralAdd = 2;
    if (literalsPriced(st)) {
        for (uint32_t i = 0; i < n; ++i) st.literalStats[lits[i]] += kLiteralAdd;
        st.literalTotal += n * kLiteralAdd;
    }
    ++st.litLenStats[literalLengthCode(n)];
    ++st.litLenTotal;
    // Adding 1 gives offsetCode 0 a set bit; offsetCode 12 counts under highBit32(13) = 3.
    ++st.offCodeStats[highBit32(offsetCode + 1)];
    ++st.offCodeTotal;
    // A matchLength below kMinMatchLength would wrap here.
    ++st.matchLenStats[matchLengthCode(matchLength - kMinMatchLength)];
    ++st.matchLenTotal;
}

void reinforceStatistics(PriceStatistics& st) noexcept {
    auto scaleUp = [](uint32_t* table, unsigned n) noexcept {
        // A later scaling by 4 bits restores f exactly: 3 becomes 47, then (47 >> 4) + 1 = 3.
        // Literals, shifted by 5, keep about half.
        for (unsigned i = 0; i < n; ++i) table[i] = table[i] * 16 - 1;
        return sumOf(table, n);
    };
    if (literalsPriced(st)) st.literalTotal = scaleUp(st.literalStats, kLiteralSymbols);
    st.litLenTotal = scaleUp(st.litLenStats, kLitLenSymbols);
    st.matchLenTotal = scaleUp(st.matchLenStats, kMatchLenSymbols);
    st.offCodeTotal = scaleUp(st.offCodeStats, kOffCodeSymbols);
}

}  // namespace vorn
