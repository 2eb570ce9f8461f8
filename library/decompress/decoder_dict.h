// decoder_dict.h - the dictionary file layout and the decoder's digested dictionary VORN_DDict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decompress/block_decode.h"
#include "vorn.h"

namespace vorn {

inline constexpr uint32_t kDictionaryMagic = 0xEC30A437u;
inline constexpr size_t kDictionaryHeaderSize = 8;  // magic + dictionary ID
inline constexpr size_t kDictionaryRepeatBytes = 12;

// Entropy tables of a structured dictionary, in the block decoder's formats.
struct DictionaryTables {
    QtaSequenceTable literalLengthTable;
    QtaSequenceTable offsetTable;
    QtaSequenceTable matchLengthTable;
    BixDecodeTable huffmanTable;  // double-symbol variant
    uint32_t repeatOffsets[kRepeatOffsetCount];
};

}  // namespace vorn

// The digested dictionary: read-only once created, shareable between contexts.
struct VORN_DDict_s {
    uint8_t* content;         // owned copy of the whole dictionary buffer (the history)
    size_t contentSize;
    uint32_t dictionaryId;    // 0 for raw content
    bool hasTables;           // only a structured dictionary carries entropy tables
    vorn::DictionaryTables tables;
};

// Reads the tables of a structured dictionary (magic, ID, Huffman tree, offset,
// match-length and literal-length descriptions, three repeat offsets). Returns
// the bytes from the start of the dictionary to its content, or
// errDictionaryCorrupt.
size_t VORN_loadDictionaryTables(vorn::DictionaryTables* tables, const void* dict, size_t dictSize) noexcept;
