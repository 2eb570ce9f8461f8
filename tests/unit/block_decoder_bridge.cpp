// block_decoder_bridge.cpp - the block decoder behind plain types (see support/block_decoder_bridge.h).
#include "support/block_decoder_bridge.h"

#include <cstring>

#include "common/error_private.h"
#include "common/qta_decode.h"
#include "common/sequence_codes.h"
#include "decompress/block_decode.h"

namespace vorn::test {

// Runs the block decoder one block at a time and returns results as plain types, so a caller never
// handles the decoder's own state. The private struct keeps that state, the output buffer and the
// write position together. The constructor begins a frame and may install earlier data as history;
// a successful decode appends at the position and moves the history end, so blocks must come in
// stream order. The free functions below expose the code tables and the table-header readers.
struct BlockDecoderBridge::Impl {
    std::unique_ptr<BlockDecodeState> ds{new BlockDecodeState};
    std::vector<uint8_t> out;
    size_t pos = 0;
};

BlockDecoderBridge::BlockDecoderBridge(uint64_t windowSize, const std::vector<uint8_t>* history,
                                       size_t outputCapacity)
    : impl_(new Impl) {
    BlockDecodeState* const ds = impl_->ds.get();
    BlockDecodeState_beginFrame(ds, windowSize);
    // Sized once and never resized afterwards, because the decoder state keeps raw pointers into
    // this buffer between blocks.
    impl_->out.assign(outputCapacity, 0xEE);
    if (history != nullptr && !history->empty()) {
        const uint8_t* const h = history->data();
        // These pointers borrow the caller's vector, so it must stay alive and unresized while
        // blocks may refer back to it.
        ds->segmentStart = ds->virtualBase = h;
        ds->oldSegmentEnd = ds->historyEnd = h + history->size();
    }
}

// Defined here because Impl must be a complete type where a smart pointer deletes it.
BlockDecoderBridge::~BlockDecoderBridge() = default;

size_t BlockDecoderBridge::decode(const uint8_t* content, size_t size) {
    BlockDecodeState* const ds = impl_->ds.get();
    uint8_t* const dst = impl_->out.data() + impl_->pos;
    BlockDecodeState_beginSegment(ds, dst);
    size_t const r = VORN_decodeBlock(ds, dst, impl_->out.size() - impl_->pos, content, size);
    // On an error neither the position nor the history end moves, so output() leaves the failed
    // block out and the next call writes at the same place.
    if (!isError(r)) {
        impl_->pos += r;
        ds->historyEnd = impl_->out.data() + impl_->pos;
    }
    return r;
}

std::vector<uint8_t> BlockDecoderBridge::output() const {
    return std::vector<uint8_t>(impl_->out.begin(), impl_->out.begin() + ptrdiff_t(impl_->pos));
}

std::array<uint32_t, 3> BlockDecoderBridge::repeatOffsets() const {
    const BlockDecodeState* const ds = impl_->ds.get();
    return {ds->repeatOffsets[0], ds->repeatOffsets[1], ds->repeatOffsets[2]};
}

DecoderCodeTable decoderCodeTable(CodeStream stream) {
    switch (stream) {
        case CodeStream::literalLengths: return {kLiteralLengthBase, kLiteralLengthExtraBits, kMaxLiteralLengthCode};
        case CodeStream::offsets: return {kOffsetBase, kOffsetExtraBits, kMaxOffsetCode};
        default: return {kMatchLengthBase, kMatchLengthExtraBits, kMaxMatchLengthCode};
    }
}

size_t readSequenceTable(CodeStream stream, unsigned mode, const uint8_t* src, size_t size, bool repeatAllowed) {
    // The table is scratch space freed on return; callers get just the reader's result code.
    std::unique_ptr<QtaSequenceTable> table(new QtaSequenceTable);
    const QtaSequenceTable* inUse = nullptr;
    DecoderCodeTable const t = decoderCodeTable(stream);
    switch (stream) {
        case CodeStream::literalLengths:
            return VORN_readSequenceTable(table.get(), &inUse, mode, t.maxCode, kLiteralLengthMaxLog, src, size,
                                          t.bases, t.extraBits, VORN_predefinedLiteralLengthTable(), repeatAllowed);
        case CodeStream::offsets:
            return VORN_readSequenceTable(table.get(), &inUse, mode, t.maxCode, kOffsetMaxLog, src, size, t.bases,
                                          t.extraBits, VORN_predefinedOffsetTable(), repeatAllowed);
        default:
            return VORN_readSequenceTable(table.get(), &inUse, mode, t.maxCode, kMatchLengthMaxLog, src, size,
                                          t.bases, t.extraBits, VORN_predefinedMatchLengthTable(), repeatAllowed);
    }
}

size_t parseDescription(const uint8_t* src, size_t size, unsigned maxSymbolAllowed, std::vector<int16_t>* norm,
                        unsigned* maxSymbol, unsigned* tableLog) {
    int16_t counts[kQtaMaxSymbol + 1] = {};
    *maxSymbol = maxSymbolAllowed;
    size_t const r = QTA_parseNCount(counts, maxSymbol, tableLog, src, size);
    // maxSymbol goes in as the limit and comes back as the last symbol read: 35 gives 36 counts.
    // On an error norm keeps its old content.
    if (!isError(r)) norm->assign(counts, counts + *maxSymbol + 1);
    return r;
}

}  // namespace vorn::test
