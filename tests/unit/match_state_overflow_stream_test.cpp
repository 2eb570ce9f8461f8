// match_state_overflow_stream_test.cpp - index overflow correction driven through whole streamed frames.
//
// Overflow correction normally needs 2.5 GiB of input in one context before it runs once. These
// tests lower the correction threshold (the test hook of match_state.h) so that a few MiB cross it
// many times, with a small window so that the rebase really moves indices down, and check what
// must hold after every rebase: the frame decodes to the input, the window indices stayed below
// the threshold, and the search found the same matches it finds without any correction (a rebase
// keeps every position within reach, so the frame is byte for byte the same).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compress/compress_context.h"
#include "compress/match_long_distance.h"
#include "compress/match_state.h"
#include "support/match_test_data.h"
#include "vorn.h"

namespace {

using namespace vorn;
using test::concatBytes;
using test::corpusSlice;
using test::randomBytes;

using Bytes = std::vector<uint8_t>;

constexpr unsigned kWindowLog = 18;
// Four windows: the rebase moves indices down to about 2^19, so every ~500 KiB of input crosses
// it again.
constexpr uint32_t kLowThreshold = uint32_t(1) << 20;

// Lowers the threshold for the test's duration.
struct LowThreshold {
    explicit LowThreshold(uint32_t t) { setIndexCorrectionThresholdForTesting(t); }
    ~LowThreshold() { setIndexCorrectionThresholdForTesting(kIndexCorrectionThreshold); }
};

struct Setting {
    const char* name;
    int level;
    int strategy;  // 0: the level's
    bool ldm;
    int workers;
};

// Text, XML and binary with repeats at every distance, plus random pieces repeated inside the
// window (120 and 220 KiB back) and just beyond it (270 KiB), so matches reach back across blocks
// and rebases up to the window's edge.
Bytes overflowInput(size_t size) {
    Bytes out;
    const Bytes sources[] = {corpusSlice("dickens", 0, size), corpusSlice("xml", 0, size),
                             corpusSlice("ooffice", 0, size), corpusSlice("nci", 0, size)};
    size_t piece = 0;
    while (out.size() < size) {
        const Bytes& s = sources[piece % 4];
        const size_t from = (piece * 77777) % (s.size() > 600000 ? s.size() - 600000 : 1);
        const Bytes r = randomBytes(20000, piece);
        size_t at = from;
        for (size_t gap : {100000u, 200000u, 250000u}) {
            out.insert(out.end(), r.begin(), r.end());
            out.insert(out.end(), s.begin() + long(at), s.begin() + long(at + gap));
            at += gap;
        }
        out.insert(out.end(), r.begin(), r.end());
        ++piece;
    }
    out.resize(size);
    return out;
}

void setOrFail(VORN_CCtx* cctx, VORN_CParameter p, int v) {
    const size_t r = VORN_CCtx_setParameter(cctx, p, v);
    ASSERT_FALSE(VORN_isErrorResult(r)) << "parameter " << int(p) << " = " << v << ": " << VORN_errorMessage(r);
}

// Streams `input` into one frame in pieces of `step` bytes through the context's own buffers.
Bytes streamFrame(VORN_CCtx* cctx, const Setting& s, const Bytes& input, size_t step, int attachMode = 0) {
    setOrFail(cctx, VORN_c_compressionLevel, s.level);
    setOrFail(cctx, VORN_c_dictAttachMode, attachMode);
    setOrFail(cctx, VORN_c_windowLog, int(kWindowLog));
    if (s.strategy != 0) setOrFail(cctx, VORN_c_strategy, s.strategy);
    setOrFail(cctx, VORN_c_enableLongDistanceMatching, s.ldm ? 1 : 0);
    setOrFail(cctx, VORN_c_checksumFlag, 1);
    setOrFail(cctx, VORN_c_nbWorkers, s.workers);
    Bytes out(VORN_maxCompressedSize(input.size()) + 1024);
    VORN_OutputRange o{out.data(), out.size(), 0};
    for (size_t pos = 0; pos < input.size();) {
        const size_t n = input.size() - pos < step ? input.size() - pos : step;
        VORN_InputRange in{input.data() + pos, n, 0};
        while (in.pos < in.size) {
            const size_t r = VORN_compressStream2(cctx, &o, &in, directiveContinue);
            if (VORN_isErrorResult(r)) {
                ADD_FAILURE() << VORN_errorMessage(r);
                return {};
            }
        }
        pos += n;
    }
    VORN_InputRange none{nullptr, 0, 0};
    for (;;) {
        const size_t r = VORN_compressStream2(cctx, &o, &none, directiveEnd);
        if (VORN_isErrorResult(r)) {
            ADD_FAILURE() << VORN_errorMessage(r);
            return {};
        }
        if (r == 0) break;
    }
    out.resize(o.pos);
    return out;
}

Bytes decompress(const Bytes& frame, size_t size) {
    Bytes back(size + 1);
    const size_t r = VORN_decompress(back.data(), back.size(), frame.data(), frame.size());
    if (VORN_isErrorResult(r)) {
        ADD_FAILURE() << "decoding: " << VORN_errorMessage(r);
        return {};
    }
    back.resize(r);
    return back;
}

// Decodes one frame made with a dictionary.
Bytes decompressWithDict(const Bytes& frame, size_t size, const Bytes& dict) {
    VORN_DStream* const ds = VORN_newDStream();
    Bytes back(size + 1);
    VORN_OutputRange o{back.data(), back.size(), 0};
    VORN_InputRange in{frame.data(), frame.size(), 0};
    size_t r = VORN_initDStream_usingDict(ds, dict.data(), dict.size());
    while (!VORN_isErrorResult(r) && in.pos < in.size) r = VORN_decodeStream(ds, &o, &in);
    VORN_freeDStream(ds);
    if (VORN_isErrorResult(r) || r != 0) {
        ADD_FAILURE() << "decoding: " << (VORN_isErrorResult(r) ? VORN_errorMessage(r) : "frame incomplete");
        return {};
    }
    back.resize(o.pos);
    return back;
}

const Setting kSettings[] = {
    {"fast", 1, 0, false, 0},
    {"double-fast", 3, 0, false, 0},
    {"greedy", 5, 3, false, 0},
    {"lazy", 6, 4, false, 0},
    {"lazy2", 8, 5, false, 0},
    {"tree lazy2", 13, 6, false, 0},
    {"tree opt", 16, 7, false, 0},
    {"tree ultra", 18, 8, false, 0},
    {"tree ultra2", 19, 9, false, 0},
    {"fast, long", 1, 0, true, 0},
    {"double-fast, long", 3, 0, true, 0},
    {"lazy2, long", 8, 5, true, 0},
    {"tree opt, long", 16, 7, true, 0},
    {"double-fast, 2 workers", 3, 0, false, 2},
    {"lazy2, long, 2 workers", 8, 5, true, 2},
};

// The same input for every setting (built once per process).
const Bytes& sharedInput() {
    static const Bytes input = overflowInput(test::sanitizedRun() ? (2u << 20) : (4u << 20));
    return input;
}

class MatchStateOverflowStream : public testing::TestWithParam<Setting> {};

// Each setting, streamed past the lowered threshold several times: the frame decodes, the
// context's windows were rebased (their indices stay below the threshold although far more input
// went through), and the frame equals the one written without any correction.
TEST_P(MatchStateOverflowStream, FramesAcrossRebasesDecodeAndEqualUncorrectedOnes) {
    const Setting& s = GetParam();
    const Bytes& input = sharedInput();
    ASSERT_GT(input.size(), size_t(kLowThreshold));
    // The optimal strategies are too slow for the sanitizer build at this size.
    if (test::sanitizedRun() && s.level >= 16) GTEST_SKIP() << "slow under the sanitizers";

    VORN_CCtx* const plainCtx = VORN_CCtx_create();
    const Bytes plain = streamFrame(plainCtx, s, input, 100000);
    VORN_CCtx_free(plainCtx);

    VORN_CCtx* const cctx = VORN_CCtx_create();
    Bytes corrected;
    {
        LowThreshold low(kLowThreshold);
        corrected = streamFrame(cctx, s, input, 100000);
    }
    ASSERT_FALSE(corrected.empty());
    EXPECT_TRUE(decompress(corrected, input.size()) == input) << "frame does not decode to the input";
    if (s.workers == 0) {
        const SearchWindow& w = cctx->matchFinder.window;
        EXPECT_LT(windowEndIndex(w), kLowThreshold + (1u << kWindowLog)) << "no rebase happened";
        EXPECT_LE(w.lowIndex, w.prefixIndex);
        if (s.ldm) {
            const SearchWindow& lw = cctx->longMatchState.window;
            EXPECT_LT(windowEndIndex(lw), kLowThreshold + (1u << 20) + (1u << kWindowLog))
                << "no rebase of the long-match window";
        }
    }
    VORN_CCtx_free(cctx);
    EXPECT_EQ(corrected.size(), plain.size());
    EXPECT_TRUE(corrected == plain) << "the rebases changed the frame";
}

INSTANTIATE_TEST_SUITE_P(Settings, MatchStateOverflowStream, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<Setting>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
                             return n;
                         });

// One frame written straight from one contiguous buffer (the frame writer, no stream buffer):
// the prefix begins at index 1 and stays one segment, so every rebase moves an old prefix start
// far below the correction. `pieces` contiguous calls feed it.
Bytes contiguousFrame(VORN_CCtx* cctx, int level, const Bytes& input, size_t pieces) {
    VORN_RequestedParams rp = VORN_RequestedParams_default();
    rp.compressionLevel = level;
    rp.levelParams = VORN_lookupLevel(level, input.size(), 0);
    rp.levelParams.windowLog = kWindowLog;
    rp.levelParams = VORN_adjustParams(rp.levelParams, input.size(), 0);
    rp.frameFlags.checksumFlag = 1;
    size_t r = VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, nullptr, &rp, input.size(), false);
    if (VORN_isErrorResult(r)) {
        ADD_FAILURE() << VORN_errorMessage(r);
        return {};
    }
    Bytes out(VORN_maxCompressedSize(input.size()) + 1024);
    size_t written = 0;
    const size_t step = input.size() / pieces;
    for (size_t i = 0; i + 1 < pieces; ++i) {
        r = VORN_frameContinue(cctx, out.data() + written, out.size() - written, input.data() + i * step, step, true,
                               false);
        if (VORN_isErrorResult(r)) {
            ADD_FAILURE() << VORN_errorMessage(r);
            return {};
        }
        written += r;
    }
    const size_t done = (pieces - 1) * step;
    r = VORN_frameEnd(cctx, out.data() + written, out.size() - written, input.data() + done, input.size() - done);
    if (VORN_isErrorResult(r)) {
        ADD_FAILURE() << VORN_errorMessage(r);
        return {};
    }
    out.resize(written + r);
    return out;
}

class MatchStateOverflowContiguous : public testing::TestWithParam<int> {};

// Rebases over one long contiguous prefix: the prefix start (index 1) lies far below each
// correction and must not wrap around; the frame decodes and equals the uncorrected one (the tree
// strategies: within a few bytes of it).
TEST_P(MatchStateOverflowContiguous, OneSegmentAcrossRebases) {
    const int level = GetParam();
    if (test::sanitizedRun() && level >= 16) GTEST_SKIP() << "slow under the sanitizers";
    const Bytes& input = sharedInput();
    VORN_CCtx* const plainCtx = VORN_CCtx_create();
    const Bytes plain = contiguousFrame(plainCtx, level, input, 7);
    VORN_CCtx_free(plainCtx);

    VORN_CCtx* const cctx = VORN_CCtx_create();
    Bytes corrected;
    {
        LowThreshold low(kLowThreshold);
        corrected = contiguousFrame(cctx, level, input, 7);
    }
    ASSERT_FALSE(corrected.empty());
    const SearchWindow& w = cctx->matchFinder.window;
    EXPECT_LT(windowEndIndex(w), kLowThreshold + (1u << kWindowLog)) << "no rebase happened";
    EXPECT_FALSE(windowHasExternalSegment(w));
    EXPECT_LE(w.prefixIndex, windowEndIndex(w));
    VORN_CCtx_free(cctx);
    EXPECT_TRUE(decompress(corrected, input.size()) == input) << "frame does not decode to the input";
    if (level < 13) {
        EXPECT_TRUE(corrected == plain) << "the rebases changed the frame";
    } else {
        // The tree insertion compares candidates down to lowIndex, which here stays at the frame
        // start; cells a rebase emptied are then no longer compared that once, and the optimal
        // parser may skip ahead differently. The search itself loses nothing within reach.
        const size_t diff = corrected.size() > plain.size() ? corrected.size() - plain.size()
                                                            : plain.size() - corrected.size();
        EXPECT_LE(diff, plain.size() / 2000) << "corrected " << corrected.size() << ", plain " << plain.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, MatchStateOverflowContiguous, testing::Values(1, 3, 5, 8, 13, 16, 19));

struct DictCase {
    const char* name;
    int level;
    int attachMode;  // dictAttachAuto (streamed: attach), dictCopyForce, dictReloadForce
};

const DictCase kDictCases[] = {
    {"fast attach", 1, 0},       {"fast copy", 1, 2},         {"fast reload", 1, 3},
    {"double-fast attach", 3, 0}, {"double-fast copy", 3, 2}, {"double-fast reload", 3, 3},
    {"lazy2 attach", 8, 0},      {"lazy2 copy", 8, 2},        {"lazy2 reload", 8, 3},
    {"tree lazy2 attach", 13, 0}, {"tree lazy2 reload", 13, 3}, {"tree opt attach", 16, 0},
    {"tree opt copy", 16, 2},
};

class MatchStateOverflowDictStream : public testing::TestWithParam<DictCase> {};

// Several frames with a dictionary on one context, the indices continuing from frame to frame
// across the lowered threshold: rebases then fall while a dictionary is attached, or in a window
// holding a copied or reloaded dictionary (as its external segment or in the prefix). Each of them
// drops the dictionary for the rest of its frame; every frame still decodes with the dictionary.
TEST_P(MatchStateOverflowDictStream, FramesWithADictionaryDecodeAcrossRebases) {
    const DictCase& c = GetParam();
    if (test::sanitizedRun() && c.level >= 16) GTEST_SKIP() << "slow under the sanitizers";
    const Bytes dict = corpusSlice("dickens", 500000, 100000);
    ASSERT_EQ(dict.size(), 100000u);
    // Longer than the threshold: a copied dictionary restarts the indices at its own each frame.
    const size_t frameSize = kLowThreshold + 100000;

    LowThreshold low(kLowThreshold);
    VORN_CCtx* const cctx = VORN_CCtx_create();
    ASSERT_FALSE(VORN_isErrorResult(VORN_CCtx_loadDictionary(cctx, dict.data(), dict.size())));
    const Setting s{c.name, c.level, 0, false, 0};
    for (unsigned frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Dictionary text at the start (found through the dictionary), then other material.
        const Bytes input =
            concatBytes({corpusSlice("dickens", 500000 + frame * 10000, 60000),
                         corpusSlice("xml", frame * 100000, frameSize - 60000)});
        const Bytes out = streamFrame(cctx, s, input, 65536, c.attachMode);
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(decompressWithDict(out, input.size(), dict) == input) << "frame does not decode";
        EXPECT_LT(windowEndIndex(cctx->matchFinder.window), kLowThreshold + (1u << kWindowLog) + dict.size());
    }
    VORN_CCtx_free(cctx);
}

INSTANTIATE_TEST_SUITE_P(Routes, MatchStateOverflowDictStream, testing::ValuesIn(kDictCases),
                         [](const testing::TestParamInfo<DictCase>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
                             return n;
                         });

}  // namespace
