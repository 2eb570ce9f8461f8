// sequence_fixture.h - hand-made sequence lists for encoder tests: a sequence store over test
// buffers, a reference executor of the format's rules, and a generator of valid sequence lists.
//
// The executor is written from the format's rules (repeat offsets, overlapping copies) and does
// not share code with the library, so it can judge both the encoder's stream and the decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "compress/block_state.h"
#include "compress/sequence_store.h"

namespace vorn::test {

// One sequence with its true lengths: literalLength literals, then matchLength bytes from
// `offsetValue` (1..3 a repeat code, else distance + 3).
struct HandSequence {
    uint32_t literalLength;
    uint32_t matchLength;
    uint32_t offsetValue;
};

// A SequenceStore whose arrays live in vectors.
struct StoreBuffers {
    std::vector<StoredSequence> seqs;
    std::vector<uint8_t> literals;
    std::vector<uint8_t> llCodes, mlCodes, ofCodes;
    SequenceStore store{};

    explicit StoreBuffers(size_t maxSeq = 1 << 15, size_t maxLit = 1 << 17)
        : seqs(maxSeq), literals(maxLit + kLiteralSlack), llCodes(maxSeq), mlCodes(maxSeq), ofCodes(maxSeq) {
        store.sequencesStart = seqs.data();
        store.literalsStart = literals.data();
        store.literalLengthCodes = llCodes.data();
        store.matchLengthCodes = mlCodes.data();
        store.offsetCodes = ofCodes.data();
        store.maxNbSeq = maxSeq;
        store.maxNbLit = maxLit;
        resetSequenceStore(store);
    }
    // Appends a sequence as a match finder stores it (lengths modulo 65536 with the long marker).
    void add(const HandSequence& s) {
        uint32_t const index = uint32_t(store.nextSequence - store.sequencesStart);
        if (s.literalLength > 0xFFFF) {
            store.longLengthKind = longLengthLiteral;
            store.longLengthIndex = index;
        }
        if (s.matchLength - 3 > 0xFFFF) {
            store.longLengthKind = longLengthMatch;
            store.longLengthIndex = index;
        }
        *store.nextSequence++ = StoredSequence{s.offsetValue, uint16_t(s.literalLength), uint16_t(s.matchLength - 3)};
    }
    void addLiterals(const uint8_t* p, size_t n) {
        std::copy(p, p + n, store.nextLiteral);
        store.nextLiteral += n;
    }
    void reset() { resetSequenceStore(store); }
};

// Executes sequences by the format's rules over a history.
struct ReferenceExecutor {
    std::vector<uint8_t> history;  // bytes before the output (reachable by matches)
    std::vector<uint8_t> out;
    uint32_t rep[3] = {1, 4, 8};

    // Distance an offset value names, given the literal length (without changing state).
    uint32_t distanceOf(uint32_t offsetValue, uint32_t literalLength) const {
        if (offsetValue > 3) return offsetValue - 3;
        uint32_t const v = offsetValue - 1 + (literalLength == 0 ? 1 : 0);
        uint32_t const d = v == 0 ? rep[0] : v == 1 ? rep[1] : v == 2 ? rep[2] : rep[0] - 1;
        return d == 0 ? 1 : d;
    }
    size_t available() const { return history.size() + out.size(); }
    // Applies one sequence; false when its match reaches before all history.
    bool apply(const HandSequence& s, const uint8_t* literals) {
        out.insert(out.end(), literals, literals + s.literalLength);
        uint32_t const d = distanceOf(s.offsetValue, s.literalLength);
        if (d > available()) return false;
        if (s.offsetValue > 3) {
            rep[2] = rep[1]; rep[1] = rep[0]; rep[0] = d;
        } else {
            uint32_t const v = s.offsetValue - 1 + (s.literalLength == 0 ? 1 : 0);
            if (v == 1) { rep[1] = rep[0]; rep[0] = d; }
            else if (v >= 2) { rep[2] = rep[1]; rep[1] = rep[0]; rep[0] = d; }
        }
        for (uint32_t i = 0; i < s.matchLength; ++i) {
            size_t const from = available() - d;
            out.push_back(from < history.size() ? history[from] : out[from - history.size()]);
        }
        return true;
    }
    // The literals after the last sequence.
    void finish(const uint8_t* literals, size_t n) { out.insert(out.end(), literals, literals + n); }
};

// Deterministic 64-bit generator.
struct TestRng {
    uint64_t s;
    explicit TestRng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() { s = s * 6364136223846793005ull + 1442695040888963407ull; return s >> 17; }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

// Shape of a generated sequence list.
struct SequenceMix {
    size_t count;
    uint32_t maxLiteral;    // literal lengths mostly small, up to this
    uint32_t maxMatch;      // match lengths mostly small, up to this (at least 3)
    unsigned repeatShare;   // percent of sequences using repeat codes
    uint32_t maxDistance;   // explicit distances up to this (bounded by what is available)
    unsigned literalAlphabet;  // literal bytes drawn from this many values (skewed)
};

// Skewed value in [lo, hi]: small values are much more frequent.
inline uint32_t skewed(TestRng& r, uint32_t lo, uint32_t hi) {
    uint32_t const span = hi - lo + 1;
    uint32_t v = r.below(span);
    v = uint32_t((uint64_t(v) * r.below(span)) / span);  // product of two uniforms
    return lo + v;
}

// Generates a valid list: every match reaches only history or earlier output. Fills the store
// and the executor (whose output is then the block's expected content).
inline std::vector<HandSequence> generateSequences(const SequenceMix& mix, uint64_t seed, StoreBuffers& sb,
                                                   ReferenceExecutor& ref) {
    TestRng r(seed);
    std::vector<HandSequence> list;
    std::vector<uint8_t> lits;
    for (size_t i = 0; i < mix.count; ++i) {
        HandSequence s{};
        s.literalLength = i == 0 ? std::max<uint32_t>(8, skewed(r, 0, mix.maxLiteral)) : skewed(r, 0, mix.maxLiteral);
        s.matchLength = skewed(r, 3, std::max<uint32_t>(3, mix.maxMatch));
        lits.resize(s.literalLength);
        for (auto& b : lits) b = uint8_t('a' + skewed(r, 0, mix.literalAlphabet - 1));
        size_t const reach = ref.available() + s.literalLength;
        if (r.below(100) < mix.repeatShare) s.offsetValue = 1 + r.below(3);
        if (s.offsetValue == 0 || ref.distanceOf(s.offsetValue, s.literalLength) > reach) {
            uint32_t const limit = uint32_t(std::min<size_t>(reach, mix.maxDistance));
            s.offsetValue = 3 + 1 + skewed(r, 0, limit - 1);
        }
        sb.add(s);
        sb.addLiterals(lits.data(), lits.size());
        ref.apply(s, lits.data());
        list.push_back(s);
    }
    return list;
}

// Fresh block states (no tables, repeat offsets 1, 4, 8).
struct BlockStates {
    std::unique_ptr<BlockEntropyState> prev{new BlockEntropyState()}, next{new BlockEntropyState()};
    BlockStates() {
        resetBlockEntropyState(*prev);
        resetBlockEntropyState(*next);
    }
    void swap() { prev.swap(next); }
};

}  // namespace vorn::test
