// block_decoder_bridge.h - the library's block decoder behind plain types, for encoder tests.
//
// The decoder's headers define the sequence code tables under the same names as the encoder's
// sequence store, so one test file cannot include both. Encoder tests reach the decoder through
// this bridge (implemented in block_decoder_bridge.cpp, which includes only decoder headers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::test {

// Decodes compressed-block contents one after another into one output, as the blocks of a
// frame are, after an optional history (previous output or dictionary content) that matches
// may reach into. The history is not copied: it must outlive the bridge.
class BlockDecoderBridge {
public:
    explicit BlockDecoderBridge(uint64_t windowSize = uint64_t(1) << 20, const std::vector<uint8_t>* history = nullptr,
                                size_t outputCapacity = size_t(1) << 20);
    ~BlockDecoderBridge();
    // Decodes one block's content; returns the regenerated size or the decoder's error.
    size_t decode(const uint8_t* content, size_t size);
    size_t decode(const std::vector<uint8_t>& content) { return decode(content.data(), content.size()); }
    // Everything regenerated so far (history excluded).
    std::vector<uint8_t> output() const;
    std::array<uint32_t, 3> repeatOffsets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class CodeStream { literalLengths, offsets, matchLengths };

// The decoder's VORN_readSequenceTable for one stream: bytes consumed or an error.
size_t readSequenceTable(CodeStream stream, unsigned mode, const uint8_t* src, size_t size, bool repeatAllowed);

// The decoder's QTA_parseNCount: bytes consumed or an error; fills the distribution.
size_t parseDescription(const uint8_t* src, size_t size, unsigned maxSymbolAllowed, std::vector<int16_t>* norm,
                        unsigned* maxSymbol, unsigned* tableLog);

// The decoder's code tables (base and extra bits per code) of a stream.
struct DecoderCodeTable {
    const uint32_t* bases;
    const uint8_t* extraBits;
    unsigned maxCode;
};
DecoderCodeTable decoderCodeTable(CodeStream stream);

}  // namespace vorn::test
