// legacy_trainer.h - internals of the suffix-array trainer, exposed for its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr unsigned kLegacyMinMatch = 7;
inline constexpr unsigned kLegacyLengthCap = 64;    // length statistics: lengths >= 63 count as 63
inline constexpr unsigned kLegacyMinRatio = 4;
inline constexpr unsigned kLegacyRefineMax = 1024;  // longest prefix the block refinement looks at

// A candidate stretch of the samples and the bytes it would save.
struct DictSegment {
    uint32_t pos;
    uint32_t length;
    uint32_t savings;
};

// The segment list: entry 0 is a header (pos = entries used, itself included; savings all ones),
// entries 1 .. count - 1 are sorted by decreasing savings.
struct SegmentList {
    DictSegment* entries;
    uint32_t listSize;
    uint32_t count() const noexcept { return entries[0].pos; }
};
void segmentListInit(SegmentList* list) noexcept;

// What scoring a position reads and marks. samples must be readable up to `limit` (the end of the
// samples plus the noise band); suffix[-1] and suffix[totalSize] are sentinels (totalSize).
struct LegacySearch {
    const uint8_t* samples;
    size_t totalSize;
    size_t limit;
    const int32_t* suffix;
    const uint32_t* rank;
    uint8_t* doneMarks;
    unsigned minOccurrences;
    unsigned verbosity;
};

// Number of equal bytes at a and b, counted forward up to the first difference (or `limit`),
// at most `cap`.
size_t legacyCommon(const LegacySearch& s, size_t a, size_t b, size_t cap) noexcept;

// Scores the position of rank r; length 0 means no segment.
DictSegment scoreSegmentAt(const LegacySearch& s, uint32_t r) noexcept;
// Merges e into an overlapping entry (skipping skipIndex); returns that entry's index or 0.
uint32_t mergeSegment(SegmentList* list, DictSegment e, uint32_t skipIndex, const uint8_t* samples,
                      size_t limit) noexcept;
// Merges or inserts e, keeping the list sorted.
void insertSegment(SegmentList* list, DictSegment e, const uint8_t* samples, size_t limit) noexcept;

}  // namespace vorn
