// literals_decode.cpp - the literals section of a compressed block: raw, RLE, Huffman-compressed and treeless forms.
#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"
#include "decompress/block_decode.h"

namespace {

// The value is the low two bits of the section's first byte. Raw and RLE are handled by name,
// while the two Huffman forms share a default branch and differ only in where the decoding table
// comes from.
enum LiteralsType : unsigned { literalsRaw = 0, literalsRLE = 1, literalsCompressed = 2, literalsTreeless = 3 };
constexpr size_t kWarmTableThreshold = 768;

// Raw and RLE headers: 1, 2 or 3 bytes by size format; returns false when cut off.
bool readPlainHeader(const uint8_t* ip, size_t srcSize, unsigned sizeFormat, size_t* headerSize, size_t* size) noexcept {
    switch (sizeFormat) {
        case 1:
            if (srcSize < 2) return false;
            *headerSize = 2;
            *size = vorn::readLE16(ip) >> 4;
            return true;
        case 3:
            if (srcSize < 3) return false;
            *headerSize = 3;
            *size = vorn::readLE24(ip) >> 4;
            return true;
        // The low format bit alone marks the one-byte header, so the other format bit belongs to
        // the size. For example, 0x58 has type 0 and format 2, and 0x58 >> 3 gives 11 literals. At
        // least one byte must be present, which the callers check.
        default:  // 0 or 2
            *headerSize = 1;
            *size = ip[0] >> 3;
            return true;
    }
}

// Decoding of a compressed or treeless section's payload into out.
size_t decodeHuffmanLiterals(BlockDecodeState* ds, uint8_t* const out, bool treeless, bool fourStreams,
                             size_t regenerated, const uint8_t* payload, size_t compressedSize) noexcept {
    // A treeless payload has no table description, so all of it is stream. It is decoded with
    // whichever table huffmanInUse points to, which need not be the context's own.
    if (treeless) {
        const BixDecodeTable* const table = ds->huffmanInUse;
        if (ds->dictionaryCold && regenerated > kWarmTableThreshold) BIX_warmTable(table);
        if (!fourStreams) return BIX_decodeOneStream(out, regenerated, payload, compressedSize, table);
        VORN_RETURN_ERROR_IF(compressedSize < kBixFourStreamMinSize, errCorruptData);
        return BIX_decodeFourStreams(out, regenerated, payload, compressedSize, table);
    }
    BixDecodeTable* const table = &ds->huffmanTable;
    // The context's table is about to change: it may not be reused until rebuilt.
    if (ds->huffmanInUse == table) ds->haveLiteralTable = false;
    table->desc.maxTableLog = uint8_t(kBixMaxTableLog);
    if (!fourStreams) {
        size_t const treeSize = BIX_buildSingleTable(table, payload, compressedSize);
        VORN_FORWARD_IF_ERROR(treeSize);
        // At least one byte must remain for the stream, which also keeps the subtraction below
        // from wrapping.
        VORN_RETURN_ERROR_IF(treeSize >= compressedSize, errCorruptData);
        ds->huffmanInUse = table;
        return BIX_decodeOneStreamSingle(out, regenerated, payload + treeSize, compressedSize - treeSize, table);
    }
    VORN_RETURN_ERROR_IF(regenerated == 0 || compressedSize == 0, errCorruptData);
    bool const useDouble = BIX_selectDecoder(regenerated, compressedSize) == bixDouble;
    size_t const treeSize = useDouble ? BIX_buildDoubleTable(table, payload, compressedSize)
                                      : BIX_buildSingleTable(table, payload, compressedSize);
    VORN_FORWARD_IF_ERROR(treeSize);
    // With a compressedSize of 20 and a treeSize of 30 the subtraction wraps to a huge value and
    // passes the first test, so the second test is what rejects it.
    VORN_RETURN_ERROR_IF(compressedSize - treeSize < kBixFourStreamMinSize || treeSize > compressedSize, errCorruptData);
    ds->huffmanInUse = table;
    payload += treeSize;
    compressedSize -= treeSize;
    // The decoder has to match the kind of table built above, hence the same useDouble.
    return useDouble ? BIX_decodeFourStreamsDouble(out, regenerated, payload, compressedSize, table)
                     : BIX_decodeFourStreamsSingle(out, regenerated, payload, compressedSize, table);
}

}  // namespace

// Works out the section's full length from its header alone, without comparing it with srcSize;
// that is left to the caller. A result of 0 means there are too few bytes to tell.
size_t VORN_literalsSectionSize(const void* src, size_t srcSize) noexcept {
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    // Five bytes is the longest header, so nothing below can be cut off and the result of
    // readPlainHeader needs no check.
    if (srcSize < 5) return 0;
    unsigned const type = ip[0] & 3;
    unsigned const sizeFormat = (ip[0] >> 2) & 3;
    size_t headerSize = 0, size = 0;
    if (type == literalsRaw || type == literalsRLE) {
        readPlainHeader(ip, srcSize, sizeFormat, &headerSize, &size);
        return type == literalsRaw ? headerSize + size : headerSize + 1;
    }
    uint32_t const word = vorn::readLE32(ip);
    switch (sizeFormat) {
        case 0:
        case 1: return 3 + ((word >> 14) & 0x3FF);
        case 2: return 4 + (word >> 18);
        // Four bits of type and format and two 18-bit sizes make 40 bits. The word holds the low
        // 10 bits of the compressed size and the fifth byte the upper 8, so ip[4] == 1 adds 1024.
        default: return 5 + ((word >> 22) | (size_t(ip[4]) << 10));
    }
}

// Without a destination, Huffman literals go to literalBuffer. Blocks with sequences need this,
// because their output would overwrite literals not yet used.
size_t VORN_decodeLiterals(BlockDecodeState* ds, const void* src, size_t srcSize) noexcept {
    return VORN_decodeLiteralsTo(ds, src, srcSize, nullptr, 0);
}

// Sets ds->literals and ds->literalCount and returns the input bytes consumed. Only the Huffman
// forms use dst. Raw literals may be left in place, so src must stay valid while ds->literals is
// in use.
size_t VORN_decodeLiteralsTo(BlockDecodeState* ds, const void* src, size_t srcSize, uint8_t* dst,
                             size_t dstCapacity) noexcept {
    VORN_RETURN_ERROR_IF(srcSize == 0, errCorruptData);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    unsigned const type = ip[0] & 3;
    unsigned const sizeFormat = (ip[0] >> 2) & 3;

    switch (type) {
        case literalsRaw: {
            size_t headerSize = 0, size = 0;
            VORN_RETURN_ERROR_IF(!readPlainHeader(ip, srcSize, sizeFormat, &headerSize, &size), errCorruptData);
            VORN_RETURN_ERROR_IF(size > srcSize - headerSize, errCorruptData);
            // Sequence execution copies literals in wide moves, reading 16 bytes even for a run of
            // 5, so readable bytes must follow the last literal.
            if (srcSize - headerSize - size >= kLiteralSpareBytes) {
                ds->literals = ip + headerSize;  // the block's own bytes serve as spare bytes
            } else {
                std::memcpy(ds->literalBuffer, ip + headerSize, size);
                std::memset(ds->literalBuffer + size, 0, kLiteralSpareBytes);
                ds->literals = ds->literalBuffer;
            }
            ds->literalCount = size;
            return headerSize + size;
        }
        case literalsRLE: {
            size_t headerSize = 0, size = 0;
            VORN_RETURN_ERROR_IF(sizeFormat == 3 && srcSize < 4, errCorruptData);
            VORN_RETURN_ERROR_IF(!readPlainHeader(ip, srcSize, sizeFormat, &headerSize, &size), errCorruptData);
            VORN_RETURN_ERROR_IF(srcSize < headerSize + 1, errCorruptData);
            // A three-byte header can state up to 1048575 literals, and a single input byte stands
            // for all of them, so the input length does not bound the fill.
            VORN_RETURN_ERROR_IF(size > kBlockSizeMax, errCorruptData);
            std::memset(ds->literalBuffer, ip[headerSize], size + kLiteralSpareBytes);
            ds->literals = ds->literalBuffer;
            ds->literalCount = size;
            return headerSize + 1;
        }
        default: {
            bool const treeless = type == literalsTreeless;
            VORN_RETURN_ERROR_IF(treeless && !ds->haveLiteralTable, errDictionaryCorrupt);
            // Five bytes are required even for a three-byte header, since the 32-bit read below is
            // made before the format is examined.
            VORN_RETURN_ERROR_IF(srcSize < 5, errCorruptData);
            uint32_t const word = vorn::readLE32(ip);
            size_t headerSize, regenerated, compressedSize;
            bool fourStreams = true;
            switch (sizeFormat) {
                case 0:
                case 1:
                    fourStreams = sizeFormat == 1;
                    headerSize = 3;
                    regenerated = (word >> 4) & 0x3FF;
                    compressedSize = (word >> 14) & 0x3FF;
                    break;
                case 2:
                    headerSize = 4;
                    regenerated = (word >> 4) & 0x3FFF;
                    compressedSize = word >> 18;
                    break;
                default:
                    headerSize = 5;
                    regenerated = (word >> 4) & 0x3FFFF;
                    compressedSize = (word >> 22) | (size_t(ip[4]) << 10);
                    VORN_RETURN_ERROR_IF(regenerated > kBlockSizeMax, errCorruptData);
                    break;
            }
            VORN_RETURN_ERROR_IF(compressedSize > srcSize - headerSize, errCorruptData);
            // Literals that do not fit in dst still decode into literalBuffer, leaving the caller
            // to report the lack of room.
            bool const direct = dst != nullptr && regenerated <= dstCapacity;
            uint8_t* const out = direct ? dst : ds->literalBuffer;
            size_t const r = decodeHuffmanLiterals(ds, out, treeless, fourStreams, regenerated, ip + headerSize,
                                                   compressedSize);
            VORN_RETURN_ERROR_IF(vorn::isError(r), errCorruptData);
            // Set only after success, as building a new table may have cleared it.
            ds->haveLiteralTable = true;
            // Direct output gets no zeroed spare bytes, since the space after it may lie beyond
            // dstCapacity.
            if (!direct) std::memset(ds->literalBuffer + regenerated, 0, kLiteralSpareBytes);
            ds->literals = out;
            ds->literalCount = regenerated;
            return headerSize + compressedSize;
        }
    }
}
