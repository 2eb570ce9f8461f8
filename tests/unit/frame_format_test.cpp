// frame_format_test - frame header reading, frame measuring and content-size sums on hand-built frames.
#include <gtest/gtest.h>

#include "common/error_private.h"
#include "common/frame_format.h"
#include "support/frame_builder.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Turns an error kind into the size_t a failing call returns, so an expected error can stand in
// the same table column as an expected size.
constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

// Rows fill this by position, so the order of the fields matters. Rows that end in an error or a
// byte count stop after the result and leave the defaults, which the loop then does not compare.
struct HeaderCase {
    const char* name;
    Bytes input;
    size_t result;  // 0, bytes needed, or an error result
    // For a skippable frame this holds the payload length, so the row with length bytes 10 00 00
    // 00 expects 16.
    uint64_t contentSize = 0;
    // The window byte holds an exponent in its top five bits and a mantissa in its low three:
    // 2^(10+exponent) plus mantissa eighths of that. Byte 0x0B gives 2048 + 3 * 256 = 2816. A
    // single-segment frame has no such byte, and its window equals the content size.
    uint64_t windowSize = 0;
    // The smaller of the window size and 131072, so a 2 MiB window still expects 131072 while a
    // window of 200 bytes expects 200.
    uint32_t maxBlockSize = 0;
    uint32_t headerLength = 0;
    uint32_t dictionaryId = 0;
    uint32_t hasChecksum = 0;
    VORN_FrameKind kind = frameRegular;
};

// Takes its argument by value, so the frame passed in stays unchanged and can serve other rows.
// The zeros added do not begin with a known magic number.
Bytes withTail(Bytes b, size_t extra) {
    b.insert(b.end(), extra, 0);
    return b;
}

// The descriptor byte decides the header length: its low two bits pick a dictionary ID of 0, 1, 2
// or 4 bytes, bit 2 the checksum, bit 5 the single segment, the top two bits the size field.
// Descriptor 0x27 means 5 bytes, a 4-byte ID and a 1-byte size, 10 in total.
TEST(FrameHeader, ReadsEveryFieldLayout) {
    // A short input reports the bytes needed before its content is judged. Descriptor 0x01 needs 5
    // + 1 + 1 = 7 bytes, so six bytes with a bad window byte give 7 and not the window error. A
    // two-byte size field stores the size minus 256, hence 0 reads as 256 and 0xFFFF as 65791.
    const HeaderCase cases[] = {
        {"fewer than five bytes", {0x28, 0xB5, 0x2F, 0xFD}, 5},
        {"empty input", {}, 5},
        // 5 bytes, descriptor 0xCB: code 3 size, no single segment, bit 3, 4-byte ID: 18 bytes.
        {"truncated header beats reserved bit", {0x28, 0xB5, 0x2F, 0xFD, 0xCB}, 18},
        {"truncated header beats bad window", {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0xF8}, 7},
        {"window exponent 31 refused", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xF8}, err(errWindowTooLarge)},
        {"reserved bit", {0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x00}, err(errFrameParameterUnsupported)},
        {"unused bit 4 ignored", {0x28, 0xB5, 0x2F, 0xFD, 0x10, 0x00},
         0, contentSizeUnknown, 1024, 1024, 6},
        {"unknown magic", {0x28, 0xB5, 0x2F, 0xFE, 0x00, 0x00}, err(errUnknownFrame)},
        {"window 0x00 is 1 KiB", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00},
         0, contentSizeUnknown, 1024, 1024, 6},
        {"window 0xA0 is 2^30", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA0},
         0, contentSizeUnknown, 1u << 30, 131072, 6},
        {"window 0xA7 is the largest", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA7},
         0, contentSizeUnknown, 0x78000000, 131072, 6},
        {"window 0xA8 refused", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA8}, err(errWindowTooLarge)},
        {"window mantissa", {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x0B},  // exp 1, mantissa 3
         0, contentSizeUnknown, 2048 + 3 * 256, 2048 + 3 * 256, 6},
        {"single segment one-byte size", {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0xC8}, 0, 200, 200, 200, 6},
        {"single segment size 0", {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00}, 0, 0, 0, 0, 6},
        {"code 1 holding 0 is 256", {0x28, 0xB5, 0x2F, 0xFD, 0x60, 0x00, 0x00}, 0, 256, 256, 256, 7},
        {"code 1 holding 0xFFFF is 65791", {0x28, 0xB5, 0x2F, 0xFD, 0x60, 0xFF, 0xFF}, 0, 65791, 65791, 65791, 7},
        {"code 2 four bytes", {0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x58, 0x78, 0x56, 0x34, 0x12},
         0, 0x12345678, 1u << 21, 131072, 10},
        {"code 3 eight bytes", {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8},
         0, 0x0807060504030201ULL, 0x0807060504030201ULL, 131072, 13},
        {"one-byte dictionary ID", {0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x00, 0x07}, 0, contentSizeUnknown, 1024, 1024, 7, 7},
        {"two-byte dictionary ID", {0x28, 0xB5, 0x2F, 0xFD, 0x02, 0x00, 0x34, 0x12},
         0, contentSizeUnknown, 1024, 1024, 8, 0x1234},
        {"four-byte dictionary ID and checksum", {0x28, 0xB5, 0x2F, 0xFD, 0x27, 0x78, 0x56, 0x34, 0x12, 0x05},
         0, 5, 5, 5, 10, 0x12345678, 1},
        {"longest header needs all 18", {0x28, 0xB5, 0x2F, 0xFD, 0xC3, 0x00, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7}, 18},
        {"skippable low magic", {0x50, 0x2A, 0x4D, 0x18, 0x10, 0x00, 0x00, 0x00}, 0, 16, 0, 0, 0, 0, 0, frameSkippable},
        {"skippable high magic", {0x5F, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0xFF, 0xFF},
         0, 0xFFFFFFFF, 0, 0, 0, 0, 0, frameSkippable},
        {"skippable needs eight", {0x5F, 0x2A, 0x4D, 0x18, 0x00}, 8},
        {"0x184D2A60 is unknown", {0x60, 0x2A, 0x4D, 0x18, 0x00, 0x00, 0x00, 0x00}, err(errUnknownFrame)},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        VORN_FrameInfo info;
        // The filler is neither 0 nor an expected value, so a field that the reader forgets to
        // write fails the comparison even where 0 is expected.
        std::memset(&info, 0xAB, sizeof info);
        size_t const r = VORN_readFrameHeader(&info, c.input.data(), c.input.size());
        ASSERT_EQ(r, c.result);
        // A byte count or an error says nothing about the fields, so they are compared after a
        // complete read and not otherwise.
        if (r != 0) continue;
        EXPECT_EQ(info.contentSize, c.contentSize);
        EXPECT_EQ(info.windowSize, c.windowSize);
        EXPECT_EQ(info.maxBlockSize, c.maxBlockSize);
        EXPECT_EQ(info.headerLength, c.headerLength);
        EXPECT_EQ(info.dictionaryId, c.dictionaryId);
        EXPECT_EQ(info.hasChecksum, c.hasChecksum);
        EXPECT_EQ(info.kind, c.kind);
    }
}

// A null source is refused once a length comes with it. That differs from the empty input in the
// table above, which has length 0 and gets the answer 5.
TEST(FrameHeader, NullSourceWithLengthIsAnError) {
    VORN_FrameInfo info;
    EXPECT_EQ(VORN_readFrameHeader(&info, nullptr, 10), err(errGeneric));
}

TEST(FrameHeader, BuilderHeadersReadBack) {
    // The helper the stream tests rely on writes what the reader expects.
    HeaderFields f{.contentSize = 70000, .windowDescriptor = 0x30, .dictionaryId = 300, .checksum = true};
    Bytes const h = frameHeader(f);
    VORN_FrameInfo info;
    ASSERT_EQ(VORN_readFrameHeader(&info, h.data(), h.size()), 0u);
    // The helper must emit the header and nothing more, or blocks appended by a builder would
    // start at a place where the reader does not look.
    EXPECT_EQ(info.headerLength, h.size());
    EXPECT_EQ(info.contentSize, 70000u);
    // Window byte 0x30 has exponent 6 and mantissa 0, which gives 2^(10+6) = 65536.
    EXPECT_EQ(info.windowSize, 1u << 16);
    EXPECT_EQ(info.dictionaryId, 300u);
    EXPECT_EQ(info.hasChecksum, 1u);
}

// The three bytes form a little-endian number: bit 0 marks the last block, bits 1 and 2 hold the
// type, the upper 21 bits the size. 0x29 is 5 * 8 + 0 * 2 + 1.
TEST(BlockHeader, SplitsTheThreeFields) {
    uint8_t const h[3] = {0x29, 0x00, 0x00};  // raw, last, 5 bytes
    BlockHeader const b = readBlockHeader(h);
    EXPECT_TRUE(b.last);
    EXPECT_EQ(b.type, blockRaw);
    EXPECT_EQ(b.size, 5u);
    uint8_t const big[3] = {0xFE, 0xFF, 0xFF};  // reserved type, not last, largest size
    BlockHeader const r = readBlockHeader(big);
    EXPECT_FALSE(r.last);
    // Splitting the header does not judge it: the reserved type and the oversized length come back
    // as read. Refusing the reserved type is left to the code that walks the blocks, as the
    // measuring test shows.
    EXPECT_EQ(r.type, blockReserved);
    EXPECT_EQ(r.size, (1u << 21) - 1);
}

// ---------------------------------------------------------------- measuring

struct MeasureCase {
    const char* name;
    Bytes input;
    // The length of the whole frame with header, blocks and checksum, or an error result in the
    // same field.
    size_t compressedSize;
    // An upper limit for the decoded size: the recorded content size if there is one, otherwise
    // the number of blocks times the largest block size. Failures expect contentSizeError here as
    // well as an error in the size field.
    uint64_t bound;
};

TEST(MeasureFrame, WalksBlocksAndRefusesTruncation) {
    // The blocks decode to 3 + 1000 + 2 = 1005 bytes, but without a recorded size the bound is 3 *
    // 65536 = 196608.
    Bytes const threeBlocks = FrameBuilder({.windowDescriptor = 0x30})  // 64 KiB window, size unknown
                                  .raw("abc").rle('x', 1000).raw("de", true).build();
    // This frame has 18 bytes: 6 of header, 3 of block header, 5 of content and 4 of checksum.
    // Cutting one byte therefore damages the checksum, and cutting five removes the checksum and
    // the last content byte.
    Bytes const withSize = FrameBuilder({.contentSize = 5, .singleSegment = true, .checksum = true})
                               .raw("hello", true).build();
    // Six bytes with default fields: magic, descriptor and window byte. The rows append a partial
    // or reserved block header to it, or cut off the window byte.
    Bytes const header = frameHeader({});
    // In the last row the payload length 0xFFFFFFF8 plus the 8 header bytes is exactly 2^32, which
    // would wrap to 0 in 32 bits. It must be refused as such and not be taken for a truncated
    // frame.
    const MeasureCase cases[] = {
        {"three blocks bound by block count", threeBlocks, threeBlocks.size(), 3 * 65536},
        {"trailing bytes are not part of the frame", withTail(threeBlocks, 7), threeBlocks.size(), 3 * 65536},
        {"known content size", withSize, withSize.size(), 5},
        {"checksum missing", Bytes(withSize.begin(), withSize.end() - 1), err(errSourceSizeWrong), contentSizeError},
        {"block content cut", Bytes(withSize.begin(), withSize.end() - 5), err(errSourceSizeWrong), contentSizeError},
        {"block header cut", concat({header, {0x01, 0x00}}), err(errSourceSizeWrong), contentSizeError},
        {"no block at all", header, err(errSourceSizeWrong), contentSizeError},
        {"reserved block type", concat({header, {0x07, 0x00, 0x00}}), err(errCorruptData), contentSizeError},
        {"header cut", Bytes(header.begin(), header.end() - 1), err(errSourceSizeWrong), contentSizeError},
        {"unknown magic", {1, 2, 3, 4, 5, 6, 7, 8, 9}, err(errUnknownFrame), contentSizeError},
        {"skippable", skippableFrame(bytesOf("abcd")), 12, 0},
        {"skippable cut", {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 'a'}, err(errSourceSizeWrong), contentSizeError},
        {"skippable size too large", {0x50, 0x2A, 0x4D, 0x18, 0xF8, 0xFF, 0xFF, 0xFF},
         err(errFrameParameterUnsupported), contentSizeError},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        VORN_FrameMeasure const m = VORN_measureFrame(c.input.data(), c.input.size());
        EXPECT_EQ(m.compressedSize, c.compressedSize);
        EXPECT_EQ(m.contentBound, c.bound);
    }
}

TEST(MeasureFrame, RleBlockOccupiesOneContentByte) {
    // An RLE block of a huge run still occupies 3 + 1 bytes of the frame.
    Bytes const f = FrameBuilder().rle('z', 131072, true).build();
    EXPECT_EQ(f.size(), 6u + 4u);
    // Stepping over the block by its run length of 131072 instead of by its one stored byte would
    // leave this 10-byte buffer and end in an error.
    EXPECT_EQ(VORN_measureFrame(f.data(), f.size()).compressedSize, f.size());
}

// ----------------------------------------------------------- total content size

struct TotalCase {
    const char* name;
    Bytes input;
    // Either a sum of sizes or one of the special values contentSizeUnknown and contentSizeError.
    uint64_t total;
};

TEST(TotalContentSize, SumsFramesSkipsSkippablesAndRefusesJunk) {
    Bytes const a = FrameBuilder({.contentSize = 5, .singleSegment = true, .checksum = true}).raw("hello", true).build();
    Bytes const b = FrameBuilder({.contentSize = 300}).rle('q', 300, true).build();
    Bytes const unknown = FrameBuilder().raw("xy", true).build();
    // The recorded size is 2^64 - 16, so adding it twice would wrap to 2^64 - 32, a number that
    // looks plausible unless the addition is checked.
    Bytes const huge1 = FrameBuilder({.contentSize = 0xFFFFFFFFFFFFFFF0ULL}).raw("", true).build();
    // Reading headers alone would not do, because each frame has to be walked to find the next
    // one. That is why b without its last byte, the RLE value, fails although its header still
    // says 300. In the mixed row the skippable frame adds nothing: 5 + 300 = 305.
    const TotalCase cases[] = {
        {"empty buffer", {}, 0},
        {"one frame", a, 5},
        {"two frames and a skippable", concat({a, skippableFrame(bytesOf("zz")), b}), 305},
        {"three trailing bytes", withTail(a, 3), contentSizeError},
        {"unknown size", concat({a, unknown}), contentSizeUnknown},
        {"truncated frame", Bytes(b.begin(), b.end() - 1), contentSizeError},
        {"truncated skippable", concat({a, Bytes{0x50, 0x2A, 0x4D, 0x18, 9, 0, 0, 0}}), contentSizeError},
        {"skippable size too large", {0x50, 0x2A, 0x4D, 0x18, 0xF8, 0xFF, 0xFF, 0xFF}, contentSizeError},
        {"unknown magic", {1, 2, 3, 4, 5, 6}, contentSizeError},
        {"sum overflows", concat({huge1, huge1}), contentSizeError},
    };
    for (const TotalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VORN_totalContentSize(c.input.data(), c.input.size()), c.total);
    }
}

// A null buffer with a size: every query reports an error instead of reading it.
TEST(FrameQueries, NullBufferWithASizeIsAnError) {
    // The sizes reach different header reads: 5 is the least the reader asks for, 8 is a whole
    // skippable header, and 100 leaves room for blocks.
    for (size_t size : {size_t(5), size_t(8), size_t(100)}) {
        EXPECT_EQ(VORN_totalContentSize(nullptr, size), contentSizeError) << size;
        VORN_FrameMeasure const m = VORN_measureFrame(nullptr, size);
        EXPECT_TRUE(VORN_isErrorResult(m.compressedSize)) << size;
        EXPECT_EQ(m.contentBound, contentSizeError) << size;
    }
    // With size 0 a null pointer is simply an empty buffer, whose sum is 0.
    EXPECT_EQ(VORN_totalContentSize(nullptr, 0), 0u);
}

}  // namespace
