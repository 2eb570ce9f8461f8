// match_state.h - the match finders' shared state: window of 32-bit indices, search tables, hashes.
//
// Window and indices
// ------------------
// Every byte given to the window has a 32-bit index; tables store indices, never pointers. The
// window has at most two segments:
//   prefix    [prefixIndex, index of inputEnd)  addressed as indexBase + index
//   external  [lowIndex, prefixIndex)           addressed as extIndexBase + index
// The external segment exists exactly when lowIndex < prefixIndex; it is the previous contiguous
// input after the caller switched to a buffer that does not follow it. Index 0 is never a real
// position (a fresh window starts at 1), so a table cell holding 0 is empty and every candidate
// test compares strictly against a lower bound.
//
// Indices grow without bound across blocks and frames; overflowCorrection rebases them (and every
// table cell) before they can approach 2^32, keeping the low cycleLog bits of each index so that
// the chain and tree masks still see every position within reach at the same slot.
//
// Hot paths (hashes, match counting) are force-inlined here; the hash width is a template
// parameter so strategies instantiate one loop per width without run-time tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "common/mem.h"
#include "vorn.h"

namespace vorn {

struct SearchWindow {
    const uint8_t* inputEnd;      // one past the last byte given to the window
    const uint8_t* indexBase;     // prefix: index = address - indexBase
    const uint8_t* extIndexBase;  // external segment: index = address - extIndexBase
    uint32_t prefixIndex;         // index of the first byte of the prefix
    uint32_t lowIndex;            // lowest index still inside the window
};

// ---- Optimal parser records (used by the tree-optimal strategies, kept in the match state) ----

struct MatchCandidate {
    uint32_t offsetCode;  // 0..2 repeat codes, otherwise distance + 2
    uint32_t length;
};

struct PathNode {
    int32_t price;
    uint32_t offsetCode;
    uint32_t matchLength;       // 0: reached by a literal
    uint32_t literalLength;
    uint32_t repeatOffsets[3];  // in force after this node
};

inline constexpr unsigned kOptimalNodes = 4097;  // candidates[] and path[] length

// The optimal parser's statistics and scratch; the arrays exist (point into the workspace) only
// when strategy >= 7. litLenTotal == 0 marks statistics not yet initialised for this frame.
struct PriceStatistics {
    uint32_t* literalStats;    // [256]
    uint32_t* litLenStats;     // [36]
    uint32_t* matchLenStats;   // [53]
    uint32_t* offCodeStats;    // [32]
    MatchCandidate* candidates;  // [kOptimalNodes]
    PathNode* path;              // [kOptimalNodes]
    uint32_t literalTotal, litLenTotal, matchLenTotal, offCodeTotal;
    uint32_t literalTotalCost, litLenTotalCost, matchLenTotalCost, offCodeTotalCost;
    uint32_t priceMode;           // 0 dynamic, 1 predefined
    const void* entropySource;    // the previous block's (or dictionary's) entropy state, read-only
    uint32_t literalsMode;        // literalCompressionMode; 2 = literals stored raw
};

// The state shared by all strategies; outlives a block (tables, window, nextToInsert, stats).
struct MatchFinderState {
    SearchWindow window;
    uint32_t dictEndIndex;     // one past a dictionary loaded into this window; 0 = none/invalidated
    uint32_t nextToInsert;     // first index not yet inserted into the search tables
    uint32_t tripletHashLog;   // log2 of tripletTable cells; 0 = no triplet table
    uint32_t* primaryTable;    // 2^hashLog cells
    uint32_t* tripletTable;    // 2^tripletHashLog cells (minMatch 3 in a compression context)
    uint32_t* secondaryTable;  // 2^chainLog cells; absent (nullptr) for strategyFast
    PriceStatistics stats;
    const MatchFinderState* attachedDict;  // digested dictionary's state, searched read-only
    VORN_LevelParams params;
};

// The unsorted mark of a freshly inserted tree-lazy position (second tree cell).
inline constexpr uint32_t kUnsortedMark = 1;
// Indices above this (of the end of data about to be added) trigger overflowCorrection.
inline constexpr uint32_t kIndexCorrectionThreshold = 0xA0000000u;
// Largest dictionary chunk between two overflow checks.
inline constexpr size_t kDictionaryChunkMax = 0x5FFFFFFF;
// Window end index beyond which a frame reset restarts the indices from 1.
inline constexpr uint32_t kIndexRestartThreshold = 0x9F000000u;
// Catch-up limit of the insertion point before a block.
inline constexpr uint32_t kCatchUpLag = 384, kCatchUpKeep = 192;
// Smallest external segment worth keeping.
inline constexpr uint32_t kMinExternalSegment = 8;
// Largest triplet table log.
inline constexpr unsigned kTripletHashLogMax = 17;

// ---- Hashes ----
// Multiplicative hashes keeping the top `bits` bits of the product; bits 0 gives 0.
// Every strategy reads up to 8 bytes at a hashed position.

inline constexpr uint32_t kPrime3 = 0x35A7BD00u;  // low byte 0: the 4th byte drops out
inline constexpr uint32_t kPrime4 = 0x9E3779B1u;
inline constexpr uint64_t kPrime5 = 0xCF1BBCDCBB000000ull;
inline constexpr uint64_t kPrime6 = 0xCF1BBCDCBF9B0000ull;
inline constexpr uint64_t kPrime7 = 0xCF1BBCDCBFA56300ull;
inline constexpr uint64_t kPrime8 = 0xCF1BBCDCB7A56463ull;

VORN_FORCE_INLINE size_t hashTop32(uint32_t product, unsigned bits) noexcept {
    return size_t(uint64_t(product) >> (32 - bits));
}
VORN_FORCE_INLINE size_t hashTop64(uint64_t product, unsigned bits) noexcept {
    return size_t((product >> 1) >> (63 - bits));  // two shifts: bits 0 must give 0
}

VORN_FORCE_INLINE size_t hash3(const void* p, unsigned bits) noexcept { return hashTop32(readLE32(p) * kPrime3, bits); }
VORN_FORCE_INLINE size_t hash4(const void* p, unsigned bits) noexcept { return hashTop32(readLE32(p) * kPrime4, bits); }
VORN_FORCE_INLINE size_t hash5(const void* p, unsigned bits) noexcept { return hashTop64(readLE64(p) * kPrime5, bits); }
VORN_FORCE_INLINE size_t hash6(const void* p, unsigned bits) noexcept { return hashTop64(readLE64(p) * kPrime6, bits); }
VORN_FORCE_INLINE size_t hash7(const void* p, unsigned bits) noexcept { return hashTop64(readLE64(p) * kPrime7, bits); }
VORN_FORCE_INLINE size_t hash8(const void* p, unsigned bits) noexcept { return hashTop64(readLE64(p) * kPrime8, bits); }

// Hash of kWidth bytes, chosen at compile time: 3..8 use their own function; other widths use hash4.
template <unsigned kWidth>
VORN_FORCE_INLINE size_t hashBytes(const void* p, unsigned bits) noexcept {
    if constexpr (kWidth == 3) return hash3(p, bits);
    else if constexpr (kWidth == 5) return hash5(p, bits);
    else if constexpr (kWidth == 6) return hash6(p, bits);
    else if constexpr (kWidth == 7) return hash7(p, bits);
    else if constexpr (kWidth == 8) return hash8(p, bits);
    else return hash4(p, bits);
}

// The generic form with the length chosen at run time: 5, 6, 7 and 8 use their own function,
// every other value uses hash4.
VORN_FORCE_INLINE size_t hashPosition(const void* p, unsigned bits, unsigned length) noexcept {
    switch (length) {
        case 5: return hash5(p, bits);
        case 6: return hash6(p, bits);
        case 7: return hash7(p, bits);
        case 8: return hash8(p, bits);
        default: return hash4(p, bits);
    }
}

// ---- Match counting ----

// Number of leading bytes equal between p and candidate, never reading at or beyond limit on the
// p side (candidate lies before p or in another buffer at least as long as limit - p).
VORN_FORCE_INLINE size_t countMatch(const uint8_t* p, const uint8_t* candidate, const uint8_t* limit) noexcept {
    const uint8_t* const start = p;
    if (limit - p >= ptrdiff_t(sizeof(size_t))) {
        const uint8_t* const lastWord = limit - (sizeof(size_t) - 1);
        do {
            const size_t diff = readLEWord(candidate) ^ readLEWord(p);
            if (diff) return size_t(p - start) + (lowBit64(diff) >> 3);
            p += sizeof(size_t);
            candidate += sizeof(size_t);
        } while (p < lastWord);
    }
    if (limit - p >= 4 && readLE32(candidate) == readLE32(p)) { p += 4; candidate += 4; }
    if (limit - p >= 2 && readLE16(candidate) == readLE16(p)) { p += 2; candidate += 2; }
    if (p < limit && *candidate == *p) ++p;
    return size_t(p - start);
}

// As countMatch, for a candidate that may lie in the external segment: when the match runs to the
// candidate segment's end (candidateSegmentEnd), counting continues with prefixBegin as the next
// candidate byte. For a candidate in the prefix pass the block end as candidateSegmentEnd.
VORN_FORCE_INLINE size_t countMatchTwoSegments(const uint8_t* p, const uint8_t* candidate, const uint8_t* limit,
                                               const uint8_t* candidateSegmentEnd,
                                               const uint8_t* prefixBegin) noexcept {
    const size_t segmentLeft = size_t(candidateSegmentEnd - candidate);
    const uint8_t* const end = size_t(limit - p) < segmentLeft ? limit : p + segmentLeft;
    const size_t n = countMatch(p, candidate, end);
    if (candidate + n != candidateSegmentEnd) return n;
    return n + countMatch(p + n, prefixBegin, limit);
}

// ---- Window ----

VORN_FORCE_INLINE uint32_t windowEndIndex(const SearchWindow& w) noexcept { return uint32_t(w.inputEnd - w.indexBase); }
VORN_FORCE_INLINE bool windowHasExternalSegment(const SearchWindow& w) noexcept { return w.lowIndex < w.prefixIndex; }
// Index of an address in the prefix.
VORN_FORCE_INLINE uint32_t windowIndexOf(const SearchWindow& w, const void* p) noexcept {
    return uint32_t(static_cast<const uint8_t*>(p) - w.indexBase);
}

// A fresh window whose next byte will have index 1 (workspace just allocated, or indices grown
// past kIndexRestartThreshold).
void windowInit(SearchWindow& w) noexcept;

// Empties the window at its current end: lowIndex and prefixIndex move to the end index, so
// indices continue upward from the previous frame.
void windowClear(SearchWindow& w) noexcept;

// Frame reset of the match state (tables are not touched; see matchStateZeroTables): the window
// is emptied at its end (windowClear) or, with restartIndices, restarted so the next byte has
// index 1 (windowInit); nextToInsert = the window's end index; no dictionary, loaded or attached;
// the optimal parser's statistics are marked for rebuilding (litLenTotal = 0).
void matchStateReset(MatchFinderState& ms, bool restartIndices) noexcept;

// Gives n bytes at src to the window. Returns true when src followed the previous input
// (contiguous); false when a new prefix began, in which case the old prefix became the external
// segment (or was dropped when shorter than 8 bytes) and the caller sets nextToInsert =
// prefixIndex (matchStateWindowUpdate does that). New input overlapping the external segment
// raises lowIndex past the overwritten part.
bool windowUpdate(SearchWindow& w, const void* src, size_t n) noexcept;

// windowUpdate on the match state's window plus the nextToInsert reset of a new prefix.
bool matchStateWindowUpdate(MatchFinderState& ms, const void* src, size_t n) noexcept;

// Lowest index a match ending the block at blockEndIndex may reference: lowIndex when a dictionary
// is loaded in this window (dictEndIndex != 0), else bounded by 2^windowLog from the block end.
VORN_FORCE_INLINE uint32_t lowestMatchIndex(const MatchFinderState& ms, uint32_t blockEndIndex) noexcept {
    const uint32_t maxDistance = uint32_t(1) << ms.params.windowLog;
    const uint32_t lowIndex = ms.window.lowIndex;
    if (ms.dictEndIndex != 0) return lowIndex;
    return blockEndIndex - lowIndex > maxDistance ? blockEndIndex - maxDistance : lowIndex;
}

// Before each block: drops a loaded or attached dictionary that has fallen out of the window
// (blockEndIndex > dictEndIndex + 2^windowLog), then raises nextToInsert to lowIndex.
void enforceDictionaryValidity(MatchFinderState& ms, uint32_t blockEndIndex) noexcept;

// Before running a block compressor on a block starting at index `current`: keeps the insertion
// point at most 192 positions before the block after a long uninserted stretch (lag > 384).
VORN_FORCE_INLINE void limitCatchUp(MatchFinderState& ms, uint32_t current) noexcept {
    if (current > ms.nextToInsert + kCatchUpLag) {
        const uint32_t lag = current - ms.nextToInsert - kCatchUpLag;
        ms.nextToInsert = current - (lag < kCatchUpKeep ? lag : kCatchUpKeep);
    }
}

// The threshold needsOverflowCorrection compares with: kIndexCorrectionThreshold, unless a test
// lowered it (setIndexCorrectionThresholdForTesting) so that ordinary-sized input crosses it
// many times. Read with a relaxed load, a plain load on the machines we build for.
extern std::atomic<uint32_t> indexCorrectionThreshold;

// Test hook: sets the correction threshold for every window (of every context and thread) until
// it is set again; pass kIndexCorrectionThreshold to restore it. Set only while no compression
// runs. A threshold below 2^windowLog plus a block never corrects (the rebase would not move
// indices down), so useful values lie a few windows above 2^windowLog.
void setIndexCorrectionThresholdForTesting(uint32_t threshold) noexcept;

// True when data ending at `end` would carry indices past the correction threshold.
VORN_FORCE_INLINE bool needsOverflowCorrection(const SearchWindow& w, const void* end) noexcept {
    return size_t(static_cast<const uint8_t*>(end) - w.indexBase) >
           indexCorrectionThreshold.load(std::memory_order_relaxed);
}

// Checked before each block and each dictionary chunk [src, end): when needed, rebases every index
// of the window and tables down by a correction that keeps the low cycleLog bits of the current
// index, zeroes cells older than the correction (tree-lazy unsorted marks stay 1), and drops any
// dictionary. Returns the correction applied (0 when nothing happened).
uint32_t overflowCorrection(MatchFinderState& ms, const void* src, const void* end) noexcept;

// Rebases a bare window by `correction` (indexBase and extIndexBase up, indices down); used by
// overflowCorrection and available for other windows sharing the input (long-distance matching).
void windowCorrect(SearchWindow& w, uint32_t correction) noexcept;

// ---- Table sizing (the compression context carves these out of its workspace) ----

// Cells of each table for the given parameters. forCCtx: the state belongs to a compression
// context (only those have a triplet table, when minMatch is 3).
VORN_FORCE_INLINE size_t primaryTableCells(const VORN_LevelParams& p) noexcept { return size_t(1) << p.hashLog; }
VORN_FORCE_INLINE size_t secondaryTableCells(const VORN_LevelParams& p) noexcept {
    return p.strategy == strategyFast ? 0 : size_t(1) << p.chainLog;
}
VORN_FORCE_INLINE unsigned tripletHashLogFor(const VORN_LevelParams& p, bool forCCtx) noexcept {
    if (!forCCtx || p.minMatch != 3) return 0;
    return p.windowLog < kTripletHashLogMax ? p.windowLog : kTripletHashLogMax;
}
VORN_FORCE_INLINE size_t tripletTableCells(const VORN_LevelParams& p, bool forCCtx) noexcept {
    const unsigned log = tripletHashLogFor(p, forCCtx);
    return log ? size_t(1) << log : 0;
}

// Bytes of the three search tables.
size_t matchStateTableBytes(const VORN_LevelParams& p, bool forCCtx) noexcept;
// Bytes of the optimal parser's arrays (0 below strategy 7).
size_t optimalStatsBytes(const VORN_LevelParams& p) noexcept;
// Total bytes matchStateBindTables consumes (tables + optimal arrays); a multiple of 8.
size_t matchStateWorkspaceBytes(const VORN_LevelParams& p, bool forCCtx) noexcept;

// Points the state's tables (and, for strategy >= 7, the statistics arrays) into `mem`, which must
// be 8-byte aligned and hold matchStateWorkspaceBytes(p, forCCtx) bytes; sets params and
// tripletHashLog. Does not zero anything. Returns the first byte after what it used.
uint8_t* matchStateBindTables(MatchFinderState& ms, const VORN_LevelParams& p, bool forCCtx, uint8_t* mem) noexcept;

// Zeroes the three search tables of the state.
void matchStateZeroTables(MatchFinderState& ms) noexcept;

}  // namespace vorn
