// fuzz_qta_table - QTA table descriptions, table building and two-state decoding on arbitrary bytes.
//
// Byte 0 picks the largest symbol allowed; the rest is a description
// followed by a stream for the two-state decoder.
#include <cstddef>
#include <cstdint>

#include "common/error_private.h"
#include "common/qta_decode.h"
#include "common/sequence_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned maxSymbol = data[0];
    ++data;
    --size;
    int16_t counts[256];
    unsigned log = 0;
    size_t const n = QTA_parseNCount(counts, &maxSymbol, &log, data, size);
    if (vorn::isError(n)) return 0;
    if (n > size) __builtin_trap();
    static QtaSequenceTable seq;
    if (log <= kQtaSequenceTableMaxLog && maxSymbol <= vorn::kMaxMatchLengthCode) {
        if (!vorn::isError(QTA_buildSequenceTable(&seq, counts, maxSymbol, vorn::kMatchLengthBase,
                                                  vorn::kMatchLengthExtraBits, log))) {
            // Every state update stays inside the table.
            for (uint32_t u = 0; u < (1u << log); ++u)
                if (seq.cell[u].nextBase + (1u << seq.cell[u].bitCount) > (1u << log)) __builtin_trap();
        }
    }
    static QtaSymbolTable table;
    if (vorn::isError(QTA_buildDecodeTable(&table, counts, maxSymbol, log))) return 0;
    uint8_t out[255];
    size_t const m = QTA_decodeSymbols(out, sizeof out, data + n, size - n, &table);
    if (!vorn::isError(m) && m > sizeof out) __builtin_trap();
    return 0;
}
