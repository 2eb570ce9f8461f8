// match_long_distance.cpp - long-match generation over chunks, the long-match block compressor, skipping.
//
// Generation
// ----------
// The input is cut into chunks of at most 1 MiB. Before each chunk the long-match window is
// rebased when its indices would pass 0xA0000000 (the chunk start then gets index 2^windowLog and
// every table entry moves down with it, old ones becoming 0), and the window's low end is raised
// so that nothing more than 2^windowLog before the chunk end can be referenced.
//
// Within a chunk a rolling hash of ldmMinMatch bytes moves one position at a time. An inactive
// position costs one hash step. At an active position every entry of its bucket with the same
// checksum and an index inside the window is a candidate: it is measured forwards (at least
// ldmMinMatch bytes, or it is ignored) and backwards (not past the last match's end, nor past the
// start of the candidate's segment), and the longest total wins, the earliest slot on ties. The
// position itself is then inserted. After a match the hash is rolled through the matched bytes,
// inserting their active positions, so the table keeps seeing repeated content and the next hash
// continues from the last byte of the match.
//
// A chunk without any match passes its whole size on as literals of the next match found in the
// same call; a chunk with matches passes on its trailing bytes.
//
// Block compression
// -----------------
// The list's matches are taken in order. One that does not fit in what is left of the block is
// cut at the block end and the list is advanced past the block by skipLongMatches, so the rest of
// the match waits for the next block (or, when fewer than minMatch bytes remain, is dropped and
// its bytes become the next match's literals). Before each stretch the strategies' insertion point
// is kept at most about 1 KiB behind, and the fast strategies, which insert only as they search,
// have their tables filled up to the stretch.
#include "compress/match_long_distance.h"

#include <cstring>

#include "common/error_private.h"
#include "compress/match_strategies.h"

namespace vorn {

namespace {

constexpr size_t roundUp8(size_t n) noexcept { return (n + 7) & ~size_t(7); }
constexpr size_t kLongHashReadMin = 8;  // positions this close to the chunk end are never hashed

VORN_FORCE_INLINE void insertEntry(LongMatchState& ls, const LongHashGeometry& g, size_t bucket,
                                   LongMatchEntry entry) noexcept {
    uint8_t& fill = ls.bucketFill[bucket];
    ls.entries[(bucket << g.bucketSizeLog) + fill] = entry;
    fill = uint8_t((unsigned(fill) + 1) & ((1u << g.bucketSizeLog) - 1));
}

// Equal bytes going back from p and from candidate, stopping at pFloor and candidateFloor.
VORN_FORCE_INLINE size_t countBackwards(const uint8_t* p, const uint8_t* pFloor, const uint8_t* candidate,
                                        const uint8_t* candidateFloor) noexcept {
    size_t n = 0;
    while (p - n > pFloor && candidate - n > candidateFloor && p[-ptrdiff_t(n) - 1] == candidate[-ptrdiff_t(n) - 1])
        ++n;
    return n;
}

// Scans one chunk [chunkStart, chunkEnd) of the prefix. kExternal: the window has an external
// segment. Returns the trailing literal count or an error.
template <bool kExternal>
size_t scanChunk(LongMatchState& ls, LongMatchList& list, const VORN_LdmParams& p, const LongHashGeometry& g,
                 const uint8_t* const chunkStart, const uint8_t* const chunkEnd) noexcept {
    const SearchWindow& w = ls.window;
    const uint8_t* const base = w.indexBase;
    const uint8_t* const extBase = w.extIndexBase;
    const uint32_t prefixIndex = w.prefixIndex;
    const uint32_t lowest = kExternal ? w.lowIndex : prefixIndex;
    const uint8_t* const prefixBegin = base + prefixIndex;
    // Without an external segment extIndexBase may be null; no address is formed from it then.
    const uint8_t* const extBegin = kExternal ? extBase + w.lowIndex : nullptr;
    const uint8_t* const extEnd = kExternal ? extBase + prefixIndex : nullptr;

    const size_t minMatch = p.ldmMinMatch;
    const size_t bucketSize = size_t(1) << g.bucketSizeLog;
    const uint64_t hashPower = ls.hashPower;
    const size_t readMin = minMatch > kLongHashReadMin ? minMatch : kLongHashReadMin;
    if (size_t(chunkEnd - chunkStart) < readMin) return size_t(chunkEnd - chunkStart);
    const uint8_t* const limit = chunkEnd - readMin;

    const uint8_t* anchor = chunkStart;
    const uint8_t* ip = chunkStart;
    uint64_t h = longHashOf(ip, minMatch);
    for (;;) {
        if (longHashActive(h, g)) {
            const size_t bucket = longHashBucket(h, g);
            const uint32_t checksum = longHashChecksum(h, g);
            const LongMatchEntry* const slots = ls.entries + (bucket << g.bucketSizeLog);
            size_t bestForward = 0, bestBackward = 0, bestTotal = 0;
            uint32_t bestOffset = 0;
            for (size_t i = 0; i < bucketSize; ++i) {
                const LongMatchEntry e = slots[i];
                if (e.checksum != checksum || e.offset <= lowest) continue;
                size_t forward, backward;
                if (kExternal && e.offset < prefixIndex) {
                    const uint8_t* const candidate = extBase + e.offset;
                    forward = countMatchTwoSegments(ip, candidate, chunkEnd, extEnd, prefixBegin);
                    if (forward < minMatch) continue;
                    backward = countBackwards(ip, anchor, candidate, extBegin);
                } else {
                    const uint8_t* const candidate = base + e.offset;
                    forward = countMatch(ip, candidate, chunkEnd);
                    if (forward < minMatch) continue;
                    backward = countBackwards(ip, anchor, candidate, prefixBegin);
                }
                if (forward + backward > bestTotal) {
                    bestTotal = forward + backward;
                    bestForward = forward;
                    bestBackward = backward;
                    bestOffset = e.offset;
                }
            }
            const uint32_t current = uint32_t(size_t(ip - base));
            if (bestTotal == 0) {
                insertEntry(ls, g, bucket, LongMatchEntry{current, checksum});
            } else {
                VORN_RETURN_ERROR_IF(list.size >= list.capacity, errDestinationTooSmall);
                const uint8_t* const matchStart = ip - bestBackward;
                LongMatch& m = list.matches[list.size++];
                m.offset = current - bestOffset;
                m.literalLength = uint32_t(size_t(matchStart - anchor));
                m.matchLength = uint32_t(bestTotal);
                insertEntry(ls, g, bucket, LongMatchEntry{current, checksum});

                const uint8_t* const matchEnd = ip + bestForward;
                if (matchEnd > limit) {
                    anchor = matchEnd;
                    break;
                }
                // Keep the table current over the matched bytes; the hash ends at matchEnd - 1.
                for (const uint8_t* q = ip + 1; q < matchEnd; ++q) {
                    h = longHashRoll(h, q[-1], q[minMatch - 1], hashPower);
                    if (longHashActive(h, g))
                        insertEntry(ls, g, longHashBucket(h, g),
                                    LongMatchEntry{uint32_t(size_t(q - base)), longHashChecksum(h, g)});
                }
                ip = anchor = matchEnd;
                h = longHashRoll(h, ip[-1], ip[minMatch - 1], hashPower);
                continue;
            }
        }
        if (ip >= limit) break;
        ++ip;
        h = longHashRoll(h, ip[-1], ip[minMatch - 1], hashPower);
    }
    return size_t(chunkEnd - anchor);
}

// Rebases the long-match window (cycleLog 0: the chunk start gets index 2^windowLog) and its
// table when indices of data up to chunkEnd would pass the threshold.
void correctLongMatchIndices(LongMatchState& ls, const VORN_LdmParams& p, const uint8_t* chunkStart,
                             const uint8_t* chunkEnd) noexcept {
    if (!needsOverflowCorrection(ls.window, chunkEnd)) return;
    const uint32_t maxDistance = uint32_t(1) << p.ldmWindowLog;
    const uint32_t current = uint32_t(size_t(chunkStart - ls.window.indexBase));
    if (current <= maxDistance) return;  // cannot happen with valid parameters; never rebase upward
    const uint32_t correction = current - maxDistance;
    windowCorrect(ls.window, correction);
    const size_t n = longMatchEntryCount(p);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = ls.entries[i].offset;
        ls.entries[i].offset = v < correction ? 0 : v - correction;
    }
}

// Nothing older than 2^windowLog before the chunk end may be referenced.
void enforceLongMatchDistance(SearchWindow& w, const VORN_LdmParams& p, const uint8_t* chunkEnd) noexcept {
    const uint32_t maxDistance = uint32_t(1) << p.ldmWindowLog;
    const uint32_t endIndex = uint32_t(size_t(chunkEnd - w.indexBase));
    if (endIndex <= maxDistance) return;
    const uint32_t newLow = endIndex - maxDistance;
    if (w.lowIndex < newLow) w.lowIndex = newLow;
    if (w.prefixIndex < w.lowIndex) w.prefixIndex = w.lowIndex;
}

// Before a stretch: bounded catch-up of the insertion point, and the fast strategies' tables
// filled up to ip (the other strategies insert lazily up to where they search).
void prepareStretch(MatchFinderState& ms, const uint8_t* ip) noexcept {
    const uint32_t current = windowIndexOf(ms.window, ip);
    if (current > ms.nextToInsert + kLongCatchUpLag) {
        const uint32_t lag = current - ms.nextToInsert - kLongCatchUpLag;
        ms.nextToInsert = current - (lag < kLongCatchUpKeep ? lag : kLongCatchUpKeep);
    }
    switch (ms.params.strategy) {
        case strategyFast: fillHashTable(ms, ip, dictFillFast); break;
        case strategyDoubleFast: fillDoubleHashTable(ms, ip, dictFillFast); break;
        default: break;
    }
}

// The next match for a block with `remaining` bytes left. A match that does not fit is cut at the
// block end and the list advanced past it; offset 0 in the result means "literals only".
LongMatch takeLongMatch(LongMatchList& list, size_t remaining, unsigned minMatch) noexcept {
    LongMatch m = list.matches[list.pos];
    if (remaining >= size_t(m.literalLength) + m.matchLength) {
        list.pos++;
        return m;
    }
    if (remaining <= m.literalLength) {
        m.offset = 0;
    } else {
        m.matchLength = uint32_t(remaining - m.literalLength);
        if (m.matchLength < minMatch) m.offset = 0;
    }
    skipLongMatches(list, remaining, minMatch);
    return m;
}

}  // namespace

uint64_t longHashPower(uint32_t length) noexcept {
    uint64_t power = 1;
    for (uint32_t i = 1; i < length; ++i) power *= kLongHashPrime;
    return power;
}

LongHashGeometry longHashGeometry(const VORN_LdmParams& p) noexcept {
    LongHashGeometry g{};
    g.bucketBits = p.ldmHashLog - p.ldmBucketSizeLog;
    g.bucketSizeLog = p.ldmBucketSizeLog;
    const unsigned room = 32 - g.bucketBits;
    g.tagShift = room < p.ldmHashRateLog ? 0 : room - p.ldmHashRateLog;
    g.tagMask = (uint64_t(1) << p.ldmHashRateLog) - 1;
    return g;
}

size_t longMatchTableBytes(const VORN_LdmParams& p) noexcept {
    return roundUp8(longMatchEntryCount(p) * sizeof(LongMatchEntry) + longMatchBucketCount(p));
}

uint8_t* longMatchStateBindTables(LongMatchState& ls, const VORN_LdmParams& p, uint8_t* mem) noexcept {
    ls.entries = reinterpret_cast<LongMatchEntry*>(mem);
    ls.bucketFill = mem + longMatchEntryCount(p) * sizeof(LongMatchEntry);
    return mem + longMatchTableBytes(p);
}

void longMatchStateReset(LongMatchState& ls, const VORN_LdmParams& p) noexcept {
    ls.window = SearchWindow{};
    std::memset(ls.entries, 0, longMatchEntryCount(p) * sizeof(LongMatchEntry));
    std::memset(ls.bucketFill, 0, longMatchBucketCount(p));
    ls.hashPower = longHashPower(p.ldmMinMatch);
}

size_t generateLongMatches(LongMatchState& ls, LongMatchList& list, const VORN_LdmParams& p, const void* src,
                           size_t size) noexcept {
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const LongHashGeometry g = longHashGeometry(p);
    size_t leftover = 0;  // literals since the last match, carried across chunks
    for (size_t done = 0; done < size && list.size < list.capacity; done += kLongMatchChunkSize) {
        const uint8_t* const chunkStart = istart + done;
        const size_t chunkSize = size - done < kLongMatchChunkSize ? size - done : kLongMatchChunkSize;
        const uint8_t* const chunkEnd = chunkStart + chunkSize;
        correctLongMatchIndices(ls, p, chunkStart, chunkEnd);
        enforceLongMatchDistance(ls.window, p, chunkEnd);

        const size_t before = list.size;
        const size_t trailing = windowHasExternalSegment(ls.window)
                                    ? scanChunk<true>(ls, list, p, g, chunkStart, chunkEnd)
                                    : scanChunk<false>(ls, list, p, g, chunkStart, chunkEnd);
        VORN_FORWARD_IF_ERROR(trailing);
        if (list.size > before) {
            list.matches[before].literalLength += uint32_t(leftover);
            leftover = trailing;
        } else {
            leftover += chunkSize;
        }
    }
    return 0;
}

size_t compressBlockLongMatchesWith(LongMatchList& list, MatchFinderState& ms, SequenceStore& store,
                                    uint32_t rep[3], const void* src, size_t size,
                                    BlockCompressor stretchCompressor) noexcept {
    const unsigned minMatch = ms.params.minMatch;
    const uint8_t* const iend = static_cast<const uint8_t*>(src) + size;
    const uint8_t* ip = static_cast<const uint8_t*>(src);
    while (longMatchesPending(list) && ip < iend) {
        const LongMatch m = takeLongMatch(list, size_t(iend - ip), minMatch);
        if (m.offset == 0) break;  // the rest of the block is literals for the routine
        prepareStretch(ms, ip);
        const size_t literals = stretchCompressor(ms, store, rep, ip, m.literalLength);
        ip += m.literalLength;
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = m.offset;
        storeSequence(store, literals, ip - literals, iend, m.offset + 2, m.matchLength - kMinMatchLength);
        ip += m.matchLength;
    }
    prepareStretch(ms, ip);
    return stretchCompressor(ms, store, rep, ip, size_t(iend - ip));
}

size_t compressBlockLongMatches(LongMatchList& list, MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                const void* src, size_t size) noexcept {
    const BlockCompressor routine = selectBlockCompressor(ms.params.strategy, dictModeOf(ms));
    return compressBlockLongMatchesWith(list, ms, store, rep, src, size, routine);
}

void skipLongMatches(LongMatchList& list, size_t size, unsigned minMatch) noexcept {
    while (size > 0 && list.pos < list.size) {
        LongMatch& m = list.matches[list.pos];
        if (size <= m.literalLength) {
            m.literalLength -= uint32_t(size);
            return;
        }
        size -= m.literalLength;
        m.literalLength = 0;
        if (size < m.matchLength) {
            m.matchLength -= uint32_t(size);
            if (m.matchLength < minMatch) {
                // Too short to stand alone: its bytes become literals of the next match.
                if (list.pos + 1 < list.size) list.matches[list.pos + 1].literalLength += m.matchLength;
                list.pos++;
            }
            return;
        }
        size -= m.matchLength;
        m.matchLength = 0;
        list.pos++;
    }
}

}  // namespace vorn
