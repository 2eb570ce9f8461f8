// match_fast.cpp - the fast strategy: one hash table of latest positions, greedy parse, growing skip.
//
// The fast match finder keeps a single table (primaryTable) mapping the hash of the next few bytes
// of a position to the latest index seen with that hash. Walking a block, it looks up the
// positions it visits, writes them into the table before testing anything, and takes the first
// candidate whose 4 bytes agree; nothing is searched further (greedy). Where nothing is found it
// skips ahead by a stride that grows with the length of the pending literal run, so incompressible
// stretches are crossed quickly. Repeat offsets are tested cheaply: the most recent offset at one
// position ahead of the hashed ones, and, right after every match, the second offset at the
// match's end (the common "a match, a literal run of zero, the previous offset" shape).
//
// Without a dictionary the loop examines two adjacent positions per iteration (p0 and p1), and
// tests the most recent repeat offset at p0 + 2 before the two hash candidates; with an external
// segment or an attached dictionary it examines one position per iteration, and candidates may
// live in another memory segment, so matches are measured across the segment boundary.
//
// After a match, two positions inside it are inserted (the iteration's start + 2 and the match
// end - 2) so later data can still find it. All of this, including the step sizes and the order of
// the tests, fixes the sequences produced and hence the compressed bytes.
//
// All three loops are templates over the hash width (minMatch 4, 5, 6, 7; 3 hashes like 4) so the
// width is a constant inside them; a switch on minMatch picks the copy once per block.
#include <cstddef>
#include <cstdint>

#include "match_state.h"
#include "match_strategies.h"
#include "sequence_store.h"

namespace vorn {

namespace {

constexpr size_t kHashReadSize = 8;  // every hashed position reads 8 bytes
constexpr unsigned kFillStep = 3;    // table fill inserts every third position

// Hash width actually used for a minMatch: 5, 6, 7 as such, everything else 4.
constexpr unsigned searchWidth(unsigned minMatch) noexcept {
    return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4;
}

// The hash of match_state.h with its shift worked out once per block: for a table of 2^bits
// cells (bits >= 1, which every validated hashLog is) the top `bits` bits of the product are
// one shift away, where the shared form takes two to also serve bits = 0.
template <unsigned kWidth>
struct BlockHash {
    unsigned shift;
    explicit BlockHash(unsigned bits) noexcept : shift((kWidth == 4 ? 32 : 64) - bits) {}
    VORN_FORCE_INLINE size_t operator()(const uint8_t* p) const noexcept {
        if constexpr (kWidth == 4) return size_t(uint32_t(readLE32(p) * kPrime4) >> shift);
        else if constexpr (kWidth == 5) return size_t((readLE64(p) * kPrime5) >> shift);
        else if constexpr (kWidth == 6) return size_t((readLE64(p) * kPrime6) >> shift);
        else return size_t((readLE64(p) * kPrime7) >> shift);
    }
};

// ---- No dictionary ----

template <unsigned kWidth>
VORN_FORCE_INLINE size_t fastNoDict(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                    const uint8_t* const istart, size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    uint32_t* const table = ms.primaryTable;
    const BlockHash<kWidth> hashAt(params.hashLog);
    // 2 at the regular levels (targetLength 0), N + 1 at the negative level -N.
    const size_t stride = size_t(params.targetLength) + 1 + (params.targetLength == 0 ? 1 : 0);

    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - kHashReadSize;
    const uint32_t endIndex = uint32_t(size_t(iend - base));
    const uint32_t maxDistance = uint32_t(1) << params.windowLog;
    const uint32_t prefixIndex = ms.window.prefixIndex;
    const uint32_t floorIndex = endIndex - prefixIndex > maxDistance ? endIndex - maxDistance : prefixIndex;
    const uint8_t* const prefixBegin = base + floorIndex;

    const uint8_t* anchor = istart;
    const uint8_t* p0 = istart + (istart == prefixBegin ? 1 : 0);

    uint32_t offset1 = rep[0], offset2 = rep[1], saved = 0;
    {
        const size_t reach = size_t(p0 - prefixBegin);
        if (offset2 > reach) { saved = offset2; offset2 = 0; }
        if (offset1 > reach) { saved = offset1; offset1 = 0; }
    }

    // p1 = p0 + 1 throughout, so the scan tracks p0 alone; p1 < ilimit is p0 < scanEnd.
    const uintptr_t scanEnd = uintptr_t(ilimit) - 1;
    while (uintptr_t(p0) < scanEnd) {
        uint32_t index0;
        const uint8_t* matchStart;
        size_t length;
        uint32_t offsetCode;
        const uint8_t* ip;
        const uint8_t* match;
        for (;;) {
            // The step ((p0 - anchor) >> 7) + stride is constant while p0 stays in one 128-byte
            // run after the anchor, so it is worked out once per run and the inner loop only adds.
            const size_t run = size_t(p0 - anchor) >> 7;
            const size_t step = run + stride;
            const uintptr_t runEnd = uintptr_t(anchor) + ((run + 1) << 7);
            const uintptr_t stop = runEnd < scanEnd ? runEnd : scanEnd;
            do {
                const uint8_t* const p1 = p0 + 1;
                const uint8_t* const p2 = p0 + 2;
                index0 = uint32_t(size_t(p0 - base));
                const size_t h0 = hashAt(p0);
                const size_t h1 = hashAt(p1);
                const uint32_t c0 = table[h0];
                const uint32_t c1 = table[h1];
                table[h0] = index0;
                table[h1] = index0 + 1;
                if (offset1 > 0 && readLE32(p2 - offset1) == readLE32(p2)) {
                    // Repeat match at p2, one byte earlier when the byte before agrees too.
                    const size_t extra = p2[-1] == p2[-1 - ptrdiff_t(offset1)] ? 1 : 0;
                    matchStart = p2 - extra;
                    length = extra + 4 + countMatch(p2 + 4, p2 + 4 - offset1, iend);
                    offsetCode = 0;
                    goto matched;
                }
                if (c0 > floorIndex && readLE32(base + c0) == readLE32(p0)) {
                    ip = p0;
                    match = base + c0;
                    goto candidate;
                }
                if (c1 > floorIndex && readLE32(base + c1) == readLE32(p1)) {
                    ip = p1;
                    match = base + c1;
                    goto candidate;
                }
                p0 += step;
            } while (uintptr_t(p0) < stop);
            if (uintptr_t(p0) >= scanEnd) goto blockEnd;
        }
    candidate:
        offset2 = offset1;
        offset1 = uint32_t(size_t(ip - match));
        offsetCode = offset1 + 2;
        length = 4 + countMatch(ip + 4, match + 4, iend);
        while (ip > anchor && match > prefixBegin && ip[-1] == match[-1]) {
            --ip;
            --match;
            ++length;
        }
        matchStart = ip;
    matched:
        storeSequence(store, size_t(matchStart - anchor), anchor, iend, offsetCode, length - kMinMatchLength);
        p0 = matchStart + length;
        anchor = p0;

        if (p0 <= ilimit) {
            // Two positions inside the match: the iteration's start + 2 and the match end - 2.
            table[hashAt(base + index0 + 2)] = index0 + 2;
            table[hashAt(p0 - 2)] = uint32_t(size_t(p0 - 2 - base));
            // Immediate repeats with the second offset.
            while (p0 <= ilimit && offset2 > 0 && readLE32(p0) == readLE32(p0 - offset2)) {
                const size_t repLength = 4 + countMatch(p0 + 4, p0 + 4 - offset2, iend);
                const uint32_t tmp = offset2;
                offset2 = offset1;
                offset1 = tmp;
                table[hashAt(p0)] = uint32_t(size_t(p0 - base));
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                p0 += repLength;
                anchor = p0;
            }
        }
    }

blockEnd:
    rep[0] = offset1 ? offset1 : saved;
    rep[1] = offset2 ? offset2 : saved;
    return size_t(iend - anchor);
}

template <unsigned kWidth>
VORN_NOINLINE size_t fastNoDictFor(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                   const uint8_t* src, size_t srcSize) noexcept {
    return fastNoDict<kWidth>(ms, store, rep, src, srcSize);
}

size_t fastNoDictDispatch(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const uint8_t* src,
                          size_t srcSize) noexcept {
    switch (searchWidth(ms.params.minMatch)) {
        case 5: return fastNoDictFor<5>(ms, store, rep, src, srcSize);
        case 6: return fastNoDictFor<6>(ms, store, rep, src, srcSize);
        case 7: return fastNoDictFor<7>(ms, store, rep, src, srcSize);
        default: return fastNoDictFor<4>(ms, store, rep, src, srcSize);
    }
}

// ---- External segment ----
//
// Indices below prefixIndex live in the external segment and are read through extIndexBase.
// A repeat position is accepted only when its 4 bytes lie wholly in one segment: the unsigned
// test (prefixIndex - 1 - repIndex) >= 3 fails exactly for the 3 indices just below prefixIndex
// (and passes for every prefix index, where the subtraction wraps). The test repIndex <= current
// (ip + 1 case) rejects a zero offset, which would otherwise "match" the position with itself,
// and offsets larger than the index itself; neither arises from offsets the finder produced.

template <unsigned kWidth>
VORN_FORCE_INLINE size_t fastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                      const uint8_t* const istart, size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    uint32_t* const table = ms.primaryTable;
    const BlockHash<kWidth> hashAt(params.hashLog);
    const size_t stride = params.targetLength == 0 ? 1 : size_t(params.targetLength);

    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const dictBase = ms.window.extIndexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - kHashReadSize;
    const uint32_t endIndex = uint32_t(size_t(iend - base));
    const uint32_t lowest = lowestMatchIndex(ms, endIndex);
    const uint32_t prefixIndex = ms.window.prefixIndex;
    if (lowest >= prefixIndex) return fastNoDictFor<kWidth>(ms, store, rep, istart, srcSize);

    const uint8_t* const prefixBegin = base + prefixIndex;
    const uint8_t* const dictBegin = dictBase + lowest;
    const uint8_t* const dictEnd = dictBase + prefixIndex;

    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;
    const uintptr_t extShift = uintptr_t(dictBase) - uintptr_t(base);

    while (ip < ilimit) {
        // The repeat position ip + 1 - offset1 has index r = current + 1 - offset1, which grows
        // with ip while offset1 stays fixed (until the next match). The position is tested when
        // r > lowest and r is not one of the 3 indices just below prefixIndex (whose 4 bytes
        // would straddle the segment end); below prefixIndex it is read in the external segment.
        // So the scan falls into at most four stretches of ip:
        //   [.., ipExt)         r <= lowest               no repeat test
        //   [ipExt, ipGap)      lowest < r < P - 3        repeat read in the external segment
        //   [ipGap, ipPrefix)   P - 3 <= r < P            no repeat test
        //   [ipPrefix, ..)      r >= P                    repeat read in the prefix
        // (P = prefixIndex), computed once per search as addresses. Each stretch runs in its own
        // loop, where the repeat test is one 4-byte compare at a fixed distance. offset1 = 0 never
        // tests (it would compare the position with itself). The bounds are integers: for large
        // offsets they lie far outside the buffers.
        const uintptr_t ipPrefix = uintptr_t(prefixBegin) + uintptr_t(offset1) - 1;
        const uintptr_t ipGap = ipPrefix - 3;
        const uintptr_t ipExt = uintptr_t(base) + lowest + offset1;
        uint32_t current;
        uint32_t m;
        const uint8_t* repMatch;
        bool repeat;
        for (;;) {
            const uintptr_t at = uintptr_t(ip);
            uintptr_t stretchEnd;
            uintptr_t repShift = 0;  // repeat address = ip + 1 - offset1 + repShift
            bool testRepeat = offset1 != 0;
            if (at >= ipPrefix) {
                stretchEnd = uintptr_t(ilimit);
            } else if (at >= ipGap) {
                stretchEnd = ipPrefix;
                testRepeat = false;
            } else if (at >= ipExt) {
                stretchEnd = ipGap;
                repShift = extShift;
            } else {
                stretchEnd = ipExt;
                testRepeat = false;
            }
            const uint8_t* const limit = stretchEnd < uintptr_t(ilimit) ? reinterpret_cast<const uint8_t*>(stretchEnd) : ilimit;
            const uintptr_t repDelta = repShift + 1 - uintptr_t(offset1);
            // The step ((ip - anchor) >> 8) + stride is constant while ip stays in one 256-byte
            // run after the anchor, so it is worked out once per run and the inner loops only add.
            if (testRepeat) {
                do {
                    const size_t run = size_t(ip - anchor) >> 8;
                    const size_t step = run + stride;
                    const uintptr_t runEnd = uintptr_t(anchor) + ((run + 1) << 8);
                    const uint8_t* const stop = runEnd < uintptr_t(limit) ? reinterpret_cast<const uint8_t*>(runEnd) : limit;
                    do {
                        const size_t h = hashAt(ip);
                        current = uint32_t(size_t(ip - base));
                        m = table[h];
                        table[h] = current;
                        repMatch = reinterpret_cast<const uint8_t*>(uintptr_t(ip) + repDelta);
                        if (readLE32(repMatch) == readLE32(ip + 1)) {
                            repeat = true;
                            goto found;
                        }
                        if (m >= lowest && readLE32((m < prefixIndex ? dictBase : base) + m) == readLE32(ip)) {
                            repeat = false;
                            goto found;
                        }
                        ip += step;
                    } while (ip < stop);
                } while (ip < limit);
            } else {
                do {
                    const size_t run = size_t(ip - anchor) >> 8;
                    const size_t step = run + stride;
                    const uintptr_t runEnd = uintptr_t(anchor) + ((run + 1) << 8);
                    const uint8_t* const stop = runEnd < uintptr_t(limit) ? reinterpret_cast<const uint8_t*>(runEnd) : limit;
                    do {
                        const size_t h = hashAt(ip);
                        current = uint32_t(size_t(ip - base));
                        m = table[h];
                        table[h] = current;
                        if (m >= lowest && readLE32((m < prefixIndex ? dictBase : base) + m) == readLE32(ip)) {
                            repeat = false;
                            goto found;
                        }
                        ip += step;
                    } while (ip < stop);
                } while (ip < limit);
            }
            if (ip >= ilimit) goto blockEnd;
        }
    found:
        size_t length;
        // A candidate in the prefix cannot reach the block end before the current position
        // does, so its length is a plain countMatch; only external candidates need the count
        // to continue at the prefix start.
        if (repeat) {
            if (current + 1 - offset1 < prefixIndex)
                length = 4 + countMatchTwoSegments(ip + 5, repMatch + 4, iend, dictEnd, prefixBegin);
            else
                length = 4 + countMatch(ip + 5, repMatch + 4, iend);
            ++ip;
            storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else {
            const uint8_t* match;
            const uint8_t* lowMatch;
            if (m < prefixIndex) {
                match = dictBase + m;
                lowMatch = dictBegin;
                length = 4 + countMatchTwoSegments(ip + 4, match + 4, iend, dictEnd, prefixBegin);
            } else {
                match = base + m;
                lowMatch = prefixBegin;
                length = 4 + countMatch(ip + 4, match + 4, iend);
            }
            while (ip > anchor && match > lowMatch && ip[-1] == match[-1]) {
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
            table[hashAt(ip - 2)] = uint32_t(size_t(ip - 2 - base));
            while (ip <= ilimit) {
                const uint32_t current2 = uint32_t(size_t(ip - base));
                const uint32_t repIndex2 = current2 - offset2;
                const uint8_t* const repMatch2 = (repIndex2 < prefixIndex ? dictBase : base) + repIndex2;
                if (!(uint32_t(prefixIndex - 1 - repIndex2) >= 3 && repIndex2 > lowest && repIndex2 < current2 &&
                      readLE32(repMatch2) == readLE32(ip)))
                    break;
                const size_t repLength =
                    4 + (repIndex2 < prefixIndex ? countMatchTwoSegments(ip + 4, repMatch2 + 4, iend, dictEnd, prefixBegin)
                                                 : countMatch(ip + 4, repMatch2 + 4, iend));
                const uint32_t tmp = offset2;
                offset2 = offset1;
                offset1 = tmp;
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                table[hashAt(ip)] = current2;
                ip += repLength;
                anchor = ip;
            }
        }
    }

blockEnd:
    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

template <unsigned kWidth>
VORN_NOINLINE size_t fastExternalFor(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                     const uint8_t* src, size_t srcSize) noexcept {
    return fastExternal<kWidth>(ms, store, rep, src, srcSize);
}

// ---- Attached dictionary ----
//
// The dictionary's own state D is searched read-only. Its index i stands for index i + dictShift of
// this window (dictShift puts the dictionary's end at prefixIndex), so distances are measured in
// one index space. Repeat positions below prefixIndex are read in the dictionary; a repeat
// position is further required to lie in [dictionary start, current] so that a zero offset or
// one reaching before the dictionary can never be read (offsets the finder produced always pass).

template <unsigned kWidth>
VORN_FORCE_INLINE size_t fastAttached(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                      const uint8_t* const istart, size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    uint32_t* const table = ms.primaryTable;
    const unsigned hashLog = params.hashLog;
    const size_t stride = params.targetLength == 0 ? 1 : size_t(params.targetLength);

    const MatchFinderState& dict = *ms.attachedDict;
    const uint32_t* const dictTable = dict.primaryTable;
    const unsigned dictHashLog = dict.params.hashLog;
    const uint8_t* const dictBase = dict.window.indexBase;
    const uint32_t dictFloor = dict.window.prefixIndex;
    const uint8_t* const dictStart = dictBase + dictFloor;
    const uint8_t* const dictEnd = dict.window.inputEnd;

    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - kHashReadSize;
    const uint32_t floorIndex = ms.window.prefixIndex;
    const uint8_t* const prefixBegin = base + floorIndex;
    const uint32_t dictShift = floorIndex - uint32_t(size_t(dictEnd - dictBase));
    const uint32_t dictLowest = dictFloor + dictShift;  // the dictionary's first byte, in this window's indices

    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* anchor = istart;
    const uint8_t* ip = istart + (istart == prefixBegin && dictEnd == dictStart ? 1 : 0);

    while (ip < ilimit) {
        const size_t h = hashBytes<kWidth>(ip, hashLog);
        const uint32_t current = uint32_t(size_t(ip - base));
        const uint32_t m = table[h];
        table[h] = current;
        const uint32_t repPos = current + 1 - offset1;
        const uint8_t* const repMatch = repPos < floorIndex ? dictBase + (repPos - dictShift) : base + repPos;

        size_t length;
        if (uint32_t(floorIndex - 1 - repPos) >= 3 && repPos - dictLowest <= current - dictLowest &&
            readLE32(repMatch) == readLE32(ip + 1)) {
            const uint8_t* const repEnd = repPos < floorIndex ? dictEnd : iend;
            length = 4 + countMatchTwoSegments(ip + 5, repMatch + 4, iend, repEnd, prefixBegin);
            ++ip;
            storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else if (m <= floorIndex) {
            // No candidate in the prefix: look in the dictionary.
            const uint32_t dm = dictTable[hashBytes<kWidth>(ip, dictHashLog)];
            const uint8_t* dmatch = dictBase + dm;
            if (dm <= dictFloor || readLE32(dmatch) != readLE32(ip)) {
                ip += (size_t(ip - anchor) >> 8) + stride;
                continue;
            }
            const uint32_t offset = current - dm - dictShift;
            length = 4 + countMatchTwoSegments(ip + 4, dmatch + 4, iend, dictEnd, prefixBegin);
            while (ip > anchor && dmatch > dictStart && ip[-1] == dmatch[-1]) {
                --ip;
                --dmatch;
                ++length;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(ip - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        } else if (readLE32(base + m) != readLE32(ip)) {
            ip += (size_t(ip - anchor) >> 8) + stride;
            continue;
        } else {
            const uint8_t* match = base + m;
            const uint32_t offset = current - m;
            length = 4 + countMatch(ip + 4, match + 4, iend);
            while (ip > anchor && match > prefixBegin && ip[-1] == match[-1]) {
                --ip;
                --match;
                ++length;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(ip - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        }

        ip += length;
        anchor = ip;
        if (ip <= ilimit) {
            table[hashBytes<kWidth>(base + current + 2, hashLog)] = current + 2;
            table[hashBytes<kWidth>(ip - 2, hashLog)] = uint32_t(size_t(ip - 2 - base));
            while (ip <= ilimit) {
                const uint32_t current2 = uint32_t(size_t(ip - base));
                const uint32_t repPos2 = current2 - offset2;
                const uint8_t* const repMatch2 =
                    repPos2 < floorIndex ? dictBase + (repPos2 - dictShift) : base + repPos2;
                if (!(uint32_t(floorIndex - 1 - repPos2) >= 3 && repPos2 - dictLowest < current2 - dictLowest &&
                      readLE32(repMatch2) == readLE32(ip)))
                    break;
                const uint8_t* const repEnd2 = repPos2 < floorIndex ? dictEnd : iend;
                const size_t repLength = 4 + countMatchTwoSegments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixBegin);
                const uint32_t tmp = offset2;
                offset2 = offset1;
                offset1 = tmp;
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                table[hashBytes<kWidth>(ip, hashLog)] = current2;
                ip += repLength;
                anchor = ip;
            }
        }
    }

    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

template <unsigned kWidth>
VORN_NOINLINE size_t fastAttachedFor(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                     const uint8_t* src, size_t srcSize) noexcept {
    return fastAttached<kWidth>(ms, store, rep, src, srcSize);
}

// ---- Table fill ----

template <unsigned kWidth>
void fillFor(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept {
    uint32_t* const table = ms.primaryTable;
    const unsigned hashLog = ms.params.hashLog;
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* ip = base + ms.nextToInsert;
    // ip + 3 < chunkEnd - 6: the 8-byte reads at ip + 2 stay inside the chunk.
    while (chunkEnd - ip > ptrdiff_t(kFillStep + 6)) {
        const uint32_t current = uint32_t(size_t(ip - base));
        table[hashBytes<kWidth>(ip, hashLog)] = current;
        if (mode == dictFillComplete) {
            for (unsigned p = 1; p < kFillStep; ++p) {
                const size_t h = hashBytes<kWidth>(ip + p, hashLog);
                if (table[h] == 0) table[h] = current + p;
            }
        }
        ip += kFillStep;
    }
}

}  // namespace

size_t compressBlockFast(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                         size_t srcSize) noexcept {
    return fastNoDictDispatch(ms, store, rep, static_cast<const uint8_t*>(src), srcSize);
}

size_t compressBlockFastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                                 size_t srcSize) noexcept {
    const uint8_t* const p = static_cast<const uint8_t*>(src);
    switch (searchWidth(ms.params.minMatch)) {
        case 5: return fastExternalFor<5>(ms, store, rep, p, srcSize);
        case 6: return fastExternalFor<6>(ms, store, rep, p, srcSize);
        case 7: return fastExternalFor<7>(ms, store, rep, p, srcSize);
        default: return fastExternalFor<4>(ms, store, rep, p, srcSize);
    }
}

size_t compressBlockFastAttached(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                                 size_t srcSize) noexcept {
    const uint8_t* const p = static_cast<const uint8_t*>(src);
    switch (searchWidth(ms.params.minMatch)) {
        case 5: return fastAttachedFor<5>(ms, store, rep, p, srcSize);
        case 6: return fastAttachedFor<6>(ms, store, rep, p, srcSize);
        case 7: return fastAttachedFor<7>(ms, store, rep, p, srcSize);
        default: return fastAttachedFor<4>(ms, store, rep, p, srcSize);
    }
}

void fillHashTable(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept {
    switch (ms.params.minMatch) {
        case 5: fillFor<5>(ms, chunkEnd, mode); break;
        case 6: fillFor<6>(ms, chunkEnd, mode); break;
        case 7: fillFor<7>(ms, chunkEnd, mode); break;
        case 8: fillFor<8>(ms, chunkEnd, mode); break;
        default: fillFor<4>(ms, chunkEnd, mode); break;
    }
}

}  // namespace vorn
