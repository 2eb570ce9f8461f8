// match_fast_external_model_test.cpp - the fast external-segment loop against a per-position model.
//
// The library's external-segment loop splits its scan into stretches by where the repeat
// position falls (before the window floor, in the external segment, in the 3 indices whose
// bytes would straddle the segment end, in the prefix) and runs a separate loop in each. The
// model below does the same work the plain way, testing every condition at every position;
// both must produce the same sequences, trailing literals, repeat offsets and table cells.
// The inputs copy the external segment's content at offsets that put the repeat position in
// each stretch and move it across the stretch bounds during a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// Per-position model of the external-segment routine.
size_t modelFastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                         size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    const unsigned width = (params.minMatch >= 5 && params.minMatch <= 7) ? params.minMatch : 4;
    auto hashAt = [&](const uint8_t* p) { return hashPosition(p, params.hashLog, width); };
    uint32_t* const table = ms.primaryTable;
    const size_t stride = params.targetLength == 0 ? 1 : params.targetLength;
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const dictBase = ms.window.extIndexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - 8;
    const uint32_t lowest = lowestMatchIndex(ms, uint32_t(iend - base));
    const uint32_t prefixIndex = ms.window.prefixIndex;
    if (lowest >= prefixIndex) return compressBlockFast(ms, store, rep, src, srcSize);
    const uint8_t* const prefixBegin = base + prefixIndex;
    const uint8_t* const dictBegin = dictBase + lowest;
    const uint8_t* const dictEnd = dictBase + prefixIndex;
    auto at = [&](uint32_t index) { return (index < prefixIndex ? dictBase : base) + index; };
    auto segmentEnd = [&](uint32_t index) { return index < prefixIndex ? dictEnd : iend; };

    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;
    while (ip < ilimit) {
        const size_t h = hashAt(ip);
        const uint32_t current = uint32_t(ip - base);
        const uint32_t m = table[h];
        table[h] = current;
        const uint32_t repIndex = current + 1 - offset1;
        size_t length;
        if (uint32_t(prefixIndex - 1 - repIndex) >= 3 && repIndex > lowest && repIndex <= current &&
            readLE32(at(repIndex)) == readLE32(ip + 1)) {
            length = 4 + countMatchTwoSegments(ip + 5, at(repIndex) + 4, iend, segmentEnd(repIndex), prefixBegin);
            ++ip;
            storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else if (m < lowest || readLE32(at(m)) != readLE32(ip)) {
            ip += (size_t(ip - anchor) >> 8) + stride;
            continue;
        } else {
            const uint8_t* match = at(m);
            const uint8_t* const low = m < prefixIndex ? dictBegin : prefixBegin;
            length = 4 + countMatchTwoSegments(ip + 4, match + 4, iend, segmentEnd(m), prefixBegin);
            while (ip > anchor && match > low && ip[-1] == match[-1]) {
                --ip;
                --match;
                ++length;
            }
            offset2 = offset1;
            offset1 = current - m;
            storeSequence(store, size_t(ip - anchor), anchor, iend, offset1 + 2, length - kMinMatchLength);
        }
        ip += length;
        anchor = ip;
        if (ip <= ilimit) {
            table[hashAt(base + current + 2)] = current + 2;
            table[hashAt(ip - 2)] = uint32_t(ip - 2 - base);
            while (ip <= ilimit) {
                const uint32_t current2 = uint32_t(ip - base);
                const uint32_t repIndex2 = current2 - offset2;
                if (!(uint32_t(prefixIndex - 1 - repIndex2) >= 3 && repIndex2 > lowest && repIndex2 < current2 &&
                      readLE32(at(repIndex2)) == readLE32(ip)))
                    break;
                const size_t repLength =
                    4 + countMatchTwoSegments(ip + 4, at(repIndex2) + 4, iend, segmentEnd(repIndex2), prefixBegin);
                std::swap(offset1, offset2);
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                table[hashAt(ip)] = current2;
                ip += repLength;
                anchor = ip;
            }
        }
    }
    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

struct Row {
    const char* name;
    unsigned minMatch, targetLength, windowLog;
    size_t segmentSize;  // bytes of the external segment
    uint32_t rep0, rep1;
    enum Content { phrases, twoLetters, sparse } content;
    // phrases: segment and input of phrases, the input copying the segment (externalCopyInput);
    // twoLetters: both from a 2-letter alphabet, 4-byte agreements everywhere;
    // sparse: a random segment, the input random gaps between copies (sparseCopyInput).
};

// n bytes, each 'a' or 'b' at random.
Bytes twoLetterBytes(size_t n, uint64_t seed) {
    Bytes b = randomBytes(n, seed);
    for (uint8_t& c : b) c = uint8_t('a' + (c & 1));
    return b;
}

// The input: the segment's last 1500 bytes, its first 3000, then its middle, with one byte in 61
// changed so matches end and the repeat offsets come into play; then fresh phrases.
Bytes externalCopyInput(const Bytes& segment, uint64_t seed) {
    const size_t n = segment.size();
    Bytes input = concatBytes({Bytes(segment.end() - 1500, segment.end()), Bytes(segment.begin(), segment.begin() + 3000),
                               Bytes(segment.begin() + n / 3, segment.begin() + n / 3 + 2500), phraseSoup(3000, seed)});
    for (size_t i = 37; i < 7000; i += 61) input[i] ^= 0x5A;
    return input;
}

// Random gaps of growing lengths, each followed by 40 bytes copied from the segment: the skip
// step grows by one every 256 bytes of a gap, so the position at which each copy is found
// depends on every step taken since the last match, across several step changes.
Bytes sparseCopyInput(const Bytes& segment, uint64_t seed) {
    Bytes input;
    const size_t gaps[] = {3, 255, 256, 257, 520, 700, 1100, 1800};
    for (size_t i = 0; i < std::size(gaps); ++i) {
        const Bytes gap = randomBytes(gaps[i], seed + i);
        input.insert(input.end(), gap.begin(), gap.end());
        const size_t from = (i * 997) % (segment.size() - 40);
        input.insert(input.end(), segment.begin() + ptrdiff_t(from), segment.begin() + ptrdiff_t(from + 40));
    }
    return input;
}

TEST(FastExternalModel, StretchesAgreeWithThePerPositionModel) {
    const Row rows[] = {
        {"level 1 shape", 7, 0, 19, 8192, 1, 4, Row::phrases},
        {"width 4", 4, 0, 19, 8192, 1, 4, Row::phrases},
        {"width 5, stride 3", 5, 3, 19, 8192, 1, 4, Row::phrases},
        {"width 6, stride 1", 6, 1, 19, 8192, 1, 4, Row::phrases},
        // Repeat offsets reaching into the external segment from the block start.
        {"offset into segment", 4, 0, 19, 8192, 1500, 4, Row::phrases},
        {"offset at segment end", 4, 0, 19, 8192, 1, 1501, Row::phrases},
        {"offsets near the straddle", 4, 0, 19, 8192, 2, 3, Row::phrases},
        // A window smaller than segment + block: the floor cuts the segment, so early repeat
        // positions fall below it.
        {"window floor in segment", 4, 0, 13, 8192, 9000, 6000, Row::phrases},
        {"window floor, width 6", 6, 0, 13, 8192, 7000, 2, Row::phrases},
        {"zero offsets", 4, 0, 19, 8192, 0, 0, Row::phrases},
        {"huge offset", 4, 0, 19, 8192, 0x7FFFFFF0u, 1, Row::phrases},
        // Two letters: a repeat test one position off any stretch bound finds a different match.
        // The bytes after the segment are letters too, so reading across its end would "match".
        {"two letters", 4, 0, 19, 8192, 1, 4, Row::twoLetters},
        {"two letters, floor", 4, 0, 13, 8192, 8500, 3000, Row::twoLetters},
        {"two letters, width 5, stride 2", 5, 2, 13, 8192, 8300, 1200, Row::twoLetters},
        // Long literal runs: the skip step changes several times before each match.
        {"sparse copies", 7, 0, 19, 8192, 1, 4, Row::sparse},
        {"sparse copies, stride 3", 4, 3, 19, 8192, 1, 4, Row::sparse},
        {"sparse copies, repeat in segment", 4, 0, 19, 8192, 5000, 4, Row::sparse},
    };
    for (const Row& row : rows) {
        const Bytes memory = row.content == Row::twoLetters ? twoLetterBytes(row.segmentSize + 16, 7)
                             : row.content == Row::sparse   ? randomBytes(row.segmentSize + 16, 7)
                                                            : phraseSoup(row.segmentSize + 16, 7);
        const Bytes segment(memory.begin(), memory.begin() + ptrdiff_t(row.segmentSize));
        const Bytes input = row.content == Row::twoLetters ? twoLetterBytes(9000, 8)
                            : row.content == Row::sparse   ? sparseCopyInput(segment, 8)
                                                           : externalCopyInput(segment, 8);
        const auto params = levelParams(strategyFast, row.windowLog, 13, 16, row.minMatch, row.targetLength);
        MatchHarness lib(params), model(params);
        for (MatchHarness* h : {&lib, &model}) {
            h->loadDictionary(memory.data(), segment.size(), dictFillComplete);
            h->rep[0] = row.rep0;
            h->rep[1] = row.rep1;
            h->append(input.data(), input.size());
        }
        // Blocks of 2000 bytes: each starts a new scan with the offsets the previous left.
        size_t sequences = 0;
        for (size_t pos = 0; pos < input.size(); pos += 2000) {
            const size_t n = std::min<size_t>(2000, input.size() - pos);
            const BlockRun a = lib.compressBlock(input.data() + pos, n, compressBlockFastExternal);
            const BlockRun b = model.compressBlock(input.data() + pos, n, modelFastExternal);
            const std::string what = std::string(row.name) + ", block at " + std::to_string(pos);
            ASSERT_EQ(a.mode, dictModeExternal) << what;
            ASSERT_TRUE(a.replay.ok) << what << ": " << a.replay.error;
            ASSERT_EQ(a.replay.sequences.size(), b.replay.sequences.size()) << what;
            sequences += a.replay.sequences.size();
            for (size_t i = 0; i < a.replay.sequences.size(); ++i) {
                const ReplayedSequence& x = a.replay.sequences[i];
                const ReplayedSequence& y = b.replay.sequences[i];
                ASSERT_TRUE(x.literalLength == y.literalLength && x.matchLength == y.matchLength &&
                            x.offsetValue == y.offsetValue)
                    << what << ", sequence " << i << ": ll " << x.literalLength << "/" << y.literalLength << " ml "
                    << x.matchLength << "/" << y.matchLength << " ov " << x.offsetValue << "/" << y.offsetValue;
            }
            EXPECT_EQ(a.trailing, b.trailing) << what;
            EXPECT_EQ(std::vector<uint32_t>(a.repAfter, a.repAfter + 3), std::vector<uint32_t>(b.repAfter, b.repAfter + 3))
                << what;
            const size_t cells = size_t(1) << params.hashLog;
            ASSERT_TRUE(std::equal(lib.state().primaryTable, lib.state().primaryTable + cells, model.state().primaryTable))
                << what;
        }
        // Every sparse copy is found (the skip never jumps over all of a 40-byte copy here).
        if (row.content == Row::sparse) {
            EXPECT_GE(sequences, 8u) << row.name;
        }
    }
}

// The repeat positions the stretches exist for must really be found: a copy of the segment's
// end at input byte 1 is taken with offset code 0 while its repeat position lies in the
// segment, and the match continues into the prefix when the copy goes on with the input's start.
TEST(FastExternalModel, RepeatIntoTheSegmentIsFoundAndCrossesIntoThePrefix) {
    const Bytes segment = randomBytes(4096, 20);
    // Bytes 1..600 repeat the segment's last 600 bytes (distance 601); bytes 601..700 repeat
    // bytes 0..99 at the same distance.
    Bytes input = {0xEE};
    input.insert(input.end(), segment.end() - 600, segment.end());
    const Bytes head(input.begin(), input.begin() + 100);
    input.insert(input.end(), head.begin(), head.end());
    const Bytes fresh = randomBytes(300, 22);
    input.insert(input.end(), fresh.begin(), fresh.end());
    MatchHarness h(levelParams(strategyFast, 19, 13, 16, 4));
    h.loadDictionary(segment.data(), segment.size(), dictFillFast);
    h.rep[0] = 601;
    auto runs = h.feed(input.data(), input.size());
    ASSERT_EQ(runs[0].mode, dictModeExternal);
    ASSERT_TRUE(runs[0].replay.ok) << runs[0].replay.error;
    const auto& seqs = runs[0].replay.sequences;
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs[0].literalLength, 1u);
    EXPECT_EQ(seqs[0].offsetValue, 1u);
    EXPECT_EQ(seqs[0].distance, 601u);
    EXPECT_GE(seqs[0].matchLength, 700u);
    EXPECT_LE(seqs[0].matchLength, 702u);  // random bytes after the copy may agree by chance
}

// Each bound of the repeat stretches, one index either side. The external segment is a first
// buffer of random bytes, the block a second one; the window (8 KiB) ends inside the segment.
// The repeat offset is set so that at block position 100 the repeat index is t, and the 32
// bytes found from index t on (segment or block, as a decoder would see them) are copied to
// block position 101: the repeat is taken at the first position from 100 on whose repeat index
// is allowed, and never at a refused one.
TEST(FastExternalModel, RepeatBoundsOneIndexEitherSide) {
    const Bytes segment = randomBytes(12000, 30);
    Bytes block = randomBytes(3000, 31);
    const size_t d = 100;
    // t relative to the window floor (lowest) or to the segment end (prefixIndex), and the
    // position the repeat must be taken at.
    struct Row {
        const char* name;
        bool fromFloor;
        int delta;
        size_t takenAt;
    };
    const Row rows[] = {
        {"window floor itself", true, 0, d + 1}, {"just above the floor", true, 1, d},
        {"4 below the segment end", false, -4, d}, {"3 below the segment end", false, -3, d + 3},
        {"1 below the segment end", false, -1, d + 1}, {"prefix start", false, 0, d},
        {"inside the prefix", false, 40, d},
    };
    for (const Row& row : rows) {
        MatchHarness h(levelParams(strategyFast, 13, 12, 16, 4));
        h.feed(segment.data(), segment.size());
        h.append(block.data(), block.size());
        const MatchFinderState& ms = h.state();
        const uint32_t prefixIndex = ms.window.prefixIndex;
        const uint32_t lowest = lowestMatchIndex(ms, windowIndexOf(ms.window, block.data() + block.size()));
        ASSERT_GT(lowest, ms.window.lowIndex);
        ASSERT_LT(lowest + 100, prefixIndex);
        const uint32_t t = uint32_t(int64_t(row.fromFloor ? lowest : prefixIndex) + row.delta);
        // The bytes from index t on, in index order, across the segment end.
        Bytes input = block;
        for (size_t i = 0; i < 32; ++i) {
            const uint32_t index = t + uint32_t(i);
            input[d + 1 + i] = index < prefixIndex ? ms.window.extIndexBase[index] : input[index - prefixIndex];
        }
        MatchHarness g(levelParams(strategyFast, 13, 12, 16, 4));
        g.feed(segment.data(), segment.size());
        g.append(input.data(), input.size());
        const uint32_t offset = prefixIndex + uint32_t(d) + 1 - t;
        g.rep[0] = offset;
        g.rep[1] = 4;
        const BlockRun run = g.compressBlock(input.data(), input.size());
        ASSERT_EQ(run.mode, dictModeExternal) << row.name;
        ASSERT_TRUE(run.replay.ok) << row.name << ": " << run.replay.error;
        ASSERT_FALSE(run.replay.sequences.empty()) << row.name;
        const ReplayedSequence& first = run.replay.sequences[0];
        EXPECT_EQ(first.offsetValue, 1u) << row.name;
        EXPECT_EQ(first.distance, offset) << row.name;
        EXPECT_EQ(first.matchStart, row.takenAt + 1) << row.name;
        EXPECT_GE(first.matchLength, 32 - (row.takenAt - d)) << row.name;
    }
}

}  // namespace
