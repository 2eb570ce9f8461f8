// sequences_decode.cpp - the sequences section: table modes, sequence decoding, repeat offsets, execution into the output.
#include <cstring>

#include "common/bit_reader.h"
#include "common/cpu_features.h"
#include "common/error_private.h"
#include "common/mem.h"
#include "decompress/block_decode.h"

using namespace vorn;

namespace {

// ------------------------------------------------------------ predefined tables

template <size_t N>
constexpr QtaSequenceTable makePredefined(const int16_t (&counts)[N], const uint32_t* bases, const uint8_t* extra,
                                          unsigned log) {
    QtaSequenceTable t{};
    bool const ok = detail::qtaBuildCells(t.cell, &t.header, counts, unsigned(N - 1), log,
                                          [=](QtaSequenceCell& c, unsigned s) {
                                              c.codeBase = bases[s];
                                              c.extraBits = extra[s];
                                          });
    if (!ok) throw "bad predefined distribution";  // compile-time only
    return t;
}

constinit const QtaSequenceTable kPredefinedLiteralLengths =
    makePredefined(kLiteralLengthDefaultCounts, kLiteralLengthBase, kLiteralLengthExtraBits, kLiteralLengthDefaultLog);
constinit const QtaSequenceTable kPredefinedOffsets =
    makePredefined(kOffsetDefaultCounts, kOffsetBase, kOffsetExtraBits, kOffsetDefaultLog);
constinit const QtaSequenceTable kPredefinedMatchLengths =
    makePredefined(kMatchLengthDefaultCounts, kMatchLengthBase, kMatchLengthExtraBits, kMatchLengthDefaultLog);

}  // namespace

const QtaSequenceTable* VORN_predefinedLiteralLengthTable() noexcept { return &kPredefinedLiteralLengths; }
const QtaSequenceTable* VORN_predefinedOffsetTable() noexcept { return &kPredefinedOffsets; }
const QtaSequenceTable* VORN_predefinedMatchLengthTable() noexcept { return &kPredefinedMatchLengths; }

void BlockDecodeState_beginFrame(BlockDecodeState* ds, uint64_t windowSize) noexcept {
    ds->literalLengthInUse = &ds->literalLengthTable;
    ds->offsetInUse = &ds->offsetTable;
    ds->matchLengthInUse = &ds->matchLengthTable;
    ds->huffmanInUse = &ds->huffmanTable;
    BIX_resetTable(&ds->huffmanTable);
    ds->haveLiteralTable = false;
    ds->haveSequenceTables = false;
    ds->dictionaryCold = false;  // a frame with a dictionary sets it again after this
    for (unsigned i = 0; i < kRepeatOffsetCount; ++i) ds->repeatOffsets[i] = kStartRepeatOffsets[i];
    ds->windowSize = windowSize;
    ds->historyEnd = ds->segmentStart = ds->oldSegmentEnd = ds->virtualBase = nullptr;
    ds->literals = ds->literalBuffer;
    ds->literalCount = 0;
}

size_t VORN_readSequenceTable(QtaSequenceTable* table, const QtaSequenceTable** tableInUse, unsigned mode,
                              unsigned maxCode, unsigned maxLog, const void* src, size_t srcSize,
                              const uint32_t* bases, const uint8_t* extraBits,
                              const QtaSequenceTable* predefinedTable, bool repeatAllowed) noexcept {
    switch (mode) {
        case modePredefined:
            *tableInUse = predefinedTable;
            return 0;
        case modeRLE: {
            VORN_RETURN_ERROR_IF(srcSize == 0, errSourceSizeWrong);
            unsigned const code = *static_cast<const uint8_t*>(src);
            VORN_RETURN_ERROR_IF(code > maxCode, errCorruptData);
            table->header = QtaTableHeader{0, 0};
            table->reserved = 0;
            table->cell[0] = QtaSequenceCell{0, extraBits[code], 0, bases[code]};
            *tableInUse = table;
            return 1;
        }
        case modeCompressed: {
            int16_t counts[kQtaMaxSymbol + 1];
            unsigned maxSymbol = maxCode;
            unsigned log = 0;
            size_t const size = QTA_parseNCount(counts, &maxSymbol, &log, src, srcSize);
            VORN_RETURN_ERROR_IF(isError(size) || log > maxLog, errCorruptData);
            VORN_RETURN_ERROR_IF(isError(QTA_buildSequenceTable(table, counts, maxSymbol, bases, extraBits, log)),
                                 errCorruptData);
            *tableInUse = table;
            return size;
        }
        default:
            VORN_RETURN_ERROR_IF(!repeatAllowed, errCorruptData);
            return 0;
    }
}

namespace {

// ------------------------------------------------------------ copies

// Prefetch through a function that is not noexcept: g++ gives a noexcept
// function that uses the prefetch builtin directly an exception personality,
// which would add a C-linkage symbol to the library.
inline void touchLine(const void* p) { __builtin_prefetch(p, 0, 3); }

VORN_FORCE_INLINE void copy8(uint8_t* d, const uint8_t* s) noexcept { std::memcpy(d, s, 8); }
VORN_FORCE_INLINE void copy16(uint8_t* d, const uint8_t* s) noexcept { std::memcpy(d, s, 16); }

// Copies [s, s + n) to d 32 bytes at a time (n > 0); may write up to 31
// bytes past d + n. d - s must be at least 16 when the ranges overlap.
VORN_FORCE_INLINE void wildCopy32(uint8_t* d, const uint8_t* s, size_t n) noexcept {
    uint8_t* const e = d + n;
    do {
        copy16(d, s);
        copy16(d + 16, s + 16);
        d += 32;
        s += 32;
    } while (d < e);
}

// Distance to copy from once the first 8 bytes of a match with offset below 8
// are out: the smallest multiple of the offset that is at least 8.
constexpr uint8_t kSpreadDistance[8] = {8, 8, 8, 9, 8, 10, 12, 14};

/* Match copy for offsets below 16, keeping the meaning of a byte-by-byte
 * forward copy (a short offset repeats the last bytes). Offsets of 8 to 15
 * move 8 bytes at a time. Offsets below 8 write the first 4 bytes one by one
 * and the next 4 from the point where the pattern repeats, after which the
 * source is moved back to a multiple of the offset that is at least 8 bytes
 * behind. May write up to 7 bytes past op + length. */
VORN_NOINLINE void copyShortOffset(uint8_t* op, const uint8_t* match, size_t offset, size_t length) noexcept {
    uint8_t* const end = op + length;
    if (offset < 8) {
        static constexpr uint8_t kStep[8] = {0, 1, 2, 1, 4, 4, 4, 4};
        op[0] = match[0];
        op[1] = match[1];
        op[2] = match[2];
        op[3] = match[3];
        std::memcpy(op + 4, match + kStep[offset], 4);
        match = op + 8 - kSpreadDistance[offset];
        op += 8;
        if (op >= end) return;
    }
    do {
        copy8(op, match);
        op += 8;
        match += 8;
    } while (op < end);
}

/* Match copy with wide moves and the meaning of a byte-by-byte forward copy.
 * Offsets of 16 and more move 16 bytes at a time: most matches are short and
 * take one move (and no second load that would overlap the store just made,
 * which the processor cannot forward). May write up to 31 bytes past
 * op + length. */
VORN_FORCE_INLINE void copyMatch(uint8_t* op, const uint8_t* match, size_t offset, size_t length) noexcept {
    if (VORN_LIKELY(offset >= 16)) {
        copy16(op, match);
        if (VORN_UNLIKELY(length > 16)) wildCopy32(op + 16, match + 16, length - 16);
        return;
    }
    copyShortOffset(op, match, offset, length);
}

struct Sequence {
    size_t litLength;
    size_t matchLength;
    size_t offset;
};

struct History {
    const uint8_t* prefixStart;  // segmentStart
    const uint8_t* virtualBase;
    const uint8_t* dictEnd;      // oldSegmentEnd
};

// Forward byte copy, exact (the careful path).
void copyForward(uint8_t* d, const uint8_t* s, size_t n) noexcept {
    if (size_t(d - s) >= n) {
        std::memmove(d, s, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// Exact execution, used near the end of the output or of the literals.
// (Scalars, not a Sequence: a structure passed by value would be copied
// through the stack on the hot path, where the copy's wide load cannot be
// forwarded from the narrower stores just made.)
VORN_NOINLINE size_t executeCareful(uint8_t* op, uint8_t* const oend, size_t litLength, size_t matchLength,
                                    size_t offset, const uint8_t* lit, const uint8_t* const litEnd,
                                    const History& h) noexcept {
    size_t const sequenceLength = litLength + matchLength;
    VORN_RETURN_ERROR_IF(sequenceLength > size_t(oend - op), errDestinationTooSmall);
    VORN_RETURN_ERROR_IF(litLength > size_t(litEnd - lit), errCorruptData);
    std::memcpy(op, lit, litLength);
    op += litLength;
    size_t length = matchLength;
    if (offset > size_t(op - h.prefixStart)) {
        VORN_RETURN_ERROR_IF(offset > size_t(op - h.virtualBase), errCorruptData);
        size_t const back = offset - size_t(op - h.prefixStart);
        const uint8_t* const match = h.dictEnd - back;
        if (length <= back) {
            std::memmove(op, match, length);
            return sequenceLength;
        }
        std::memmove(op, match, back);
        op += back;
        length -= back;
        copyForward(op, h.prefixStart, length);
        return sequenceLength;
    }
    copyForward(op, op - offset, length);
    return sequenceLength;
}

// The match of a fast-path sequence when it starts before the current
// segment (op is past the sequence's literals). Returns the match length or
// errCorruptData for a source before all history.
VORN_NOINLINE size_t copyOlderSegmentMatch(uint8_t* op, size_t offset, size_t length, const History& h) noexcept {
    VORN_RETURN_ERROR_IF(offset > size_t(op - h.virtualBase), errCorruptData);
    size_t const back = offset - size_t(op - h.prefixStart);
    const uint8_t* const match = h.dictEnd - back;
    if (length <= back) {
        std::memmove(op, match, length);
        return length;
    }
    std::memmove(op, match, back);
    op += back;
    copyMatch(op, h.prefixStart, size_t(op - h.prefixStart), length - back);
    return length;
}

// Execution with wide copies; falls back to the careful form when the
// sequence ends within 32 bytes of the output end or overruns the literals.
// Returns the sequence's length (the caller advances the output by it and
// the literals by its literal length) or an error.
VORN_FORCE_INLINE size_t executeSequence(uint8_t* op, uint8_t* const oend, size_t litLength, size_t matchLength,
                                         size_t offset, const uint8_t* lit, const uint8_t* const litEnd,
                                         const History& h) noexcept {
    size_t const sequenceLength = litLength + matchLength;
    if (VORN_UNLIKELY(size_t(oend - op) < sequenceLength + kOutputSpareBytes || size_t(litEnd - lit) < litLength))
        return executeCareful(op, oend, litLength, matchLength, offset, lit, litEnd, h);
    copy16(op, lit);
    if (VORN_UNLIKELY(litLength > 16)) wildCopy32(op + 16, lit + 16, litLength - 16);
    op += litLength;
    if (VORN_UNLIKELY(offset > size_t(op - h.prefixStart))) {
        // A match wholly inside the previous segment, ending at least 16
        // bytes before that segment's end and not overlapping its own
        // destination (so the copy means the same as a memmove), is copied
        // 16 bytes at a time; anything else goes the careful way.
        // (Addresses as integers until the offset is known to be in range:
        // without a previous segment its end is null.)
        size_t const back = offset - size_t(op - h.prefixStart);
        uintptr_t const m = reinterpret_cast<uintptr_t>(h.dictEnd) - back, o = reinterpret_cast<uintptr_t>(op);
        size_t const span = matchLength + 16;
        if (VORN_LIKELY(offset <= size_t(op - h.virtualBase) && back >= span && (m + span <= o || o + span <= m))) {
            const uint8_t* const match = h.dictEnd - back;
            for (size_t i = 0; i < matchLength; i += 16) copy16(op + i, match + i);
            return sequenceLength;
        }
        size_t const r = copyOlderSegmentMatch(op, offset, matchLength, h);
        VORN_FORWARD_IF_ERROR(r);
        return sequenceLength;
    }
    copyMatch(op, op - offset, offset, matchLength);
    return sequenceLength;
}

// ------------------------------------------------------------ sequence decoding

struct SequenceDecoder {
    BitReader br;
    size_t llState, ofState, mlState;
    const QtaSequenceCell* llCells;
    const QtaSequenceCell* ofCells;
    const QtaSequenceCell* mlCells;
    size_t rep0, rep1, rep2;
    unsigned lastStateBits;  // state-update bits of the sequence decoded last

    /* Bits per sequence, in stream order: offset extra bits (up to 31), match
     * length (16), literal length (16), then the literal-length, match-length
     * and offset state updates (9, 9, 8). A reload comes first; it leaves at
     * most 7 bits of the container used, so when the sequence needs no more
     * than 57 bits, which the three cells tell in advance, nothing else is
     * reloaded. Otherwise two more reloads follow: after the offset bits and
     * before the offset state update. Where the reloads go changes no value
     * read (see bit_reader.h). The repeat-offset update is written as
     * selections rather than branches: which case applies follows the data
     * and would often be mispredicted. */
    VORN_FORCE_INLINE Sequence next() noexcept {
        BitReader_reload(&br);
        QtaSequenceCell const ll = llCells[llState];
        QtaSequenceCell const ml = mlCells[mlState];
        QtaSequenceCell const of = ofCells[ofState];
        unsigned const totalBits = unsigned(of.extraBits) + ml.extraBits + ll.extraBits + ll.bitCount +
                                   ml.bitCount + of.bitCount;
        bool const longSequence = totalBits > kBitReaderMaxReadBits;

        size_t const ofValue = of.codeBase + BitReader_read(&br, of.extraBits);
        size_t const index = ofValue + (ll.codeBase == 0);  // repeat index, for offset codes 0 and 1
        size_t repeat = index == 1 ? rep1 : index == 2 ? rep2 : rep0 - 1;
        repeat += (repeat == 0);
        bool const isNew = of.extraBits > 1;
        size_t const offset = isNew ? ofValue : index == 0 ? rep0 : repeat;
        size_t const newRep2 = (isNew || index >= 2) ? rep1 : rep2;
        size_t const newRep1 = (isNew || index >= 1) ? rep0 : rep1;
        rep2 = newRep2;
        rep1 = newRep1;
        rep0 = offset;

        if (VORN_UNLIKELY(longSequence)) BitReader_reload(&br);
        Sequence seq;
        seq.offset = offset;
        seq.matchLength = ml.codeBase + BitReader_read(&br, ml.extraBits);
        seq.litLength = ll.codeBase + BitReader_read(&br, ll.extraBits);
        llState = ll.nextBase + BitReader_read(&br, ll.bitCount);
        mlState = ml.nextBase + BitReader_read(&br, ml.bitCount);
        if (VORN_UNLIKELY(longSequence)) BitReader_reload(&br);
        ofState = of.nextBase + BitReader_read(&br, of.bitCount);
        lastStateBits = unsigned(ll.bitCount) + ml.bitCount + of.bitCount;
        return seq;
    }

    // True while the stream has not been read past its start.
    bool inStream() const noexcept { return br.usedBits <= kBitContainerBits; }
};

// Checks the stream's end after the last sequence: every bit read, with at
// most the last sequence's state updates reaching past the start (those
// states are never used, and the writer does not store their bits).
bool streamEndsCleanly(SequenceDecoder& d) noexcept {
    BitReaderStatus const status = BitReader_reload(&d.br);
    if (status == bitsExhausted) return true;
    if (status != bitsOverrun) return false;
    return d.br.cursor == d.br.start && d.br.usedBits - kBitContainerBits <= d.lastStateBits;
}

// Offset codes with more than 22 extra bits (offsets of 8 MiB and more, whose
// sources are rarely in any cache) in at least 20 of every 256 cells. Offsets
// of 1 to 8 MiB mostly still hit the last-level cache: counting those too sent
// the output of levels 17 to 19 (8 MiB windows) through the prefetching pass,
// which measured 3-6% slower there than the plain pass.
bool manyLongOffsets(const QtaSequenceTable* table) noexcept {
    unsigned const log = table->header.tableLog;
    uint32_t const size = uint32_t(1) << log;
    uint32_t count = 0;
    for (uint32_t u = 0; u < size; ++u) count += table->cell[u].extraBits > 22;
    return (count << (8 - log)) >= 20;
}

struct SequenceRun {
    uint8_t* op;
    uint8_t* oend;
    const uint8_t* lit;
    const uint8_t* litEnd;
    History h;
};

// One pass: decode a sequence, execute it. Returns the sequences left undone
// or an error. The decoder and positions are worked on in local copies: the
// output is written through byte pointers, which may alias anything the
// compiler cannot prove to be a local.
size_t runSequences(SequenceDecoder& decoder, SequenceRun& run, size_t nbSeq) noexcept {
    SequenceDecoder d = decoder;
    uint8_t* op = run.op;
    const uint8_t* lit = run.lit;
    uint8_t* const oend = run.oend;
    const uint8_t* const litEnd = run.litEnd;
    History const h = run.h;
    for (; nbSeq && d.inStream(); --nbSeq) {
        Sequence const seq = d.next();
        size_t const r = executeSequence(op, oend, seq.litLength, seq.matchLength, seq.offset, lit, litEnd, h);
        VORN_FORWARD_IF_ERROR(r);
        op += r;
        lit += seq.litLength;
    }
    decoder = d;
    run.op = op;
    run.lit = lit;
    return nbSeq;
}

/* Fast decoding, for the part of the stream that lies at least kFastMargin
 * bytes above its start. There each sequence starts with a refill of two
 * words that leaves at most 7 of their 128 bits used, and no read reaches
 * past the word it is taken from, so the bits can be taken with a shift and
 * a mask: (word >> (64 - used - n)) and the low n bits of that (bzhi on BMI2
 * processors). The decoder's state lives in plain locals that the compiler
 * keeps in registers; the exact decoder takes over near the start of the
 * stream, and every value read is the one SequenceDecoder::next() reads
 * (a value is the stream's bits at its position, however they were
 * loaded). kBmi2 selects the BMI2 instantiation, which is compiled for
 * processors with flexible shifts and bit-field extraction and chosen once
 * at run time (see runSequencesFast). */
constexpr size_t kFastMargin = 3 * sizeof(uint64_t);  // more than one refill moves (12 bytes) plus the lower word (8)

// Low n bits of v (n from 0 to 63).
template <bool kBmi2>
VORN_FORCE_INLINE uint64_t lowBits(uint64_t v, unsigned n) noexcept {
    if constexpr (kBmi2) {
        uint64_t r;
        __asm__("bzhi %2, %1, %0" : "=r"(r) : "r"(v), "r"(uint64_t(n)) : "cc");
        return r;
    } else {
        return v & ((uint64_t(1) << n) - 1);
    }
}

// The fast loop counts the used bits negated (mod 2^32): the shift that
// brings the next n bits to the bottom is then (-used) mod 64, which is what
// a 64-bit shift by the negated count does.
template <bool kBmi2>
VORN_FORCE_INLINE uint64_t takeBits(uint64_t container, unsigned& negUsed, unsigned n) noexcept {
    negUsed -= n;
    return lowBits<kBmi2>(container >> (negUsed & 63), n);
}

struct DecodeCursor {
    uint64_t container;
    unsigned used;
    const uint8_t* cursor;
};

/* Decodes up to `count` sequences while the stream is at least kFastMargin
 * bytes above its start, handing each to sink(litLength, matchLength,
 * offset); stops early when the sink returns false. Returns how many were
 * decoded. The decoder's state is kept in locals and written back. */
template <bool kBmi2, class Sink>
VORN_FORCE_INLINE size_t decodeSequences(SequenceDecoder& d, size_t count, Sink&& sink) noexcept {
    const uint8_t* cursor = d.br.cursor;
    const uint8_t* const start = d.br.start;
    unsigned used = d.br.usedBits;  // bits of the word at cursor consumed (0 to 96 between sequences)
    size_t llState = d.llState, mlState = d.mlState, ofState = d.ofState;
    const QtaSequenceCell* const llCells = d.llCells;
    const QtaSequenceCell* const mlCells = d.mlCells;
    const QtaSequenceCell* const ofCells = d.ofCells;
    size_t rep0 = d.rep0, rep1 = d.rep1, rep2 = d.rep2;
    /* One refill per sequence, of two words: the 8 bytes at the cursor (hi)
     * and the 8 below them (lo), 128 bits of which at most 7 are used. A
     * sequence takes at most 89 bits, so both words together always hold it.
     * Offset and match-length extra bits (at most 31 + 16) are taken from hi;
     * then a window of 64 bits is cut from the pair where they end, and the
     * literal length and the three state updates (at most 16 + 9 + 9 + 8)
     * come from the window. Cutting the window takes shifts only, so the
     * state updates wait on no load but the cells'. */
    uintptr_t const limit = reinterpret_cast<uintptr_t>(start) + kFastMargin;
    size_t n = 0;
    bool go = true;
    for (; go && n < count && reinterpret_cast<uintptr_t>(cursor) >= limit; ++n) {
        cursor -= used >> 3;
        used &= 7;
        uint64_t const hi = readLE64(cursor);
        uint64_t const lo = readLE64(cursor - sizeof(uint64_t)) >> 1;
        const QtaSequenceCell* const ll = llCells + llState;
        const QtaSequenceCell* const ml = mlCells + mlState;
        const QtaSequenceCell* const of = ofCells + ofState;
        unsigned const ofExtra = of->extraBits;
        unsigned negUsed = 0u - used;  // negated, see takeBits
        size_t const ofValue = of->codeBase + takeBits<kBmi2>(hi, negUsed, ofExtra);
        size_t offset;
        if (ofExtra > 1) {
            offset = ofValue;
            rep2 = rep1;
            rep1 = rep0;
        } else {
            size_t const index = ofValue + (ll->codeBase == 0);
            if (index == 0) {
                offset = rep0;
            } else {
                offset = index == 1 ? rep1 : index == 2 ? rep2 : rep0 - 1;
                offset += (offset == 0);
                if (index != 1) rep2 = rep1;
                rep1 = rep0;
            }
        }
        rep0 = offset;
        size_t const matchLength = ml->codeBase + takeBits<kBmi2>(hi, negUsed, ml->extraBits);
        unsigned const at = 0u - negUsed;  // 0 to 54
        uint64_t const window = (hi << at) | (lo >> (63 - at));
        unsigned negWin = 0;
        size_t const litLength = ll->codeBase + takeBits<kBmi2>(window, negWin, ll->extraBits);
        llState = ll->nextBase + takeBits<kBmi2>(window, negWin, ll->bitCount);
        mlState = ml->nextBase + takeBits<kBmi2>(window, negWin, ml->bitCount);
        ofState = of->nextBase + takeBits<kBmi2>(window, negWin, of->bitCount);
        used = at - negWin;
        // (lastStateBits is not kept: a sequence decoded here leaves at
        // least 8 bytes of stream unread, so had it been the last one the end
        // check fails on those bytes whatever the state bits were.)

        go = sink(litLength, matchLength, offset);
    }
    if (n == 0) return 0;  // the reader as it was (it may be near the start)
    // Back to the reader's form: at most 7 bits of the container used.
    cursor -= used >> 3;
    d.br.container = readLE64(cursor);
    d.br.usedBits = used & 7;
    d.br.cursor = cursor;
    d.llState = llState;
    d.mlState = mlState;
    d.ofState = ofState;
    d.rep0 = rep0;
    d.rep1 = rep1;
    d.rep2 = rep2;
    return n;
}

/* The fast pass. Plain: each sequence is executed as soon as it is decoded,
 * in one loop. Prefetching (a cold dictionary, or a window above 8 MiB with
 * many long offsets): sequences are decoded kBatch at a time into a small array
 * on the stack, the start of each one's match is touched as it is decoded,
 * and then the batch is executed, which gives the prefetches time to
 * complete. Either way execution is in sequence order and decoding produces
 * no errors, so results and errors are those of the exact loop. */
constexpr size_t kBatch = 32;

template <bool kBmi2, bool kPrefetch>
VORN_FORCE_INLINE size_t runSequencesFastBody(SequenceDecoder& decoder, SequenceRun& run, size_t nbSeq) noexcept {
    uint8_t* op = run.op;
    const uint8_t* lit = run.lit;
    uint8_t* const oend = run.oend;
    const uint8_t* const litEnd = run.litEnd;
    History const h = run.h;
    if constexpr (!kPrefetch) {
        size_t error = 0;
        auto execute = [&](size_t litLength, size_t matchLength, size_t offset) noexcept {
            size_t const r = executeSequence(op, oend, litLength, matchLength, offset, lit, litEnd, h);
            if (VORN_UNLIKELY(isError(r))) {
                error = r;
                return false;
            }
            op += r;
            lit += litLength;
            return true;
        };
        size_t const got = decodeSequences<kBmi2>(decoder, nbSeq, execute);
        if (error) return error;
        run.op = op;
        run.lit = lit;
        return nbSeq - got;
    } else {
        Sequence seqs[kBatch];
        uintptr_t const prefix = reinterpret_cast<uintptr_t>(h.prefixStart);
        uintptr_t const olderShift = reinterpret_cast<uintptr_t>(h.dictEnd) - prefix;
        while (nbSeq) {
            size_t const want = nbSeq < kBatch ? nbSeq : kBatch;
            Sequence* out = seqs;
            uintptr_t pos = reinterpret_cast<uintptr_t>(op);
            auto store = [&](size_t litLength, size_t matchLength, size_t offset) noexcept {
                out->litLength = litLength;
                out->matchLength = matchLength;
                out->offset = offset;
                ++out;
                // Where the match starts, moved into the older segment when it
                // lies before the current one; only prefetched, so computed on
                // integers.
                uintptr_t const end = pos + litLength;
                uintptr_t match = end - offset;
                match += offset > end - prefix ? olderShift : 0;
                touchLine(reinterpret_cast<const void*>(match));
                pos = end + matchLength;
                return true;
            };
            size_t const got = decodeSequences<kBmi2>(decoder, want, store);
            for (size_t i = 0; i < got; ++i) {
                size_t const r = executeSequence(op, oend, seqs[i].litLength, seqs[i].matchLength, seqs[i].offset,
                                                 lit, litEnd, h);
                if (VORN_UNLIKELY(isError(r))) return r;
                op += r;
                lit += seqs[i].litLength;
            }
            nbSeq -= got;
            if (got < want) break;
        }
        run.op = op;
        run.lit = lit;
        return nbSeq;
    }
}

template <bool kPrefetch>
__attribute__((target("bmi2"))) VORN_NOINLINE size_t runSequencesFastBmi2(SequenceDecoder& decoder, SequenceRun& run,
                                                                          size_t nbSeq) noexcept {
    return runSequencesFastBody<true, kPrefetch>(decoder, run, nbSeq);
}

template <bool kPrefetch>
VORN_NOINLINE size_t runSequencesFastGeneric(SequenceDecoder& decoder, SequenceRun& run, size_t nbSeq) noexcept {
    return runSequencesFastBody<false, kPrefetch>(decoder, run, nbSeq);
}

// The fast loop over most of the stream, then the exact one-pass loop.
template <bool kPrefetch>
size_t runSequencesFast(SequenceDecoder& decoder, SequenceRun& run, size_t nbSeq) noexcept {
    size_t const left = cpuHasBmi2() ? runSequencesFastBmi2<kPrefetch>(decoder, run, nbSeq)
                                   : runSequencesFastGeneric<kPrefetch>(decoder, run, nbSeq);
    VORN_FORWARD_IF_ERROR(left);
    return left ? runSequences(decoder, run, left) : 0;
}

// A block without sequences is its literals: copied to the output unless they
// were decoded there already.
size_t literalsOnlyBlock(const BlockDecodeState* ds, uint8_t* ostart, size_t dstCapacity) noexcept {
    VORN_RETURN_ERROR_IF(ds->literalCount > dstCapacity, errDestinationTooSmall);
    if (ds->literalCount && ds->literals != ostart) std::memcpy(ostart, ds->literals, ds->literalCount);
    return ds->literalCount;
}

}  // namespace

size_t VORN_decodeBlock(BlockDecodeState* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize >= kBlockSizeMax, errSourceSizeWrong);
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    if (dstCapacity) BlockDecodeState_beginSegment(ds, ostart);

    // A block that is all literals (the section, then a sequence count of 0
    // as its last byte) has its Huffman-coded literals decoded straight into
    // the output.
    size_t const sectionSize = VORN_literalsSectionSize(src, srcSize);
    bool const literalsOnly = sectionSize != 0 && sectionSize == srcSize - 1 &&
                              static_cast<const uint8_t*>(src)[sectionSize] == 0;
    size_t const literalsSize = literalsOnly ? VORN_decodeLiteralsTo(ds, src, srcSize, ostart, dstCapacity)
                                             : VORN_decodeLiterals(ds, src, srcSize);
    VORN_FORWARD_IF_ERROR(literalsSize);
    const uint8_t* ip = static_cast<const uint8_t*>(src) + literalsSize;
    const uint8_t* const iend = static_cast<const uint8_t*>(src) + srcSize;

    // Sequence count.
    VORN_RETURN_ERROR_IF(ip >= iend, errSourceSizeWrong);
    size_t nbSeq = *ip++;
    if (nbSeq == 0) {
        VORN_RETURN_ERROR_IF(ip != iend, errSourceSizeWrong);
        return literalsOnlyBlock(ds, ostart, dstCapacity);
    }
    if (nbSeq == 255) {
        VORN_RETURN_ERROR_IF(iend - ip < 2, errSourceSizeWrong);
        nbSeq = size_t(readLE16(ip)) + 0x7F00;
        ip += 2;
    } else if (nbSeq >= 128) {
        VORN_RETURN_ERROR_IF(ip >= iend, errSourceSizeWrong);
        nbSeq = ((nbSeq - 128) << 8) + *ip++;
    }

    // Modes and tables.
    VORN_RETURN_ERROR_IF(ip >= iend, errSourceSizeWrong);
    unsigned const modes = *ip++;
    bool const repeatAllowed = ds->haveSequenceTables;
    size_t n = VORN_readSequenceTable(&ds->literalLengthTable, &ds->literalLengthInUse, modes >> 6,
                                      kMaxLiteralLengthCode, kLiteralLengthMaxLog, ip, size_t(iend - ip),
                                      kLiteralLengthBase, kLiteralLengthExtraBits, &kPredefinedLiteralLengths,
                                      repeatAllowed);
    VORN_FORWARD_IF_ERROR(n);
    ip += n;
    n = VORN_readSequenceTable(&ds->offsetTable, &ds->offsetInUse, (modes >> 4) & 3, kMaxOffsetCode, kOffsetMaxLog,
                               ip, size_t(iend - ip), kOffsetBase, kOffsetExtraBits, &kPredefinedOffsets,
                               repeatAllowed);
    VORN_FORWARD_IF_ERROR(n);
    ip += n;
    n = VORN_readSequenceTable(&ds->matchLengthTable, &ds->matchLengthInUse, (modes >> 2) & 3, kMaxMatchLengthCode,
                               kMatchLengthMaxLog, ip, size_t(iend - ip), kMatchLengthBase, kMatchLengthExtraBits,
                               &kPredefinedMatchLengths, repeatAllowed);
    VORN_FORWARD_IF_ERROR(n);
    ip += n;

    // A count of 0 in the two-byte form: the tables above are read and take
    // effect, but no sequence is decoded, so the bytes after them are not
    // looked at and repeat mode stays as allowed as it was.
    if (nbSeq == 0) {
        return literalsOnlyBlock(ds, ostart, dstCapacity);
    }

    // Sequences.
    ds->haveSequenceTables = true;
    SequenceDecoder d;
    VORN_RETURN_ERROR_IF(isError(BitReader_init(&d.br, ip, size_t(iend - ip))), errCorruptData);
    const QtaSequenceTable* const llTable = ds->literalLengthInUse;
    const QtaSequenceTable* const ofTable = ds->offsetInUse;
    const QtaSequenceTable* const mlTable = ds->matchLengthInUse;
    d.llCells = llTable->cell;
    d.ofCells = ofTable->cell;
    d.mlCells = mlTable->cell;
    d.llState = BitReader_read(&d.br, llTable->header.tableLog);
    BitReader_reload(&d.br);
    d.ofState = BitReader_read(&d.br, ofTable->header.tableLog);
    BitReader_reload(&d.br);
    d.mlState = BitReader_read(&d.br, mlTable->header.tableLog);
    BitReader_reload(&d.br);
    d.rep0 = ds->repeatOffsets[0];
    d.rep1 = ds->repeatOffsets[1];
    d.rep2 = ds->repeatOffsets[2];
    d.lastStateBits = 0;

    SequenceRun run{ostart, ostart + dstCapacity, ds->literals, ds->literals + ds->literalCount,
                    History{ds->segmentStart, ds->virtualBase, ds->oldSegmentEnd}};
    bool prefetch = ds->dictionaryCold;
    ds->dictionaryCold = false;
    if (!prefetch && ds->windowSize > (uint64_t(1) << 23) && nbSeq > 4) prefetch = manyLongOffsets(ofTable);
    size_t const left = prefetch ? runSequencesFast<true>(d, run, nbSeq) : runSequencesFast<false>(d, run, nbSeq);
    VORN_FORWARD_IF_ERROR(left);
    VORN_RETURN_ERROR_IF(left != 0, errCorruptData);
    VORN_RETURN_ERROR_IF(!streamEndsCleanly(d), errCorruptData);

    // Literals after the last sequence; the repeat offsets are kept only when
    // the whole block has decoded.
    size_t const lastLiterals = size_t(run.litEnd - run.lit);
    VORN_RETURN_ERROR_IF(lastLiterals > size_t(run.oend - run.op), errDestinationTooSmall);
    if (lastLiterals) std::memcpy(run.op, run.lit, lastLiterals);
    ds->repeatOffsets[0] = uint32_t(d.rep0);
    ds->repeatOffsets[1] = uint32_t(d.rep1);
    ds->repeatOffsets[2] = uint32_t(d.rep2);
    return size_t(run.op + lastLiterals - ostart);
}
