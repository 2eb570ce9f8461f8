// match_fast_attached_model_test.cpp - the fast attached-dictionary loop and the fill against plain models.
//
// The model walks the documented steps of the attached-dictionary variant one by one: the
// window's candidate, the repeat at ip + 1 read in the dictionary below the prefix, the
// dictionary's table consulted only when the window's candidate is at or below the prefix start,
// the skip by ((ip - anchor) >> 8) + stride. Library and model must give the same sequences,
// trailing literals, repeat offsets and table cells on every block, for every hash width and for
// the strides of the negative levels. The table fill is checked against a model of its own.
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

// Takes its arguments in the same form as compressBlockFastAttached, so feed can run either one.
// It needs ms.attachedDict to be set and returns the number of literals left after the last match.
// Only rep[0] and rep[1] are written back. A block of 8 bytes or fewer never enters the loop, so
// it is all trailing literals.
size_t modelFastAttached(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                         size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    // A minMatch outside 5 to 7, such as 3, hashes 4 bytes, which agrees with the 4-byte
    // comparison every candidate must pass.
    const unsigned width = (params.minMatch >= 5 && params.minMatch <= 7) ? params.minMatch : 4;
    uint32_t* const table = ms.primaryTable;
    // A targetLength of 0 must become 1: the other part of the skip is 0 for the first 256 bytes
    // after the anchor, so the scan would otherwise stand still.
    const size_t stride = params.targetLength == 0 ? 1 : params.targetLength;

    const MatchFinderState& d = *ms.attachedDict;
    const uint8_t* const dictBase = d.window.indexBase;
    const uint32_t dictFloor = d.window.prefixIndex;
    const uint8_t* const dictBegin = dictBase + dictFloor;
    const uint8_t* const dictEnd = d.window.inputEnd;

    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - 8;
    const uint32_t floorIndex = ms.window.prefixIndex;
    const uint8_t* const prefixBegin = base + floorIndex;
    // Places the dictionary directly below the prefix in the window's index space. If the
    // dictionary ends at its own index 8193 and the prefix starts at 10001, the shift is 1808, and
    // window index 10000 is dictionary index 8192, its last byte.
    const uint32_t dictShift = floorIndex - uint32_t(dictEnd - dictBase);
    auto at = [&](uint32_t i) { return i < floorIndex ? dictBase + (i - dictShift) : base + i; };
    auto segEnd = [&](uint32_t i) { return i < floorIndex ? dictEnd : iend; };
    // Rejects the three indices whose 4-byte read would cross the dictionary's end. With
    // floorIndex 100, positions 97 to 99 give 2 to 0 and fail, while 96 gives 3 and passes.
    // Positions in the prefix wrap around to a large unsigned value and pass.
    auto boundaryOk = [&](uint32_t repPos) { return uint32_t(floorIndex - 1 - repPos) >= 3; };

    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* anchor = istart;
    // With an empty dictionary the first byte of the prefix has nothing before it to match, so the
    // scan starts one byte later.
    const uint8_t* ip = istart + (istart == prefixBegin && dictEnd == dictBegin ? 1 : 0);
    while (ip < ilimit) {
        const uint32_t current = uint32_t(ip - base);
        const size_t h = hashPosition(ip, params.hashLog, width);
        // The cell is read before it is overwritten; in the other order the position would find
        // itself as its candidate, at offset 0.
        const uint32_t m = table[h];
        table[h] = current;
        const uint32_t repPos = current + 1 - offset1;
        const uint8_t* mStart;
        size_t length;
        // The repeat is tried before either table's candidate and wins even if that candidate
        // would give a longer match. It is not extended backwards.
        if (boundaryOk(repPos) && readLE32(at(repPos)) == readLE32(ip + 1)) {
            // Four bytes at ip + 1 are already equal, so counting resumes at ip + 5. A match that
            // reaches the dictionary's end continues at prefixBegin.
            length = 4 + countMatchTwoSegments(ip + 5, at(repPos) + 4, iend, segEnd(repPos), prefixBegin);
            mStart = ip + 1;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else if (m <= floorIndex) {
            // An empty cell and the prefix's first index both lead here. The dictionary's table
            // may have another hashLog, so h cannot be reused, but the width must be the one its
            // table was filled with.
            const uint32_t dm = d.primaryTable[hashPosition(ip, d.params.hashLog, width)];
            // The test on dictFloor refuses empty cells and also the dictionary's first position.
            if (dm <= dictFloor || readLE32(dictBase + dm) != readLE32(ip)) {
                // After 600 bytes without a match and with stride 1, the step is 2 + 1 = 3.
                ip += (size_t(ip - anchor) >> 8) + stride;
                continue;
            }
            const uint8_t* dpos = dictBase + dm;
            // The dictionary index is moved into window indices before subtracting. With a shift
            // of 1808, dm 100 stands at 1908, so from current 10101 the offset is 8193.
            const uint32_t offset = current - dm - dictShift;
            length = 4 + countMatchTwoSegments(ip + 4, dpos + 4, iend, dictEnd, prefixBegin);
            mStart = ip;
            // Extension stops at the anchor, since earlier bytes belong to a stored sequence, and
            // at the dictionary's first byte. Both pointers move together, so the offset stays
            // valid.
            while (mStart > anchor && dpos > dictBegin && mStart[-1] == dpos[-1]) {
                --mStart;
                --dpos;
                ++length;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        } else if (readLE32(base + m) != readLE32(ip)) {
            // A prefix candidate that fails the comparison does not fall back to the dictionary's
            // table.
            ip += (size_t(ip - anchor) >> 8) + stride;
            continue;
        } else {
            const uint8_t* match = base + m;
            const uint32_t offset = current - m;
            length = 4 + countMatch(ip + 4, match + 4, iend);
            mStart = ip;
            // The match stops at prefixBegin even if the dictionary's last bytes would also agree.
            while (mStart > anchor && match > prefixBegin && mStart[-1] == match[-1]) {
                --mStart;
                --match;
                ++length;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        }
        ip = mStart + length;
        anchor = ip;
        // Hashing and the repeat test below read several bytes at ip, so they run only while at
        // least 8 remain.
        if (ip <= ilimit) {
            // Counted from the scan position, not from mStart, which may have moved. If both
            // writes hit the same cell the later position stays, so their order shows in the table
            // comparison.
            table[hashPosition(base + current + 2, params.hashLog, width)] = current + 2;
            table[hashPosition(ip - 2, params.hashLog, width)] = uint32_t(ip - 2 - base);
            while (ip <= ilimit) {
                const uint32_t cur2 = uint32_t(ip - base);
                const uint32_t rp2 = cur2 - offset2;
                if (!(boundaryOk(rp2) && readLE32(at(rp2)) == readLE32(ip))) break;
                const size_t len2 = 4 + countMatchTwoSegments(ip + 4, at(rp2) + 4, iend, segEnd(rp2), prefixBegin);
                // The older offset was just used, so it becomes the most recent. Code 0 is stored
                // as for the repeat at ip + 1, but that one has at least one literal before it and
                // this one has none.
                std::swap(offset1, offset2);
                storeSequence(store, 0, anchor, iend, 0, len2 - kMinMatchLength);
                table[hashPosition(ip, params.hashLog, width)] = cur2;
                ip += len2;
                anchor = ip;
            }
        }
    }
    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

Bytes twoLetterBytes(size_t n, uint64_t seed) {
    Bytes b = randomBytes(n, seed);
    for (uint8_t& c : b) c = uint8_t('a' + (c & 1));
    return b;
}

// Random gaps of growing lengths, each followed by 40 bytes of `from`: the skip grows every 256
// bytes of a gap, so where each copy is found depends on every step since the last match.
Bytes sparseCopies(const Bytes& from, uint64_t seed) {
    Bytes input;
    const size_t gaps[] = {3, 255, 256, 257, 520, 700, 1100, 1800};
    for (size_t i = 0; i < std::size(gaps); ++i) {
        const Bytes gap = randomBytes(gaps[i], seed + i);
        input.insert(input.end(), gap.begin(), gap.end());
        // The modulus keeps all 40 bytes inside `from`, which must be longer than 40 bytes.
        const size_t at = (i * 997) % (from.size() - 40);
        input.insert(input.end(), from.begin() + ptrdiff_t(at), from.begin() + ptrdiff_t(at + 40));
    }
    return input;
}

// The dictionary's end, start and middle with one byte in 61 changed, then fresh phrases.
Bytes copiesOf(const Bytes& from, uint64_t seed) {
    const size_t n = from.size();
    // The middle slice needs n / 3 + 2500 <= n. For 8192 bytes it covers 2730 to 5229.
    Bytes input = concatBytes({Bytes(from.end() - 1500, from.end()), Bytes(from.begin(), from.begin() + 3000),
                               Bytes(from.begin() + ptrdiff_t(n / 3), from.begin() + ptrdiff_t(n / 3 + 2500)),
                               phraseSoup(3000, seed)});
    // The three copies total 7000 bytes, so the fresh phrases after them stay unchanged.
    for (size_t i = 37; i < 7000; i += 61) input[i] ^= 0x5A;
    return input;
}

TEST(FastAttachedModel, LoopAgreesWithThePlainModel) {
    struct Row {
        const char* name;
        unsigned minMatch, targetLength, hashLog;
    };
    const Row rows[] = {
        {"level 1 shape", 7, 0, 14}, {"width 4", 4, 0, 13},         {"width 5", 5, 0, 15},
        {"width 6", 6, 0, 12},       {"minMatch 3", 3, 0, 12},      {"negative level 1", 6, 1, 13},
        {"negative level 4", 4, 4, 13}, {"crowded table", 5, 0, 9},
    };
    struct Case {
        const char* name;
        int content;  // 0 phrases copied, 1 two letters, 2 sparse copies, 3 corpus
        DictTableFillMode fill;
        uint32_t rep0, rep1;
    };
    const Case cases[] = {
        {"phrases", 0, dictFillComplete, 1, 4},
        {"phrases, fast fill, offsets into the dictionary", 0, dictFillFast, 700, 1500},
        {"two letters", 1, dictFillComplete, 1, 4},
        {"sparse copies", 2, dictFillComplete, 5000, 4},
        {"corpus", 3, dictFillComplete, 1, 4},
    };
    const size_t dictSize = 8192;
    for (const Row& row : rows) {
        for (const Case& c : cases) {
            const std::string what = std::string(row.name) + ", " + c.name;
            Bytes dict, input;
            switch (c.content) {
                case 0: dict = phraseSoup(dictSize, 17); input = copiesOf(dict, 18); break;
                case 1: dict = twoLetterBytes(dictSize, 17); input = twoLetterBytes(9000, 18); break;
                case 2: dict = randomBytes(dictSize, 17); input = sparseCopies(dict, 18); break;
                default:
                    dict = corpusSlice("ooffice", 2000000, dictSize);
                    // The input starts 4000 bytes into the dictionary's slice, so its first 4192
                    // bytes repeat the dictionary's tail.
                    input = corpusSlice("ooffice", 2000000 + 4000, scaled(60000));
                    break;
            }
            const auto params = levelParams(strategyFast, 19, row.hashLog, 16, row.minMatch, row.targetLength);
            MatchHarness d(params, false);
            d.loadDictionary(dict.data(), dict.size(), c.fill);
            MatchHarness lib(params), model(params);
            // Both finders share one dictionary and start from equal offsets, so any difference
            // comes from the block function.
            for (MatchHarness* h : {&lib, &model}) {
                h->attach(d);
                h->rep[0] = c.rep0;
                h->rep[1] = c.rep1;
            }
            const auto a = lib.feed(input.data(), input.size(), 2000, compressBlockFastAttached);
            const auto b = model.feed(input.data(), input.size(), 2000, modelFastAttached);
            ASSERT_EQ(a.size(), b.size());
            size_t sequences = 0;
            for (size_t blk = 0; blk < a.size(); ++blk) {
                const std::string at = what + ", block at " + std::to_string(a[blk].blockStart);
                ASSERT_EQ(a[blk].mode, dictModeAttached) << at;
                // Only the library's output needs this check: the comparisons below tie the
                // model's sequences to it.
                ASSERT_TRUE(a[blk].replay.ok) << at << ": " << a[blk].replay.error;
                const auto& x = a[blk].replay.sequences;
                const auto& y = b[blk].replay.sequences;
                ASSERT_EQ(x.size(), y.size()) << at;
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_TRUE(x[i].literalLength == y[i].literalLength && x[i].matchLength == y[i].matchLength &&
                                x[i].offsetValue == y[i].offsetValue)
                        << at << ", sequence " << i << ": ll " << x[i].literalLength << "/" << y[i].literalLength
                        << " ml " << x[i].matchLength << "/" << y[i].matchLength << " ov " << x[i].offsetValue << "/"
                        << y[i].offsetValue;
                EXPECT_EQ(a[blk].trailing, b[blk].trailing) << at;
                EXPECT_TRUE(std::equal(a[blk].repAfter, a[blk].repAfter + 3, b[blk].repAfter)) << at;
                sequences += x.size();
            }
            const size_t cells = size_t(1) << params.hashLog;
            // Compared once after the last block, this catches a wrong or missing insertion that
            // changed no sequence.
            EXPECT_TRUE(std::equal(lib.state().primaryTable, lib.state().primaryTable + cells, model.state().primaryTable))
                << what;
            // The inputs must exercise the matching paths (sparse copies in a crowded table may
            // lose all their candidates; the other contents keep them).
            if (c.content != 2) {
                // Without a minimum, two finders that found nothing would agree and pass.
                EXPECT_GE(sequences, 8u) << what;
            }
        }
    }
}

TEST(FastAttachedModel, TableFillAgreesWithTheModel) {
    // A crowded table, so the order of the writes and the empty-cell rule both show.
    const Bytes dict = corpusSlice("dickens", 300000, 30011);
    for (unsigned minMatch : {3u, 4u, 5u, 6u, 7u}) {
        for (DictTableFillMode mode : {dictFillFast, dictFillComplete}) {
            // About 10000 stepped positions go into 2048 cells, nearly five for each.
            const auto params = levelParams(strategyFast, 20, 11, 16, minMatch);
            MatchHarness h(params);
            h.loadDictionary(dict.data(), dict.size(), mode);
            std::vector<uint32_t> expected(size_t(1) << 11);
            const unsigned width = minMatch >= 5 ? minMatch : 4;
            // Index = position + 1 (a fresh window starts at 1); ip + 3 < end - 6.
            for (size_t p = 0; p + 3 + 6 < dict.size(); p += 3) {
                // Every third position overwrites its cell, so the latest one wins. Storing p + 1
                // keeps 0 free to mean empty.
                expected[hashPosition(dict.data() + p, 11, width)] = uint32_t(p + 1);
                if (mode == dictFillComplete) {
                    for (size_t i = 1; i <= 2; ++i) {
                        uint32_t& cell = expected[hashPosition(dict.data() + p + i, 11, width)];
                        // The two positions in between only take empty cells, so they never
                        // displace an earlier entry, though a later third position may still
                        // replace them.
                        if (cell == 0) cell = uint32_t(p + i + 1);
                    }
                }
            }
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), h.state().primaryTable))
                << "minMatch " << minMatch << (mode == dictFillFast ? " fast" : " complete");
        }
    }
}

}  // namespace
