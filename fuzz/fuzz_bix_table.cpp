// fuzz_bix_table - Huffman tree descriptions, both table variants and all stream decoders on arbitrary bytes.
//
// Bytes 0-1 give the number of symbols to decode; the rest is a tree
// description followed by stream bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/error_private.h"
#include "decompress/bix_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t const n = (size_t(data[0]) | (size_t(data[1]) << 8)) % 8192;
    data += 2;
    size -= 2;
    static BixDecodeTable single, dual;
    BIX_resetTable(&single);
    BIX_resetTable(&dual);
    size_t const a = BIX_buildSingleTable(&single, data, size);
    size_t const b = BIX_buildDoubleTable(&dual, data, size);
    if (vorn::isError(a) != vorn::isError(b)) __builtin_trap();
    if (vorn::isError(a)) return 0;
    if (a != b || a > size) __builtin_trap();
    const uint8_t* const streams = data + a;
    size_t const streamSize = size - a;
    // Exact-size outputs, so that any write past n is caught.
    std::vector<uint8_t> out1(n), out2(n);
    size_t const r1 = BIX_decodeOneStreamSingle(out1.data(), n, streams, streamSize, &single);
    size_t const r2 = BIX_decodeOneStreamDouble(out2.data(), n, streams, streamSize, &dual);
    if (vorn::isError(r1) != vorn::isError(r2)) __builtin_trap();
    if (!vorn::isError(r1) && out1 != out2) __builtin_trap();
    size_t const f1 = BIX_decodeFourStreamsSingle(out1.data(), n, streams, streamSize, &single);
    size_t const f2 = BIX_decodeFourStreamsDouble(out2.data(), n, streams, streamSize, &dual);
    if (vorn::isError(f1) != vorn::isError(f2)) __builtin_trap();
    if (!vorn::isError(f1) && out1 != out2) __builtin_trap();
    return 0;
}
