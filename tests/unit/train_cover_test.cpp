// train_cover_test.cpp - cover and fast-cover trainers: epoch plans, sample split, dmer counting,
// the window map, segment choice, parameter checks and searches, dictionaries from real samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "decompress/decoder_dict.h"
#include "train_test_support.h"
#include "training/cover_trainer.h"
#include "vorn.h"
#include "vorn_train.h"

using namespace train_test;

namespace {

// The expected plans follow from integer division. In the first case 112640 / 200 / 4 gives 140
// epochs and 1000000 / 140 gives 7142 dmers each. In the second, 5000 / 140 would give only 35
// dmers, under the floor of 10 * 200 = 2000, so the size becomes 2000 and the count 5000 / 2000 =
// 2. The third caps that floor at the 1500 dmers there are. In the last, 100 / 200 rounds to 0 and
// is raised to 1.
TEST(TrainCover, EpochPlans) {
    struct Case {
        uint32_t capacity, dmerCount, k, passes, count, size;
    } const cases[] = {
        {112640, 1000000, 200, 4, 140, 7142},  // enough dmers: capacity / k / passes epochs
        {112640, 5000, 200, 4, 2, 2000},       // epochs of at least 10 k
        {112640, 1500, 200, 4, 1, 1500},       // fewer dmers than 10 k: one epoch of them all
        {100, 50000, 200, 1, 1, 50000},        // at least one epoch
    };
    for (Case const& c : cases) {
        vorn::EpochPlan const p = vorn::computeEpochs(c.capacity, c.dmerCount, c.k, c.passes);
        EXPECT_EQ(p.count, c.count) << c.dmerCount;
        EXPECT_EQ(p.size, c.size) << c.dmerCount;
    }
}

// A split of 1.0 does not leave the test part empty: all 100 samples serve for both training and
// testing. Below 1.0 the two parts are disjoint, here 75 and 25.
TEST(TrainCover, SampleSplit) {
    SampleSet const s = corpusSamples("dickens", 0, 100, 300);
    struct Case {
        double split;
        unsigned train, test;
    } const cases[] = {{1.0, 100, 100}, {0.75, 75, 25}};
    for (Case const& c : cases) {
        vorn::CoverContext ctx;
        ASSERT_EQ(vorn::coverContextInit(&ctx, s.data.data(), s.sizes.data(), s.count(), 8, c.split, 0), 0u);
        EXPECT_EQ(ctx.nbTrainSamples, c.train);
        EXPECT_EQ(ctx.nbTestSamples, c.test);
        // Dmer positions run over the training bytes as one string, across sample borders, so only
        // the last 7 bytes start none: 75 * 300 - 8 + 1 = 22493 for the 0.75 split.
        EXPECT_EQ(ctx.dmerCount, uint32_t(c.train * 300 - 8 + 1));
        vorn::coverContextFree(&ctx);
    }
}

// Half of 6 samples leaves 3 for training, which both trainers refuse with the same error code.
// The two texts differ in their ending, a full stop for cover and a newline for fast cover, so
// they are compared as whole strings and must not be unified.
TEST(TrainCover, TooFewTrainingSamplesExactMessage) {
    SampleSet const s = corpusSamples("dickens", 0, 6, 300);
    vorn::CoverContext ctx;
    testing::internal::CaptureStderr();
    size_t const r = vorn::coverContextInit(&ctx, s.data.data(), s.sizes.data(), s.count(), 8, 0.5, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Total number of training samples is 3 and is invalid.");
    EXPECT_EQ(VORN_errorCode(r), errSourceSizeWrong);
    vorn::FastCoverContext fctx;
    testing::internal::CaptureStderr();
    size_t const f = vorn::fastCoverContextInit(&fctx, s.data.data(), s.sizes.data(), s.count(), 8, 0.5, 20,
                                                vorn::accelParamsOf(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Total number of training samples is 3 and is invalid\n");
    EXPECT_EQ(VORN_errorCode(f), errSourceSizeWrong);
}

TEST(TrainCover, EmptyTrainingPartChecksCountFirst) {
    // Empty samples first: the training part holds no dmer. Too few training samples is still
    // reported as such; with enough of them the empty part is refused as too small a size.
    Bytes const bytes = corpusSlice("dickens", 0, 300);
    // In the first case 5 * 0.75 truncates to 3 training samples, so the count check answers
    // although those samples are empty as well. In the second, 10 * 0.7 gives 7, which passes the
    // count check, and precisely the seven empty samples land in the training part. The 300 bytes
    // at the end belong to the test part and do not rescue it.
    struct Case {
        std::vector<size_t> sizes;
        double split;
        const char* cover;
        const char* fast;
    } const cases[] = {
        {{0, 0, 0, 0, 100}, 0.75, "Total number of training samples is 3 and is invalid.",
         "Total number of training samples is 3 and is invalid\n"},
        {{0, 0, 0, 0, 0, 0, 0, 100, 100, 100}, 0.7,
         "Total samples size is too large (0 MB), maximum size is 1024 MB\n",
         "Total samples size is too large (0 MB), maximum size is 1024 MB\n"},
    };
    for (Case const& c : cases) {
        vorn::CoverContext ctx;
        testing::internal::CaptureStderr();
        size_t const r = vorn::coverContextInit(&ctx, bytes.data(), c.sizes.data(), unsigned(c.sizes.size()), 8,
                                                c.split, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.cover);
        EXPECT_EQ(VORN_errorCode(r), errSourceSizeWrong);
        vorn::FastCoverContext fctx;
        testing::internal::CaptureStderr();
        size_t const f = vorn::fastCoverContextInit(&fctx, bytes.data(), c.sizes.data(), unsigned(c.sizes.size()), 8,
                                                    c.split, 20, vorn::accelParamsOf(1), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.fast);
        EXPECT_EQ(VORN_errorCode(f), errSourceSizeWrong);
    }
}

// Five samples of 20 bytes with unique filler, and dmers planted where the test wants them.
SampleSet plantedSamples() {
    // The filler takes the values 100 to 199, while the capital letters planted below are all
    // under 100, so no planted dmer can match filler by accident. In the joined buffer the copies
    // start at 22 and 30 (sample 1) and at 40 and 49 (sample 2).
    Bytes b(100);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(100 + i);  // all distinct
    std::memcpy(&b[20 + 2], "QWERTY", 6);                          // sample 1 twice
    std::memcpy(&b[20 + 10], "QWERTY", 6);
    std::memcpy(&b[40 + 0], "ASDFGH", 6);                          // sample 2 at its first byte and later
    std::memcpy(&b[40 + 9], "ASDFGH", 6);
    SampleSet s;
    for (int i = 0; i < 5; ++i) s.add(b.data() + 20 * i, 20);
    return s;
}

// The trainer is given d = 6, the length of the planted words, so each copy is exactly one dmer.
// Five samples with a split of 1.0 keep all of them in training and satisfy the minimum sample
// count.
TEST(TrainCover, DmerFrequenciesCountDistinctSamples) {
    SampleSet const s = plantedSamples();
    vorn::CoverContext ctx;
    ASSERT_EQ(vorn::coverContextInit(&ctx, s.data.data(), s.sizes.data(), s.count(), 6, 1.0, 0), 0u);
    // Frequencies are reached in two steps: dmerAt turns a position into a dmer id, and freqs is
    // indexed by that id. Equal dmers must therefore share an id before their counts mean
    // anything, which is why the ids are compared first.
    auto freqAt = [&](uint32_t p) { return ctx.freqs[ctx.dmerAt[p]]; };
    EXPECT_EQ(ctx.dmerAt[22], ctx.dmerAt[30]);
    EXPECT_EQ(freqAt(22), 1u);  // twice in one sample
    EXPECT_EQ(ctx.dmerAt[40], ctx.dmerAt[49]);
    // Position 40 is also the border between samples 1 and 2. Because the search for the sample's
    // end stops at 40 itself, the copy at 49 is counted again, giving 2 where the pair at 22 and
    // 30 gives 1.
    EXPECT_EQ(freqAt(40), 2u);  // the sample-end search returns the sample's own start
    EXPECT_EQ(freqAt(5), 1u);   // a unique dmer
    vorn::coverContextFree(&ctx);
}

// The map uses open addressing: a key whose home slot is taken goes to a following slot, and a
// lookup stops at the first empty one. Removing an entry therefore has to move later entries back,
// or the keys behind the gap would become unreachable.
TEST(TrainCover, DmerMapKeepsProbeChainsOnRemoval) {
    vorn::DmerCountMap map;
    ASSERT_TRUE(vorn::dmerMapInit(&map, 9, 8));  // 2 dmers per segment: 8 slots
    ASSERT_EQ(map.sizeMask, 7u);
    // Keys sharing one home slot, so they chain (and wrap around).
    auto home = [&](uint32_t key) { return (key * 0x9E3779B1u) >> (32 - map.sizeLog); };
    std::vector<uint32_t> keys;
    // Slot 7 is the last one under a mask of 7, so only the first key can sit at home and the
    // other three have to wrap to the start of the table.
    for (uint32_t key = 1; keys.size() < 4; ++key)
        if (home(key) == 7) keys.push_back(key);
    for (uint32_t k : keys) EXPECT_EQ(vorn::dmerMapIncrement(&map, k), 1u);
    // A count of 2 marks this key apart from its neighbours, so the lookups after the removal also
    // show that counts move together with their keys.
    EXPECT_EQ(vorn::dmerMapIncrement(&map, keys[2]), 2u);
    // A count that falls to 0 removes the entry, and looking the key up afterwards yields
    // kMapEmpty, not 0.
    EXPECT_EQ(vorn::dmerMapDecrement(&map, keys[0]), 0u);  // removed: the chain closes up
    EXPECT_EQ(vorn::dmerMapGet(&map, keys[0]), vorn::kMapEmpty);
    EXPECT_EQ(vorn::dmerMapGet(&map, keys[1]), 1u);
    EXPECT_EQ(vorn::dmerMapGet(&map, keys[2]), 2u);
    EXPECT_EQ(vorn::dmerMapGet(&map, keys[3]), 1u);
    EXPECT_EQ(vorn::dmerMapDecrement(&map, keys[2]), 1u);
    EXPECT_EQ(vorn::dmerMapGet(&map, keys[2]), 1u);
    vorn::dmerMapFree(&map);
}

// The context is built by hand from local vectors, which own the storage, so it is not passed to
// coverContextFree. Only the map is allocated by the library and needs freeing.
TEST(TrainCover, SegmentChoiceEarliestBestAndTrimmed) {
    std::vector<uint32_t> dmerAt(12), freqs(12);
    for (uint32_t i = 0; i < 12; ++i) dmerAt[i] = i;
    vorn::CoverContext ctx{};
    ctx.dmerAt = dmerAt.data();
    vorn::DmerCountMap map;
    ASSERT_TRUE(vorn::dmerMapInit(&map, 10, 8));  // 3 dmers per segment
    // Windows of three: [0,3) scores 0+4+0, [3,6) 4+0+0 ... equal best scores: the first wins,
    // and its zero-frequency ends are trimmed.
    freqs = {0, 4, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    // The nonzero frequencies sit at positions 1 and 4, three apart, so no window of three dmers
    // holds both and the best score is 4. The window [0,3) reaches it first and is trimmed to
    // [1,2). Later windows only tie, and a tie does not replace the earlier choice.
    vorn::Segment const s = vorn::coverSelectSegment(ctx, freqs.data(), &map, 0, 12, 10, 8);
    EXPECT_EQ(s.score, 4u);
    EXPECT_EQ(s.begin, 1u);
    EXPECT_EQ(s.end, 2u);
    EXPECT_EQ(freqs[1], 0u);  // covered dmers no longer count
    EXPECT_EQ(freqs[4], 4u);
    // A dmer repeated inside the window counts once.
    for (uint32_t i = 0; i < 12; ++i) dmerAt[i] = i % 2;
    freqs = {3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    vorn::Segment const r = vorn::coverSelectSegment(ctx, freqs.data(), &map, 0, 12, 10, 8);
    EXPECT_EQ(r.score, 8u);
    vorn::dmerMapFree(&map);
}

// Fields not set here keep their defaults. For the search functions a k or d of 0 means the value
// is open and is to be searched, while fixed training refuses a k of 0.
CoverParams coverParams(unsigned k, unsigned d, unsigned verbosity = 0) {
    CoverParams p;
    p.k = k;
    p.d = d;
    p.finalize.verbosity = verbosity;
    return p;
}

// Verbosity 1 makes the refusals print their message and nothing more, so stderr can be compared
// exactly. The last case keeps k = 200 under the capacity of 255, so the parameter check passes
// and the capacity check is the one that answers.
TEST(TrainCover, FixedParameterRefusals) {
    SampleSet const s = corpusSamples("dickens", 0, 50, 1000);
    Bytes dict(4096);
    struct Case {
        unsigned k, d;
        size_t capacity;
        VORN_ErrorKind expected;
        const char* message;
    } const cases[] = {
        {0, 8, 4096, errParameterOutOfBound, "Cover parameters incorrect\n"},
        {5000, 8, 4096, errParameterOutOfBound, "Cover parameters incorrect\n"},  // k above the capacity
        {8, 16, 4096, errParameterOutOfBound, "Cover parameters incorrect\n"},    // d above k
        {200, 8, 255, errDestinationTooSmall, "dictBufferCapacity must be at least 256\n"},
    };
    for (Case const& c : cases) {
        testing::internal::CaptureStderr();
        size_t const r = vorn::trainCover(dict.data(), c.capacity, s.data.data(), s.sizes.data(), s.count(),
                                          coverParams(c.k, c.d, 1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(VORN_errorCode(r), c.expected);
    }
}

// Compressed size of 40 unseen dickens samples with a dictionary.
size_t probeTotal(const uint8_t* dict, size_t size) {
    VORN_CDict* const cd = VORN_CDict_createForLevel(dict, size, 3);
    VORN_CCtx* const cctx = VORN_CCtx_create();
    Bytes out(4096);
    size_t total = 0;
    for (int i = 0; i < 40; ++i) {
        Bytes const probe = corpusSlice("dickens", 4000000 + size_t(i) * 1024, 1024);
        total += cd ? VORN_compress_usingCDict(cctx, out.data(), out.size(), probe.data(), probe.size(), cd)
                    : VORN_compress(out.data(), out.size(), probe.data(), probe.size(), 3);
    }
    VORN_CCtx_free(cctx);
    VORN_CDict_free(cd);
    return total;
}

// The helper returns void because ASSERT macros need that, and a failed one leaves only this
// helper, not the calling test. A useful dictionary must load with its tables and save more than a
// tenth: if the plain total were 20000, the total with it would have to stay under 18000.
void expectUsefulDictionary(const Bytes& dict, size_t size) {
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size);
    vorn::DictionaryTables tables;
    ASSERT_FALSE(VORN_isErrorResult(VORN_loadDictionaryTables(&tables, dict.data(), size)));
    EXPECT_LT(probeTotal(dict.data(), size), probeTotal(nullptr, 0) * 9 / 10);
}

// The epoch line can be derived by hand: 16384 / 200 / 4 gives 20 epochs, and the 1024000 - 8 + 1
// = 1023993 dmers divided by 20 give 51199. Verbosity 2 is needed for these progress lines.
TEST(TrainCover, FixedParametersDictionary) {
    SampleSet const s = corpusSamples("dickens", 0, 1000, 1024);
    Bytes dict(16384);
    testing::internal::CaptureStderr();
    size_t const size =
        vorn::trainCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), coverParams(200, 8, 2));
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Training on 1000 samples of total size 1024000\n"), std::string::npos);
    EXPECT_NE(err.find("Breaking content into 20 epochs of size 51199\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Constructed dictionary of size " + std::to_string(size) + "\n"), std::string::npos);
    EXPECT_EQ(size, dict.size());
    expectUsefulDictionary(dict, size);
}

TEST(TrainCover, SearchDefaultsAndResult) {
    SampleSet const s = corpusSamples("dickens", 0, 200, 1024);
    Bytes dict(4096);
    CoverParams p = coverParams(0, 0, 2);
    p.steps = 4;
    p.nbThreads = 3;
    testing::internal::CaptureStderr();
    size_t const size = vorn::optimizeCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
    std::string const err = testing::internal::GetCapturedStderr();
    // d in {6, 8}, k from 50 to 2000 in steps of 487: 2 x 5 trials.
    EXPECT_NE(err.find("Trying 10 different sets of parameters\n"), std::string::npos) << err;
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size);
    // The search writes the winning values back into p. Which trial wins depends on the corpus, so
    // only membership in the searched grid is checked: for k that is 50, 537, 1024, 1511 or 1998.
    EXPECT_TRUE(p.d == 6 || p.d == 8);
    EXPECT_EQ((p.k - 50) % 487, 0u);
    EXPECT_EQ(p.splitPoint, 1.0);
    // The result is what fixed training with the chosen parameters gives.
    Bytes again(4096);
    // Training again with the pair the search reported keeps this check valid whichever trial won,
    // and shows that the parameters written back belong to the dictionary returned.
    size_t const fixed = vorn::trainCover(again.data(), again.size(), s.data.data(), s.sizes.data(), s.count(),
                                          coverParams(p.k, p.d));
    ASSERT_EQ(fixed, size);
    // The first 8 bytes are left out, so this test says nothing about them. The sizes are asserted
    // equal beforehand, which keeps the compared range inside both results.
    EXPECT_EQ(0, std::memcmp(dict.data() + 8, again.data() + 8, size - 8));
}

TEST(TrainCover, SearchRefusals) {
    SampleSet const s = corpusSamples("dickens", 0, 50, 1000);
    Bytes dict(4096);
    CoverParams p = coverParams(4, 8, 1);  // kMin below dMax
    testing::internal::CaptureStderr();
    size_t r = vorn::optimizeCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incorrect parameters\n");
    EXPECT_EQ(VORN_errorCode(r), errParameterOutOfBound);
    // The parameters are rebuilt before each call so that values from the previous call cannot
    // leak into the next.
    p = coverParams(0, 0, 1);
    testing::internal::CaptureStderr();
    r = vorn::optimizeCover(dict.data(), 255, s.data.data(), s.sizes.data(), s.count(), &p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "dictBufferCapacity must be at least 256\n");
    EXPECT_EQ(VORN_errorCode(r), errDestinationTooSmall);
    // Every trial's k above the capacity: each is skipped and nothing is found.
    p = coverParams(5000, 8, 2);
    testing::internal::CaptureStderr();
    r = vorn::optimizeCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cover parameters incorrect\n"), std::string::npos);
    EXPECT_TRUE(VORN_isErrorResult(r));
}

// ---------------------------------------------------------------- fast cover

TEST(TrainFastCover, AccelerationTable) {
    // The percentages are close to 100 / accel but follow no single rounding rule: 33.3 becomes 34
    // while 14.3 becomes 14. They are therefore checked as a table. Accel 0 behaves like 1, with a
    // skip of 0, since a - 1 would wrap around for an unsigned 0.
    unsigned const percent[11] = {100, 100, 50, 34, 25, 20, 17, 14, 13, 11, 10};
    for (unsigned a = 0; a <= 10; ++a) {
        EXPECT_EQ(vorn::accelParamsOf(a).finalizePercent, percent[a]);
        EXPECT_EQ(vorn::accelParamsOf(a).skip, a == 0 ? 0 : a - 1);
    }
}

// Accel 10 means a skip of 9, so counting advances by 10 positions. Summing all 4096 counters
// makes the check independent of hash collisions, which move counts between slots but keep the
// total.
TEST(TrainFastCover, CountsEveryTenthPositionAtAccelTen) {
    SampleSet const s = corpusSamples("dickens", 0, 10, 1000);
    vorn::FastCoverContext ctx;
    ASSERT_EQ(vorn::fastCoverContextInit(&ctx, s.data.data(), s.sizes.data(), s.count(), 8, 1.0, 12,
                                         vorn::accelParamsOf(10), 0),
              0u);
    uint64_t total = 0;
    for (size_t h = 0; h < (size_t(1) << 12); ++h) total += ctx.freqs[h];
    // Positions 0, 10, ..., 990 of each sample (position + 8 <= 1000).
    EXPECT_EQ(total, 10u * 100u);
    // The skip thins out only the counting. Every position remains a candidate for segments, so
    // dmerCount is still 10000 - 7 = 9993.
    EXPECT_EQ(ctx.dmerCount, 10000u - 8 + 1);
    vorn::fastCoverContextFree(&ctx);
}

TEST(TrainFastCover, CollidingDmersScoreOnce) {
    SampleSet const s = corpusSamples("dickens", 0, 5, 200);
    vorn::FastCoverContext ctx{};
    ctx.samples = s.data.data();
    ctx.f = 2;  // four hash values: plenty of collisions
    ctx.d = 8;
    std::vector<uint16_t> counts(4, 0);
    // A segment of k = 12 bytes holds w = 5 dmers of 8 bytes. With only four hash values, five
    // dmers must repeat at least one, so every full window tests that a hash counts once.
    uint32_t const k = 12, d = 8, w = k - d + 1, end = 100;
    std::vector<uint32_t> freqs = {3, 5, 7, 11};
    // Brute force: a window's score is the sum of the frequencies of the distinct hashes in it.
    uint32_t bestScore = 0, bestBegin = 0;
    // For example, hashes 1, 1, 3, 0, 1 score 5 + 11 + 3 = 19. Windows near the end are cut at
    // position 100, and the strict comparison keeps the earliest of equal scores, as the selector
    // does. This runs before the selector so that zeroing of covered frequencies there cannot
    // alter the expected score.
    for (uint32_t b = 0; b + 1 <= end; ++b) {
        std::set<size_t> hs;
        for (uint32_t p = b; p < std::min(b + w, end); ++p) hs.insert(vorn::fastCoverHash(s.data.data() + p, 2, 8));
        uint32_t score = 0;
        for (size_t h : hs) score += freqs[h];
        if (score > bestScore) bestScore = score, bestBegin = b;
    }
    vorn::Segment const seg = vorn::fastCoverSelectSegment(ctx, freqs.data(), counts.data(), 0, end, k, d);
    EXPECT_EQ(seg.score, bestScore);
    EXPECT_EQ(seg.begin, bestBegin);
    // The counters are supplied by the caller and shared from one selection to the next, so
    // leftovers would make the next window treat its hashes as already present.
    EXPECT_EQ(counts, (std::vector<uint16_t>{0, 0, 0, 0}));  // window counters left clear
}

FastCoverParams fastParams(unsigned k, unsigned d, unsigned verbosity = 0) {
    FastCoverParams p;
    p.k = k;
    p.d = d;
    p.finalize.verbosity = verbosity;
    return p;
}

// Fixed training reports a bad d and a bad accel with one common message, while the search has a
// text of its own for accel. The same p, with accel 11 just past the table's last entry, is used
// for both.
TEST(TrainFastCover, Refusals) {
    SampleSet const s = corpusSamples("dickens", 0, 50, 1000);
    Bytes dict(4096);
    FastCoverParams p = fastParams(200, 7, 1);  // d must be 6 or 8
    testing::internal::CaptureStderr();
    size_t r = vorn::trainFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FASTCOVER parameters incorrect\n");
    EXPECT_EQ(VORN_errorCode(r), errParameterOutOfBound);
    p = fastParams(200, 8, 1);
    p.accel = 11;
    testing::internal::CaptureStderr();
    r = vorn::trainFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FASTCOVER parameters incorrect\n");
    testing::internal::CaptureStderr();
    r = vorn::optimizeFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incorrect accel\n");
    EXPECT_EQ(VORN_errorCode(r), errParameterOutOfBound);
    p = fastParams(0, 8, 1);
    testing::internal::CaptureStderr();
    r = vorn::optimizeFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), 0, &p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FASTCOVER must have at least one input file\n");
    EXPECT_EQ(VORN_errorCode(r), errSourceSizeWrong);
}

TEST(TrainFastCover, SearchRefusesTableLogsOutsideOneToThirtyOne) {
    // The search builds its context (a table of 2^f counters) before any trial checks f; an f
    // of 32 or more must be refused there, not turned into a table of 16 GiB or a shift by 64.
    SampleSet const s = corpusSamples("dickens", 0, 50, 1000);
    Bytes dict(4096);
    for (unsigned f : {32u, 40u, 64u, 100u}) {
        vorn::FastCoverContext ctx;
        // The context is asked directly first, with verbosity 0, and then through the search,
        // which prints its own message but passes the same error code on.
        EXPECT_EQ(VORN_errorCode(vorn::fastCoverContextInit(&ctx, s.data.data(), s.sizes.data(), s.count(), 8, 1.0,
                                                            f, vorn::accelParamsOf(1), 0)),
                  errParameterOutOfBound)
            << f;
        FastCoverParams p = fastParams(0, 8, 1);
        p.f = f;
        p.steps = 2;
        testing::internal::CaptureStderr();
        size_t const r = vorn::optimizeFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to initialize context\n") << f;
        EXPECT_EQ(VORN_errorCode(r), errParameterOutOfBound) << f;
    }
    // The same samples with the default table log build a context.
    vorn::FastCoverContext ctx;
    SampleSet const few = corpusSamples("dickens", 0, 5, 200);
    // With f = 20 the table has 2^20 counters whatever the input size, so five short samples are
    // enough to show that the default is accepted.
    ASSERT_EQ(vorn::fastCoverContextInit(&ctx, few.data.data(), few.sizes.data(), few.count(), 8, 1.0, 20,
                                         vorn::accelParamsOf(1), 0),
              0u);
    vorn::fastCoverContextFree(&ctx);
}

// Unlike the cover search, whose default split is 1.0, this one holds samples back: 8 * 0.75 = 6
// samples (6144 bytes) train and 2 (2048 bytes) test. Fields left open are filled in and written
// back to p, so the caller can read f, accel and the split afterwards.
TEST(TrainFastCover, DefaultSearchSplitsThreeQuarters) {
    SampleSet const s = corpusSamples("dickens", 0, 8, 1024);
    Bytes dict(1024);
    FastCoverParams p = fastParams(0, 8, 2);
    p.steps = 4;
    testing::internal::CaptureStderr();
    size_t const size = vorn::optimizeFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), 8, &p);
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Training on 6 samples of total size 6144\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Testing on 2 samples of total size 2048\n"), std::string::npos);
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size);
    EXPECT_EQ(p.f, 20u);
    EXPECT_EQ(p.accel, 1u);
    EXPECT_EQ(p.d, 8u);
    EXPECT_EQ(p.splitPoint, 0.75);
}

TEST(TrainFastCover, FixedAndSearchedDictionaries) {
    SampleSet const s = corpusSamples("dickens", 0, 1000, 1024);
    Bytes dict(16384);
    size_t size = vorn::trainFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(),
                                       fastParams(200, 8));
    expectUsefulDictionary(dict, size);
    FastCoverParams p = fastParams(0, 0);
    p.steps = 4;
    p.nbThreads = 4;
    size = vorn::optimizeFastCover(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), &p);
    expectUsefulDictionary(dict, size);
    // Searching twice on one thread gives the same dictionary.
    SampleSet const few = corpusSamples("dickens", 0, 300, 1024);
    // The earlier search left its chosen k and d in p. Without this reset they would count as
    // fixed values, and the two searches compared below would not start from the same parameters.
    p = fastParams(0, 0);
    p.steps = 4;
    size = vorn::optimizeFastCover(dict.data(), 4096, few.data.data(), few.sizes.data(), few.count(), &p);
    Bytes again(16384);
    FastCoverParams q = fastParams(0, 0);
    q.steps = 4;
    size_t const size2 =
        vorn::optimizeFastCover(again.data(), 4096, few.data.data(), few.sizes.data(), few.count(), &q);
    ASSERT_EQ(size, size2);
    // The comparison covers the whole dictionary, including the first 8 bytes that the cover test
    // leaves out. Both calls pass a capacity of 4096 although the buffers are larger, so equal
    // input includes equal capacity.
    EXPECT_EQ(0, std::memcmp(dict.data(), again.data(), size));
    EXPECT_EQ(p.k, q.k);
    EXPECT_EQ(p.d, q.d);
}

}  // namespace
