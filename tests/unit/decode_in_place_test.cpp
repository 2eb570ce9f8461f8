// decode_in_place_test - VORN_decodeStreamInPlace against VORN_decodeStream, call for call.
//
// Two contexts decode the same input under the same schedule of input and output pieces, one copying
// its output into the caller's buffer, the other handing ring output out in place. Every call must give
// the same result, the same input and output positions and the same bytes; and the in-place context
// must actually hand out ring memory on the paths that drain the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/decode_in_place.h"
#include "support/frame_builder.h"

using namespace vorn::test;

namespace {

struct DStreamDeleter {
    void operator()(VORN_DStream* ds) const { VORN_freeDStream(ds); }
};
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

struct Lockstep {
    size_t calls = 0;
    size_t inPlaceCalls = 0;  // calls whose output was handed out from outside the caller's buffer
    size_t result = 0;        // the last result (0 or an error)
    Bytes output;
};

// Feeds `in` in pieces of inChunk bytes with room for outChunk bytes per call
// (output offered from position outPos of the buffer) until all input is used
// and the last call returned 0, or an error, or no progress is possible.
Lockstep runLockstep(const Bytes& in, size_t inChunk, size_t outChunk, size_t outPos = 0) {
    Lockstep l;
    DStreamPtr copying(VORN_newDStream()), inPlace(VORN_newDStream());
    Bytes bufA(outPos + outChunk), bufB(outPos + outChunk);
    size_t inPos = 0;
    for (;;) {
        if (++l.calls > 10000000) {
            ADD_FAILURE() << "no end";
            break;
        }
        size_t const inEnd = std::min(in.size(), inPos + inChunk);
        VORN_InputRange ia{in.data() + inPos, inEnd - inPos, 0}, ib = ia;
        VORN_OutputRange oa{bufA.data(), outPos + outChunk, outPos}, ob{bufB.data(), outPos + outChunk, outPos};
        size_t const ra = VORN_decodeStream(copying.get(), &oa, &ia);
        const void* produced = nullptr;
        size_t const rb = VORN_decodeStreamInPlace(inPlace.get(), &ob, &ib, &produced);
        EXPECT_EQ(ra, rb) << "call " << l.calls;
        l.result = ra;
        if (ra != rb || vorn::isError(ra)) break;
        EXPECT_EQ(ia.pos, ib.pos) << "call " << l.calls;
        EXPECT_EQ(oa.pos, ob.pos) << "call " << l.calls;
        if (ia.pos != ib.pos || oa.pos != ob.pos) break;
        size_t const n = oa.pos - outPos;
        const uint8_t* const p = static_cast<const uint8_t*>(produced);
        if (n != 0 && p != bufB.data() + outPos) ++l.inPlaceCalls;
        EXPECT_TRUE(std::equal(bufA.begin() + long(outPos), bufA.begin() + long(oa.pos), p)) << "call " << l.calls;
        l.output.insert(l.output.end(), bufA.begin() + long(outPos), bufA.begin() + long(oa.pos));
        inPos += ia.pos;
        if (ra == 0 && inPos == in.size()) break;
        if (inPos == in.size() && ia.size == 0 && n == 0) break;  // wants input that does not exist
    }
    return l;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes randomText(std::mt19937& rng, size_t n) {
    static const char* const words[] = {"the ", "decoder ", "ring ", "window ", "of ", "block ", "and ", "match "};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
        if (rng() % 13 == 0) b.push_back(uint8_t(rng()));
    }
    b.resize(n);
    return b;
}

Bytes compressLevel(const Bytes& content, int level) {
    Bytes out(VORN_maxCompressedSize(content.size()));
    size_t const r = VORN_compress(out.data(), out.size(), content.data(), content.size(), level);
    EXPECT_FALSE(vorn::isError(r));
    out.resize(vorn::isError(r) ? 0 : r);
    return out;
}

// A frame of unknown content size with a small window: the ring wraps every
// few blocks and matches reach into its older part.
Bytes compressStreamed(const Bytes& content, int level, int windowLog) {
    VORN_CCtx* const cctx = VORN_CCtx_create();
    EXPECT_FALSE(vorn::isError(VORN_CCtx_setParameter(cctx, VORN_c_compressionLevel, level)));
    EXPECT_FALSE(vorn::isError(VORN_CCtx_setParameter(cctx, VORN_c_windowLog, windowLog)));
    EXPECT_FALSE(vorn::isError(VORN_CCtx_setParameter(cctx, VORN_c_checksumFlag, 1)));
    Bytes out(VORN_maxCompressedSize(content.size()) + 1024);
    VORN_InputRange in{content.data(), content.size(), 0};
    VORN_OutputRange o{out.data(), out.size(), 0};
    size_t r;
    do r = VORN_compressStream2(cctx, &o, &in, directiveEnd);
    while (r != 0 && !vorn::isError(r));
    EXPECT_EQ(r, 0u);
    VORN_CCtx_free(cctx);
    out.resize(o.pos);
    return out;
}

// Frames whose output goes through the ring: small windows that wrap it,
// unknown and known content sizes, compressed blocks from the library's own
// compressor, a skippable frame between them.
TEST(DecodeInPlace, SameResultsPositionsAndBytesAsCopying) {
    std::mt19937 rng(3);
    std::vector<Bytes> frames;
    Bytes content;
    for (int w : {0x00, 0x08}) {  // 1 KiB and 1.125 KiB windows
        FrameBuilder f({.windowDescriptor = uint8_t(w), .checksum = true});
        Bytes const a = randomText(rng, 1000), b = randomText(rng, 900);
        f.raw(a).rle(7, 1024).raw(b).rle(1, 1000).raw("tail", true);
        frames.push_back(f.build());
        append(content, f.content());
    }
    frames.push_back(skippableFrame(bytesOf("user data")));
    Bytes const text = randomText(rng, 700000);
    frames.push_back(compressLevel(text, 1));
    frames.push_back(compressLevel(Bytes(text.begin(), text.begin() + 300000), 3));
    frames.push_back(compressStreamed(text, 3, 17));
    Bytes all;
    for (const Bytes& f : frames) append(all, f);
    append(content, text);
    append(content, Bytes(text.begin(), text.begin() + 300000));
    append(content, text);

    size_t inPlaceSeen = 0;
    for (size_t inChunk : {size_t(1), size_t(7), size_t(4096), size_t(131075), size_t(1) << 22})
        for (size_t outChunk : {size_t(1), size_t(100), size_t(131072), size_t(1) << 22})
            for (size_t outPos : {size_t(0), size_t(5)}) {
                if (inChunk == 1 && outChunk == 1) continue;  // slow, and covered by 7 / 1
                Lockstep const l = runLockstep(all, inChunk, outChunk, outPos);
                ASSERT_EQ(l.result, 0u) << inChunk << "/" << outChunk;
                ASSERT_EQ(l.output, content) << inChunk << "/" << outChunk;
                inPlaceSeen += l.inPlaceCalls;
            }
    EXPECT_GT(inPlaceSeen, 0u) << "ring output was never handed out in place";
}

// Errors come at the same call with the same result.
TEST(DecodeInPlace, SameErrors) {
    std::mt19937 rng(4);
    Bytes const good = compressLevel(randomText(rng, 400000), 1);
    Bytes truncated(good.begin(), good.end() - 100);
    Bytes corrupt = good;
    corrupt[corrupt.size() / 2] ^= 0x5A;
    FrameBuilder f({.windowDescriptor = 0x00, .checksum = true});
    f.raw(randomText(rng, 1000)).raw(randomText(rng, 1000), true);
    Bytes badChecksum = f.build();
    badChecksum.back() ^= 1;
    for (const Bytes* in : {&truncated, &corrupt, &badChecksum})
        for (size_t inChunk : {size_t(13), size_t(131075)})
            for (size_t outChunk : {size_t(1000), size_t(131072)}) {
                Lockstep const l = runLockstep(*in, inChunk, outChunk);
                EXPECT_NE(l.result, 0u) << inChunk << "/" << outChunk;
            }
}

}  // namespace
