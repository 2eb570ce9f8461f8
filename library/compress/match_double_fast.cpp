// match_double_fast.cpp - the double-fast strategy: a long (8-byte) and a short hash table, greedy parse.
//
// Two tables of latest positions are kept: the long table (primaryTable, hash of 8 bytes) and the
// short table (secondaryTable, hash of minMatch bytes, 4 for minMatch 3). At each examined position
// both tables are read and overwritten with the position before anything is tested. The most
// recent repeat offset is tried first, one byte ahead. Then a long candidate agreeing on 8 bytes
// is taken at once, since such candidates nearly always give the longer match. A short candidate
// agreeing on 4 bytes is only provisional: the long table is first asked about the next position,
// and a long match there wins even when the short match would be longer. With nothing found the
// scan skips 1 + (pending literals / 256) positions.
//
// After a match, four positions are inserted (the iteration's position + 2 into both tables, the
// match end - 2 into the long table and the match end - 1 into the short table), then the second
// repeat offset is tried at the match end as often as it keeps matching.
//
// The no-dictionary and attached-dictionary loops are one template over the short hash width and
// the mode, so neither is tested at run time inside the loop; the external-segment loop is a
// template over the short hash width too. An attached dictionary's tables are consulted only when the window's own
// candidate lies at or below the floor (is absent): a present candidate whose bytes differ never
// falls back to the dictionary.
#include <cstddef>
#include <cstdint>

#include "match_state.h"
#include "match_strategies.h"
#include "sequence_store.h"

namespace vorn {

namespace {

constexpr size_t kHashReadSize = 8;
constexpr unsigned kFillStep = 3;

constexpr unsigned shortWidth(unsigned minMatch) noexcept {
    return (minMatch >= 5 && minMatch <= 7) ? minMatch : 4;
}

// Table sizes of the default levels on large inputs (short width 5) get loops of their own: with
// the hash shifts known at compile time two registers are freed in loops short of them, which
// measured about 7% faster. Every other combination runs the loops reading the sizes at run time.
enum SpecialisedLogs { logsAtRunTime, logs17x16, logs18x18 };

inline SpecialisedLogs specialisedLogs(const VORN_LevelParams& p) noexcept {
    if (shortWidth(p.minMatch) != 5) return logsAtRunTime;
    if (p.hashLog == 17 && p.chainLog == 16) return logs17x16;
    if (p.hashLog == 18 && p.chainLog == 18) return logs18x18;
    return logsAtRunTime;
}

// ---- No dictionary and attached dictionary ----
//
// With an attached dictionary D, D's index i stands for index i + dictShift of this window (its end
// falls on the floor), so distances to dictionary candidates are in this window's index space.
// Repeat positions below the floor are read in D; they must lie in [D's first byte, current] so a
// zero offset or one reaching before D is never read (offsets produced by the finder always pass).

template <unsigned kWidth, bool kAttached, unsigned kLongLog, unsigned kShortLog>
VORN_FORCE_INLINE size_t doubleFastLoop(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                        const uint8_t* const istart, size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    uint32_t* const longTable = ms.primaryTable;
    uint32_t* const shortTable = ms.secondaryTable;
    const unsigned longLog = kLongLog ? kLongLog : params.hashLog;
    const unsigned shortLog = kShortLog ? kShortLog : params.chainLog;

    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - kHashReadSize;
    const uint32_t endIndex = uint32_t(size_t(iend - base));
    const uint32_t maxDistance = uint32_t(1) << params.windowLog;
    const uint32_t prefixIndex = ms.window.prefixIndex;
    const uint32_t floorIndex = endIndex - prefixIndex > maxDistance ? endIndex - maxDistance : prefixIndex;
    const uint8_t* const floorStart = base + floorIndex;

    // Attached dictionary (unused without one).
    const MatchFinderState* const dict = kAttached ? ms.attachedDict : nullptr;
    const uint32_t* const dictLong = kAttached ? dict->primaryTable : nullptr;
    const uint32_t* const dictShort = kAttached ? dict->secondaryTable : nullptr;
    const unsigned dictLongLog = kAttached ? dict->params.hashLog : 0;
    const unsigned dictShortLog = kAttached ? dict->params.chainLog : 0;
    const uint8_t* const dictBase = kAttached ? dict->window.indexBase : nullptr;
    const uint32_t dictFloor = kAttached ? dict->window.prefixIndex : 0;
    const uint8_t* const dictStart = kAttached ? dictBase + dictFloor : nullptr;
    const uint8_t* const dictEnd = kAttached ? dict->window.inputEnd : nullptr;
    const uint32_t dictShift = kAttached ? floorIndex - uint32_t(size_t(dictEnd - dictBase)) : 0;
    const uint32_t dictLowest = dictFloor + dictShift;

    const uint8_t* anchor = istart;
    const uint8_t* ip = istart;
    if (istart == floorStart && (!kAttached || dictEnd == dictStart)) ++ip;

    uint32_t offset1 = rep[0], offset2 = rep[1], saved = 0;
    if constexpr (!kAttached) {
        const size_t reach = size_t(ip - floorStart);
        if (offset2 > reach) { saved = offset2; offset2 = 0; }
        if (offset1 > reach) { saved = offset1; offset1 = 0; }
    }

    while (ip < ilimit) {
        const uint32_t current = uint32_t(size_t(ip - base));
        const size_t hL = hash8(ip, longLog);
        const size_t hS = hashBytes<kWidth>(ip, shortLog);
        const uint32_t L = longTable[hL];
        uint32_t S = shortTable[hS];
        longTable[hL] = current;
        shortTable[hS] = current;

        size_t length;
        uint32_t offset;

        // Repeat offset at ip + 1.
        if constexpr (kAttached) {
            const uint32_t repPos = current + 1 - offset1;
            const uint8_t* const repMatch = repPos < floorIndex ? dictBase + (repPos - dictShift) : base + repPos;
            if (uint32_t(floorIndex - 1 - repPos) >= 3 && repPos - dictLowest <= current - dictLowest &&
                readLE32(repMatch) == readLE32(ip + 1)) {
                const uint8_t* const repEnd = repPos < floorIndex ? dictEnd : iend;
                length = 4 + countMatchTwoSegments(ip + 5, repMatch + 4, iend, repEnd, floorStart);
                ++ip;
                storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
                goto matchStored;
            }
        } else {
            if (offset1 > 0 && readLE32(ip + 1 - offset1) == readLE32(ip + 1)) {
                length = 4 + countMatch(ip + 5, ip + 5 - offset1, iend);
                ++ip;
                storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
                goto matchStored;
            }
        }

        // Long candidate at ip.
        if (L > floorIndex) {
            const uint8_t* match = base + L;
            if (readLE64(match) == readLE64(ip)) {
                length = 8 + countMatch(ip + 8, match + 8, iend);
                offset = uint32_t(size_t(ip - match));
                while (ip > anchor && match > floorStart && ip[-1] == match[-1]) {
                    --ip;
                    --match;
                    ++length;
                }
                goto matchFound;
            }
        } else if constexpr (kAttached) {
            const uint32_t dL = dictLong[hash8(ip, dictLongLog)];
            const uint8_t* dmatch = dictBase + dL;
            if (dL > dictFloor && readLE64(dmatch) == readLE64(ip)) {
                length = 8 + countMatchTwoSegments(ip + 8, dmatch + 8, iend, dictEnd, floorStart);
                offset = current - dL - dictShift;
                while (ip > anchor && dmatch > dictStart && ip[-1] == dmatch[-1]) {
                    --ip;
                    --dmatch;
                    ++length;
                }
                goto matchFound;
            }
        }

        {
            // Short candidate at ip; S ends up in this window's index space either way.
            const uint8_t* shortMatch = nullptr;
            bool inDict = false;
            if (S > floorIndex) {
                shortMatch = base + S;
                if (readLE32(shortMatch) != readLE32(ip)) shortMatch = nullptr;
            } else if constexpr (kAttached) {
                const uint32_t dS = dictShort[hashBytes<kWidth>(ip, dictShortLog)];
                if (dS > dictFloor && readLE32(dictBase + dS) == readLE32(ip)) {
                    shortMatch = dictBase + dS;
                    S = dS + dictShift;
                    inDict = true;
                }
            }
            if (shortMatch == nullptr) {
                ip += (size_t(ip - anchor) >> 8) + 1;
                continue;
            }

            // A long match one position ahead is preferred to the short one.
            const size_t hL1 = hash8(ip + 1, longLog);
            const uint32_t L1 = longTable[hL1];
            longTable[hL1] = current + 1;
            if (L1 > floorIndex) {
                const uint8_t* match = base + L1;
                if (readLE64(match) == readLE64(ip + 1)) {
                    ++ip;
                    length = 8 + countMatch(ip + 8, match + 8, iend);
                    offset = uint32_t(size_t(ip - match));
                    while (ip > anchor && match > floorStart && ip[-1] == match[-1]) {
                        --ip;
                        --match;
                        ++length;
                    }
                    goto matchFound;
                }
            } else if constexpr (kAttached) {
                const uint32_t dL1 = dictLong[hash8(ip + 1, dictLongLog)];
                const uint8_t* dmatch = dictBase + dL1;
                if (dL1 > dictFloor && readLE64(dmatch) == readLE64(ip + 1)) {
                    ++ip;
                    length = 8 + countMatchTwoSegments(ip + 8, dmatch + 8, iend, dictEnd, floorStart);
                    offset = current + 1 - dL1 - dictShift;
                    while (ip > anchor && dmatch > dictStart && ip[-1] == dmatch[-1]) {
                        --ip;
                        --dmatch;
                        ++length;
                    }
                    goto matchFound;
                }
            }

            // The short match.
            offset = current - S;
            if (kAttached && inDict) {
                length = 4 + countMatchTwoSegments(ip + 4, shortMatch + 4, iend, dictEnd, floorStart);
                while (ip > anchor && shortMatch > dictStart && ip[-1] == shortMatch[-1]) {
                    --ip;
                    --shortMatch;
                    ++length;
                }
            } else {
                length = 4 + countMatch(ip + 4, shortMatch + 4, iend);
                while (ip > anchor && shortMatch > floorStart && ip[-1] == shortMatch[-1]) {
                    --ip;
                    --shortMatch;
                    ++length;
                }
            }
        }

    matchFound:
        offset2 = offset1;
        offset1 = offset;
        storeSequence(store, size_t(ip - anchor), anchor, iend, offset + 2, length - kMinMatchLength);

    matchStored:
        ip += length;
        anchor = ip;
        if (ip <= ilimit) {
            const uint32_t inside = current + 2;
            longTable[hash8(base + inside, longLog)] = inside;
            shortTable[hashBytes<kWidth>(base + inside, shortLog)] = inside;
            longTable[hash8(ip - 2, longLog)] = uint32_t(size_t(ip - 2 - base));
            shortTable[hashBytes<kWidth>(ip - 1, shortLog)] = uint32_t(size_t(ip - 1 - base));

            // Immediate repeats with the second offset.
            while (ip <= ilimit) {
                const uint32_t current2 = uint32_t(size_t(ip - base));
                size_t repLength;
                if constexpr (kAttached) {
                    const uint32_t repPos2 = current2 - offset2;
                    const uint8_t* const repMatch2 =
                        repPos2 < floorIndex ? dictBase + (repPos2 - dictShift) : base + repPos2;
                    if (!(uint32_t(floorIndex - 1 - repPos2) >= 3 && repPos2 - dictLowest < current2 - dictLowest &&
                          readLE32(repMatch2) == readLE32(ip)))
                        break;
                    const uint8_t* const repEnd2 = repPos2 < floorIndex ? dictEnd : iend;
                    repLength = 4 + countMatchTwoSegments(ip + 4, repMatch2 + 4, iend, repEnd2, floorStart);
                } else {
                    if (!(offset2 > 0 && readLE32(ip) == readLE32(ip - offset2))) break;
                    repLength = 4 + countMatch(ip + 4, ip + 4 - offset2, iend);
                }
                const uint32_t tmp = offset2;
                offset2 = offset1;
                offset1 = tmp;
                shortTable[hashBytes<kWidth>(ip, shortLog)] = current2;
                longTable[hash8(ip, longLog)] = current2;
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                ip += repLength;
                anchor = ip;
            }
        }
    }

    if constexpr (kAttached) {
        rep[0] = offset1;
        rep[1] = offset2;
    } else {
        rep[0] = offset1 ? offset1 : saved;
        rep[1] = offset2 ? offset2 : saved;
    }
    return size_t(iend - anchor);
}

template <unsigned kWidth, bool kAttached, unsigned kLongLog = 0, unsigned kShortLog = 0>
VORN_NOINLINE size_t doubleFastFor(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                   const uint8_t* src, size_t srcSize) noexcept {
    return doubleFastLoop<kWidth, kAttached, kLongLog, kShortLog>(ms, store, rep, src, srcSize);
}

template <bool kAttached>
size_t doubleFastDispatch(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const uint8_t* src,
                          size_t srcSize) noexcept {
    if constexpr (!kAttached) {
        switch (specialisedLogs(ms.params)) {
            case logs17x16: return doubleFastFor<5, false, 17, 16>(ms, store, rep, src, srcSize);
            case logs18x18: return doubleFastFor<5, false, 18, 18>(ms, store, rep, src, srcSize);
            default: break;
        }
    }
    switch (shortWidth(ms.params.minMatch)) {
        case 5: return doubleFastFor<5, kAttached>(ms, store, rep, src, srcSize);
        case 6: return doubleFastFor<6, kAttached>(ms, store, rep, src, srcSize);
        case 7: return doubleFastFor<7, kAttached>(ms, store, rep, src, srcSize);
        default: return doubleFastFor<4, kAttached>(ms, store, rep, src, srcSize);
    }
}

// ---- External segment ----
//
// Candidates below prefixIndex are read through extIndexBase and measured across the segment
// boundary. A repeat position must have its 4 bytes in one segment ((prefixIndex - 1 - repIndex)
// >= 3 unsigned), lie above the lowest reachable index, and lie before the position tested (which
// rejects a zero offset; offsets produced by the finder always pass).

template <unsigned kWidth, unsigned kLongLog = 0, unsigned kShortLog = 0>
VORN_NOINLINE size_t doubleFastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                        const uint8_t* const istart, size_t srcSize) noexcept {
    const VORN_LevelParams& params = ms.params;
    uint32_t* const longTable = ms.primaryTable;
    uint32_t* const shortTable = ms.secondaryTable;
    const unsigned longLog = kLongLog ? kLongLog : params.hashLog;
    const unsigned shortLog = kShortLog ? kShortLog : params.chainLog;

    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* const dictBase = ms.window.extIndexBase;
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const ilimit = iend - kHashReadSize;
    const uint32_t endIndex = uint32_t(size_t(iend - base));
    const uint32_t lowest = lowestMatchIndex(ms, endIndex);
    const uint32_t prefixIndex = ms.window.prefixIndex;
    if (lowest >= prefixIndex) return doubleFastFor<kWidth, false, kLongLog, kShortLog>(ms, store, rep, istart, srcSize);

    const uint8_t* const prefixStart = base + prefixIndex;
    const uint8_t* const dictStart = dictBase + lowest;
    const uint8_t* const dictEnd = dictBase + prefixIndex;

    uint32_t offset1 = rep[0], offset2 = rep[1];
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;

    while (ip < ilimit) {
        const uint32_t current = uint32_t(size_t(ip - base));
        const size_t hS = hashBytes<kWidth>(ip, shortLog);
        const size_t hL = hash8(ip, longLog);
        const uint32_t S = shortTable[hS];
        const uint32_t L = longTable[hL];
        shortTable[hS] = current;
        longTable[hL] = current;
        const uint8_t* shortMatch = (S < prefixIndex ? dictBase : base) + S;
        const uint8_t* longMatch = (L < prefixIndex ? dictBase : base) + L;

        const uint32_t repIndex = current + 1 - offset1;
        const uint8_t* const repMatch = (repIndex < prefixIndex ? dictBase : base) + repIndex;

        size_t length;
        if (uint32_t(prefixIndex - 1 - repIndex) >= 3 && repIndex > lowest && repIndex <= current &&
            readLE32(repMatch) == readLE32(ip + 1)) {
            const uint8_t* const repEnd = repIndex < prefixIndex ? dictEnd : iend;
            length = 4 + countMatchTwoSegments(ip + 5, repMatch + 4, iend, repEnd, prefixStart);
            ++ip;
            storeSequence(store, size_t(ip - anchor), anchor, iend, 0, length - kMinMatchLength);
        } else {
            uint32_t offset;
            if (L > lowest && readLE64(longMatch) == readLE64(ip)) {
                const uint8_t* const matchEnd = L < prefixIndex ? dictEnd : iend;
                const uint8_t* const lowMatch = L < prefixIndex ? dictStart : prefixStart;
                length = 8 + countMatchTwoSegments(ip + 8, longMatch + 8, iend, matchEnd, prefixStart);
                offset = current - L;
                while (ip > anchor && longMatch > lowMatch && ip[-1] == longMatch[-1]) {
                    --ip;
                    --longMatch;
                    ++length;
                }
            } else if (S > lowest && readLE32(shortMatch) == readLE32(ip)) {
                const size_t hL1 = hash8(ip + 1, longLog);
                const uint32_t L1 = longTable[hL1];
                const uint8_t* match1 = (L1 < prefixIndex ? dictBase : base) + L1;
                longTable[hL1] = current + 1;
                if (L1 > lowest && readLE64(match1) == readLE64(ip + 1)) {
                    const uint8_t* const matchEnd = L1 < prefixIndex ? dictEnd : iend;
                    const uint8_t* const lowMatch = L1 < prefixIndex ? dictStart : prefixStart;
                    length = 8 + countMatchTwoSegments(ip + 9, match1 + 8, iend, matchEnd, prefixStart);
                    ++ip;
                    offset = current + 1 - L1;
                    while (ip > anchor && match1 > lowMatch && ip[-1] == match1[-1]) {
                        --ip;
                        --match1;
                        ++length;
                    }
                } else {
                    const uint8_t* const matchEnd = S < prefixIndex ? dictEnd : iend;
                    const uint8_t* const lowMatch = S < prefixIndex ? dictStart : prefixStart;
                    length = 4 + countMatchTwoSegments(ip + 4, shortMatch + 4, iend, matchEnd, prefixStart);
                    offset = current - S;
                    while (ip > anchor && shortMatch > lowMatch && ip[-1] == shortMatch[-1]) {
                        --ip;
                        --shortMatch;
                        ++length;
                    }
                }
            } else {
                ip += (size_t(ip - anchor) >> 8) + 1;
                continue;
            }
            offset2 = offset1;
            offset1 = offset;
            storeSequence(store, size_t(ip - anchor), anchor, iend, offset + 2, length - kMinMatchLength);
        }

        ip += length;
        anchor = ip;
        if (ip <= ilimit) {
            const uint32_t inside = current + 2;
            longTable[hash8(base + inside, longLog)] = inside;
            shortTable[hashBytes<kWidth>(base + inside, shortLog)] = inside;
            longTable[hash8(ip - 2, longLog)] = uint32_t(size_t(ip - 2 - base));
            shortTable[hashBytes<kWidth>(ip - 1, shortLog)] = uint32_t(size_t(ip - 1 - base));

            while (ip <= ilimit) {
                const uint32_t current2 = uint32_t(size_t(ip - base));
                const uint32_t repIndex2 = current2 - offset2;
                const uint8_t* const repMatch2 = (repIndex2 < prefixIndex ? dictBase : base) + repIndex2;
                if (!(uint32_t(prefixIndex - 1 - repIndex2) >= 3 && repIndex2 > lowest && repIndex2 < current2 &&
                      readLE32(repMatch2) == readLE32(ip)))
                    break;
                const uint8_t* const repEnd2 = repIndex2 < prefixIndex ? dictEnd : iend;
                const size_t repLength = 4 + countMatchTwoSegments(ip + 4, repMatch2 + 4, iend, repEnd2, prefixStart);
                const uint32_t tmp = offset2;
                offset2 = offset1;
                offset1 = tmp;
                storeSequence(store, 0, anchor, iend, 0, repLength - kMinMatchLength);
                shortTable[hashBytes<kWidth>(ip, shortLog)] = current2;
                longTable[hash8(ip, longLog)] = current2;
                ip += repLength;
                anchor = ip;
            }
        }
    }

    rep[0] = offset1;
    rep[1] = offset2;
    return size_t(iend - anchor);
}

// ---- Table fill ----

template <unsigned kWidth>
void fillDoubleFor(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept {
    uint32_t* const longTable = ms.primaryTable;
    uint32_t* const shortTable = ms.secondaryTable;
    const unsigned longLog = ms.params.hashLog;
    const unsigned shortLog = ms.params.chainLog;
    const uint8_t* const base = ms.window.indexBase;
    const uint8_t* ip = base + ms.nextToInsert;
    // ip + 2 <= chunkEnd - 8: the 8-byte reads at ip + 2 stay inside the chunk.
    while (chunkEnd - ip >= ptrdiff_t(kFillStep - 1 + kHashReadSize)) {
        const uint32_t current = uint32_t(size_t(ip - base));
        shortTable[hashBytes<kWidth>(ip, shortLog)] = current;
        longTable[hash8(ip, longLog)] = current;
        if (mode == dictFillComplete) {
            for (unsigned i = 1; i < kFillStep; ++i) {
                const size_t h = hash8(ip + i, longLog);
                if (longTable[h] == 0) longTable[h] = current + i;
            }
        }
        ip += kFillStep;
    }
}

}  // namespace

size_t compressBlockDoubleFast(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                               size_t srcSize) noexcept {
    return doubleFastDispatch<false>(ms, store, rep, static_cast<const uint8_t*>(src), srcSize);
}

size_t compressBlockDoubleFastExternal(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                                       size_t srcSize) noexcept {
    const uint8_t* const p = static_cast<const uint8_t*>(src);
    switch (specialisedLogs(ms.params)) {
        case logs17x16: return doubleFastExternal<5, 17, 16>(ms, store, rep, p, srcSize);
        case logs18x18: return doubleFastExternal<5, 18, 18>(ms, store, rep, p, srcSize);
        default: break;
    }
    switch (shortWidth(ms.params.minMatch)) {
        case 5: return doubleFastExternal<5>(ms, store, rep, p, srcSize);
        case 6: return doubleFastExternal<6>(ms, store, rep, p, srcSize);
        case 7: return doubleFastExternal<7>(ms, store, rep, p, srcSize);
        default: return doubleFastExternal<4>(ms, store, rep, p, srcSize);
    }
}

size_t compressBlockDoubleFastAttached(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                                       size_t srcSize) noexcept {
    return doubleFastDispatch<true>(ms, store, rep, static_cast<const uint8_t*>(src), srcSize);
}

void fillDoubleHashTable(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept {
    switch (ms.params.minMatch) {
        case 5: fillDoubleFor<5>(ms, chunkEnd, mode); break;
        case 6: fillDoubleFor<6>(ms, chunkEnd, mode); break;
        case 7: fillDoubleFor<7>(ms, chunkEnd, mode); break;
        case 8: fillDoubleFor<8>(ms, chunkEnd, mode); break;
        default: fillDoubleFor<4>(ms, chunkEnd, mode); break;
    }
}

}  // namespace vorn
