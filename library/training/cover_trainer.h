// cover_trainer.h - internals of the cover and fast-cover trainers, exposed for their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "training/train_common.h"

namespace vorn {

// ---------------------------------------------------------------- cover

// Per value of d: the sample split, the dmer id at every training position and, per dmer id, the
// number of distinct training samples that contain it.
struct CoverContext {
    const uint8_t* samples;
    size_t* offsets;             // nbSamples + 1 cumulative starts
    const size_t* sampleSizes;
    unsigned nbSamples, nbTrainSamples, nbTestSamples;
    uint32_t dmerCount;
    uint32_t* freqs;             // indexed by dmer id
    uint32_t* dmerAt;            // dmer id of each position
    unsigned d;
};

// Splits, checks (printing the messages at displayLevel), sorts the dmers and counts them.
size_t coverContextInit(CoverContext* ctx, const uint8_t* samples, const size_t* sampleSizes, unsigned nbSamples,
                        unsigned d, double splitPoint, unsigned displayLevel) noexcept;
void coverContextFree(CoverContext* ctx) noexcept;

// Counts per dmer id inside the sliding window: open addressing, linear probing.
struct DmerCountMap {
    uint32_t* keys;
    uint32_t* counts;            // kMapEmpty marks a free slot
    uint32_t sizeLog;
    uint32_t sizeMask;
};
inline constexpr uint32_t kMapEmpty = 0xFFFFFFFFu;
bool dmerMapInit(DmerCountMap* map, uint32_t k, uint32_t d) noexcept;
void dmerMapClear(DmerCountMap* map) noexcept;
void dmerMapFree(DmerCountMap* map) noexcept;
// Count of key, or kMapEmpty when absent.
uint32_t dmerMapGet(const DmerCountMap* map, uint32_t key) noexcept;
// Adds one to key's count (inserting it with 0 first); returns the new count.
uint32_t dmerMapIncrement(DmerCountMap* map, uint32_t key) noexcept;
// Removes one from key's count; at 0 the key leaves the map. Returns the new count.
uint32_t dmerMapDecrement(DmerCountMap* map, uint32_t key) noexcept;

struct Segment {
    uint32_t begin, end;         // dmer positions, half open
    uint32_t score;
};

// Best segment of k bytes in the dmer positions [begin, end); zeroes the frequencies it covers.
Segment coverSelectSegment(const CoverContext& ctx, uint32_t* freqs, DmerCountMap* map, uint32_t begin,
                           uint32_t end, uint32_t k, uint32_t d) noexcept;
// Fills the end of dict (capacity bytes) with segments; returns the offset where content starts.
size_t coverBuildDictionary(const CoverContext& ctx, uint32_t* freqs, DmerCountMap* map, uint8_t* dict,
                            size_t capacity, uint32_t k, uint32_t d, unsigned displayLevel) noexcept;

// ---------------------------------------------------------------- fast cover

struct AccelParams {
    unsigned finalizePercent;    // share of training samples used by finalisation
    unsigned skip;               // positions skipped after each counted one
};
AccelParams accelParamsOf(unsigned accel) noexcept;

struct FastCoverContext {
    const uint8_t* samples;
    size_t* offsets;
    const size_t* sampleSizes;
    unsigned nbSamples, nbTrainSamples, nbTestSamples;
    uint32_t dmerCount;
    uint32_t* freqs;             // 2^f counters
    unsigned d, f;
    AccelParams accel;
};

size_t fastCoverContextInit(FastCoverContext* ctx, const uint8_t* samples, const size_t* sampleSizes,
                            unsigned nbSamples, unsigned d, double splitPoint, unsigned f, AccelParams accel,
                            unsigned displayLevel) noexcept;
void fastCoverContextFree(FastCoverContext* ctx) noexcept;
// Hash of the dmer at p (hash6 for d = 6, else hash8), f bits.
size_t fastCoverHash(const uint8_t* p, unsigned f, unsigned d) noexcept;
Segment fastCoverSelectSegment(const FastCoverContext& ctx, uint32_t* freqs, uint16_t* windowCounts,
                               uint32_t begin, uint32_t end, uint32_t k, uint32_t d) noexcept;
size_t fastCoverBuildDictionary(const FastCoverContext& ctx, uint32_t* freqs, uint16_t* windowCounts, uint8_t* dict,
                                size_t capacity, uint32_t k, uint32_t d, unsigned displayLevel) noexcept;

}  // namespace vorn
