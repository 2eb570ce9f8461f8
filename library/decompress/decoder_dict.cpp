// decoder_dict - parsing dictionary files into decoding tables and the VORN_DDict object.
#include "decompress/decoder_dict.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_private.h"
#include "common/mem.h"

using namespace vorn;

namespace {

// Reads one sequence-table description and builds it; returns its size or an error.
size_t readDictSequenceTable(QtaSequenceTable* table, unsigned maxCode, unsigned maxLog, const uint32_t* bases,
                             const uint8_t* extraBits, const uint8_t* src, size_t srcSize) noexcept {
    // One buffer size serves all three alphabets, so it must hold maxCode + 1 counts for the
    // largest maxCode passed in.
    int16_t counts[kMaxMatchLengthCode + 1];
    unsigned maxSymbol = maxCode;
    unsigned tableLog = 0;
    size_t const size = QTA_parseNCount(counts, &maxSymbol, &tableLog, src, srcSize);
    VORN_RETURN_ERROR_IF(isError(size), errDictionaryCorrupt);
    // The log is checked before building, so that a description over the caller's limit never
    // reaches the table builder.
    VORN_RETURN_ERROR_IF(tableLog > maxLog, errDictionaryCorrupt);
    VORN_RETURN_ERROR_IF(isError(QTA_buildSequenceTable(table, counts, maxSymbol, bases, extraBits, tableLog)),
                         errDictionaryCorrupt);
    return size;
}

}  // namespace

// The sections have no directory: each one's returned size locates the next, so the reading order
// is fixed. On error, tables may be partly filled and must be discarded.
size_t VORN_loadDictionaryTables(DictionaryTables* tables, const void* dict, size_t dictSize) noexcept {
    VORN_RETURN_ERROR_IF(dict == nullptr || dictSize <= kDictionaryHeaderSize, errDictionaryCorrupt);
    const uint8_t* const start = static_cast<const uint8_t*>(dict);
    const uint8_t* const end = start + dictSize;
    const uint8_t* ip = start + kDictionaryHeaderSize;

    // The builder reads the descriptor's maximum log, so it has to be set first.
    BIX_resetTable(&tables->huffmanTable);
    size_t const treeSize = BIX_buildDoubleTable(&tables->huffmanTable, ip, size_t(end - ip));
    VORN_RETURN_ERROR_IF(isError(treeSize), errDictionaryCorrupt);
    ip += treeSize;

    size_t r = readDictSequenceTable(&tables->offsetTable, kMaxOffsetCode, kOffsetMaxLog, kOffsetBase,
                                     kOffsetExtraBits, ip, size_t(end - ip));
    VORN_FORWARD_IF_ERROR(r);
    ip += r;
    r = readDictSequenceTable(&tables->matchLengthTable, kMaxMatchLengthCode, kMatchLengthMaxLog, kMatchLengthBase,
                              kMatchLengthExtraBits, ip, size_t(end - ip));
    VORN_FORWARD_IF_ERROR(r);
    ip += r;
    r = readDictSequenceTable(&tables->literalLengthTable, kMaxLiteralLengthCode, kLiteralLengthMaxLog,
                              kLiteralLengthBase, kLiteralLengthExtraBits, ip, size_t(end - ip));
    VORN_FORWARD_IF_ERROR(r);
    ip += r;

    // This check must precede the subtraction below, which would otherwise wrap around.
    VORN_RETURN_ERROR_IF(size_t(end - ip) < kDictionaryRepeatBytes, errDictionaryCorrupt);
    // What follows the offsets is content, and no repeat offset may reach before it. With 100
    // bytes left, contentSize is 88: an offset of 88 is accepted, 89 or 0 is refused.
    size_t const contentSize = size_t(end - ip) - kDictionaryRepeatBytes;
    for (unsigned i = 0; i < kRepeatOffsetCount; ++i) {
        uint32_t const rep = readLE32(ip + 4 * i);
        VORN_RETURN_ERROR_IF(rep == 0 || rep > contentSize, errDictionaryCorrupt);
        tables->repeatOffsets[i] = rep;
    }
    ip += kDictionaryRepeatBytes;
    return size_t(ip - start);
}

extern "C" {

// Null means either failed allocation or a buffer with the magic number whose tables are
// malformed; raw content fails only for lack of memory.
VORN_DDict* VORN_newDDict(const void* dict, size_t dictSize) noexcept {
    VORN_DDict* const d = new (std::nothrow) VORN_DDict_s;
    if (d == nullptr) return nullptr;
    d->content = nullptr;
    d->contentSize = 0;
    d->dictionaryId = 0;
    d->hasTables = false;
    BIX_resetTable(&d->tables.huffmanTable);
    if (dict != nullptr && dictSize != 0) {
        d->content = static_cast<uint8_t*>(std::malloc(dictSize));
        if (d->content == nullptr) {
            delete d;
            return nullptr;
        }
        // The copy keeps the header and tables too, so the history a frame sees is the whole
        // buffer, and the caller may release its own.
        std::memcpy(d->content, dict, dictSize);
        d->contentSize = dictSize;
    }
    // A null buffer has no content whatever its size; anything too short for the
    // header, or without the magic number, is raw content.
    if (d->contentSize < kDictionaryHeaderSize || readLE32(d->content) != kDictionaryMagic) return d;

    d->dictionaryId = readLE32(d->content + 4);
    if (isError(VORN_loadDictionaryTables(&d->tables, d->content, d->contentSize))) {
        // By now the content is owned, so the full drop is needed where a plain delete sufficed
        // above.
        VORN_dropDDict(d);
        return nullptr;
    }
    // Set only after every table has loaded, because frame start points the block decoder at these
    // tables on the strength of this flag.
    d->hasTables = true;
    return d;
}

// Accepts null, which lets a context without an owned dictionary call it unconditionally. Contexts
// still referring to ddict must not use it afterwards.
size_t VORN_dropDDict(VORN_DDict* ddict) noexcept {
    if (ddict == nullptr) return 0;
    std::free(ddict->content);
    delete ddict;
    return 0;
}

}  // extern "C"
