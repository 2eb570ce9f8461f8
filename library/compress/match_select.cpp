// match_select.cpp - the selection table strategy x dictionary mode -> block compressor.
//
// Each strategy family is wired in once its source file is part of the library (tested with
// __has_include, the files sit next to this one); until then its cells hold compressBlockNoMatch,
// which produces valid output (every block as literals), and its dictionary fill does nothing
// (an empty table finds no candidates, which keeps every table invariant).
#include "match_select.h"

#include "match_strategies.h"

#if __has_include("match_fast.cpp")
#define VORN_HAVE_FAST 1
#else
#define VORN_HAVE_FAST 0
#endif
#if __has_include("match_double_fast.cpp")
#define VORN_HAVE_DOUBLE_FAST 1
#else
#define VORN_HAVE_DOUBLE_FAST 0
#endif
#if __has_include("match_lazy.cpp")
#define VORN_HAVE_LAZY 1
#else
#define VORN_HAVE_LAZY 0
#endif
#if __has_include("match_optimal.cpp")
#define VORN_HAVE_OPTIMAL 1
#else
#define VORN_HAVE_OPTIMAL 0
#endif

namespace vorn {

size_t compressBlockNoMatch(MatchFinderState&, SequenceStore&, uint32_t*, const void*, size_t srcSize) noexcept {
    return srcSize;
}

// Stand-ins for families not built in. They have internal linkage so they never clash with the
// real definitions.
namespace {
[[maybe_unused]] void fillNothing(MatchFinderState&, const uint8_t*, DictTableFillMode) noexcept {}
[[maybe_unused]] void insertNothing(MatchFinderState& ms, const uint8_t* p) noexcept {
    ms.nextToInsert = windowIndexOf(ms.window, p);
}
[[maybe_unused]] void insertNothing(MatchFinderState& ms, const uint8_t* p, const uint8_t*) noexcept {
    ms.nextToInsert = windowIndexOf(ms.window, p);
}
}  // namespace

namespace {

#if VORN_HAVE_FAST
#define VORN_FAST(name) name
#define VORN_FAST_FILL fillHashTable
#else
#define VORN_FAST(name) compressBlockNoMatch
#define VORN_FAST_FILL fillNothing
#endif
#if VORN_HAVE_DOUBLE_FAST
#define VORN_DFAST(name) name
#define VORN_DFAST_FILL fillDoubleHashTable
#else
#define VORN_DFAST(name) compressBlockNoMatch
#define VORN_DFAST_FILL fillNothing
#endif
#if VORN_HAVE_LAZY
#define VORN_LAZY(name) name
#define VORN_CHAIN_INSERT insertChainUpTo
#else
#define VORN_LAZY(name) compressBlockNoMatch
#define VORN_CHAIN_INSERT insertNothing
#endif
#if VORN_HAVE_OPTIMAL
#define VORN_OPT(name) name
#define VORN_TREE_INSERT insertTreeUpTo
#else
#define VORN_OPT(name) compressBlockNoMatch
#define VORN_TREE_INSERT insertNothing
#endif

// Rows: dictionary mode; columns: strategy 0..9 (0 = default = fast).
constexpr BlockCompressor kBlockCompressors[kDictModes][kSelectableStrategies] = {
    {
        VORN_FAST(compressBlockFast),
        VORN_FAST(compressBlockFast),
        VORN_DFAST(compressBlockDoubleFast),
        VORN_LAZY(compressBlockGreedy),
        VORN_LAZY(compressBlockLazy),
        VORN_LAZY(compressBlockLazy2),
        VORN_LAZY(compressBlockTreeLazy2),
        VORN_OPT(compressBlockTreeOpt),
        VORN_OPT(compressBlockTreeUltra),
        VORN_OPT(compressBlockTreeUltra2),
    },
    {
        VORN_FAST(compressBlockFastExternal),
        VORN_FAST(compressBlockFastExternal),
        VORN_DFAST(compressBlockDoubleFastExternal),
        VORN_LAZY(compressBlockGreedyExternal),
        VORN_LAZY(compressBlockLazyExternal),
        VORN_LAZY(compressBlockLazy2External),
        VORN_LAZY(compressBlockTreeLazy2External),
        VORN_OPT(compressBlockTreeOptExternal),
        VORN_OPT(compressBlockTreeUltraExternal),
        VORN_OPT(compressBlockTreeUltraExternal),  // strategy 9 uses strategy 8's routine
    },
    {
        VORN_FAST(compressBlockFastAttached),
        VORN_FAST(compressBlockFastAttached),
        VORN_DFAST(compressBlockDoubleFastAttached),
        VORN_LAZY(compressBlockGreedyAttached),
        VORN_LAZY(compressBlockLazyAttached),
        VORN_LAZY(compressBlockLazy2Attached),
        VORN_LAZY(compressBlockTreeLazy2Attached),
        VORN_OPT(compressBlockTreeOptAttached),
        VORN_OPT(compressBlockTreeUltraAttached),
        VORN_OPT(compressBlockTreeUltraAttached),  // strategy 9 uses strategy 8's routine
    },
};

}  // namespace

BlockCompressor selectBlockCompressor(unsigned strategy, DictMode mode) noexcept {
    const unsigned column = strategy < kSelectableStrategies ? strategy : kSelectableStrategies - 1;
    const unsigned row = unsigned(mode) < kDictModes ? unsigned(mode) : unsigned(dictModeNone);
    return kBlockCompressors[row][column];
}

void fillTablesForDictionary(MatchFinderState& ms, const uint8_t* chunkEnd, DictTableFillMode mode) noexcept {
    constexpr size_t kTail = 8;  // positions within 8 bytes of the end are never hashed
    const bool anyToInsert = uint64_t(windowIndexOf(ms.window, chunkEnd)) > uint64_t(ms.nextToInsert) + kTail;
    switch (ms.params.strategy) {
        case strategyFast: VORN_FAST_FILL(ms, chunkEnd, mode); break;
        case strategyDoubleFast: VORN_DFAST_FILL(ms, chunkEnd, mode); break;
        case strategyGreedy:
        case strategyLazy:
        case strategyLazy2:
            if (anyToInsert) VORN_CHAIN_INSERT(ms, chunkEnd - kTail);
            break;
        default:  // strategies 6 to 9
            if (anyToInsert) VORN_TREE_INSERT(ms, chunkEnd - kTail, chunkEnd);
            break;
    }
}

}  // namespace vorn
