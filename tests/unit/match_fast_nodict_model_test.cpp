// match_fast_nodict_model_test.cpp - the fast no-dictionary loop against a plain model of its steps.
//
// The library's no-dictionary loop is tuned for speed (a per-block shift, width copies); the
// model below walks the same steps the plain way, hashing through the shared hashPosition. Both
// must give the same sequences, trailing literals, repeat offsets and table cells on every block,
// for every hash width, at the regular stride and at the negative levels' strides, and with a
// window small enough that the floor moves inside the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/match_strategies.h"
#include "support/match_harness.h"
#include "support/match_test_data.h"

namespace {

using namespace vorn;
using namespace vorn::test;
using Bytes = std::vector<uint8_t>;

size_t modelFastNoDict(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                       size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    const unsigned width = (params.minMatch >= 5 && params.minMatch <= 7) ? params.minMatch : 4;
    auto hashAt = [&](const uint8_t* p) { return hashPosition(p, params.hashLog, width); };
    uint32_t* const table = ms.primaryTable;
    const size_t stride = params.targetLength + 1 + (params.targetLength == 0 ? 1 : 0);
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - 8;
    const uint32_t endIndex = uint32_t(iend - base);
    const uint32_t maxDistance = uint32_t(1) << params.windowLog;
    const uint32_t prefixIndex = ms.window.prefixIndex;
    const uint32_t floorIndex = endIndex - prefixIndex > maxDistance ? endIndex - maxDistance : prefixIndex;
    const uint8_t* const floorStart = base + floorIndex;

    const uint8_t* anchor = istart;
    const uint8_t* p0 = istart + (istart == floorStart ? 1 : 0);
    const uint8_t* p1 = p0 + 1;
    uint32_t offset1 = rep[0], offset2 = rep[1], saved = 0;
    const size_t reach = size_t(p0 - floorStart);
    if (offset2 > reach) { saved = offset2; offset2 = 0; }
    if (offset1 > reach) { saved = offset1; offset1 = 0; }

    while (p1 < ilimit) {
        const uint8_t* const p2 = p0 + 2;
        const uint32_t start = uint32_t(p0 - base);
        const size_t h0 = hashAt(p0), h1 = hashAt(p1);
        const uint32_t c0 = table[h0], c1 = table[h1];
        table[h0] = start;
        table[h1] = start + 1;
        const uint8_t* matchStart;
        size_t length;
        uint32_t code;
        if (offset1 > 0 && readLE32(p2 - offset1) == readLE32(p2)) {
            const size_t extra = p2[-1] == p2[-1 - ptrdiff_t(offset1)] ? 1 : 0;
            matchStart = p2 - extra;
            length = extra + 4 + countMatch(p2 + 4, p2 + 4 - offset1, iend);
            code = 0;
        } else {
            const uint8_t* ip;
            uint32_t c;
            if (c0 > floorIndex && readLE32(base + c0) == readLE32(p0)) {
                ip = p0;
                c = c0;
            } else if (c1 > floorIndex && readLE32(base + c1) == readLE32(p1)) {
                ip = p1;
                c = c1;
            } else {
                const size_t step = (size_t(p0 - anchor) >> 7) + stride;
                p0 += step;
                p1 += step;
                continue;
            }
            const uint8_t* match = base + c;
            offset2 = offset1;
            offset1 = uint32_t(ip - match);
            code = offset1 + 2;
            length = 4 + countMatch(ip + 4, match + 4, iend);
            while (ip > anchor && match > floorStart && ip[-1] == match[-1]) {
                --ip;
                --match;
                ++length;
            }
            matchStart = ip;
        }
        storeSequence(store, size_t(matchStart - anchor), anchor, iend, code, length - kMinMatchLength);
        p0 = matchStart + length;
        anchor = p0;
        if (p0 <= ilimit) {
            table[hashAt(base + start + 2)] = start + 2;
            table[hashAt(p0 - 2)] = uint32_t(p0 - 2 - base);
            while (p0 <= ilimit && offset2 > 0 && readLE32(p0) == readLE32(p0 - offset2)) {
                const size_t repLength = 4 + countMatch(p0 + 4, p0 + 4 - offset2, iend);
                std::swap(offset1, offset2);
                table[hashAt(p0)] = uint32_t(p0 - base);
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                p0 += repLength;
                anchor = p0;
            }
        }
        p1 = p0 + 1;
    }
    rep[0] = offset1 ? offset1 : saved;
    rep[1] = offset2 ? offset2 : saved;
    return size_t(iend - anchor);
}

// n bytes, each 'a' or 'b' at random: 4-byte agreements at every candidate and repeat position.
Bytes twoLetterBytes(size_t n, uint64_t seed) {
    Bytes b = randomBytes(n, seed);
    for (uint8_t& c : b) c = uint8_t('a' + (c & 1));
    return b;
}

// Random bytes, then random gaps of growing lengths, each followed by 40 bytes copied from the
// random start: the skip step grows by one every 128 bytes of a gap, so the position at which
// each copy is found depends on every step taken since the last match.
Bytes sparseCopies(uint64_t seed) {
    Bytes input = randomBytes(2000, seed);
    const size_t gaps[] = {3, 127, 128, 129, 300, 520, 700, 1100, 1800, 2600};
    for (size_t i = 0; i < std::size(gaps); ++i) {
        const Bytes gap = randomBytes(gaps[i], seed + 1 + i);
        input.insert(input.end(), gap.begin(), gap.end());
        const size_t from = (i * 181) % 1900;
        input.insert(input.end(), input.begin() + ptrdiff_t(from), input.begin() + ptrdiff_t(from + 40));
    }
    return input;
}

struct Row {
    const char* name;
    unsigned minMatch, targetLength, hashLog, windowLog;
    size_t blockSize;
};

TEST(FastNoDictModel, LoopAgreesWithThePlainModel) {
    const Row rows[] = {
        {"level 1 of large inputs", 7, 0, 14, 19, 131072},
        {"level 2 of large inputs", 6, 0, 16, 20, 131072},
        {"negative level 1", 6, 1, 13, 19, 131072},
        {"negative level 5", 6, 5, 13, 19, 131072},
        {"negative level 100", 6, 100, 13, 19, 131072},
        {"width 5", 5, 0, 15, 19, 131072},
        {"minMatch 3 hashes 4", 3, 0, 12, 18, 65536},
        {"width 4, small blocks", 4, 0, 14, 19, 1000},
        // A 4 KiB window (blocks never exceed the window): the floor lies 1 KiB to 1.5 KiB before
        // each block and rejects older candidates and repeat offsets.
        {"window floor, width 7", 7, 0, 14, 12, 3000},
        {"window floor, width 4", 4, 2, 11, 12, 2500},
    };
    const Bytes inputs[] = {
        concatBytes({corpusSlice("dickens", 1 << 20, scaled(160000)), corpusSlice("ooffice", 1 << 20, scaled(160000)),
                     corpusSlice("xml", 0, scaled(160000)), corpusSlice("nci", 1 << 22, scaled(160000))}),
        concatBytes({twoLetterBytes(scaled(50000), 3), Bytes(3000, 0), phraseSoup(scaled(50000), 4), sparseCopies(5)}),
    };
    for (const Row& row : rows) {
        for (size_t k = 0; k < std::size(inputs); ++k) {
            const Bytes& input = inputs[k];
            const auto params = levelParams(strategyFast, row.windowLog, row.hashLog, 16, row.minMatch, row.targetLength);
            MatchHarness lib(params), model(params);
            const std::vector<BlockRun> a = lib.feed(input.data(), input.size(), row.blockSize, compressBlockFast);
            const std::vector<BlockRun> b = model.feed(input.data(), input.size(), row.blockSize, modelFastNoDict);
            ASSERT_EQ(a.size(), b.size());
            for (size_t blk = 0; blk < a.size(); ++blk) {
                const std::string what = std::string(row.name) + ", input " + std::to_string(k) + ", block at " +
                                         std::to_string(a[blk].blockStart);
                ASSERT_TRUE(a[blk].replay.ok) << what << ": " << a[blk].replay.error;
                const auto& x = a[blk].replay.sequences;
                const auto& y = b[blk].replay.sequences;
                ASSERT_EQ(x.size(), y.size()) << what;
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_TRUE(x[i].literalLength == y[i].literalLength && x[i].matchLength == y[i].matchLength &&
                                x[i].offsetValue == y[i].offsetValue)
                        << what << ", sequence " << i << ": ll " << x[i].literalLength << "/" << y[i].literalLength
                        << " ml " << x[i].matchLength << "/" << y[i].matchLength << " ov " << x[i].offsetValue << "/"
                        << y[i].offsetValue;
                EXPECT_EQ(a[blk].trailing, b[blk].trailing) << what;
                EXPECT_TRUE(std::equal(a[blk].repAfter, a[blk].repAfter + 3, b[blk].repAfter)) << what;
            }
            const size_t cells = size_t(1) << params.hashLog;
            EXPECT_TRUE(std::equal(lib.state().primaryTable, lib.state().primaryTable + cells, model.state().primaryTable))
                << row.name << ", input " << k;
            // The inputs must exercise the matching paths, not only the skips.
            size_t sequences = 0;
            for (const BlockRun& r : a) sequences += r.replay.sequences.size();
            EXPECT_GT(sequences, input.size() / 200) << row.name << ", input " << k;
        }
    }
}

}  // namespace
