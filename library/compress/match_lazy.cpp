// match_lazy.cpp - greedy, lazy, lazy2 (hash chains) and tree-lazy2 (binary tree) block compressors.
//
// One parsing loop serves strategies 3 to 6. At each position it first tests the most recent
// repeat offset one byte ahead, then searches the tables; with depth 1 or 2 it then looks one
// (or two) positions further for a match whose estimated gain beats the current one by a margin,
// restarting from every improvement. The gain of a match is 4 x length minus the bit length of
// its offset code (3 x length for the cheaper repeat test), so a longer match must also pay for
// a farther offset. A committed match is extended backwards over equal bytes, stored, and
// followed by as many immediate repeats of the second repeat offset as match.
//
// Hash chains (strategies 3 to 5): primaryTable holds the latest position of every hash value;
// secondaryTable[i & linkMask] links position i to the previous position with the same hash. A
// search walks the chain from the head, rejecting most candidates with one byte comparison at
// the current best length before counting.
//
// Binary tree with deferred sorting (strategy 6): positions are inserted lazily, as a chain link
// plus the unsorted mark (cell 2s = previous bucket head, cell 2s + 1 = 1). Only when a bucket is
// searched are its unsorted head entries sorted into the tree, oldest first, sharing the search
// budget; the searched position itself is then inserted by the search walk, which keeps both
// subtrees ordered and tracks the common length on either side so that every comparison starts
// past the bytes already known to be equal. After a long match the insertion point jumps to 8
// bytes before its end, so repetitive input never builds degenerate trees.
//
// Every variant is a template over the hash width (4, 5, 6), the dictionary mode and the parse
// depth; the exported routines only pick the instantiation.
#include "match_lazy.h"

#include "match_select.h"
#include "match_state.h"
#include "match_strategies.h"
#include "sequence_store.h"

namespace vorn {
namespace {

constexpr unsigned kSearchStrength = 8;      // skip grows by 1 for every 256 pending literals
constexpr uint32_t kNoOffset = 999999999u;   // offset code before the first candidate
constexpr size_t kTailBytes = 8;             // no search starts within 8 bytes of the block end

// Hash width by minMatch: 5 bytes for 5, 6 for 6 and 7, 4 otherwise.
constexpr unsigned widthFor(unsigned minMatch) noexcept {
    return minMatch == 5 ? 5 : (minMatch == 6 || minMatch == 7) ? 6 : 4;
}

template <class T>
VORN_FORCE_INLINE T minOf(T a, T b) noexcept { return a < b ? a : b; }

// ---- The window as one block sees it, by dictionary mode ----
//
// Prefix positions are addressed as base + index. In dictModeExternal, indices below prefixIndex
// live in the external segment [extStart, extEnd) addressed as extBase + index. In
// dictModeAttached, the attached dictionary's index i stands for index i + dictDelta of this
// window; its content [dictStart, dictEnd) is addressed as dictBase + i.
template <DictMode kMode>
struct BlockWindow {
    const uint8_t* base;
    const uint8_t* prefixStart;
    const uint8_t* iend;  // block end
    uint32_t prefixIndex;
    uint32_t lowIndex;
    // dictModeExternal
    const uint8_t* extBase = nullptr;
    const uint8_t* extStart = nullptr;
    const uint8_t* extEnd = nullptr;
    // dictModeAttached
    const MatchFinderState* dict = nullptr;
    const uint8_t* dictBase = nullptr;
    const uint8_t* dictStart = nullptr;
    const uint8_t* dictEnd = nullptr;
    uint32_t dictDelta = 0;      // this window's index of dictionary index i is i + dictDelta
    uint32_t dictLowMapped = 0;  // this window's index of the dictionary's first byte
    uint32_t dictEndIndex = 0;   // the dictionary's own index one past its content

    BlockWindow(const MatchFinderState& ms, const uint8_t* blockEnd) noexcept
        : base(ms.window.indexBase),
          prefixStart(ms.window.indexBase + ms.window.prefixIndex),
          iend(blockEnd),
          prefixIndex(ms.window.prefixIndex),
          lowIndex(ms.window.lowIndex) {
        if constexpr (kMode == dictModeExternal) {
            extBase = ms.window.extIndexBase;
            extStart = extBase + lowIndex;
            extEnd = extBase + prefixIndex;
        }
        if constexpr (kMode == dictModeAttached) {
            dict = ms.attachedDict;
            dictBase = dict->window.indexBase;
            dictStart = dictBase + dict->window.prefixIndex;
            dictEnd = dict->window.inputEnd;
            dictEndIndex = uint32_t(dictEnd - dictBase);
            dictDelta = prefixIndex - dictEndIndex;
            dictLowMapped = dict->window.prefixIndex + dictDelta;
        }
    }

    VORN_FORCE_INLINE uint32_t indexOf(const uint8_t* p) const noexcept { return uint32_t(p - base); }

    // Length of the repeat match with distance `offset` at p (which lies in the prefix, before
    // the block's last 4 bytes), 0 when the offset is unusable here or fewer than 4 bytes match.
    VORN_FORCE_INLINE size_t repeatLength(const uint8_t* p, uint32_t offset) const noexcept {
        if constexpr (kMode == dictModeNone) {
            // Offsets beyond the prefix were disabled (set to 0) at the block start.
            if (offset == 0 || readLE32(p - offset) != readLE32(p)) return 0;
            return 4 + countMatch(p + 4, p + 4 - offset, iend);
        } else {
            const uint32_t idx = indexOf(p);
            const uint32_t repIndex = idx - offset;
            // The 4 compared bytes must not straddle the end of the older segment.
            if (uint32_t(prefixIndex - 1 - repIndex) < 3) return 0;
            const uint8_t* repMatch;
            const uint8_t* repEnd;
            if constexpr (kMode == dictModeExternal) {
                // repIndex above lowIndex; the unsigned form also rejects an offset larger than
                // the index itself, which would wrap around to a huge index.
                if (uint32_t(repIndex - lowIndex - 1) >= uint32_t(idx - lowIndex - 1)) return 0;
                const bool older = repIndex < prefixIndex;
                repMatch = (older ? extBase : base) + repIndex;
                repEnd = older ? extEnd : iend;
            } else {
                // The repeat position must lie inside the dictionary's content or the prefix
                // (an offset reaching before the dictionary would read outside its buffer).
                if (uint32_t(repIndex - dictLowMapped) >= uint32_t(idx - dictLowMapped)) return 0;
                const bool older = repIndex < prefixIndex;
                repMatch = older ? dictBase + (repIndex - dictDelta) : base + repIndex;
                repEnd = older ? dictEnd : iend;
            }
            if (readLE32(repMatch) != readLE32(p)) return 0;
            return 4 + countMatchTwoSegments(p + 4, repMatch + 4, iend, repEnd, prefixStart);
        }
    }

    // Extends a match at *start with distance `distance` backwards over equal bytes, never before
    // anchor and never before the start of the segment the match lies in.
    VORN_FORCE_INLINE void extendBackwards(const uint8_t*& start, size_t& length, const uint8_t* anchor,
                                           uint32_t distance) const noexcept {
        if constexpr (kMode == dictModeNone) {
            while (start > anchor && start - distance > prefixStart && start[-1] == start[-1 - ptrdiff_t(distance)]) {
                --start;
                ++length;
            }
        } else {
            const uint32_t matchIndex = indexOf(start) - distance;
            const uint8_t* match;
            const uint8_t* matchFloor;
            if (matchIndex < prefixIndex) {
                if constexpr (kMode == dictModeExternal) {
                    match = extBase + matchIndex;
                    matchFloor = extStart;
                } else {
                    match = dictBase + (matchIndex - dictDelta);
                    matchFloor = dictStart;
                }
            } else {
                match = base + matchIndex;
                matchFloor = prefixStart;
            }
            while (start > anchor && match > matchFloor && start[-1] == match[-1]) {
                --start;
                --match;
                ++length;
            }
        }
    }
};

// ---- Hash chains ----

template <unsigned kWidth>
VORN_FORCE_INLINE void insertChain(MatchFinderState& ms, uint32_t target) noexcept {
    const uint8_t* const base = ms.window.indexBase;
    uint32_t* const hashTable = ms.primaryTable;
    uint32_t* const chain = ms.secondaryTable;
    const unsigned hashLog = ms.params.hashLog;
    const uint32_t linkMask = (uint32_t(1) << ms.params.chainLog) - 1;
    for (uint32_t i = ms.nextToInsert; i < target; ++i) {
        const size_t h = hashBytes<kWidth>(base + i, hashLog);
        chain[i & linkMask] = hashTable[h];
        hashTable[h] = i;
    }
    ms.nextToInsert = target;
}

template <unsigned kWidth, DictMode kMode>
class ChainFinder {
public:
    ChainFinder(MatchFinderState& ms, const BlockWindow<kMode>& w) noexcept
        : ms_(ms),
          w_(w),
          hashTable_(ms.primaryTable),
          chain_(ms.secondaryTable),
          hashLog_(ms.params.hashLog),
          chainSize_(uint32_t(1) << ms.params.chainLog),
          maxDistance_(uint32_t(1) << ms.params.windowLog),
          attempts_(uint32_t(1) << ms.params.searchLog),
          loadedDictionary_(ms.dictEndIndex != 0) {}

    // Best match at ip: its length (3 when none of 4 bytes or more) and offset code.
    VORN_FORCE_INLINE size_t find(const uint8_t* ip, uint32_t& offsetCode) noexcept {
        offsetCode = kNoOffset;
        const uint8_t* const base = w_.base;
        const uint8_t* const iend = w_.iend;
        const uint32_t current = w_.indexOf(ip);
        const uint32_t lowIndex = w_.lowIndex;
        const uint32_t searchFloor =
            loadedDictionary_ ? lowIndex : (current - lowIndex > maxDistance_ ? current - maxDistance_ : lowIndex);
        const uint32_t chainFloor = current > chainSize_ ? current - chainSize_ : 0;
        const uint32_t linkMask = chainSize_ - 1;
        uint32_t attempts = attempts_;
        size_t best = 3;

        insertChain<kWidth>(ms_, current);
        uint32_t m = hashTable_[hashBytes<kWidth>(ip, hashLog_)];

        while (m > searchFloor && attempts > 0) {
            size_t length = 0;
            if (kMode != dictModeExternal || m >= w_.prefixIndex) {
                const uint8_t* const match = base + m;
                if (match[best] == ip[best]) length = countMatch(ip, match, iend);
            } else {
                // Inserted positions always lie at least 8 bytes before the end of their segment.
                const uint8_t* const match = w_.extBase + m;
                if (readLE32(match) == readLE32(ip))
                    length = 4 + countMatchTwoSegments(ip + 4, match + 4, iend, w_.extEnd, w_.prefixStart);
            }
            if (length > best) {
                best = length;
                offsetCode = current - m + 2;
                if (ip + length == iend) return best;  // nothing can be longer
            }
            if (m <= chainFloor) break;
            m = chain_[m & linkMask];
            --attempts;
        }

        if constexpr (kMode == dictModeAttached) {
            const MatchFinderState& d = *w_.dict;
            const uint32_t dictSize = w_.dictEndIndex;
            const uint32_t dictChainSize = uint32_t(1) << d.params.chainLog;
            const uint32_t dictChainMask = dictChainSize - 1;
            const uint32_t dictChainFloor = dictSize > dictChainSize ? dictSize - dictChainSize : 0;
            const uint32_t dictLowest = d.window.prefixIndex;
            m = d.primaryTable[hashBytes<kWidth>(ip, d.params.hashLog)];
            while (m > dictLowest && attempts > 0) {
                size_t length = 0;
                const uint8_t* const match = w_.dictBase + m;
                if (readLE32(match) == readLE32(ip))
                    length = 4 + countMatchTwoSegments(ip + 4, match + 4, iend, w_.dictEnd, w_.prefixStart);
                if (length > best) {
                    best = length;
                    offsetCode = current - (m + w_.dictDelta) + 2;
                    if (ip + length == iend) break;
                }
                if (m <= dictChainFloor) break;
                m = d.secondaryTable[m & dictChainMask];
                --attempts;
            }
        }
        return best;
    }

private:
    MatchFinderState& ms_;
    const BlockWindow<kMode>& w_;
    uint32_t* const hashTable_;
    const uint32_t* const chain_;
    const unsigned hashLog_;
    const uint32_t chainSize_;
    const uint32_t maxDistance_;
    const uint32_t attempts_;
    const bool loadedDictionary_;
};

// ---- Binary tree with deferred sorting ----

// Whether the offset code `candidateCode` with length `length` replaces the best (bestLength,
// bestCode): 4 bits of gain per byte must outweigh the extra bits of the farther offset.
VORN_FORCE_INLINE bool treeGainWins(size_t length, size_t bestLength, uint32_t candidateCode,
                                    uint32_t bestCode) noexcept {
    return 4 * int(length - bestLength) > int(highBit32(candidateCode - 1)) - int(highBit32(bestCode + 1));
}

template <unsigned kWidth, DictMode kMode>
class TreeFinder {
public:
    TreeFinder(MatchFinderState& ms, const BlockWindow<kMode>& w) noexcept
        : ms_(ms),
          w_(w),
          hashTable_(ms.primaryTable),
          tree_(ms.secondaryTable),
          hashLog_(ms.params.hashLog),
          treeMask_((uint32_t(1) << (ms.params.chainLog - 1)) - 1),
          maxDistance_(uint32_t(1) << ms.params.windowLog),
          budget_(uint32_t(1) << ms.params.searchLog) {}

    VORN_FORCE_INLINE size_t find(const uint8_t* ip, uint32_t& offsetCode) noexcept {
        offsetCode = kNoOffset;
        const uint8_t* const base = w_.base;
        if (ip < base + ms_.nextToInsert) return 0;  // skipped area (covered by a long match)
        const uint32_t current = w_.indexOf(ip);

        // 1. Deferred insertion: pending positions become unsorted entries of their buckets.
        for (uint32_t i = ms_.nextToInsert; i < current; ++i) {
            const size_t h = hashBytes<kWidth>(base + i, hashLog_);
            uint32_t* const cell = tree_ + 2 * (i & treeMask_);
            cell[0] = hashTable_[h];
            cell[1] = kUnsortedMark;
            hashTable_[h] = i;
        }
        ms_.nextToInsert = current;

        // 2. Bounds and budgets.
        const uint32_t reachLow = lowestMatchIndex(ms_, current);
        const uint32_t treeLow = treeMask_ < current ? current - treeMask_ : 0;
        const uint32_t sortFloor = treeLow > reachLow ? treeLow : reachLow;
        uint32_t compares = budget_;
        uint32_t candidates = budget_;
        const size_t h = hashBytes<kWidth>(ip, hashLog_);

        // 3. Walk the unsorted head of the bucket, turning the marks into a reversed list.
        uint32_t m = hashTable_[h];
        uint32_t previous = 0;
        while (m > sortFloor && tree_[2 * (m & treeMask_) + 1] == kUnsortedMark && candidates > 1) {
            uint32_t* const cell = tree_ + 2 * (m & treeMask_);
            cell[1] = previous;
            previous = m;
            m = cell[0];
            --candidates;
        }
        // The budget ran out on a still unsorted entry: drop its links rather than sort it.
        if (m > sortFloor && tree_[2 * (m & treeMask_) + 1] == kUnsortedMark) {
            uint32_t* const cell = tree_ + 2 * (m & treeMask_);
            cell[0] = cell[1] = 0;
        }

        // 4. Sort the stacked entries into the tree, oldest first.
        for (uint32_t c = previous; c != 0;) {
            const uint32_t next = tree_[2 * (c & treeMask_) + 1];
            insertStacked(c, candidates, sortFloor);
            c = next;
            ++candidates;
        }

        // 5. Search the tree for ip and insert ip at its root.
        size_t commonSmaller = 0, commonLarger = 0;
        uint32_t* smallerPtr = tree_ + 2 * (current & treeMask_);
        uint32_t* largerPtr = smallerPtr + 1;
        uint32_t dummy;
        uint32_t matchEnd = current + 9;
        size_t best = 0;
        bool reachedEnd = false;
        m = hashTable_[h];
        hashTable_[h] = current;

        while (compares > 0 && m > reachLow) {
            --compares;
            uint32_t* const next = tree_ + 2 * (m & treeMask_);
            size_t length = minOf(commonSmaller, commonLarger);
            length += countFrom(ip + length, m + uint32_t(length), w_.iend);
            if (length > best) {
                if (length > matchEnd - m) matchEnd = m + uint32_t(length);
                if (treeGainWins(length, best, current - m + 2, offsetCode)) {
                    best = length;
                    offsetCode = current - m + 2;
                }
                if (ip + length == w_.iend) {  // no following byte tells which side it belongs to
                    reachedEnd = true;
                    break;
                }
            }
            if (byteAt(m + uint32_t(length)) < ip[length]) {
                *smallerPtr = m;
                commonSmaller = length;
                if (m <= treeLow) { smallerPtr = &dummy; break; }
                smallerPtr = next + 1;
                m = next[1];
            } else {
                *largerPtr = m;
                commonLarger = length;
                if (m <= treeLow) { largerPtr = &dummy; break; }
                largerPtr = next;
                m = next[0];
            }
        }
        *smallerPtr = *largerPtr = 0;

        // 6. The attached dictionary's tree, read-only, with what is left of the budget.
        if constexpr (kMode == dictModeAttached) {
            if (!reachedEnd && compares > 0) searchDictionary(ip, current, compares, best, offsetCode);
        }
        ms_.nextToInsert = matchEnd - 8;
        return best;
    }

private:
    // Byte of index i of this window (external segment below prefixIndex in dictModeExternal).
    VORN_FORCE_INLINE uint8_t byteAt(uint32_t i) const noexcept {
        if constexpr (kMode == dictModeExternal) {
            if (i < w_.prefixIndex) return w_.extBase[i];
        }
        return w_.base[i];
    }

    // Bytes equal between p and the window's content from index i on, up to limit on p's side;
    // an external candidate continues into the prefix at the external segment's end.
    VORN_FORCE_INLINE size_t countFrom(const uint8_t* p, uint32_t i, const uint8_t* limit) const noexcept {
        if constexpr (kMode == dictModeExternal) {
            if (i < w_.prefixIndex)
                return countMatchTwoSegments(p, w_.extBase + i, limit, w_.extEnd, w_.prefixStart);
        }
        return countMatch(p, w_.base + i, limit);
    }

    // Sorts the stacked entry c into the tree below it: walks from c's older bucket link like the
    // search, within `compares` comparisons, never below the position's own reach, and stops at
    // links not above lowBound. Equal strings up to the end of the readable data end the walk, so
    // the tree never holds an order that was guessed.
    void insertStacked(uint32_t c, uint32_t compares, uint32_t lowBound) noexcept {
        const bool older = kMode == dictModeExternal && c < w_.prefixIndex;
        const uint8_t* const cp = older ? w_.extBase + c : w_.base + c;
        const uint8_t* const cend = older ? w_.extEnd : w_.iend;
        uint32_t* smallerPtr = tree_ + 2 * (c & treeMask_);
        uint32_t* largerPtr = smallerPtr + 1;
        uint32_t m = *smallerPtr;
        uint32_t dummy;
        const uint32_t lowIndex = w_.lowIndex;
        const uint32_t reachLow = c - lowIndex > maxDistance_ ? c - maxDistance_ : lowIndex;
        size_t commonSmaller = 0, commonLarger = 0;

        while (compares > 0 && m > reachLow) {
            --compares;
            uint32_t* const next = tree_ + 2 * (m & treeMask_);
            size_t length = minOf(commonSmaller, commonLarger);
            if (older) {
                // Both in the external segment: counting stops at its end.
                length += countMatch(cp + length, w_.extBase + m + length, cend);
            } else {
                length += countFrom(cp + length, m + uint32_t(length), cend);
            }
            if (cp + length == cend) break;
            if (byteAt(m + uint32_t(length)) < cp[length]) {
                *smallerPtr = m;
                commonSmaller = length;
                if (m <= lowBound) { smallerPtr = &dummy; break; }
                smallerPtr = next + 1;
                m = next[1];
            } else {
                *largerPtr = m;
                commonLarger = length;
                if (m <= lowBound) { largerPtr = &dummy; break; }
                largerPtr = next;
                m = next[0];
            }
        }
        *smallerPtr = *largerPtr = 0;
    }

    // Walks the attached dictionary's (sorted, read-only) tree for ip.
    void searchDictionary(const uint8_t* ip, uint32_t current, uint32_t compares, size_t& best,
                          uint32_t& offsetCode) const noexcept {
        const MatchFinderState& d = *w_.dict;
        const uint32_t* const dictTree = d.secondaryTable;
        const uint32_t dictTreeMask = (uint32_t(1) << (d.params.chainLog - 1)) - 1;
        const uint32_t dictHigh = w_.dictEndIndex;
        const uint32_t dictLow = d.window.lowIndex;
        const uint32_t delta = w_.lowIndex - dictHigh;
        const uint32_t dictTreeLow = dictTreeMask >= dictHigh - dictLow ? dictLow : dictHigh - dictTreeMask;
        const uint8_t* const dictBase = w_.dictBase;
        const uint8_t* const iend = w_.iend;
        size_t commonSmaller = 0, commonLarger = 0;
        uint32_t m = d.primaryTable[hashBytes<kWidth>(ip, d.params.hashLog)];

        while (compares > 0 && m > dictLow) {
            --compares;
            const uint32_t* const next = dictTree + 2 * (m & dictTreeMask);
            size_t length = minOf(commonSmaller, commonLarger);
            const uint32_t at = m + uint32_t(length);
            // Past the dictionary's end its content continues with this window's prefix.
            length += at < dictHigh
                          ? countMatchTwoSegments(ip + length, dictBase + at, iend, w_.dictEnd, w_.prefixStart)
                          : countMatch(ip + length, w_.base + (at + delta), iend);
            if (length > best) {
                const uint32_t mapped = m + delta;
                if (treeGainWins(length, best, current - mapped + 2, offsetCode)) {
                    best = length;
                    offsetCode = current - mapped + 2;
                }
                if (ip + length == iend) break;
            }
            const uint32_t after = m + uint32_t(length);
            const uint8_t candidateByte = after < dictHigh ? dictBase[after] : w_.base[after + delta];
            if (candidateByte < ip[length]) {
                if (m <= dictTreeLow) break;
                commonSmaller = length;
                m = next[1];
            } else {
                if (m <= dictTreeLow) break;
                commonLarger = length;
                m = next[0];
            }
        }
    }

    MatchFinderState& ms_;
    const BlockWindow<kMode>& w_;
    uint32_t* const hashTable_;
    uint32_t* const tree_;
    const unsigned hashLog_;
    const uint32_t treeMask_;
    const uint32_t maxDistance_;
    const uint32_t budget_;
};

// ---- The parsing loop ----

enum class SearchMethod { chain, tree };

template <SearchMethod kMethod, unsigned kWidth, DictMode kMode>
struct FinderFor {
    using type = ChainFinder<kWidth, kMode>;
};
template <unsigned kWidth, DictMode kMode>
struct FinderFor<SearchMethod::tree, kWidth, kMode> {
    using type = TreeFinder<kWidth, kMode>;
};

template <SearchMethod kMethod, unsigned kDepth, DictMode kMode, unsigned kWidth>
size_t lazyParse(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                 size_t srcSize) noexcept {
    static_assert(kDepth <= 2, "depth 0, 1 or 2");
    const uint8_t* const istart = static_cast<const uint8_t*>(src);
    const uint8_t* const iend = istart + srcSize;
    const uint8_t* const inputLimit = srcSize > kTailBytes ? iend - kTailBytes : istart;
    const uint8_t* ip = istart;
    const uint8_t* anchor = istart;

    const BlockWindow<kMode> w(ms, iend);
    typename FinderFor<kMethod, kWidth, kMode>::type finder(ms, w);

    uint32_t offset1 = rep[0], offset2 = rep[1], saved = 0;

    // 1. A block starting the window's content has nothing before its first byte.
    if constexpr (kMode == dictModeAttached) {
        ip += (ip == w.prefixStart && w.dictEnd == w.dictStart) ? 1 : 0;
    } else {
        ip += ip == w.prefixStart ? 1 : 0;
    }
    if constexpr (kMode == dictModeNone) {
        // Repeat offsets reaching before the prefix are disabled for this block.
        const uint32_t reach = uint32_t(ip - w.prefixStart);
        if (offset2 > reach) { saved = offset2; offset2 = 0; }
        if (offset1 > reach) { saved = offset1; offset1 = 0; }
    }

    while (ip < inputLimit) {
        size_t length = 0;
        uint32_t code = 0;  // 0: repeat offset1; otherwise distance + 2
        const uint8_t* start = ip + 1;

        // 2.1 Repeat offset one byte ahead; greedy takes it without searching.
        length = w.repeatLength(ip + 1, offset1);

        if (kDepth > 0 || length == 0) {
            // 2.2 Search at ip.
            {
                uint32_t found;
                const size_t foundLength = finder.find(ip, found);
                if (foundLength > length) {
                    length = foundLength;
                    start = ip;
                    code = found;
                }
            }
            // 2.3 Nothing: skip ahead, faster the longer the literal run already is.
            if (length < 4) {
                ip += ((ip - anchor) >> kSearchStrength) + 1;
                continue;
            }
            // 2.4 Look one or two positions further for a better match.
            if constexpr (kDepth >= 1) {
                while (ip < inputLimit) {
                    ++ip;
                    if (kMode == dictModeAttached || code != 0) {
                        const size_t r = w.repeatLength(ip, offset1);
                        if (r >= 4 && int(3 * r) > int(3 * length) - int(highBit32(code + 1)) + 1) {
                            length = r;
                            code = 0;
                            start = ip;
                        }
                    }
                    {
                        uint32_t c2;
                        const size_t m2 = finder.find(ip, c2);
                        if (m2 >= 4 && int(4 * m2) - int(highBit32(c2 + 1)) >
                                           int(4 * length) - int(highBit32(code + 1)) + 4) {
                            length = m2;
                            code = c2;
                            start = ip;
                            continue;
                        }
                    }
                    if constexpr (kDepth == 2) {
                        if (ip < inputLimit) {
                            ++ip;
                            if (kMode == dictModeAttached || code != 0) {
                                const size_t r = w.repeatLength(ip, offset1);
                                if (r >= 4 && int(4 * r) > int(4 * length) - int(highBit32(code + 1)) + 1) {
                                    length = r;
                                    code = 0;
                                    start = ip;
                                }
                            }
                            uint32_t c2;
                            const size_t m2 = finder.find(ip, c2);
                            if (m2 >= 4 && int(4 * m2) - int(highBit32(c2 + 1)) >
                                               int(4 * length) - int(highBit32(code + 1)) + 7) {
                                length = m2;
                                code = c2;
                                start = ip;
                                continue;
                            }
                        }
                    }
                    break;
                }
            }
            // 2.5 An explicit offset: extend backwards, push it onto the repeat offsets.
            if (code != 0) {
                w.extendBackwards(start, length, anchor, code - 2);
                offset2 = offset1;
                offset1 = code - 2;
            }
        }

        storeSequence(store, size_t(start - anchor), anchor, iend, code, length - kMinMatchLength);
        ip = anchor = start + length;

        // 2.6 Immediate repeats of the second offset (literal length 0, code 0 swaps the two).
        while (ip <= inputLimit) {
            const size_t r = w.repeatLength(ip, offset2);
            if (r == 0) break;
            const uint32_t t = offset2;
            offset2 = offset1;
            offset1 = t;
            storeSequence(store, 0, anchor, iend, 0, r - kMinMatchLength);
            ip = anchor = ip + r;
        }
    }

    // 3. Repeat offsets for the next block (disabled ones come back as the saved offset).
    if constexpr (kMode == dictModeNone) {
        rep[0] = offset1 ? offset1 : saved;
        rep[1] = offset2 ? offset2 : saved;
    } else {
        rep[0] = offset1;
        rep[1] = offset2;
    }
    return size_t(iend - anchor);
}

template <SearchMethod kMethod, unsigned kDepth, DictMode kMode>
size_t lazyByWidth(MatchFinderState& ms, SequenceStore& store, uint32_t rep[3], const void* src,
                   size_t srcSize) noexcept {
    switch (widthFor(ms.params.minMatch)) {
        case 5: return lazyParse<kMethod, kDepth, kMode, 5>(ms, store, rep, src, srcSize);
        case 6: return lazyParse<kMethod, kDepth, kMode, 6>(ms, store, rep, src, srcSize);
        default: return lazyParse<kMethod, kDepth, kMode, 4>(ms, store, rep, src, srcSize);
    }
}

template <template <unsigned, DictMode> class Finder, DictMode kMode>
size_t searchOnce(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, uint32_t* offsetCode) noexcept {
    const BlockWindow<kMode> w(ms, blockEnd);
    uint32_t code = kNoOffset;
    size_t length;
    switch (widthFor(ms.params.minMatch)) {
        case 5: length = Finder<5, kMode>(ms, w).find(ip, code); break;
        case 6: length = Finder<6, kMode>(ms, w).find(ip, code); break;
        default: length = Finder<4, kMode>(ms, w).find(ip, code); break;
    }
    *offsetCode = code;
    return length;
}

template <template <unsigned, DictMode> class Finder>
size_t searchOnceByMode(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, DictMode mode,
                        uint32_t* offsetCode) noexcept {
    switch (mode) {
        case dictModeExternal: return searchOnce<Finder, dictModeExternal>(ms, ip, blockEnd, offsetCode);
        case dictModeAttached: return searchOnce<Finder, dictModeAttached>(ms, ip, blockEnd, offsetCode);
        default: return searchOnce<Finder, dictModeNone>(ms, ip, blockEnd, offsetCode);
    }
}

}  // namespace

#define VORN_LAZY_ENTRY(name, method, depth, mode)                                                        \
    VORN_BLOCK_COMPRESSOR(name) { return lazyByWidth<SearchMethod::method, depth, mode>(ms, store, rep, src, srcSize); }

VORN_LAZY_ENTRY(compressBlockGreedy, chain, 0, dictModeNone)
VORN_LAZY_ENTRY(compressBlockGreedyExternal, chain, 0, dictModeExternal)
VORN_LAZY_ENTRY(compressBlockGreedyAttached, chain, 0, dictModeAttached)
VORN_LAZY_ENTRY(compressBlockLazy, chain, 1, dictModeNone)
VORN_LAZY_ENTRY(compressBlockLazyExternal, chain, 1, dictModeExternal)
VORN_LAZY_ENTRY(compressBlockLazyAttached, chain, 1, dictModeAttached)
VORN_LAZY_ENTRY(compressBlockLazy2, chain, 2, dictModeNone)
VORN_LAZY_ENTRY(compressBlockLazy2External, chain, 2, dictModeExternal)
VORN_LAZY_ENTRY(compressBlockLazy2Attached, chain, 2, dictModeAttached)
VORN_LAZY_ENTRY(compressBlockTreeLazy2, tree, 2, dictModeNone)
VORN_LAZY_ENTRY(compressBlockTreeLazy2External, tree, 2, dictModeExternal)
VORN_LAZY_ENTRY(compressBlockTreeLazy2Attached, tree, 2, dictModeAttached)

#undef VORN_LAZY_ENTRY

void insertChainUpTo(MatchFinderState& ms, const uint8_t* p) noexcept {
    const uint32_t target = windowIndexOf(ms.window, p);
    switch (widthFor(ms.params.minMatch)) {
        case 5: insertChain<5>(ms, target); break;
        case 6: insertChain<6>(ms, target); break;
        default: insertChain<4>(ms, target); break;
    }
}

size_t lazyChainSearch(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, DictMode mode,
                       uint32_t* offsetCode) noexcept {
    return searchOnceByMode<ChainFinder>(ms, ip, blockEnd, mode, offsetCode);
}

size_t lazyTreeSearch(MatchFinderState& ms, const uint8_t* ip, const uint8_t* blockEnd, DictMode mode,
                      uint32_t* offsetCode) noexcept {
    return searchOnceByMode<TreeFinder>(ms, ip, blockEnd, mode, offsetCode);
}

}  // namespace vorn
