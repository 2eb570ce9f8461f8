// sequence_replay.h - rebuilds a block from a match finder's sequences, checking every match.
//
// A strategy's output is a SequenceStore (literal runs + matches, with repeat-offset codes) and a
// count of trailing literals. replayBlock executes those sequences the way a decoder would:
// literals are taken from the store's literal buffer, offsets are resolved against the repeat
// offsets (decoder rules, kept here independently of the library's own update routine), and each
// match copies from the bytes that precede it: first the history (everything before the block
// that a match may legally reach, in index order), then the bytes rebuilt so far. The trailing
// literals are the block's own last bytes. The result must equal the block exactly.
//
//   ReplayResult r = replayBlock(store, repBefore, history, block, trailing);
//   ASSERT_TRUE(r.ok) << r.error;
//   EXPECT_EQ(r.rep[0], repAfter[0]);   // the routine's written-back offsets (see note below)
//
// history: for a window with an external segment, the external bytes [lowest, prefixIndex)
// followed by the prefix bytes before the block; with an attached dictionary, the dictionary's
// content followed by the prefix bytes before the block; otherwise the reachable prefix bytes
// before the block. Passing only the bytes a match may reach (e.g. cut to 2^windowLog before the
// block end) makes "offset beyond the window" an error.
//
// Note on repeat offsets: r.rep is what a decoder holds after the last sequence. Routines that
// disable out-of-reach offsets for a block write back a saved offset instead, so compare r.rep
// with the routine's output only when the block had at least one match, or check the
// write-back rule separately.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compress/sequence_store.h"

namespace vorn::test {

// One executed sequence, with its offset resolved to a distance.
struct ReplayedSequence {
    size_t literalLength;
    size_t matchLength;      // full length (not minus 3)
    uint32_t offsetValue;    // as stored: 1..3 repeat code, else distance + 3
    uint32_t distance;       // resolved distance
    size_t matchStart;       // position of the match within the block
};

struct ReplayResult {
    bool ok = false;
    std::string error;                       // first fault found; empty when ok
    std::vector<uint8_t> rebuilt;            // the block as rebuilt
    std::vector<ReplayedSequence> sequences;
    uint32_t rep[3] = {0, 0, 0};             // decoder's repeat offsets after the last sequence
    size_t matchBytes = 0;                   // bytes covered by matches
    size_t shortestMatch = 0;                // shortest match length (0 without sequences)
    size_t longestDistance = 0;
};

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ByteView() = default;
    ByteView(const uint8_t* d, size_t n) : data(d), size(n) {}
    ByteView(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}  // NOLINT: implicit on purpose
};

inline ReplayResult replayBlock(const SequenceStore& store, const uint32_t repBefore[3], ByteView history,
                                ByteView block, size_t trailingLiterals) {
    ReplayResult r;
    uint32_t rep[3] = {repBefore[0], repBefore[1], repBefore[2]};
    const size_t nbSeq = size_t(store.nextSequence - store.sequencesStart);
    const uint8_t* lit = store.literalsStart;
    const uint8_t* const litEnd = store.nextLiteral;
    auto fail = [&r](std::string msg) {
        r.ok = false;
        r.error = std::move(msg);
        return r;
    };
    auto byteAt = [&](size_t combinedPos) -> uint8_t {  // history then rebuilt
        return combinedPos < history.size ? history.data[combinedPos] : r.rebuilt[combinedPos - history.size];
    };
    if (litEnd < lit) return fail("literal buffer end lies before its start");
    if (store.longLengthKind != longLengthNone && store.longLengthIndex >= nbSeq)
        return fail("long length marked on sequence " + std::to_string(store.longLengthIndex) + " of " +
                    std::to_string(nbSeq));

    for (size_t i = 0; i < nbSeq; ++i) {
        const StoredSequence& s = store.sequencesStart[i];
        const std::string at = "sequence " + std::to_string(i) + ": ";
        size_t ll = s.literalLength;
        size_t ml = size_t(s.matchLengthMinus3) + kMinMatchLength;
        if (store.longLengthIndex == i && store.longLengthKind == longLengthLiteral) ll += 0x10000;
        if (store.longLengthIndex == i && store.longLengthKind == longLengthMatch) ml += 0x10000;

        if (size_t(litEnd - lit) < ll) return fail(at + "literal run exceeds the literal buffer");
        r.rebuilt.insert(r.rebuilt.end(), lit, lit + ll);
        lit += ll;

        // Resolve the offset (decoder rules: with a zero literal length the repeat codes shift by one).
        uint32_t distance;
        const uint32_t ov = s.offsetValue;
        if (ov == 0) return fail(at + "offset value 0");
        if (ov > kRepeatCodes) {
            distance = ov - kRepeatCodes;
            rep[2] = rep[1];
            rep[1] = rep[0];
            rep[0] = distance;
        } else {
            const unsigned idx = ov - 1 + (ll == 0 ? 1 : 0);
            if (idx == 0) {
                distance = rep[0];
            } else {
                distance = idx == 3 ? rep[0] - 1 : rep[idx];
                if (idx != 1) rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = distance;
            }
        }
        if (distance == 0) return fail(at + "offset resolves to 0");
        const size_t available = history.size + r.rebuilt.size();
        if (distance > available)
            return fail(at + "distance " + std::to_string(distance) + " reaches before the window (" +
                        std::to_string(available) + " bytes available)");
        const size_t matchStart = r.rebuilt.size();
        if (matchStart + ml > block.size) return fail(at + "match runs past the block end");
        size_t from = available - distance;
        for (size_t k = 0; k < ml; ++k) r.rebuilt.push_back(byteAt(from + k));
        // A genuine match: the copied bytes are the block's own bytes.
        if (std::memcmp(r.rebuilt.data() + matchStart, block.data + matchStart, ml) != 0)
            return fail(at + "match of length " + std::to_string(ml) + " at " + std::to_string(matchStart) +
                        " (distance " + std::to_string(distance) + ") copies bytes that differ from the input");
        if (std::memcmp(r.rebuilt.data() + matchStart - ll, block.data + matchStart - ll, ll) != 0)
            return fail(at + "literals differ from the input");
        r.sequences.push_back(ReplayedSequence{ll, ml, ov, distance, matchStart});
        r.matchBytes += ml;
        if (r.shortestMatch == 0 || ml < r.shortestMatch) r.shortestMatch = ml;
        if (distance > r.longestDistance) r.longestDistance = distance;
    }
    if (lit != litEnd)
        return fail("literal buffer holds " + std::to_string(litEnd - lit) + " bytes no sequence consumed");
    if (trailingLiterals > block.size || r.rebuilt.size() + trailingLiterals != block.size)
        return fail("sequences cover " + std::to_string(r.rebuilt.size()) + " bytes, trailing literals " +
                    std::to_string(trailingLiterals) + ", block " + std::to_string(block.size));
    r.rebuilt.insert(r.rebuilt.end(), block.data + block.size - trailingLiterals, block.data + block.size);
    if (std::memcmp(r.rebuilt.data(), block.data, block.size) != 0) return fail("rebuilt block differs");
    std::memcpy(r.rep, rep, sizeof rep);
    r.ok = true;
    return r;
}

}  // namespace vorn::test
