// train_legacy_test.cpp - the suffix-array trainer: segment merging rules on hand-made lists,
// trivial repetitions, minimum occurrences, warnings, and dictionaries from real samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decompress/decoder_dict.h"
#include "train_test_support.h"
#include "training/legacy_trainer.h"
#include "vorn.h"
#include "vorn_train.h"

using namespace train_test;
using vorn::DictSegment;

namespace {

// A list with room for 16 entries holding the given segments (in list order).
struct ListFixture {
    DictSegment storage[16];
    vorn::SegmentList list{storage, 16};
    Bytes samples;
    explicit ListFixture(std::initializer_list<DictSegment> segs) : samples(300) {
        // Distinct bytes, so that no accidental one-byte-shift match exists.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7 + 3);
        vorn::segmentListInit(&list);
        uint32_t u = 1;
        for (DictSegment const& s : segs) storage[u++] = s;
        storage[0].pos = u;
    }
    void insert(DictSegment e) { vorn::insertSegment(&list, e, samples.data(), samples.size()); }
};

bool same(DictSegment a, DictSegment b) { return a.pos == b.pos && a.length == b.length && a.savings == b.savings; }

TEST(TrainLegacy, MergeRules) {
    struct Case {
        const char* what;
        DictSegment listed, incoming, merged;
    } const cases[] = {
        // e starts before t and reaches into it: t grows at the front.
        {"tail overlap", {10, 10, 100}, {5, 8, 80}, {5, 15, 100 + 8 / 8 + 5 * 80 / 8}},
        // e starts inside t and reaches past it: t grows at the back.
        {"front overlap", {10, 10, 100}, {15, 10, 80}, {10, 15, 100 + 10 / 8 + 5 * 80 / 10}},
        // e lies inside t: only the small bonus.
        {"inside", {10, 20, 100}, {12, 8, 80}, {10, 20, 101}},
    };
    for (Case const& c : cases) {
        ListFixture f{c.listed};
        f.insert(c.incoming);
        EXPECT_EQ(f.list.count(), 2u) << c.what;
        EXPECT_TRUE(same(f.storage[1], c.merged))
            << c.what << ": " << f.storage[1].pos << "," << f.storage[1].length << "," << f.storage[1].savings;
    }
}

// The incoming segment grows {100, 10}, which then folds into {95, 3}; that one moves up past
// the folded entry, so the entry to drop is no longer where the folded one was. Every other
// entry must survive, and no two entries may start at the same byte.
TEST(TrainLegacy, ChainedMergeDropsTheFoldedEntryAfterItMoved) {
    ListFixture f{{200, 10, 5000}, {250, 10, 1600}, {100, 10, 1500}, {95, 3, 1400}};
    f.insert({90, 20, 100});
    ASSERT_EQ(f.list.count(), 4u);
    EXPECT_TRUE(same(f.storage[1], DictSegment{200, 10, 5000}));
    EXPECT_TRUE(same(f.storage[2], DictSegment{90, 8, 1400 + 20 / 8 + 5 * (1500 + 20 / 8 + 10 * 100 / 20) / 20}))
        << f.storage[2].pos << "," << f.storage[2].length << "," << f.storage[2].savings;
    EXPECT_TRUE(same(f.storage[3], DictSegment{250, 10, 1600}));
}

TEST(TrainLegacy, OneByteShiftExtendsAnIdenticalSegment) {
    ListFixture f{{100, 9, 50}};
    // Bytes 50 .. 58 equal bytes 100 .. 108: the new segment at 49 starts one byte before a copy.
    std::memcpy(f.samples.data() + 50, f.samples.data() + 100, 9);
    f.insert({49, 12, 60});
    ASSERT_EQ(f.list.count(), 2u);
    EXPECT_TRUE(same(f.storage[1], DictSegment{49, 10, 50 + 3 * 60 / 12}));
}

TEST(TrainLegacy, InsertKeepsOrderAndDropsTheLastWhenFull) {
    ListFixture f{{10, 10, 100}, {40, 10, 50}};
    f.insert({70, 10, 75});
    ASSERT_EQ(f.list.count(), 4u);
    EXPECT_EQ(f.storage[1].savings, 100u);
    EXPECT_EQ(f.storage[2].savings, 75u);
    EXPECT_EQ(f.storage[3].savings, 50u);
    // A full list overwrites its last entry.
    f.list.listSize = 4;
    f.insert({120, 10, 60});
    ASSERT_EQ(f.list.count(), 4u);
    EXPECT_EQ(f.storage[3].pos, 120u);
}

TEST(TrainLegacy, MergeChainFollowsTheEntryThatAbsorbedTheLastOne) {
    // e extends A; A then reaches into B, which absorbs it; B then reaches into E, which absorbs
    // it. Entries shift down when one is removed, so the chain must follow the moved entry.
    ListFixture f{{100, 10, 1000}, {92, 10, 5}, {80, 15, 3}};
    f.insert({105, 10, 80});
    ASSERT_EQ(f.list.count(), 2u);
    // A: 1000 + 1 + 40 = 1041, len 15. B: 5 + 1 + 13 * 1041 / 15 = 908, len 23. E: 3 + 2 + 20 * 908 / 23.
    EXPECT_TRUE(same(f.storage[1], DictSegment{80, 35, 3 + 2 + 20 * 908 / 23}))
        << f.storage[1].pos << "," << f.storage[1].length << "," << f.storage[1].savings;
}

LegacyParams legacyParams(unsigned selectivity, unsigned verbosity = 0) {
    LegacyParams p;
    p.selectivity = selectivity;
    p.finalize.verbosity = verbosity;
    p.finalize.dictID = 1234;
    return p;
}

size_t train(const SampleSet& s, Bytes& dict, LegacyParams p) {
    return vorn::trainLegacy(dict.data(), dict.size(), s.data.data(), s.sizes.data(), s.count(), p);
}

TEST(TrainLegacy, TrivialRepetitionsGiveNothing) {
    for (std::string unit : {"a", "ab"}) {
        SampleSet s;
        std::string sample;
        while (sample.size() < 400) sample += unit;
        for (int i = 0; i < 10; ++i) s.add(sample);
        Bytes dict(4096);
        EXPECT_EQ(VORN_errorCode(train(s, dict, legacyParams(0))), errDictionaryCreationFailed) << unit;
    }
}

TEST(TrainLegacy, Refusals) {
    SampleSet small;
    for (int i = 0; i < 10; ++i) small.add(std::string(50, char('a' + i)));  // 500 bytes
    Bytes dict(4096), tiny(255);
    EXPECT_EQ(VORN_errorCode(train(small, dict, legacyParams(0))), errDictionaryCreationFailed);
    SampleSet const s = corpusSamples("dickens", 0, 50, 1000);
    EXPECT_EQ(VORN_errorCode(train(s, tiny, legacyParams(0))), errDestinationTooSmall);
}

TEST(TrainLegacy, MinimumOccurrences) {
    struct Case {
        unsigned nbSamples, selectivity, expected;
    } const cases[] = {
        {1000, 0, 4},   // 1000 >> 9 = 1, raised to the floor of 4
        {1000, 31, 4},  // selectivity above 30: 4 whatever the count
        {1000, 6, 15},  // 1000 >> 6
    };
    for (Case const& c : cases) {
        SampleSet const s = corpusSamples("dickens", 0, c.nbSamples, 200);
        Bytes dict(16384);
        testing::internal::CaptureStderr();
        train(s, dict, legacyParams(c.selectivity, 3));
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("minimum ratio : " + std::to_string(c.expected) + " \n"), std::string::npos) << err;
    }
}

TEST(TrainLegacy, RecurringPhrasesBecomeTheContent) {
    const char* const phrases[] = {"<record type=\"customer\" status=\"active\">", "</address><phone country=\"44\">",
                                   "quarterly revenue exceeded expectations", "please find attached the invoice"};
    SampleSet s;
    for (int i = 0; i < 40; ++i) {
        Bytes const noise = randomBytes(60, 1000 + i);
        std::string sample(noise.begin(), noise.end());
        for (const char* p : phrases) sample += std::string(p) + std::to_string(i * 7919 % 1000);
        s.add(sample);
    }
    Bytes dict(2048);
    size_t const size = train(s, dict, legacyParams(0));
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size);
    vorn::DictionaryTables tables;
    size_t const h = VORN_loadDictionaryTables(&tables, dict.data(), size);
    ASSERT_FALSE(VORN_isErrorResult(h));
    EXPECT_EQ(Bytes(dict.begin() + 4, dict.begin() + 8), (Bytes{0xD2, 0x04, 0, 0}));
    std::string const content(dict.begin() + long(h), dict.begin() + long(size));
    for (const char* p : phrases) EXPECT_NE(content.find(std::string(p).substr(0, 24)), std::string::npos) << p;
}

TEST(TrainLegacy, LargeContentProposesDenserSelectivity) {
    SampleSet const s = corpusSamples("xml", 0, 20, 4000);
    Bytes dict(256);
    testing::internal::CaptureStderr();
    size_t const size = train(s, dict, legacyParams(0, 2));
    std::string const err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size) << err;
    EXPECT_LE(size, 256u);
    // 20 samples: proposal 8 lowered while (20 >> proposal) <= 4, down to 2.
    EXPECT_NE(err.find("!  note : calculated dictionary significantly larger than requested ("), std::string::npos);
    EXPECT_NE(err.find("!  consider increasing dictionary size, or produce denser dictionary (-s2) \n"),
              std::string::npos);
    EXPECT_NE(err.find("!  always test dictionary efficiency on real samples \n"), std::string::npos);
}

TEST(TrainLegacy, PeriodicSamplesFinish) {
    // A period of three bytes escapes the repetition test; the block refinement stays bounded.
    SampleSet s;
    std::string sample;
    while (sample.size() < 20000) sample += "xyz";
    for (int i = 0; i < 8; ++i) s.add(sample);
    Bytes dict(4096);
    size_t const size = train(s, dict, legacyParams(0));
    EXPECT_TRUE(VORN_isErrorResult(size) || size <= dict.size());
}

TEST(TrainLegacy, CorpusDictionaryCompressesUnseenSamples) {
    SampleSet const s = corpusSamples("dickens", 0, 1000, 1024);
    Bytes dict(16384);
    size_t const size = train(s, dict, legacyParams(0));
    ASSERT_FALSE(VORN_isErrorResult(size)) << VORN_errorMessage(size);
    VORN_CDict* const cd = VORN_CDict_createForLevel(dict.data(), size, 3);
    VORN_CCtx* const cctx = VORN_CCtx_create();
    Bytes out(4096);
    size_t withDict = 0, without = 0;
    for (int i = 0; i < 50; ++i) {
        Bytes const probe = corpusSlice("dickens", 3000000 + size_t(i) * 1024, 1024);
        withDict += VORN_compress_usingCDict(cctx, out.data(), out.size(), probe.data(), probe.size(), cd);
        without += VORN_compress(out.data(), out.size(), probe.data(), probe.size(), 3);
    }
    EXPECT_LT(withDict, without * 9 / 10);
    VORN_CCtx_free(cctx);
    VORN_CDict_free(cd);
}

}  // namespace
