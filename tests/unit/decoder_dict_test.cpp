// decoder_dict_test - dictionary parsing, VORN_DDict creation, and frames decoded against dictionaries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/error_private.h"
#include "decompress/decompress_context.h"
#include "decompress/decoder_dict.h"
#include "support/frame_builder.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Turns an error kind into the size_t value that the library's calls return, so results compare
// directly with EXPECT_EQ.
constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

// Lets a DDictPtr release the dictionary on every way out of a test, including the early return
// that a failed ASSERT makes.
struct DDictDeleter {
    void operator()(VORN_DDict* d) const { VORN_dropDDict(d); }
};
using DDictPtr = std::unique_ptr<VORN_DDict, DDictDeleter>;

struct DStreamDeleter {
    void operator()(VORN_DStream* ds) const { VORN_freeDStream(ds); }
};
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

const Bytes kMagic = {0x37, 0xA4, 0x30, 0xEC};

// A structured dictionary: magic, ID, Huffman tree, offset / match-length /
// literal-length descriptions, repeat offsets, content.
Bytes structuredDict(uint32_t id, const Bytes& offsets, const Bytes& matchLengths, const Bytes& literalLengths,
                     uint32_t rep0, uint32_t rep1, uint32_t rep2, const Bytes& content) {
    Bytes d = kMagic;
    // Magic and ID take 8 bytes together, so the tables start at byte 8, where the truncation loop
    // further down begins too.
    putLE(d, id, 4);
    d.insert(d.end(), {0x82, 0x11, 0x20});  // symbols 0,1 weight 1, 2 weight 2, implied 3 weight 3
    d.insert(d.end(), offsets.begin(), offsets.end());
    d.insert(d.end(), matchLengths.begin(), matchLengths.end());
    d.insert(d.end(), literalLengths.begin(), literalLengths.end());
    // Each repeat offset takes four bytes, 12 in all. With the 3-byte tree and three 2-byte tables
    // the content starts at 8 + 3 + 6 + 12 = 29.
    putLE(d, rep0, 4);
    putLE(d, rep1, 4);
    putLE(d, rep2, 4);
    d.insert(d.end(), content.begin(), content.end());
    return d;
}

const Bytes kLog5 = {0x10, 0x3F};        // table log 5, codes 0 and 1 with 16 cells each
const Bytes kLog9 = {0x14, 0xF0, 0x3F};  // table log 9, codes 0 and 1 with 256 cells each

// The 45-byte dictionary of ID 7 with content ABCDEFGHIJKLMNOP.
Bytes exampleDict() { return structuredDict(7, kLog5, kLog5, kLog5, 1, 4, 8, bytesOf("ABCDEFGHIJKLMNOP")); }

TEST(DecoderDict, RawContentDictionaries) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Raw content needs no minimum length. The magic alone does not make a dictionary structured:
    // seven bytes are too short for magic and ID and count as content, while eight such bytes are
    // refused in the defective cases below.
    const Case cases[] = {
        {"seven bytes starting with the magic", {0x37, 0xA4, 0x30, 0xEC, 1, 2, 3}},
        {"no magic", bytesOf("just some content bytes")},
        {"one byte", {0x42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DDictPtr d(VORN_newDDict(c.bytes.data(), c.bytes.size()));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->dictionaryId, 0u);
        EXPECT_FALSE(d->hasTables);
        ASSERT_EQ(d->contentSize, c.bytes.size());
        EXPECT_NE(d->content, c.bytes.data());  // a copy
        EXPECT_EQ(std::memcmp(d->content, c.bytes.data(), c.bytes.size()), 0);
    }
    // No bytes at all still give a valid, empty dictionary rather than a null pointer, which is
    // kept for failure.
    DDictPtr empty(VORN_newDDict(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->contentSize, 0u);
    EXPECT_EQ(empty->dictionaryId, 0u);
    EXPECT_EQ(VORN_dropDDict(nullptr), 0u);
}

TEST(DecoderDict, ExampleDictionaryParses) {
    Bytes const dict = exampleDict();
    ASSERT_EQ(dict.size(), 45u);
    DictionaryTables tables;
    // The return value is the number of bytes before the content, here 45 - 16 = 29.
    EXPECT_EQ(VORN_loadDictionaryTables(&tables, dict.data(), dict.size()), 29u);
    EXPECT_EQ(tables.repeatOffsets[0], 1u);
    EXPECT_EQ(tables.repeatOffsets[1], 4u);
    EXPECT_EQ(tables.repeatOffsets[2], 8u);
    EXPECT_EQ(tables.offsetTable.header.tableLog, 5u);
    EXPECT_EQ(tables.huffmanTable.desc.tableType, bixDouble);

    DDictPtr d(VORN_newDDict(dict.data(), dict.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->dictionaryId, 7u);
    EXPECT_TRUE(d->hasTables);
    // Unlike the parser's result of 29, contentSize does not leave out the header and tables: it
    // is 45, not 16.
    EXPECT_EQ(d->contentSize, 45u);  // the whole buffer is history
}

TEST(DecoderDict, DefectiveStructuredDictionariesCannotBeCreated) {
    Bytes const content = bytesOf("ABCDEFGHIJKLMNOP");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes const example = exampleDict();
    // Apart from the first and the last two, each case changes one argument of the valid example.
    // The offset 17 is one more than the 16 content bytes, and the cut at 28 bytes removes the
    // last byte of the third repeat offset.
    const Case cases[] = {
        {"magic and ID only", concat({kMagic, {7, 0, 0, 0}})},
        {"first repeat offset beyond the content", structuredDict(7, kLog5, kLog5, kLog5, 17, 4, 8, content)},
        {"zero repeat offset", structuredDict(7, kLog5, kLog5, kLog5, 1, 0, 8, content)},
        {"offset table log above 8", structuredDict(7, kLog9, kLog5, kLog5, 1, 4, 8, content)},
        {"repeat offsets cut", Bytes(example.begin(), example.begin() + 28)},
        {"bad Huffman tree", concat({kMagic, {7, 0, 0, 0}, {0x81, 0x10}, kLog5, kLog5, kLog5, Bytes(12, 1), content})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Creation reports a defect only as a null pointer; the direct call to the parser below
        // shows the reason.
        EXPECT_EQ(VORN_newDDict(c.bytes.data(), c.bytes.size()), nullptr);
        DictionaryTables tables;
        EXPECT_EQ(VORN_loadDictionaryTables(&tables, c.bytes.data(), c.bytes.size()), err(errDictionaryCorrupt));
    }
    // Every truncation inside the tables fails as a whole.
    for (size_t n = 8; n < 29; ++n) EXPECT_EQ(VORN_newDDict(example.data(), n), nullptr) << n;
}

TEST(DecoderDict, TableLogLimitsPerTable) {
    Bytes const content = bytesOf("ABCDEFGHIJKLMNOP");
    // Log 9 is allowed for match and literal lengths.
    Bytes const d = structuredDict(9, kLog5, kLog9, kLog9, 16, 16, 16, content);
    // Log 9 is refused for offsets in the test above but accepted here in the other two tables, so
    // the limit belongs to each table and not to the description's bytes.
    DDictPtr dict(VORN_newDDict(d.data(), d.size()));
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(dict->tables.matchLengthTable.header.tableLog, 9u);
    EXPECT_EQ(dict->tables.literalLengthTable.header.tableLog, 9u);
    EXPECT_EQ(dict->tables.repeatOffsets[2], 16u);  // equal to the content size is allowed
}

// -------------------------------------------------------- frames and dictionaries

// Decodes a whole buffer with a context that has `dict` loaded.
size_t decodeWith(const Bytes& dict, const Bytes& frame, Bytes* out, size_t inChunk = 1 << 20) {
    DStreamPtr ds(VORN_newDStream());
    // An empty `dict` loads as no dictionary and succeeds. If loading fails, the error is returned
    // before `out` is cleared, so `out` keeps its earlier contents.
    size_t const lr = VORN_DCtx_loadDictionary(ds.get(), dict.data(), dict.size());
    if (isError(lr)) return lr;
    out->clear();
    uint8_t buf[256];
    size_t pos = 0;
    // The bound on calls ends a decode that neither finishes nor fails, which then comes back as
    // errGeneric.
    for (int calls = 0; calls < 100000; ++calls) {
        // At most inChunk bytes are offered per call. The default of 1 MiB hands over these small
        // test frames whole, while 1 makes headers and blocks arrive in pieces.
        VORN_InputRange input{frame.data() + pos, std::min(inChunk, frame.size() - pos), 0};
        VORN_OutputRange output{buf, sizeof buf, 0};
        size_t const r = VORN_decodeStream(ds.get(), &output, &input);
        if (isError(r)) return r;
        out->insert(out->end(), buf, buf + output.pos);
        // Only the bytes the decoder consumed are skipped; the rest is offered again in the next
        // call.
        pos += input.pos;
        // A result of 0 ends the loop only when the input is used up too, so a frame that ends
        // with another behind it does not stop the decode.
        if (r == 0 && pos == frame.size()) return 0;
    }
    return err(errGeneric);
}

TEST(DecoderDict, DictionaryIdMustMatch) {
    Bytes const named5 = FrameBuilder({.contentSize = 3, .dictionaryId = 5}).raw("abc", true).build();
    Bytes const unnamed = FrameBuilder({.contentSize = 3}).raw("abc", true).build();
    Bytes const dict5 = structuredDict(5, kLog5, kLog5, kLog5, 1, 4, 8, bytesOf("ABCDEFGHIJKLMNOP"));
    Bytes const rawDict = bytesOf("raw dictionary content");
    Bytes out;
    for (size_t chunk : {size_t(1), size_t(1) << 20}) {  // piecewise and through the shortcut
        SCOPED_TRACE(chunk);
        EXPECT_EQ(decodeWith(dict5, named5, &out, chunk), 0u);
        EXPECT_EQ(out, bytesOf("abc"));
        // Raw content has ID 0, so it cannot serve a frame that names ID 5. No dictionary and the
        // example with ID 7 fail alike.
        EXPECT_EQ(decodeWith(rawDict, named5, &out, chunk), err(errDictionaryMismatch));
        EXPECT_EQ(decodeWith({}, named5, &out, chunk), err(errDictionaryMismatch));
        EXPECT_EQ(decodeWith(exampleDict(), named5, &out, chunk), err(errDictionaryMismatch));
        // A frame that names no dictionary decodes with whichever one is loaded, or with none.
        for (const Bytes& d : {dict5, rawDict, Bytes{}}) {
            EXPECT_EQ(decodeWith(d, unnamed, &out, chunk), 0u);
            EXPECT_EQ(out, bytesOf("abc"));
        }
    }
}

TEST(DecoderDict, CorruptDictionaryIsReportedAsOutOfMemory) {
    DStreamPtr ds(VORN_newDStream());
    // These are the bytes of the "magic and ID only" case, for which the parser itself gives
    // errDictionaryCorrupt; through the context the error is a different one.
    Bytes const bad = concat({kMagic, {7, 0, 0, 0}});
    EXPECT_EQ(VORN_DCtx_loadDictionary(ds.get(), bad.data(), bad.size()), err(errOutOfMemory));
    EXPECT_EQ(VORN_initDStream_usingDict(ds.get(), bad.data(), bad.size()), err(errOutOfMemory));
    // After the failed loads the same context still accepts a null dictionary of size 0.
    EXPECT_EQ(VORN_initDStream_usingDict(ds.get(), nullptr, 0), 0u);
    EXPECT_EQ(VORN_DCtx_loadDictionary(ds.get(), nullptr, 0), 0u);
}

TEST(DecoderDict, ExampleFrameCopiesFromTheDictionary) {
    // Treeless literals 03 02, one sequence in repeat modes: literal length 1,
    // match length 4, offset value 3 = rep2 = 8: JKLM from the content.
    Bytes const frame = {0x28, 0xB5, 0x2F, 0xFD, 0x21, 0x07, 0x06, 0x4D, 0x00, 0x00,
                         0x23, 0x40, 0x00, 0x0D, 0x01, 0xFC, 0x38, 0xC6, 0x08};
    // After the literal 03, eight bytes back counts 03, P, O, N, M, L, K, J, so the match starts
    // at J and copies 4A 4B 4C 4D. The literal 02 left over closes the block.
    Bytes const expected = {0x03, 0x4A, 0x4B, 0x4C, 0x4D, 0x02};
    for (size_t chunk : {size_t(1), size_t(1) << 20}) {
        SCOPED_TRACE(chunk);
        Bytes out;
        EXPECT_EQ(decodeWith(exampleDict(), frame, &out, chunk), 0u);
        EXPECT_EQ(out, expected);
        // Without the dictionary: refused before any block.
        EXPECT_EQ(decodeWith({}, frame, &out, chunk), err(errDictionaryMismatch));
    }
    // Several frames in a row reuse the dictionary each time.
    Bytes const twice = concat({frame, frame});
    Bytes out;
    EXPECT_EQ(decodeWith(exampleDict(), twice, &out), 0u);
    // The second frame must start from the dictionary's offsets 1, 4, 8 again. Had the list
    // carried over as 8, 1, 4, its third entry would be 4 and the match would copy other bytes.
    EXPECT_EQ(out, concat({expected, expected}));
}

}  // namespace
