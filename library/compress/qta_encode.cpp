// qta_encode.cpp - QTA (tANS) encoder: normalisation, table descriptions,
// encoding tables and two-state compression.
//
// A tANS table of 2^L cells gives each symbol as many cells as its normalised
// count. The encoder keeps a state in [2^L, 2^(L+1)); coding symbol s sheds
// low bits of the state until it falls into s's range of sub-states, then
// looks up the cell that the decoder will use to come back. The cells are
// spread over the table with a fixed odd step so that each symbol's cells are
// scattered; symbols with less than one cell's worth of probability (-1) sit
// alone in the topmost cells. The spreading and the state numbering here are
// the mirror of the decoder's table build and must match it exactly.
//
// Each symbol's transform folds the shedding rule into two constants:
// bitCountBias makes (state + bias) >> 16 the number of bits to shed, and
// stateIndexBias maps the reduced state onto the symbol's slice of the state
// table, so encoding a symbol is one add, one shift and one table read.
#include "qta_encode.h"

#include <cstring>

#include "common/error_private.h"
#include "common/mem.h"

namespace vorn {

namespace {

// Highest set bit, with 0 for 0 (callers never rely on the value for 0).
inline unsigned highBitOrZero(uint64_t v) noexcept { return v ? highBit64(v) : 0; }

inline unsigned minTableLogFor(size_t total, unsigned maxSymbol) noexcept {
    unsigned const fromSize = highBitOrZero(total) + 1;
    unsigned const fromSymbols = highBitOrZero(maxSymbol) + 2;
    return fromSize < fromSymbols ? fromSize : fromSymbols;
}

constexpr int16_t notYetAssigned = -2;

// Fallback when the rounding of the main method overdraws the table: small
// counts get 1 or -1, the rest shares the remaining cells in proportion.
size_t normalizeFallback(int16_t* norm, unsigned tableLog, const unsigned* counts, uint64_t total,
                         unsigned maxSymbol) noexcept {
    uint32_t distributed = 0;
    uint64_t const lowThreshold = total >> tableLog;
    uint64_t lowOne = (total * 3) >> (tableLog + 1);

    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (counts[s] == 0) { norm[s] = 0; continue; }
        if (counts[s] <= lowThreshold) { norm[s] = -1; distributed++; total -= counts[s]; continue; }
        if (counts[s] <= lowOne) { norm[s] = 1; distributed++; total -= counts[s]; continue; }
        norm[s] = notYetAssigned;
    }
    uint32_t toDistribute = (uint32_t(1) << tableLog) - distributed;
    if (toDistribute == 0) return 0;

    if (total / toDistribute > lowOne) {
        lowOne = (total * 3) / (uint64_t(toDistribute) * 2);
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            if (norm[s] == notYetAssigned && counts[s] <= lowOne) {
                norm[s] = 1;
                distributed++;
                total -= counts[s];
            }
        }
        toDistribute = (uint32_t(1) << tableLog) - distributed;
    }

    if (distributed == maxSymbol + 1) {
        // Every symbol is small: the largest takes all that is left.
        unsigned maxV = 0;
        unsigned maxC = 0;
        for (unsigned s = 0; s <= maxSymbol; ++s)
            if (counts[s] > maxC) { maxV = s; maxC = counts[s]; }
        norm[maxV] = int16_t(norm[maxV] + int(toDistribute));
        return 0;
    }

    if (total == 0) {
        // Only small symbols remain unassigned-free: deal the cells round-robin.
        bool any = false;
        for (unsigned s = 0; s <= maxSymbol; ++s) any |= norm[s] > 0;
        VORN_RETURN_ERROR_IF(!any, errGeneric);
        for (unsigned s = 0; toDistribute > 0; s = (s + 1) % (maxSymbol + 1))
            if (norm[s] > 0) { toDistribute--; norm[s]++; }
        return 0;
    }

    unsigned const vStepLog = 62 - tableLog;
    uint64_t const mid = (uint64_t(1) << (vStepLog - 1)) - 1;
    uint64_t const rStep = (((uint64_t(1) << vStepLog) * toDistribute) + mid) / total;
    uint64_t acc = mid;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (norm[s] != notYetAssigned) continue;
        uint64_t const end = acc + uint64_t(counts[s]) * rStep;
        uint64_t const weight = (end >> vStepLog) - (acc >> vStepLog);
        VORN_RETURN_ERROR_IF(weight < 1, errGeneric);
        norm[s] = int16_t(weight);
        acc = end;
    }
    return 0;
}

}  // namespace

unsigned QTA_optimalTableLogWithOffset(unsigned maxLog, size_t total, unsigned maxSymbol,
                                       unsigned offset) noexcept {
    if (maxLog == 0) maxLog = QTA_defaultTableLog;
    int const maxBitsSrc = total > 1 ? int(highBit64(total - 1)) - int(offset) : -int(offset);
    int log = int(maxLog);
    if (maxBitsSrc < log) log = maxBitsSrc;
    int const minBits = int(minTableLogFor(total, maxSymbol));
    if (minBits > log) log = minBits;
    if (log < int(QTA_minTableLog)) log = int(QTA_minTableLog);
    if (log > int(QTA_maxTableLog)) log = int(QTA_maxTableLog);
    return unsigned(log);
}

unsigned QTA_optimalTableLog(unsigned maxLog, size_t total, unsigned maxSymbol) noexcept {
    return QTA_optimalTableLogWithOffset(maxLog, total, maxSymbol, 2);
}

size_t QTA_normalizeCount(int16_t* norm, unsigned tableLog, const unsigned* counts, size_t total,
                          unsigned maxSymbol) noexcept {
    if (tableLog == 0) tableLog = QTA_defaultTableLog;
    VORN_RETURN_ERROR_IF(tableLog < QTA_minTableLog, errGeneric);
    VORN_RETURN_ERROR_IF(tableLog > QTA_maxTableLog, errTableLogTooLarge);
    VORN_RETURN_ERROR_IF(total == 0, errGeneric);
    VORN_RETURN_ERROR_IF(tableLog < minTableLogFor(total, maxSymbol), errGeneric);

    // One symbol holding every count needs no distribution (RLE table).
    for (unsigned s = 0; s <= maxSymbol; ++s)
        if (counts[s] == total) return 0;

    // Thresholds below which rounding a probability of 1 .. 7 cells up pays off.
    static constexpr uint32_t rtb[8] = {0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};
    unsigned const scale = 62 - tableLog;
    uint64_t const step = (uint64_t(1) << 62) / total;
    uint64_t const vStep = uint64_t(1) << (scale - 20);
    int remaining = 1 << tableLog;
    uint64_t const lowThreshold = uint64_t(total) >> tableLog;
    unsigned largest = 0;
    int largestP = 0;

    for (unsigned s = 0; s <= maxSymbol; ++s) {
        uint64_t const count = counts[s];
        if (count == 0) { norm[s] = 0; continue; }
        if (count <= lowThreshold) { norm[s] = -1; remaining--; continue; }
        uint64_t const scaled = count * step;
        int proba = int(scaled >> scale);
        if (proba < 8) {
            uint64_t const restToBeat = vStep * rtb[proba];
            proba += (scaled - (uint64_t(proba) << scale)) > restToBeat;
        }
        if (proba > largestP) { largestP = proba; largest = s; }
        norm[s] = int16_t(proba);
        remaining -= proba;
    }

    if (-remaining >= (largestP >> 1)) {
        VORN_FORWARD_IF_ERROR(normalizeFallback(norm, tableLog, counts, total, maxSymbol));
    } else {
        norm[largest] = int16_t(norm[largest] + remaining);
    }
    return tableLog;
}

size_t QTA_writeNCount(void* dst, size_t capacity, const int16_t* norm, unsigned maxSymbol,
                       unsigned tableLog) noexcept {
    VORN_RETURN_ERROR_IF(tableLog > QTA_maxTableLog, errTableLogTooLarge);
    VORN_RETURN_ERROR_IF(tableLog < QTA_minTableLog, errGeneric);

    uint8_t* const ostart = static_cast<uint8_t*>(dst);
    uint8_t* out = ostart;
    uint8_t* const oend = ostart + capacity;
    // Room from which no write needs a check. A description can take up to 4 bytes more than
    // (maxSymbol + 1) * tableLog bits: a search over every distribution of every table log
    // finds alternating zero counts (each zero then pays a 2-bit run field besides its own
    // value) reaching exactly that, e.g. 28 bytes for tableLog 9 and maxSymbol 21.
    size_t const safeBound = maxSymbol ? ((size_t(maxSymbol) + 1) * tableLog) / 8 + 4 : 512;
    bool const writeIsSafe = capacity >= safeBound;

    uint64_t bitStream = tableLog - QTA_minTableLog;
    unsigned bitCount = 4;
    int const tableSize = 1 << tableLog;
    int remaining = tableSize + 1;
    int threshold = tableSize;
    unsigned nbBits = tableLog + 1;
    unsigned symbol = 0;
    bool previousIs0 = false;

    // Emits two bytes whenever at least 16 bits are pending.
    auto drain = [&]() noexcept -> bool {
        while (bitCount >= 16) {
            if (!writeIsSafe && oend - out < 2) return false;
            out[0] = uint8_t(bitStream);
            out[1] = uint8_t(bitStream >> 8);
            out += 2;
            bitStream >>= 16;
            bitCount -= 16;
        }
        return true;
    };

    while (symbol <= maxSymbol && remaining > 1) {
        if (previousIs0) {
            unsigned start = symbol;
            while (symbol <= maxSymbol && norm[symbol] == 0) symbol++;
            VORN_RETURN_ERROR_IF(symbol > maxSymbol, errGeneric);
            while (symbol >= start + 24) {
                start += 24;
                bitStream |= uint64_t(0xFFFF) << bitCount;
                bitCount += 16;
                VORN_RETURN_ERROR_IF(!drain(), errDestinationTooSmall);
            }
            while (symbol >= start + 3) {
                start += 3;
                bitStream |= uint64_t(3) << bitCount;
                bitCount += 2;
                VORN_RETURN_ERROR_IF(!drain(), errDestinationTooSmall);
            }
            bitStream |= uint64_t(symbol - start) << bitCount;
            bitCount += 2;
            VORN_RETURN_ERROR_IF(!drain(), errDestinationTooSmall);
        }
        int count = norm[symbol++];
        int const max = 2 * threshold - 1 - remaining;
        remaining -= count < 0 ? -count : count;
        count++;  // -1 is coded as 0
        if (count >= threshold) count += max;
        bitStream |= uint64_t(unsigned(count)) << bitCount;
        bitCount += nbBits;
        bitCount -= (count < max);
        previousIs0 = (count == 1);
        VORN_RETURN_ERROR_IF(remaining < 1, errGeneric);
        while (remaining < threshold) {
            nbBits--;
            threshold >>= 1;
        }
        VORN_RETURN_ERROR_IF(!drain(), errDestinationTooSmall);
    }
    VORN_RETURN_ERROR_IF(remaining != 1, errGeneric);

    size_t const tail = (bitCount + 7) / 8;
    VORN_RETURN_ERROR_IF(!writeIsSafe && size_t(oend - out) < tail, errDestinationTooSmall);
    for (size_t i = 0; i < tail; ++i) out[i] = uint8_t(bitStream >> (8 * i));
    out += tail;
    return size_t(out - ostart);
}

size_t QTA_buildCTable(QTA_CTable* ct, const int16_t* norm, unsigned maxSymbol, unsigned tableLog,
                       void* scratch, size_t scratchSize) noexcept {
    VORN_RETURN_ERROR_IF(tableLog > QTA_maxTableLog, errTableLogTooLarge);
    VORN_RETURN_ERROR_IF(maxSymbol > 255, errMaxSymbolTooLarge);
    uint32_t const tableSize = uint32_t(1) << tableLog;
    uint32_t const tableMask = tableSize - 1;
    VORN_RETURN_ERROR_IF(scratchSize < tableSize, errTableLogTooLarge);

    // The counts must fill the table exactly, or the spread below runs wild.
    {
        uint32_t sum = 0;
        for (unsigned s = 0; s <= maxSymbol; ++s) {
            VORN_RETURN_ERROR_IF(norm[s] < -1, errGeneric);
            sum += norm[s] == -1 ? 1u : uint32_t(norm[s]);
        }
        VORN_RETURN_ERROR_IF(sum != tableSize, errGeneric);
    }

    uint8_t* const layout = static_cast<uint8_t*>(scratch);
    ct[0] = tableLog | (uint32_t(maxSymbol) << 16);
    QTA_StateU16* const stateTable = reinterpret_cast<QTA_StateU16*>(ct + 1);
    uint32_t* const transforms = ct + 1 + (tableLog ? tableSize / 2 : 1);

    uint32_t cumul[257];
    uint32_t highThreshold = tableSize - 1;
    cumul[0] = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        if (norm[s] == -1) {
            cumul[s + 1] = cumul[s] + 1;
            layout[highThreshold--] = uint8_t(s);
        } else {
            cumul[s + 1] = cumul[s] + uint32_t(norm[s]);
        }
    }

    // Spread the symbols: an odd step visits every cell once per round.
    uint32_t const step = (tableSize >> 1) + (tableSize >> 3) + 3;
    uint32_t pos = 0;
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        for (int n = 0; n < norm[s]; ++n) {
            layout[pos] = uint8_t(s);
            pos = (pos + step) & tableMask;
            while (pos > highThreshold) pos = (pos + step) & tableMask;
        }
    }
    VORN_RETURN_ERROR_IF(pos != 0, errGeneric);

    // State numbers in cell order, grouped by symbol.
    for (uint32_t u = 0; u < tableSize; ++u) {
        unsigned const s = layout[u];
        stateTable[cumul[s]++] = uint16_t(tableSize + u);
    }

    // Index biases are stored relative to the transforms (see qta_encode.h).
    int32_t total = -int32_t(QTA_stateTableSlots(tableLog));
    for (unsigned s = 0; s <= maxSymbol; ++s) {
        int const n = norm[s];
        uint32_t* const tt = transforms + 2 * s;
        if (n == 0) {
            tt[0] = uint32_t(-QTA_stateTableSlots(tableLog));
            tt[1] = ((tableLog + 1) << 16) - tableSize;
        } else if (n == -1 || n == 1) {
            tt[0] = uint32_t(total - 1);
            tt[1] = (tableLog << 16) - tableSize;
            total += 1;
        } else {
            uint32_t const maxBitsOut = tableLog - highBit32(uint32_t(n - 1));
            uint32_t const minStatePlus = uint32_t(n) << maxBitsOut;
            tt[0] = uint32_t(total - n);
            tt[1] = (maxBitsOut << 16) - minStatePlus;
            total += n;
        }
    }
    return 0;
}

void QTA_buildCTableRle(QTA_CTable* ct, unsigned symbol) noexcept {
    ct[0] = symbol << 16;  // table log 0
    ct[1] = 0;             // both states of the one-cell table are 0
    uint32_t* const transforms = ct + 2;
    for (unsigned s = 0; s <= symbol; ++s) {
        transforms[2 * s] = uint32_t(-QTA_stateTableSlots(0));
        transforms[2 * s + 1] = 0;
    }
}

size_t QTA_compressTwoStates(void* dst, size_t capacity, const uint8_t* src, size_t size,
                             const QTA_CTable* ct) noexcept {
    if (size <= 2) return 0;
    BitWriter bw;
    if (isError(bw.init(dst, capacity))) return 0;

    const uint8_t* ip = src + size;
    QTA_CState stateA;
    QTA_CState stateB;
    if (size & 1) {
        QTA_initState(&stateA, ct, *--ip);
        QTA_initState(&stateB, ct, *--ip);
        QTA_encodeSymbol(&bw, &stateA, *--ip);
        bw.flush();
    } else {
        QTA_initState(&stateB, ct, *--ip);
        QTA_initState(&stateA, ct, *--ip);
    }
    while (ip > src) {
        QTA_encodeSymbol(&bw, &stateB, *--ip);
        QTA_encodeSymbol(&bw, &stateA, *--ip);
        bw.flush();
    }
    QTA_flushState(&bw, &stateB);
    QTA_flushState(&bw, &stateA);
    return bw.close();
}

}  // namespace vorn
