// entropy_bits_model.h - slow, obviously-correct models of the decoder side of
// the entropy formats (backward bit streams, QTA decoding tables, canonical
// Huffman codes), written from the format rules, for checking the encoders
// bit by bit without depending on the production decoders.
#pragma once

#include <cstdint>
#include <vector>

namespace entropy_model {

// Reads a backward bit stream: values come out from just below the end mark
// towards bit 0. Reads past bit 0 yield zeros and set overrun.
struct BackwardBits {
    std::vector<int> bits;  // bit i of the stream as a little-endian number
    long pos = 0;           // number of unread bits below the position
    bool valid = false;
    bool overrun = false;

    explicit BackwardBits(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
        if (bytes.empty() || bytes.back() == 0) return;
        long top = long(bits.size()) - 1;
        while (bits[size_t(top)] == 0) --top;
        pos = top;  // the end mark itself is not data
        valid = true;
    }
    uint32_t read(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            --pos;
            int bit = pos >= 0 ? bits[size_t(pos)] : 0;
            v = (v << 1) | uint32_t(bit);
        }
        if (pos < 0) overrun = true;
        return v;
    }
    bool atEnd() const { return pos == 0; }
};

// Data bits of a stream: the end mark's position.
inline long dataBits(const std::vector<uint8_t>& bytes) { return BackwardBits(bytes).pos; }

// Packs (value, width) pairs least significant bit first, padded to bytes.
inline std::vector<uint8_t> packForward(const std::vector<std::pair<uint32_t, unsigned>>& fields) {
    std::vector<uint8_t> out;
    unsigned bit = 0;
    for (auto const& [v, n] : fields) {
        for (unsigned i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= out.size()) out.push_back(0);
            if ((v >> i) & 1) out[bit / 8] |= uint8_t(1u << (bit % 8));
        }
    }
    return out;
}

// A QTA decoding table of symbol cells built by the decoder's rules.
struct QtaCell { unsigned symbol, nextBase, bitCount; };
inline std::vector<QtaCell> qtaDecodeTable(const std::vector<int>& norm, unsigned tableLog) {
    unsigned const size = 1u << tableLog;
    std::vector<QtaCell> cells(size);
    std::vector<unsigned> counter(norm.size());
    long high = long(size) - 1;
    for (size_t s = 0; s < norm.size(); ++s) {
        if (norm[s] == -1) { cells[size_t(high--)].symbol = unsigned(s); counter[s] = 1; }
        else counter[s] = unsigned(norm[s]);
    }
    unsigned const step = size / 2 + size / 8 + 3;
    unsigned p = 0;
    for (size_t s = 0; s < norm.size(); ++s)
        for (int i = 0; i < norm[s]; ++i) {
            cells[p].symbol = unsigned(s);
            do p = (p + step) % size; while (long(p) > high);
        }
    for (unsigned u = 0; u < size; ++u) {
        unsigned const s = cells[u].symbol;
        unsigned const x = counter[s]++;
        unsigned hb = 0;
        while ((x >> (hb + 1)) != 0) ++hb;
        cells[u].bitCount = tableLog - hb;
        cells[u].nextBase = (x << cells[u].bitCount) - size;
    }
    return cells;
}

// Two-state decoding, ending where a read overruns the start of the stream.
inline std::vector<unsigned> qtaDecodeTwoStates(const std::vector<uint8_t>& stream, const std::vector<int>& norm,
                                                unsigned tableLog, size_t maxOut = 1000) {
    auto const cells = qtaDecodeTable(norm, tableLog);
    BackwardBits r(stream);
    std::vector<unsigned> out;
    if (!r.valid) return out;
    unsigned s1 = r.read(tableLog);
    unsigned s2 = r.read(tableLog);
    while (out.size() < maxOut) {
        out.push_back(cells[s1].symbol);
        s1 = cells[s1].nextBase + r.read(cells[s1].bitCount);
        if (r.overrun) { out.push_back(cells[s2].symbol); break; }
        out.push_back(cells[s2].symbol);
        s2 = cells[s2].nextBase + r.read(cells[s2].bitCount);
        if (r.overrun) { out.push_back(cells[s1].symbol); break; }
    }
    return out;
}

// Canonical Huffman code from code lengths (0 = absent): walking weights from
// 1 up (lengths from the longest down), symbols in increasing order, each
// takes the next 2^(weight-1) patterns of tableLog bits.
struct HuffCode { unsigned value, length; };
inline std::vector<HuffCode> canonicalCode(const std::vector<unsigned>& lengths) {
    unsigned tableLog = 0;
    for (unsigned l : lengths) tableLog = l > tableLog ? l : tableLog;
    std::vector<HuffCode> codes(lengths.size(), HuffCode{0, 0});
    unsigned next = 0;
    for (unsigned w = 1; w <= tableLog; ++w)
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == 0 || tableLog + 1 - lengths[s] != w) continue;
            codes[s] = HuffCode{next >> (tableLog - lengths[s]), lengths[s]};
            next += 1u << (w - 1);
        }
    return codes;
}

// Decodes n symbols of a Huffman stream by prefix matching; false when the
// stream is not consumed exactly.
inline bool huffDecodeStream(const std::vector<uint8_t>& stream, const std::vector<unsigned>& lengths, size_t n,
                             std::vector<unsigned>* out) {
    auto const codes = canonicalCode(lengths);
    BackwardBits r(stream);
    if (!r.valid) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0, len = 0;
        bool found = false;
        while (!found && len < 13) {
            v = (v << 1) | r.read(1);
            ++len;
            for (size_t s = 0; s < codes.size(); ++s)
                if (codes[s].length == len && codes[s].value == v) { out->push_back(unsigned(s)); found = true; break; }
        }
        if (!found || r.overrun) return false;
    }
    return r.atEnd();
}

}  // namespace entropy_model
