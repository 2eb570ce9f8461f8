// sequences_decode.cpp - the sequences section: table modes, sequence decoding, repeat offsets, execution into the output.
#include <cstring>

#include "common/bit_reader.h"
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

VORN_FORCE_INLINE void copy8(uint8_t* d, const uint8_t* s) noexcept { std::memcpy(d, s, 8); }
VORN_FORCE_INLINE void copy16(uint8_t* d, const uint8_t* s) noexcept { std::memcpy(d, s, 16); }

// Copies [s, s + n) to d 32 bytes at a time; may write up to 31 bytes past d + n.
// d - s must be at least 16 when the ranges overlap.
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

/* Match copy with wide moves, keeping the meaning of a byte-by-byte forward
 * copy (a short offset repeats the last bytes). Offsets of 16 and more move
 * 16 bytes at a time. Offsets of 8 to 15 move 8 bytes at a time. Offsets
 * below 8 write the first 4 bytes one by one and the next 4 from the point
 * where the pattern repeats, after which the source is moved back to a
 * multiple of the offset that is at least 8 bytes behind. May write up to 31
 * bytes past op + length. */
VORN_FORCE_INLINE void copyMatch(uint8_t* op, const uint8_t* match, size_t offset, size_t length) noexcept {
    uint8_t* const end = op + length;
    if (VORN_LIKELY(offset >= 16)) {
        wildCopy32(op, match, length);
        return;
    }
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
VORN_NOINLINE size_t executeCareful(uint8_t* op, uint8_t* const oend, Sequence seq, const uint8_t** litPtr,
                                    const uint8_t* const litEnd, const History& h) noexcept {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    VORN_RETURN_ERROR_IF(sequenceLength > size_t(oend - op), errDestinationTooSmall);
    VORN_RETURN_ERROR_IF(seq.litLength > size_t(litEnd - *litPtr), errCorruptData);
    std::memcpy(op, *litPtr, seq.litLength);
    *litPtr += seq.litLength;
    op += seq.litLength;
    size_t length = seq.matchLength;
    if (seq.offset > size_t(op - h.prefixStart)) {
        VORN_RETURN_ERROR_IF(seq.offset > size_t(op - h.virtualBase), errCorruptData);
        size_t const back = seq.offset - size_t(op - h.prefixStart);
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
    copyForward(op, op - seq.offset, length);
    return sequenceLength;
}

// Execution with wide copies; falls back to the careful form when the
// sequence ends within 32 bytes of the output end or overruns the literals.
VORN_FORCE_INLINE size_t executeSequence(uint8_t* op, uint8_t* const oend, Sequence seq, const uint8_t** litPtr,
                                         const uint8_t* const litEnd, const History& h) noexcept {
    size_t const sequenceLength = seq.litLength + seq.matchLength;
    if (VORN_UNLIKELY(size_t(oend - op) < sequenceLength + kOutputSpareBytes ||
                      size_t(litEnd - *litPtr) < seq.litLength))
        return executeCareful(op, oend, seq, litPtr, litEnd, h);
    const uint8_t* const lit = *litPtr;
    copy16(op, lit);
    if (VORN_UNLIKELY(seq.litLength > 16)) wildCopy32(op + 16, lit + 16, seq.litLength - 16);
    *litPtr = lit + seq.litLength;
    op += seq.litLength;
    if (VORN_UNLIKELY(seq.offset > size_t(op - h.prefixStart))) {
        VORN_RETURN_ERROR_IF(seq.offset > size_t(op - h.virtualBase), errCorruptData);
        size_t const back = seq.offset - size_t(op - h.prefixStart);
        const uint8_t* const match = h.dictEnd - back;
        if (seq.matchLength <= back) {
            std::memmove(op, match, seq.matchLength);
            return sequenceLength;
        }
        std::memmove(op, match, back);
        op += back;
        copyMatch(op, h.prefixStart, size_t(op - h.prefixStart), seq.matchLength - back);
        return sequenceLength;
    }
    copyMatch(op, op - seq.offset, seq.offset, seq.matchLength);
    return sequenceLength;
}

// ------------------------------------------------------------ sequence decoding

struct SequenceDecoder {
    BitReader br;
    size_t llState, ofState, mlState;
    const QtaSequenceCell* llCells;
    const QtaSequenceCell* ofCells;
    const QtaSequenceCell* mlCells;
    size_t rep[3];
    unsigned lastStateBits;  // state-update bits of the sequence decoded last

    /* Bits per sequence, in stream order: offset extra bits (up to 31), match
     * length (16), literal length (16), then the literal-length, match-length
     * and offset state updates (9, 9, 8). With 57 bits available after a
     * reload, two reloads suffice: after the offset bits and before the
     * offset state update. */
    VORN_FORCE_INLINE Sequence next() noexcept {
        QtaSequenceCell const ll = llCells[llState];
        QtaSequenceCell const ml = mlCells[mlState];
        QtaSequenceCell const of = ofCells[ofState];
        Sequence seq;
        size_t offset;
        if (of.extraBits > 1) {
            offset = of.codeBase + BitReader_readFast(&br, of.extraBits);
            rep[2] = rep[1];
            rep[1] = rep[0];
            rep[0] = offset;
        } else {
            size_t const index = of.codeBase + BitReader_read(&br, of.extraBits) + (ll.codeBase == 0);
            if (index == 0) {
                offset = rep[0];
            } else {
                offset = index == 3 ? rep[0] - 1 : rep[index];
                offset += (offset == 0);
                if (index != 1) rep[2] = rep[1];
                rep[1] = rep[0];
                rep[0] = offset;
            }
        }
        seq.offset = offset;
        BitReader_reload(&br);
        seq.matchLength = ml.codeBase + BitReader_read(&br, ml.extraBits);
        seq.litLength = ll.codeBase + BitReader_read(&br, ll.extraBits);
        llState = ll.nextBase + BitReader_read(&br, ll.bitCount);
        mlState = ml.nextBase + BitReader_read(&br, ml.bitCount);
        BitReader_reload(&br);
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

// Offset codes with more than 22 extra bits in at least 20 of every 256 cells.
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

// One pass: decode a sequence, execute it. Returns the sequences left undone or an error.
size_t runSequences(SequenceDecoder& d, SequenceRun& run, size_t nbSeq) noexcept {
    for (; nbSeq && d.inStream(); --nbSeq) {
        Sequence const seq = d.next();
        size_t const r = executeSequence(run.op, run.oend, seq, &run.lit, run.litEnd, run.h);
        VORN_FORWARD_IF_ERROR(r);
        run.op += r;
    }
    return nbSeq;
}

// Address where a sequence's match will start (for prefetching only; may be
// outside any buffer, never dereferenced).
VORN_FORCE_INLINE uintptr_t matchAddress(uintptr_t pos, const Sequence& seq, const History& h) noexcept {
    uintptr_t const start = pos + seq.litLength - seq.offset;
    uintptr_t const prefix = reinterpret_cast<uintptr_t>(h.prefixStart);
    if (seq.offset > pos + seq.litLength - prefix) return reinterpret_cast<uintptr_t>(h.dictEnd) - (prefix - start);
    return start;
}

/* Prefetching pass: sequences are decoded kAhead ahead of their execution,
 * and the start of each one's match is touched when it is decoded, so that a
 * far or cold match source is in cache when the copy runs. */
size_t runSequencesPrefetching(SequenceDecoder& d, SequenceRun& run, size_t nbSeq) noexcept {
    constexpr size_t kAhead = 4;
    Sequence queue[kAhead];
    size_t queued = 0;
    size_t head = 0;
    uintptr_t pos = reinterpret_cast<uintptr_t>(run.op);
    auto decodeOne = [&]() noexcept {
        Sequence const seq = d.next();
        uintptr_t const m = matchAddress(pos, seq, run.h);
        VORN_PREFETCH_L1(reinterpret_cast<const void*>(m));
        VORN_PREFETCH_L1(reinterpret_cast<const void*>(m + 63));
        pos += seq.litLength + seq.matchLength;
        queue[(head + queued) % kAhead] = seq;
        ++queued;
        --nbSeq;
    };
    while (nbSeq && queued < kAhead && d.inStream()) decodeOne();
    while (queued) {
        size_t const r = executeSequence(run.op, run.oend, queue[head], &run.lit, run.litEnd, run.h);
        VORN_FORWARD_IF_ERROR(r);
        run.op += r;
        head = (head + 1) % kAhead;
        --queued;
        if (nbSeq && d.inStream()) decodeOne();
    }
    return nbSeq;
}

}  // namespace

size_t VORN_decodeBlock(BlockDecodeState* ds, void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept {
    VORN_RETURN_ERROR_IF(srcSize >= kBlockSizeMax, errSourceSizeWrong);
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    if (dstCapacity) BlockDecodeState_beginSegment(ds, ostart);

    size_t const literalsSize = VORN_decodeLiterals(ds, src, srcSize);
    VORN_FORWARD_IF_ERROR(literalsSize);
    const uint8_t* ip = static_cast<const uint8_t*>(src) + literalsSize;
    const uint8_t* const iend = static_cast<const uint8_t*>(src) + srcSize;

    // Sequence count.
    VORN_RETURN_ERROR_IF(ip >= iend, errSourceSizeWrong);
    size_t nbSeq = *ip++;
    if (nbSeq == 0) {
        VORN_RETURN_ERROR_IF(ip != iend, errSourceSizeWrong);
        VORN_RETURN_ERROR_IF(ds->literalCount > dstCapacity, errDestinationTooSmall);
        if (ds->literalCount) std::memcpy(ostart, ds->literals, ds->literalCount);
        return ds->literalCount;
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
    for (unsigned i = 0; i < kRepeatOffsetCount; ++i) d.rep[i] = ds->repeatOffsets[i];
    d.lastStateBits = 0;

    SequenceRun run{ostart, ostart + dstCapacity, ds->literals, ds->literals + ds->literalCount,
                    History{ds->segmentStart, ds->virtualBase, ds->oldSegmentEnd}};
    bool prefetch = ds->dictionaryCold;
    ds->dictionaryCold = false;
    if (!prefetch && ds->windowSize > (uint64_t(1) << 24) && nbSeq > 4) prefetch = manyLongOffsets(ofTable);
    size_t const left = prefetch ? runSequencesPrefetching(d, run, nbSeq) : runSequences(d, run, nbSeq);
    VORN_FORWARD_IF_ERROR(left);
    VORN_RETURN_ERROR_IF(left != 0, errCorruptData);
    VORN_RETURN_ERROR_IF(!streamEndsCleanly(d), errCorruptData);
    for (unsigned i = 0; i < kRepeatOffsetCount; ++i) ds->repeatOffsets[i] = uint32_t(d.rep[i]);

    // Literals after the last sequence.
    size_t const lastLiterals = size_t(run.litEnd - run.lit);
    VORN_RETURN_ERROR_IF(lastLiterals > size_t(run.oend - run.op), errDestinationTooSmall);
    if (lastLiterals) std::memcpy(run.op, run.lit, lastLiterals);
    return size_t(run.op + lastLiterals - ostart);
}
