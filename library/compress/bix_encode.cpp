// bix_encode.cpp - BIX (Huffman) encoder.
//
// Code construction. Symbols are sorted by decreasing count (ties in
// increasing symbol order), then merged bottom-up in the classic two-queue
// way: the sorted leaves are one queue (taken from the small end), the
// internal nodes another (taken in creation order, which is also increasing
// count). At each step the smaller front wins; on a tie the internal node goes
// first, which keeps the tree shallow. Unused node slots are preset to 2^30 and
// a sentinel of 2^31 sits before the first leaf, so neither queue needs a
// bounds test. Depths are read back from the parent links.
//
// Height limit. When the deepest code exceeds maxBits, every longer code is
// cut to maxBits. That overdraws the code space; the debt, counted in units of
// one maxBits-long code, is repaid by lengthening a few shorter codes, each
// chosen as the cheapest (smallest count) code of the length whose extension
// frees the right amount, and any overshoot is given back by shortening
// maxBits-long codes. The result always has a Kraft sum of exactly 1.
//
// Code values are canonical: lengths are walked from the longest down, each
// length's first value derived from the one below it, and symbols of a length
// take consecutive values in increasing symbol order. The decoder rebuilds
// the same code from the weights alone.
#include "bix_encode.h"

#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"
#include "bit_writer.h"
#include "histogram.h"
#include "qta_encode.h"

namespace vorn {

namespace {

constexpr unsigned nodeCount = 512;  // sentinel + 256 leaves + 255 internal nodes
constexpr unsigned firstInternal = 256;

// Sorts counts[0 .. maxSymbol] into nodes[0 ..] by decreasing count, equal
// counts in increasing symbol order: symbols are bucketed by the highest bit
// of count + 1 (higher buckets first) and inserted within their bucket.
void sortLeaves(BIX_Node* nodes, const unsigned* counts, unsigned maxSymbol) noexcept {
    uint32_t bucketSize[33] = {0};
    for (unsigned s = 0; s <= maxSymbol; ++s) bucketSize[highBit32(counts[s] + 1)]++;
    uint32_t bucketStart[33];
    uint32_t next[33];
    uint32_t acc = 0;
    for (int b = 32; b >= 0; --b) {
        bucketStart[b] = acc;
        next[b] = acc;
        acc += bucketSize[b];
    }
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        uint32_t const c = counts[s];
        unsigned const b = highBit32(c + 1);
        uint32_t pos = next[b]++;
        while (pos > bucketStart[b] && c > nodes[pos - 1].count) {
            nodes[pos] = nodes[pos - 1];
            pos--;
        }
        nodes[pos].count = c;
        nodes[pos].parent = 0;
        nodes[pos].symbol = uint8_t(s);
        nodes[pos].nbBits = 0;
    }
}

// node0 has nodeCount entries; node0[0] is the sentinel, leaves start at node0 + 1.
size_t buildCTableWithNodes(BIX_CTable* table, const unsigned* counts, unsigned maxSymbol,
                            unsigned maxBits, BIX_Node* node0) noexcept {
    VORN_RETURN_ERROR_IF(maxSymbol > BIX_symbolMax, errMaxSymbolTooLarge);
    if (maxBits == 0) maxBits = BIX_tableLogDefault;
    VORN_RETURN_ERROR_IF(maxBits > BIX_tableLogMax, errGeneric);
    BIX_Node* const nodes = node0 + 1;
    std::memset(node0, 0, sizeof(BIX_Node) * nodeCount);

    sortLeaves(nodes, counts, maxSymbol);

    int last = int(maxSymbol);
    while (last >= 0 && nodes[last].count == 0) --last;
    VORN_RETURN_ERROR_IF(last < 1, errGeneric);  // a code needs two symbols
    VORN_RETURN_ERROR_IF((uint32_t(1) << maxBits) < uint32_t(last + 1), errGeneric);  // cannot fit

    // Merge the two queues.
    int lowS = last;
    unsigned lowN = firstInternal;
    unsigned nodeNb = firstInternal;
    unsigned const root = firstInternal + unsigned(last) - 1;
    nodes[nodeNb].count = nodes[lowS].count + nodes[lowS - 1].count;
    nodes[lowS].parent = nodes[lowS - 1].parent = uint16_t(nodeNb);
    nodeNb++;
    lowS -= 2;
    for (unsigned n = nodeNb; n <= root; ++n) nodes[n].count = uint32_t(1) << 30;
    node0[0].count = uint32_t(1) << 31;
    while (nodeNb <= root) {
        unsigned const n1 = nodes[lowS].count < nodes[lowN].count ? unsigned(lowS--) : lowN++;
        unsigned const n2 = nodes[lowS].count < nodes[lowN].count ? unsigned(lowS--) : lowN++;
        nodes[nodeNb].count = nodes[n1].count + nodes[n2].count;
        nodes[n1].parent = nodes[n2].parent = uint16_t(nodeNb);
        nodeNb++;
    }

    // Depths from the root down.
    nodes[root].nbBits = 0;
    for (unsigned n = root - 1; n >= firstInternal; --n) nodes[n].nbBits = uint8_t(nodes[nodes[n].parent].nbBits + 1);
    for (int n = 0; n <= last; ++n) nodes[n].nbBits = uint8_t(nodes[nodes[n].parent].nbBits + 1);

    unsigned const largest = BIX_limitHeight(nodes, unsigned(last), maxBits);
    VORN_RETURN_ERROR_IF(largest > BIX_tableLogMax, errGeneric);

    // Canonical values: first value of each length, from the longest down.
    uint16_t nbPerLength[BIX_tableLogMax + 1] = {0};
    uint16_t valPerLength[BIX_tableLogMax + 1] = {0};
    for (int n = 0; n <= last; ++n) nbPerLength[nodes[n].nbBits]++;
    {
        uint16_t min = 0;
        for (unsigned len = largest; len > 0; --len) {
            valPerLength[len] = min;
            min = uint16_t((min + nbPerLength[len]) >> 1);
        }
    }
    for (unsigned n = 0; n <= maxSymbol; ++n) table->codes[nodes[n].symbol].nbBits = nodes[n].nbBits;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        unsigned const len = table->codes[s].nbBits;
        table->codes[s].unused = 0;
        table->codes[s].value = len ? valPerLength[len]++ : 0;
    }
    return largest;
}

// Sum of count x code length over counts[0 .. maxSymbol].
size_t estimateBits(const BIX_CTable* table, const unsigned* counts, unsigned maxSymbol) noexcept {
    size_t bits = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) bits += size_t(counts[s]) * table->codes[s].nbBits;
    return bits;
}

// True when every present symbol has a code in table.
bool tableCovers(const BIX_CTable* table, const unsigned* counts, unsigned maxSymbol) noexcept {
    unsigned bad = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) bad |= unsigned(counts[s] != 0) & unsigned(table->codes[s].nbBits == 0);
    return bad == 0;
}

// Streams after a description of headerSize bytes already at dst.
size_t encodeWithTable(uint8_t* dst, size_t capacity, size_t headerSize, const uint8_t* src, size_t size,
                       const BIX_CTable* table, bool fourStreams) noexcept {
    uint8_t* const op = dst + headerSize;
    size_t const room = capacity - headerSize;
    size_t const cSize = fourStreams ? BIX_encodeFourStreams(op, room, src, size, table)
                                     : BIX_encodeStream(op, room, src, size, table);
    if (cSize == 0) return 0;
    size_t const total = headerSize + cSize;
    if (total >= size - 1) return 0;
    return total;
}

// QTA-compresses the weights of a tree description. Returns the size, 0 when
// not worth trying, 1 when all weights are equal, or an error.
size_t compressWeights(uint8_t* dst, size_t capacity, const uint8_t* weights, size_t wtSize) noexcept {
    if (wtSize <= 1) return 0;
    unsigned maxSymbol = BIX_tableLogMax;
    unsigned counts[BIX_tableLogMax + 1];
    size_t const maxCount = histogramCount(counts, &maxSymbol, weights, wtSize);
    VORN_FORWARD_IF_ERROR(maxCount);
    if (maxCount == wtSize) return 1;
    if (maxCount == 1) return 0;

    unsigned const tableLog = QTA_optimalTableLog(6, wtSize, maxSymbol);
    int16_t norm[BIX_tableLogMax + 1];
    VORN_FORWARD_IF_ERROR(QTA_normalizeCount(norm, tableLog, counts, wtSize, maxSymbol));
    size_t const hSize = QTA_writeNCount(dst, capacity, norm, maxSymbol, tableLog);
    VORN_FORWARD_IF_ERROR(hSize);

    QTA_WeightCTable ct;
    uint8_t scratch[1u << 6];
    VORN_FORWARD_IF_ERROR(QTA_buildCTable(ct.table(), norm, maxSymbol, tableLog, scratch, sizeof scratch));
    size_t const cSize = QTA_compressTwoStates(dst + hSize, capacity - hSize, weights, wtSize, ct.table());
    if (cSize == 0) return 0;
    return hSize + cSize;
}

VORN_FORCE_INLINE void putCode(BitWriter& bw, const BIX_CElt* codes, uint8_t symbol) noexcept {
    bw.addBitsFast(codes[symbol].value, codes[symbol].nbBits);
}

// Appends the codes of p[3], p[2], p[1], p[0] in that order. The four codes
// are first packed into one field (at most 48 bits) whose shifts depend only
// on the table entries, so that the writer's bit count moves once per group
// and the serial chain through it is one add instead of four.
VORN_FORCE_INLINE void putCodes4(BitWriter& bw, const BIX_CElt* codes, const uint8_t* p) noexcept {
    const BIX_CElt e3 = codes[p[3]], e2 = codes[p[2]], e1 = codes[p[1]], e0 = codes[p[0]];
    unsigned const at2 = e3.nbBits;
    unsigned const at1 = at2 + e2.nbBits;
    unsigned const at0 = at1 + e1.nbBits;
    uint64_t const field = uint64_t(e3.value) | (uint64_t(e2.value) << at2) | (uint64_t(e1.value) << at1) |
                           (uint64_t(e0.value) << at0);
    bw.addBitsFast(field, at0 + e0.nbBits);
}

// Codes the 1 to 3 symbols beyond the last multiple of 4 (last first).
VORN_FORCE_INLINE void putTail(BitWriter& bw, const BIX_CElt* codes, const uint8_t* src, size_t size) noexcept {
    size_t const n = size & ~size_t(3);
    switch (size & 3) {
        case 3: putCode(bw, codes, src[n + 2]); [[fallthrough]];
        case 2: putCode(bw, codes, src[n + 1]); [[fallthrough]];
        case 1: putCode(bw, codes, src[n]); bw.flush(); [[fallthrough]];
        case 0: break;
    }
}

}  // namespace

unsigned BIX_limitHeight(BIX_Node* nodes, unsigned lastNonZero, unsigned maxBits) noexcept {
    unsigned const largestBits = nodes[lastNonZero].nbBits;
    if (largestBits <= maxBits) return largestBits;

    // Cut every code longer than maxBits; count the code space overdrawn.
    int64_t debt = 0;
    int64_t const baseCost = int64_t(1) << (largestBits - maxBits);
    int n = int(lastNonZero);
    while (nodes[n].nbBits > maxBits) {
        debt += baseCost - (int64_t(1) << (largestBits - nodes[n].nbBits));
        nodes[n].nbBits = uint8_t(maxBits);
        n--;
    }
    while (nodes[n].nbBits == maxBits) n--;
    debt >>= (largestBits - maxBits);  // now in units of one maxBits-long code

    // rankLast[k]: the smallest-count symbol of length maxBits - k.
    constexpr uint32_t noSymbol = 0xF0F0F0F0u;
    uint32_t rankLast[BIX_tableLogMax + 2];
    for (auto& r : rankLast) r = noSymbol;
    {
        unsigned current = maxBits;
        for (int pos = n; pos >= 0; --pos) {
            if (nodes[pos].nbBits >= current) continue;
            current = nodes[pos].nbBits;
            rankLast[maxBits - current] = uint32_t(pos);
        }
    }

    while (debt > 0) {
        unsigned k = highBit64(uint64_t(debt)) + 1;
        for (; k > 1; --k) {
            uint32_t const highPos = rankLast[k];
            uint32_t const lowPos = rankLast[k - 1];
            if (highPos == noSymbol) continue;
            if (lowPos == noSymbol) break;
            if (nodes[highPos].count <= 2 * nodes[lowPos].count) break;
        }
        while (k <= BIX_tableLogMax && rankLast[k] == noSymbol) k++;
        if (k > BIX_tableLogMax) break;  // cannot happen for a valid tree
        debt -= int64_t(1) << (k - 1);
        if (rankLast[k - 1] == noSymbol) rankLast[k - 1] = rankLast[k];
        nodes[rankLast[k]].nbBits++;
        if (rankLast[k] == 0) {
            rankLast[k] = noSymbol;
        } else {
            rankLast[k]--;
            if (nodes[rankLast[k]].nbBits != maxBits - k) rankLast[k] = noSymbol;
        }
    }

    while (debt < 0) {  // overshoot: give slots back
        if (rankLast[1] == noSymbol) {
            while (nodes[n].nbBits == maxBits) n--;
            nodes[n + 1].nbBits--;
            rankLast[1] = uint32_t(n + 1);
            debt++;
            continue;
        }
        nodes[rankLast[1] + 1].nbBits--;
        rankLast[1]++;
        debt++;
    }
    return maxBits;
}

size_t BIX_buildCTable(BIX_CTable* table, const unsigned* counts, unsigned maxSymbol, unsigned maxBits) noexcept {
    BIX_Node nodes[nodeCount];
    return buildCTableWithNodes(table, counts, maxSymbol, maxBits, nodes);
}

size_t BIX_writeCTable(void* dst, size_t capacity, const BIX_CTable* table, unsigned maxSymbol,
                       unsigned tableLog) noexcept {
    VORN_RETURN_ERROR_IF(maxSymbol > BIX_symbolMax, errMaxSymbolTooLarge);
    VORN_RETURN_ERROR_IF(tableLog > BIX_tableLogMax, errGeneric);
    VORN_RETURN_ERROR_IF(capacity < 1, errDestinationTooSmall);
    uint8_t* const op = static_cast<uint8_t*>(dst);

    uint8_t weights[BIX_symbolMax + 1];
    for (unsigned s = 0; s < maxSymbol; ++s) {
        unsigned const len = table->codes[s].nbBits;
        VORN_RETURN_ERROR_IF(len > tableLog, errGeneric);
        weights[s] = uint8_t(len ? tableLog + 1 - len : 0);
    }
    weights[maxSymbol] = 0;  // the last symbol's weight is implied

    size_t const s = compressWeights(op + 1, capacity - 1, weights, maxSymbol);
    VORN_FORWARD_IF_ERROR(s);
    if (s > 1 && s < maxSymbol / 2) {
        op[0] = uint8_t(s);
        return s + 1;
    }

    // Direct form: 4 bits per weight, the first of each pair in the high nibble.
    VORN_RETURN_ERROR_IF(maxSymbol > 128, errGeneric);
    VORN_RETURN_ERROR_IF(capacity < (maxSymbol + 1) / 2 + 1, errDestinationTooSmall);
    op[0] = uint8_t(127 + maxSymbol);
    for (unsigned n = 0; n < maxSymbol; n += 2)
        op[n / 2 + 1] = uint8_t((weights[n] << 4) + weights[n + 1]);
    return (maxSymbol + 1) / 2 + 1;
}

size_t BIX_encodeStream(void* dst, size_t capacity, const uint8_t* src, size_t size,
                        const BIX_CTable* table) noexcept {
    if (capacity < 8) return 0;
    BitWriter bw;
    if (isError(bw.init(dst, capacity))) return 0;
    const BIX_CElt* const codes = table->codes;

    // Backwards, so that the decoder, reading from the end, meets src[0] first.
    putTail(bw, codes, src, size);
    size_t n = size & ~size_t(3);
    // Groups of 4 codes of at most 12 bits: at most 6 whole bytes per flush.
    // Runs of groups that cannot reach the end of the buffer skip the checks.
    while (n > 0) {
        size_t groups = bw.roomForFastFlushes(6);
        if (groups > n / 4) groups = n / 4;
        if (groups == 0) {
            putCodes4(bw, codes, src + n - 4);
            bw.flush();
            n -= 4;
            continue;
        }
        for (size_t const stop = n - 4 * groups; n > stop; n -= 4) {
            putCodes4(bw, codes, src + n - 4);
            bw.flushFast();
        }
    }
    return bw.close();
}

namespace {

// Codes two streams in lock step: a of la symbols and b of lb, with lb <= la
// and at most 3 symbols shorter. Two streams at a time keep every writer's
// state in registers (four at once spill), while the two serial bit-packing
// chains still overlap.
VORN_FORCE_INLINE void encodePair(BitWriter& a, BitWriter& b, const BIX_CElt* codes, const uint8_t* sa, size_t la,
                                  const uint8_t* sb, size_t lb) noexcept {
    putTail(a, codes, sa, la);
    putTail(b, codes, sb, lb);
    size_t na = la & ~size_t(3);
    size_t nb = lb & ~size_t(3);  // na - nb is 0 or 4
    if (na > nb) {
        putCodes4(a, codes, sa + na - 4);
        a.flush();
        na -= 4;
    }
    // From here both streams have na symbols left; sb - sa is fixed.
    const uint8_t* p = sa + na;
    ptrdiff_t const gap = sb - sa;
    while (na > 0) {
        size_t groups = na / 4;
        size_t const ra = a.roomForFastFlushes(6);
        size_t const rb = b.roomForFastFlushes(6);
        if (ra < groups) groups = ra;
        if (rb < groups) groups = rb;
        if (groups == 0) {
            p -= 4;
            putCodes4(a, codes, p); a.flush();
            putCodes4(b, codes, p + gap); b.flush();
            na -= 4;
            continue;
        }
        na -= 4 * groups;
        const uint8_t* const stop = p - 4 * groups;
        do {
            p -= 4;
            putCodes4(a, codes, p);
            putCodes4(b, codes, p + gap);
            a.flushFast();
            b.flushFast();
        } while (p != stop);
    }
}

// Four streams, each into its own quarter of the room, coded two at a time in
// lock step. Returns false when a stream does not fit its quarter (the caller
// then codes them one after the other, which yields the same bytes whenever
// this succeeds: each stream then had at least a quarter of the room). On
// success sizes[] are the streams' sizes and stream i starts at op + i * quarter.
bool encodeFourInterleaved(uint8_t* op, const uint8_t* src, size_t size, const BIX_CTable* table,
                           size_t segment, size_t quarter, size_t sizes[4]) noexcept {
    const BIX_CElt* const codes = table->codes;
    BitWriter w[4];
    for (unsigned i = 0; i < 4; ++i)
        if (isError(w[i].init(op + i * quarter, quarter))) return false;
    encodePair(w[0], w[1], codes, src, segment, src + segment, segment);
    encodePair(w[2], w[3], codes, src + 2 * segment, segment, src + 3 * segment, size - 3 * segment);
    for (unsigned i = 0; i < 4; ++i) {
        sizes[i] = w[i].close();
        if (sizes[i] == 0) return false;
    }
    return true;
}

}  // namespace

size_t BIX_encodeFourStreams(void* dst, size_t capacity, const uint8_t* src, size_t size,
                             const BIX_CTable* table) noexcept {
    if (capacity < 6 + 1 + 1 + 1 + 8) return 0;
    if (size < 12) return 0;
    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* const oend = ostart + capacity;
    uint8_t* op = ostart + 6;
    size_t const segment = (size + 3) / 4;

    size_t const quarter = (capacity - 6) / 4;
    size_t sizes[4];
    if (quarter >= 8 && encodeFourInterleaved(op, src, size, table, segment, quarter, sizes)) {
        for (unsigned i = 0; i < 3; ++i) {
            if (sizes[i] > 0xFFFF) return 0;
            writeLE16(ostart + 2 * i, uint16_t(sizes[i]));
        }
        size_t pos = sizes[0];
        for (unsigned i = 1; i < 4; ++i) {
            std::memmove(op + pos, op + i * quarter, sizes[i]);
            pos += sizes[i];
        }
        return 6 + pos;
    }

    const uint8_t* ip = src;
    for (unsigned i = 0; i < 3; ++i) {
        size_t const c = BIX_encodeStream(op, size_t(oend - op), ip, segment, table);
        if (c == 0 || c > 0xFFFF) return 0;
        writeLE16(ostart + 2 * i, uint16_t(c));
        op += c;
        ip += segment;
    }
    size_t const c = BIX_encodeStream(op, size_t(oend - op), ip, size - 3 * segment, table);
    if (c == 0) return 0;
    op += c;
    return size_t(op - ostart);
}

size_t BIX_compressRepeat(void* dst, size_t capacity, const void* src, size_t size, unsigned maxSymbol,
                          unsigned tableLog, void* scratch, size_t scratchSize, BIX_CTable* table,
                          RepeatMode* repeat, bool preferRepeat, bool fourStreams) noexcept {
    VORN_RETURN_ERROR_IF((reinterpret_cast<uintptr_t>(scratch) & 3) != 0, errGeneric);
    VORN_RETURN_ERROR_IF(scratchSize < BIX_scratchSize, errWorkspaceTooSmall);
    if (size == 0 || capacity == 0) return 0;
    VORN_RETURN_ERROR_IF(size > BIX_blockSizeMax, errSourceSizeWrong);
    VORN_RETURN_ERROR_IF(maxSymbol > BIX_symbolMax, errMaxSymbolTooLarge);
    if (tableLog == 0) tableLog = BIX_tableLogDefault;
    VORN_RETURN_ERROR_IF(tableLog > BIX_tableLogMax, errTableLogTooLarge);

    uint8_t* const op = static_cast<uint8_t*>(dst);
    const uint8_t* const ip = static_cast<const uint8_t*>(src);

    // Scratch: counts (1 KiB), the new table (1 KiB), the nodes (4 KiB).
    uint8_t* const ws = static_cast<uint8_t*>(scratch);
    unsigned* const counts = reinterpret_cast<unsigned*>(ws);
    BIX_CTable* const newTable = reinterpret_cast<BIX_CTable*>(ws + 1024);
    BIX_Node* const nodes = reinterpret_cast<BIX_Node*>(ws + 2048);
    static_assert(sizeof(BIX_CTable) == 1024 && sizeof(BIX_Node) * nodeCount == 4096);

    if (preferRepeat && *repeat == repeatValid)
        return encodeWithTable(op, capacity, 0, ip, size, table, fourStreams);

    size_t const largest = histogramCount(counts, &maxSymbol, ip, size);
    VORN_FORWARD_IF_ERROR(largest);
    if (largest == size) {
        op[0] = ip[0];
        return 1;
    }
    if (largest <= (size >> 7) + 4) return 0;  // too flat to gain

    if (*repeat == repeatCheck && !tableCovers(table, counts, maxSymbol)) *repeat = repeatNone;
    if (preferRepeat && *repeat != repeatNone)
        return encodeWithTable(op, capacity, 0, ip, size, table, fourStreams);

    tableLog = QTA_optimalTableLogWithOffset(tableLog, size, maxSymbol, 1);
    size_t const maxBits = buildCTableWithNodes(newTable, counts, maxSymbol, tableLog, nodes);
    VORN_FORWARD_IF_ERROR(maxBits);
    for (unsigned s = maxSymbol + 1; s <= BIX_symbolMax; ++s) newTable->codes[s] = BIX_CElt{0, 0, 0};

    size_t const hSize = BIX_writeCTable(op, capacity, newTable, maxSymbol, unsigned(maxBits));
    VORN_FORWARD_IF_ERROR(hSize);

    if (*repeat != repeatNone) {
        size_t const oldBits = estimateBits(table, counts, maxSymbol);
        size_t const newBits = estimateBits(newTable, counts, maxSymbol);
        if (hSize + newBits / 8 >= oldBits / 8 || hSize + 12 >= size)
            return encodeWithTable(op, capacity, 0, ip, size, table, fourStreams);
    }
    if (hSize + 12 >= size) return 0;

    *repeat = repeatNone;
    std::memcpy(table, newTable, sizeof *table);
    return encodeWithTable(op, capacity, hSize, ip, size, table, fourStreams);
}

}  // namespace vorn
