// fuzz_decode_block - decodes up to three compressed blocks of a frame from arbitrary bytes.
//
// Byte 0: bits 0-1 choose the output room (exact-size buffers of the
// remaining bytes' worth, 64 KiB, or 256 KiB), bit 2 a previous segment
// (the first 64 input bytes stand as a dictionary), bit 3 a cold dictionary,
// bit 4 a large window (long-offset and prefetching paths). Then blocks:
// a 2-byte little-endian length and that many bytes, repeated.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error_private.h"
#include "decompress/block_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static BlockDecodeState* ds = new BlockDecodeState;
    unsigned const flags = data[0];
    ++data;
    --size;
    BlockDecodeState_beginFrame(ds, (flags & 16) ? (uint64_t(1) << 26) : (uint64_t(1) << 20));
    std::vector<uint8_t> dict;
    if ((flags & 4) && size >= 64) {
        dict.assign(data, data + 64);
        data += 64;
        size -= 64;
        ds->segmentStart = ds->virtualBase = dict.data();
        ds->historyEnd = ds->oldSegmentEnd = dict.data() + dict.size();
        ds->dictionaryCold = (flags & 8) != 0;
    }
    size_t const room[4] = {size * 4, 4096, 65536, 262144};
    std::vector<uint8_t> out(room[flags & 3]);
    size_t pos = 0;
    for (int blocks = 0; blocks < 3 && size >= 2; ++blocks) {
        size_t len = size_t(data[0]) | (size_t(data[1]) << 8);
        data += 2;
        size -= 2;
        if (len > size) len = size;
        size_t const r = VORN_decodeBlock(ds, out.data() + pos, out.size() - pos, data, len);
        data += len;
        size -= len;
        if (vorn::isError(r)) break;
        if (r > out.size() - pos) __builtin_trap();
        pos += r;
        ds->historyEnd = out.data() + pos;
    }
    return 0;
}
