// sequence_cost.h - estimated costs, in bits, of coding one sequence-code stream in each table mode.
//
// Costs are integers. A symbol of probability x/256 costs bitCostTable256[x] 1/256-bit units;
// a symbol coded with an existing QTA table costs what its transform says (its fractional number
// of state bits). The block encoder compares these estimates to pick a mode for the slower
// strategies; the fast ones use the rules of selectTableMode without building trial tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/qta_encode.h"

namespace vorn {

// Entry 0 is 0; entry x (1 .. 255) is floor(-log2(x / 256) * 256).
inline constexpr uint16_t bitCostTable256[256] = {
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

// A cost that rules a mode out.
inline constexpr size_t kCostInfinite = ~size_t(0);

// Bits to code counts[0 .. maxCode] with a predefined distribution of table log `log`
// (-1 entries count as one cell). Infinite when a present code has no cell or lies beyond
// the distribution's largest code.
size_t predefinedTableCost(const unsigned* counts, unsigned maxCode, const int16_t* norm, unsigned normMaxCode,
                           unsigned log) noexcept;

// Bits to code counts[0 .. maxCode] with an existing table. Infinite when the table's largest
// symbol is below maxCode or a present code is not in the table.
size_t existingTableCost(const unsigned* counts, unsigned maxCode, const QTA_CTable* table) noexcept;

// Bits of a new table: its description at the optimal table log (written into scratch to
// measure it) plus the ideal cost of the symbols. Infinite when the description fails.
size_t newTableCost(const unsigned* counts, unsigned maxCode, size_t nbSeq, unsigned maxLog, void* scratch,
                    size_t scratchSize) noexcept;

}  // namespace vorn
