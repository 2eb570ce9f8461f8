// match_optimal.cpp - the optimal parser (strategies 7 to 9): binary-tree match collection,
// forward dynamic programming over prices, backward trace.
//
// Algorithm
// ---------
// The block is cut into stretches. A stretch starts at a position with at least one candidate
// match and ends where the cheapest path through it is settled:
//
//  1. Candidates at a position: the repeat offsets first (with a zero literal length the codes
//     shift by one and rep[0] - 1 becomes the third), then, with minMatch 3, one 3-byte match
//     from the triplet table, then every match the binary tree yields that is longer than all
//     before it. The list is ordered by strictly increasing length; walking the tree also
//     inserts the position into it.
//  2. path[k] is the cheapest known way to reach k bytes past the stretch start: a literal node
//     (extending the literal run of path[k - 1]) or a match node (a match ending at k, with the
//     literal run before it). Each node carries the repeat offsets in force after it, so the
//     repeat candidates of a later position follow the path that reaches it.
//  3. Forward pass: for cur = 1 .. last, first try to reach cur by one more literal (ties go to
//     the literal), then collect candidates at cur and relax path[cur + L] for every length L
//     of every candidate. A candidate longer than enoughLength, or one that would carry the path
//     past 4096 positions, ends the stretch at once with that match as its last sequence.
//  4. Backward trace: from the final node walk back by literal length + match length to the
//     stretch start, then store the sequences in order, updating repeat offsets and statistics.
//     A final node reached by literals leaves those literals pending for the next stretch.
//
// The tree (two cells per position in the secondary table: smaller-side and larger-side links) is
// kept fully sorted: a position is inserted by walking from its hash head
// and splitting the old tree into the new node's two subtrees. When two strings are equal up to
// the end of the readable data the walk stops, leaving the tree consistent. Long repeated runs
// are not inserted position by position: insertion and search both skip ahead to 8 bytes
// before the farthest match end seen (and insertion up to 192 positions after a match longer
// than 384 bytes).
//
// Optimizations
// -------------
// Every routine is a template over the minimum match (3: triplet table, 4, 5, 6 hash widths),
// the dictionary mode and the price level, so the hot loops carry no run-time tests of them.
// Level 0 (strategy 7) skips searching positions already cheaply reached, cuts a candidate's
// length loop at the first length that does not improve, and adds a handicap to far offsets.
#include <cstring>

#include "compress/match_select.h"
#include "compress/match_strategies.h"
#include "compress/optimal_prices.h"

namespace vorn {

namespace {

inline constexpr uint32_t kOptimalMaxLength = kOptimalNodes - 1;  // 4096: stretch and long-match bound
inline constexpr uint32_t kTripletMaxDistance = uint32_t(1) << 18;

template <unsigned kMinMatch>
struct OptShape {
    static constexpr unsigned width = kMinMatch == 3 ? 4 : kMinMatch;  // hash width of the tree
    static constexpr unsigned minLen = kMinMatch == 3 ? 3 : 4;         // shortest match recorded
};

VORN_FORCE_INLINE uint32_t treeMaskOf(const VORN_LevelParams& p) noexcept {
    return (uint32_t(1) << (p.chainLog - 1)) - 1;
}

// The first minLen bytes at p, for an equality test.
template <unsigned kMinLen>
VORN_FORCE_INLINE uint32_t readMinLen(const uint8_t* p) noexcept {
    if constexpr (kMinLen == 3) return readLE32(p) & 0xFFFFFFu;
    else return readLE32(p);
}

// Length of the match between ip and the candidate at index m (of the own window), given that
// the first `common` bytes are known to match; an external candidate continues into the prefix.
// Also returns the candidate's byte at the end of the match (valid when ip + length < iend).
template <bool kExternal>
VORN_FORCE_INLINE size_t extendMatch(const SearchWindow& w, const uint8_t* ip, uint32_t m, size_t common,
                                     const uint8_t* iend, uint8_t& nextByte) noexcept {
    size_t len = common;
    if (!kExternal || size_t(m) + len >= w.prefixIndex) {
        const uint8_t* const match = w.indexBase + m;
        len += countMatch(ip + len, match + len, iend);
        if (ip + len < iend) nextByte = match[len];
    } else {
        const uint8_t* const match = w.extIndexBase + m;
        len += countMatchTwoSegments(ip + len, match + len, iend, w.extIndexBase + w.prefixIndex,
                                     w.indexBase + w.prefixIndex);
        if (ip + len < iend) nextByte = size_t(m) + len < w.prefixIndex ? match[len] : w.indexBase[size_t(m) + len];
    }
    return len;
}

// ---- Tree insertion ----

// Inserts the position ip into the tree. Returns how many positions the caller may advance.
template <unsigned kWidth, bool kExternal>
uint32_t insertTreeOne(MatchFinderState& ms, const uint8_t* ip, const uint8_t* iend) noexcept {
    const SearchWindow& w = ms.window;
    uint32_t* const tree = ms.secondaryTable;
    const uint32_t treeMask = treeMaskOf(ms.params);
    const uint32_t current = uint32_t(ip - w.indexBase);
    const uint32_t treeLow = treeMask < current ? current - treeMask : 0;
    const uint32_t reachLow = w.lowIndex;
    const size_t h = hashBytes<kWidth>(ip, ms.params.hashLog);
    uint32_t m = ms.primaryTable[h];
    ms.primaryTable[h] = current;

    uint32_t* smaller = tree + 2 * (current & treeMask);
    uint32_t* larger = smaller + 1;
    uint32_t dummy = 0;
    size_t commonSmaller = 0, commonLarger = 0;
    size_t best = 8;
    uint32_t matchEnd = current + 9;
    for (uint32_t compares = uint32_t(1) << ms.params.searchLog; compares != 0 && m >= reachLow; --compares) {
        uint32_t* const next = tree + 2 * (m & treeMask);
        uint8_t candidateByte = 0;
        const size_t len = extendMatch<kExternal>(w, ip, m, commonSmaller < commonLarger ? commonSmaller : commonLarger,
                                                  iend, candidateByte);
        if (len > best) {
            best = len;
            if (len > matchEnd - m) matchEnd = m + uint32_t(len);
        }
        if (ip + len == iend) break;  // equal to the end: order unknown, keep the tree consistent
        if (candidateByte < ip[len]) {
            *smaller = m;
            commonSmaller = len;
            if (m <= treeLow) { smaller = &dummy; break; }
            smaller = next + 1;
            m = next[1];
        } else {
            *larger = m;
            commonLarger = len;
            if (m <= treeLow) { larger = &dummy; break; }
            larger = next;
            m = next[0];
        }
    }
    *smaller = 0;
    *larger = 0;
    const uint32_t skip = best > 384 ? (best - 384 < 192 ? uint32_t(best - 384) : 192) : 0;
    const uint32_t toEnd = matchEnd - current - 8;
    return toEnd > skip ? toEnd : skip;
}

// Inserts every position from nextToInsert up to (not including) `target`.
template <unsigned kWidth, bool kExternal>
VORN_FORCE_INLINE void updateTree(MatchFinderState& ms, uint32_t target, const uint8_t* iend) noexcept {
    const uint8_t* const base = ms.window.indexBase;
    for (uint32_t idx = ms.nextToInsert; idx < target;) idx += insertTreeOne<kWidth, kExternal>(ms, base + idx, iend);
    ms.nextToInsert = target;
}

// ---- Candidate collection ----

// Dictionary-mode facts fixed for a block.
struct AttachedView {
    const MatchFinderState* dict = nullptr;
    const uint8_t* base = nullptr;  // dictionary index i at base + i
    const uint8_t* end = nullptr;   // end of the dictionary's content
    uint32_t high = 0;              // dictionary's end index
    uint32_t low = 0;               // dictionary's lowest index
    uint32_t treeLow = 0;
    uint32_t treeMask = 0;
};

struct BlockView {
    const uint8_t* iend;
    const uint8_t* prefixStart;
    uint32_t enoughLength;
    uint32_t tripletCursor;  // next index to enter the triplet table
    AttachedView dict;
};

// Appends to `out` the candidates at ip (rep: repeat offsets in force, ll0: no literal before
// ip). Returns their number.
template <unsigned kMinMatch, DictMode kMode>
uint32_t collectCandidates(MatchFinderState& ms, BlockView& bv, const uint8_t* ip, const uint32_t rep[3], uint32_t ll0,
                           MatchCandidate* out) noexcept {
    constexpr unsigned kWidth = OptShape<kMinMatch>::width;
    constexpr unsigned kMinLen = OptShape<kMinMatch>::minLen;
    constexpr bool kExternal = kMode == dictModeExternal;
    const SearchWindow& w = ms.window;
    const uint8_t* const base = w.indexBase;
    const uint8_t* const iend = bv.iend;
    if (ip < base + ms.nextToInsert) return 0;  // skipped area
    const uint32_t current = uint32_t(ip - base);
    updateTree<kWidth, kExternal>(ms, current, iend);

    const uint32_t prefixIndex = w.prefixIndex;
    const uint32_t reachLow = lowestMatchIndex(ms, current);
    const uint32_t candidateFloor = reachLow != 0 ? reachLow : 1;
    const uint32_t enough = bv.enoughLength;
    uint32_t delta = 0;
    if constexpr (kMode == dictModeAttached) delta = reachLow - bv.dict.high;  // dictionary index + delta = own index
    size_t best = kMinLen - 1;
    uint32_t n = 0;

    // 1. Repeat offsets.
    for (uint32_t r = ll0; r < ll0 + kRepeatCodes; ++r) {
        const uint32_t repOffset = r == kRepeatCodes ? rep[0] - 1 : rep[r];
        const uint32_t repIndex = current - repOffset;
        size_t repLen = 0;
        if (repOffset - 1 < current - prefixIndex) {  // 0 < distance and the match lies in the prefix
            if (readMinLen<kMinLen>(ip) == readMinLen<kMinLen>(ip - repOffset))
                repLen = kMinLen + countMatch(ip + kMinLen, ip - repOffset + kMinLen, iend);
        } else if constexpr (kMode == dictModeExternal) {
            // In the external segment, at least 4 bytes before its end (no compare across the seam).
            if (repOffset - 1 < current - reachLow && uint32_t(prefixIndex - 1 - repIndex) >= 3) {
                const uint8_t* const repMatch = w.extIndexBase + repIndex;
                if (readMinLen<kMinLen>(ip) == readMinLen<kMinLen>(repMatch))
                    repLen = kMinLen + countMatchTwoSegments(ip + kMinLen, repMatch + kMinLen, iend,
                                                             w.extIndexBase + prefixIndex, bv.prefixStart);
            }
        } else if constexpr (kMode == dictModeAttached) {
            if (repOffset - 1 < current - (bv.dict.low + delta) && uint32_t(prefixIndex - 1 - repIndex) >= 3) {
                const uint8_t* const repMatch = bv.dict.base + (repIndex - delta);
                if (readMinLen<kMinLen>(ip) == readMinLen<kMinLen>(repMatch))
                    repLen = kMinLen + countMatchTwoSegments(ip + kMinLen, repMatch + kMinLen, iend, bv.dict.end,
                                                             bv.prefixStart);
            }
        }
        if (repLen > best) {
            best = repLen;
            out[n++] = MatchCandidate{r - ll0, uint32_t(repLen)};
            if (repLen > enough || ip + repLen == iend) return n;
        }
    }

    // 2. A 3-byte match from the triplet table, when nothing was found so far.
    if constexpr (kMinMatch == 3) {
        if (best < kMinLen && ms.tripletHashLog != 0) {
            uint32_t* const triplets = ms.tripletTable;
            const unsigned tripletLog = ms.tripletHashLog;
            for (uint32_t idx = bv.tripletCursor; idx < current; ++idx) triplets[hash3(base + idx, tripletLog)] = idx;
            if (bv.tripletCursor < current) bv.tripletCursor = current;
            const uint32_t idx3 = triplets[hash3(ip, tripletLog)];
            if (idx3 >= candidateFloor && current - idx3 < kTripletMaxDistance) {
                size_t len;
                if (!kExternal || idx3 >= prefixIndex) {
                    len = countMatch(ip, base + idx3, iend);
                } else {
                    len = countMatchTwoSegments(ip, w.extIndexBase + idx3, iend, w.extIndexBase + prefixIndex,
                                                bv.prefixStart);
                }
                if (len >= 3) {
                    best = len;
                    out[0] = MatchCandidate{current - idx3 + 2, uint32_t(len)};
                    n = 1;
                    if (len > enough || ip + len == iend) {
                        ms.nextToInsert = current + 1;
                        return 1;
                    }
                }
            }
        }
    }

    // 3. The tree: search and insert ip.
    uint32_t* const tree = ms.secondaryTable;
    const uint32_t treeMask = treeMaskOf(ms.params);
    const uint32_t treeLow = treeMask >= current ? 0 : current - treeMask;
    const size_t h = hashBytes<kWidth>(ip, ms.params.hashLog);
    uint32_t m = ms.primaryTable[h];
    ms.primaryTable[h] = current;
    uint32_t* smaller = tree + 2 * (current & treeMask);
    uint32_t* larger = smaller + 1;
    uint32_t dummy = 0;
    size_t commonSmaller = 0, commonLarger = 0;
    uint32_t matchEnd = current + 9;
    uint32_t compares = uint32_t(1) << ms.params.searchLog;
    for (; compares != 0 && m >= candidateFloor; --compares) {
        uint32_t* const next = tree + 2 * (m & treeMask);
        uint8_t candidateByte = 0;
        const size_t len = extendMatch<kExternal>(w, ip, m, commonSmaller < commonLarger ? commonSmaller : commonLarger,
                                                  iend, candidateByte);
        if (len > best) {
            if (len > matchEnd - m) matchEnd = m + uint32_t(len);
            best = len;
            out[n++] = MatchCandidate{current - m + 2, uint32_t(len)};
            if (len > kOptimalMaxLength || ip + len == iend) {
                compares = 0;  // the dictionary is not searched either
                break;
            }
        }
        if (ip + len == iend) {  // only a longest match gets here (caught above); keeps ip[len] in bounds
            compares = 0;
            break;
        }
        if (candidateByte < ip[len]) {
            *smaller = m;
            commonSmaller = len;
            if (m <= treeLow) { smaller = &dummy; break; }
            smaller = next + 1;
            m = next[1];
        } else {
            *larger = m;
            commonLarger = len;
            if (m <= treeLow) { larger = &dummy; break; }
            larger = next;
            m = next[0];
        }
    }
    *smaller = 0;
    *larger = 0;

    // 4. The attached dictionary's tree, read only.
    if constexpr (kMode == dictModeAttached) {
        const AttachedView& d = bv.dict;
        if (compares != 0 && d.dict != nullptr) {
            const uint32_t* const dictTree = d.dict->secondaryTable;
            uint32_t dm = d.dict->primaryTable[hashBytes<kWidth>(ip, d.dict->params.hashLog)];
            commonSmaller = commonLarger = 0;
            for (; compares != 0 && dm > d.low; --compares) {
                const uint32_t* const next = dictTree + 2 * (dm & d.treeMask);
                size_t len = commonSmaller < commonLarger ? commonSmaller : commonLarger;
                if (size_t(dm) + len < d.high) {
                    len += countMatchTwoSegments(ip + len, d.base + dm + len, iend, d.end, bv.prefixStart);
                } else {
                    len += countMatch(ip + len, bv.prefixStart + (size_t(dm) + len - d.high), iend);
                }
                if (len > best) {
                    // Appended only: unlike a match in the block's own tree, a dictionary match
                    // leaves matchEnd (and so the next insertion point) where it is.
                    const uint32_t mIndex = dm + delta;
                    best = len;
                    out[n++] = MatchCandidate{current - mIndex + 2, uint32_t(len)};
                    if (len > kOptimalMaxLength || ip + len == iend) break;
                }
                if (dm <= d.treeLow || ip + len == iend) break;
                const uint8_t candidateByte =
                    size_t(dm) + len < d.high ? d.base[size_t(dm) + len] : bv.prefixStart[size_t(dm) + len - d.high];
                if (candidateByte < ip[len]) {
                    commonSmaller = len;
                    dm = next[1];
                } else {
                    commonLarger = len;
                    dm = next[0];
                }
            }
        }
    }

    ms.nextToInsert = matchEnd - 8;  // skip over repetitive stretches
    return n;
}

// ---- The parse ----

VORN_FORCE_INLINE uint32_t nodeSpan(const PathNode& node) noexcept { return node.literalLength + node.matchLength; }

VORN_FORCE_INLINE void setNodeRepeats(PathNode& node, const RepeatOffsets& r) noexcept {
    node.repeatOffsets[0] = r.rep[0];
    node.repeatOffsets[1] = r.rep[1];
    node.repeatOffsets[2] = r.rep[2];
}

template <unsigned kMinMatch, DictMode kMode, unsigned kLevel>
size_t optimalParse(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                    size_t srcSize) noexcept {
    constexpr uint32_t kMinLen = OptShape<kMinMatch>::minLen;
    PriceStatistics& st = ms.stats;
    MatchCandidate* const candidates = st.candidates;
    PathNode* const path = st.path;
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;

    BlockView bv;
    bv.iend = iend;
    bv.prefixStart = ms.window.indexBase + ms.window.prefixIndex;
    bv.enoughLength = ms.params.targetLength < kOptimalMaxLength - 1 ? ms.params.targetLength : kOptimalMaxLength - 1;
    bv.tripletCursor = ms.nextToInsert;
    if constexpr (kMode == dictModeAttached) {
        const MatchFinderState* const d = ms.attachedDict;
        // Only a dictionary state of a tree strategy has a tree to walk; any other is searched
        // through the repeat offsets alone.
        bv.dict.dict = d->params.strategy >= strategyTreeLazy2 && d->secondaryTable != nullptr ? d : nullptr;
        bv.dict.base = d->window.indexBase;
        bv.dict.end = d->window.inputEnd;
        bv.dict.high = windowEndIndex(d->window);
        bv.dict.low = d->window.lowIndex;
        bv.dict.treeMask = treeMaskOf(d->params);
        bv.dict.treeLow = bv.dict.treeMask < bv.dict.high - bv.dict.low ? bv.dict.high - bv.dict.treeMask : bv.dict.low;
    }

    rescaleStatistics(st, istart, srcSize, kLevel);
    if (srcSize <= 8) return srcSize;  // no match may start within 8 bytes of the block end
    const uint8_t* const ilimit = iend - 8;
    ip += (ip == bv.prefixStart);

    while (ip < ilimit) {
        uint32_t cur = 0, last = 0;
        PathNode lastSequence{};
        bool settled = false;  // the stretch ended early with lastSequence

        // The stretch start.
        {
            const uint32_t litLen = uint32_t(ip - anchor);
            const uint32_t ll0 = litLen == 0;
            const uint32_t nb = collectCandidates<kMinMatch, kMode>(ms, bv, ip, rep, ll0, candidates);
            if (nb == 0) {
                ++ip;
                continue;
            }
            path[0].price = stretchStartPrice<kLevel>(st, anchor, litLen);
            path[0].offsetCode = 0;
            path[0].matchLength = 0;
            path[0].literalLength = litLen;
            std::memcpy(path[0].repeatOffsets, rep, sizeof path[0].repeatOffsets);

            const MatchCandidate longest = candidates[nb - 1];
            if (longest.length > bv.enoughLength) {
                lastSequence.literalLength = litLen;
                lastSequence.matchLength = longest.length;
                lastSequence.offsetCode = longest.offsetCode;
                cur = 0;
                settled = true;
            } else {
                const int32_t litOnlyCost = path[0].price + int32_t(literalLengthPrice<kLevel>(st, 0));
                uint32_t pos = 1;
                for (; pos < kMinLen; ++pos) path[pos].price = kPriceCap;
                for (uint32_t c = 0; c < nb; ++c) {
                    const uint32_t offsetCode = candidates[c].offsetCode;
                    const RepeatOffsets after = nextRepeatOffsets(rep, offsetCode, ll0);
                    for (; pos <= candidates[c].length; ++pos) {
                        PathNode& node = path[pos];
                        node.price = litOnlyCost + int32_t(matchPrice<kLevel>(st, offsetCode, pos));
                        node.offsetCode = offsetCode;
                        node.matchLength = pos;
                        node.literalLength = litLen;
                        setNodeRepeats(node, after);
                    }
                }
                last = pos - 1;
            }
        }

        // Forward pass.
        if (!settled) {
            for (cur = 1; cur <= last; ++cur) {
                const uint8_t* const inr = ip + cur;
                {
                    const PathNode& prev = path[cur - 1];
                    const uint32_t litLen = prev.matchLength == 0 ? prev.literalLength + 1 : 1;
                    const int32_t price = prev.price + int32_t(literalsPrice<kLevel>(st, inr - 1, 1)) +
                                          int32_t(literalLengthPrice<kLevel>(st, litLen)) -
                                          int32_t(literalLengthPrice<kLevel>(st, litLen - 1));
                    if (price <= path[cur].price) {
                        PathNode& node = path[cur];
                        node.price = price;
                        node.offsetCode = 0;
                        node.matchLength = 0;
                        node.literalLength = litLen;
                        std::memcpy(node.repeatOffsets, prev.repeatOffsets, sizeof node.repeatOffsets);
                    }
                }
                if (inr > ilimit) continue;  // no match may start within 8 bytes of the end
                if (cur == last) break;
                if constexpr (kLevel == 0) {
                    if (path[cur + 1].price <= path[cur].price + int32_t(kBitPrice / 2)) continue;
                }

                const PathNode& here = path[cur];
                const uint32_t ll0 = here.matchLength != 0;
                const uint32_t litLen = here.matchLength == 0 ? here.literalLength : 0;
                const int32_t stepBase = here.price + int32_t(literalLengthPrice<kLevel>(st, 0));
                uint32_t hereRep[3];
                std::memcpy(hereRep, here.repeatOffsets, sizeof hereRep);
                const uint32_t nb = collectCandidates<kMinMatch, kMode>(ms, bv, inr, hereRep, ll0, candidates);
                if (nb == 0) continue;

                const MatchCandidate longest = candidates[nb - 1];
                if (longest.length > bv.enoughLength || cur + longest.length >= kOptimalMaxLength) {
                    lastSequence.literalLength = litLen;
                    lastSequence.matchLength = longest.length;
                    lastSequence.offsetCode = longest.offsetCode;
                    cur = litLen <= cur ? cur - litLen : 0;  // where the final sequence's literals start
                    settled = true;
                    break;
                }

                for (uint32_t c = 0; c < nb; ++c) {
                    const uint32_t offsetCode = candidates[c].offsetCode;
                    const RepeatOffsets after = nextRepeatOffsets(hereRep, offsetCode, ll0);
                    const uint32_t startLen = c > 0 ? candidates[c - 1].length + 1 : kMinLen;
                    for (uint32_t len = candidates[c].length; len >= startLen; --len) {
                        const uint32_t pos = cur + len;
                        const int32_t price = stepBase + int32_t(matchPrice<kLevel>(st, offsetCode, len));
                        if (pos > last || price < path[pos].price) {
                            while (last < pos) path[++last].price = kPriceCap;
                            PathNode& node = path[pos];
                            node.price = price;
                            node.offsetCode = offsetCode;
                            node.matchLength = len;
                            node.literalLength = litLen;
                            setNodeRepeats(node, after);
                        } else if constexpr (kLevel == 0) {
                            break;  // shorter lengths of this candidate will not do better
                        }
                    }
                }
            }
            if (!settled) {
                lastSequence = path[last];
                const uint32_t span = nodeSpan(lastSequence);
                cur = last > span ? last - span : 0;
            }
        }

        // Backward trace: the final sequence at slot cur + 1, the path before it below.
        const uint32_t storeEnd = cur + 1;
        uint32_t storeStart = storeEnd;
        path[storeEnd] = lastSequence;
        for (uint32_t seqPos = cur; seqPos > 0;) {
            const uint32_t back = nodeSpan(path[seqPos]);
            path[--storeStart] = path[seqPos];
            seqPos = seqPos > back ? seqPos - back : 0;
        }

        for (uint32_t s = storeStart; s <= storeEnd; ++s) {
            const uint32_t litLen = path[s].literalLength;
            const uint32_t matchLen = path[s].matchLength;
            const uint32_t offsetCode = path[s].offsetCode;
            if (matchLen == 0) {  // literals only: the last entry; they stay pending
                ip = anchor + litLen;
                continue;
            }
            const RepeatOffsets after = nextRepeatOffsets(rep, offsetCode, litLen == 0);
            rep[0] = after.rep[0];
            rep[1] = after.rep[1];
            rep[2] = after.rep[2];
            updateStatistics(st, litLen, anchor, offsetCode, matchLen);
            storeSequence(store, litLen, anchor, iend, offsetCode, matchLen - kMinMatchLength);
            anchor += litLen + matchLen;
            ip = anchor;
        }
        setBasePrices(st, kLevel);
    }
    return size_t(iend - anchor);
}

// Picks the instantiation for the state's minMatch.
template <DictMode kMode, unsigned kLevel>
size_t optimalDispatch(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                       size_t srcSize) noexcept {
    switch (ms.params.minMatch) {
        case 3: return optimalParse<3, kMode, kLevel>(ms, store, rep, src, srcSize);
        case 5: return optimalParse<5, kMode, kLevel>(ms, store, rep, src, srcSize);
        case 6:
        case 7: return optimalParse<6, kMode, kLevel>(ms, store, rep, src, srcSize);
        default: return optimalParse<4, kMode, kLevel>(ms, store, rep, src, srcSize);
    }
}

template <unsigned kWidth, bool kExternal>
void insertTreeRange(MatchFinderState& ms, const uint8_t* p, const uint8_t* end) noexcept {
    updateTree<kWidth, kExternal>(ms, windowIndexOf(ms.window, p), end);
}

template <bool kExternal>
void insertTreeRangeByWidth(MatchFinderState& ms, const uint8_t* p, const uint8_t* end) noexcept {
    switch (ms.params.minMatch) {
        case 5: insertTreeRange<5, kExternal>(ms, p, end); break;
        case 6:
        case 7: insertTreeRange<6, kExternal>(ms, p, end); break;
        default: insertTreeRange<4, kExternal>(ms, p, end); break;
    }
}

}  // namespace

VORN_BLOCK_COMPRESSOR(compressBlockTreeOpt) { return optimalDispatch<dictModeNone, 0>(ms, store, rep, src, srcSize); }
VORN_BLOCK_COMPRESSOR(compressBlockTreeOptExternal) {
    return optimalDispatch<dictModeExternal, 0>(ms, store, rep, src, srcSize);
}
VORN_BLOCK_COMPRESSOR(compressBlockTreeOptAttached) {
    return optimalDispatch<dictModeAttached, 0>(ms, store, rep, src, srcSize);
}
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltra) { return optimalDispatch<dictModeNone, 2>(ms, store, rep, src, srcSize); }
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltraExternal) {
    return optimalDispatch<dictModeExternal, 2>(ms, store, rep, src, srcSize);
}
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltraAttached) {
    return optimalDispatch<dictModeAttached, 2>(ms, store, rep, src, srcSize);
}

// Strategy 9: on the first block of a frame with nothing before it, a discarded first pass
// gathers statistics; the block's positions are then moved out of reach (the window's base
// shifts down by the block size) so the real pass finds none of the first pass's matches.
VORN_BLOCK_COMPRESSOR(compressBlockTreeUltra2) {
    SearchWindow& w = ms.window;
    const uint32_t current = windowIndexOf(w, src);
    if (ms.stats.litLenTotal == 0 && sequenceCount(store) == 0 && w.lowIndex == w.prefixIndex &&
        current == w.prefixIndex && srcSize > kPredefinedPriceThreshold) {
        uint32_t scratchRep[3] = {rep[0], rep[1], rep[2]};
        optimalDispatch<dictModeNone, 2>(ms, store, scratchRep, src, srcSize);
        resetSequenceStore(store);
        w.indexBase -= srcSize;
        w.prefixIndex += uint32_t(srcSize);
        w.lowIndex = w.prefixIndex;
        ms.nextToInsert = w.prefixIndex;
        reinforceStatistics(ms.stats);
    }
    return optimalDispatch<dictModeNone, 2>(ms, store, rep, src, srcSize);
}

void insertTreeUpTo(MatchFinderState& ms, const uint8_t* p, const uint8_t* end) noexcept {
    if (windowHasExternalSegment(ms.window)) insertTreeRangeByWidth<true>(ms, p, end);
    else insertTreeRangeByWidth<false>(ms, p, end);
}

}  // namespace vorn
