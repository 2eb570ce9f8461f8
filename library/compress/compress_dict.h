// compress_dict.h - compression dictionaries: loading into a frame, the digested VORN_CDict, frame begin with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn.h"
#include "compress/block_state.h"
#include "compress/compress_context.h"
#include "compress/compress_params.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"

namespace vorn {

// First four bytes of a buffer in the dictionary file format.
inline constexpr uint32_t kDictFormatMagic = 0xEC30A437u;
// Buffers of this size or less are never loaded (too short for any use).
inline constexpr size_t kDictMinSize = 8;
// Largest known frame size, per strategy 0..9 of a digested dictionary, that still attaches it
// read-only rather than copying its tables.
inline constexpr uint64_t kAttachCutoffs[10] = {8192, 8192, 16384, 32768, 32768, 32768, 32768, 32768, 8192, 8192};
// Frames at least this large (and at least 6 times the content) may re-resolve parameters for
// a dictionary made for a level.
inline constexpr uint64_t kDictLargeFrame = 131072;
inline constexpr uint64_t kDictLargeFrameRatio = 6;

// Inserts a dictionary into a frame's block state and match state. Sizes of 7 or less load
// nothing (errDictionaryMismatch for dictContentFull). Otherwise the block state starts from
// repeat offsets (1, 4, 8) without tables; raw content, or a buffer without the format's magic
// under dictContentAuto, is loaded as content (dictionary ID 0); the dictionary format goes
// through loadDictionaryTables; dictContentFull without the magic is errDictionaryMismatch.
// params: the frame's (or digested dictionary's) record; strictWindow and omitDictID are read.
// scratch: kEntropyScratchSize bytes, 4-byte aligned. Returns the dictionary ID or an error.
size_t installDictionary(BlockEntropyState& bs, MatchFinderState& ms, const VORN_RequestedParams& params,
                         const void* content, size_t size, DictContentType contentType, DictTableFillMode fill,
                         void* scratch) noexcept;

// Appends content to the window and fills the search tables over it as the state's strategy
// inserts positions (nothing is hashed for 8 bytes or less). dictEndIndex marks the content's
// end unless strictWindow is set (then 0: the content is only reachable within the window).
// Returns 0.
size_t loadRawDictionary(MatchFinderState& ms, const VORN_RequestedParams& params, const void* content, size_t size,
                         DictTableFillMode fill) noexcept;

// Reads a dictionary-format buffer: the Huffman table, the offset, match-length and
// literal-length tables and the three repeat offsets go into the block state (with the repeat
// modes that let a first block reuse them), the content after them is raw-loaded. Returns the
// dictionary ID (0 with omitDictID) or errDictionaryCorrupt for any defective part.
size_t loadDictionaryTables(BlockEntropyState& bs, MatchFinderState& ms, const VORN_RequestedParams& params,
                            const void* dict, size_t size, DictTableFillMode fill, void* scratch) noexcept;

// How a frame starts from a digested dictionary.
enum CDictRoute : int {
    cdictAttach = 0,  // the dictionary's match state is searched read-only
    cdictCopy = 1,    // its tables and window are copied into the context
    cdictReload = 2   // its content is loaded afresh with the frame's own parameters
};

// The route for a frame with the requested record `params` (dictAttachMode, strictWindow) and
// pledged size (kSourceSizeUnknown when unknown). The dictionary must have content.
CDictRoute chooseCDictRoute(const VORN_CDict* cdict, const VORN_RequestedParams* params,
                            uint64_t pledgedSrcSize) noexcept;

// Frame begin with a digested dictionary that has content: attach, copy or reload (see
// chooseCDictRoute); the frame's dictID and previous block state come from the dictionary.
size_t beginFrameWithCDict(VORN_CCtx* cctx, const VORN_CDict* cdict, const VORN_RequestedParams* params,
                           uint64_t pledgedSrcSize, bool buffered) noexcept;

// Digests the context's own dictionary copy if that has not been done yet (by reference, with
// the requested parameters resolved for source size 0 and the dictionary's size, compression
// level 0) and makes it the context's usedCDict. Returns 0 or errOutOfMemory (any failure).
size_t digestOwnedDictionary(VORN_CCtx* cctx) noexcept;

}  // namespace vorn

struct VORN_CDict_s {
    const uint8_t* content;         // the dictionary bytes (the allocation's copy or the caller's)
    size_t contentSize;
    uint8_t* entropyScratch;        // kEntropyScratchSize bytes for table building
    vorn::MatchFinderState matchState;  // content loaded; no triplet table, no optimal-parser arrays
    vorn::BlockEntropyState blockState;
    uint8_t* workspaceStart;        // the allocation's extent (the record is at its start)
    uint8_t* workspaceEnd;
    uint32_t dictID;                // 0 for raw content
    int compressionLevel;           // level made for; 0 when made from resolved parameters only
    VORN_DictContentType contentType;  // as given at creation (the reload route reads the content again)
};

// Begins a frame with a digested dictionary (not streaming): the dictionary's parameters, or
// those of its level for the pledged size when the frame is large; the window raised to cover
// the pledged size (up to 2^19); then frame begin, which attaches, copies or reloads. The frame
// flags replace the context's. Returns 0 or an error (errGeneric for a NULL dictionary, errWrongStage
// while a frame begun by VORN_compressStream2 is open).
size_t VORN_compressBegin_usingCDict(VORN_CCtx* cctx, const VORN_CDict* cdict, VORN_FrameFlags frameFlags,
                                     uint64_t pledgedSrcSize) noexcept;
