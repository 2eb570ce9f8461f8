// frame_walk.h - splits a written frame into header fields and blocks, for encoder tests.
//
// Independent of the library's decoder: it reads the block headers byte by byte
// and regenerates raw and RLE blocks itself, so tests can check the exact
// layout the encoder wrote.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vorn.h"

namespace vorn::test {

struct WalkedBlock {
    bool last;
    unsigned type;   // 0 raw, 1 RLE, 2 compressed
    uint32_t size;   // block size field
    size_t offset;   // of the block header within the frame
};

struct WalkedFrame {
    bool ok = false;
    VORN_FrameInfo info{};
    std::vector<WalkedBlock> blocks;
    std::vector<uint8_t> content;   // regenerated from raw and RLE blocks
    bool hasCompressedBlock = false;
    uint32_t checksum = 0;
    size_t frameSize = 0;
};

inline WalkedFrame walkFrame(const uint8_t* p, size_t n) {
    WalkedFrame f;
    if (VORN_readFrameHeader(&f.info, p, n) != 0) return f;
    size_t pos = f.info.headerLength;
    for (;;) {
        if (pos + 3 > n) return f;
        uint32_t const h = uint32_t(p[pos]) | (uint32_t(p[pos + 1]) << 8) | (uint32_t(p[pos + 2]) << 16);
        WalkedBlock b{(h & 1) != 0, (h >> 1) & 3, h >> 3, pos};
        pos += 3;
        size_t const contentLen = b.type == 1 ? 1 : b.size;
        if (b.type == 3 || pos + contentLen > n) return f;
        if (b.type == 0) f.content.insert(f.content.end(), p + pos, p + pos + b.size);
        if (b.type == 1) f.content.insert(f.content.end(), b.size, p[pos]);
        if (b.type == 2) f.hasCompressedBlock = true;
        pos += contentLen;
        f.blocks.push_back(b);
        if (b.last) break;
    }
    if (f.info.hasChecksum) {
        if (pos + 4 > n) return f;
        std::memcpy(&f.checksum, p + pos, 4);
        pos += 4;
    }
    f.frameSize = pos;
    f.ok = true;
    return f;
}

inline WalkedFrame walkFrame(const std::vector<uint8_t>& v) { return walkFrame(v.data(), v.size()); }

}  // namespace vorn::test
