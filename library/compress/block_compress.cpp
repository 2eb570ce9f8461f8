// block_compress.cpp - block compression: match finding, the block's entropy coding, and the raw / RLE decision.
#include "compress/block_compress.h"

#include <cstring>

#include "common/error_private.h"
#include "compress/compress_context.h"
#include "compress/histogram.h"
#include "compress/literals_encode.h"
#include "compress/match_long_distance.h"
#include "compress/match_select.h"
#include "compress/sequence_encode.h"

namespace vorn {

using namespace seqmode;

namespace {

// Smallest block worth an attempt at compression.
constexpr size_t kMinBlockToCompress = 7;
// An encoded block smaller than this may still be replaced by an RLE block.
constexpr size_t kRleThreshold = 25;
// Windows above 2^25 bytes need offsets written in two parts.
constexpr unsigned kLongOffsetWindowLog = 25;
// A new table description must start at least this many bytes before the block's end.
constexpr size_t kMinDescriptionTail = 4;

// A table inherited from a dictionary is trusted for the first block only: after any block,
// a valid offset table must be checked again before reuse.
void endOffsetTableTrust(BlockEntropyState& prev) noexcept {
    if (prev.offsets.repeatMode == repeatValid) prev.offsets.repeatMode = repeatCheck;
}

bool allBytesEqual(const uint8_t* p, size_t n) noexcept {
    // Compare the block against itself shifted by one byte: equal exactly when all bytes match.
    return n == 0 || std::memcmp(p, p + 1, n - 1) == 0;
}

// Mode choice and table for one code stream. Writes what the mode needs at op and returns its
// size (or an error); *mode receives the mode.
template <typename Table>
size_t encodeStreamTable(const SequenceCodeStream& stream, const QtaTableState<Table>& prev,
                         QtaTableState<Table>& next, const uint8_t* codes, size_t nbSeq, unsigned strategy,
                         uint8_t* op, size_t capacity, void* scratch, size_t scratchSize, Mode* mode) noexcept {
    unsigned counts[kMaxMatchLengthCode + 1];
    unsigned maxCode = stream.maxCode;
    size_t const maxCount = histogramCount(counts, &maxCode, codes, nbSeq);
    VORN_FORWARD_IF_ERROR(maxCount);
    bool const predefinedAllowed = maxCode <= stream.predefinedMaxCode;
    next.repeatMode = prev.repeatMode;
    *mode = selectTableMode(&next.repeatMode, counts, maxCode, maxCount, nbSeq, stream.maxLog, prev.table.table(),
                            stream.predefinedNorm, stream.predefinedMaxCode, stream.predefinedLog, predefinedAllowed,
                            strategy, scratch, scratchSize);
    return buildSequenceTable(op, capacity, next.table.table(), stream.maxLog, *mode, counts, maxCode, codes, nbSeq,
                              stream.predefinedNorm, stream.predefinedLog, stream.predefinedMaxCode,
                              prev.table.table(), scratch, scratchSize);
}

// Runs the match finder over the block: fills the context's sequence store and the next state's
// repeat offsets. The trailing literals are left in the block (*lastLiterals of them, ending at
// src + size) for the caller to add. Returns 0 or the long-match generator's error.
size_t collectSequences(VORN_CCtx* cctx, const uint8_t* src, size_t size, size_t* lastLiteralsOut) noexcept {
    SequenceStore& store = cctx->sequences;
    resetSequenceStore(store);
    MatchFinderState& ms = cctx->matchFinder;
    limitCatchUp(ms, windowIndexOf(ms.window, src));
    DictMode const dictMode = dictModeOf(ms);
    std::memcpy(cctx->nextBlockState->repeatOffsets, cctx->prevBlockState->repeatOffsets,
                sizeof(cctx->nextBlockState->repeatOffsets));
    // The optimal parser seeds its prices from the previous block's tables.
    ms.stats.entropySource = cctx->prevBlockState;
    ms.stats.literalsMode = uint32_t(cctx->applied.literalCompressionMode);
    uint32_t* const rep = cctx->nextBlockState->repeatOffsets;
    size_t lastLiterals;
    if (longMatchesPending(cctx->pendingLongMatches)) {
        lastLiterals = compressBlockLongMatches(cctx->pendingLongMatches, ms, store, rep, src, size);
    } else if (cctx->applied.ldmParams.ldmFlag) {
        longMatchListClear(cctx->longMatches);
        VORN_FORWARD_IF_ERROR(generateLongMatches(cctx->longMatchState, cctx->longMatches, cctx->applied.ldmParams,
                                                  src, size));
        lastLiterals = compressBlockLongMatches(cctx->longMatches, ms, store, rep, src, size);
    } else {
        BlockCompressor const compressor = selectBlockCompressor(cctx->applied.levelParams.strategy, dictMode);
        lastLiterals = compressor(ms, store, rep, src, size);
    }
    *lastLiteralsOut = lastLiterals;
    return 0;
}

// The block content for the literals[0 .. nbLiterals) (those of the store, or the block itself
// when it has no sequence). kRawLiteralsFinal: the caller stores the block raw whenever its
// literals section is raw, so a raw section is only sized, not written.
template <bool kRawLiteralsFinal>
size_t encodeContent(SequenceStore& store, const uint8_t* literals, size_t nbLiterals, const BlockEntropyState& prev,
                     BlockEntropyState& next, const BlockEncodeParams& params, void* dst, size_t capacity,
                     void* scratch, size_t scratchSize) noexcept {
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* const oend = ostart + capacity;
    uint8_t* op = ostart;

    size_t const literalsSize =
        kRawLiteralsFinal
            ? encodeLiteralsSectionUnlessRaw(&prev.literals, &next.literals, int(params.strategy),
                                             params.literalsDisabled, op, capacity, literals, nbLiterals, scratch,
                                             scratchSize)
            : encodeLiteralsSection(&prev.literals, &next.literals, int(params.strategy), params.literalsDisabled,
                                    op, capacity, literals, nbLiterals, scratch, scratchSize);

    VORN_FORWARD_IF_ERROR(literalsSize);
    op += literalsSize;
    VORN_RETURN_ERROR_IF(oend - op < 4, errDestinationTooSmall);

    size_t const nbSeq = sequenceCount(store);
    op += writeSequenceCount(op, size_t(oend - op), nbSeq);
    if (nbSeq == 0) {
        // Nothing coded: the sequence tables in force stay the previous block's.
        std::memcpy(&next.litLengths, &prev.litLengths, sizeof(next.litLengths));
        std::memcpy(&next.offsets, &prev.offsets, sizeof(next.offsets));
        std::memcpy(&next.matchLengths, &prev.matchLengths, sizeof(next.matchLengths));
        return size_t(op - ostart);
    }

    uint8_t* const modesByte = op++;
    codesFromSequences(store);
    const uint8_t* lastDescription = nullptr;
    Mode llMode, ofMode, mlMode;

    size_t n = encodeStreamTable(literalLengthStream(), prev.litLengths, next.litLengths, store.literalLengthCodes,
                                 nbSeq, params.strategy, op, size_t(oend - op), scratch, scratchSize, &llMode);
    VORN_FORWARD_IF_ERROR(n);
    if (llMode == modeCompressed) lastDescription = op;
    op += n;
    n = encodeStreamTable(offsetStream(), prev.offsets, next.offsets, store.offsetCodes, nbSeq, params.strategy, op,
                          size_t(oend - op), scratch, scratchSize, &ofMode);
    VORN_FORWARD_IF_ERROR(n);
    if (ofMode == modeCompressed) lastDescription = op;
    op += n;
    n = encodeStreamTable(matchLengthStream(), prev.matchLengths, next.matchLengths, store.matchLengthCodes, nbSeq,
                          params.strategy, op, size_t(oend - op), scratch, scratchSize, &mlMode);
    VORN_FORWARD_IF_ERROR(n);
    if (mlMode == modeCompressed) lastDescription = op;
    op += n;
    *modesByte = uint8_t((unsigned(llMode) << 6) + (unsigned(ofMode) << 4) + (unsigned(mlMode) << 2));

    VORN_RETURN_ERROR_IF(oend - op < 5, errDestinationTooSmall);
    n = writeSequenceStream(op, size_t(oend - op), next.litLengths.table.table(), next.offsets.table.table(),
                            next.matchLengths.table.table(), store.literalLengthCodes, store.offsetCodes,
                            store.matchLengthCodes, store.sequencesStart, nbSeq, params.longOffsets);
    VORN_FORWARD_IF_ERROR(n);
    op += n;

    // A new table description this close to the block's end is refused by some decoders.
    if (lastDescription != nullptr && size_t(op - lastDescription) < kMinDescriptionTail) return 0;
    return size_t(op - ostart);
}

}  // namespace

BlockEncodeParams blockEncodeParamsOf(const VORN_RequestedParams& applied) noexcept {
    VORN_LevelParams const& lp = applied.levelParams;
    bool literalsDisabled;
    switch (applied.literalCompressionMode) {
        case literalsRaw: literalsDisabled = true; break;
        case literalsCompressed: literalsDisabled = false; break;
        default: literalsDisabled = lp.strategy == strategyFast && lp.targetLength > 0; break;
    }
    return BlockEncodeParams{unsigned(lp.strategy), literalsDisabled, lp.windowLog > kLongOffsetWindowLog};
}

size_t encodeBlockContent(SequenceStore& store, const BlockEntropyState& prev, BlockEntropyState& next,
                          const BlockEncodeParams& params, void* dst, size_t capacity, void* scratch,
                          size_t scratchSize) noexcept {
    return encodeContent<false>(store, store.literalsStart, size_t(store.nextLiteral - store.literalsStart), prev,
                                next, params, dst, capacity, scratch, scratchSize);
}

size_t compressOneBlock(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                        bool isFrame) noexcept {
    const uint8_t* const ip = static_cast<const uint8_t*>(src);
    // Tiny blocks are stored raw without any attempt; pending long matches over them are skipped.
    // They still count as the block a dictionary's offset table was trusted for.
    if (size < kMinBlockToCompress) {
        skipLongMatches(cctx->pendingLongMatches, size, cctx->applied.levelParams.minMatch);
        endOffsetTableTrust(*cctx->prevBlockState);
        return 0;
    }
    size_t lastLiterals;
    VORN_FORWARD_IF_ERROR(collectSequences(cctx, ip, size, &lastLiterals));
    SequenceStore& store = cctx->sequences;
    BlockEncodeParams const params = blockEncodeParamsOf(cctx->applied);
    size_t result;
    if (sequenceCount(store) == 0 && store.nextLiteral == store.literalsStart) {
        // No match: the literals are the block itself (lastLiterals == size), coded where they lie.
        // A raw literals section then makes the content larger than the block, which is stored
        // raw, so that section is never written. Incompressible input mostly ends here.
        result = encodeContent<true>(store, ip + size - lastLiterals, lastLiterals, *cctx->prevBlockState,
                                     *cctx->nextBlockState, params, dst, capacity, cctx->entropyScratch,
                                     kEntropyScratchSize);
    } else {
        std::memcpy(store.nextLiteral, ip + size - lastLiterals, lastLiterals);
        store.nextLiteral += lastLiterals;
        result = encodeContent<false>(store, store.literalsStart, size_t(store.nextLiteral - store.literalsStart),
                                      *cctx->prevBlockState, *cctx->nextBlockState, params, dst, capacity,
                                      cctx->entropyScratch, kEntropyScratchSize);
    }
    if (isError(result)) {
        if (errorCodeOf(result) != errDestinationTooSmall || capacity < size) return result;
        result = 0;
    }
    // A compressed block must save at least minGain bytes over the raw one.
    unsigned const strategy = cctx->applied.levelParams.strategy;
    unsigned const minLog = strategy >= strategyTreeUltra ? strategy - 1 : 6;
    size_t const minGain = (size >> minLog) + 2;
    if (result >= size - minGain) result = 0;
    if (isFrame && !cctx->firstBlockPending && result < kRleThreshold && capacity >= 1 &&
        allBytesEqual(ip, size)) {
        static_cast<uint8_t*>(dst)[0] = ip[0];
        result = 1;
    } else if (result > 1) {
        BlockEntropyState* const t = cctx->prevBlockState;
        cctx->prevBlockState = cctx->nextBlockState;
        cctx->nextBlockState = t;
    }
    endOffsetTableTrust(*cctx->prevBlockState);
    return result;
}

}  // namespace vorn
