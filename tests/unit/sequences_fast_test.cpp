// sequences_fast_test - long sequence streams (the batched fast loop), against a byte-by-byte reference executor.
//
// Short streams are decoded by the exact loop alone; these blocks are long enough that most of their
// sequences go through the fast loop, which reads the bit stream with its own reload schedule (and, in
// the prefetching pass of a cold dictionary, decodes a batch before executing it). They use the largest
// table logs (most state-update bits), the longest length codes and matches into a previous segment,
// and place errors in the middle of the stream, where the fast loop meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "common/error_private.h"
#include "decompress/block_decode.h"
#include "support/block_builder.h"

using namespace blocktest;

namespace {

// Distribution over codes 0 .. n-1 that fills 2^log cells: every code at least
// one cell, the rest on the first codes.
std::vector<int16_t> spread(size_t n, unsigned log) {
    std::vector<int16_t> c(n, 1);
    int rest = (1 << log) - int(n);
    for (size_t i = 0; rest > 0; i = (i + 1) % 8, --rest) c[i]++;
    return c;
}

// History: a previous segment (as a dictionary or an older part of an output
// ring would be), then the blocks decoded one after another into `out`.
struct Stream {
    Bytes previous;
    Bytes out = Bytes(size_t(24) << 20, 0xEE);
    size_t pos = 0;
    std::unique_ptr<BlockDecodeState> ds{new BlockDecodeState};
    explicit Stream(size_t previousSize, bool cold = false, uint64_t window = 1 << 23) : previous(previousSize) {
        std::mt19937 rng(7);
        for (auto& b : previous) b = uint8_t('a' + rng() % 7);
        BlockDecodeState_beginFrame(ds.get(), window);
        if (previousSize) {
            ds->segmentStart = ds->virtualBase = previous.data();
            ds->historyEnd = ds->oldSegmentEnd = previous.data() + previous.size();
        }
        ds->dictionaryCold = cold;
    }
    size_t block(const Bytes& content, size_t capacity = SIZE_MAX) {
        if (capacity == SIZE_MAX) capacity = out.size() - pos;
        size_t const r = VORN_decodeBlock(ds.get(), out.data() + pos, capacity, content.data(), content.size());
        if (!vorn::isError(r)) {
            pos += r;
            ds->historyEnd = out.data() + pos;
        }
        return r;
    }
    std::vector<uint32_t> reps() const { return {ds->repeatOffsets[0], ds->repeatOffsets[1], ds->repeatOffsets[2]}; }
};

// Byte-by-byte executor over previous segment + output, with its own copy of the repeat rules.
struct Reference {
    Bytes all;
    size_t base = 0;  // where the output starts in `all`
    uint32_t rep[3] = {1, 4, 8};
    explicit Reference(const Bytes& previous) : all(previous), base(previous.size()) {}
    // Applies one sequence; false (and nothing changed) when its match reaches before all history.
    bool apply(const uint8_t* lits, const Seq& s) {
        uint32_t off;
        uint32_t r[3] = {rep[0], rep[1], rep[2]};
        if (s.offsetValue > 3) {
            off = s.offsetValue - 3;
            r[2] = r[1]; r[1] = r[0]; r[0] = off;
        } else {
            unsigned const idx = s.offsetValue - 1 + (s.litLength == 0);
            if (idx == 0) off = r[0];
            else {
                off = idx == 3 ? r[0] - 1 : r[idx];
                if (!off) off = 1;
                if (idx >= 2) r[2] = r[1];
                r[1] = r[0];
                r[0] = off;
            }
        }
        if (off > all.size() + s.litLength) return false;
        all.insert(all.end(), lits, lits + s.litLength);
        for (uint32_t i = 0; i < s.matchLength; ++i) all.push_back(all[all.size() - off]);
        std::copy(r, r + 3, rep);
        return true;
    }
    Bytes output() const { return Bytes(all.begin() + long(base), all.end()); }
};

struct Coding {
    StreamCoding ll, of, ml;
};
Coding largestTables() {
    return {compressed(spread(36, 9), 9), compressed(spread(23, 8), 8), compressed(spread(53, 9), 9)};
}

// A random block of about nbSeq sequences that the reference accepts. One
// sequence in the first half takes the longest literal-length and
// match-length codes (16 extra bits each) with a far offset.
Bytes randomBlock(std::mt19937& rng, Reference& ref, size_t nbSeq, const Coding& c, bool huge, size_t* produced) {
    std::vector<Seq> seqs;
    Bytes lits;
    size_t const start = ref.all.size();
    size_t const hugeAt = huge ? nbSeq / 4 + rng() % (nbSeq / 4) : SIZE_MAX;
    for (size_t i = 0; i < nbSeq; ++i) {
        uint32_t ll, ml;
        if (i == hugeAt) {
            ll = 65536 + rng() % 4000;
            ml = 65539 + rng() % 60000;
        } else {
            ll = rng() % 3 == 0 ? 0 : (rng() % 10 == 0 ? rng() % 200 : rng() % 12);
            ml = rng() % 8 == 0 ? 3 + rng() % 3000 : 3 + rng() % 20;
        }
        uint32_t ov;
        unsigned const kind = rng() % 6;
        size_t const avail = ref.all.size() + ll;
        if (kind < 2) {
            ov = 1 + rng() % 3;  // repeat offsets, with and without literals
        } else {
            uint32_t const maxOff = uint32_t(std::min<size_t>(avail, (1u << 22) - 4));
            uint32_t off;
            if (kind == 2) off = 1 + rng() % std::min<uint32_t>(maxOff, 20);             // short: spread copies
            else if (kind == 3) off = 1 + rng() % std::min<uint32_t>(maxOff, 3000);      // near
            else off = 1 + rng() % maxOff;                                               // far, into the previous segment
            if (i == hugeAt) off = maxOff;
            ov = off + 3;
        }
        Bytes chunk(ll);
        for (auto& b : chunk) b = uint8_t('A' + rng() % 26);
        Seq const s{ll, ml, ov};
        if (!ref.apply(chunk.data(), s)) continue;
        seqs.push_back(s);
        lits.insert(lits.end(), chunk.begin(), chunk.end());
    }
    size_t const trailing = rng() % 30;
    Bytes tail(trailing, 'z');
    ref.all.insert(ref.all.end(), tail.begin(), tail.end());
    lits.insert(lits.end(), tail.begin(), tail.end());
    *produced = ref.all.size() - start;
    return rawLiterals(lits) + sequencesSection(seqs, c.ll, c.of, c.ml, rng() % 2);
}

// Many long blocks, each decoded through the fast loop (plain and prefetching)
// and compared byte for byte with the reference, repeat offsets included.
TEST(SequencesFast, LongBlocksMatchTheReference) {
    for (bool cold : {false, true}) {
        std::mt19937 rng(cold ? 99 : 2025);
        Stream s(size_t(3) << 20, cold);
        Reference ref(s.previous);
        Coding const c = largestTables();
        for (int blockNo = 0; blockNo < 24; ++blockNo) {
            size_t produced = 0;
            Coding const use = blockNo % 3 == 2 ? Coding{repeated(c.ll), repeated(c.of), repeated(c.ml)} : c;
            Bytes const block = randomBlock(rng, ref, 200 + rng() % 3000, use, blockNo % 2 == 0, &produced);
            ASSERT_LT(block.size(), kBlockSizeMax);
            s.ds->dictionaryCold = cold;  // prefetching pass for every block of the cold run
            ASSERT_EQ(s.block(block), produced) << "block " << blockNo << (cold ? " cold" : "");
            ASSERT_TRUE(std::equal(s.out.begin(), s.out.begin() + long(s.pos), ref.output().begin()))
                << "block " << blockNo << (cold ? " cold" : "");
            ASSERT_EQ(s.reps(), (std::vector<uint32_t>{ref.rep[0], ref.rep[1], ref.rep[2]})) << "block " << blockNo;
        }
    }
}

// The same blocks with the output room cut to exactly what they produce: the
// last sequences run through the careful path, the rest through wide copies.
TEST(SequencesFast, ExactOutputRoom) {
    std::mt19937 rng(5);
    Stream s(size_t(1) << 20);
    Reference ref(s.previous);
    Coding const c = largestTables();
    for (int blockNo = 0; blockNo < 8; ++blockNo) {
        size_t produced = 0;
        Bytes const block = randomBlock(rng, ref, 500 + rng() % 500, c, blockNo % 2 == 1, &produced);
        ASSERT_EQ(s.block(block, produced), produced) << blockNo;
        ASSERT_TRUE(std::equal(s.out.begin(), s.out.begin() + long(s.pos), ref.output().begin())) << blockNo;
    }
}

// Errors met in the middle of a long stream: each gives its own error, and
// the repeat offsets stay as they were before the block.
TEST(SequencesFast, ErrorsInTheMiddleOfALongStream) {
    Coding const c = largestTables();
    auto body = [](size_t n, uint32_t firstOffset) {
        std::vector<Seq> seqs;
        for (size_t i = 0; i < n; ++i) seqs.push_back(newOffset(2, 4 + i % 9, firstOffset + uint32_t(i % 50)));
        return seqs;
    };
    Bytes const lits(2 * 400, 'q');
    struct Case {
        const char* name;
        Bytes block;
        size_t capacity;
        VORN_ErrorKind error;
    };
    std::vector<Seq> far = body(400, 20);
    far[150] = newOffset(2, 5, 5000000);  // before the previous segment's start
    std::vector<Seq> many = body(400, 20);
    std::vector<Case> const cases = {
        {"offset before all history", rawLiterals(lits) + sequencesSection(far, c.ll, c.of, c.ml), SIZE_MAX,
         errCorruptData},
        {"literals run out", rawLiterals(Bytes(300, 'q')) + sequencesSection(many, c.ll, c.of, c.ml), SIZE_MAX,
         errCorruptData},
        {"output room runs out", rawLiterals(lits) + sequencesSection(many, c.ll, c.of, c.ml), 1500,
         errDestinationTooSmall},
        {"more sequences announced than coded", [&] {
             Bytes b = rawLiterals(lits) + sequencesSection(many, c.ll, c.of, c.ml);
             size_t const at = rawLiterals(lits).size();  // the two-byte count 400 follows the literals
             EXPECT_EQ(b[at], uint8_t(0x80 | (400 >> 8)));
             EXPECT_EQ(b[at + 1], uint8_t(400 & 0xFF));
             b[at + 1] = uint8_t(401 & 0xFF);
             return b;
         }(),
         SIZE_MAX, errCorruptData},
    };
    for (const Case& k : cases) {
        for (bool cold : {false, true}) {
            Stream s(size_t(1) << 16, cold);
            // Give the repeat offsets a history of their own first.
            ASSERT_EQ(s.block(rawLiterals(bytesOf("abcdefgh")) + sequencesSection({newOffset(8, 4, 100)}, c.ll, c.of, c.ml)),
                      12u);
            std::vector<uint32_t> const before = s.reps();
            s.ds->dictionaryCold = cold;
            EXPECT_EQ(s.block(k.block, k.capacity), VORN_ERROR(k.error)) << k.name << (cold ? " cold" : "");
            EXPECT_EQ(s.reps(), before) << k.name;
        }
    }
}

}  // namespace

namespace {

// Faults placed where the fast and the careful forms meet: in the first
// sequences (decoded by the fast loop, executed with wide copies), in the
// last ones (decoded by the exact loop near the start of the bit stream),
// and with the output room cut so that the last sequences end within 32
// bytes of it (careful execution). Wherever the fault lies, the result is
// the same error, the repeat offsets stay, and the valid neighbour of each
// faulty block decodes. With a previous segment in front, the offsets at the
// limit reach its first byte.
TEST(SequencesFast, FaultsAtTheEdgesOfTheFastPaths) {
    Coding const c = largestTables();
    size_t const n = 300;
    std::vector<Seq> base;
    Bytes lits;
    std::vector<size_t> historyAt(n), endAt(n);  // output before each match, after each sequence
    size_t produced = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t const ll = 1 + uint32_t(i % 5), ml = 4 + uint32_t(i % 11);
        historyAt[i] = produced + ll;
        base.push_back(newOffset(ll, ml, uint32_t(std::min<size_t>(historyAt[i], 1 + i % 37))));
        for (uint32_t k = 0; k < ll; ++k) lits.push_back(uint8_t('a' + (i + k) % 26));
        produced += ll + ml;
        endAt[i] = produced;
    }
    auto section = [&](const std::vector<Seq>& seqs) { return sequencesSection(seqs, c.ll, c.of, c.ml); };
    size_t previous = 0;  // a previous segment (dictionary) in front of the output, or none
    auto run = [&](const Bytes& block, size_t capacity) {
        Stream s(previous);
        // A first block gives the repeat offsets a history of their own.
        EXPECT_EQ(s.block(rawLiterals(bytesOf("abcdefgh")) + section({newOffset(8, 4, 3)})), 12u);
        std::vector<uint32_t> const before = s.reps();
        size_t const r = s.block(block, capacity);
        if (vorn::isError(r)) {
            EXPECT_EQ(s.reps(), before);
        }
        return r;
    };
    ASSERT_EQ(run(rawLiterals(lits) + section(base), produced), produced);

    for (size_t prev : {size_t(0), size_t(5000)})
    for (size_t at : {size_t(0), size_t(1), n / 2, n - 3, n - 2, n - 1}) {
        previous = prev;
        size_t const history = prev + 12;  // the previous segment and the first block's output
        for (bool tight : {false, true}) {
            size_t const room = tight ? produced : SIZE_MAX;
            // Offsets reaching exactly the first byte of history, and one further.
            std::vector<Seq> seqs = base;
            seqs[at] = newOffset(seqs[at].litLength, seqs[at].matchLength, uint32_t(history + historyAt[at]));
            EXPECT_EQ(run(rawLiterals(lits) + section(seqs), room), produced) << at << " first byte" << tight;
            seqs[at].offsetValue += 1;
            EXPECT_EQ(run(rawLiterals(lits) + section(seqs), room), VORN_ERROR(errCorruptData)) << at << " before" << tight;
            // Literals one short for this sequence (and none left after it).
            size_t litsNeeded = 0;
            for (size_t i = 0; i <= at; ++i) litsNeeded += base[i].litLength;
            std::vector<Seq> upTo(base.begin(), base.begin() + long(at) + 1);
            Bytes const fewer(lits.begin(), lits.begin() + long(litsNeeded));
            EXPECT_EQ(run(rawLiterals(fewer) + section(upTo), tight ? endAt[at] : SIZE_MAX), endAt[at]) << at;
            Bytes const oneShort(lits.begin(), lits.begin() + long(litsNeeded) - 1);
            EXPECT_EQ(run(rawLiterals(oneShort) + section(upTo), tight ? endAt[at] : SIZE_MAX),
                      VORN_ERROR(errCorruptData)) << at << " literals" << tight;
        }
        // Output room that ends one byte before this sequence does.
        EXPECT_EQ(run(rawLiterals(lits) + section(base), endAt[at] - 1), VORN_ERROR(errDestinationTooSmall)) << at;
    }
    previous = 0;

    // The first bytes of the bit stream hold the last sequences' bits. The
    // last sequence's state updates (at most 26 bits here) may lie in the
    // stream or past its start, as those states are never used; 4 bytes more
    // than that are left over, and a missing byte cuts off real bits.
    Bytes const header = rawLiterals(lits) + sequenceCount(n) + Bytes{0x80 | 0x20 | 0x08} + writeNCount(c.ll.counts, 9) +
                         writeNCount(c.of.counts, 8) + writeNCount(c.ml.counts, 9);
    Bytes const block = rawLiterals(lits) + section(base);
    ASSERT_TRUE(std::equal(header.begin(), header.end(), block.begin()));
    Bytes const stream(block.begin() + long(header.size()), block.end());
    for (uint8_t extra : {0x00, 0x01, 0xFF})
        EXPECT_EQ(run(header + Bytes(4, extra) + stream, SIZE_MAX), VORN_ERROR(errCorruptData)) << int(extra);
    EXPECT_EQ(run(header + Bytes(stream.begin() + 1, stream.end()), SIZE_MAX), VORN_ERROR(errCorruptData));
}

}  // namespace
