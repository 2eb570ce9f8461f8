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
extern const uint16_t bitCostTable256[256];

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
