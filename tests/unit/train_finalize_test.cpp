// train_finalize_test.cpp - dictionary finalisation: header bytes, refusals, tables the decoder
// reads back, the fixed literal shape for noisy samples, content placement and truncation.
#include <gtest/gtest.h>

#include <cstring>

#include "common/error_private.h"
#include "common/qk64.h"
#include "compress/bix_encode.h"
#include "decompress/decoder_dict.h"
#include "train_test_support.h"
#include "vorn.h"
#include "vorn_train.h"

using namespace train_test;

namespace {

// Builds dictionaries with vorn::assembleDictionary and reads them back with the decoder's own
// loader, whose result is the offset where the content starts. The layout checked is four fixed
// bytes, a four-byte little-endian ID, the entropy tables, three four-byte repeat offsets, then
// the content. Tests that need a separate output buffer go through finalize(), and its size must
// pass the error check before it is used as a length. Samples come from fixed corpus offsets or
// seeded noise, so each run sees the same input.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Finalized {
    Bytes dict;
    // Either the dictionary length or an error result. dict keeps its full capacity, so only the
    // first size bytes belong to the dictionary.
    size_t size;
};

Finalized finalize(const Bytes& content, size_t capacity, const SampleSet& s, unsigned dictID, unsigned verbosity = 0) {
    Finalized f{Bytes(capacity), 0};
    FinalizeParams p;
    p.dictID = dictID;
    p.verbosity = verbosity;
    f.size = vorn::assembleDictionary(f.dict.data(), capacity, content.data(), content.size(), s.data.data(),
                                      s.sizes.data(), s.count(), p);
    return f;
}

// Each row can fail for one reason only: 128 bytes of content would fit in 255, so the 256 minimum
// refuses it, and a capacity of 299 passes that minimum but cannot hold 300 bytes.
TEST(TrainFinalize, RefusalsBeforeAnyWork) {
    SampleSet const s = corpusSamples("dickens", 0, 20, 1000);
    struct Case {
        size_t contentSize, capacity;
        VORN_ErrorKind expected;
    } const cases[] = {
        {127, 4096, errSourceSizeWrong},      // content too short
        {128, 255, errDestinationTooSmall},   // capacity below 256
        {300, 299, errDestinationTooSmall},   // content larger than the buffer
    };
    for (Case const& c : cases) {
        Bytes content(c.contentSize, 'x');
        Finalized const f = finalize(content, c.capacity, s, 0);
        EXPECT_EQ(VORN_errorCode(f.size), c.expected) << c.contentSize << " / " << c.capacity;
    }
}

TEST(TrainFinalize, HeaderTablesRepeatOffsetsAndContent) {
    SampleSet const s = corpusSamples("dickens", 100000, 200, 1500);
    Bytes const content = corpusSlice("dickens", 400000, 16384);
    ASSERT_EQ(content.size(), 16384u);
    // An explicit ID is written as given, while 0 asks for one derived from the content.
    for (unsigned id : {7u, 0u}) {
        Finalized const f = finalize(content, 32768, s, id);
        ASSERT_FALSE(VORN_isErrorResult(f.size)) << VORN_errorMessage(f.size);
        const uint8_t* const d = f.dict.data();
        EXPECT_EQ(Bytes(d, d + 4), (Bytes{0x37, 0xA4, 0x30, 0xEC}));
        if (id == 7) {
            EXPECT_EQ(Bytes(d + 4, d + 8), (Bytes{0x07, 0x00, 0x00, 0x00}));
        } else {
            // The modulus is 2^31 - 32768, so adding 32768 gives IDs from 32768 up to 2^31 - 1. A
            // remainder of 0 becomes 32768, and the largest, 2147450879, becomes 2147483647.
            uint64_t const h = vorn::QK64(content.data(), content.size(), 0);
            EXPECT_EQ(le32(d + 4), uint32_t(h % 2147450880u) + 32768u);
            EXPECT_GE(le32(d + 4), 32768u);
        }
        // The decoder reads the four tables and the repeat offsets; the content follows them.
        vorn::DictionaryTables tables;
        size_t const h = VORN_loadDictionaryTables(&tables, d, f.size);
        ASSERT_FALSE(VORN_isErrorResult(h));
        // The last 12 bytes before the content are the repeat offsets 1, 4 and 8, each a 32-bit
        // little-endian value.
        EXPECT_EQ(Bytes(d + h - 12, d + h), (Bytes{1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0}));
        // The capacity is twice the content size, so nothing is cut and no padding may appear
        // between header and content.
        EXPECT_EQ(f.size, h + content.size());
        EXPECT_EQ(0, std::memcmp(d + h, content.data(), content.size()));
        VORN_DDict* const dd = VORN_newDDict(d, f.size);
        EXPECT_NE(dd, nullptr);
        VORN_dropDDict(dd);
    }
}

TEST(TrainFinalize, ContentFillingTheBufferLosesItsLastHeaderBytes) {
    SampleSet const s = corpusSamples("dickens", 0, 100, 1000);
    size_t const capacity = 8192;
    Bytes buffer = corpusSlice("dickens", 300000, capacity);
    // The call overwrites the buffer it reads from, so the comparison needs this copy.
    Bytes const original = buffer;
    FinalizeParams p;
    p.dictID = 99;
    // Content in place, as the cover trainers leave it: the whole buffer.
    size_t const size = vorn::assembleDictionary(buffer.data(), capacity, buffer.data(), capacity, s.data.data(),
                                                 s.sizes.data(), s.count(), p);
    ASSERT_EQ(size, capacity);
    vorn::DictionaryTables tables;
    size_t const h = VORN_loadDictionaryTables(&tables, buffer.data(), size);
    ASSERT_FALSE(VORN_isErrorResult(h));
    // The header pushes the content back by h bytes and the tail falls off the end. With h = 100,
    // the first 8092 of the 8192 bytes would remain.
    EXPECT_EQ(0, std::memcmp(buffer.data() + h, original.data(), capacity - h));
}

TEST(TrainFinalize, NoisySamplesGetTheFixedLiteralShape) {
    SampleSet s;
    for (unsigned i = 0; i < 40; ++i) {
        Bytes const b = randomBytes(2000, 100 + i);
        s.add(b.data(), b.size());
    }
    Bytes const content = randomBytes(4096, 7);
    // The capture has to surround the call, since verbosity 2 makes it print the messages checked
    // below.
    testing::internal::CaptureStderr();
    Finalized const f = finalize(content, 8192, s, 1, 2);
    std::string const err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(VORN_isErrorResult(f.size)) << VORN_errorMessage(f.size);
    EXPECT_NE(err.find("statistics ... \n"), std::string::npos);
    EXPECT_NE(err.find("warning : pathological dataset : literals are not compressible : samples are noisy or too "
                       "regular \n"),
              std::string::npos);
    // The literals table is the description of the fixed shape.
    unsigned counts[256];
    // The counts add up to 512: 253 symbols at 2, symbol 0 at 4, and two at 1. As shares of 2^9
    // these correspond to code lengths of 8, 7 and 9 bits.
    for (unsigned& c : counts) c = 2;
    counts[0] = 4;
    counts[253] = counts[254] = 1;
    vorn::BIX_CTable t;
    size_t const log = vorn::BIX_buildCTable(&t, counts, 255, 11);
    ASSERT_FALSE(VORN_isErrorResult(log));
    uint8_t desc[256];
    size_t const n = vorn::BIX_writeCTable(desc, sizeof desc, &t, 255, unsigned(log));
    ASSERT_FALSE(VORN_isErrorResult(n));
    // The literals table comes first after the 8 bytes of fixed prefix and ID. Only its n bytes
    // are compared.
    EXPECT_EQ(0, std::memcmp(f.dict.data() + 8, desc, n));
}

TEST(TrainFinalize, OffsetCodeLimit) {
    // A content of 2147352576 bytes would need offset code 31: refused before any work.
    uint8_t scratch[256] = {};
    // The sample count passed is 0, and this entry just provides a valid pointer.
    size_t const sizes[1] = {0};
    // The claimed content size is 2^31 - 131072 but only 256 bytes back it, so the refusal must
    // come before the content is read.
    size_t const r = vorn::buildEntropyTables(scratch, sizeof scratch, 3, scratch, sizes, 0, scratch,
                                              size_t(2147352576), 0);
    EXPECT_EQ(VORN_errorCode(r), errDictionaryCreationFailed);
}

TEST(TrainFinalize, TablesHelpCompressionOfSimilarSamples) {
    SampleSet const s = corpusSamples("dickens", 0, 300, 1200);
    Bytes const content = corpusSlice("dickens", 500000, 16384);
    Finalized const f = finalize(content, 20000, s, 0);
    ASSERT_FALSE(VORN_isErrorResult(f.size));
    Bytes probe;
    for (int i = 0; i < 8; ++i) {
        // Eight slices of 150 bytes make a 1200-byte probe, the size of one sample. They start at
        // 1000000, beyond both the samples (up to 360000) and the content (up to 516384), so the
        // gain is not from text already seen.
        Bytes const b = corpusSlice("dickens", 1000000 + 5000 * size_t(i), 150);
        probe.insert(probe.end(), b.begin(), b.end());
    }
    VORN_CDict* const withTables = VORN_CDict_createForLevel(f.dict.data(), f.size, 3);
    // Same content and level but no header, so the comparison measures what the tables add.
    VORN_CDict* const rawOnly = VORN_CDict_createForLevel(content.data(), content.size(), 3);
    VORN_CCtx* const cctx = VORN_CCtx_create();
    Bytes out(4096), back(2048);
    size_t const a = VORN_compress_usingCDict(cctx, out.data(), out.size(), probe.data(), probe.size(), withTables);
    // back is only scratch space here; its bytes are replaced when the first frame is decoded into
    // it below.
    size_t const b = VORN_compress_usingCDict(cctx, back.data(), back.size(), probe.data(), probe.size(), rawOnly);
    ASSERT_FALSE(VORN_isErrorResult(a));
    ASSERT_FALSE(VORN_isErrorResult(b));
    EXPECT_LT(a, b);
    // And the frame decodes with the dictionary.
    VORN_DStream* const ds = VORN_newDStream();
    ASSERT_EQ(VORN_initDStream_usingDict(ds, f.dict.data(), f.size), 0u);
    VORN_InputRange in{out.data(), a, 0};
    VORN_OutputRange o{back.data(), back.size(), 0};
    // A result of 0 means the frame is complete, so one call must consume all of it. o.pos then
    // gives the decoded length.
    EXPECT_EQ(VORN_decodeStream(ds, &o, &in), 0u);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + long(o.pos)), probe);
    VORN_freeDStream(ds);
    VORN_CCtx_free(cctx);
    VORN_CDict_free(withTables);
    VORN_CDict_free(rawOnly);
}

}  // namespace
