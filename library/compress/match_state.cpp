// match_state.cpp - window bookkeeping, dictionary validity, index overflow correction, table layout.
#include "match_state.h"

#include <cstring>

#include "sequence_store.h"

namespace vorn {

namespace {

// Base of a fresh window: its byte 1 is where the next input is said to begin, so that the first
// byte given to the window gets index 1. The array is never read.
const uint8_t kFreshWindowBase[2] = {0, 0};

// Keeps array offsets multiples of 8, so 1508 becomes 1512 while 1512 stays. The mask form works
// because 8 is a power of two.
constexpr size_t roundUp8(size_t n) noexcept { return (n + 7) & ~size_t(7); }

// Rebases every cell by `correction`; cells older than the correction become 0 (empty).
// With kKeepMark the tree-lazy unsorted mark 1 survives as 1.
template <bool kKeepMark>
void reduceTable(uint32_t* table, size_t cells, uint32_t correction) noexcept {
    for (size_t i = 0; i < cells; ++i) {
        const uint32_t v = table[i];
        // With a correction of 1000, cell 1500 becomes 500, while 1000 and 999 both become 0. The
        // comparison stops a small index from wrapping round to a huge one.
        uint32_t reduced = v < correction ? 0 : v - correction;
        // The mark is a state, not a position. Plain subtraction would turn it into 0 and the cell
        // would read as empty.
        if constexpr (kKeepMark) reduced = v == kUnsortedMark ? kUnsortedMark : reduced;
        table[i] = reduced;
    }
}

// An index moved down by the correction. Indices at or below it denote positions out of reach
// (at least a window behind the current one); they are raised to 1, the lowest real index, so a
// segment start never wraps around below 0.
constexpr uint32_t correctIndex(uint32_t index, uint32_t correction) noexcept {
    return index > correction ? index - correction : 1;
}

// The four counter arrays share one block in this order. matchStateBindTables repeats these
// lengths as offsets, so both places must change together.
constexpr size_t kStatsCounters = 256 + 36 + 53 + 32;

}  // namespace

std::atomic<uint32_t> indexCorrectionThreshold{kIndexCorrectionThreshold};

void setIndexCorrectionThresholdForTesting(uint32_t threshold) noexcept {
    indexCorrectionThreshold.store(threshold, std::memory_order_relaxed);
}

// inputEnd - indexBase is 1, equal to both indices, so prefix and external segment start empty.
// The first buffer then gets indexBase = src - 1 in windowUpdate, which gives its first byte index
// 1.
void windowInit(SearchWindow& w) noexcept {
    w.indexBase = kFreshWindowBase;
    w.extIndexBase = kFreshWindowBase;
    w.inputEnd = kFreshWindowBase + 1;
    w.prefixIndex = 1;
    w.lowIndex = 1;
}

// The bases and inputEnd stay, so input that follows directly in memory still counts as
// contiguous. Cells from earlier input now lie below lowIndex.
void windowClear(SearchWindow& w) noexcept {
    const uint32_t end = windowEndIndex(w);
    w.lowIndex = end;
    w.prefixIndex = end;
}

void matchStateReset(MatchFinderState& ms, bool restartIndices) noexcept {
    // After a restart, old cells can hold indices that new input will reach again, so the tables
    // must also be zeroed. Clearing avoids this because the indices keep rising.
    if (restartIndices) windowInit(ms.window);
    else windowClear(ms.window);
    ms.nextToInsert = windowEndIndex(ms.window);
    ms.dictEndIndex = 0;
    ms.attachedDict = nullptr;
    ms.stats.litLenTotal = 0;
}

bool windowUpdate(SearchWindow& w, const void* srcv, size_t n) noexcept {
    const uint8_t* const src = static_cast<const uint8_t*>(srcv);
    bool contiguous = true;
    if (src != w.inputEnd) {
        // A new prefix begins; the old one becomes the external segment.
        const size_t endIndex = size_t(w.inputEnd - w.indexBase);
        // The order matters, since each old prefix value is saved before it is replaced. With a
        // prefix of [1, 1001), the external segment becomes [1, 1001) on the old base, and src
        // gets index 1001 through indexBase = src - 1001. An earlier external segment is
        // forgotten.
        w.lowIndex = w.prefixIndex;
        w.prefixIndex = uint32_t(endIndex);
        w.extIndexBase = w.indexBase;
        w.indexBase = src - endIndex;
        if (w.prefixIndex - w.lowIndex < kMinExternalSegment) w.lowIndex = w.prefixIndex;  // too small to keep
        contiguous = false;
    }
    w.inputEnd = src + n;
    // New input over the external segment's memory overwrites it from the bottom up.
    const uintptr_t inBegin = reinterpret_cast<uintptr_t>(src);
    const uintptr_t inEnd = inBegin + n;
    const uintptr_t ext = reinterpret_cast<uintptr_t>(w.extIndexBase);
    // Addresses are compared as integers because the buffers may be unrelated. If the input ends
    // at external index 300 of [1, 1001), lowIndex becomes 300; if it ends beyond 1001, the
    // segment becomes empty. Bytes below an overlap in the middle are dropped too, as the segment
    // must stay one range.
    if (inEnd > ext + w.lowIndex && inBegin < ext + w.prefixIndex) {
        const uintptr_t highIndex = inEnd - ext;
        w.lowIndex = highIndex < w.prefixIndex ? uint32_t(highIndex) : w.prefixIndex;
    }
    return contiguous;
}

bool matchStateWindowUpdate(MatchFinderState& ms, const void* src, size_t n) noexcept {
    const bool contiguous = windowUpdate(ms.window, src, n);
    // Old positions not yet inserted are skipped, because indexBase no longer addresses them.
    if (!contiguous) ms.nextToInsert = ms.window.prefixIndex;
    return contiguous;
}

void enforceDictionaryValidity(MatchFinderState& ms, uint32_t blockEndIndex) noexcept {
    // 64-bit arithmetic keeps the sum below from wrapping. With windowLog 17 and dictEndIndex
    // 1001, the dictionary is dropped once the block end exceeds 132073.
    const uint64_t maxDistance = uint64_t(1) << ms.params.windowLog;
    if (uint64_t(blockEndIndex) > uint64_t(ms.dictEndIndex) + maxDistance) {
        ms.dictEndIndex = 0;
        ms.attachedDict = nullptr;
    }
    if (ms.nextToInsert < ms.window.lowIndex) ms.nextToInsert = ms.window.lowIndex;
}

// Bases rise by as much as indices fall, so base + index still gives the same address. inputEnd is
// an address and needs no change.
void windowCorrect(SearchWindow& w, uint32_t correction) noexcept {
    w.indexBase += correction;
    w.extIndexBase += correction;
    w.prefixIndex = correctIndex(w.prefixIndex, correction);
    w.lowIndex = correctIndex(w.lowIndex, correction);
}

uint32_t overflowCorrection(MatchFinderState& ms, const void* srcv, const void* end) noexcept {
    if (!needsOverflowCorrection(ms.window, end)) return 0;
    const VORN_LevelParams& p = ms.params;
    // A tree position takes two cells, so the tree's slots repeat after half as many positions as
    // a chain's.
    const unsigned cycleLog = p.strategy >= strategyTreeLazy2 ? p.chainLog - 1 : p.chainLog;
    const uint32_t cycleMask = (uint32_t(1) << cycleLog) - 1;
    const uint32_t maxDistance = uint32_t(1) << p.windowLog;
    const uint32_t current = uint32_t(static_cast<const uint8_t*>(srcv) - ms.window.indexBase);
    // For windowLog 17, cycleLog 16 and current 0xA0000123, newCurrent is 0x20123 and the
    // correction 0x9FFE0000. Its low 16 bits are zero, so slots do not move; this needs cycleLog
    // no larger than windowLog. Adding maxDistance keeps positions less than a window back above
    // index 0.
    const uint32_t newCurrent = (current & cycleMask) + maxDistance;
    if (current <= newCurrent) return 0;  // cannot happen with valid parameters; never rebase upward
    const uint32_t correction = current - newCurrent;

    windowCorrect(ms.window, correction);
    reduceTable<false>(ms.primaryTable, primaryTableCells(p), correction);
    if (p.strategy != strategyFast && ms.secondaryTable != nullptr) {
        // Only strategy 6 treats 1 as a mark; elsewhere it is an ordinary old index and is
        // cleared.
        if (p.strategy == strategyTreeLazy2) reduceTable<true>(ms.secondaryTable, secondaryTableCells(p), correction);
        else reduceTable<false>(ms.secondaryTable, secondaryTableCells(p), correction);
    }
    if (ms.tripletHashLog != 0 && ms.tripletTable != nullptr)
        reduceTable<false>(ms.tripletTable, size_t(1) << ms.tripletHashLog, correction);

    ms.dictEndIndex = 0;
    ms.attachedDict = nullptr;
    // This may give 0, which is no real position. enforceDictionaryValidity raises it to lowIndex,
    // at least 1 here, so it has to run after the correction.
    ms.nextToInsert = ms.nextToInsert < correction ? 0 : ms.nextToInsert - correction;
    return correction;
}

size_t matchStateTableBytes(const VORN_LevelParams& p, bool forCCtx) noexcept {
    return (primaryTableCells(p) + secondaryTableCells(p) + tripletTableCells(p, forCCtx)) * sizeof(uint32_t);
}

size_t optimalStatsBytes(const VORN_LevelParams& p) noexcept {
    if (p.strategy < strategyTreeOpt) return 0;
    return roundUp8(kStatsCounters * sizeof(uint32_t)) + roundUp8(kOptimalNodes * sizeof(MatchCandidate)) +
           roundUp8(kOptimalNodes * sizeof(PathNode));
}

// The sizes and rounding must mirror the steps in matchStateBindTables, or its last array would
// run past the workspace.
size_t matchStateWorkspaceBytes(const VORN_LevelParams& p, bool forCCtx) noexcept {
    return roundUp8(matchStateTableBytes(p, forCCtx)) + optimalStatsBytes(p);
}

uint8_t* matchStateBindTables(MatchFinderState& ms, const VORN_LevelParams& p, bool forCCtx, uint8_t* mem) noexcept {
    ms.params = p;
    ms.tripletHashLog = tripletHashLogFor(p, forCCtx);
    uint32_t* cells = reinterpret_cast<uint32_t*>(mem);
    ms.primaryTable = cells;
    cells += primaryTableCells(p);
    // Absent tables get nullptr and advance cells by zero, so the next table starts in their
    // place.
    ms.secondaryTable = secondaryTableCells(p) ? cells : nullptr;
    cells += secondaryTableCells(p);
    ms.tripletTable = ms.tripletHashLog ? cells : nullptr;
    cells += tripletTableCells(p, forCCtx);
    uint8_t* next = mem + roundUp8(matchStateTableBytes(p, forCCtx));

    PriceStatistics& s = ms.stats;
    if (p.strategy >= strategyTreeOpt) {
        uint32_t* counters = reinterpret_cast<uint32_t*>(next);
        s.literalStats = counters;
        s.litLenStats = counters + 256;
        s.matchLenStats = counters + 256 + 36;
        s.offCodeStats = counters + 256 + 36 + 53;
        next += roundUp8(kStatsCounters * sizeof(uint32_t));
        s.candidates = reinterpret_cast<MatchCandidate*>(next);
        next += roundUp8(kOptimalNodes * sizeof(MatchCandidate));
        s.path = reinterpret_cast<PathNode*>(next);
        next += roundUp8(kOptimalNodes * sizeof(PathNode));
    } else {
        // Clears pointers that an earlier binding with a higher strategy may have left.
        s.literalStats = s.litLenStats = s.matchLenStats = s.offCodeStats = nullptr;
        s.candidates = nullptr;
        s.path = nullptr;
    }
    return next;
}

// Sizes come from the params and tripletHashLog stored by matchStateBindTables, so binding must
// come first.
void matchStateZeroTables(MatchFinderState& ms) noexcept {
    const VORN_LevelParams& p = ms.params;
    if (ms.primaryTable) std::memset(ms.primaryTable, 0, primaryTableCells(p) * sizeof(uint32_t));
    if (ms.secondaryTable) std::memset(ms.secondaryTable, 0, secondaryTableCells(p) * sizeof(uint32_t));
    if (ms.tripletTable && ms.tripletHashLog)
        std::memset(ms.tripletTable, 0, (size_t(1) << ms.tripletHashLog) * sizeof(uint32_t));
}

}  // namespace vorn
