// dict_finalize.cpp - turns trained content into a dictionary file: statistics from compressing
// the samples with the content, Huffman and QTA tables, repeat offsets, header.
//
// The tables a dictionary carries are those a compressor would have built for typical samples
// compressed with this content: so each sample's first block is compressed (unframed) with the
// content as a raw dictionary, and the literals and the literal-length, match-length and offset
// codes of its sequences are counted. Every counter starts at 1, so that every symbol stays
// describable by the tables, whatever later data brings.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"
#include "compress/bix_encode.h"
#include "compress/compress_context.h"
#include "compress/compress_params.h"
#include "compress/qta_encode.h"
#include "compress/sequence_store.h"
#include "training/train_common.h"

namespace vorn {

namespace {

// Builds the header of a dictionary and joins it to the content. assembleDictionary writes the
// magic and the ID into a scratch header, has buildEntropyTables append the tables behind them,
// and only then touches the output buffer. buildEntropyTables runs the samples through one
// TrainCompressor, reads the sequence store after each block through countBlock, and turns the
// accumulated CodeStats into a Huffman table and normalised counts. The content is read while the
// statistics are gathered, so it must stay intact until the tables are done, even when it lies
// inside the output buffer.
constexpr unsigned kMaxOffsetCodeAllowed = 30;
constexpr unsigned kOffsetTableLog = 8;
constexpr unsigned kLengthTableLog = 9;
constexpr unsigned kLiteralMaxBits = 11;
constexpr size_t kSampleBlockMax = 131072;

// Occurrence counts indexed directly by literal byte or by code, summed over the sample blocks
// that compressed.
struct CodeStats {
    unsigned literals[256];
    unsigned offsets[kMaxOffsetCode + 1];
    unsigned matchLengths[kMaxMatchLengthCode + 1];
    unsigned litLengths[kMaxLiteralLengthCode + 1];
};

// Adds one compressed block to the counts. It reads what the compressor left in its sequence
// store, so it has to run before the next block is begun.
void countBlock(CodeStats& st, const SequenceStore& store, unsigned maxOffsetCode) noexcept {
    for (const uint8_t* p = store.literalsStart; p < store.nextLiteral; ++p) st.literals[*p]++;
    size_t const n = sequenceCount(store);
    for (size_t i = 0; i < n; ++i) {
        StoredSequence const& s = store.sequencesStart[i];
        uint32_t ll = s.literalLength;
        uint32_t ml = s.matchLengthMinus3;
        // The store flags at most one sequence whose literal or match length lacks 0x10000. It is
        // added back before the code is derived, so a literal length stored as 5 on the flagged
        // sequence counts as 65541.
        if (store.longLengthKind == longLengthLiteral && store.longLengthIndex == i) ll += 0x10000;
        if (store.longLengthKind == longLengthMatch && store.longLengthIndex == i) ml += 0x10000;
        unsigned const oc = offsetValueCode(s.offsetValue);
        // A code above the limit keeps its count of 0, because the normalisation below covers only
        // codes up to maxOffsetCode.
        if (oc <= maxOffsetCode) st.offsets[oc]++;
        st.matchLengths[matchLengthCode(ml)]++;
        st.litLengths[literalLengthCode(ll)]++;
    }
}

size_t sumCounts(const unsigned* c, unsigned maxSymbol) noexcept {
    size_t t = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) t += c[s];
    return t;
}

}  // namespace

// Writes the Huffman table, the offset, match-length and literal-length counts and three repeat
// offsets to dst, back to back, and returns their total size or an error code. nbSamples may be 0,
// in which case the tables rest on the initial counts alone.
size_t buildEntropyTables(void* dst, size_t capacity, int compressionLevel, const void* samples,
                          const size_t* sampleSizes, unsigned nbSamples, const void* content, size_t contentSize,
                          unsigned verbosity) noexcept {
    // An offset can reach back over the content plus one full block. With 112640 bytes of content
    // the span is 243712, whose highest bit is 17, so offset codes 0 to 17 get a count.
    uint64_t const span = uint64_t(contentSize) + kSampleBlockMax;
    unsigned const maxOffsetCode = highBit64(span);
    VORN_RETURN_ERROR_IF(maxOffsetCode > kMaxOffsetCodeAllowed, errDictionaryCreationFailed);

    CodeStats st;
    for (unsigned& c : st.literals) c = 1;
    for (unsigned& c : st.offsets) c = 1;
    for (unsigned& c : st.matchLengths) c = 1;
    for (unsigned& c : st.litLengths) c = 1;
    // Takes back the initial 1 for codes that the span cannot produce, so they use up no share of
    // the table.
    for (unsigned s = maxOffsetCode + 1; s <= kMaxOffsetCode; ++s) st.offsets[s] = 0;

    size_t const totalBytes = sumSizes(sampleSizes, nbSamples);
    // The divisor guard matters: a small corpus at a high accel can leave no samples for
    // finalisation.
    size_t const average = totalBytes / (nbSamples ? nbSamples : 1);
    int const level = compressionLevel == 0 ? VORN_CLEVEL_DEFAULT : compressionLevel;
    VORN_LevelParams const lp = VORN_lookupLevel(level, average, contentSize);

    TrainCompressor tc;
    bool const ready = trainCompressorInitRaw(&tc, content, contentSize, lp, level);
    uint8_t* const out = static_cast<uint8_t*>(std::malloc(kSampleBlockMax));
    if (!ready || out == nullptr) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "Not enough memory \n");
        trainCompressorFree(&tc);
        std::free(out);
        return VORN_ERROR(errOutOfMemory);
    }

    // A sample contributes its first block only, and that block is no larger than the window of
    // the chosen level.
    size_t const blockMax = std::min<size_t>(kSampleBlockMax, size_t(1) << lp.windowLog);
    const uint8_t* sample = static_cast<const uint8_t*>(samples);
    for (unsigned i = 0; i < nbSamples; ++i) {
        size_t const length = std::min(sampleSizes[i], blockMax);
        const uint8_t* const src = sample;
        // Advances by the full size, not the shortened length, and before the first continue.
        // Otherwise a long or failed sample would shift the start of the ones after it.
        sample += sampleSizes[i];
        if (isError(trainCompressBegin(&tc))) {
            TRAIN_DISPLAYLEVEL(verbosity, 1, "warning : VORN_compressBegin_usingCDict failed \n");
            continue;
        }
        size_t const r = trainCompressBlock(&tc, out, kSampleBlockMax, src, length);
        if (isError(r)) {
            TRAIN_DISPLAYLEVEL(verbosity, 3, "warning : could not compress sample size %u \n", unsigned(length));
            continue;
        }
        // A result of 0 means no compressed block was produced, so the sequences are left out of
        // the statistics.
        if (r == 0) continue;
        countBlock(st, tc.cctx->sequences, maxOffsetCode);
    }
    trainCompressorFree(&tc);
    std::free(out);

    BIX_CTable huff;
    size_t huffLog = BIX_buildCTable(&huff, st.literals, 255, kLiteralMaxBits);
    if (isError(huffLog)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, " BIX_buildCTable error \n");
        return huffLog;
    }
    // All 256 literals have a count of at least 1, so a longest code of 8 bits means that each one
    // got exactly 8 bits and the table would save nothing.
    if (huffLog == 8) {
        TRAIN_DISPLAYLEVEL(verbosity, 2,
                           "warning : pathological dataset : literals are not compressible : samples are noisy or "
                           "too regular \n");
        // Replaces the counts by a nearly flat set that is not uniform. They add up to 4 + 253 * 2
        // + 2 * 1 = 512, which gives literal 0 a code of 7 bits, 253 and 254 codes of 9 bits and
        // the rest 8 bits.
        for (unsigned s = 0; s < 256; ++s) st.literals[s] = 2;
        st.literals[0] = 4;
        st.literals[253] = 1;
        st.literals[254] = 1;
        huffLog = BIX_buildCTable(&huff, st.literals, 255, kLiteralMaxBits);
        if (isError(huffLog)) {
            TRAIN_DISPLAYLEVEL(verbosity, 1, " BIX_buildCTable error \n");
            return huffLog;
        }
    }

    int16_t offNorm[kMaxOffsetCode + 1] = {};
    int16_t mlNorm[kMaxMatchLengthCode + 1] = {};
    int16_t llNorm[kMaxLiteralLengthCode + 1] = {};
    size_t const offLog =
        QTA_normalizeCount(offNorm, kOffsetTableLog, st.offsets, sumCounts(st.offsets, maxOffsetCode), maxOffsetCode);
    if (isError(offLog)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_normalizeCount error with offcodeCount \n");
        return offLog;
    }
    size_t const mlLog = QTA_normalizeCount(mlNorm, kLengthTableLog, st.matchLengths,
                                            sumCounts(st.matchLengths, kMaxMatchLengthCode), kMaxMatchLengthCode);
    if (isError(mlLog)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_normalizeCount error with matchLengthCount \n");
        return mlLog;
    }
    size_t const llLog = QTA_normalizeCount(llNorm, kLengthTableLog, st.litLengths,
                                            sumCounts(st.litLengths, kMaxLiteralLengthCode), kMaxLiteralLengthCode);
    if (isError(llLog)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_normalizeCount error with litLengthCount \n");
        return llLog;
    }

    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* op = ostart;
    size_t room = capacity;
    size_t w = BIX_writeCTable(op, room, &huff, 255, unsigned(huffLog));
    if (isError(w)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "BIX_writeCTable error \n");
        return w;
    }
    op += w; room -= w;
    // Written up to the fixed limit of 30 rather than maxOffsetCode; the codes in between have a
    // normalised count of 0 from the array's initialisation.
    w = QTA_writeNCount(op, room, offNorm, kMaxOffsetCodeAllowed, unsigned(offLog));
    if (isError(w)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_writeNCount error with offcodeNCount \n");
        return w;
    }
    op += w; room -= w;
    w = QTA_writeNCount(op, room, mlNorm, kMaxMatchLengthCode, unsigned(mlLog));
    if (isError(w)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_writeNCount error with matchLengthNCount \n");
        return w;
    }
    op += w; room -= w;
    w = QTA_writeNCount(op, room, llNorm, kMaxLiteralLengthCode, unsigned(llLog));
    if (isError(w)) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "QTA_writeNCount error with litlengthNCount \n");
        return w;
    }
    op += w; room -= w;
    // Three repeat offsets of 4 bytes each still have to fit.
    if (room < 12) {
        TRAIN_DISPLAYLEVEL(verbosity, 1, "not enough space to write RepOffsets \n");
        return VORN_ERROR(errDestinationTooSmall);
    }
    writeLE32(op, 1);
    writeLE32(op + 4, 4);
    writeLE32(op + 8, 8);
    op += 12;
    return size_t(op - ostart);
}

// Returns the dictionary size or an error code. An error leaves dictBuffer as it was, since
// writing starts after the last check.
size_t assembleDictionary(void* dictBuffer, size_t capacity, const void* content, size_t contentSize,
                          const void* samples, const size_t* sampleSizes, unsigned nbSamples,
                          FinalizeParams params) noexcept {
    VORN_RETURN_ERROR_IF(capacity < contentSize, errDestinationTooSmall);
    VORN_RETURN_ERROR_IF(contentSize < kDictContentMin, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(capacity < kDictCapacityMin, errDestinationTooSmall);

    uint8_t header[kDictHeaderScratch];
    writeLE32(header, kDictFileMagic);
    // An ID of 0 in the parameters asks for one derived from the content.
    uint32_t const id = params.dictID != 0 ? params.dictID : deriveDictID(content, contentSize);
    writeLE32(header + 4, id);

    TRAIN_DISPLAYLEVEL(params.verbosity, 2, "\r%70s\r", "");
    TRAIN_DISPLAYLEVEL(params.verbosity, 2, "statistics ... \n");
    // The tables start after 8 bytes, 4 of magic and 4 of ID.
    size_t const tables =
        buildEntropyTables(header + 8, kDictHeaderScratch - 8, params.compressionLevel, samples, sampleSizes,
                           nbSamples, content, contentSize, params.verbosity);
    VORN_FORWARD_IF_ERROR(tables);

    size_t const h = 8 + tables;
    // When header and content together exceed the capacity, the end of the content is cut. With a
    // capacity of 1000, a header of 120 and content of 950, the first 880 bytes stay.
    size_t const kept = std::min(contentSize, capacity - h);
    uint8_t* const out = static_cast<uint8_t*>(dictBuffer);
    // The content may overlap its new place, hence memmove. It must move before the header is
    // copied, which could otherwise overwrite its first bytes.
    std::memmove(out + h, content, kept);
    std::memcpy(out, header, h);
    return h + kept;
}

}  // namespace vorn
