// library_contract_test - public calls used the way a caller would: misuse, recovery after errors, state that persists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "common/error_private.h"
#include "decompress/decoder_dict.h"
#include "support/frame_builder.h"

using namespace vorn::test;

namespace {

// Gives an error kind the form in which calls return it, for comparison with their results.
constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

// Lets a smart pointer own the stream, so it is freed even when a failed ASSERT leaves the test
// early.
struct DStreamDeleter {
    void operator()(VORN_DStream* ds) const { VORN_freeDStream(ds); }
};
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

// The same ownership for compression contexts, several of which are created inside loops.
struct CCtxDeleter {
    void operator()(VORN_CCtx* c) const { VORN_CCtx_free(c); }
};
using CCtxPtr = std::unique_ptr<VORN_CCtx, CCtxDeleter>;

// Returns the first n bytes of a corpus file, or fewer if the file is shorter. A file that cannot
// be opened gives an empty result and no error, so a caller that cuts ranges out of the text
// depends on the file being there.
Bytes corpusPrefix(const char* name, size_t n) {
    std::ifstream f(std::string(VORN_CORPUS_DIR) + "/" + name, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > n) b.resize(n);
    return b;
}

// Decodes `in` offering input in pieces of inChunk bytes and output in pieces
// of outChunk bytes; returns the first error or 0, and the output.
size_t decodePieces(VORN_DStream* ds, const Bytes& in, size_t inChunk, size_t outChunk, Bytes* out) {
    Bytes buf(outChunk);
    size_t inPos = 0;
    // Starts as non-zero, which stands for a frame that is not finished.
    size_t last = 1;
    // The limit on calls turns a decoder that never settles into a test failure instead of an
    // endless loop.
    for (int calls = 0; calls < 10000000; ++calls) {
        // A piece starts at the first byte not yet consumed, so input that the decoder left behind
        // is offered again.
        size_t const inEnd = std::min(in.size(), inPos + inChunk);
        VORN_InputRange input{in.data() + inPos, inEnd - inPos, 0};
        VORN_OutputRange output{buf.data(), buf.size(), 0};
        last = VORN_decodeStream(ds, &output, &input);
        if (VORN_isErrorResult(last)) return last;
        // Output is appended and the vector is not cleared, so a caller that reuses it keeps the
        // earlier bytes in front.
        out->insert(out->end(), buf.begin(), buf.begin() + output.pos);
        inPos += input.pos;
        // A result of 0 ends a frame, but more frames may follow in the input. Decoding stops when
        // both the frame and the input are finished.
        if (last == 0 && inPos == in.size()) return 0;
        // With no input left and a call that moves nothing, further calls would not help. The
        // non-zero result tells the caller that the frame is incomplete, which the flush test
        // relies on.
        if (inPos == in.size() && output.pos == 0 && input.pos == 0) return last;  // wants input that is not there
    }
    return err(errGeneric);
}

// Compresses src as one frame through the stream, fed in pieces of `piece` bytes.
Bytes compressPieces(VORN_CCtx* cctx, const Bytes& src, size_t piece) {
    Bytes out(VORN_maxCompressedSize(src.size()) + 64);
    // One output range serves the whole loop, so its position adds up over the calls and gives the
    // frame size at the end.
    VORN_OutputRange op{out.data(), out.size(), 0};
    size_t pos = 0;
    for (;;) {
        size_t const end = std::min(src.size(), pos + piece);
        // The directive to end goes with the last piece. If one piece covers the whole input, the
        // first call already ends the frame and its size is known. With smaller pieces the frame
        // begins with its size unknown.
        bool const last = end == src.size();
        VORN_InputRange ip{src.data() + pos, end - pos, 0};
        size_t const r = VORN_compressStream2(cctx, &op, &ip, last ? directiveEnd : directiveContinue);
        EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // above and an empty result is returned.
        if (VORN_isErrorResult(r)) return {};
        pos += ip.pos;
        // A result of 0 means that no output is waiting. Otherwise the loop goes round again with
        // the remaining input, which may be empty.
        if (last && pos == src.size() && r == 0) break;
    }
    out.resize(op.pos);
    return out;
}

}  // namespace

// ------------------------------------------------------------ decoder dictionaries

TEST(DecoderDictContract, NullBufferWithASizeIsAnEmptyDictionary) {
    // A null buffer stands for no content whatever size comes with it.
    for (size_t size : {size_t(1), size_t(8), size_t(64)}) {
        // Creation succeeds and gives a real object. The size must be ignored along with the
        // pointer, or the null buffer would be read.
        VORN_DDict* const d = VORN_newDDict(nullptr, size);
        ASSERT_NE(d, nullptr) << size;
        EXPECT_EQ(d->contentSize, 0u);
        EXPECT_EQ(d->dictionaryId, 0u);
        EXPECT_FALSE(d->hasTables);
        VORN_dropDDict(d);
    }
}

TEST(DecoderDictContract, DictionaryServesEveryFrameUntilReset) {
    // Frames compressed against a raw dictionary; the decoder loads it once.
    Bytes const dict = corpusPrefix("dickens", 20000);
    Bytes const text = corpusPrefix("dickens", 60000);
    // The ranges below reach up to offset 24000, so a missing or short corpus file has to stop the
    // test here.
    ASSERT_EQ(text.size(), 60000u);
    // This is the text that directly follows the 20000 bytes of the dictionary, so it resembles
    // the dictionary without being contained in it.
    Bytes const part1(text.begin() + 20000, text.begin() + 24000);
    Bytes const part2(text.begin() + 1000, text.begin() + 5000);  // lies inside the dictionary

    CCtxPtr cctx(VORN_CCtx_create());
    ASSERT_EQ(VORN_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), 0u);
    Bytes const f1 = compressPieces(cctx.get(), part1, part1.size());
    Bytes const f2 = compressPieces(cctx.get(), part2, part2.size());
    // Below 400 bytes for 4000 of text, which shows that the frame leans on the dictionary.
    // Without that, the check after the reset would prove nothing.
    ASSERT_LT(f2.size(), part2.size() / 10) << "the second frame should copy from the dictionary";
    Bytes const stream = concat({f1, f2});

    // An output of 1 MiB has room for a whole frame at once, while 7 bytes force the decoder to
    // hand out its content piece by piece.
    for (size_t outChunk : {size_t(1) << 20, size_t(7)}) {
        DStreamPtr ds(VORN_newDStream());
        ASSERT_EQ(VORN_DCtx_loadDictionary(ds.get(), dict.data(), dict.size()), 0u);
        Bytes out;
        // Both frames are decoded in one run after a single load, so the dictionary has to survive
        // the end of the first frame.
        ASSERT_EQ(decodePieces(ds.get(), stream, stream.size(), outChunk, &out), 0u) << outChunk;
        EXPECT_EQ(out, concat({part1, part2})) << outChunk;

        // After a reset the dictionary is gone: the frame decodes to other bytes
        // (raw dictionaries carry no ID, so only the content shows it).
        ASSERT_EQ(VORN_DCtx_reset(ds.get()), 0u);
        Bytes out2;
        size_t const r = decodePieces(ds.get(), f2, f2.size(), outChunk, &out2);
        // Either outcome shows the loss: references into the missing dictionary are refused, or
        // they produce other bytes.
        EXPECT_TRUE(VORN_isErrorResult(r) || out2 != part2) << outChunk;
    }
}

// ------------------------------------------------------------ decoder recovery

TEST(DecodeStreamContract, ResetAfterAnErrorMakesTheContextUsableAgain) {
    // The recorded size is 6 + 5 = 11. Two blocks and a checksum make state left over from a
    // failed frame likely to show.
    Bytes const good = FrameBuilder({.contentSize = 11, .checksum = true}).raw("hello ").raw("world", true).build();
    struct Case {
        const char* name;
        Bytes bad;
        // The error the bad frame must end in. In the window row, byte 0x98 means 2^29, above the
        // default limit of 2^27 + 1. In the content size row, 4 bytes are recorded but 3 are
        // delivered.
        size_t error;
    } const cases[] = {
        {"checksum", FrameBuilder({.contentSize = 5, .checksum = true}).raw("hello", true).build(0x12345678),
         err(errChecksumMismatch)},
        {"reserved block", FrameBuilder(HeaderFields{}).raw("abc").block(3, 4, true, {1, 2, 3, 4}).build(), err(errCorruptData)},
        {"window", FrameBuilder({.windowDescriptor = 0x98}).raw("abc", true).build(), err(errWindowTooLarge)},
        {"dictionary id", FrameBuilder({.dictionaryId = 9}).raw("abc", true).build(), err(errDictionaryMismatch)},
        {"content size", FrameBuilder({.contentSize = 4}).raw("abc", true).build(), err(errCorruptData)},
    };
    for (const Case& c : cases) {
        // Small chunks spread a frame over many calls, so the error arises deep in the stream.
        // With 1000 the whole frame and enough output are there in one call.
        for (size_t chunk : {size_t(1), size_t(3), size_t(1000)}) {
            DStreamPtr ds(VORN_newDStream());
            Bytes out;
            EXPECT_EQ(decodePieces(ds.get(), c.bad, chunk, chunk, &out), c.error) << c.name << " " << chunk;
            ASSERT_EQ(VORN_DCtx_reset(ds.get()), 0u);
            Bytes out2;
            EXPECT_EQ(decodePieces(ds.get(), good, chunk, chunk, &out2), 0u) << c.name << " " << chunk;
            EXPECT_EQ(out2, bytesOf("hello world")) << c.name << " " << chunk;
            // initDStream_usingDict starts a new stream as well.
            EXPECT_EQ(decodePieces(ds.get(), c.bad, chunk, chunk, &out), c.error) << c.name << " " << chunk;
            // A null dictionary of size 0 selects decoding without one, and the call clears the
            // failed state just as the reset above does.
            ASSERT_EQ(VORN_initDStream_usingDict(ds.get(), nullptr, 0), 0u);
            Bytes out3;
            EXPECT_EQ(decodePieces(ds.get(), good, chunk, chunk, &out3), 0u) << c.name << " " << chunk;
            EXPECT_EQ(out3, bytesOf("hello world")) << c.name << " " << chunk;
        }
    }
}

TEST(DecodeStreamContract, SettingsBetweenFramesOnlyAndTheyPersist) {
    // The two window sizes lie on either side of the 4096 limit set below: byte 0x00 gives 2^10
    // and byte 0x18 gives 2^13 = 8192.
    Bytes const small = FrameBuilder({.windowDescriptor = 0x00}).raw("abc", true).build();   // 1 KiB window
    Bytes const large = FrameBuilder({.windowDescriptor = 0x18}).raw("abc", true).build();   // 8 KiB window
    DStreamPtr ds(VORN_newDStream());
    ASSERT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 4096), 0u);
    // Piecewise (no recorded size, so never the shortcut): the limit holds for every frame.
    for (int round = 0; round < 2; ++round) {
        Bytes out;
        EXPECT_EQ(decodePieces(ds.get(), small, 1, 1, &out), 0u) << round;
        // The frame that must fail goes to a separate stream. On the main one it would call for a
        // reset, and that would remove the very limit whose persistence is tested.
        DStreamPtr probe(VORN_newDStream());
        ASSERT_EQ(VORN_DCtx_setMaxWindowSize(probe.get(), 4096), 0u);
        Bytes out2;
        EXPECT_EQ(decodePieces(probe.get(), large, 1, 1, &out2), err(errWindowTooLarge)) << round;
    }
    // Mid-frame the settings are refused and the frame goes on undisturbed.
    VORN_InputRange input{small.data(), 7, 0};
    uint8_t buf[8];
    VORN_OutputRange output{buf, sizeof buf, 0};
    size_t const hint = VORN_decodeStream(ds.get(), &output, &input);
    ASSERT_FALSE(VORN_isErrorResult(hint));
    // A non-zero result confirms that the frame is still open, which the two refusals below
    // require.
    ASSERT_NE(hint, 0u);
    EXPECT_EQ(VORN_DCtx_setMaxWindowSize(ds.get(), 1 << 20), err(errWrongStage));
    EXPECT_EQ(VORN_DCtx_loadDictionary(ds.get(), "0123456789", 10), err(errWrongStage));
    VORN_InputRange rest{small.data() + 7, small.size() - 7, 0};
    // The output range is the one from the first call, so its position counts the bytes of the
    // whole frame.
    EXPECT_EQ(VORN_decodeStream(ds.get(), &output, &rest), 0u);
    EXPECT_EQ(output.pos, 3u);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    // Reset restores the default limit (2^27 + 1).
    ASSERT_EQ(VORN_DCtx_reset(ds.get()), 0u);
    Bytes out;
    // The 8 KiB window that was refused under the limit of 4096 is accepted now.
    EXPECT_EQ(decodePieces(ds.get(), large, 1, 1, &out), 0u);
}

// ------------------------------------------------------------ ring edge cases

TEST(DecodeStreamContract, SmallFramesDecodedPiecewiseFromCompressedBlocks) {
    // A known content size smaller than the window makes the ring exactly the
    // content size: the block decoder must not write past it (checked under
    // the sanitizer build) and must regenerate the same bytes as the shortcut.
    Bytes const text = corpusPrefix("xml", 200000);
    // The sizes run from a few bytes to 140000, which exceeds the block limit of 131072 and so
    // needs more than one block.
    for (size_t n : {size_t(40), size_t(300), size_t(1000), size_t(5000), size_t(140000)}) {
        Bytes const src(text.begin(), text.begin() + n);
        CCtxPtr cctx(VORN_CCtx_create());
        // On success the call returns the value that was set, so 19 is expected and not 0.
        ASSERT_EQ(VORN_CCtx_setParameter(cctx.get(), VORN_c_compressionLevel, 19), 19u);
        // One piece of n bytes ends the frame in the first call, so the header records the size
        // that this test depends on.
        Bytes const frame = compressPieces(cctx.get(), src, n);
        // With n bytes of output the content fits in one go. With n - 1 it misses by a single
        // byte, and 1 and 13 need many calls.
        for (size_t outChunk : {size_t(1), size_t(13), n - 1, n}) {
            DStreamPtr ds(VORN_newDStream());
            Bytes out;
            ASSERT_EQ(decodePieces(ds.get(), frame, frame.size(), outChunk, &out), 0u) << n << " " << outChunk;
            EXPECT_EQ(out, src) << n << " " << outChunk;
        }
    }
}

// ------------------------------------------------------------ compression misuse

TEST(CompressStreamContract, FlushedOutputDecodesToEverythingGivenSoFar) {
    Bytes const text = corpusPrefix("dickens", 400000);
    CCtxPtr cctx(VORN_CCtx_create());
    Bytes stream;
    size_t given = 0;
    DStreamPtr ds(VORN_newDStream());
    Bytes decoded;
    Bytes outBuf(5);  // far below a block's worst case: output goes through the context's buffer
    // 150000 spans more than one block and 1 makes a block of a single byte. Together the pieces
    // use 220101 of the 400000 bytes read.
    for (size_t piece : {size_t(100), size_t(150000), size_t(1), size_t(70000)}) {
        VORN_InputRange ip{text.data() + given, piece, 0};
        size_t r;
        do {
            VORN_OutputRange op{outBuf.data(), outBuf.size(), 0};
            r = VORN_compressStream2(cctx.get(), &op, &ip, directiveFlush);
            ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
            stream.insert(stream.end(), outBuf.begin(), outBuf.begin() + op.pos);
        } while (r != 0 || ip.pos != ip.size);
        given += piece;
        // Everything given so far can be decoded from what came out.
        Bytes fresh;
        // A new decoder reads the stream from its start each time, so the check does not rest on
        // state from earlier rounds.
        DStreamPtr probe(VORN_newDStream());
        size_t const d = decodePieces(probe.get(), stream, stream.size(), 1 << 20, &fresh);
        ASSERT_FALSE(VORN_isErrorResult(d)) << VORN_errorMessage(d);
        // The decoder ran out of input inside an open frame: a flush closes the block but not the
        // frame.
        ASSERT_NE(d, 0u) << "the frame is not finished yet";
        // Comparing inside EXPECT_TRUE avoids printing two long buffers on failure.
        EXPECT_TRUE(fresh.size() == given && std::equal(fresh.begin(), fresh.end(), text.begin())) << given;
    }
    // A flush with nothing new writes nothing.
    VORN_InputRange none{nullptr, 0, 0};
    VORN_OutputRange op{outBuf.data(), outBuf.size(), 0};
    // No empty block may be written here, or repeated flushes would make the stream grow without
    // content.
    EXPECT_EQ(VORN_compressStream2(cctx.get(), &op, &none, directiveFlush), 0u);
    EXPECT_EQ(op.pos, 0u);
}

TEST(CompressStreamContract, MoreInputThanPledgedIsRefusedOnEveryPath) {
    Bytes const text = corpusPrefix("nci", 300000);
    // Both directives are tried with ample and with tiny output. 200000 bytes exceed the pledge by
    // far and fill whole blocks, while 1001 is one byte too many and is pushed out by the flush.
    struct Case {
        size_t outSize;  // small: through the context's output buffer
        size_t piece;
        VORN_EndDirective directive;
    } const cases[] = {
        {1 << 20, 200000, directiveContinue}, {16, 200000, directiveContinue},
        {1 << 20, 1001, directiveFlush},      {16, 1001, directiveFlush},
    };
    for (const Case& c : cases) {
        CCtxPtr cctx(VORN_CCtx_create());
        ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(cctx.get(), 1000), 0u);
        Bytes out(c.outSize);
        // Declared outside the loop so that its position carries over, and a call goes on where
        // the last one stopped.
        VORN_InputRange ip{text.data(), c.piece, 0};
        size_t r = 0;
        for (int i = 0; i < 100000 && !VORN_isErrorResult(r); ++i) {
            VORN_OutputRange op{out.data(), out.size(), 0};
            // If the first 50000 calls bring no error, the frame is ended, which leaves the excess
            // no way to stay unnoticed in a buffer. The loop limit keeps a missing error from
            // hanging the test.
            r = VORN_compressStream2(cctx.get(), &op, &ip, i < 50000 ? c.directive : directiveEnd);
        }
        EXPECT_EQ(r, err(errSourceSizeWrong)) << c.outSize << " " << c.piece;
    }
}

TEST(CompressStreamContract, ResetStreamMidFrameStartsACleanFrame) {
    // Single-threaded and with workers (unknown size: the workers take the frame).
    Bytes const text = corpusPrefix("ooffice", 3000000);
    Bytes const second = corpusPrefix("dickens", 1500000);
    for (int workers : {0, 2}) {
        CCtxPtr cctx(VORN_CCtx_create());
        ASSERT_EQ(VORN_CCtx_setParameter(cctx.get(), VORN_c_nbWorkers, workers), size_t(workers));
        ASSERT_EQ(VORN_CCtx_setParameter(cctx.get(), VORN_c_checksumFlag, 1), 1u);
        // 64 KiB of output for 3000000 bytes of input leaves the first frame open and work
        // pending, which is the state the reset has to cope with.
        Bytes out(1 << 16);
        VORN_InputRange ip{text.data(), text.size(), 0};
        VORN_OutputRange op{out.data(), out.size(), 0};
        ASSERT_FALSE(VORN_isErrorResult(VORN_compressStream2(cctx.get(), &op, &ip, directiveContinue)));
        // Drops the open frame. With workers, their unfinished jobs must not reach the next frame
        // either.
        ASSERT_EQ(VORN_CCtx_reset(cctx.get(), resetStream), 0u);
        // Pieces of 131072 bytes mean that the frame starts without a known size, as the worker
        // case needs.
        Bytes const frame = compressPieces(cctx.get(), second, 131072);
        DStreamPtr ds(VORN_newDStream());
        Bytes decoded;
        // The checksum is on, so bytes of the abandoned frame mixed into the hash would make
        // decoding fail even if the content were right.
        ASSERT_EQ(decodePieces(ds.get(), frame, frame.size(), 1 << 22, &decoded), 0u) << workers;
        EXPECT_TRUE(decoded == second) << workers;
    }
}

TEST(CompressStreamContract, DictionaryPersistsAcrossFramesUntilParametersReset) {
    Bytes const dict = corpusPrefix("xml", 30000);
    // The source is a 10000-byte stretch of the dictionary itself, so it should shrink to almost
    // nothing as long as the dictionary is in use.
    Bytes const src(dict.begin() + 2000, dict.begin() + 12000);
    CCtxPtr cctx(VORN_CCtx_create());
    ASSERT_EQ(VORN_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), 0u);
    Bytes const f1 = compressPieces(cctx.get(), src, src.size());
    ASSERT_EQ(VORN_CCtx_reset(cctx.get(), resetStream), 0u);
    // Fed in pieces of 1000 bytes, this frame starts with an unknown size, and the dictionary must
    // still apply after the stream reset.
    Bytes const f2 = compressPieces(cctx.get(), src, 1000);
    // The limit is 10000 / 20 = 500 bytes. The third frame, made after the parameters were reset,
    // has to exceed the same limit.
    EXPECT_LT(f1.size(), src.size() / 20);
    EXPECT_LT(f2.size(), src.size() / 20);
    ASSERT_EQ(VORN_CCtx_reset(cctx.get(), resetParameters), 0u);
    Bytes const f3 = compressPieces(cctx.get(), src, src.size());
    EXPECT_GT(f3.size(), src.size() / 20) << "the dictionary was dropped with the parameters";
    // The first two frames refer to the dictionary, so their decoders load it before they start.
    for (const Bytes* f : {&f1, &f2}) {
        DStreamPtr ds(VORN_newDStream());
        ASSERT_EQ(VORN_DCtx_loadDictionary(ds.get(), dict.data(), dict.size()), 0u);
        Bytes out;
        ASSERT_EQ(decodePieces(ds.get(), *f, f->size(), 333, &out), 0u);
        EXPECT_EQ(out, src);
    }
    // This decoder gets no dictionary, so a correct result proves that the third frame does not
    // refer to one.
    DStreamPtr ds(VORN_newDStream());
    Bytes out;
    ASSERT_EQ(decodePieces(ds.get(), f3, f3.size(), 333, &out), 0u);
    EXPECT_EQ(out, src);
}
