// sequence_cost.cpp - cost estimates of the sequence-code table modes.
#include "compress/sequence_cost.h"

#include "common/error_private.h"

namespace vorn {

// Prices one stream of sequence codes under a predefined, carried-over or newly described table,
// for selectTableMode to compare. Each function walks the histogram, skips codes with no
// occurrences and sums count times symbol cost in 1/256 bits, dropping the fraction only once at
// the end. They share no state.
size_t predefinedTableCost(const unsigned* counts, unsigned maxCode, const int16_t* norm, unsigned normMaxCode,
                           unsigned log) noexcept {
    if (maxCode > normMaxCode) return kCostInfinite;
    unsigned const shift = 8 - log;
    size_t cost = 0;
    for (unsigned s = 0; s <= maxCode; ++s) {
        if (counts[s] == 0) continue;
        if (norm[s] == 0) return kCostInfinite;
        unsigned const cells = norm[s] == -1 ? 1u : unsigned(norm[s]);
        // The shift rescales cells to a share of 256, so log must not exceed 8: 4 cells at log 6
        // give index 16, or 1024 units, 4 bits.
        cost += size_t(counts[s]) * bitCostTable256[cells << shift];
    }
    return cost >> 8;
}

size_t existingTableCost(const unsigned* counts, unsigned maxCode, const QTA_CTable* table) noexcept {
    if (QTA_maxSymbolOf(table) < maxCode) return kCostInfinite;
    unsigned const log = QTA_tableLogOf(table);
    if (log == 0) return kCostInfinite;  // one-symbol tables are never carried for reuse
    uint32_t const tableSize = uint32_t(1) << log;
    uint32_t const absent = (log + 1) * 256;
    size_t cost = 0;
    for (unsigned s = 0; s <= maxCode; ++s) {
        if (counts[s] == 0) continue;
        // The transform holds the symbol's state-bit count: minBits = d >> 16 bits for the upper
        // states, one more for the lower ones; the share of the lower states gives the fraction.
        uint32_t const d = QTA_bitCountBias(table, s);
        uint32_t const minBitsPlusOne = (d >> 16) + 1;
        // With log 6 and d = 5 * 65536 - 128, minBitsPlusOne is 5, delta 64 and the cost 1280 -
        // 256 = 1024, 4 bits.
        uint32_t const delta = (minBitsPlusOne << 16) - (d + tableSize);
        uint32_t const symbolCost = minBitsPlusOne * 256 - ((delta * 256) >> log);
        if (symbolCost >= absent) return kCostInfinite;
        cost += size_t(counts[s]) * symbolCost;
    }
    return cost >> 8;
}

size_t newTableCost(const unsigned* counts, unsigned maxCode, size_t nbSeq, unsigned maxLog, void* scratch,
                    size_t scratchSize) noexcept {
    int16_t norm[256];
    unsigned const log = QTA_optimalTableLog(maxLog, nbSeq, maxCode);
    size_t const r = QTA_normalizeCount(norm, log, counts, nbSeq, maxCode);
    // Zero means a single code fills the stream; leaving here keeps share below 256, within the
    // cost table.
    if (isError(r) || r == 0) return kCostInfinite;
    size_t const descriptionSize = QTA_writeNCount(scratch, scratchSize, norm, maxCode, log);
    if (isError(descriptionSize)) return kCostInfinite;
    size_t cost = 0;
    for (unsigned s = 0; s <= maxCode; ++s) {
        if (counts[s] == 0) continue;
        size_t const share = (size_t(counts[s]) << 8) / nbSeq;
        // A code rarer than 1 in 256 rounds to share 0, whose entry would make it free; it is
        // charged 8 bits instead.
        cost += size_t(counts[s]) * bitCostTable256[share == 0 ? 1 : share];
    }
    return descriptionSize * 8 + (cost >> 8);
}

}  // namespace vorn
