// frame_write_test - frame headers, block framing and frame ends written by the compression context, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "common/qk64.h"
#include "compress/compress_context.h"
#include "support/frame_walk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator is seeded by the caller, so the same size and seed give the same bytes on every
// run. Such bytes do not compress, and the exact frame and block sizes expected further down rely
// on their being stored raw.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// Starts from the library defaults and overrides just the four settings that the header tests
// vary. The windowLog is set directly, with no fitting to the pledged size, so the expected window
// byte follows from the argument alone.
VORN_RequestedParams appliedFor(unsigned windowLog, bool contentSize, bool checksum, bool omitDictID) {
    VORN_RequestedParams p = VORN_RequestedParams_default();
    p.levelParams.windowLog = windowLog;
    p.frameFlags.contentSizeFlag = contentSize;
    p.frameFlags.checksumFlag = checksum;
    p.frameFlags.omitDictID = omitDictID;
    return p;
}

// One row of writer inputs and the header they must give. In the descriptor byte, bits 6-7 select
// the content size width, bit 5 means single segment, bit 2 checksum, and bits 0-1 the dictionary
// ID width. For a pledge of 300 that is 0x60, and the two-byte size field stores 300 - 256 = 44,
// hence 2C 00. When the content does not fit the window, a window byte (windowLog - 10) << 3
// follows the descriptor: log 19 gives 0x48.
struct HeaderCase {
    const char* name;
    unsigned windowLog;
    bool contentSize;
    bool checksum;
    bool omitDictID;
    uint64_t pledged;
    uint32_t dictID;
    Bytes expected;  // after the 4 magic bytes
};

// gtest would print the struct's bytes, padding included; the name says which case it is.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Every header field layout the writer can produce.
const HeaderCase kHeaderCases[] = {
    {"pledged0", 19, true, false, false, 0, 0, {0x20, 0x00}},
    {"pledged300", 19, true, false, false, 300, 0, {0x60, 0x2C, 0x00}},
    {"pledged65791", 17, true, false, false, 65791, 0, {0x60, 0xFF, 0xFF}},
    {"pledged65792", 17, true, false, false, 65792, 0, {0xA0, 0x00, 0x01, 0x01, 0x00}},
    {"pledged255", 19, true, false, false, 255, 0, {0x20, 0xFF}},
    {"pledged256", 19, true, false, false, 256, 0, {0x60, 0x00, 0x00}},
    {"unknownSize", 19, false, false, false, contentSizeUnknown, 0, {0x00, 0x48}},
    {"sizeFlagOff", 19, false, false, false, 300, 0, {0x00, 0x48}},
    {"largerThanWindow", 10, true, false, false, 1025, 0, {0x40, 0x00, 0x01, 0x03}},
    {"exactlyWindow", 10, true, false, false, 1024, 0, {0x60, 0x00, 0x03}},
    {"eightByteSize", 30, true, false, false, 0xFFFFFFFFull, 0, {0xC0, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    {"fourByteMax", 30, true, false, false, 0xFFFFFFFEull, 0, {0x80, 0xA0, 0xFE, 0xFF, 0xFF, 0xFF}},
    {"checksum", 19, true, true, false, 0, 0, {0x24, 0x00}},
    {"dictId255", 19, true, false, false, 0, 255, {0x21, 0xFF, 0x00}},
    {"dictId256", 19, true, false, false, 0, 256, {0x22, 0x00, 0x01, 0x00}},
    {"dictId65535", 19, true, false, false, 0, 65535, {0x22, 0xFF, 0xFF, 0x00}},
    {"dictId65536", 19, true, false, false, 0, 65536, {0x23, 0x00, 0x00, 0x01, 0x00, 0x00}},
    {"dictIdOmitted", 19, true, false, true, 0, 65536, {0x20, 0x00}},
    {"longestHeader", 30, true, true, false, 0x100000000ull, 0x12345678,
     {0xC7, 0xA0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 1, 0, 0, 0}},
};

class FrameHeaderWrite : public ::testing::TestWithParam<HeaderCase> {};

// Checks each header twice: against literal bytes, then by parsing it back with the frame reader.
// The first check pins the wire format, the second catches a writer and reader that disagree about
// a field.
TEST_P(FrameHeaderWrite, WritesExactBytes) {
    const HeaderCase& c = GetParam();
    VORN_RequestedParams const p = appliedFor(c.windowLog, c.contentSize, c.checksum, c.omitDictID);
    uint8_t buf[32];
    // The marker value makes a write just past the header visible; buf is larger than the 18 bytes
    // offered, so buf[n] is valid even for the longest header.
    std::memset(buf, 0xEE, sizeof buf);
    // The room offered is exactly the longest header: 4 magic bytes, descriptor, window byte,
    // 4-byte dictionary ID and 8-byte size make 18.
    size_t const n = VORN_frameHeaderWrite(buf, 18, &p, c.pledged, c.dictID);
    ASSERT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
    Bytes expected = {0x28, 0xB5, 0x2F, 0xFD};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Bytes(buf, buf + n), expected);
    EXPECT_EQ(buf[n], 0xEE) << "wrote past the header";

    // The frame reader agrees on every field.
    VORN_FrameInfo info;
    // Zero means the header was complete; a positive result would be the number of bytes the
    // reader still wants.
    ASSERT_EQ(VORN_readFrameHeader(&info, buf, n), 0u);
    EXPECT_EQ(info.headerLength, n);
    // With the size flag off, the pledge never reaches the wire, so the reader must report an
    // unknown size even though the writer was given 300.
    EXPECT_EQ(info.contentSize, c.contentSize ? c.pledged : contentSizeUnknown);
    EXPECT_EQ(info.dictionaryId, c.omitDictID ? 0 : c.dictID);
    EXPECT_EQ(info.hasChecksum, c.checksum ? 1u : 0u);
}

// The case name becomes part of the test name, so names in the table must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FrameHeaderWrite, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameHeaderWriteErrors, NeedsRoomForTheLongestHeader) {
    VORN_RequestedParams const p = appliedFor(19, true, false, false);
    uint8_t buf[18];
    // Even a 6-byte header is refused below 18 bytes of room.
    EXPECT_EQ(VORN_frameHeaderWrite(buf, 17, &p, 0, 0), VORN_ERROR(errDestinationTooSmall));
    // Six bytes are the magic, the descriptor and the one-byte content size of an empty
    // single-segment frame.
    EXPECT_EQ(VORN_frameHeaderWrite(buf, 18, &p, 0, 0), 6u);
}

// ----------------------------------------------------------------- whole frames

struct CompressOptions {
    // Zero leaves the window log unset, so the level and source size decide it.
    int windowLog = 0;
    int checksum = 0;
    int contentSize = 1;
    int level = 3;
};

// Compresses src into one frame with a single end call. Because the whole input is present when
// the frame starts, its size can go into the header without a separate pledge. The checks are
// EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
Bytes compressAll(const Bytes& src, const CompressOptions& o) {
    VORN_CCtx* cctx = VORN_CCtx_create();
    EXPECT_NE(cctx, nullptr);
    EXPECT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, o.level)));
    if (o.windowLog) { EXPECT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(cctx, VORN_c_windowLog, o.windowLog))); }
    VORN_CCtx_setParameter(cctx, VORN_c_checksumFlag, o.checksum);
    VORN_CCtx_setParameter(cctx, VORN_c_contentSizeFlag, o.contentSize);
    // Room for the worst case lets the single call below finish; with less, it could return a
    // non-zero count of bytes still to be flushed.
    Bytes out(VORN_maxCompressedSize(src.size()));
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    size_t const r = VORN_compressStream2(cctx, &op, &ip, directiveEnd);
    EXPECT_EQ(r, 0u) << (VORN_isErrorResult(r) ? VORN_errorMessage(r) : "");
    EXPECT_EQ(ip.pos, src.size());
    out.resize(op.pos);
    VORN_CCtx_free(cctx);
    return out;
}

// An empty source still needs a block to carry the last-block bit. The block header 01 00 00 reads
// as last = 1, type raw, size 0.
TEST(FrameWrite, EmptyInputIsHeaderAndEmptyLastBlock) {
    Bytes const frame = compressAll({}, {});
    EXPECT_EQ(frame, (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00}));

    Bytes const withSum = compressAll({}, {.checksum = 1});
    // The checksum is the low 32 bits of the hash of zero bytes with seed 0, stored lowest byte
    // first. Turning it on also changes the descriptor from 0x20 to 0x24.
    uint32_t const sum = uint32_t(vorn::QK64(nullptr, 0, 0));
    EXPECT_EQ(withSum, (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00, 0x00, uint8_t(sum), uint8_t(sum >> 8),
                              uint8_t(sum >> 16), uint8_t(sum >> 24)}));
}

// A block header is 24 bits, little-endian: size << 3 | type << 1 | last. Five raw bytes in the
// last block give 5 << 3 | 0 | 1 = 0x29.
TEST(FrameWrite, SmallInputIsOneLastRawBlock) {
    Bytes const src = {'h', 'e', 'l', 'l', 'o'};
    Bytes const frame = compressAll(src, {});
    // Single segment, 1-byte size 5, one last raw block of 5 bytes.
    EXPECT_EQ(frame, (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x05, 0x29, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}));
}

TEST(FrameWrite, ChecksumIsLowHalfOfContentHash) {
    // Random content keeps the blocks raw, which lets the walker recover the content itself
    // without the library's decoder.
    Bytes const src = randomBytes(1000, 7);
    Bytes const frame = compressAll(src, {.checksum = 1});
    auto const w = vorn::test::walkFrame(frame);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frameSize, frame.size());
    EXPECT_EQ(w.content, src);
    EXPECT_EQ(w.checksum, uint32_t(vorn::QK64(src.data(), src.size(), 0)));
}

// A source of exactly 128 KiB still fits one block. The header is 4 + 1 + 4 bytes and the block
// header 131072 << 3 | 1 = 0x100001, stored as 01 00 10, so the content begins at offset 12.
TEST(FrameWrite, FullBlockWithWindowLog17IsOneBlock) {
    Bytes const src = randomBytes(131072, 1);
    Bytes const frame = compressAll(src, {.windowLog = 17});
    // Single segment (131072 <= 2^17), 4-byte content size, then one last raw block of 131072.
    ASSERT_GE(frame.size(), 12u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 12),
              (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x10}));
    EXPECT_EQ(frame.size(), 12u + 131072u);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), frame.begin() + 12));
}

// The window also caps the block size, so halving it to 64 KiB splits the same amount of data in
// two. The first block header is 65536 << 3 = 0x080000 with the last bit clear, stored as 00 00
// 08.
TEST(FrameWrite, FullBlockWithWindowLog16IsTwoBlocks) {
    Bytes const src = randomBytes(131072, 2);
    Bytes const frame = compressAll(src, {.windowLog = 16});
    // The window (64 KiB) is smaller than the content: window byte 0x30, no single segment.
    ASSERT_GE(frame.size(), 13u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 13),
              (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x30, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08}));
    auto const w = vorn::test::walkFrame(frame);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.blocks.size(), 2u);
    EXPECT_FALSE(w.blocks[0].last);
    EXPECT_TRUE(w.blocks[1].last);
    EXPECT_EQ(w.blocks[0].size, 65536u);
    EXPECT_EQ(w.blocks[1].size, 65536u);
    EXPECT_EQ(w.content, src);
}

// Drives the context directly instead of through compressAll, because an end call made first would
// reveal the source size. With the size unknown the window is not fitted to the data: log 19 stays
// and appears as 0x48.
TEST(FrameWrite, UnknownSizeHasWindowByteAndNoSizeField) {
    VORN_CCtx* cctx = VORN_CCtx_create();
    VORN_CCtx_setParameter(cctx, VORN_c_windowLog, 19);
    Bytes const src = randomBytes(300, 3);
    Bytes out(2000);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    // Continue first: the frame starts without a known size.
    ASSERT_EQ(VORN_compressStream2(cctx, &op, &ip, directiveContinue), 0u);
    // The end call finds no new input; it writes what is buffered and closes the frame.
    ASSERT_EQ(VORN_compressStream2(cctx, &op, &ip, directiveEnd), 0u);
    out.resize(op.pos);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x48}));
    auto const w = vorn::test::walkFrame(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.contentSize, contentSizeUnknown);
    EXPECT_EQ(w.content, src);
    VORN_CCtx_free(cctx);
}

// Unlike the unknown-size case, the compressor knows the 300 bytes here and merely leaves them out
// of the header, which is why the same requested log 19 ends up as window byte 0x00 instead of
// 0x48.
TEST(FrameWrite, ContentSizeFlagOffOmitsKnownSize) {
    Bytes const src = randomBytes(300, 4);
    Bytes const frame = compressAll(src, {.windowLog = 19, .contentSize = 0});
    // The window is fitted to the 300-byte source (window log 10), and the
    // header carries it instead of the size.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00}));
    auto const w = vorn::test::walkFrame(frame);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.info.contentSize, contentSizeUnknown);
    EXPECT_EQ(w.content, src);
}

// The frame decoded by the library's decoder (compressed blocks cannot be read by the walker).
static Bytes decodeWhole(const Bytes& frame, size_t size) {
    // The spare byte lets a frame that decodes to one byte too many come back with its real
    // length, so the comparison shows the difference instead of a plain failure.
    Bytes out(size + 1);
    size_t const r = VORN_decompress(out.data(), out.size(), frame.data(), frame.size());
    // A decoding error becomes an empty result, which cannot equal the non-empty content the
    // callers expect.
    if (VORN_isErrorResult(r)) return {};
    out.resize(r);
    return out;
}

// Runs of equal bytes become RLE blocks, except for the frame's first block and
// blocks below 7 bytes.
TEST(FrameWrite, RleBlocksNeverFirstNorTiny) {
    VORN_CCtx* cctx = VORN_CCtx_create();
    // Window log 10 limits blocks to 1024 bytes, so each of the two 1024-byte parts below fills
    // exactly one block.
    VORN_CCtx_setParameter(cctx, VORN_c_windowLog, 10);
    Bytes out(1 << 16);
    VORN_OutputRange op{out.data(), out.size(), 0};
    Bytes const first(1024, 'a');   // first block: never RLE
    Bytes const second(1024, 'a');  // a full block of one byte: RLE
    Bytes const tiny(6, 'b');       // too small for any attempt: raw
    Bytes const seven(7, 'c');      // smallest RLE block
    // Flushing after each part closes its block. Without that, the short parts would be gathered
    // into a shared block and the sizes under test would never occur.
    for (const Bytes* part : {&first, &second, &tiny, &seven}) {
        VORN_InputRange ip{part->data(), part->size(), 0};
        ASSERT_EQ(VORN_compressStream2(cctx, &op, &ip, directiveFlush), 0u);
    }
    VORN_InputRange none{nullptr, 0, 0};
    ASSERT_EQ(VORN_compressStream2(cctx, &op, &none, directiveEnd), 0u);
    out.resize(op.pos);
    auto const w = vorn::test::walkFrame(out);
    ASSERT_TRUE(w.ok);
    // Four flushed parts plus the closing block.
    ASSERT_EQ(w.blocks.size(), 5u);
    EXPECT_NE(w.blocks[0].type, 1u);
    // The second block on the wire: header 02 20 00 (RLE, 1024, not last) and the byte.
    size_t const at = w.blocks[1].offset;
    EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 4), (Bytes{0x02, 0x20, 0x00, 'a'}));
    EXPECT_EQ(w.blocks[2].type, 0u);
    EXPECT_EQ(w.blocks[2].size, 6u);
    EXPECT_EQ(w.blocks[3].type, 1u);
    EXPECT_EQ(w.blocks[3].size, 7u);
    // The frame ends with an empty last raw block, since flushes left no last block.
    EXPECT_TRUE(w.blocks[4].last);
    EXPECT_EQ(w.blocks[4].size, 0u);
    Bytes expect = first;
    for (const Bytes* part : {&second, &tiny, &seven}) expect.insert(expect.end(), part->begin(), part->end());
    EXPECT_EQ(decodeWhole(out, expect.size()), expect);  // the first block may be compressed
    VORN_CCtx_free(cctx);
}

// With 1024-byte blocks, 2048 equal bytes make two blocks, and the second is both RLE and last:
// 1024 << 3 | 1 << 1 | 1 = 0x2003. Comparing up to the end of the frame also shows that no extra
// empty block is added when real data ends the frame.
TEST(FrameWrite, LastRleBlockCarriesLastBit) {
    Bytes src(2048, 'z');
    Bytes const frame = compressAll(src, {.windowLog = 10});
    auto const w = vorn::test::walkFrame(frame);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.blocks.size(), 2u);
    size_t const at = w.blocks[1].offset;
    EXPECT_EQ(Bytes(frame.begin() + at, frame.end()), (Bytes{0x03, 0x20, 0x00, 'z'}));
    EXPECT_EQ(decodeWhole(frame, src.size()), src);
}

// ----------------------------------------------------------------- block writer directly

class BlockWriter : public ::testing::Test {
protected:
    // Each test gets its own context with no frame begun, which the wrong-stage test depends on.
    void SetUp() override { cctx = VORN_CCtx_create(); }
    void TearDown() override { VORN_CCtx_free(cctx); }
    // Starts a frame on the fixture's context and returns the library's result, 0 on success. The
    // parameters are first resolved for the pledged size, then the window log is overwritten, so
    // this order must stay or resolving would replace the requested window. Every call resets
    // params to the defaults, and beginning again also restarts a context whose previous frame
    // failed or was left unfinished.
    size_t begin(uint64_t pledged, unsigned windowLog = 17) {
        params = VORN_RequestedParams_default();
        params.levelParams = VORN_resolveParams(&params, pledged, 0);
        params.levelParams.windowLog = windowLog;
        return VORN_frameBegin(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &params, pledged, false);
    }
    VORN_CCtx* cctx = nullptr;
    VORN_RequestedParams params{};
};

// Both framed and unframed blocks are refused, as is ending a frame, until a begin has succeeded.
TEST_F(BlockWriter, RefusesWorkBeforeAFrameBegins) {
    uint8_t buf[64];
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, "abc", 3, true, false), VORN_ERROR(errWrongStage));
    EXPECT_EQ(VORN_frameEnd(cctx, buf, sizeof buf, nullptr, 0), VORN_ERROR(errWrongStage));
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, "abc", 3, false, false), VORN_ERROR(errWrongStage));
}

// Beginning a frame produces no output; the header is written by the first chunk, even an empty
// one, and just once. The later room tests use this to get the header out of the way before
// measuring the room a block needs.
TEST_F(BlockWriter, EmptyChunkWritesOnlyTheHeader) {
    ASSERT_EQ(begin(contentSizeUnknown), 0u);
    uint8_t buf[64];
    size_t const n = VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false);
    EXPECT_EQ(n, 6u);  // magic, descriptor, window byte
    // A second empty chunk writes nothing more.
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 0u);
    EXPECT_EQ(VORN_frameEnd(cctx, buf, sizeof buf, nullptr, 0), 3u);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x01, 0x00, 0x00}));
    // The frame is closed: the block writer refuses until the next begin.
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, "x", 1, true, false), VORN_ERROR(errWrongStage));
}

// Each refusal is followed by a new begin, so every limit is tested from the same starting state.
TEST_F(BlockWriter, RoomChecks) {
    Bytes const src = randomBytes(100, 9);
    uint8_t buf[256];
    // Header needs 18 bytes of room.
    ASSERT_EQ(begin(100), 0u);
    EXPECT_EQ(VORN_frameContinue(cctx, buf, 17, src.data(), src.size(), true, true), VORN_ERROR(errDestinationTooSmall));
    // A raw block needs its size plus 3.
    ASSERT_EQ(begin(100), 0u);
    size_t const h = VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false);
    ASSERT_EQ(h, 6u);
    // A raw block of 100 bytes needs 103 with its header, so 102 is refused here and 103 is
    // accepted below. The header has already been written and does not count.
    EXPECT_EQ(VORN_frameContinue(cctx, buf, 102, src.data(), src.size(), true, true),
              VORN_ERROR(errDestinationTooSmall));
    ASSERT_EQ(begin(100), 0u);
    ASSERT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 6u);
    EXPECT_EQ(VORN_frameContinue(cctx, buf, 103, src.data(), src.size(), true, true), 103u);
    // Fewer than 6 bytes before a block.
    ASSERT_EQ(begin(100), 0u);
    ASSERT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 6u);
    // One raw byte would need just 1 + 3 = 4 bytes, so room for 5 is refused by the fixed minimum
    // of 6 and not by the block's own size.
    EXPECT_EQ(VORN_frameContinue(cctx, buf, 5, src.data(), 1, true, false), VORN_ERROR(errDestinationTooSmall));
}

// Ending an empty frame with a checksum takes a 3-byte empty last block and 4 checksum bytes. Room
// for 3 holds the block alone and 6 is one short of both, so 7 is the first size that works.
TEST_F(BlockWriter, EndBlockAndChecksumRoom) {
    uint8_t buf[64];
    // Builds the parameters by hand because begin() resets them to the defaults and would drop the
    // checksum flag.
    params = VORN_RequestedParams_default();
    params.frameFlags.checksumFlag = 1;
    params.levelParams = VORN_resolveParams(&params, 0, 0);
    ASSERT_EQ(VORN_frameBegin(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &params, 0, false), 0u);
    ASSERT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 6u);
    EXPECT_EQ(VORN_frameEnd(cctx, buf, 3, nullptr, 0), VORN_ERROR(errDestinationTooSmall));
    ASSERT_EQ(VORN_frameBegin(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &params, 0, false), 0u);
    ASSERT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 6u);
    EXPECT_EQ(VORN_frameEnd(cctx, buf, 6, nullptr, 0), VORN_ERROR(errDestinationTooSmall));
    ASSERT_EQ(VORN_frameBegin(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &params, 0, false), 0u);
    ASSERT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, nullptr, 0, true, false), 6u);
    EXPECT_EQ(VORN_frameEnd(cctx, buf, 7, nullptr, 0), 7u);
}

// Too much input is detected as soon as a chunk goes over the pledge, while too little can be
// known only when the frame ends. The context is reused after each error by beginning a new frame.
TEST_F(BlockWriter, PledgeEnforcedAfterEachChunkAndAtEnd) {
    Bytes const src = randomBytes(1001, 5);
    uint8_t buf[4096];
    // One byte more than pledged fails on the chunk that carries it.
    ASSERT_EQ(begin(1000), 0u);
    ASSERT_FALSE(VORN_isErrorResult(VORN_frameContinue(cctx, buf, sizeof buf, src.data(), 1000, true, false)));
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, src.data() + 1000, 1, true, false),
              VORN_ERROR(errSourceSizeWrong));
    // One byte less fails at the end.
    ASSERT_EQ(begin(1000), 0u);
    ASSERT_FALSE(VORN_isErrorResult(VORN_frameContinue(cctx, buf, sizeof buf, src.data(), 999, true, false)));
    EXPECT_EQ(VORN_frameEnd(cctx, buf, sizeof buf, nullptr, 0), VORN_ERROR(errSourceSizeWrong));
    // Exactly the pledge succeeds.
    ASSERT_EQ(begin(1000), 0u);
    ASSERT_FALSE(VORN_isErrorResult(VORN_frameContinue(cctx, buf, sizeof buf, src.data(), 999, true, false)));
    // The end call may bring the last piece of content itself; its one byte counts towards the
    // pledge, 999 + 1 = 1000.
    EXPECT_FALSE(VORN_isErrorResult(VORN_frameEnd(cctx, buf, sizeof buf, src.data() + 999, 1)));
}

TEST_F(BlockWriter, UnframedBlockHasNoHeader) {
    ASSERT_EQ(begin(1000), 0u);
    Bytes const src = randomBytes(1000, 11);
    uint8_t buf[2048];
    std::memset(buf, 0xEE, sizeof buf);
    // Not compressible and unframed: the result is 0 (no frame header, no block header);
    // the block coder may have used the buffer as scratch before deciding to store raw.
    EXPECT_EQ(VORN_frameContinue(cctx, buf, sizeof buf, src.data(), src.size(), false, false), 0u);
}

TEST(FrameBeginChecked, RefusesOutOfBoundsLevelParams) {
    VORN_CCtx* cctx = VORN_CCtx_create();
    VORN_RequestedParams p = VORN_RequestedParams_default();
    // Resolving first gives a complete valid set. Each bad copy then changes one field, so the
    // refusal can be tied to that field.
    p.levelParams = VORN_resolveParams(&p, 1000, 0);
    VORN_RequestedParams bad = p;
    bad.levelParams.windowLog = 31;
    EXPECT_EQ(VORN_frameBeginChecked(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &bad, 1000, false),
              VORN_ERROR(errParameterOutOfBound));
    bad = p;
    bad.levelParams.strategy = 10;
    EXPECT_EQ(VORN_frameBeginChecked(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &bad, 1000, false),
              VORN_ERROR(errParameterOutOfBound));
    // The unchanged set is accepted on the same context, so the earlier refusals did not leave it
    // unusable.
    EXPECT_EQ(VORN_frameBeginChecked(cctx, nullptr, 0, vorn::dictContentAuto, nullptr, &p, 1000, false), 0u);
    VORN_CCtx_free(cctx);
}

// The expected values follow n + n / 256, plus (131072 - n) / 2048 for sources below 128 KiB. For
// 2048 that is 2048 + 8 + 63, and for 0 it is 64. At 131071 the extra part has already rounded
// down to 0, so the cases on both sides of 131072 check that the two branches meet.
TEST(MaxCompressedSize, Formula) {
    struct { size_t n, bound; } const cases[] = {
        {0, 64}, {1, 64}, {2048, 2048 + 8 + 63}, {131071, 131071 + 511}, {131072, 131584}, {1000000, 1000000 + 3906},
    };
    for (auto const& c : cases) EXPECT_EQ(VORN_maxCompressedSize(c.n), c.bound) << c.n;
}

}  // namespace
