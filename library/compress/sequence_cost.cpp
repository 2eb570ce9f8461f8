// sequence_cost.cpp - cost estimates of the sequence-code table modes.
#include "compress/sequence_cost.h"

#include "common/error_private.h"

namespace vorn {

const uint16_t bitCostTable256[256] = {
    0, 2048, 1792, 1642, 1536, 1453, 1386, 1329, 1280, 1236, 1197, 1162, 1130, 1100, 1073, 1047,
    1024, 1001, 980, 960, 941, 923, 906, 889, 874, 859, 844, 830, 817, 804, 791, 779,
    768, 756, 745, 734, 724, 714, 704, 694, 685, 676, 667, 658, 650, 642, 633, 626,
    618, 610, 603, 595, 588, 581, 574, 567, 561, 554, 548, 542, 535, 529, 523, 517,
    512, 506, 500, 495, 489, 484, 478, 473, 468, 463, 458, 453, 448, 443, 438, 434,
    429, 424, 420, 415, 411, 407, 402, 398, 394, 390, 386, 382, 377, 373, 370, 366,
    362, 358, 354, 350, 347, 343, 339, 336, 332, 329, 325, 322, 318, 315, 311, 308,
    305, 302, 298, 295, 292, 289, 286, 282, 279, 276, 273, 270, 267, 264, 261, 258,
    256, 253, 250, 247, 244, 241, 239, 236, 233, 230, 228, 225, 222, 220, 217, 215,
    212, 209, 207, 204, 202, 199, 197, 194, 192, 190, 187, 185, 182, 180, 178, 175,
    173, 171, 168, 166, 164, 162, 159, 157, 155, 153, 151, 149, 146, 144, 142, 140,
    138, 136, 134, 132, 130, 128, 126, 123, 121, 119, 117, 115, 114, 112, 110, 108,
    106, 104, 102, 100, 98, 96, 94, 93, 91, 89, 87, 85, 83, 82, 80, 78,
    76, 74, 73, 71, 69, 67, 66, 64, 62, 61, 59, 57, 55, 54, 52, 50,
    49, 47, 46, 44, 42, 41, 39, 37, 36, 34, 33, 31, 30, 28, 26, 25,
    23, 22, 20, 19, 17, 16, 14, 13, 11, 10, 8, 7, 5, 4, 2, 1,
};

size_t predefinedTableCost(const unsigned* counts, unsigned maxCode, const int16_t* norm, unsigned normMaxCode,
                           unsigned log) noexcept {
    if (maxCode > normMaxCode) return kCostInfinite;
    unsigned const shift = 8 - log;
    size_t cost = 0;
    for (unsigned s = 0; s <= maxCode; ++s) {
        if (counts[s] == 0) continue;
        if (norm[s] == 0) return kCostInfinite;
        unsigned const cells = norm[s] == -1 ? 1u : unsigned(norm[s]);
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
    if (isError(r) || r == 0) return kCostInfinite;
    size_t const descriptionSize = QTA_writeNCount(scratch, scratchSize, norm, maxCode, log);
    if (isError(descriptionSize)) return kCostInfinite;
    size_t cost = 0;
    for (unsigned s = 0; s <= maxCode; ++s) {
        if (counts[s] == 0) continue;
        size_t const share = (size_t(counts[s]) << 8) / nbSeq;
        cost += size_t(counts[s]) * bitCostTable256[share == 0 ? 1 : share];
    }
    return descriptionSize * 8 + (cost >> 8);
}

}  // namespace vorn
