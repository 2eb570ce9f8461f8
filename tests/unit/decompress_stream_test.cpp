// decompress_stream_test - the streaming decoder and its whole-frame shortcut on hand-built frames.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/error_private.h"
#include "decompress/decompress_context.h"
#include "support/frame_builder.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Makes the macro's value a size_t constant, so expected codes compare directly with what the
// decoder returns.
constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

// Lets the smart pointer release the context even when a failed ASSERT leaves a test early.
struct DStreamDeleter {
    void operator()(VORN_DStream* ds) const { VORN_freeDStream(ds); }
};
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

// EXPECT is used because ASSERT works only in functions returning void. After a failure the null
// pointer still reaches the caller.
DStreamPtr newStream() {
    DStreamPtr ds(VORN_newDStream());
    EXPECT_NE(ds, nullptr);
    return ds;
}

// Outcome of decoding a whole stream.
struct Decoded {
    size_t result;  // 0 or the first error
    Bytes output;
    std::vector<size_t> hints;  // every result returned, in order
};

// Feeds `in` in pieces of inChunk bytes and offers output in pieces of
// outChunk bytes, until all input is consumed and the last call returned 0.
Decoded decodeChunked(VORN_DStream* ds, const Bytes& in, size_t inChunk, size_t outChunk) {
    Decoded d{0, {}, {}};
    // The spare byte keeps the vector non-empty, so out.data() points at storage even when
    // outChunk is 0.
    Bytes out(outChunk + 1);
    size_t inPos = 0;
    size_t calls = 0;
    // Apart from the call cap, the loop ends on an error, on a 0 with the input used up, or when
    // the decoder asks for bytes past the end. Unread bytes of a piece are offered again in the
    // next one.
    for (;;) {
        // Reaching the cap leaves result at 0, so the test fails through ADD_FAILURE and not
        // through the result.
        if (++calls > 100000000) { ADD_FAILURE() << "decoder does not terminate"; break; }
        size_t const inEnd = std::min(in.size(), inPos + inChunk);
        // The piece handed over starts at the first unconsumed byte.
        VORN_InputRange input{in.data() + inPos, inEnd - inPos, 0};
        VORN_OutputRange output{out.data(), outChunk, 0};
        size_t const r = VORN_decodeStream(ds, &output, &input);
        d.hints.push_back(r);
        // The error is already in the hint list, but output written by the failing call is not
        // collected.
        if (isError(r)) { d.result = r; break; }
        EXPECT_LE(input.pos, input.size);
        EXPECT_LE(output.pos, output.size);
        d.output.insert(d.output.end(), out.begin(), out.begin() + output.pos);
        inPos += input.pos;
        // A 0 marks the end of one frame. If input remains, the loop goes on with the next frame
        // on the same context.
        if (r == 0 && inPos == in.size()) break;
        // Stops only when an empty piece yields no output, so content still waiting inside the
        // decoder is drained first. For example, the hello frame cut after its 6-byte header
        // returns 3, then 3 again for the empty piece, and the loop stops here.
        if (r != 0 && inPos == in.size() && output.pos == 0 && input.pos == 0 && input.size == 0) {
            // Here the result is a hint rather than an error code. It is nonzero, so a comparison
            // with 0 still fails for a truncated stream.
            d.result = r;  // wants input that does not exist
            break;
        }
    }
    return d;
}

// Uses a fresh context per run, so neither a failed frame nor a changed limit carries over to the
// next run.
Decoded decodeChunked(const Bytes& in, size_t inChunk, size_t outChunk) {
    DStreamPtr ds = newStream();
    return decodeChunked(ds.get(), in, inChunk, outChunk);
}

// The hello frame: single segment, content size 5, checksum, one raw last block.
const Bytes kHelloFrame = {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x05, 0x29, 0x00, 0x00,
                           0x68, 0x65, 0x6C, 0x6C, 0x6F, 0xA3, 0x6D, 0x9F, 0x88};

// ------------------------------------------------------------- worked examples

TEST(DecodeStream, HelloFrameOneBytePerCallGivesTheHints) {
    DStreamPtr ds = newStream();
    // The hint is the number of bytes still wanted for the current step. The first step is 9
    // bytes, a 6-byte frame header plus a 3-byte block header, so one byte leaves 8. Byte 9
    // completes it and asks for the 5 content bytes, byte 14 asks for the 4 checksum bytes, and
    // byte 18 ends the frame with 0.
    std::vector<size_t> const expected = {8, 7, 6, 5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 4, 3, 2, 1, 0};
    uint8_t out[16];
    std::string produced;
    for (size_t i = 0; i < kHelloFrame.size(); ++i) {
        VORN_InputRange input{&kHelloFrame[i], 1, 0};
        VORN_OutputRange output{out, sizeof out, 0};
        size_t const r = VORN_decodeStream(ds.get(), &output, &input);
        EXPECT_EQ(r, expected[i]) << "call " << i + 1;
        EXPECT_EQ(input.pos, 1u) << "call " << i + 1;
        // A raw block fed in pieces comes out when its last byte arrives: the fourteenth call (i
        // == 13) delivers all five bytes at once.
        EXPECT_EQ(output.pos, i == 13 ? 5u : 0u) << "call " << i + 1;
        produced.append(reinterpret_cast<char*>(out), output.pos);
    }
    EXPECT_EQ(produced, "hello");
}

TEST(DecodeStream, HelloFrameWholeDecodesInOneCall) {
    DStreamPtr ds = newStream();
    // Exactly the recorded content size, with no byte to spare.
    uint8_t out[5];
    VORN_InputRange input{kHelloFrame.data(), kHelloFrame.size(), 0};
    VORN_OutputRange output{out, sizeof out, 0};
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
    EXPECT_EQ(input.pos, kHelloFrame.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), output.pos), "hello");
}

// The context is allocated zeroed and by hand; its literal buffer asks for 64-byte alignment,
// which the wide copies rely on. Several live contexts at once, so they are not all the same block.
TEST(DecodeStream, NewContextsAreAlignedForTheLiteralBufferAndDecode) {
    std::vector<DStreamPtr> live;
    for (int i = 0; i < 8; ++i) {
        live.push_back(newStream());
        VORN_DStream* const ds = live.back().get();
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ds) % alignof(VORN_DCtx_s), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ds->block.literalBuffer) % 64, 0u);
        uint8_t out[5];
        VORN_InputRange input{kHelloFrame.data(), kHelloFrame.size(), 0};
        VORN_OutputRange output{out, sizeof out, 0};
        EXPECT_EQ(VORN_decodeStream(ds, &output, &input), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), output.pos), "hello");
    }
}

TEST(DecodeStream, EmptyInputAtStartAsksForNineForever) {
    DStreamPtr ds = newStream();
    // Forty calls are well past the sixteen that end a stall inside a frame, so waiting before the
    // first byte of a frame is not counted as one.
    for (int i = 0; i < 40; ++i) {
        VORN_InputRange input{nullptr, 0, 0};
        VORN_OutputRange output{nullptr, 0, 0};
        ASSERT_EQ(VORN_decodeStream(ds.get(), &output, &input), 9u) << i;
    }
    // The context is still usable.
    EXPECT_EQ(decodeChunked(ds.get(), kHelloFrame, 100, 100).output, bytesOf("hello"));
}

TEST(DecodeStream, OutputTooSmallHoldsBackOneInputByte) {
    // The hello frame without checksum: 14 bytes.
    Bytes const frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x05, 0x29, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'};
    DStreamPtr ds = newStream();
    uint8_t out[8];
    VORN_InputRange input{frame.data(), frame.size(), 0};
    // Room for three of the five content bytes, so the frame cannot finish in this call.
    VORN_OutputRange output{out, 3, 0};
    // A 0 would claim that the frame is complete while "lo" is still owed. The 1 matches the
    // single input byte left unread, which gives the caller a reason to call again.
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 1u);
    EXPECT_EQ(input.pos, 13u);
    EXPECT_EQ(output.pos, 3u);
    // Only the output range is replaced. The input range keeps its position of 13, and the new
    // output position counts from 0, so it ends at 2.
    output = VORN_OutputRange{out + 3, 5, 0};
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
    EXPECT_EQ(input.pos, 14u);
    EXPECT_EQ(output.pos, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "hello");
    // The next frame starts cleanly.
    EXPECT_EQ(decodeChunked(ds.get(), kHelloFrame, 100, 100).output, bytesOf("hello"));
}

TEST(DecodeStream, SkippableFrameIsConsumedWithoutOutput) {
    // Four magic bytes, a little-endian length of 4 and four payload bytes make 12, which is where
    // the first call has to stop.
    Bytes const stream = concat({{0x50, 0x2A, 0x4D, 0x18, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x64}, kHelloFrame});
    DStreamPtr ds = newStream();
    uint8_t out[16];
    VORN_InputRange input{stream.data(), stream.size(), 0};
    VORN_OutputRange output{out, sizeof out, 0};
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
    EXPECT_EQ(input.pos, 12u);
    EXPECT_EQ(output.pos, 0u);
    // The same input range continues at byte 12, where the hello frame begins.
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
    EXPECT_EQ(input.pos, stream.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), output.pos), "hello");
}

TEST(DecodeStream, EachCallEndsAtAFrameBoundary) {
    // This frame records no content size, unlike the hello frame before it, so the pair covers
    // both header kinds. Its blocks join to "wor" + "lll" + "d".
    Bytes const second = FrameBuilder({.checksum = true}).raw("wor").rle('l', 3).raw("d", true).build();
    Bytes const stream = concat({kHelloFrame, second});
    for (size_t room : {size_t(5), size_t(100)}) {  // without and with the shortcut
        DStreamPtr ds = newStream();
        uint8_t out[100];
        VORN_InputRange input{stream.data(), stream.size(), 0};
        VORN_OutputRange output{out, room, 0};
        EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
        // The second frame is already in the input, yet the call stops after the first frame's 18
        // bytes, even when output room is left.
        EXPECT_EQ(input.pos, kHelloFrame.size());
        EXPECT_EQ(output.pos, 5u);
        // Output starts over at the buffer's beginning, so only the second frame's text is
        // compared below.
        output = VORN_OutputRange{out, sizeof out, 0};
        EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), 0u);
        EXPECT_EQ(input.pos, stream.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), output.pos), "worllld");
    }
    // Concatenated frames with a skippable one between them, in every chunking.
    Bytes const three = concat({kHelloFrame, skippableFrame(bytesOf("ignored"), 0xF), second});
    for (size_t inChunk : {1, 2, 7, 1000})
        for (size_t outChunk : {1, 3, 1000}) {
            Decoded const d = decodeChunked(three, inChunk, outChunk);
            EXPECT_EQ(d.result, 0u) << inChunk << "/" << outChunk;
            EXPECT_EQ(d.output, bytesOf("helloworllld")) << inChunk << "/" << outChunk;
        }
}

TEST(DecodeStream, StallEndsAfterSixteenCallsWithoutProgress) {
    // Output full: the block is decoded but cannot leave the ring.
    Bytes const frame = FrameBuilder().raw("abcdef").raw("gh", true).build();
    {
        DStreamPtr ds = newStream();
        uint8_t out[1];
        VORN_InputRange input{frame.data(), frame.size(), 0};
        // A zero-sized output lets input be taken in but no content leave.
        VORN_OutputRange output{out, 0, 0};
        size_t const first = VORN_decodeStream(ds.get(), &output, &input);  // header and blocks move input
        ASSERT_FALSE(isError(first));
        // The first call moved input and does not count. These fifteen calls without progress are
        // tolerated, and the sixteenth, below, is the error.
        for (int i = 0; i < 15; ++i) ASSERT_FALSE(isError(VORN_decodeStream(ds.get(), &output, &input))) << i;
        // The error names the side that is blocked: the destination here, the source in the block
        // below.
        EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), err(errDestinationTooSmall));
    }
    // Input exhausted after the header: the hint comes back fifteen times.
    {
        DStreamPtr ds = newStream();
        // Six bytes are the magic, the frame descriptor and the window descriptor, so the decoder
        // next wants a 3-byte block header.
        Bytes const header(frame.begin(), frame.begin() + 6);
        uint8_t out[16];
        VORN_InputRange input{header.data(), header.size(), 0};
        VORN_OutputRange output{out, sizeof out, 0};
        ASSERT_EQ(VORN_decodeStream(ds.get(), &output, &input), 3u);
        for (int i = 0; i < 15; ++i) {
            VORN_InputRange none{nullptr, 0, 0};
            ASSERT_EQ(VORN_decodeStream(ds.get(), &output, &none), 3u) << i;
        }
        VORN_InputRange none{nullptr, 0, 0};
        EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &none), err(errSourceSizeWrong));
    }
}

TEST(DecodeStream, BadPositionsAreRefused) {
    DStreamPtr ds = newStream();
    uint8_t buf[4] = {};
    // Position 5 lies beyond the size of 4, so no byte may be read.
    VORN_InputRange input{buf, 4, 5};
    VORN_OutputRange output{buf, 4, 0};
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), err(errSourceSizeWrong));
    // The input range is made valid again, so the second refusal can come only from the output
    // position.
    input.pos = 0;
    output.pos = 5;
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &input), err(errDestinationTooSmall));
}

// --------------------------------------------------------------- window limit

TEST(DecodeStream, WindowLimit) {
    // 2 MiB window, 300 bytes of content, with a limit of 1 MiB.
    FrameBuilder fb({.contentSize = 300, .windowDescriptor = 0x58});
    Bytes const frame = fb.rle('w', 300, true).build();
    {
        DStreamPtr ds = newStream();
        // The limit is set before the first byte of a frame, since the setter is refused once a
        // frame has begun.
        ASSERT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1u << 20), 0u);
        // With one byte per call the complete frame is never in a single input range, so the
        // shortcut cannot apply and the window limit does.
        EXPECT_EQ(decodeChunked(ds.get(), frame, 1, 1000).result, err(errWindowTooLarge));
    }
    {
        // The whole frame and room for its content: the shortcut needs no window.
        DStreamPtr ds = newStream();
        ASSERT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1u << 20), 0u);
        // Exactly 300 bytes of room suffice for the shortcut, although the announced window is
        // twice the limit.
        Decoded const d = decodeChunked(ds.get(), frame, frame.size(), 300);
        EXPECT_EQ(d.result, 0u);
        EXPECT_EQ(d.output, fb.content());
    }
    {
        // Unknown content size: no shortcut, refused.
        Bytes const unknown = FrameBuilder({.windowDescriptor = 0x58}).rle('w', 300, true).build();
        DStreamPtr ds = newStream();
        ASSERT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1u << 20), 0u);
        // The complete frame and ample room are offered, but without a recorded size the decoder
        // cannot know beforehand that the content fits.
        EXPECT_EQ(decodeChunked(ds.get(), unknown, unknown.size(), 1000).result, err(errWindowTooLarge));
    }
}

TEST(DecodeStream, SetMaxWindowSizeBoundsAndStage) {
    DStreamPtr ds = newStream();
    // Both bounds are inclusive: 1024 and 2^30 are accepted, one less and one more are refused.
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1023), err(errParameterOutOfBound));
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1073741825), err(errParameterOutOfBound));
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1024), 0u);
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1073741824), 0u);
    // During a frame.
    VORN_InputRange input{kHelloFrame.data(), 10, 0};
    uint8_t out[8];
    VORN_OutputRange output{out, sizeof out, 0};
    // Ten bytes are the 6-byte header, the 3-byte block header and one of five content bytes, so
    // the context stops inside a block.
    ASSERT_FALSE(isError(VORN_decodeStream(ds.get(), &output, &input)));
    // The value 4096 lies within the bounds, so this refusal depends on the stage alone.
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 4096), err(errWrongStage));
    EXPECT_EQ(VORN_DCtx_loadDictionary(ds.get(), "dict", 4), err(errWrongStage));
    // A reset puts the default limit back: a 2^27-byte window is accepted again.
    EXPECT_EQ(VORN_DCtx_reset(ds.get()), 0u);
    // The call refused in mid-frame now succeeds, because the reset abandoned the unfinished
    // frame.
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 4096), 0u);
}

TEST(DecodeStream, HugeAnnouncedWindowIsRefusedWithoutAllocating) {
    // Window descriptor 0xA7: 0x78000000 bytes, above the default limit.
    Bytes const frame = FrameBuilder({.windowDescriptor = 0xA7}).rle('x', 10, true).build();
    DStreamPtr ds = newStream();
    // The frame has no recorded size, so handing it over whole does not avoid the window check.
    // Its content is only 10 bytes; the announced window decides.
    EXPECT_EQ(decodeChunked(ds.get(), frame, frame.size(), 100).result, err(errWindowTooLarge));
    // With the limit raised to 2^30 it is still too large (0x78000000 > 2^30).
    DStreamPtr ds2 = newStream();
    // 2^30 is the largest limit the setter accepts, so no setting admits this frame.
    ASSERT_EQ(VORN_DCtx_setMaxWindowSize(ds2.get(), 1u << 30), 0u);
    EXPECT_EQ(decodeChunked(ds2.get(), frame, frame.size(), 100).result, err(errWindowTooLarge));
}

// ------------------------------------------------------------ failure table

struct FailureCase {
    const char* name;
    Bytes frame;
    size_t piecewise;  // fed one byte per call, 1000 bytes of output per call
    size_t shortcut;   // given whole with room for outRoom bytes
    // The room can change the error: 301 bytes for a recorded 300 give corrupt data with room for
    // 1000, but a too small destination with room for exactly 300.
    size_t outRoom = 1000;
};

TEST(DecodeStream, FailuresThroughBothPaths) {
    Bytes const bigRaw(2000, 'r');
    Bytes const big131072(131072, 'c');
    const FailureCase cases[] = {
        {"unknown magic", {0x27, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00},
         err(errUnknownFrame), err(errUnknownFrame)},
        {"reserved descriptor bit",
         FrameBuilder({.contentSize = 1, .singleSegment = true, .extraDescriptorBits = 0x08}).raw("a", true).build(),
         err(errFrameParameterUnsupported), err(errFrameParameterUnsupported)},
        {"reserved block type", FrameBuilder({.contentSize = 3}).block(3, 0, true).build(),
         err(errCorruptData), err(errCorruptData)},
        {"raw block above the 1 KiB window: shortcut skips the check",
         FrameBuilder({.contentSize = 2000, .windowDescriptor = 0x00}).raw(bigRaw, true).build(), err(errCorruptData),
         0, 2000},
        {"RLE block where the maximum block size is 0",
         FrameBuilder({.contentSize = 0, .singleSegment = true}).rle('a', 0, true).build(), err(errCorruptData),
         err(errCorruptData), 1000},
        {"content shorter than recorded", FrameBuilder({.contentSize = 6}).raw("hello", true).build(),
         err(errCorruptData), err(errCorruptData)},
        {"content longer than recorded", FrameBuilder({.contentSize = 300}).rle('x', 301, true).build(),
         err(errDestinationTooSmall), err(errCorruptData)},
        {"content longer than recorded, exact room", FrameBuilder({.contentSize = 300}).rle('x', 301, true).build(),
         err(errDestinationTooSmall), err(errDestinationTooSmall), 300},
        {"content shorter than recorded, empty last block",
         FrameBuilder({.contentSize = 4}).raw("abc").raw("", true).build(), err(errCorruptData), err(errCorruptData)},
        {"checksum mismatch",
         FrameBuilder({.contentSize = 5, .singleSegment = true, .checksum = true}).raw("hello", true).build(0x12345678),
         err(errChecksumMismatch), err(errChecksumMismatch)},
        {"compressed block of 1 byte", FrameBuilder({.contentSize = 3}).block(2, 1, true, {0}).build(),
         err(errCorruptData), err(errCorruptData)},
        {"compressed block of 2 bytes", FrameBuilder({.contentSize = 3}).block(2, 2, true, {0, 0}).build(),
         err(errCorruptData), err(errCorruptData)},
        {"compressed block of 131072 bytes",
         FrameBuilder({.contentSize = 300, .windowDescriptor = 0x60}).compressed(big131072, {}, true).build(),
         err(errSourceSizeWrong), err(errSourceSizeWrong)},
        {"compressed block above the window", FrameBuilder({.contentSize = 300, .windowDescriptor = 0x00})
                                                  .compressed(Bytes(1025, 0), {}, true).build(),
         err(errCorruptData), err(errSourceSizeWrong)},  // the shortcut leaves it to the block decoder
        {"empty last compressed block: accepted piecewise, refused whole",
         FrameBuilder({.contentSize = 3}).raw("abc").block(2, 0, true).build(), 0, err(errCorruptData)},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeChunked(c.frame, 1, 1000).result, c.piecewise);
        EXPECT_EQ(decodeChunked(c.frame, c.frame.size(), c.outRoom).result, c.shortcut);
    }
}

TEST(DecodeStream, NullDestinationForABlockWithOutput) {
    // Drive the frame-step machine to the content of a raw block, then hand it no buffer.
    Bytes const frame = FrameBuilder({.contentSize = 5, .singleSegment = true}).raw("hello", true).build();
    DStreamPtr ds = newStream();
    VORN_InputRange input{frame.data(), 9, 0};  // header + block header
    VORN_OutputRange output{nullptr, 0, 0};
    // A null output is accepted while only headers are read. The 5 is the size of the raw block's
    // content, due next.
    ASSERT_EQ(VORN_decodeStream(ds.get(), &output, &input), 5u);
    EXPECT_EQ(VORN_decodeContinue(ds.get(), nullptr, 0, frame.data() + 9, 5), err(errNullDestination));
    // Both the size and the destination are wrong in this call, and the size is what gets
    // reported.
    EXPECT_EQ(VORN_decodeContinue(ds.get(), nullptr, 0, frame.data() + 9, 4), err(errSourceSizeWrong));
}

TEST(DecodeStream, TruncatedStreamsFailInOneShot) {
    Bytes const frame = FrameBuilder({.checksum = true}).raw("abc").rle('z', 10).raw("de", true).build();
    uint8_t out[64];
    // Tries each proper prefix, including cuts at block boundaries. It starts at 1 because empty
    // input is valid and yields 0, as checked below.
    for (size_t cut = 1; cut < frame.size(); ++cut)
        EXPECT_EQ(VORN_decompress(out, sizeof out, frame.data(), cut), err(errSourceSizeWrong)) << cut;
    EXPECT_EQ(VORN_decompress(out, sizeof out, frame.data(), frame.size()), 15u);
    // One byte less than the content of 3 + 10 + 2 = 15 bytes.
    EXPECT_EQ(VORN_decompress(out, 14, frame.data(), frame.size()), err(errDestinationTooSmall));
    EXPECT_EQ(VORN_decompress(out, sizeof out, nullptr, 0), 0u);
}

// ------------------------------------------------------- chunking equivalence

TEST(DecodeStream, AnyChunkingGivesTheSameOutput) {
    // Several windows and block mixes, with and without recorded size/checksum.
    std::mt19937 rng(11);
    // Keeps the low 8 bits of each draw. The generator's seed is fixed, so a failing combination
    // can be repeated.
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    std::vector<FrameBuilder> frames;
    frames.push_back(FrameBuilder({.windowDescriptor = 0x00, .checksum = true}));  // 1 KiB window, ring wraps
    frames.push_back(FrameBuilder({.contentSize = 7325, .checksum = true}));
    // Exponent 1 and mantissa 0 give 2^11 = 2048 bytes, so the same blocks wrap at other places
    // than in the first frame.
    frames.push_back(FrameBuilder({.windowDescriptor = 0x08}));  // 1 KiB + 128
    for (FrameBuilder& f : frames) {
        // No block exceeds 1024 bytes, the limit set by the smallest window. The sizes add up to
        // 7325, the size recorded in the second frame; changing a block means changing that number
        // too.
        f.raw(randomBytes(1000)).rle(7, 1024).raw(randomBytes(77)).rle(1, 1000).rle(2, 1000).raw(randomBytes(1024));
        f.rle(3, 1000).rle(4, 1000).raw(randomBytes(200)).raw("", true);
    }
    for (const FrameBuilder& f : frames) {
        Bytes const frame = f.build();
        // The largest chunks hold the complete frame and its content, which opens the shortcut for
        // the frame with a recorded size. The other two take the streaming path throughout.
        for (size_t inChunk : {1, 2, 3, 5, 64, 1000, 100000})
            for (size_t outChunk : {1, 7, 512, 100000}) {
                Decoded const d = decodeChunked(frame, inChunk, outChunk);
                ASSERT_EQ(d.result, 0u) << inChunk << "/" << outChunk;
                ASSERT_EQ(d.output, f.content()) << inChunk << "/" << outChunk;
            }
    }
}

TEST(DecodeStream, EmptyFrames) {
    // An empty frame with checksum: the checksum of no bytes is 99 E9 D8 51.
    Bytes const empty = {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51};
    for (size_t chunk : {1, 100}) {
        Decoded const d = decodeChunked(empty, chunk, 10);
        EXPECT_EQ(d.result, 0u);
        EXPECT_TRUE(d.output.empty());
    }
    // An array of length zero is not allowed in C++, so one byte supplies a valid pointer while
    // the capacity passed below is 0.
    uint8_t out[1];
    EXPECT_EQ(VORN_decompress(out, 0, empty.data(), empty.size()), 0u);
    EXPECT_EQ(VORN_totalContentSize(empty.data(), empty.size()), 0u);
}

// ------------------------------------------------------------ memory bound

// Peak resident set in bytes.
size_t peakRss() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process and does not
    // fall when memory is freed, so a difference of two readings shows only growth beyond the
    // earlier peak.
    return size_t(u.ru_maxrss) * 1024;
}

// MEMORY BOUND (not a timing test): streams about 2 GB of content, made of RLE
// blocks in one frame of unknown size, through a small input and output
// buffer. The frame is generated on the fly; the output is discarded. Peak
// memory must stay near window + block + buffers, independent of the 2 GB.
TEST(DecodeStreamMemory, TwoGigabytesOfRleBlocksInBoundedMemory) {
    constexpr uint64_t kTotal = uint64_t(2) << 30;
    constexpr uint32_t kRun = 131072;
    DStreamPtr ds = newStream();
    Bytes const header = frameHeader({.windowDescriptor = 0x50, .checksum = true});  // 1 MiB window
    QK64_State expectedHash;
    QK64_reset(&expectedHash, 0);

    // Read before the buffers below exist, so their roughly 200 KiB count towards the growth.
    size_t const before = peakRss();
    std::vector<uint8_t> in(4096);
    std::vector<uint8_t> out(65536);
    std::vector<uint8_t> runBuf(kRun);
    uint64_t blocksWritten = 0, produced = 0;
    // 2^31 / 2^17 = 16384 blocks. At 4 bytes per block, the 2 GiB of content needs only about 64
    // KiB of input.
    uint64_t const blockCount = kTotal / kRun;
    size_t inFill = 0;
    std::memcpy(in.data(), header.data(), header.size());
    inFill = header.size();
    bool checksumWritten = false;
    size_t result = 1;
    while (result != 0) {
        // Top up the input with further blocks (and the checksum at the end).
        while (inFill + 4 <= in.size() && blocksWritten < blockCount) {
            bool const last = blocksWritten + 1 == blockCount;
            // Neighbouring runs get different bytes, for example 0, 37, 74, so a run that is lost
            // or out of order changes the content's checksum.
            uint8_t const byte = uint8_t(blocksWritten * 37);
            // Type 1 is an RLE block: its header carries the length of the run, and the single
            // byte written after it is the value to repeat.
            Bytes const bh = blockHeaderBytes(1, kRun, last);
            std::memcpy(in.data() + inFill, bh.data(), 3);
            in[inFill + 3] = byte;
            inFill += 4;
            std::memset(runBuf.data(), byte, kRun);
            // The expected hash is built from the generated runs, not from decoder output, so the
            // two stay independent.
            QK64_update(&expectedHash, runBuf.data(), kRun);
            ++blocksWritten;
        }
        // The checksum follows the last block once. If fewer than 4 bytes are free, it waits for a
        // later round, after the decoder has consumed input.
        if (blocksWritten == blockCount && !checksumWritten && inFill + 4 <= in.size()) {
            uint32_t const c = uint32_t(QK64_digest(&expectedHash));
            std::memcpy(in.data() + inFill, &c, 4);
            inFill += 4;
            checksumWritten = true;
        }
        VORN_InputRange input{in.data(), inFill, 0};
        VORN_OutputRange output{out.data(), out.size(), 0};
        result = VORN_decodeStream(ds.get(), &output, &input);
        // An error code is nonzero, so without leaving the test here the loop would go on.
        ASSERT_FALSE(isError(result)) << VORN_errorMessage(result);
        produced += output.pos;
        // Unread bytes move to the front before the next top-up. The ranges may overlap, which
        // memcpy does not allow.
        std::memmove(in.data(), in.data() + input.pos, inFill - input.pos);
        inFill -= input.pos;
    }
    // The content is not compared byte by byte: the count checks its length, and the final 0 means
    // that the frame's checksum matched.
    EXPECT_EQ(produced, kTotal);
    EXPECT_EQ(inFill, 0u);
    size_t const growth = peakRss() - before;
    // Window (1 MiB) + block (128 KiB) + ring spare + stash, with room for allocator noise.
    EXPECT_LT(growth, size_t(8) << 20) << "peak RSS grew by " << growth << " bytes";
}

}  // namespace
