// match_long_distance.h - long-distance matching: rolling hash, bucketed table, long-match lists.
//
// Long-distance matching finds long repeats (ldmMinMatch bytes and more, 64 by default) anywhere
// in a window of up to 2^30 bytes, cheaply enough to run in front of any strategy.
//
//   rolling hash   A polynomial hash over ldmMinMatch bytes, modulo 2^64, updated in one step
//                  per position. Only "active" positions (whose tag bits are all ones, about one
//                  in 2^ldmHashRateLog) touch the table.
//   table          2^ldmHashLog entries {index, checksum} in buckets of 2^ldmBucketSizeLog;
//                  the top bits of the hash pick the bucket, the next 32 bits are the checksum.
//                  Each bucket is overwritten in cyclic order (bucketFill).
//   generate       Walks input that is already in the long-match window and appends the long
//                  matches it finds to a LongMatchList (distance, literals before, length).
//   block compress Consumes a list's matches over one block: the stretches between them go to
//                  the ordinary block compressor of the selection table, the long matches become
//                  sequences of their own.
//   skip           Consumes a number of bytes' worth of a list without producing sequences.
//
// The long-match state keeps its own SearchWindow over the same input as the match state (a
// compression context updates both with every buffer), so distances agree between the two; its
// indices start at 0 and are rebased independently.
//
// Wiring (a few lines in each caller):
//   context reset   longMatchStateBindTables / longMatchListBind over the workspace (sizes from
//                   longMatchTableBytes and longMatchListBytes), then longMatchStateReset.
//   every input     longMatchWindowUpdate next to the match state's window update.
//   each block      longMatchListClear, generateLongMatches over the block, then
//                   compressBlockLongMatches with that list (or with pending matches prepared
//                   elsewhere); blocks too small to compress call skipLongMatches.
//   threaded jobs   the serial section updates its state's window with the job input and calls
//                   generateLongMatches over the whole job; the job's context then consumes the
//                   list block by block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/compiler.h"
#include "compress/compress_params.h"
#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"

namespace vorn {

// One table entry: the index of an active position in the long-match window and its checksum.
struct LongMatchEntry {
    uint32_t offset;
    uint32_t checksum;
};
static_assert(sizeof(LongMatchEntry) == 8, "table entries are 8 bytes");

// One long match: distance, literals before it, length.
struct LongMatch {
    uint32_t offset;
    uint32_t literalLength;
    uint32_t matchLength;
};
static_assert(sizeof(LongMatch) == 12, "long-match records are 12 bytes");

// Long matches of a block or of a threaded job, consumed in order from pos.
struct LongMatchList {
    LongMatch* matches;
    size_t pos;       // next match to consume
    size_t size;      // matches stored
    size_t capacity;
};

// The long-distance matching tables and their window.
struct LongMatchState {
    SearchWindow window;       // starts all zero: the first byte given to it has index 0
    LongMatchEntry* entries;   // 2^ldmHashLog entries, in buckets of 2^ldmBucketSizeLog
    uint8_t* bucketFill;       // 2^(ldmHashLog - ldmBucketSizeLog) counters: next slot to overwrite
    uint64_t hashPower;        // kLongHashPrime^(ldmMinMatch - 1) mod 2^64
};

// Multiplier of the rolling hash; each byte b enters as b + kLongHashByteBias.
inline constexpr uint64_t kLongHashPrime = 0xCF1BBCDCB7A56463ull;
inline constexpr uint64_t kLongHashByteBias = 10;
// Generation works in chunks of at most this many bytes (bounds what the distance limit, enforced
// per chunk, can cut from the window).
inline constexpr size_t kLongMatchChunkSize = size_t(1) << 20;
// Catch-up limit of the strategies' insertion point before each stretch.
inline constexpr uint32_t kLongCatchUpLag = 1024, kLongCatchUpKeep = 512;

// ---- Rolling hash ----

// Hash of the `length` bytes at p: starting from 0, hash = hash * P + (b + 10) for each byte.
VORN_FORCE_INLINE uint64_t longHashOf(const uint8_t* p, size_t length) noexcept {
    uint64_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * kLongHashPrime + (p[i] + kLongHashByteBias);
    return h;
}

// P^(length - 1) mod 2^64: the weight of the byte that leaves the hashed window.
uint64_t longHashPower(uint32_t length) noexcept;

// Hash one position further on: `leaving` drops out at the front, `entering` joins at the back.
VORN_FORCE_INLINE uint64_t longHashRoll(uint64_t h, uint8_t leaving, uint8_t entering, uint64_t hashPower) noexcept {
    return (h - (leaving + kLongHashByteBias) * hashPower) * kLongHashPrime + (entering + kLongHashByteBias);
}

// What a hash value says about its position, for a table geometry.
struct LongHashGeometry {
    unsigned bucketBits;     // hBits = ldmHashLog - ldmBucketSizeLog
    unsigned bucketSizeLog;
    unsigned tagShift;       // where the tag bits start
    uint64_t tagMask;        // 2^ldmHashRateLog - 1
};

LongHashGeometry longHashGeometry(const VORN_LdmParams& p) noexcept;

// Bucket number: the top bucketBits bits of the hash (0 with no bucket bits).
VORN_FORCE_INLINE size_t longHashBucket(uint64_t h, const LongHashGeometry& g) noexcept {
    return g.bucketBits == 0 ? 0 : size_t(h >> (64 - g.bucketBits));
}
// Checksum: the 32 bits just below the bucket bits.
VORN_FORCE_INLINE uint32_t longHashChecksum(uint64_t h, const LongHashGeometry& g) noexcept {
    return uint32_t(h >> (32 - g.bucketBits));
}
// Active positions have all tag bits set; with ldmHashRateLog 0 every position is active. The tag
// lies just below the checksum, or in the lowest bits when there is no room there.
VORN_FORCE_INLINE bool longHashActive(uint64_t h, const LongHashGeometry& g) noexcept {
    return ((h >> g.tagShift) & g.tagMask) == g.tagMask;
}

// ---- Sizing and lifecycle ----

VORN_FORCE_INLINE size_t longMatchEntryCount(const VORN_LdmParams& p) noexcept { return size_t(1) << p.ldmHashLog; }
VORN_FORCE_INLINE size_t longMatchBucketCount(const VORN_LdmParams& p) noexcept {
    return size_t(1) << (p.ldmHashLog - p.ldmBucketSizeLog);
}
// Bytes of the table and bucket counters, laid out by longMatchStateBindTables; a multiple of 8.
size_t longMatchTableBytes(const VORN_LdmParams& p) noexcept;
// Long matches that input of maxInputSize bytes can produce: maxInputSize / ldmMinMatch.
VORN_FORCE_INLINE size_t longMatchListCapacity(size_t maxInputSize, const VORN_LdmParams& p) noexcept {
    return maxInputSize / p.ldmMinMatch;
}
VORN_FORCE_INLINE size_t longMatchListBytes(size_t maxInputSize, const VORN_LdmParams& p) noexcept {
    return longMatchListCapacity(maxInputSize, p) * sizeof(LongMatch);
}

// Points the table and bucket counters into `mem` (8-byte aligned, longMatchTableBytes(p) bytes);
// returns the first byte after them. Nothing is zeroed.
uint8_t* longMatchStateBindTables(LongMatchState& ls, const VORN_LdmParams& p, uint8_t* mem) noexcept;

// Frame reset: empty window (all fields 0), table and counters zeroed, hashPower for ldmMinMatch.
// The table must be bound (or allocated) for these parameters.
void longMatchStateReset(LongMatchState& ls, const VORN_LdmParams& p) noexcept;

// Gives n bytes at src to the long-match window (same contiguity rule as the match state's).
VORN_FORCE_INLINE bool longMatchWindowUpdate(LongMatchState& ls, const void* src, size_t n) noexcept {
    return windowUpdate(ls.window, src, n);
}

VORN_FORCE_INLINE void longMatchListBind(LongMatchList& list, LongMatch* matches, size_t capacity) noexcept {
    list.matches = matches;
    list.pos = 0;
    list.size = 0;
    list.capacity = capacity;
}
VORN_FORCE_INLINE void longMatchListClear(LongMatchList& list) noexcept {
    list.pos = 0;
    list.size = 0;
}
// True while the list still holds matches to consume.
VORN_FORCE_INLINE bool longMatchesPending(const LongMatchList& list) noexcept { return list.pos < list.size; }

// ---- The three operations ----

// Appends the long matches of [src, src + size), which must already be in the long-match window,
// to the list. Returns 0, or errDestinationTooSmall when the list is full before the input is
// covered. The bytes after the last match are not recorded (the consumer treats them as
// literals); bytes of the input before the first match count as its literals.
size_t generateLongMatches(LongMatchState& ls, LongMatchList& list, const VORN_LdmParams& p, const void* src,
                           size_t size) noexcept;

// Block compressor over a list of long matches: consumes the matches covering the block (cutting
// one that straddles the block end and leaving its remainder in the list), runs the selection
// table's routine for the match state's strategy and dictionary mode on each stretch between
// them, stores every long match as a sequence and updates the repeat offsets. Returns the trailing
// literal count, like any BlockCompressor.
size_t compressBlockLongMatches(LongMatchList& list, MatchFinderState& ms, SequenceStore& store, uint32_t rep[3],
                                const void* src, size_t size) noexcept;

// As compressBlockLongMatches with the stretch routine given explicitly.
size_t compressBlockLongMatchesWith(LongMatchList& list, MatchFinderState& ms, SequenceStore& store,
                                    uint32_t rep[3], const void* src, size_t size,
                                    BlockCompressor stretchCompressor) noexcept;

// Consumes `size` bytes' worth of the list without producing sequences. A match cut below
// minMatch is dropped, its remaining bytes becoming literals of the next match.
void skipLongMatches(LongMatchList& list, size_t size, unsigned minMatch) noexcept;

}  // namespace vorn
