// compress_dict_test - compression dictionaries: content types, the dictionary format's tables, digested dictionaries, frame routes, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/error_private.h"
#include "common/qta_decode.h"
#include "compress/bix_encode.h"
#include "compress/compress_dict.h"
#include "compress/qta_encode.h"
#include "decompress/bix_decode.h"

using namespace vorn;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns the error macro into a size_t, the type in which the library returns sizes and errors
// alike, so that expected errors can stand in case tables next to sizes.
constexpr size_t err(VORN_ErrorKind k) { return VORN_ERROR(k); }

// Appends the low byte first whatever the host's byte order: 0x00ABCDEF becomes EF CD AB 00.
void putLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Text made of a small vocabulary: inputs drawn from the same vocabulary share many strings
// with a dictionary drawn from it.
Bytes wordText(size_t n, uint32_t seed) {
    // The modulus 16 used below must match the number of entries in this array.
    static const char* const words[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot ",
                                        "golf ", "hotel ", "india ", "juliett ", "kilo ", "lima ",
                                        "<record id=\"", "\"/>\n", "value=", "timestamp "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 16];
        b.insert(b.end(), w, w + std::strlen(w));
        // About one word in five is followed by a digit, which breaks up the repeats so that texts
        // with different seeds share strings but not long runs.
        if (rng() % 5 == 0) b.push_back(uint8_t('0' + rng() % 10));
    }
    // The loop stops at or past n, so the last word may be cut to give exactly n bytes. For n = 0
    // the result is empty.
    b.resize(n);
    return b;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

// ------------------------------------------------------------------ dictionary-format builder
//
// The descriptions are written with the library's entropy encoders; the tests below check what
// the compressor's loader makes of them against the decoder's readers.

// Counts of one sequence-code table: codes 0 .. maxCode, `hole` (if any) with count 0.
std::vector<unsigned> codeCounts(unsigned maxCode, int hole) {
    std::vector<unsigned> counts(maxCode + 1);
    // Counts run from 3 to 13, uneven but never 0 by accident: codes 0, 1, 2 get 3, 10, 6. A hole
    // of -1 equals no code, so every code then has a count.
    for (unsigned c = 0; c <= maxCode; ++c) counts[c] = int(c) == hole ? 0 : 3 + (c * 7) % 11;
    return counts;
}

// A table description of those counts normalised to 2^log; also returns the normalised counts.
Bytes tableDescription(unsigned maxCode, unsigned log, int hole, std::vector<int16_t>* normOut = nullptr) {
    std::vector<unsigned> const counts = codeCounts(maxCode, hole);
    size_t total = 0;
    for (unsigned c : counts) total += c;
    std::vector<int16_t> norm(maxCode + 1);
    size_t const r = QTA_normalizeCount(norm.data(), log, counts.data(), total, maxCode);
    // The normaliser returns the table log it settled on. The description and the caller's decode
    // table both assume that it is the one asked for.
    EXPECT_EQ(r, log);
    uint8_t buf[600];
    size_t const n = QTA_writeNCount(buf, sizeof buf, norm.data(), maxCode, log);
    EXPECT_FALSE(VORN_isErrorResult(n));
    if (normOut) *normOut = norm;
    return Bytes(buf, buf + n);
}

// A Huffman tree description over byte values 0 .. symbols - 1, with `hole` given no code.
Bytes huffmanDescription(unsigned symbols, int hole) {
    std::vector<unsigned> counts(256, 0);
    // Counts lie between 1 and 50 (values 0, 1, 2 get 1, 38, 25), so code lengths differ and a
    // mix-up of symbols would show. Same arguments give the same description, which lets a test
    // rebuild the one inside a dictionary.
    for (unsigned s = 0; s < symbols; ++s) counts[s] = int(s) == hole ? 0 : 1 + (s * 37) % 50;
    BIX_CTable table{};
    // 11 is the limit on code length; the length actually reached comes back and must be handed to
    // the writer.
    size_t const maxBits = BIX_buildCTable(&table, counts.data(), symbols - 1, 11);
    EXPECT_FALSE(VORN_isErrorResult(maxBits));
    uint8_t buf[300];
    size_t const n = BIX_writeCTable(buf, sizeof buf, &table, symbols - 1, unsigned(maxBits));
    EXPECT_FALSE(VORN_isErrorResult(n));
    return Bytes(buf, buf + n);
}

// Recipe for a dictionary in the library's format. The defaults give a valid one, so a test
// changes a single field and knows that this field caused the outcome. A hole of -1 means that no
// code is left out.
struct DictLayout {
    uint32_t id = 0x00ABCDEF;
    unsigned huffSymbols = 256;
    int huffHole = -1;
    // Codes up to 20 are more than the 17 needed for the default content of 2000 bytes; tests
    // lower this to reach the limit.
    unsigned offMax = 20, offLog = 8;
    int offHole = -1;
    unsigned mlMax = 52, mlLog = 9;
    int mlHole = -1;
    unsigned llMax = 35, llLog = 9;
    int llHole = -1;
    // Each repeat offset has to lie between 1 and the content size, so a test that shrinks the
    // content must lower these too.
    uint32_t reps[3] = {1, 4, 8};
    size_t repBytes = 12;  // fewer cuts the repeat offsets short (and drops the content)
    Bytes content = wordText(2000, 99);
};

// Writes the parts in the order in which the loader reads them: magic, ID, Huffman tree, offsets,
// match lengths, literal lengths, three repeat offsets, content. Changing the order makes every
// dictionary built here invalid.
Bytes buildDict(const DictLayout& s) {
    Bytes d;
    putLE32(d, kDictFormatMagic);
    putLE32(d, s.id);
    for (const Bytes& part : {huffmanDescription(s.huffSymbols, s.huffHole), tableDescription(s.offMax, s.offLog, s.offHole),
                              tableDescription(s.mlMax, s.mlLog, s.mlHole), tableDescription(s.llMax, s.llLog, s.llHole)})
        d.insert(d.end(), part.begin(), part.end());
    Bytes reps;
    for (uint32_t r : s.reps) putLE32(reps, r);
    d.insert(d.end(), reps.begin(), reps.begin() + ptrdiff_t(s.repBytes));
    // With the offsets cut short the content must go too; otherwise its first bytes would be read
    // as the missing part of the offsets.
    if (s.repBytes == 12) d.insert(d.end(), s.content.begin(), s.content.end());
    return d;
}

// ------------------------------------------------------------------ a bare match state

// A match state with its own tables, as a frame would have it before installing a dictionary.
struct MatchStateFixture {
    explicit MatchStateFixture(VORN_LevelParams p = VORN_lookupLevel(3, 0, 4000))
        : mem(matchStateWorkspaceBytes(p, true) / 8 + 1), scratch(kEntropyScratchSize / 4) {
        // The order matters: the state is cleared, then pointed at its tables in mem, and only
        // then can the tables be zeroed and the window reset.
        ms = MatchFinderState{};
        matchStateBindTables(ms, p, true, reinterpret_cast<uint8_t*>(mem.data()));
        matchStateZeroTables(ms);
        matchStateReset(ms, true);
        resetBlockEntropyState(bs);
        rp = VORN_RequestedParams_default();
        rp.levelParams = p;
    }
    // SIZE_MAX stands for the whole of d. The window points into d afterwards instead of copying
    // it, so a test that passes a temporary may look at indices and tables later, but not at the
    // content.
    size_t install(const Bytes& d, DictContentType type, size_t size = SIZE_MAX) {
        return installDictionary(bs, ms, rp, d.empty() ? nullptr : d.data(), size == SIZE_MAX ? d.size() : size, type,
                                 dictFillFast, scratch.data());
    }
    // Bytes appended since the prefix began; on a fresh fixture that is just the installed
    // dictionary's content.
    uint32_t windowBytes() const { return windowEndIndex(ms.window) - ms.window.prefixIndex; }

    // 64-bit elements give the tables 8-byte alignment, and the extra element in the constructor
    // covers the division's remainder. The match state points into this storage, so it must not be
    // resized.
    std::vector<uint64_t> mem;
    std::vector<uint32_t> scratch;
    MatchFinderState ms;
    BlockEntropyState bs;
    VORN_RequestedParams rp;
};

// ------------------------------------------------------------------ contexts and decoding

struct Ctx {
    Ctx() : c(VORN_CCtx_create()) {}
    ~Ctx() { VORN_CCtx_free(c); }
    VORN_CCtx* c;
};

// Frees the dictionary at the end of the scope. It may hold null, which is how tests examine a
// refused creation.
struct CDictHolder {
    explicit CDictHolder(VORN_CDict* d) : d(d) {}
    ~CDictHolder() { VORN_CDict_free(d); }
    VORN_CDict* d;
};

Bytes compressStream(VORN_CCtx* cctx, const Bytes& src) {
    Bytes out(VORN_maxCompressedSize(src.size()) + 32);
    VORN_OutputRange op{out.data(), out.size(), 0};
    VORN_InputRange ip{src.data(), src.size(), 0};
    size_t const r = VORN_compressStream2(cctx, &op, &ip, directiveEnd);
    // A nonzero result need not be an error, so the message is looked up only for error codes.
    EXPECT_EQ(r, 0u) << (VORN_isErrorResult(r) ? VORN_errorMessage(r) : "");
    out.resize(op.pos);
    return out;
}

// Decodes one frame (with a dictionary when dict is non-empty); returns the result code of the
// last call (0 when the frame completed).
size_t decode(const Bytes& frame, const Bytes& dict, Bytes* out, size_t expected) {
    VORN_DStream* ds = VORN_newDStream();
    size_t r = VORN_initDStream_usingDict(ds, dict.empty() ? nullptr : dict.data(), dict.size());
    // The 16 spare bytes let a decoder that produces too much show it as a wrong length, instead
    // of stopping at a full buffer.
    out->assign(expected + 16, 0);
    VORN_InputRange in{frame.data(), frame.size(), 0};
    VORN_OutputRange op{out->data(), out->size(), 0};
    // If the initialisation failed, the loop is skipped and its error is returned.
    while (!VORN_isErrorResult(r)) {
        size_t const before = in.pos + op.pos;
        r = VORN_decodeStream(ds, &op, &in);
        // Stops at the end of the frame, or when a call neither reads nor writes a byte; without
        // the second test a truncated frame would loop forever.
        if (r == 0 || (in.pos + op.pos == before)) break;
    }
    out->resize(op.pos);
    VORN_freeDStream(ds);
    return r;
}

// Reads the ID from the frame header; the tests take 0 to mean that the frame names no dictionary.
uint32_t headerDictID(const Bytes& frame) {
    VORN_FrameInfo info{};
    EXPECT_EQ(VORN_readFrameHeader(&info, frame.data(), frame.size()), 0u);
    return info.dictionaryId;
}

// Starts a frame of the given pledged size on the context without giving it any input.
void startFrame(VORN_CCtx* cctx, uint64_t pledged) {
    // The pledge comes first because the start of the frame uses the size to choose parameters and
    // the dictionary route.
    ASSERT_EQ(VORN_CCtx_setPledgedSrcSize(cctx, pledged), 0u);
    uint8_t dummy = 0;
    VORN_OutputRange op{&dummy, 0, 0};
    VORN_InputRange ip{&dummy, 0, 0};
    // A continue call with empty ranges is enough to start the frame. The ranges point at a dummy
    // byte so that neither pointer is null.
    ASSERT_EQ(VORN_compressStream2(cctx, &op, &ip, directiveContinue), 0u);
    ASSERT_EQ(cctx->stage, stageInit);
}

// Compares the raw bytes, so a field added later is covered without a change here. Padding would
// be compared too, so the struct must have none.
bool sameParams(const VORN_LevelParams& a, const VORN_LevelParams& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ================================================================== installing into a frame

TEST(CompressDictInstall, ContentTypes) {
    Bytes const full = buildDict({});
    Bytes const raw100 = wordText(100, 5);
    // The magic number in little-endian order and three more bytes, one short of the 8-byte
    // minimum: the length decides before the magic can.
    Bytes const magic7 = {0x37, 0xA4, 0x30, 0xEC, 1, 2, 3};
    // Exactly 8 bytes, so it is recognised as the dictionary format and then fails because nothing
    // follows the ID.
    Bytes const magicAndId = {0x37, 0xA4, 0x30, 0xEC, 7, 0, 0, 0};
    size_t const fullContent = DictLayout{}.content.size();
    struct Case {
        const char* name;
        const Bytes* bytes;
        DictContentType type;
        size_t result;
        uint32_t windowBytes;  // bytes appended to the window
        bool tables;           // the block state took the dictionary's tables
    };
    // Automatic mode takes anything of 8 bytes or more without the magic as raw content, while
    // full mode insists on the format. The result is the dictionary's ID, or 0 for raw or ignored
    // content.
    const Case cases[] = {
        {"7 bytes, automatic: ignored", &magic7, dictContentAuto, 0, 0, false},
        {"7 bytes, raw: ignored", &magic7, dictContentRaw, 0, 0, false},
        {"7 bytes, full: refused", &magic7, dictContentFull, err(errDictionaryMismatch), 0, false},
        {"magic and ID alone: corrupt", &magicAndId, dictContentAuto, err(errDictionaryCorrupt), 0, false},
        {"100 raw bytes, automatic", &raw100, dictContentAuto, 0, 100, false},
        {"100 raw bytes, full: refused", &raw100, dictContentFull, err(errDictionaryMismatch), 0, false},
        {"dictionary format, automatic", &full, dictContentAuto, 0x00ABCDEF, uint32_t(fullContent), true},
        {"dictionary format, full", &full, dictContentFull, 0x00ABCDEF, uint32_t(fullContent), true},
        {"dictionary format read as raw: all of it is content", &full, dictContentRaw, 0, uint32_t(full.size()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Installing changes the window and the entropy state, so each case needs a new fixture.
        MatchStateFixture f;
        uint32_t const before = windowEndIndex(f.ms.window);
        EXPECT_EQ(f.install(*c.bytes, c.type), c.result);
        // After an error nothing about the state is checked; a caller must not rely on it.
        if (VORN_isErrorResult(c.result)) continue;
        EXPECT_EQ(windowEndIndex(f.ms.window) - before, c.windowBytes);
        EXPECT_EQ(f.windowBytes(), c.windowBytes);
        if (c.windowBytes) {
            EXPECT_EQ(f.ms.dictEndIndex, windowEndIndex(f.ms.window));  // all of it stays searchable
            EXPECT_EQ(f.ms.nextToInsert, windowEndIndex(f.ms.window));
            // The content is the window's prefix: its last byte is the dictionary's last byte.
            EXPECT_EQ(f.ms.window.inputEnd, c.bytes->data() + c.bytes->size());
        } else {
            // An ignored dictionary leaves no end index, so the frame behaves as if none had been
            // given.
            EXPECT_EQ(f.ms.dictEndIndex, 0u);
        }
        RepeatMode const want = c.tables ? repeatValid : repeatNone;
        EXPECT_EQ(f.bs.offsets.repeatMode, want);
        EXPECT_EQ(f.bs.matchLengths.repeatMode, want);
        EXPECT_EQ(f.bs.litLengths.repeatMode, want);
        // Literals reach repeatValid only because the default tree has a code for all 256 byte
        // values; a tree with a hole gets repeatCheck, as a later test shows.
        EXPECT_EQ(f.bs.literals.repeatMode, want);
    }
}

TEST(CompressDictInstall, StrictWindowAndOmittedID) {
    Bytes const full = buildDict({});
    {
        MatchStateFixture f;
        f.rp.strictWindow = 1;
        ASSERT_EQ(f.install(wordText(100, 1), dictContentAuto), 0u);
        EXPECT_EQ(f.ms.dictEndIndex, 0u);  // reachable only within the window
        EXPECT_EQ(f.windowBytes(), 100u);
    }
    {
        MatchStateFixture f;
        f.rp.frameFlags.omitDictID = 1;
        // With the ID omitted the call returns 0, just as it does for raw content, so the return
        // value cannot tell whether tables were loaded.
        EXPECT_EQ(f.install(full, dictContentAuto), 0u);
        EXPECT_EQ(f.bs.offsets.repeatMode, repeatValid);  // the tables are loaded all the same
    }
}

TEST(CompressDictInstall, ShortContentIsWindowedButNotHashed) {
    // 8 bytes of raw content: in the window, nothing inserted (positions within 8 bytes of the
    // end are never hashed), so nextToInsert stays at the content's start.
    MatchStateFixture f;
    // Eight bytes is the shortest dictionary that is not ignored.
    Bytes const eight = wordText(8, 3);
    ASSERT_EQ(f.install(eight, dictContentRaw), 0u);
    EXPECT_EQ(f.windowBytes(), 8u);
    EXPECT_EQ(f.ms.nextToInsert, f.ms.window.prefixIndex);
}

// ================================================================== the dictionary format's tables

TEST(CompressDictTables, DefectiveTablesAreCorrupt) {
    // Content of 2000 bytes: every offset up to 2000 + 128 KiB must be codable, i.e. offset
    // codes 0 .. 17 (highest bit of 133072).
    struct Case {
        const char* name;
        DictLayout layout;
        bool ok;
    };
    // Takes a function that edits a default layout and returns the result, so each row below shows
    // only its difference from a valid dictionary.
    auto with = [](auto change) {
        DictLayout s;
        change(s);
        return s;
    };
    // The rows sit on both sides of each limit. Table logs of 8, 9 and 9 for offsets, match
    // lengths and literal lengths pass, and one more fails. Length codes must all be present, up
    // to 52 and 35. Offset codes may have gaps above the highest one needed, and repeat offsets
    // must lie within 1 to 2000.
    const Case cases[] = {
        {"valid", DictLayout{}, true},
        {"offset codes up to 17 suffice", with([](DictLayout& s) { s.offMax = 17; }), true},
        {"offset codes stop at 16", with([](DictLayout& s) { s.offMax = 16; }), false},
        {"offset code 5 has no count", with([](DictLayout& s) { s.offHole = 5; }), false},
        {"an offset code above the need may have no count", with([](DictLayout& s) { s.offMax = 25, s.offHole = 22; }), true},
        {"offset table log 9", with([](DictLayout& s) { s.offLog = 9; }), false},
        {"match lengths stop at 51", with([](DictLayout& s) { s.mlMax = 51; }), false},
        {"match-length code 30 has no count", with([](DictLayout& s) { s.mlHole = 30; }), false},
        {"match-length table log 10", with([](DictLayout& s) { s.mlLog = 10; }), false},
        {"literal lengths stop at 34", with([](DictLayout& s) { s.llMax = 34; }), false},
        {"literal-length code 0 has no count", with([](DictLayout& s) { s.llHole = 0; }), false},
        {"literal-length table log 10", with([](DictLayout& s) { s.llLog = 10; }), false},
        {"Huffman tree over 200 byte values", with([](DictLayout& s) { s.huffSymbols = 200; }), false},
        {"Huffman tree over 256 values, one without a code", with([](DictLayout& s) { s.huffHole = 100; }), true},
        {"repeat offset 0", with([](DictLayout& s) { s.reps[1] = 0; }), false},
        {"repeat offset = content size", with([](DictLayout& s) { s.reps[2] = 2000; }), true},
        {"repeat offset = content size + 1", with([](DictLayout& s) { s.reps[2] = 2001; }), false},
        {"first repeat offset beyond the content", with([](DictLayout& s) { s.reps[0] = 5000; }), false},
        {"repeat offsets cut short", with([](DictLayout& s) { s.repBytes = 11; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchStateFixture f;
        Bytes const d = buildDict(c.layout);
        size_t const r = f.install(d, dictContentAuto);
        if (c.ok) {
            // Success is reported as the dictionary's ID, which is nonzero here and so cannot be
            // mistaken for an ignored dictionary.
            EXPECT_EQ(r, c.layout.id);
        } else {
            EXPECT_EQ(r, err(errDictionaryCorrupt));
        }
        // Digesting must accept and refuse the same dictionaries as direct installation. It
        // reports a refusal as null, without the reason.
        CDictHolder cd(VORN_CDict_create(d.data(), d.size(), dictByCopy, dictContentAuto, VORN_lookupLevel(3, 0, d.size())));
        EXPECT_EQ(cd.d != nullptr, c.ok);
    }
}

TEST(CompressDictTables, NeededOffsetCodeFollowsTheContentSize) {
    // Offset codes up to 17 cover content + 128 KiB while that stays below 2^18.
    struct Case {
        unsigned offMax;
        size_t contentSize;
        bool ok;
    };
    // The needed code is the highest bit of content + 131072. 131071 gives 262143, still code 17;
    // 131072 gives 262144 = 2^18, so 18 is needed. Even one byte of content gives 131073 and rules
    // out a table that stops at 16.
    const Case cases[] = {{17, 131071, true}, {17, 131072, false}, {18, 131072, true}, {16, 1, false}, {17, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offMax " << c.offMax << ", content " << c.contentSize);
        DictLayout s;
        s.offMax = c.offMax;
        s.content = wordText(c.contentSize, 7);
        // With content of a single byte, the default offsets 4 and 8 would reach beyond it and
        // fail the dictionary for the wrong reason.
        s.reps[0] = s.reps[1] = s.reps[2] = 1;
        MatchStateFixture f;
        EXPECT_EQ(f.install(buildDict(s), dictContentFull), c.ok ? s.id : err(errDictionaryCorrupt));
    }
}

TEST(CompressDictTables, DecoderExampleDictionaryIsTooThinForTheCompressor) {
    // The 45-byte dictionary of the format's worked example: Huffman tree 82 11 20 (four byte
    // values), tables with codes 0 and 1 only. A decoder can use it; the compressor cannot code
    // arbitrary literals or sequences with it and refuses it.
    Bytes d = {0x37, 0xA4, 0x30, 0xEC, 0x07, 0x00, 0x00, 0x00, 0x82, 0x11, 0x20,
               0x10, 0x3F, 0x10, 0x3F, 0x10, 0x3F, 1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0};
    // Sixteen letters of content after 29 bytes of header, tables and offsets make up the 45
    // bytes.
    for (char ch = 'A'; ch <= 'P'; ++ch) d.push_back(uint8_t(ch));
    ASSERT_EQ(d.size(), 45u);
    VORN_DDict* dd = VORN_newDDict(d.data(), d.size());
    // The decoder must accept the dictionary first, so that the refusal below is the compressor's
    // stricter demand and not a malformed input.
    EXPECT_NE(dd, nullptr);
    VORN_dropDDict(dd);
    MatchStateFixture f;
    EXPECT_EQ(f.install(d, dictContentAuto), err(errDictionaryCorrupt));
}

TEST(CompressDictTables, HuffmanTableCodesLikeTheDecoderReads) {
    // Literals coded with the loaded table decode, with the decoder's table read from the same
    // description, to the same bytes.
    for (int hole : {-1, 100}) {
        SCOPED_TRACE(hole);
        DictLayout s;
        s.huffHole = hole;
        Bytes const d = buildDict(s);
        MatchStateFixture f;
        ASSERT_EQ(f.install(d, dictContentAuto), s.id);
        // A tree with codes for all values can be reused for any literals. With one value missing
        // the state is repeatCheck: the literals must be checked against the table before it is
        // reused.
        EXPECT_EQ(f.bs.literals.repeatMode, hole < 0 ? repeatValid : repeatCheck);
        if (hole >= 0) {
            EXPECT_EQ(f.bs.literals.table.codes[hole].nbBits, 0u);
        }

        Bytes lits = randomBytes(3000, 11);
        // Value 100 has no code in the second pass, so it is replaced by 0 before encoding. With a
        // hole of -1 no byte matches and the input stays as it is.
        for (auto& b : lits)
            if (b == hole) b = 0;
        // Random bytes coded with a table built for other counts can grow, so the output has room
        // for more than the 3000 input bytes.
        std::vector<uint8_t> coded(4000);
        size_t const n = BIX_encodeStream(coded.data(), coded.size(), lits.data(), lits.size(), &f.bs.literals.table);
        ASSERT_GT(n, 0u);
        static BixDecodeTable table;
        // The table is static and still holds the first pass's tree when the second begins, so it
        // is reset each time.
        BIX_resetTable(&table);
        Bytes const tree = huffmanDescription(256, hole);
        // Returns the number of description bytes read; equality shows that the reader ends
        // exactly where the writer did.
        ASSERT_EQ(BIX_buildSingleTable(&table, tree.data(), tree.size()), tree.size());
        Bytes back(lits.size());
        ASSERT_EQ(BIX_decodeOneStream(back.data(), back.size(), coded.data(), n, &table), lits.size());
        EXPECT_EQ(back, lits);
    }
}

TEST(CompressDictTables, SequenceTablesCodeLikeTheDecoderReads) {
    DictLayout const s;
    MatchStateFixture f;
    ASSERT_EQ(f.install(buildDict(s), dictContentAuto), s.id);
    struct Table {
        const char* name;
        // Points into the fixture's block state, so the fixture must outlive the array.
        const QTA_CTable* loaded;
        unsigned maxCode, log;
    };
    const Table tables[] = {
        {"offsets", f.bs.offsets.table.table(), s.offMax, s.offLog},
        {"match lengths", f.bs.matchLengths.table.table(), s.mlMax, s.mlLog},
        {"literal lengths", f.bs.litLengths.table.table(), s.llMax, s.llLog},
    };
    std::mt19937 rng(4);
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        std::vector<int16_t> norm;
        // Repeats the computation used when the dictionary was built. It is deterministic, so norm
        // holds the counts behind the loaded table.
        tableDescription(t.maxCode, t.log, -1, &norm);
        Bytes symbols(500);
        // Draws evenly from all codes, the highest included, so that each entry of the loaded
        // table is likely to be used.
        for (auto& x : symbols) x = uint8_t(rng() % (t.maxCode + 1));
        std::vector<uint8_t> coded(2000);
        size_t const n = QTA_compressTwoStates(coded.data(), coded.size(), symbols.data(), symbols.size(), t.loaded);
        ASSERT_GT(n, 0u);
        static QtaSymbolTable table;
        ASSERT_EQ(QTA_buildDecodeTable(&table, norm.data(), t.maxCode, t.log), 0u);
        // The 8 extra bytes are working room for the decoder; they are cut off after the count has
        // been checked, before the comparison.
        Bytes back(symbols.size() + 8);
        ASSERT_EQ(QTA_decodeSymbols(back.data(), back.size(), coded.data(), n, &table), symbols.size());
        back.resize(symbols.size());
        EXPECT_EQ(back, symbols);
    }
    EXPECT_EQ(f.bs.repeatOffsets[0], 1u);
    EXPECT_EQ(f.bs.repeatOffsets[1], 4u);
    EXPECT_EQ(f.bs.repeatOffsets[2], 8u);
}

// ================================================================== digested dictionaries

TEST(CDict, CreateForLevel) {
    Bytes const content = wordText(5000, 2);
    for (int level : {0, 1, 5, 19, -3}) {
        SCOPED_TRACE(level);
        CDictHolder cd(VORN_CDict_createForLevel(content.data(), content.size(), level));
        ASSERT_NE(cd.d, nullptr);
        // Level 0 means the default and is stored as 3; other levels, negative ones included, are
        // stored as given.
        EXPECT_EQ(cd.d->compressionLevel, level == 0 ? 3 : level);
        EXPECT_TRUE(sameParams(cd.d->matchState.params, VORN_lookupLevel(level, 0, content.size())));
        // Plain text has no header to carry an ID.
        EXPECT_EQ(cd.d->dictID, 0u);
        EXPECT_NE(cd.d->content, content.data());  // its own copy
        EXPECT_EQ(Bytes(cd.d->content, cd.d->content + cd.d->contentSize), content);
        EXPECT_EQ(windowEndIndex(cd.d->matchState.window) - cd.d->matchState.window.prefixIndex, content.size());
        EXPECT_EQ(cd.d->matchState.window.prefixIndex, 1u);  // a fresh window: indices from 1
        // A digested dictionary has no triplet table at any of these levels, and no optimal-parser
        // statistics either.
        EXPECT_EQ(cd.d->matchState.tripletTable, nullptr);
        EXPECT_EQ(cd.d->matchState.stats.path, nullptr);
    }
}

TEST(CDict, LoadModesSizesAndRefusals) {
    // An odd length makes the rounding visible: the copy takes 1004 bytes for 1001 of content.
    Bytes const content = wordText(1001, 2);
    VORN_LevelParams lp = VORN_lookupLevel(19, 0, content.size());
    lp.strategy = strategyTreeOpt;  // no optimal-parser arrays in a dictionary
    CDictHolder byRef(VORN_CDict_create(content.data(), content.size(), dictByReference, dictContentAuto, lp));
    CDictHolder byCopy(VORN_CDict_create(content.data(), content.size(), dictByCopy, dictContentAuto, lp));
    ASSERT_NE(byRef.d, nullptr);
    ASSERT_NE(byCopy.d, nullptr);
    EXPECT_EQ(byRef.d->content, content.data());
    size_t const refBytes = size_t(byRef.d->workspaceEnd - byRef.d->workspaceStart);
    EXPECT_EQ(size_t(byCopy.d->workspaceEnd - byCopy.d->workspaceStart) - refBytes, 1004u);  // rounded to 4
    // Table cells are 4 bytes each, with 2^hashLog cells in one table and 2^chainLog in the other.
    size_t const tables = 4 * ((size_t(1) << lp.hashLog) + (size_t(1) << lp.chainLog));
    EXPECT_GE(refBytes, kEntropyScratchSize + tables);
    EXPECT_LE(refBytes, sizeof(VORN_CDict) + 64 + kEntropyScratchSize + tables);  // the record and alignment only

    VORN_LevelParams fast = lp;
    fast.strategy = strategyFast;
    CDictHolder f(VORN_CDict_create(content.data(), content.size(), dictByReference, dictContentAuto, fast));
    ASSERT_NE(f.d, nullptr);
    // The fast strategy has no secondary table, so switching to it saves exactly the 2^chainLog
    // cells. Both dictionaries are by reference, which keeps the content out of the difference.
    EXPECT_EQ(refBytes - size_t(f.d->workspaceEnd - f.d->workspaceStart), 4 * (size_t(1) << lp.chainLog));
    EXPECT_EQ(f.d->matchState.secondaryTable, nullptr);

    // Plain text in full mode lacks the magic number, so creation fails and returns null.
    EXPECT_EQ(VORN_CDict_create(content.data(), content.size(), dictByCopy, dictContentFull, lp), nullptr);
    VORN_LevelParams bad = lp;
    bad.hashLog = 31;
    EXPECT_EQ(VORN_CDict_create(content.data(), content.size(), dictByCopy, dictContentAuto, bad), nullptr);
    // Seven bytes are below the minimum: creation still succeeds, but the window stays empty, as
    // when such a dictionary is installed into a frame.
    CDictHolder tiny(VORN_CDict_create(content.data(), 7, dictByCopy, dictContentAuto, lp));
    ASSERT_NE(tiny.d, nullptr);
    EXPECT_EQ(tiny.d->dictID, 0u);
    EXPECT_EQ(windowEndIndex(tiny.d->matchState.window), tiny.d->matchState.window.prefixIndex);
    VORN_CDict_free(nullptr);
}

// ================================================================== routes of a frame

// A digested dictionary of `size` raw bytes with the given strategy and level.
VORN_CDict* makeCDict(const Bytes& content, unsigned strategy, int level) {
    VORN_LevelParams lp = VORN_lookupLevel(19, 0, content.size());
    lp.strategy = strategy;
    VORN_CDict* cd = VORN_CDict_create(content.data(), content.size(), dictByCopy, dictContentAuto, lp);
    // Creation takes parameters and not a level, so the level is written in afterwards. A nonzero
    // level marks the dictionary as made for a level, which is what opens the automatic reload
    // route.
    if (cd) cd->compressionLevel = level;
    return cd;
}

TEST(CDictRoute, Choice) {
    Bytes const content = wordText(40000, 3);
    constexpr uint64_t unknown = kSourceSizeUnknown;
    struct Case {
        const char* name;
        unsigned strategy;
        int level;
        uint64_t pledged;
        int attachMode;
        int strictWindow;
        CDictRoute route;
    };
    // Up to the strategy's cut-off a frame attaches, and one byte more copies. For a level
    // dictionary, a frame of at least 128 KiB and at least six times the content, here 6 x 40000 =
    // 240000, reloads; 239999 still copies. A strict window copies even when attaching is forced.
    const Case cases[] = {
        {"10 KB frame, strategy 7", 7, 0, 10000, dictAttachAuto, 0, cdictAttach},
        {"strategy 7 cut-off 32768 attaches", 7, 0, 32768, dictAttachAuto, 0, cdictAttach},
        {"32769 bytes copy", 7, 0, 32769, dictAttachAuto, 0, cdictCopy},
        {"strategy 1 cut-off 8192", 1, 0, 8193, dictAttachAuto, 0, cdictCopy},
        {"strategy 2 cut-off 16384", 2, 0, 16384, dictAttachAuto, 0, cdictAttach},
        {"strategy 9 cut-off 8192", 9, 0, 8193, dictAttachAuto, 0, cdictCopy},
        {"1 MiB frame copies", 8, 0, 1 << 20, dictAttachAuto, 0, cdictCopy},
        {"unknown size attaches", 8, 0, unknown, dictAttachAuto, 0, cdictAttach},
        {"attach forced on 1 MiB", 8, 0, 1 << 20, dictAttachForce, 0, cdictAttach},
        {"copy forced on a small frame", 8, 0, 100, dictCopyForce, 0, cdictCopy},
        {"strict window copies a small frame", 8, 0, 100, dictAttachAuto, 1, cdictCopy},
        {"strict window copies an unknown size", 8, 0, unknown, dictAttachForce, 1, cdictCopy},
        {"reload forced", 8, 0, 100, dictReloadForce, 0, cdictReload},
        {"level dictionary, 1 MiB frame: reload", 8, 5, 1 << 20, dictAttachAuto, 0, cdictReload},
        {"level dictionary, frame below 128 KiB", 8, 5, 131071, dictAttachAuto, 0, cdictCopy},
        {"level dictionary, frame below 6x content", 8, 5, 239999, dictAttachAuto, 0, cdictCopy},
        {"level dictionary, frame of 6x content", 8, 5, 240000, dictAttachAuto, 0, cdictReload},
        {"level dictionary, unknown size", 8, 5, unknown, dictAttachAuto, 0, cdictAttach},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDictHolder cd(makeCDict(content, c.strategy, c.level));
        ASSERT_NE(cd.d, nullptr);
        VORN_RequestedParams p = VORN_RequestedParams_default();
        p.dictAttachMode = c.attachMode;
        p.strictWindow = c.strictWindow;
        // The function only reads its arguments, so no context and no frame are needed to test the
        // choice.
        EXPECT_EQ(chooseCDictRoute(cd.d, &p, c.pledged), c.route);
    }
}

TEST(CDictFrame, LargeFileWithTheContextsDictionaryTakesTheCopyRoute) {
    // 1 MiB at level 19 with a 110 KB dictionary given to the context: digested with the level-19
    // parameters of the dictionary's size class, then copied (1 MiB exceeds every cut-off).
    Ctx ctx;
    Bytes const dict = wordText(110000, 8);
    ASSERT_EQ(VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 19), 19u);
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, dict.data(), dict.size()), 0u);
    startFrame(ctx.c, 1 << 20);
    const VORN_CDict* cd = ctx.c->usedCDict;
    ASSERT_NE(cd, nullptr);
    // The context digests its loaded dictionary when a frame starts and keeps the result beside
    // the buffer. The digest refers to that buffer, so the two must be dropped together.
    EXPECT_EQ(cd, ctx.c->ownedDict.digested);
    EXPECT_EQ(cd->content, ctx.c->ownedDict.buffer);  // by reference
    EXPECT_EQ(cd->compressionLevel, 0);
    EXPECT_EQ(levelSizeClass(0, dict.size()), 2u);
    EXPECT_TRUE(sameParams(cd->matchState.params, VORN_lookupLevel(19, 0, dict.size())));

    VORN_LevelParams want = cd->matchState.params;
    // Only the window log comes from the frame's own request; the table sizes must stay the
    // dictionary's, or its tables could not be copied cell for cell.
    want.windowLog = VORN_resolveParams(&ctx.c->requested, 1 << 20, 0).windowLog;
    EXPECT_TRUE(sameParams(ctx.c->applied.levelParams, want));
    const MatchFinderState& ms = ctx.c->matchFinder;
    EXPECT_EQ(ms.attachedDict, nullptr);
    // Equal pointers show that the copy covers the window's bookkeeping and not the content: the
    // frame reads the dictionary's bytes in place, so they must outlive it.
    EXPECT_EQ(ms.window.indexBase, cd->matchState.window.indexBase);
    EXPECT_EQ(ms.window.inputEnd, cd->matchState.window.inputEnd);
    EXPECT_EQ(ms.window.prefixIndex, cd->matchState.window.prefixIndex);
    EXPECT_EQ(ms.dictEndIndex, cd->matchState.dictEndIndex);
    EXPECT_EQ(ms.nextToInsert, cd->matchState.nextToInsert);
    size_t const cells = primaryTableCells(cd->matchState.params);
    EXPECT_EQ(std::memcmp(ms.primaryTable, cd->matchState.primaryTable, cells * 4), 0);
    EXPECT_EQ(VORN_CCtx_reset(ctx.c, resetStream), 0u);
}

TEST(CDictFrame, CopyRouteClearsTheTripletTable) {
    // The copy route does not zero the context's tables before copying; a triplet table left
    // from an earlier frame must not survive into this one.
    Ctx ctx;
    Bytes const dict = wordText(3000, 8);
    VORN_LevelParams lp = VORN_lookupLevel(19, 0, dict.size());
    lp.minMatch = 3;
    lp.strategy = strategyTreeOpt;
    CDictHolder cd(VORN_CDict_create(dict.data(), dict.size(), dictByCopy, dictContentAuto, lp));
    ASSERT_NE(cd.d, nullptr);
    VORN_FrameFlags const flags{1, 0, 0};
    // The first begin only serves to create the triplet table; the second, with the same
    // arguments, finds the workspace already large enough.
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, flags, 200000), 0u);
    ASSERT_NE(ctx.c->matchFinder.tripletTable, nullptr);
    size_t const cells = size_t(1) << ctx.c->matchFinder.tripletHashLog;
    // A pattern that is nowhere zero, so each cell that is not cleared shows up below.
    std::memset(ctx.c->matchFinder.tripletTable, 0x5A, cells * 4);
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, flags, 200000), 0u);
    // Confirms the premise: 200000 bytes exceed the attach cut-offs, and a dictionary made from
    // parameters is not reloaded on its own.
    ASSERT_EQ(chooseCDictRoute(cd.d, &ctx.c->applied, 200000), cdictCopy);
    for (size_t i = 0; i < cells; ++i) ASSERT_EQ(ctx.c->matchFinder.tripletTable[i], 0u) << i;
}

TEST(CDictFrame, SmallFrameAttachesAndContinuesTheDictionarysIndices) {
    Bytes const full = buildDict({});
    VORN_LevelParams lp = VORN_lookupLevel(19, 0, full.size());
    lp.strategy = strategyTreeOpt;
    CDictHolder cd(VORN_CDict_create(full.data(), full.size(), dictByCopy, dictContentAuto, lp));
    ASSERT_NE(cd.d, nullptr);
    uint32_t const dictEnd = windowEndIndex(cd.d->matchState.window);
    VORN_FrameFlags const flags{1, 0, 0};

    // A fresh context: its window is moved up to the dictionary's end.
    Ctx ctx;
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, flags, 10000), 0u);
    const MatchFinderState& ms = ctx.c->matchFinder;
    EXPECT_EQ(ms.attachedDict, &cd.d->matchState);
    // The frame's indices begin where the dictionary's end, so one number never means a position
    // in both. The window is still empty: start, low limit and end coincide.
    EXPECT_EQ(ms.window.prefixIndex, dictEnd);
    EXPECT_EQ(ms.window.lowIndex, dictEnd);
    EXPECT_EQ(windowEndIndex(ms.window), dictEnd);
    EXPECT_EQ(ms.dictEndIndex, dictEnd);
    EXPECT_EQ(ms.nextToInsert, dictEnd);
    EXPECT_EQ(ctx.c->dictID, DictLayout{}.id);
    EXPECT_EQ(ctx.c->prevBlockState->offsets.repeatMode, repeatValid);
    EXPECT_EQ(ctx.c->prevBlockState->repeatOffsets[2], 8u);
    // The Huffman state is taken over byte for byte, so the first block can already reuse the
    // dictionary's table.
    EXPECT_EQ(std::memcmp(&ctx.c->prevBlockState->literals, &cd.d->blockState.literals, sizeof(BIX_CTableState)), 0);
    VORN_LevelParams want = lp;
    // The window log depends on the frame, so it is taken from the result and only the other
    // parameters are really compared.
    want.windowLog = ctx.c->applied.levelParams.windowLog;
    EXPECT_TRUE(sameParams(ctx.c->applied.levelParams, want));

    // After frames that carried the indices past the dictionary's end, the window stays put.
    Bytes const big = wordText(300000, 4);
    Bytes out(VORN_maxCompressedSize(big.size()));
    ASSERT_EQ(VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, 1), 1u);
    ASSERT_FALSE(VORN_isErrorResult(VORN_compress(out.data(), out.size(), big.data(), big.size(), 1)));
    Bytes const frame = compressStream(ctx.c, big);
    uint32_t const endBefore = windowEndIndex(ctx.c->matchFinder.window);
    // The case needs indices beyond the dictionary's end; otherwise the window would be moved up
    // again, as in the fresh context.
    ASSERT_GT(endBefore, dictEnd);
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, flags, 10000), 0u);
    EXPECT_EQ(ms.attachedDict, &cd.d->matchState);
    // Moving the window back to the dictionary's end would reuse indices already given out, so the
    // frame starts at the context's current end instead.
    EXPECT_EQ(ms.window.prefixIndex, endBefore);
    EXPECT_EQ(ms.dictEndIndex, endBefore);
}

TEST(CDictFrame, LevelDictionaryReloadsForALargeFrame) {
    // A dictionary made for level 1, a 1 MiB frame: the level's parameters for that size, and the
    // content loaded again into the context's own tables.
    Bytes const full = buildDict({});
    CDictHolder cd(VORN_CDict_createForLevel(full.data(), full.size(), 1));
    ASSERT_NE(cd.d, nullptr);
    Ctx ctx;
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, VORN_FrameFlags{1, 0, 0}, 1 << 20), 0u);
    VORN_LevelParams want = VORN_lookupLevel(1, 1 << 20, full.size());
    // Beginning with a dictionary raises the window to cover the pledged size, but to 2^19 at
    // most, so a 1 MiB frame gets at least 19.
    if (want.windowLog < 19) want.windowLog = 19;
    EXPECT_TRUE(sameParams(ctx.c->applied.levelParams, want));
    const MatchFinderState& ms = ctx.c->matchFinder;
    EXPECT_EQ(ms.attachedDict, nullptr);
    // The tables are rebuilt in the context, but the content is read from the dictionary itself,
    // which must therefore live as long as the frame.
    EXPECT_EQ(ms.window.inputEnd, cd.d->content + cd.d->contentSize);
    // Just the 2000 content bytes enter the window; the header and the table descriptions before
    // them do not.
    EXPECT_EQ(windowEndIndex(ms.window) - ms.window.prefixIndex, DictLayout{}.content.size());
    EXPECT_EQ(ctx.c->dictID, DictLayout{}.id);
    EXPECT_EQ(ctx.c->prevBlockState->matchLengths.repeatMode, repeatValid);
}

TEST(CDictFrame, BeginRaisesTheWindowToThePledgedSize) {
    Bytes const content = wordText(2000, 1);
    CDictHolder cd(VORN_CDict_createForLevel(content.data(), content.size(), 3));
    ASSERT_NE(cd.d, nullptr);
    unsigned const own = cd.d->matchState.params.windowLog;
    // Makes sure that the 5000-byte case is a real raise and not the dictionary's own window.
    ASSERT_LT(own, 13u);
    struct Case {
        uint64_t pledged;
        unsigned windowLog;
    };
    // The log is the smallest whose window holds the frame: 8192 = 2^13 fits 13, and 8193 needs
    // 14. One byte does not lower the dictionary's own window, and an unknown size leaves it
    // alone.
    const Case cases[] = {{1, own}, {5000, 13}, {8192, 13}, {8193, 14}, {kSourceSizeUnknown, own}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pledged);
        Ctx ctx;
        ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, VORN_FrameFlags{1, 0, 0}, c.pledged), 0u);
        EXPECT_EQ(ctx.c->applied.levelParams.windowLog, c.windowLog);
    }
    // Large frames: the level's own parameters for the size (window of 2^19 at most from the
    // raise, more from the level).
    Ctx ctx;
    ASSERT_EQ(VORN_compressBegin_usingCDict(ctx.c, cd.d, VORN_FrameFlags{1, 0, 0}, 300000), 0u);
    // 300000 lies between 2^18 = 262144 and 2^19 = 524288.
    EXPECT_EQ(ctx.c->applied.levelParams.windowLog, 19u);
    EXPECT_EQ(VORN_compressBegin_usingCDict(ctx.c, nullptr, VORN_FrameFlags{1, 0, 0}, 10), err(errGeneric));
}

// ================================================================== frames and round trips

TEST(CompressDictFrame, HeaderCarriesTheDictionaryID) {
    Bytes const full = buildDict({});
    Bytes const raw = wordText(100, 6);
    Bytes const src = wordText(3000, 12);
    struct Case {
        const char* name;
        const Bytes* dict;
        int dictIDFlag;
        uint32_t id;
    };
    const Case cases[] = {
        {"dictionary format", &full, 1, DictLayout{}.id},
        {"dictionary format, ID left out", &full, 0, 0},
        {"raw content of 100 bytes", &raw, 1, 0},
        {"7 bytes", &raw, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ctx ctx;
        ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_dictIDFlag, c.dictIDFlag)));
        // The last row shares the 100-byte buffer and is cut to 7 bytes by its name, so renaming
        // that row changes what it tests.
        size_t const size = std::string(c.name) == "7 bytes" ? 7 : c.dict->size();
        ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, c.dict->data(), size), 0u);
        Bytes const frame = compressStream(ctx.c, src);
        EXPECT_EQ(headerDictID(frame), c.id);
        if (c.id == 0) {
            // Byte 4 follows the 4-byte magic, and its low two bits give the width of the ID
            // field: 0 for none, 3 for four bytes. 0x00ABCDEF does not fit in two bytes, so it
            // takes the widest field.
            EXPECT_EQ(frame[4] & 3, 0) << "no dictionary ID field";
        } else {
            EXPECT_EQ(frame[4] & 3, 3) << "a 4-byte ID field for " << c.id;
        }
        Bytes back;
        // The decoder gets the same shortened bytes as the compressor; a 7-byte dictionary must
        // change nothing on either side.
        EXPECT_EQ(decode(frame, Bytes(c.dict->begin(), c.dict->begin() + ptrdiff_t(size)), &back, src.size()), 0u);
        EXPECT_EQ(back, src);
    }

    // The one-call form always writes the ID.
    CDictHolder cd(VORN_CDict_createForLevel(full.data(), full.size(), 3));
    Ctx ctx;
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_dictIDFlag, 0)));
    Bytes out(VORN_maxCompressedSize(src.size()));
    size_t const n = VORN_compress_usingCDict(ctx.c, out.data(), out.size(), src.data(), src.size(), cd.d);
    ASSERT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
    out.resize(n);
    EXPECT_EQ(headerDictID(out), DictLayout{}.id);
}

TEST(CompressDictFrame, RoundTripsThroughTheStream) {
    Bytes const full = buildDict({});
    Bytes const raw = wordText(20000, 21);
    struct Dict {
        const char* name;
        const Bytes* bytes;
    };
    const Dict dicts[] = {{"raw", &raw}, {"dictionary format", &full}};
    for (const Dict& d : dicts) {
        // The levels span different strategies, so different match finders get to search the
        // dictionary.
        for (int level : {-1, 1, 2, 3, 5, 7, 13, 16, 19}) {
            Ctx ctx;
            ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(ctx.c, VORN_c_compressionLevel, level)));
            ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, d.bytes->data(), d.bytes->size()), 0u);
            const VORN_CDict* digested = nullptr;
            // Covers an empty frame, small ones, and one above 128 KiB = 131072 bytes, which needs
            // more than one block.
            for (size_t size : {size_t(0), size_t(100), size_t(5000), size_t(140000)}) {
                SCOPED_TRACE(testing::Message() << d.name << ", level " << level << ", " << size << " bytes");
                // The seed depends on size and level, so inputs vary between cases but repeat from
                // run to run. For level -1 and size 0 the sum wraps around, which is harmless for
                // a seed.
                Bytes const src = wordText(size, uint32_t(size + level));
                Bytes const frame = compressStream(ctx.c, src);
                if (digested == nullptr) digested = ctx.c->usedCDict;
                EXPECT_EQ(ctx.c->usedCDict, digested);  // digested once, reused
                Bytes back;
                EXPECT_EQ(decode(frame, *d.bytes, &back, src.size()), 0u);
                EXPECT_EQ(back, src);
                // A frame made with raw content carries no ID, so the decoder has nothing to
                // compare and this error can be expected for the dictionary format only.
                if (d.bytes == &full) {
                    EXPECT_EQ(decode(frame, Bytes(), &back, src.size()), err(errDictionaryMismatch));
                }
            }
        }
    }
}

TEST(CompressDictFrame, RoundTripsInEveryAttachMode) {
    Bytes const full = buildDict({});
    CDictHolder cd(VORN_CDict_createForLevel(full.data(), full.size(), 6));
    ASSERT_NE(cd.d, nullptr);
    for (int mode : {dictAttachAuto, dictAttachForce, dictCopyForce, dictReloadForce}) {
        for (size_t size : {size_t(50), size_t(20000), size_t(300000)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << size << " bytes");
            Ctx ctx;
            // On success the call returns the value set, here the mode itself.
            ASSERT_EQ(VORN_CCtx_setParameter(ctx.c, VORN_c_dictAttachMode, mode), size_t(mode));
            // A distinct input for each pair of mode and size, the same in every run.
            Bytes const src = wordText(size, uint32_t(mode * 7 + size));
            Bytes out(VORN_maxCompressedSize(size));
            size_t const n = VORN_compress_usingCDict(ctx.c, out.data(), out.size(), src.data(), size, cd.d);
            ASSERT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
            out.resize(n);
            Bytes back;
            EXPECT_EQ(decode(out, full, &back, size), 0u);
            EXPECT_EQ(back, src);
        }
    }
}

TEST(CompressDictFrame, DictionaryShrinksSmallSimilarInputs) {
    Bytes const dict = wordText(30000, 40);
    Bytes const src = wordText(2000, 41);
    Ctx without;
    size_t const plain = compressStream(without.c, src).size();
    // If the sample does not shrink at all there is nothing for a dictionary to improve, so the
    // comparison below would be meaningless.
    if (plain >= src.size()) GTEST_SKIP() << "block compression is not built in: every block is stored raw";
    for (int level : {1, 3, 9, 19}) {
        SCOPED_TRACE(level);
        Ctx a, b;
        ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(a.c, VORN_c_compressionLevel, level)));
        ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_setParameter(b.c, VORN_c_compressionLevel, level)));
        ASSERT_EQ(VORN_CCtx_loadDictionary(b.c, dict.data(), dict.size()), 0u);
        // Both contexts use the same level, so the dictionary is the only cause of a difference in
        // size.
        size_t const withoutSize = compressStream(a.c, src).size();
        Bytes const frame = compressStream(b.c, src);
        EXPECT_LT(frame.size(), withoutSize);
        Bytes back;
        EXPECT_EQ(decode(frame, dict, &back, src.size()), 0u);
        EXPECT_EQ(back, src);
    }
}

TEST(CompressDictFrame, FailedDigestionLeavesTheFrameUnstarted) {
    DictLayout s;
    s.reps[0] = 0;
    Bytes const corrupt = buildDict(s);
    Ctx ctx;
    // Loading succeeds although the dictionary is corrupt: it only stores the bytes. The tables
    // are read when the first frame starts, and that is where the error appears.
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, corrupt.data(), corrupt.size()), 0u);
    Bytes const src = wordText(1000, 3);
    // The second attempt checks that the first failure left no half-started stream or half-made
    // digest that a retry would pick up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Bytes out(VORN_maxCompressedSize(src.size()));
        VORN_OutputRange op{out.data(), out.size(), 0};
        VORN_InputRange ip{src.data(), src.size(), 0};
        // Digesting reports any failure as null, so the frame start cannot tell a corrupt
        // dictionary from lack of memory and returns the latter.
        EXPECT_EQ(VORN_compressStream2(ctx.c, &op, &ip, directiveEnd), err(errOutOfMemory));
        EXPECT_EQ(ctx.c->streamState, streamInit);
        EXPECT_EQ(ctx.c->usedCDict, nullptr);
        EXPECT_EQ(op.pos, 0u);
    }
    // Another dictionary makes the context usable again; resetting the parameters drops it.
    Bytes const good = buildDict({});
    ASSERT_EQ(VORN_CCtx_loadDictionary(ctx.c, good.data(), good.size()), 0u);
    EXPECT_EQ(headerDictID(compressStream(ctx.c, src)), DictLayout{}.id);
    ASSERT_EQ(VORN_CCtx_reset(ctx.c, resetParameters), 0u);
    EXPECT_EQ(ctx.c->usedCDict, nullptr);
    EXPECT_EQ(headerDictID(compressStream(ctx.c, src)), 0u);
}

TEST(CompressDictFrame, RawContentPassedToFrameBegin) {
    // Frame begin with raw dictionary content (the path multi-threaded jobs and the reload
    // route take): the content is the frame's history, under the requested content type.
    Ctx ctx;
    VORN_RequestedParams p = ctx.c->requested;
    // The level parameters must be filled in here because frame begin is called directly, without
    // the step that derives them from the request.
    p.levelParams = VORN_lookupLevel(3, 1000, 0);
    Bytes const full = buildDict({});
    ASSERT_EQ(VORN_frameBegin(ctx.c, full.data(), full.size(), dictContentAuto, nullptr, &p, 1000, false), 0u);
    EXPECT_EQ(ctx.c->dictID, DictLayout{}.id);
    EXPECT_EQ(ctx.c->stage, stageInit);
    Bytes const raw = wordText(50, 1);
    EXPECT_EQ(VORN_frameBegin(ctx.c, raw.data(), raw.size(), dictContentFull, nullptr, &p, 1000, false),
              err(errDictionaryMismatch));
    // The failed begin does not leave the earlier frame's stageInit in place, so the end call
    // below is refused instead of finishing a frame that never started.
    EXPECT_EQ(ctx.c->stage, stageCreated);
    uint8_t dst[64];
    EXPECT_EQ(VORN_frameEnd(ctx.c, dst, sizeof dst, nullptr, 0), err(errWrongStage));
}

TEST(CompressDictFrame, OneShotWithADictionaryIsRefusedWhileAStreamedFrameIsOpen) {
    // Beginning another frame in the middle of a streamed one used to replace the workspace
    // without the stream's buffers, and the stream's next call wrote through a null buffer.
    Bytes const dictText = wordText(5000, 11);
    VORN_CDict* const cdict = VORN_CDict_createForLevel(dictText.data(), dictText.size(), 3);
    ASSERT_NE(cdict, nullptr);
    Bytes const src = wordText(60000, 12);
    // Runs with and without worker threads, since the open stream must be protected in both
    // setups.
    for (int workers : {0, 2}) {
        Ctx ctx;
        ASSERT_EQ(VORN_CCtx_setParameter(ctx.c, VORN_c_nbWorkers, workers), size_t(workers));
        Bytes stream(VORN_maxCompressedSize(src.size()) + 64);
        VORN_OutputRange op{stream.data(), stream.size(), 0};
        // Passes 1000 of the 60000 bytes with a continue call, so the frame stays open when the
        // one-shot calls arrive.
        VORN_InputRange ip{src.data(), 1000, 0};
        ASSERT_FALSE(VORN_isErrorResult(VORN_compressStream2(ctx.c, &op, &ip, directiveContinue)));

        Bytes other(4096);
        EXPECT_EQ(VORN_compress_usingCDict(ctx.c, other.data(), other.size(), src.data(), 2000, cdict),
                  err(errWrongStage));
        EXPECT_EQ(VORN_compressBegin_usingCDict(ctx.c, cdict, VORN_FrameFlags{1, 0, 0}, 2000), err(errWrongStage));

        // The streamed frame goes on unharmed.
        VORN_InputRange rest{src.data(), src.size(), ip.pos};
        size_t r;
        // An end call may return a nonzero count while output is still pending, so it is repeated
        // until it returns 0 or an error.
        do r = VORN_compressStream2(ctx.c, &op, &rest, directiveEnd);
        while (r != 0 && !VORN_isErrorResult(r));
        ASSERT_EQ(r, 0u) << workers;
        // One spare byte, so that output longer than the source gives a wrong size and not just a
        // full buffer.
        Bytes back(src.size() + 1);
        EXPECT_EQ(VORN_decompress(back.data(), back.size(), stream.data(), op.pos), src.size()) << workers;
        back.resize(src.size());
        EXPECT_EQ(back, src) << workers;

        // Between frames the one-shot call works.
        size_t const n = VORN_compress_usingCDict(ctx.c, other.data(), other.size(), src.data(), 2000, cdict);
        ASSERT_FALSE(VORN_isErrorResult(n)) << VORN_errorMessage(n);
        Bytes back2;
        EXPECT_EQ(decode(Bytes(other.begin(), other.begin() + n), dictText, &back2, 2000), 0u);
        EXPECT_EQ(back2, Bytes(src.begin(), src.begin() + 2000));
    }
    // Shared by both passes, so it is freed only after the contexts that used it are gone.
    VORN_CDict_free(cdict);
}

}  // namespace
