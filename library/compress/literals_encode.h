// literals_encode.h - the literals section of a compressed block.
#pragma once

#include <cstddef>

#include "bix_encode.h"

namespace vorn {

// Writes the literals section for literals[0 .. count) into dst: raw, RLE,
// compressed (with a tree description) or treeless (reusing prev's table).
// next receives the table the following block may repeat (prev's table when
// none was built). literalsDisabled forces a raw section. scratch:
// BIX_scratchSize bytes, 4-byte aligned. Returns the section size, or
// errDestinationTooSmall when not even the raw form fits.
size_t encodeLiteralsSection(const BIX_CTableState* prev, BIX_CTableState* next, int strategy,
                             int literalsDisabled, void* dst, size_t capacity, const void* literals,
                             size_t count, void* scratch, size_t scratchSize) noexcept;

// As encodeLiteralsSection, for a caller that stores the block raw whenever its literals section
// is raw: a raw section is sized and its room checked, but nothing is written (its size is
// returned as if it had been). Every other section is written as usual.
size_t encodeLiteralsSectionUnlessRaw(const BIX_CTableState* prev, BIX_CTableState* next, int strategy,
                                      int literalsDisabled, void* dst, size_t capacity, const void* literals,
                                      size_t count, void* scratch, size_t scratchSize) noexcept;

}  // namespace vorn
