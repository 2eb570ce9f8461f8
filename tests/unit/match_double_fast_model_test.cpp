// match_double_fast_model_test.cpp - the double-fast loops of every dictionary mode against plain models.
//
// The library's double-fast loops are tuned (one template over mode and width, copies with the
// table sizes fixed at compile time, shared exits). The models below walk the documented steps
// one by one, with every bound written out at its use and hashing through the shared
// hashPosition, for the three dictionary modes: no dictionary, an external segment, an attached
// dictionary. Library and model must give the same sequences, trailing literals, repeat
// offsets and table cells on every block, over corpus slices and synthetic data built to put
// candidates and repeat positions on every path. The table fill is checked against a model too.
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

// Widths outside 5 to 7 fall back to 4 bytes, so minMatch 3 fills and probes the short table
// exactly as 4 does.
unsigned shortWidthOf(unsigned minMatch) { return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4; }

// ---- Model: no dictionary and attached dictionary (one walk, the attached steps marked) ----

template <bool kAttached>
size_t modelDoubleFast(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                       size_t srcSize) noexcept {
    // One pass serves both modes; the attached one needs ms.attachedDict set. Each step visits one
    // position, stores it in both tables, then tries the repeat offset at the next byte, the long
    // candidate and the short one, in that order, and ends in a sequence or a skip. Sequences go
    // to store, the offsets left at the end go back through rep, and the return value is the
    // number of literals after the last match.
    const VORN_LevelParams& params = ms.params;
    const unsigned width = shortWidthOf(params.minMatch);
    // The long table is keyed by 8 bytes and has 1 << hashLog cells. The short one is keyed by
    // width bytes and has 1 << chainLog cells; no chain is involved.
    uint32_t* const longT = ms.primaryTable;
    uint32_t* const shortT = ms.secondaryTable;
    auto hL = [&](const uint8_t* p) { return hash8(p, params.hashLog); };
    auto hS = [&](const uint8_t* p) { return hashPosition(p, params.chainLog, width); };

    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    // The widest reads take 8 bytes, some of them at ip + 1. The main loop runs while ip < ilimit,
    // so even those end by iend.
    const uint8_t* const ilimit = iend - 8;
    const uint32_t maxDistance = uint32_t(1) << params.windowLog;
    const uint32_t blockEnd = uint32_t(iend - base);
    const uint32_t prefixIndex = ms.window.prefixIndex;
    // The floor is set once, from the end of the block, so it holds for every position in it. With
    // windowLog 12, prefixIndex 1 and a block ending at 10001, 10000 is over 4096 and the floor
    // becomes 5905; no match in the block then reaches further back than the window.
    const uint32_t floorIndex = blockEnd - prefixIndex > maxDistance ? blockEnd - maxDistance : prefixIndex;
    const uint8_t* const floorStart = base + floorIndex;

    const MatchFinderState* const d = kAttached ? ms.attachedDict : nullptr;
    const uint8_t* const dictBase = kAttached ? d->window.indexBase : nullptr;
    const uint32_t dictFloor = kAttached ? d->window.prefixIndex : 0;
    const uint8_t* const dictBegin = kAttached ? dictBase + dictFloor : nullptr;
    const uint8_t* const dictEnd = kAttached ? d->window.inputEnd : nullptr;
    // The dictionary is placed so that it ends right at the floor of this window. If its end has
    // index 8193 and the floor is 10001, the shift is 1808 and its last byte, 8192, becomes 10000.
    // The shift may wrap when the floor is the smaller one; unsigned arithmetic wraps it back when
    // the position is read.
    const uint32_t dictShift = kAttached ? floorIndex - uint32_t(dictEnd - dictBase) : 0;
    // A position of this window's index space: below the floor it is read in the dictionary.
    auto at = [&](uint32_t i) { return kAttached && i < floorIndex ? dictBase + (i - dictShift) : base + i; };
    auto segEnd = [&](uint32_t i) { return kAttached && i < floorIndex ? dictEnd : iend; };
    auto repeatAllowed = [&](uint32_t repPos, uint32_t offset) {
        // Without a dictionary, offsets that reach below the floor are set to 0 before the loop,
        // and each later one comes from a match above the floor, so testing for 0 is enough.
        if (!kAttached) return offset > 0;
        // Four bytes are read at repPos, so the three positions just below the floor are refused,
        // as the read would run over the dictionary's end. With a floor of 100, 97 gives 2 and
        // fails, 96 gives 3 and passes, and 100 wraps to a huge value and passes.
        return uint32_t(floorIndex - 1 - repPos) >= 3;
    };

    const uint8_t* ip = istart;
    // The very first byte has nothing before it to match, so the scan starts one later unless a
    // dictionary has content.
    if (istart == floorStart && (!kAttached || dictEnd == dictBegin)) ++ip;
    const uint8_t* anchor = istart;
    uint32_t offset1 = rep[0], offset2 = rep[1], saved = 0;
    if (!kAttached) {
        const size_t reach = size_t(ip - floorStart);
        // Reach is counted after the step above. In a fresh window it is 1, so offsets 1 and 4
        // become 1 and 0, with 4 kept in saved. The second offset goes first: if both are too
        // long, saved ends up with the first one, and this decides what rep can receive at the
        // end.
        if (offset2 > reach) { saved = offset2; offset2 = 0; }
        if (offset1 > reach) { saved = offset1; offset1 = 0; }
    }

    while (ip < ilimit) {
        const uint32_t current = uint32_t(ip - base);
        const size_t cl = hL(ip), cs = hS(ip);
        const uint32_t L = longT[cl];
        const uint32_t S = shortT[cs];
        // Both cells are read before they are overwritten; the other way round each position would
        // find itself as its candidate.
        longT[cl] = current;
        shortT[cs] = current;

        const uint8_t* mStart = nullptr;
        size_t length = 0;
        uint32_t offset = 0;
        bool isRepeat = false;

        // Repeat at ip + 1.
        const uint32_t repPos = current + 1 - offset1;
        if (repeatAllowed(repPos, offset1) && readLE32(at(repPos)) == readLE32(ip + 1)) {
            length = 4 + countMatchTwoSegments(ip + 5, at(repPos) + 4, iend, segEnd(repPos), floorStart);
            mStart = ip + 1;
            isRepeat = true;
        }
        // Long candidate at ip (the dictionary's only when the window has none).
        auto extendBack = [&](const uint8_t*& p, const uint8_t*& m, const uint8_t* low) {
            // The match grows backwards over literals not yet stored, but not past anchor, where
            // the last sequence ended, nor past the start of its segment. Both pointers move
            // together, so the offset stays as computed.
            while (p > anchor && m > low && p[-1] == m[-1]) {
                --p;
                --m;
                ++length;
            }
        };
        if (!mStart) {
            // The comparison is strict, so an empty cell, 0, and the floor position itself are
            // both refused.
            if (L > floorIndex) {
                if (readLE64(base + L) == readLE64(ip)) {
                    const uint8_t* m = base + L;
                    length = 8 + countMatch(ip + 8, m + 8, iend);
                    offset = current - L;
                    mStart = ip;
                    extendBack(mStart, m, floorStart);
                }
            } else if (kAttached) {
                // The dictionary is asked only when the cell holds nothing above the floor; a
                // window candidate whose 8 bytes differ does not lead here. The dictionary's
                // tables are indexed with its own logs, which may differ from those of ms.
                const uint32_t dL = d->primaryTable[hash8(ip, d->params.hashLog)];
                if (dL > dictFloor && readLE64(dictBase + dL) == readLE64(ip)) {
                    const uint8_t* m = dictBase + dL;
                    length = 8 + countMatchTwoSegments(ip + 8, m + 8, iend, dictEnd, floorStart);
                    // With a shift of 1808, dictionary index 200 counts as 2008 in this window, so
                    // from position 10500 the offset is 8492.
                    offset = current - dL - dictShift;
                    mStart = ip;
                    extendBack(mStart, m, dictBegin);
                }
            }
        }
        // Short candidate, then the long look-ahead at ip + 1.
        if (!mStart) {
            const uint8_t* sm = nullptr;
            uint32_t sIndex = 0;
            bool sInDict = false;
            if (S > floorIndex) {
                if (readLE32(base + S) == readLE32(ip)) {
                    sm = base + S;
                    sIndex = S;
                }
            } else if (kAttached) {
                const uint32_t dS = d->secondaryTable[hashPosition(ip, d->params.chainLog, width)];
                if (dS > dictFloor && readLE32(dictBase + dS) == readLE32(ip)) {
                    sm = dictBase + dS;
                    sIndex = dS + dictShift;
                    sInDict = true;
                }
            }
            if (!sm) {
                // The step is 1 plus the pending literals divided by 256: 1 after 255 of them, 2
                // after 256, 3 after 600. Stretches without matches are thus crossed faster and
                // faster until a match moves anchor.
                ip += (size_t(ip - anchor) >> 8) + 1;
                continue;
            }
            const size_t c1 = hL(ip + 1);
            const uint32_t L1 = longT[c1];
            // A short hit is worth one more try, since an 8-byte match starting a byte later is
            // preferred. The cell for ip + 1 is written whether or not that try succeeds.
            longT[c1] = current + 1;
            if (L1 > floorIndex && readLE64(base + L1) == readLE64(ip + 1)) {
                const uint8_t* m = base + L1;
                length = 8 + countMatch(ip + 9, m + 8, iend);
                offset = current + 1 - L1;
                mStart = ip + 1;
                extendBack(mStart, m, floorStart);
            } else if (kAttached && L1 <= floorIndex) {
                const uint32_t dL1 = d->primaryTable[hash8(ip + 1, d->params.hashLog)];
                if (dL1 > dictFloor && readLE64(dictBase + dL1) == readLE64(ip + 1)) {
                    const uint8_t* m = dictBase + dL1;
                    length = 8 + countMatchTwoSegments(ip + 9, m + 8, iend, dictEnd, floorStart);
                    offset = current + 1 - dL1 - dictShift;
                    mStart = ip + 1;
                    extendBack(mStart, m, dictBegin);
                }
            }
            if (!mStart) {
                // Nothing longer was found at the next byte, so the short match at ip is used. A
                // dictionary match may run up to dictEnd, where counting goes on at floorStart.
                length = 4 + (sInDict ? countMatchTwoSegments(ip + 4, sm + 4, iend, dictEnd, floorStart)
                                      : countMatch(ip + 4, sm + 4, iend));
                offset = current - sIndex;
                mStart = ip;
                extendBack(mStart, sm, sInDict ? dictBegin : floorStart);
            }
        }

        if (isRepeat) {
            storeSequence(store, size_t(mStart - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else {
            // A repeat keeps both offsets, while a new offset pushes the first into second place.
            // Stored values are 0 for a repeat and offset + 2 otherwise, so the smallest offset,
            // 1, is stored as 3 and cannot be taken for a repeat.
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        }
        ip = mStart + length;
        anchor = ip;
        if (ip <= ilimit) {
            // The scan skips the positions inside a match, so a few are entered here, near its
            // start and just before its end. When two fall into one cell the later write wins, so
            // the order shows in the table comparison. At ip == ilimit exactly 8 bytes are left
            // for the hash.
            longT[hL(base + current + 2)] = current + 2;
            shortT[hS(base + current + 2)] = current + 2;
            longT[hL(ip - 2)] = uint32_t(ip - 2 - base);
            shortT[hS(ip - 1)] = uint32_t(ip - 1 - base);
            while (ip <= ilimit) {
                const uint32_t cur2 = uint32_t(ip - base);
                const uint32_t rp2 = cur2 - offset2;
                if (!(repeatAllowed(rp2, offset2) && readLE32(at(rp2)) == readLE32(ip))) break;
                const size_t len2 = 4 + countMatchTwoSegments(ip + 4, at(rp2) + 4, iend, segEnd(rp2), floorStart);
                // The offset just used becomes the first one. rp2 was computed before the swap,
                // and the next round tests what used to be the first offset.
                std::swap(offset1, offset2);
                shortT[hS(ip)] = cur2;
                longT[hL(ip)] = cur2;
                storeSequence(store, 0, anchor, iend, 0, len2 - kMinMatchLength);
                ip += len2;
                anchor = ip;
            }
        }
    }
    if (kAttached) {
        rep[0] = offset1;
        rep[1] = offset2;
    } else {
        // A slot that is still 0 gets the parked offset back, so a repeat that was out of reach in
        // this block is handed to the next one. The attached mode parks nothing and returns its
        // offsets as they are.
        rep[0] = offset1 ? offset1 : saved;
        rep[1] = offset2 ? offset2 : saved;
    }
    return size_t(iend - anchor);
}

// ---- Model: external segment ----

size_t modelDoubleFastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                               size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    const unsigned width = shortWidthOf(params.minMatch);
    uint32_t* const longT = ms.primaryTable;
    uint32_t* const shortT = ms.secondaryTable;
    auto hL = [&](const uint8_t* p) { return hash8(p, params.hashLog); };
    auto hS = [&](const uint8_t* p) { return hashPosition(p, params.chainLog, width); };

    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const extBase = ms.window.extIndexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - 8;
    const uint32_t lowest = lowestMatchIndex(ms, uint32_t(iend - base));
    const uint32_t P = ms.window.prefixIndex;
    // Once the lowest reachable index is at or above the prefix, the whole segment is out of the
    // window, and the walk without a dictionary applies.
    if (lowest >= P) return modelDoubleFast<false>(ms, store, rep, src, srcSize);
    const uint8_t* const prefixStart = base + P;
    const uint8_t* const dictBegin = extBase + lowest;
    const uint8_t* const dictEnd = extBase + P;
    // Segment and prefix share one index space, so an index alone tells where its bytes lie and no
    // shift is needed, unlike with an attached dictionary. A single pair of tables holds
    // candidates for both.
    auto at = [&](uint32_t i) { return (i < P ? extBase : base) + i; };
    auto segEnd = [&](uint32_t i) { return i < P ? dictEnd : iend; };
    auto segLow = [&](uint32_t i) { return i < P ? dictBegin : prefixStart; };
    // The 4 bytes at the repeat position lie in one segment, above the lowest reachable index.
    // The position must also come before the tested one (the index comparison is on unsigned
    // values): a zero offset, or one larger than the tested index (which wraps), is never read.
    // The finder's own offsets always pass that last test; the tests below hand in such offsets.
    auto repeatAllowed = [&](uint32_t repPos, uint32_t tested) {
        return uint32_t(P - 1 - repPos) >= 3 && repPos > lowest && repPos < tested;
    };

    // Offsets are not parked here, because repeatAllowed checks each use against the limits.
    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;
    while (ip < ilimit) {
        const uint32_t current = uint32_t(ip - base);
        const size_t cs = hS(ip), cl = hL(ip);
        const uint32_t S = shortT[cs];
        const uint32_t L = longT[cl];
        shortT[cs] = current;
        longT[cl] = current;

        const uint8_t* mStart;
        size_t length;
        const uint32_t repPos = current + 1 - offset1;
        if (repeatAllowed(repPos, current + 1) && readLE32(at(repPos)) == readLE32(ip + 1)) {
            length = 4 + countMatchTwoSegments(ip + 5, at(repPos) + 4, iend, segEnd(repPos), prefixStart);
            mStart = ip + 1;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else {
            uint32_t cand, offset;
            size_t minLen;
            if (L > lowest && readLE64(at(L)) == readLE64(ip)) {
                cand = L;
                mStart = ip;
                offset = current - L;
                // minLen records how many bytes are already known to agree, so the shared count
                // below starts right after them: 8 for either long match, 4 for the short one.
                minLen = 8;
            } else if (S > lowest && readLE32(at(S)) == readLE32(ip)) {
                const size_t c1 = hL(ip + 1);
                const uint32_t L1 = longT[c1];
                longT[c1] = current + 1;
                if (L1 > lowest && readLE64(at(L1)) == readLE64(ip + 1)) {
                    cand = L1;
                    mStart = ip + 1;
                    offset = current + 1 - L1;
                    minLen = 8;
                } else {
                    cand = S;
                    mStart = ip;
                    offset = current - S;
                    minLen = 4;
                }
            } else {
                ip += (size_t(ip - anchor) >> 8) + 1;
                continue;
            }
            const uint8_t* m = at(cand);
            // A match that starts in the segment may run up to dictEnd, where counting goes on at
            // prefixStart. Going backwards it stops at the start of its own segment, so a prefix
            // match is not extended into the segment before it.
            length = minLen + countMatchTwoSegments(mStart + minLen, m + minLen, iend, segEnd(cand), prefixStart);
            while (mStart > anchor && m > segLow(cand) && mStart[-1] == m[-1]) {
                --mStart;
                --m;
                ++length;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(mStart - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        }
        ip = mStart + length;
        anchor = ip;
        if (ip <= ilimit) {
            longT[hL(base + current + 2)] = current + 2;
            shortT[hS(base + current + 2)] = current + 2;
            longT[hL(ip - 2)] = uint32_t(ip - 2 - base);
            shortT[hS(ip - 1)] = uint32_t(ip - 1 - base);
            while (ip <= ilimit) {
                const uint32_t cur2 = uint32_t(ip - base);
                const uint32_t rp2 = cur2 - offset2;
                if (!(repeatAllowed(rp2, cur2) && readLE32(at(rp2)) == readLE32(ip))) break;
                const size_t len2 = 4 + countMatchTwoSegments(ip + 4, at(rp2) + 4, iend, segEnd(rp2), prefixStart);
                std::swap(offset1, offset2);
                shortT[hS(ip)] = cur2;
                longT[hL(ip)] = cur2;
                storeSequence(store, 0, anchor, iend, 0, len2 - kMinMatchLength);
                ip += len2;
                anchor = ip;
            }
        }
    }
    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

// ---- Inputs ----

// n bytes, each 'a' or 'b' at random: 4- and 8-byte agreements at many candidates.
Bytes twoLetterBytes(size_t n, uint64_t seed) {
    Bytes b = randomBytes(n, seed);
    for (uint8_t& c : b) c = uint8_t('a' + (c & 1));
    return b;
}

// Random gaps of growing lengths, each followed by 40 bytes copied from `from`: the skip step
// grows every 256 bytes of a gap, so where each copy is found depends on every step taken.
Bytes sparseCopies(const Bytes& from, uint64_t seed) {
    Bytes input;
    // Gaps of 255, 256 and 257 lie around the first growth of the step, and the longest one brings
    // it to about 8. With 40 bytes after each gap the input has 5211 bytes.
    const size_t gaps[] = {3, 255, 256, 257, 520, 700, 1100, 1800};
    for (size_t i = 0; i < std::size(gaps); ++i) {
        const Bytes gap = randomBytes(gaps[i], seed + i);
        input.insert(input.end(), gap.begin(), gap.end());
        const size_t at = (i * 997) % (from.size() - 40);
        input.insert(input.end(), from.begin() + ptrdiff_t(at), from.begin() + ptrdiff_t(at + 40));
    }
    return input;
}

// Copies of `from` (its end, its start, its middle) with one byte in 61 changed so matches end
// and the repeat offsets come into play, short copies that agree on 4 to 7 bytes only, then
// fresh phrases.
Bytes copiesOf(const Bytes& from, uint64_t seed) {
    const size_t n = from.size();
    Bytes input = concatBytes({Bytes(from.end() - 1500, from.end()), Bytes(from.begin(), from.begin() + 3000),
                               Bytes(from.begin() + ptrdiff_t(n / 3), from.begin() + ptrdiff_t(n / 3 + 2500))});
    // An XOR with a nonzero value always changes the byte. The match breaks there and the text
    // after it goes on at the same distance, which is what a repeat offset finds.
    for (size_t i = 37; i < input.size(); i += 61) input[i] ^= 0x5A;
    for (size_t k = 0; k < 200; ++k) {
        const size_t at = (k * 7919) % (n - 8);
        // Lengths cycle through 4 to 7, all below the 8 bytes the long table needs, so these
        // copies are left to the short table. The byte after each one, from 0xA0 to 0xAF,
        // separates it from the next.
        const size_t len = 4 + k % 4;
        input.insert(input.end(), from.begin() + ptrdiff_t(at), from.begin() + ptrdiff_t(at + len));
        input.push_back(uint8_t(0xA0 + k % 16));
    }
    const Bytes tail = phraseSoup(3000, seed);
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

struct Row {
    const char* name;
    unsigned minMatch, hashLog, chainLog, windowLog;
};

// Width 5 at 17/16 and 18/18 runs the loops with fixed table sizes; the rest read them at run time.
const Row kRows[] = {
    {"level 3 shape (5, 17/16)", 5, 17, 16, 21},
    {"level 4 shape (5, 18/18)", 5, 18, 18, 21},
    {"width 4", 4, 14, 13, 19},
    {"minMatch 3 hashes 4", 3, 12, 11, 18},
    {"width 6", 6, 13, 12, 19},
    {"width 7, crowded tables", 7, 10, 9, 19},
    {"width 5, run-time sizes", 5, 15, 14, 19},
};

// a is the library's run and b the model's. Replay success is required of a, and the two are then
// compared field by field. A failed ASSERT leaves only this helper; the calling test goes on.
void expectSameBlocks(const BlockRun& a, const BlockRun& b, const std::string& what) {
    ASSERT_TRUE(a.replay.ok) << what << ": " << a.replay.error;
    ASSERT_EQ(a.replay.sequences.size(), b.replay.sequences.size()) << what;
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
}

// Every cell is compared, because a misplaced write need not change any sequence until a later
// block reads it. The sizes come from a, so both states must have been built with the same logs.
void expectSameTables(const MatchFinderState& a, const MatchFinderState& b, const std::string& what) {
    const size_t longCells = size_t(1) << a.params.hashLog, shortCells = size_t(1) << a.params.chainLog;
    EXPECT_TRUE(std::equal(a.primaryTable, a.primaryTable + longCells, b.primaryTable)) << what << ": long table";
    EXPECT_TRUE(std::equal(a.secondaryTable, a.secondaryTable + shortCells, b.secondaryTable))
        << what << ": short table";
}

size_t sequenceCount(const std::vector<BlockRun>& runs) {
    size_t n = 0;
    for (const BlockRun& r : runs) n += r.replay.sequences.size();
    return n;
}

// ---- No dictionary ----

TEST(DoubleFastModel, NoDictionaryLoopAgreesWithTheModel) {
    const Bytes inputs[] = {
        concatBytes({corpusSlice("dickens", 1 << 21, scaled(150000)), corpusSlice("ooffice", 1 << 20, scaled(150000)),
                     corpusSlice("xml", 1 << 19, scaled(150000)), corpusSlice("nci", 1 << 22, scaled(150000))}),
        concatBytes({twoLetterBytes(scaled(40000), 3), Bytes(3000, 0), phraseSoup(scaled(40000), 4),
                     copiesOf(phraseSoup(9000, 5), 6), sparseCopies(randomBytes(5000, 7), 8)}),
    };
    struct Shape {
        const char* name;
        unsigned windowLog;  // 0: the row's
        size_t blockSize;
    };
    // A window of 4 KiB under blocks of up to 3000 bytes: the floor lies inside the input and
    // moves with every block, cutting candidates and repeat offsets.
    const Shape shapes[] = {{"full blocks", 0, 131072}, {"odd blocks", 0, 9973}, {"window floor", 12, 3000}};
    for (const Row& row : kRows) {
        for (const Shape& shape : shapes) {
            for (size_t k = 0; k < std::size(inputs); ++k) {
                const std::string what = std::string(row.name) + ", " + shape.name + ", input " + std::to_string(k);
                const auto params = levelParams(strategyDoubleFast, shape.windowLog ? shape.windowLog : row.windowLog,
                                                row.hashLog, row.chainLog, row.minMatch);
                MatchHarness lib(params), model(params);
                const Bytes& in = inputs[k];
                const auto a = lib.feed(in.data(), in.size(), shape.blockSize, compressBlockDoubleFast);
                const auto b = model.feed(in.data(), in.size(), shape.blockSize, modelDoubleFast<false>);
                ASSERT_EQ(a.size(), b.size());
                for (size_t blk = 0; blk < a.size(); ++blk) {
                    ASSERT_EQ(a[blk].mode, dictModeNone);
                    expectSameBlocks(a[blk], b[blk], what + ", block at " + std::to_string(a[blk].blockStart));
                }
                expectSameTables(lib.state(), model.state(), what);
                // Two empty results would agree as well, so more than one sequence per 200 input
                // bytes is demanded.
                EXPECT_GT(sequenceCount(a), in.size() / 200) << what;
            }
        }
    }
}

// ---- External segment ----

TEST(DoubleFastModel, ExternalLoopAgreesWithTheModel) {
    struct Case {
        const char* name;
        unsigned windowLog;  // 0: the row's; 13 puts the window floor inside the segment
        // The offsets the first block starts with. If the first input byte has index P, an offset
        // of 2 gives the repeat position P - 1, which is refused because its 4 bytes would
        // straddle segment and prefix; 1500 lies well inside the segment.
        uint32_t rep0, rep1;
        int content;         // 0 phrases copied, 1 two letters, 2 sparse copies of a random segment, 3 corpus
    };
    const Case cases[] = {
        {"phrases", 0, 1, 4, 0},
        {"offset into segment", 0, 1500, 4, 0},
        {"offsets near the straddle", 0, 2, 3, 0},
        {"window floor in segment", 13, 9000, 6000, 0},
        {"two letters", 0, 1, 4, 1},
        {"two letters, floor", 13, 8500, 3000, 1},
        {"sparse copies", 0, 1, 4, 2},
        {"sparse copies, repeat in segment", 0, 5000, 4, 2},
        {"corpus", 0, 1, 4, 3},
    };
    const size_t segmentSize = 8192;
    for (const Row& row : kRows) {
        for (const Case& c : cases) {
            const std::string what = std::string(row.name) + ", " + c.name;
            Bytes memory, input;
            switch (c.content) {
                case 0: memory = phraseSoup(segmentSize + 16, 7); break;
                case 1: memory = twoLetterBytes(segmentSize + 16, 7); break;
                case 2: memory = randomBytes(segmentSize + 16, 7); break;
                default: memory = corpusSlice("xml", 3000000, segmentSize + 16); break;
            }
            const Bytes segment(memory.begin(), memory.begin() + ptrdiff_t(segmentSize));
            switch (c.content) {
                case 1: input = twoLetterBytes(9000, 8); break;
                case 2: input = sparseCopies(segment, 8); break;
                // The slice starts 4000 bytes into the segment's own, so its first 4192 bytes
                // repeat the segment's end and the rest continues the file.
                case 3: input = corpusSlice("xml", 3000000 + 4000, 12000); break;
                default: input = copiesOf(segment, 8); break;
            }
            const auto params = levelParams(strategyDoubleFast, c.windowLog ? c.windowLog : row.windowLog, row.hashLog,
                                            row.chainLog, row.minMatch);
            MatchHarness lib(params), model(params);
            for (MatchHarness* h : {&lib, &model}) {
                h->loadDictionary(memory.data(), segment.size(), dictFillComplete);
                h->rep[0] = c.rep0;
                h->rep[1] = c.rep1;
                h->append(input.data(), input.size());
            }
            // Blocks of 2000 bytes: each starts a new scan with the offsets the previous left.
            size_t sequences = 0;
            for (size_t pos = 0; pos < input.size(); pos += 2000) {
                const size_t n = std::min<size_t>(2000, input.size() - pos);
                const BlockRun a = lib.compressBlock(input.data() + pos, n, compressBlockDoubleFastExternal);
                const BlockRun b = model.compressBlock(input.data() + pos, n, modelDoubleFastExternal);
                ASSERT_EQ(a.mode, dictModeExternal) << what;
                expectSameBlocks(a, b, what + ", block at " + std::to_string(pos));
                expectSameTables(lib.state(), model.state(), what + ", block at " + std::to_string(pos));
                sequences += a.replay.sequences.size();
            }
            // The inputs must exercise the matching paths (sparse copies in crowded tables may
            // lose most of their candidates; the other contents keep them).
            if (c.content != 2) {
                EXPECT_GE(sequences, 8u) << what;
            }
        }
    }
}

// ---- Attached dictionary ----

TEST(DoubleFastModel, AttachedLoopAgreesWithTheModel) {
    struct Case {
        const char* name;
        int content;  // 0 phrases copied, 1 two letters, 2 sparse copies, 3 corpus
        DictTableFillMode fill;
        // An offset larger than the distance already covered in the input points into the
        // dictionary, as 700 does at the start of the first block.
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
    for (const Row& row : kRows) {
        for (const Case& c : cases) {
            const std::string what = std::string(row.name) + ", " + c.name;
            Bytes dict, input;
            switch (c.content) {
                case 0: dict = phraseSoup(dictSize, 17); input = copiesOf(dict, 18); break;
                case 1: dict = twoLetterBytes(dictSize, 17); input = twoLetterBytes(9000, 18); break;
                case 2: dict = randomBytes(dictSize, 17); input = sparseCopies(dict, 18); break;
                default:
                    dict = corpusSlice("dickens", 6000000, dictSize);
                    input = corpusSlice("dickens", 6000000 + 4000, scaled(60000));
                    break;
            }
            const auto params = levelParams(strategyDoubleFast, row.windowLog, row.hashLog, row.chainLog, row.minMatch);
            MatchHarness d(params, false);
            d.loadDictionary(dict.data(), dict.size(), c.fill);
            MatchHarness lib(params), model(params);
            for (MatchHarness* h : {&lib, &model}) {
                // Both harnesses attach the same dictionary. The model only reads the dictionary's
                // tables, so the table comparison at the end covers the window's own.
                h->attach(d);
                h->rep[0] = c.rep0;
                h->rep[1] = c.rep1;
            }
            const auto a = lib.feed(input.data(), input.size(), 2000, compressBlockDoubleFastAttached);
            const auto b = model.feed(input.data(), input.size(), 2000, modelDoubleFast<true>);
            ASSERT_EQ(a.size(), b.size());
            for (size_t blk = 0; blk < a.size(); ++blk) {
                ASSERT_EQ(a[blk].mode, dictModeAttached) << what;
                expectSameBlocks(a[blk], b[blk], what + ", block at " + std::to_string(a[blk].blockStart));
            }
            expectSameTables(lib.state(), model.state(), what);
            if (c.content != 2) {
                EXPECT_GE(sequenceCount(a), 8u) << what;
            }
        }
    }
}

// ---- Table fill ----

TEST(DoubleFastModel, TableFillAgreesWithTheModel) {
    // Crowded tables, so the order of the writes and the empty-cell rule both show.
    const Bytes dict = corpusSlice("nci", 100000, 30011);
    for (unsigned minMatch : {3u, 4u, 5u, 6u, 7u}) {
        for (DictTableFillMode mode : {dictFillFast, dictFillComplete}) {
            const auto params = levelParams(strategyDoubleFast, 20, 12, 11, minMatch);
            MatchHarness h(params);
            h.loadDictionary(dict.data(), dict.size(), mode);
            std::vector<uint32_t> longT(size_t(1) << 12), shortT(size_t(1) << 11);
            const unsigned width = minMatch >= 5 ? minMatch : 4;
            // Index = position + 1 (a fresh window starts at 1).
            for (size_t p = 0; p + 2 + 8 <= dict.size(); p += 3) {
                // Every third position overwrites what its cells held, so the latest one stays.
                shortT[hashPosition(dict.data() + p, 11, width)] = uint32_t(p + 1);
                longT[hash8(dict.data() + p, 12)] = uint32_t(p + 1);
                if (mode == dictFillComplete) {
                    for (size_t i = 1; i <= 2; ++i) {
                        uint32_t& cell = longT[hash8(dict.data() + p + i, 12)];
                        // The two positions in between take only an empty cell, so they displace
                        // nothing, though a later third position may displace them. For p = 3 the
                        // step writes index 4, then 5 and 6 where there is room. 0 can mark an
                        // empty cell because real indexes start at 1. The short table does not get
                        // these positions in either mode.
                        if (cell == 0) cell = uint32_t(p + i + 1);
                    }
                }
            }
            const std::string what = "minMatch " + std::to_string(minMatch) + (mode == dictFillFast ? " fast" : " complete");
            EXPECT_TRUE(std::equal(longT.begin(), longT.end(), h.state().primaryTable)) << what;
            EXPECT_TRUE(std::equal(shortT.begin(), shortT.end(), h.state().secondaryTable)) << what;
        }
    }
}

}  // namespace
