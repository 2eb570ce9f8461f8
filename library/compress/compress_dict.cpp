// compress_dict.cpp - compression dictionaries: raw and dictionary-format loading, VORN_CDict, frames begun from one.
//
// A dictionary reaches a frame in one of two forms.
//
// Raw bytes (installDictionary) are appended to the frame's window ahead of the input, and the
// search tables are filled over them as the strategy would insert those positions; the window
// then reaches back into the dictionary (dictEndIndex keeps all of it searchable until the
// input has run a whole window past its end). A buffer in the dictionary file format
// additionally carries entropy tables and repeat offsets: they become the frame's "previous
// block" state, so that the first block may reuse them, and only the content after them enters
// the window. Those tables are checked harder than a decoder needs to: a table the first block
// may reuse unchecked must be able to code every symbol that block can produce - every match
// length and literal length, and every offset up to the content size plus one block.
//
// A digested dictionary (VORN_CDict) is the same loading done once into a match state and
// block state of its own. Each frame then picks one of three routes:
//   attach  - small frames: the context starts with empty tables and searches the dictionary's
//             state read-only beside its own. Its window is moved forward so that its indices
//             continue where the dictionary's end, and the two index spaces never collide;
//   copy    - larger frames (beyond a per-strategy cut-off), or strictWindow: the dictionary's
//             tables and window are copied cell for cell, so the frame's own strategy sees them
//             as its history, at the cost of the copy;
//   reload  - a dictionary made for a level, with a frame large enough that the level's own
//             parameters for that size differ: the content is loaded afresh.
// Attach and copy use the dictionary's search parameters with the frame's window log, because
// the dictionary's tables were built with them.
#include "compress/compress_dict.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_private.h"
#include "common/mem.h"
#include "common/qta_decode.h"
#include "compress/match_select.h"
#include "compress/sequence_store.h"
#include "decompress/bix_decode.h"

using namespace vorn;

namespace {

constexpr size_t kRecordAlign = 64;
constexpr size_t alignUp(size_t n, size_t a) noexcept { return (n + a - 1) & ~(a - 1); }
constexpr size_t kRepeatOffsetBytes = 12;
// Largest table logs of the sequence-code tables a dictionary may carry.
constexpr unsigned kOffsetTableLogMax = 8;
constexpr unsigned kMatchLengthTableLogMax = 9;
constexpr unsigned kLiteralLengthTableLogMax = 9;

// The Huffman table of a dictionary: a tree description over all 256 byte values with a table
// log of at most 12, turned into code lengths (table log + 1 - weight) and canonical code values
// (counted from the longest length down, in increasing symbol order within a length).
size_t readHuffmanTable(BIX_CTableState& out, const uint8_t* src, size_t srcSize) noexcept {
    uint8_t weights[kBixMaxSymbols];
    uint32_t rankCounts[kBixMaxTableLog + 1];
    unsigned symbolCount = 0;
    unsigned tableLog = 0;
    size_t const size = BIX_readTree(weights, rankCounts, &symbolCount, &tableLog, src, srcSize);
    VORN_RETURN_ERROR_IF(isError(size), errDictionaryCorrupt);
    VORN_RETURN_ERROR_IF(tableLog > BIX_tableLogMax || symbolCount != kBixMaxSymbols, errDictionaryCorrupt);

    uint16_t nbPerLength[BIX_tableLogMax + 2] = {0};
    uint16_t valPerLength[BIX_tableLogMax + 2] = {0};
    bool allCoded = true;
    for (unsigned s = 0; s < kBixMaxSymbols; ++s) {
        unsigned const w = weights[s];
        unsigned const len = w ? tableLog + 1 - w : 0;
        out.table.codes[s] = BIX_CElt{0, uint8_t(len), 0};
        nbPerLength[len]++;
        allCoded &= w != 0;
    }
    uint16_t min = 0;
    for (unsigned len = tableLog; len > 0; --len) {
        valPerLength[len] = min;
        min = uint16_t((min + nbPerLength[len]) >> 1);
    }
    for (unsigned s = 0; s < kBixMaxSymbols; ++s) {
        unsigned const len = out.table.codes[s].nbBits;
        if (len) out.table.codes[s].value = valPerLength[len]++;
    }
    // A table with uncoded byte values must be checked against each block's literals.
    out.repeatMode = allCoded ? repeatValid : repeatCheck;
    return size;
}

// One sequence-code table: a description with codes up to maxCode and a table log up to maxLog,
// built into an encoding table. Reports the largest code described and keeps the counts.
size_t readSequenceTable(QTA_CTable* table, int16_t* norm, unsigned* describedMax, unsigned maxCode,
                         unsigned maxLog, const uint8_t* src, size_t srcSize, void* scratch) noexcept {
    unsigned maxSymbol = maxCode;
    unsigned tableLog = 0;
    size_t const size = QTA_parseNCount(norm, &maxSymbol, &tableLog, src, srcSize);
    VORN_RETURN_ERROR_IF(isError(size), errDictionaryCorrupt);
    VORN_RETURN_ERROR_IF(tableLog > maxLog, errDictionaryCorrupt);
    VORN_RETURN_ERROR_IF(isError(QTA_buildCTable(table, norm, maxCode, tableLog, scratch, kEntropyScratchSize)),
                         errDictionaryCorrupt);
    *describedMax = maxSymbol;
    return size;
}

// Every code 0 .. last is described with a nonzero count.
bool codesCovered(const int16_t* norm, unsigned describedMax, unsigned last) noexcept {
    if (describedMax < last) return false;
    for (unsigned c = 0; c <= last; ++c)
        if (norm[c] == 0) return false;
    return true;
}

// A record with default fields and the given search parameters (digested dictionaries).
VORN_RequestedParams digestParams(const VORN_LevelParams& lp) noexcept {
    VORN_RequestedParams rp = VORN_RequestedParams_default();
    rp.levelParams = lp;
    rp.frameFlags.contentSizeFlag = 1;
    rp.compressionLevel = 3;
    return rp;
}

// Level parameters of a record, checked field by field.
bool levelParamsValid(const VORN_LevelParams& lp) noexcept { return !isError(checkLevelParams(lp)); }

}  // namespace

namespace vorn {

size_t loadRawDictionary(MatchFinderState& ms, const VORN_RequestedParams& params, const void* content, size_t size,
                         DictTableFillMode fill) noexcept {
    const uint8_t* ip = static_cast<const uint8_t*>(content);
    const uint8_t* const iend = ip + size;
    matchStateWindowUpdate(ms, content, size);
    ms.dictEndIndex = params.strictWindow ? 0 : windowEndIndex(ms.window);
    if (size <= kDictMinSize) return 0;

    // Chunks bounded so that each one's indices stay below the correction threshold once
    // corrected before it.
    while (size_t(iend - ip) > kDictMinSize) {
        size_t const remaining = size_t(iend - ip);
        size_t const chunk = remaining < kDictionaryChunkMax ? remaining : kDictionaryChunkMax;
        const uint8_t* const chunkEnd = ip + chunk;
        overflowCorrection(ms, ip, chunkEnd);
        fillTablesForDictionary(ms, chunkEnd, fill);
        ip = chunkEnd;
    }
    ms.nextToInsert = windowIndexOf(ms.window, iend);
    return 0;
}

size_t loadDictionaryTables(BlockEntropyState& bs, MatchFinderState& ms, const VORN_RequestedParams& params,
                            const void* dict, size_t size, DictTableFillMode fill, void* scratch) noexcept {
    VORN_RETURN_ERROR_IF(dict == nullptr || size <= kDictMinSize, errDictionaryCorrupt);
    const uint8_t* const start = static_cast<const uint8_t*>(dict);
    const uint8_t* const end = start + size;
    const uint8_t* ip = start + kDictMinSize;
    VORN_RETURN_ERROR_IF(readLE32(start) != kDictFormatMagic, errDictionaryCorrupt);
    uint32_t const dictID = params.frameFlags.omitDictID ? 0 : readLE32(start + 4);

    size_t r = readHuffmanTable(bs.literals, ip, size_t(end - ip));
    VORN_FORWARD_IF_ERROR(r);
    ip += r;

    int16_t offsetNorm[kMaxOffsetCode + 1];
    unsigned offsetMax = 0;
    r = readSequenceTable(bs.offsets.table.table(), offsetNorm, &offsetMax, kMaxOffsetCode, kOffsetTableLogMax, ip,
                          size_t(end - ip), scratch);
    VORN_FORWARD_IF_ERROR(r);
    ip += r;

    int16_t norm[kMaxMatchLengthCode + 1];
    unsigned described = 0;
    r = readSequenceTable(bs.matchLengths.table.table(), norm, &described, kMaxMatchLengthCode, kMatchLengthTableLogMax,
                          ip, size_t(end - ip), scratch);
    VORN_FORWARD_IF_ERROR(r);
    VORN_RETURN_ERROR_IF(!codesCovered(norm, described, kMaxMatchLengthCode), errDictionaryCorrupt);
    ip += r;

    r = readSequenceTable(bs.litLengths.table.table(), norm, &described, kMaxLiteralLengthCode,
                          kLiteralLengthTableLogMax, ip, size_t(end - ip), scratch);
    VORN_FORWARD_IF_ERROR(r);
    VORN_RETURN_ERROR_IF(!codesCovered(norm, described, kMaxLiteralLengthCode), errDictionaryCorrupt);
    ip += r;

    VORN_RETURN_ERROR_IF(size_t(end - ip) < kRepeatOffsetBytes, errDictionaryCorrupt);
    uint32_t reps[3];
    for (unsigned i = 0; i < 3; ++i) reps[i] = readLE32(ip + 4 * i);
    ip += kRepeatOffsetBytes;

    // Every offset up to the content size plus one block must be encodable from the first
    // block on, and every repeat offset must point into the content.
    size_t const contentSize = size_t(end - ip);
    unsigned const offsetLimit =
        contentSize <= 0xFFFDFFFFu ? highBit32(uint32_t(contentSize + VORN_BLOCK_SIZE_MAX)) : kMaxOffsetCode;
    VORN_RETURN_ERROR_IF(!codesCovered(offsetNorm, offsetMax, offsetLimit), errDictionaryCorrupt);
    for (unsigned i = 0; i < 3; ++i) {
        VORN_RETURN_ERROR_IF(reps[i] == 0 || reps[i] > contentSize, errDictionaryCorrupt);
        bs.repeatOffsets[i] = reps[i];
    }

    bs.offsets.repeatMode = repeatValid;
    bs.matchLengths.repeatMode = repeatValid;
    bs.litLengths.repeatMode = repeatValid;

    VORN_FORWARD_IF_ERROR(loadRawDictionary(ms, params, ip, contentSize, fill));
    return dictID;
}

size_t installDictionary(BlockEntropyState& bs, MatchFinderState& ms, const VORN_RequestedParams& params,
                         const void* content, size_t size, DictContentType contentType, DictTableFillMode fill,
                         void* scratch) noexcept {
    if (content == nullptr || size < kDictMinSize) {
        VORN_RETURN_ERROR_IF(contentType == dictContentFull, errDictionaryMismatch);
        return 0;
    }
    resetBlockEntropyState(bs);
    if (contentType == dictContentRaw) return loadRawDictionary(ms, params, content, size, fill);
    if (readLE32(content) != kDictFormatMagic) {
        VORN_RETURN_ERROR_IF(contentType == dictContentFull, errDictionaryMismatch);
        return loadRawDictionary(ms, params, content, size, fill);
    }
    return loadDictionaryTables(bs, ms, params, content, size, fill, scratch);
}

CDictRoute chooseCDictRoute(const VORN_CDict* cdict, const VORN_RequestedParams* params,
                            uint64_t pledgedSrcSize) noexcept {
    bool const known = pledgedSrcSize != kSourceSizeUnknown;
    bool const useDigested = params->dictAttachMode != dictReloadForce &&
                             (pledgedSrcSize < kDictLargeFrame ||
                              pledgedSrcSize < kDictLargeFrameRatio * uint64_t(cdict->contentSize) || !known ||
                              cdict->compressionLevel == 0);
    if (!useDigested) return cdictReload;
    unsigned const strategy = cdict->matchState.params.strategy;
    uint64_t const cutoff = kAttachCutoffs[strategy < 10 ? strategy : 9];
    bool const copy = (known && pledgedSrcSize > cutoff && params->dictAttachMode != dictAttachForce) ||
                      params->strictWindow || params->dictAttachMode == dictCopyForce;
    return copy ? cdictCopy : cdictAttach;
}

size_t beginFrameWithCDict(VORN_CCtx* cctx, const VORN_CDict* cdict, const VORN_RequestedParams* params,
                           uint64_t pledgedSrcSize, bool buffered) noexcept {
    CDictRoute const route = chooseCDictRoute(cdict, params, pledgedSrcSize);
    if (route == cdictReload) {
        VORN_FORWARD_IF_ERROR(resetForFrame(cctx, params, pledgedSrcSize, buffered, true));
        size_t const id = installDictionary(*cctx->prevBlockState, cctx->matchFinder, cctx->applied, cdict->content,
                                            cdict->contentSize, cdict->contentType, dictFillFast,
                                            cctx->entropyScratch);
        if (isError(id)) {
            cctx->stage = stageCreated;
            return id;
        }
        cctx->dictID = uint32_t(id);
        cctx->stage = stageInit;
        return 0;
    }

    // The dictionary's tables were built with its own search parameters; only the window log
    // is the frame's.
    VORN_RequestedParams framed = *params;
    framed.levelParams = cdict->matchState.params;
    framed.levelParams.windowLog = params->levelParams.windowLog;
    VORN_FORWARD_IF_ERROR(resetForFrame(cctx, &framed, pledgedSrcSize, buffered, route == cdictAttach));

    MatchFinderState& ms = cctx->matchFinder;
    const MatchFinderState& dms = cdict->matchState;
    if (route == cdictAttach) {
        uint32_t const dictEnd = windowEndIndex(dms.window);
        if (dictEnd > dms.window.prefixIndex) {
            ms.attachedDict = &dms;
            if (ms.window.prefixIndex < dictEnd) {
                // Continue the context's indices where the dictionary's end: the empty window
                // keeps its end address and is given the dictionary's end index.
                SearchWindow& w = ms.window;
                w.indexBase = w.inputEnd - dictEnd;
                w.extIndexBase = w.indexBase;
                w.prefixIndex = dictEnd;
                w.lowIndex = dictEnd;
                ms.nextToInsert = dictEnd;
            }
            ms.dictEndIndex = ms.window.prefixIndex;
        }
    } else {
        VORN_LevelParams const& dp = dms.params;
        std::memcpy(ms.primaryTable, dms.primaryTable, primaryTableCells(dp) * sizeof(uint32_t));
        if (dp.strategy != strategyFast)
            std::memcpy(ms.secondaryTable, dms.secondaryTable, secondaryTableCells(dp) * sizeof(uint32_t));
        if (ms.tripletTable != nullptr && ms.tripletHashLog != 0)
            std::memset(ms.tripletTable, 0, (size_t(1) << ms.tripletHashLog) * sizeof(uint32_t));
        ms.window = dms.window;
        ms.nextToInsert = dms.nextToInsert;
        ms.dictEndIndex = dms.dictEndIndex;
    }
    cctx->dictID = cdict->dictID;
    *cctx->prevBlockState = cdict->blockState;
    cctx->stage = stageInit;
    return 0;
}

size_t digestOwnedDictionary(VORN_CCtx* cctx) noexcept {
    OwnedDictionary& od = cctx->ownedDict;
    if (od.buffer == nullptr || od.digested != nullptr) return 0;
    VORN_LevelParams const lp = VORN_resolveParams(&cctx->requested, 0, od.size);
    VORN_CDict* const cdict = VORN_CDict_create(od.buffer, od.size, dictByReference, od.contentType, lp);
    VORN_RETURN_ERROR_IF(cdict == nullptr, errOutOfMemory);
    od.digested = cdict;
    cctx->usedCDict = cdict;
    return 0;
}

}  // namespace vorn

// ------------------------------------------------------------------ public calls

VORN_CDict* VORN_CDict_create(const void* content, size_t size, VORN_DictLoadMode loadMode,
                              VORN_DictContentType contentType, VORN_LevelParams params) noexcept {
    if (!levelParamsValid(params)) return nullptr;
    if (content == nullptr) size = 0;
    size_t const recordBytes = alignUp(sizeof(VORN_CDict), kRecordAlign);
    size_t const tableBytes = (primaryTableCells(params) + secondaryTableCells(params)) * sizeof(uint32_t);
    size_t const contentBytes = loadMode == dictByCopy ? alignUp(size, 4) : 0;
    size_t const total = recordBytes + kEntropyScratchSize + tableBytes + contentBytes;
    uint8_t* const mem = static_cast<uint8_t*>(std::malloc(total));
    if (mem == nullptr) return nullptr;

    VORN_CDict* const cdict = new (mem) VORN_CDict{};
    cdict->workspaceStart = mem;
    cdict->workspaceEnd = mem + total;
    cdict->entropyScratch = mem + recordBytes;
    uint32_t* const tables = reinterpret_cast<uint32_t*>(cdict->entropyScratch + kEntropyScratchSize);
    uint8_t* const copy = reinterpret_cast<uint8_t*>(tables) + tableBytes;
    if (loadMode == dictByCopy) {
        if (size) std::memcpy(copy, content, size);
        cdict->content = copy;
    } else {
        cdict->content = static_cast<const uint8_t*>(content);
    }
    cdict->contentSize = size;
    cdict->contentType = contentType;
    cdict->compressionLevel = 0;

    resetBlockEntropyState(cdict->blockState);

    // A fresh match state of its own: indices from 1, tables zeroed, neither triplet table nor
    // optimal-parser arrays (only a context's own state compresses with those).
    MatchFinderState& ms = cdict->matchState;
    ms.params = params;
    windowInit(ms.window);
    ms.nextToInsert = ms.window.prefixIndex;
    ms.dictEndIndex = 0;
    ms.tripletHashLog = 0;
    ms.tripletTable = nullptr;
    ms.primaryTable = tables;
    ms.secondaryTable = secondaryTableCells(params) ? tables + primaryTableCells(params) : nullptr;
    ms.attachedDict = nullptr;
    std::memset(tables, 0, tableBytes);

    VORN_RequestedParams const rp = digestParams(params);
    size_t const id = installDictionary(cdict->blockState, ms, rp, cdict->content, size, contentType,
                                        dictFillComplete, cdict->entropyScratch);
    if (isError(id)) {
        std::free(mem);
        return nullptr;
    }
    cdict->dictID = uint32_t(id);
    return cdict;
}

VORN_CDict* VORN_CDict_createForLevel(const void* content, size_t size, int level) noexcept {
    VORN_LevelParams const lp = VORN_lookupLevel(level, 0, size);
    VORN_CDict* const cdict = VORN_CDict_create(content, size, dictByCopy, dictContentAuto, lp);
    if (cdict != nullptr) cdict->compressionLevel = level == 0 ? VORN_CLEVEL_DEFAULT : level;
    return cdict;
}

void VORN_CDict_free(VORN_CDict* cdict) noexcept {
    if (cdict == nullptr) return;
    std::free(cdict->workspaceStart);
}

size_t VORN_compressBegin_usingCDict(VORN_CCtx* cctx, const VORN_CDict* cdict, VORN_FrameFlags frameFlags,
                                     uint64_t pledgedSrcSize) noexcept {
    VORN_RETURN_ERROR_IF(cdict == nullptr, errGeneric);
    // A frame opened by VORN_compressStream2 owns the workspace (and its streaming buffers)
    // until it ends or the stream is reset.
    VORN_RETURN_ERROR_IF(cctx->streamState != streamInit, errWrongStage);
    bool const known = pledgedSrcSize != kSourceSizeUnknown;
    bool const ownParams = pledgedSrcSize < kDictLargeFrame ||
                           pledgedSrcSize < kDictLargeFrameRatio * uint64_t(cdict->contentSize) || !known ||
                           cdict->compressionLevel == 0;
    VORN_LevelParams lp = ownParams ? cdict->matchState.params
                                    : VORN_lookupLevel(cdict->compressionLevel, pledgedSrcSize, cdict->contentSize);
    if (known) {
        // The window covers the frame, up to 2^19 bytes.
        uint64_t const span = pledgedSrcSize < (uint64_t(1) << 19) ? pledgedSrcSize : uint64_t(1) << 19;
        unsigned const needed = span < 2 ? 1 : highBit64(span - 1) + 1;
        if (lp.windowLog < needed) lp.windowLog = needed;
    }
    VORN_RequestedParams params = cctx->requested;
    params.levelParams = lp;
    params.frameFlags = frameFlags;
    return VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, cdict, &params, pledgedSrcSize, false);
}

size_t VORN_compress_usingCDict(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                                const VORN_CDict* cdict) noexcept {
    VORN_FrameFlags const flags{1, 0, 0};
    VORN_FORWARD_IF_ERROR(VORN_compressBegin_usingCDict(cctx, cdict, flags, size));
    return VORN_frameEnd(cctx, dst, capacity, src, size);
}
