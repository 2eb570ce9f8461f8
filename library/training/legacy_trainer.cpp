// legacy_trainer.cpp - the suffix-array trainer: byte strings of 7 or more bytes that recur often.
//
// Algorithm
// ---------
// The suffix array of all samples (laid end to end) puts every position next to the positions
// that share the longest prefix with it. The trainer walks the samples once; at each position not
// yet covered it takes the block of ranks around it whose suffixes share at least 7 bytes. A block
// smaller than the minimum number of occurrences is dropped (and its positions are covered).
// Otherwise the block is refined byte by byte to the largest group that still recurs often enough,
// the common lengths with the group's first suffix are counted into 64 buckets, and the longest
// length that still has enough occurrences becomes the segment; its score is the bytes it saves
// (3 bytes per match are the cost of a sequence). Covered positions are never scored again, so
// every position is examined at most once.
//
// Candidates are kept in a list sorted by score. A new segment that overlaps a listed one (or
// starts one byte before an identical one) extends it instead of taking a new entry; an extended
// entry may then overlap another, which is merged in turn.
//
// Short periods (runs of one byte or of one pair) are recognised up front and skipped: they
// compress well without a dictionary.
#include "training/legacy_trainer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/error_private.h"
#include "common/mem.h"
#include "training/train_common.h"

#ifdef VORN_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace vorn {

namespace {

constexpr size_t kLegacySampleCap = 2097152000;  // larger sample sets are cut down
constexpr unsigned kListedSegments = 25;
constexpr size_t kDoneSlack = 64;
ProgressPacer g_legacyPacer(300000);

#ifdef VORN_HAVE_DIVSUFSORT
bool buildSuffixArray(const uint8_t* b, int32_t* sa, size_t n) noexcept {
    return divsufsort(b, sa, saidx_t(n)) == 0;
}
#else
// Without the suffix-sorting library: a plain comparison sort of the suffixes (slow but exact).
bool buildSuffixArray(const uint8_t* b, int32_t* sa, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) sa[i] = int32_t(i);
    std::sort(sa, sa + n, [b, n](int32_t x, int32_t y) {
        size_t const lx = n - size_t(x), ly = n - size_t(y);
        int const c = std::memcmp(b + x, b + y, std::min(lx, ly));
        return c != 0 ? c < 0 : lx < ly;
    });
    return true;
}
#endif

inline bool pairsEqual(const LegacySearch& s, size_t a, size_t b) noexcept {
    if (a + 2 > s.limit || b + 2 > s.limit) return false;
    return readLE16(s.samples + a) == readLE16(s.samples + b);
}

// The byte at p as a key; positions past the readable end get keys of their own.
inline int64_t byteKey(const LegacySearch& s, size_t p) noexcept {
    return p < s.limit ? int64_t(s.samples[p]) : -1 - int64_t(p);
}

void moveUp(SegmentList* list, uint32_t& u) noexcept {
    DictSegment* const t = list->entries;
    while (u > 1 && t[u - 1].savings < t[u].savings) {
        std::swap(t[u - 1], t[u]);
        u--;
    }
}

uint32_t scaled(uint32_t amount, uint32_t savings, uint32_t length) noexcept {
    return uint32_t(uint64_t(amount) * savings / length);
}

}  // namespace

void segmentListInit(SegmentList* list) noexcept {
    list->entries[0].pos = 1;
    list->entries[0].length = 0;
    list->entries[0].savings = 0xFFFFFFFFu;
}

size_t legacyCommon(const LegacySearch& s, size_t a, size_t b, size_t cap) noexcept {
    size_t const far = std::max(a, b);
    if (far >= s.limit) return 0;
    size_t const n = std::min(cap, s.limit - far);
    size_t i = 0;
    while (i < n && s.samples[a + i] == s.samples[b + i]) i++;
    return i;
}

DictSegment scoreSegmentAt(const LegacySearch& s, uint32_t r) noexcept {
    DictSegment const none{0, 0, 0};
    const int32_t* const suffix = s.suffix;
    size_t pos = size_t(suffix[r]);
    s.doneMarks[pos] = 1;

    // Trivial repetitions: periods of one or two bytes.
    if (pairsEqual(s, pos, pos + 2) || pairsEqual(s, pos + 1, pos + 3) || pairsEqual(s, pos + 2, pos + 4)) {
        size_t end = 6;
        while (pairsEqual(s, pos + end, pos + 4)) end += 2;
        if (pos + end < s.limit && s.samples[pos + end] == s.samples[pos + end - 1]) end += 1;
        for (size_t u = 1; u < end; ++u) s.doneMarks[pos + u] = 1;
        return none;
    }

    // The block of ranks whose suffixes share at least the minimum match length.
    int64_t const ranks = int64_t(s.totalSize);
    int64_t end = int64_t(r) + 1;
    while (end < ranks && legacyCommon(s, pos, size_t(suffix[end]), kLegacyMinMatch) >= kLegacyMinMatch) end++;
    int64_t start = r;
    while (start > 0 && legacyCommon(s, pos, size_t(suffix[start - 1]), kLegacyMinMatch) >= kLegacyMinMatch)
        start--;

    if (end - start < int64_t(s.minOccurrences)) {
        for (int64_t id = start; id < end; ++id) s.doneMarks[suffix[id]] = 1;
        return none;
    }
    TRAIN_DISPLAYLEVEL(s.verbosity, 4, "\n");
    TRAIN_DISPLAYLEVEL(s.verbosity, 4, "found %3u matches of length >= %i at pos %7u  ", unsigned(end - start),
                       int(kLegacyMinMatch), unsigned(pos));
    TRAIN_DISPLAYLEVEL(s.verbosity, 4, "\n");

    // Refine: keep the largest group that agrees on one more byte, while it recurs often enough.
    for (size_t L = kLegacyMinMatch; L < kLegacyRefineMax; ++L) {
        int64_t bestStart = start, bestLen = 0, runStart = start;
        for (int64_t id = start + 1; id <= end; ++id) {
            if (id == end || byteKey(s, size_t(suffix[id]) + L) != byteKey(s, size_t(suffix[runStart]) + L)) {
                if (id - runStart > bestLen) {
                    bestLen = id - runStart;
                    bestStart = runStart;
                }
                runStart = id;
            }
        }
        if (bestLen < int64_t(s.minOccurrences)) break;
        start = bestStart;
        end = bestStart + bestLen;
    }

    // Length statistics against the group's first suffix, over the whole block around it.
    pos = size_t(suffix[start]);
    uint32_t buckets[kLegacyLengthCap] = {};
    size_t length;
    end = start + 1;
    do {
        length = legacyCommon(s, pos, size_t(suffix[end]), kLegacyLengthCap - 1);
        buckets[length]++;
        if (length >= kLegacyMinMatch) end++;
    } while (length >= kLegacyMinMatch && end < ranks);
    if (start > 0) {
        int64_t id = start - 1;
        do {
            length = legacyCommon(s, pos, size_t(suffix[id]), kLegacyLengthCap - 1);
            buckets[length]++;
            if (length >= kLegacyMinMatch) start = id;
            id--;
        } while (length >= kLegacyMinMatch && start > 0);
    }

    // Longest length that still has enough occurrences.
    uint32_t cumul[kLegacyLengthCap];
    cumul[kLegacyLengthCap - 1] = buckets[kLegacyLengthCap - 1];
    for (int i = int(kLegacyLengthCap) - 2; i >= 0; --i) cumul[i] = cumul[i + 1] + buckets[i];
    unsigned maxLength = kLegacyMinMatch - 1;
    for (unsigned i = kLegacyLengthCap - 1; i >= kLegacyMinMatch; --i) {
        if (cumul[i] >= s.minOccurrences) {
            maxLength = i;
            break;
        }
    }

    // Do not end on a run of one byte.
    if (maxLength >= 2 && s.samples[pos + maxLength - 1] == s.samples[pos + maxLength - 2]) {
        uint8_t const last = s.samples[pos + maxLength - 1];
        while (maxLength >= 2 && s.samples[pos + maxLength - 2] == last) maxLength--;
    }
    if (maxLength < kLegacyMinMatch) return none;

    uint32_t savings[kLegacyLengthCap];
    savings[kLegacyMinMatch - 1] = 0;
    for (unsigned i = kLegacyMinMatch; i <= maxLength; ++i)
        savings[i] = savings[i - 1] + buckets[i] * (i - 3);
    TRAIN_DISPLAYLEVEL(s.verbosity, 4, "Selected dict at position %u, of length %u : saves %u (ratio: %.2f)  \n",
                       unsigned(pos), maxLength, savings[maxLength], double(savings[maxLength]) / maxLength);

    for (int64_t id = start; id < end; ++id) {
        size_t const p = size_t(suffix[id]);
        size_t const l = p == pos ? maxLength : std::min<size_t>(legacyCommon(s, pos, p, maxLength), maxLength);
        for (size_t u = 0; u < l; ++u) s.doneMarks[p + u] = 1;
    }
    return DictSegment{uint32_t(pos), maxLength, savings[maxLength]};
}

uint32_t mergeSegment(SegmentList* list, DictSegment e, uint32_t skipIndex, const uint8_t* samples,
                      size_t limit) noexcept {
    DictSegment* const t = list->entries;
    uint32_t const count = list->count();
    uint32_t const eEnd = e.pos + e.length;

    // Tail overlap: e starts before t and reaches into it.
    for (uint32_t u = 1; u < count; ++u) {
        if (u == skipIndex) continue;
        if (t[u].pos > e.pos && t[u].pos <= eEnd) {
            uint32_t const added = t[u].pos - e.pos;
            t[u].length += added;
            t[u].pos = e.pos;
            t[u].savings += e.length / 8 + scaled(added, e.savings, e.length);
            moveUp(list, u);
            return u;
        }
    }
    // Front overlap: e starts inside t; or e starts one byte before an identical t.
    for (uint32_t u = 1; u < count; ++u) {
        if (u == skipIndex) continue;
        uint32_t const tEnd = t[u].pos + t[u].length;
        if (t[u].pos < e.pos && e.pos <= tEnd) {
            t[u].savings += e.length / 8;
            if (eEnd > tEnd) {
                uint32_t const added = eEnd - tEnd;
                t[u].length += added;
                t[u].savings += scaled(added, e.savings, e.length);
            }
            moveUp(list, u);
            return u;
        }
        size_t const probe = std::max<size_t>(8, t[u].length);
        if (size_t(e.pos) + 1 + probe <= limit && size_t(t[u].pos) + probe <= limit &&
            readLE64(samples + e.pos + 1) == readLE64(samples + t[u].pos) &&
            std::memcmp(samples + e.pos + 1, samples + t[u].pos, t[u].length) == 0) {
            uint32_t const grow = e.length > t[u].length ? e.length - t[u].length : 1;
            t[u].pos = e.pos;
            t[u].savings += scaled(grow, e.savings, e.length);
            t[u].length = std::min(t[u].length + 1, e.length);
            return u;
        }
    }
    return 0;
}

void insertSegment(SegmentList* list, DictSegment e, const uint8_t* samples, size_t limit) noexcept {
    DictSegment* const t = list->entries;
    uint32_t m = mergeSegment(list, e, 0, samples, limit);
    if (m != 0) {
        // The extended entry may now overlap another one: fold it into that one and drop it.
        for (;;) {
            DictSegment const merging = t[m];
            uint32_t next = mergeSegment(list, merging, m, samples, limit);
            if (next == 0) return;
            // A target from below that moved up past m has pushed the folded entry down to m + 1.
            // (Should t[m] now be another entry equal to it, removing either one is the same.)
            DictSegment const& at = t[m];
            if (at.pos != merging.pos || at.length != merging.length || at.savings != merging.savings) ++m;
            uint32_t const count = list->count();
            std::memmove(t + m, t + m + 1, size_t(count - m - 1) * sizeof(DictSegment));
            t[0].pos = count - 1;
            // Entries after the removed one moved down by one.
            if (next > m) next--;
            m = next;
        }
    }
    uint32_t slot = list->count();
    if (slot >= list->listSize) slot = list->listSize - 1;
    uint32_t u = slot;
    while (t[u - 1].savings < e.savings) {
        t[u] = t[u - 1];
        u--;
    }
    t[u] = e;
    t[0].pos = slot + 1;
}

namespace {

// Fills the segment list; returns the number of samples kept (large sets are cut down).
unsigned searchSegments(SegmentList* list, const uint8_t* b, const size_t* sampleSizes, unsigned nbSamples,
                        size_t* totalSizePtr, unsigned minOccurrences, unsigned verbosity) noexcept {
    size_t totalSize = *totalSizePtr;
    if (totalSize > kLegacySampleCap) {
        TRAIN_DISPLAYLEVEL(verbosity, 3, "sample set too large : reduced to %u MB ...\n",
                           unsigned(kLegacySampleCap >> 20));
        while (totalSize > kLegacySampleCap) totalSize -= sampleSizes[--nbSamples];
        *totalSizePtr = totalSize;
    }
    int32_t* const sa = static_cast<int32_t*>(std::malloc((totalSize + 2) * sizeof(int32_t)));
    uint32_t* const rank = static_cast<uint32_t*>(std::malloc(totalSize * sizeof(uint32_t) + 1));
    uint8_t* const done = static_cast<uint8_t*>(std::calloc(totalSize + kDoneSlack, 1));
    if (sa == nullptr || rank == nullptr || done == nullptr) {
        std::free(sa);
        std::free(rank);
        std::free(done);
        return nbSamples;
    }
    TRAIN_DISPLAYLEVEL(verbosity, 2, "\r%70s\r", "");

    TRAIN_DISPLAYLEVEL(verbosity, 2, "sorting %u files of total size %u MB ...\n", nbSamples,
                       unsigned(totalSize >> 20));
    int32_t* const suffix = sa + 1;
    sa[0] = int32_t(totalSize);
    suffix[totalSize] = int32_t(totalSize);
    if (!buildSuffixArray(b, suffix, totalSize)) {
        std::free(sa);
        std::free(rank);
        std::free(done);
        return nbSamples;
    }
    for (size_t i = 0; i < totalSize; ++i) rank[suffix[i]] = uint32_t(i);

    TRAIN_DISPLAYLEVEL(verbosity, 2, "finding patterns ... \n");
    TRAIN_DISPLAYLEVEL(verbosity, 3, "minimum ratio : %u \n", minOccurrences);

    LegacySearch const s{b, totalSize, totalSize + kTrainNoiseLength, suffix, rank, done, minOccurrences, verbosity};
    g_legacyPacer.reset();
    size_t cursor = 0;
    while (cursor < totalSize) {
        if (done[cursor]) {
            cursor++;
            continue;
        }
        DictSegment const seg = scoreSegmentAt(s, rank[cursor]);
        if (seg.length == 0) {
            cursor++;
            continue;
        }
        insertSegment(list, seg, b, s.limit);
        cursor += seg.length;
        if (verbosity >= 2 && g_legacyPacer.elapsed())
            TRAIN_DISPLAY("\r%4.2f %% \r", double(cursor) / double(totalSize) * 100.0);
    }
    std::free(sa);
    std::free(rank);
    std::free(done);
    return nbSamples;
}

}  // namespace

size_t trainLegacy(void* dictBuffer, size_t maxDictSize, const void* samplesBuffer, const size_t* sampleSizes,
                   unsigned nbSamples, LegacyParams params) noexcept {
    unsigned const verbosity = params.finalize.verbosity;
    const uint8_t* const b = static_cast<const uint8_t*>(samplesBuffer);
    size_t const listSize = std::max<size_t>({10000, maxDictSize / 16, nbSamples});
    SegmentList list{static_cast<DictSegment*>(std::malloc(listSize * sizeof(DictSegment))), uint32_t(listSize)};
    VORN_RETURN_ERROR_IF(list.entries == nullptr, errOutOfMemory);
    unsigned const selectivity = params.selectivity == 0 ? 9 : params.selectivity;
    unsigned const occurrenceTarget = selectivity > 30 ? kLegacyMinRatio : nbSamples >> selectivity;
    size_t totalSize = sumSizes(sampleSizes, nbSamples);

    size_t result;
    do {
        if (maxDictSize < kDictCapacityMin) { result = VORN_ERROR(errDestinationTooSmall); break; }
        if (totalSize < 512) { result = VORN_ERROR(errDictionaryCreationFailed); break; }

        segmentListInit(&list);
        unsigned const minOccurrences = std::max(occurrenceTarget, kLegacyMinRatio);
        nbSamples = searchSegments(&list, b, sampleSizes, nbSamples, &totalSize, minOccurrences, verbosity);
        uint32_t const count = list.count();
        DictSegment const* const seg = list.entries;

        if (verbosity >= 3) {
            size_t listed = 0;
            for (uint32_t u = 1; u < count; ++u) listed += seg[u].length;
            TRAIN_DISPLAY("\n %u segments found, of total size %u \n", count - 1, unsigned(listed));
            uint32_t const shown = std::min(count, kListedSegments);
            TRAIN_DISPLAY("list %u best segments \n", shown - 1);
            result = 0;
            for (uint32_t u = 1; u < shown; ++u) {
                if (size_t(seg[u].pos) + seg[u].length > totalSize) {
                    result = VORN_ERROR(errGeneric);
                    break;
                }
                TRAIN_DISPLAY("%3u:%3u bytes at pos %8u, savings %7u bytes |", u, seg[u].length, seg[u].pos,
                              seg[u].savings);
                unsigned const shownBytes = std::min(seg[u].length, 40u);
                char text[41];
                for (unsigned i = 0; i < shownBytes; ++i) {
                    uint8_t const c = b[seg[u].pos + i];
                    text[i] = (c >= 32 && c <= 126) ? char(c) : '.';
                }
                text[shownBytes] = '\0';
                TRAIN_DISPLAY("%s| \n", text);
            }
            if (isError(result)) break;
        }

        size_t contentSize = 0;
        for (uint32_t u = 1; u < count; ++u) contentSize += seg[u].length;
        if (contentSize < kDictContentMin) { result = VORN_ERROR(errDictionaryCreationFailed); break; }

        if (contentSize < maxDictSize / 4) {
            TRAIN_DISPLAYLEVEL(verbosity, 2,
                               "!  warning : selected content significantly smaller than requested (%u < %u) \n",
                               unsigned(contentSize), unsigned(maxDictSize));
            if (totalSize < 10 * maxDictSize)
                TRAIN_DISPLAYLEVEL(verbosity, 2, "!  consider increasing the number of samples (total size : %u MB)\n",
                                   unsigned(totalSize >> 20));
            if (occurrenceTarget > kLegacyMinRatio) {
                TRAIN_DISPLAYLEVEL(verbosity, 2,
                                   "!  consider increasing selectivity to produce larger dictionary (-s%u) \n",
                                   selectivity + 1);
                TRAIN_DISPLAYLEVEL(verbosity, 2,
                                   "!  note : larger dictionaries are not necessarily better, test its efficiency "
                                   "on samples \n");
            }
        }
        if (contentSize > 3 * maxDictSize && nbSamples > 8 && selectivity > 1) {
            unsigned proposal = selectivity - 1;
            while (proposal > 0 && (nbSamples >> proposal) <= 4) proposal--;
            TRAIN_DISPLAYLEVEL(verbosity, 2,
                               "!  note : calculated dictionary significantly larger than requested (%u > %u) \n",
                               unsigned(contentSize), unsigned(maxDictSize));
            TRAIN_DISPLAYLEVEL(verbosity, 2,
                               "!  consider increasing dictionary size, or produce denser dictionary (-s%u) \n",
                               proposal);
            TRAIN_DISPLAYLEVEL(verbosity, 2, "!  always test dictionary efficiency on real samples \n");
        }

        // Best segments first, as long as they fit.
        uint32_t kept = 1;
        contentSize = 0;
        while (kept < count && contentSize + seg[kept].length <= maxDictSize) contentSize += seg[kept++].length;

        // Placed from the end backwards: the best segment ends where the data will start.
        uint8_t* const out = static_cast<uint8_t*>(dictBuffer);
        uint8_t* ptr = out + maxDictSize;
        result = 0;
        for (uint32_t u = 1; u < kept; ++u) {
            if (size_t(ptr - out) < seg[u].length) { result = VORN_ERROR(errGeneric); break; }
            ptr -= seg[u].length;
            std::memcpy(ptr, b + seg[u].pos, seg[u].length);
        }
        if (isError(result)) break;

        TRAIN_DISPLAYLEVEL(verbosity, 2, "\r%70s\r", "");
        TRAIN_DISPLAYLEVEL(verbosity, 2, "statistics ... \n");
        uint8_t* const content = out + maxDictSize - contentSize;
        size_t const tables =
            buildEntropyTables(out + 8, maxDictSize - 8, params.finalize.compressionLevel, b, sampleSizes, nbSamples,
                               content, contentSize, verbosity);
        if (isError(tables)) { result = tables; break; }

        writeLE32(out, kDictFileMagic);
        uint32_t const id = params.finalize.dictID != 0 ? params.finalize.dictID : deriveDictID(content, contentSize);
        writeLE32(out + 4, id);
        size_t const whole = 8 + tables + contentSize;
        if (whole < maxDictSize) std::memmove(out + 8 + tables, content, contentSize);
        result = std::min(maxDictSize, whole);
    } while (false);

    std::free(list.entries);
    return result;
}

}  // namespace vorn
