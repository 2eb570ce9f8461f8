// frame_builder.h - assembles frames for decoder tests from readable descriptions.
//
//   auto frame = FrameBuilder({.contentSize = 5, .singleSegment = true, .checksum = true})
//                    .raw("hello", /*last=*/true)
//                    .build();
//
// The builder writes the header from the fields given (each field can be forced
// to an odd or invalid value), appends blocks whose content is given as bytes,
// tracks the content the decoder should regenerate, and closes the frame with
// the right checksum unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/qk64.h"

namespace vorn::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void putLE(Bytes& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct HeaderFields {
    std::optional<uint64_t> contentSize = std::nullopt;  // none: unknown size (code 0 without single segment)
    bool singleSegment = false;
    uint8_t windowDescriptor = 0x58;      // exponent 11: 2 MiB window
    uint32_t dictionaryId = 0;
    int dictionaryIdBytes = -1;           // -1: the shortest form that holds dictionaryId
    int contentSizeCode = -1;             // -1: the shortest code that holds contentSize
    bool checksum = false;
    uint8_t extraDescriptorBits = 0;      // or-ed into the descriptor (bits 3, 4)
};

inline uint32_t checksumOf(const Bytes& content) {
    return uint32_t(QK64(content.data(), content.size(), 0));
}

inline Bytes frameHeader(const HeaderFields& f) {
    int dictCode;
    if (f.dictionaryIdBytes >= 0) {
        dictCode = f.dictionaryIdBytes == 0 ? 0 : f.dictionaryIdBytes == 1 ? 1 : f.dictionaryIdBytes == 2 ? 2 : 3;
    } else {
        dictCode = f.dictionaryId == 0 ? 0 : f.dictionaryId < 256 ? 1 : f.dictionaryId < 65536 ? 2 : 3;
    }
    int sizeCode = f.contentSizeCode;
    if (sizeCode < 0) {
        if (!f.contentSize) sizeCode = 0;
        else if (*f.contentSize < 256 && f.singleSegment) sizeCode = 0;
        else if (*f.contentSize >= 256 && *f.contentSize <= 65791) sizeCode = 1;
        else if (*f.contentSize <= 0xFFFFFFFFu) sizeCode = 2;
        else sizeCode = 3;
    }
    Bytes out;
    putLE(out, 0xFD2FB528u, 4);
    out.push_back(uint8_t((sizeCode << 6) | (f.singleSegment ? 0x20 : 0) | (f.checksum ? 0x04 : 0) | dictCode |
                          f.extraDescriptorBits));
    if (!f.singleSegment) out.push_back(f.windowDescriptor);
    static constexpr int kDictBytes[4] = {0, 1, 2, 4};
    putLE(out, f.dictionaryId, kDictBytes[dictCode]);
    uint64_t const cs = f.contentSize.value_or(0);
    switch (sizeCode) {
        case 0: if (f.singleSegment) putLE(out, cs, 1); break;
        case 1: putLE(out, cs - 256, 2); break;
        case 2: putLE(out, cs, 4); break;
        case 3: putLE(out, cs, 8); break;
    }
    return out;
}

inline Bytes blockHeaderBytes(unsigned type, uint32_t size, bool last) {
    Bytes out;
    putLE(out, (uint64_t(size) << 3) | (type << 1) | (last ? 1 : 0), 3);
    return out;
}

class FrameBuilder {
public:
    explicit FrameBuilder(HeaderFields fields = {}) : fields_(fields), out_(frameHeader(fields)) {}

    FrameBuilder& raw(const Bytes& data, bool last = false) {
        append(blockHeaderBytes(0, uint32_t(data.size()), last));
        append(data);
        content_.insert(content_.end(), data.begin(), data.end());
        return *this;
    }
    FrameBuilder& raw(std::string_view s, bool last = false) { return raw(bytesOf(s), last); }

    FrameBuilder& rle(uint8_t byte, uint32_t count, bool last = false) {
        append(blockHeaderBytes(1, count, last));
        out_.push_back(byte);
        content_.insert(content_.end(), count, byte);
        return *this;
    }

    // A compressed block with the given block content that regenerates `regenerated`.
    FrameBuilder& compressed(const Bytes& blockContent, const Bytes& regenerated, bool last = false) {
        append(blockHeaderBytes(2, uint32_t(blockContent.size()), last));
        append(blockContent);
        content_.insert(content_.end(), regenerated.begin(), regenerated.end());
        return *this;
    }

    // Any block header, content bytes as given, no effect on the expected content.
    FrameBuilder& block(unsigned type, uint32_t size, bool last, const Bytes& contentBytes = {}) {
        append(blockHeaderBytes(type, size, last));
        append(contentBytes);
        return *this;
    }

    FrameBuilder& bytes(const Bytes& b) { append(b); return *this; }

    // Closes the frame: appends the checksum when the header announces one
    // (the given value instead of the right one when forced).
    Bytes build(std::optional<uint32_t> forcedChecksum = std::nullopt) const {
        Bytes out = out_;
        if (fields_.checksum) putLE(out, forcedChecksum.value_or(checksumOf(content_)), 4);
        return out;
    }

    const Bytes& content() const { return content_; }

private:
    void append(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }

    HeaderFields fields_;
    Bytes out_;
    Bytes content_;
};

inline Bytes skippableFrame(const Bytes& userData, uint8_t magicLow = 0) {
    Bytes out;
    putLE(out, 0x184D2A50u | (magicLow & 0x0Fu), 4);
    putLE(out, userData.size(), 4);
    out.insert(out.end(), userData.begin(), userData.end());
    return out;
}

}  // namespace vorn::test
