// frame_format - reading frame headers, measuring frames and summing content sizes.
#include "common/frame_format.h"

#include <cstring>

#include "common/error_private.h"

using namespace vorn;

namespace {

// Reads frame headers, walks block headers to find where a frame ends, and sums the content sizes
// of concatenated frames. The header reader returns 0 when done, a byte count above srcSize when
// it needs more input, or an error code, and the other two functions build on it. Block contents
// are stepped over, not decoded.
VORN_FrameMeasure measureError(size_t err) noexcept { return VORN_FrameMeasure{err, contentSizeError}; }

}  // namespace

extern "C" {

size_t VORN_readFrameHeader(VORN_FrameInfo* info, const void* src, size_t srcSize) noexcept {
    // Clearing first means the early returns leave zeros rather than stale fields, and a skippable
    // frame keeps headerLength 0.
    std::memset(info, 0, sizeof *info);
    if (srcSize < kFramePrefixSize) return kFramePrefixSize;
    VORN_RETURN_ERROR_IF(src == nullptr, errGeneric);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);

    uint32_t const magic = readLE32(ip);
    if (magic != kFrameMagic) {
        VORN_RETURN_ERROR_IF(!isSkippableMagic(magic), errUnknownFrame);
        if (srcSize < kSkippableHeaderSize) return kSkippableHeaderSize;
        // For a skippable frame this is the payload length after the 8-byte header, not
        // decompressed bytes.
        info->contentSize = readLE32(ip + 4);
        info->windowSize = 0;
        info->kind = frameSkippable;
        return 0;
    }

    // The length test comes first: a truncated header asks for more input even
    // when its descriptor turns out to be invalid.
    uint8_t const descriptor = ip[4];
    size_t const headerLength = frameHeaderLength(descriptor);
    if (srcSize < headerLength) return headerLength;
    info->headerLength = uint32_t(headerLength);

    VORN_RETURN_ERROR_IF(descriptor & 0x08, errFrameParameterUnsupported);
    bool const singleSegment = (descriptor >> 5) & 1;
    size_t pos = 5;
    uint64_t windowSize = 0;
    if (!singleSegment) {
        uint8_t const wd = ip[pos++];
        unsigned const exponent = wd >> 3;
        // Bounding the exponent keeps the shift below at kWindowLogMax or less.
        VORN_RETURN_ERROR_IF(exponent > kWindowLogMax - kWindowLogMin, errWindowTooLarge);
        uint64_t const base = uint64_t(1) << (kWindowLogMin + exponent);
        // The low three bits add eighths of the base: wd = 0x0B gives exponent 1 and base 2048, so
        // the window is 2048 + 256 * 3 = 2816.
        windowSize = base + (base / 8) * (wd & 7);
    }

    uint32_t dictionaryId = 0;
    // The field reads here and below need no bounds checks, because headerLength already counted
    // their bytes.
    switch (descriptor & 3) {
        case 0: break;
        case 1: dictionaryId = ip[pos]; pos += 1; break;
        case 2: dictionaryId = readLE16(ip + pos); pos += 2; break;
        case 3: dictionaryId = readLE32(ip + pos); pos += 4; break;
    }

    uint64_t contentSize = contentSizeUnknown;
    switch (descriptor >> 6) {
        // Code 0 has a size byte only in a single-segment frame; otherwise the size stays unknown.
        case 0: if (singleSegment) contentSize = ip[pos]; break;
        // The offset of 256 makes the two-byte form cover 256 to 65791.
        case 1: contentSize = uint64_t(readLE16(ip + pos)) + 256; break;
        case 2: contentSize = readLE32(ip + pos); break;
        case 3: contentSize = readLE64(ip + pos); break;
    }
    // Single-segment headers carry no window byte, and their content size is always present, so it
    // serves as the window.
    if (singleSegment) windowSize = contentSize;

    info->contentSize = contentSize;
    info->windowSize = windowSize;
    info->maxBlockSize = uint32_t(windowSize < kFrameMaxBlockSize ? windowSize : kFrameMaxBlockSize);
    info->kind = frameRegular;
    info->dictionaryId = dictionaryId;
    info->hasChecksum = (descriptor >> 2) & 1;
    return 0;
}

VORN_FrameMeasure VORN_measureFrame(const void* src, size_t srcSize) noexcept {
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    if (srcSize >= kSkippableHeaderSize && src != nullptr && isSkippableMagic(readLE32(istart))) {
        uint32_t const n = readLE32(istart + 4);
        if (n > kSkippableSizeMax) return measureError(VORN_ERROR(errFrameParameterUnsupported));
        if (srcSize < size_t(n) + kSkippableHeaderSize) return measureError(VORN_ERROR(errSourceSizeWrong));
        return VORN_FrameMeasure{size_t(n) + kSkippableHeaderSize, 0};
    }

    VORN_FrameInfo info;
    size_t const r = VORN_readFrameHeader(&info, src, srcSize);
    if (isError(r)) return measureError(r);
    // A request for more input becomes an error here, since a cut-off frame has no measurable end.
    if (r != 0) return measureError(VORN_ERROR(errSourceSizeWrong));
    if (info.kind == frameSkippable)  // only reachable with a null source
        return measureError(VORN_ERROR(errSourceSizeWrong));

    const uint8_t* ip = istart + info.headerLength;
    // Cannot wrap: the header reader returned 0 only after checking that srcSize covers the
    // header.
    size_t remaining = srcSize - info.headerLength;
    uint64_t blockCount = 0;
    for (;;) {
        if (remaining < kBlockHeaderSize) return measureError(VORN_ERROR(errSourceSizeWrong));
        BlockHeader const bh = readBlockHeader(ip);
        if (bh.type == blockReserved) return measureError(VORN_ERROR(errCorruptData));
        // An RLE block with run length 1000 occupies 3 + 1 = 4 bytes, so the size field alone must
        // not be used to advance.
        size_t const blockBytes = kBlockHeaderSize + blockContentSize(bh);
        if (remaining < blockBytes) return measureError(VORN_ERROR(errSourceSizeWrong));
        ip += blockBytes;
        remaining -= blockBytes;
        ++blockCount;
        if (bh.last) break;
    }
    if (info.hasChecksum) {
        if (remaining < kChecksumSize) return measureError(VORN_ERROR(errSourceSizeWrong));
        ip += kChecksumSize;
    }
    // Without a declared size, each block counts as full: 3 blocks with maxBlockSize 1024 give a
    // bound of 3072.
    uint64_t const bound =
        info.contentSize != contentSizeUnknown ? info.contentSize : blockCount * uint64_t(info.maxBlockSize);
    return VORN_FrameMeasure{size_t(ip - istart), bound};
}

uint64_t VORN_totalContentSize(const void* src, size_t srcSize) noexcept {
    const uint8_t* ip = static_cast<const uint8_t*>(src);
    uint64_t total = 0;
    if (ip == nullptr && srcSize != 0) return contentSizeError;
    while (srcSize >= kFramePrefixSize) {
        uint32_t const magic = readLE32(ip);
        if (isSkippableMagic(magic)) {
            if (srcSize < kSkippableHeaderSize) return contentSizeError;
            uint32_t const n = readLE32(ip + 4);
            size_t const frameSize = size_t(n) + kSkippableHeaderSize;
            if (n > kSkippableSizeMax || isError(frameSize) || frameSize > srcSize) return contentSizeError;
            ip += frameSize;
            srcSize -= frameSize;
            continue;
        }
        VORN_FrameInfo info;
        // Any nonzero result fails, whether an error or a request for more bytes.
        if (VORN_readFrameHeader(&info, ip, srcSize) != 0) return contentSizeError;
        // One frame of unknown size makes the whole total unknown, and later frames are not
        // examined.
        if (info.contentSize == contentSizeUnknown || info.contentSize == contentSizeError) return info.contentSize;
        // Unsigned addition wraps, so a sum smaller than the old total reveals overflow.
        if (total + info.contentSize < total) return contentSizeError;
        total += info.contentSize;
        // The header does not give the compressed size, so the blocks must be walked to reach the
        // next frame.
        VORN_FrameMeasure const m = VORN_measureFrame(ip, srcSize);
        if (isError(m.compressedSize)) return contentSizeError;
        ip += m.compressedSize;
        srcSize -= m.compressedSize;
    }
    // One to four leftover bytes cannot start a frame; empty input skips the loop and totals 0.
    if (srcSize != 0) return contentSizeError;
    return total;
}

}  // extern "C"
