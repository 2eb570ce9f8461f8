// frame_format.h - constants of the frame layout and the block-header reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/mem.h"
#include "vorn.h"

namespace vorn {

inline constexpr uint32_t kFrameMagic = VORN_MAGIC_NUMBER;
inline constexpr uint32_t kSkippableMagicBase = VORN_SKIPPABLE_MAGIC_BASE;
inline constexpr uint32_t kSkippableMagicMask = VORN_SKIPPABLE_MAGIC_MASK;
inline constexpr size_t kFrameHeaderMax = VORN_FRAME_HEADER_MAX;  // magic included
inline constexpr size_t kFrameHeaderMin = 6;                      // magic, descriptor, 1-byte field
inline constexpr size_t kFramePrefixSize = 5;                     // enough to know the header length
inline constexpr size_t kSkippableHeaderSize = 8;                 // magic + frame size
inline constexpr size_t kBlockHeaderSize = 3;
inline constexpr size_t kChecksumSize = 4;
inline constexpr size_t kFrameMaxBlockSize = VORN_BLOCK_SIZE_MAX;
inline constexpr unsigned kWindowLogMin = 10;
inline constexpr unsigned kWindowLogMax = VORN_WINDOWLOG_ABSOLUTE_MAX;
inline constexpr uint32_t kSkippableSizeMax = 0xFFFFFFF7u;  // 8 + N must still fit 32 bits

enum BlockType : uint8_t { blockRaw = 0, blockRLE = 1, blockCompressed = 2, blockReserved = 3 };

// A decoded 3-byte block header.
struct BlockHeader {
    uint32_t size;  // content bytes (raw, compressed) or run length (RLE)
    BlockType type;
    bool last;
};

VORN_FORCE_INLINE BlockHeader readBlockHeader(const void* p) noexcept {
    uint32_t const h = readLE24(p);
    return BlockHeader{h >> 3, BlockType((h >> 1) & 3), (h & 1) != 0};
}

// Bytes of block content that follow the header: one for an RLE block.
VORN_FORCE_INLINE size_t blockContentSize(const BlockHeader& bh) noexcept {
    return bh.type == blockRLE ? 1 : bh.size;
}

VORN_FORCE_INLINE bool isSkippableMagic(uint32_t magic) noexcept {
    return (magic & kSkippableMagicMask) == kSkippableMagicBase;
}

// Full header length (magic included) announced by the descriptor byte.
VORN_FORCE_INLINE size_t frameHeaderLength(uint8_t descriptor) noexcept {
    static constexpr uint8_t kDictIdBytes[4] = {0, 1, 2, 4};
    static constexpr uint8_t kContentSizeBytes[4] = {0, 2, 4, 8};
    bool const singleSegment = (descriptor >> 5) & 1;
    unsigned const sizeCode = descriptor >> 6;
    size_t const contentBytes = (sizeCode == 0 && singleSegment) ? 1 : kContentSizeBytes[sizeCode];
    return 4 + 1 + (singleSegment ? 0 : 1) + kDictIdBytes[descriptor & 3] + contentBytes;
}

}  // namespace vorn
