// block_builder.h - test helper that assembles compressed-block contents (literals and sequences sections) from readable descriptions.
//
// Everything here is written from the format's rules, independently of the
// library's encoders: a backward bit writer, canonical Huffman codes derived
// from weights, a QTA table-description writer, and a QTA stream writer that
// inverts a decoding table (for a cell s with symbol x, the next state is
// nextBase(s) + bits; a writer going backwards picks, for each symbol, the
// cell of that symbol whose range holds the state that follows).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/qta_decode.h"
#include "common/sequence_codes.h"

namespace blocktest {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes bytesOf(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Backward bit stream writer: each value goes above the previous ones; close()
// appends the end mark and pads to a byte.
class TestBitWriter {
public:
    void add(uint64_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bits_.push_back((value >> i) & 1);
    }
    Bytes close() const {
        std::vector<bool> b = bits_;
        b.push_back(true);
        while (b.size() % 8) b.push_back(false);
        Bytes out(b.size() / 8, 0);
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i]) out[i / 8] |= uint8_t(1u << (i % 8));
        return out;
    }
    size_t bitCount() const { return bits_.size(); }

private:
    std::vector<bool> bits_;
};

// Fields listed in the order a reader takes them; written in reverse.
class ReadOrderStream {
public:
    void add(uint64_t value, unsigned n) { fields_.emplace_back(value, n); }
    Bytes close() const {
        TestBitWriter w;
        for (size_t i = fields_.size(); i-- > 0;) w.add(fields_[i].first, fields_[i].second);
        return w.close();
    }

private:
    std::vector<std::pair<uint64_t, unsigned>> fields_;
};

// ------------------------------------------------------------------ Huffman

struct HuffmanCode {
    uint32_t code = 0;
    unsigned length = 0;  // 0: absent
};

// Canonical codes for all weights (implied last weight included).
inline std::vector<HuffmanCode> codesFromWeights(const std::vector<uint8_t>& weights) {
    uint32_t total = 0;
    for (uint8_t w : weights)
        if (w) total += 1u << (w - 1);
    unsigned tableLog = 0;
    while ((1u << tableLog) < total) ++tableLog;
    std::vector<HuffmanCode> codes(weights.size());
    uint32_t next = 0;  // next free table-log-bit pattern
    for (unsigned w = 1; w <= tableLog; ++w)
        for (size_t s = 0; s < weights.size(); ++s)
            if (weights[s] == w) {
                unsigned const length = tableLog + 1 - w;
                codes[s] = HuffmanCode{next >> (tableLog - length), length};
                next += 1u << (w - 1);
            }
    return codes;
}

// Direct tree description of the described weights (the last weight is implied).
inline Bytes directTree(const std::vector<uint8_t>& described) {
    Bytes out{uint8_t(127 + described.size())};
    for (size_t i = 0; i < described.size(); i += 2)
        out.push_back(uint8_t((described[i] << 4) | (i + 1 < described.size() ? described[i + 1] : 0)));
    return out;
}

// One Huffman stream: the first symbol's code right below the end mark.
inline Bytes huffmanStream(const std::vector<HuffmanCode>& codes, const Bytes& symbols) {
    ReadOrderStream s;
    for (uint8_t x : symbols) s.add(codes.at(x).code, codes.at(x).length);
    return s.close();
}

// Jump table and four streams for symbols split as the decoder expects.
inline Bytes fourStreams(const std::vector<HuffmanCode>& codes, const Bytes& symbols) {
    size_t const n = symbols.size();
    size_t const seg = (n + 3) / 4;
    Bytes parts[4];
    for (int k = 0; k < 4; ++k) {
        size_t const from = std::min(n, k * seg);
        size_t const to = k < 3 ? std::min(n, (k + 1) * seg) : n;
        parts[k] = huffmanStream(codes, Bytes(symbols.begin() + from, symbols.begin() + to));
    }
    Bytes out;
    for (int k = 0; k < 3; ++k) {
        out.push_back(uint8_t(parts[k].size()));
        out.push_back(uint8_t(parts[k].size() >> 8));
    }
    return out + parts[0] + parts[1] + parts[2] + parts[3];
}

// ------------------------------------------------------------------ literals sections

// Raw (type 0) or RLE (type 1) header in the smallest form, or a given size format.
inline Bytes plainLiteralsHeader(unsigned type, size_t size, int sizeFormat = -1) {
    if (sizeFormat < 0) sizeFormat = size < 32 ? 0 : size < 4096 ? 1 : 3;
    switch (sizeFormat) {
        case 0:
        case 2:
            return Bytes{uint8_t(type | (unsigned(sizeFormat) << 2) | (size << 3))};
        case 1: {
            uint32_t const v = uint32_t(type | (1u << 2) | (size << 4));
            return Bytes{uint8_t(v), uint8_t(v >> 8)};
        }
        default: {
            uint32_t const v = uint32_t(type | (3u << 2) | (size << 4));
            return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        }
    }
}
inline Bytes rawLiterals(const Bytes& lits, int sizeFormat = -1) { return plainLiteralsHeader(0, lits.size(), sizeFormat) + lits; }
inline Bytes rleLiterals(uint8_t byte, size_t count, int sizeFormat = -1) {
    return plainLiteralsHeader(1, count, sizeFormat) + Bytes{byte};
}

// Compressed (type 2) or treeless (type 3) header; sizeFormat 0 means one stream.
inline Bytes huffmanLiteralsHeader(unsigned type, unsigned sizeFormat, size_t regenerated, size_t compressed) {
    uint64_t v = type | (sizeFormat << 2);
    unsigned bits = sizeFormat <= 1 ? 10 : sizeFormat == 2 ? 14 : 18;
    v |= uint64_t(regenerated) << 4;
    v |= uint64_t(compressed) << (4 + bits);
    size_t const headerSize = sizeFormat <= 1 ? 3 : sizeFormat == 2 ? 4 : 5;
    Bytes out;
    for (size_t i = 0; i < headerSize; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// A Huffman literals section for the described weights: tree + streams
// (type 2), or streams alone (treeless, type 3). fourStreamsWanted picks size
// format 1 (or 2/3 when the sizes need it) over format 0.
inline Bytes huffmanLiterals(const std::vector<uint8_t>& describedWeights, uint8_t impliedWeight, const Bytes& lits,
                             bool fourStreamsWanted, bool treeless = false, Bytes tree = {}) {
    std::vector<uint8_t> all = describedWeights;
    all.push_back(impliedWeight);
    auto const codes = codesFromWeights(all);
    if (tree.empty()) tree = directTree(describedWeights);
    Bytes payload = fourStreamsWanted ? fourStreams(codes, lits) : huffmanStream(codes, lits);
    if (!treeless) payload = tree + payload;
    size_t const n = lits.size();
    unsigned format = fourStreamsWanted ? 1 : 0;
    if (fourStreamsWanted && (n >= 1024 || payload.size() >= 1024)) format = (n < 16384 && payload.size() < 16384) ? 2 : 3;
    return huffmanLiteralsHeader(treeless ? 3 : 2, format, n, payload.size()) + payload;
}

// ------------------------------------------------------------------ QTA

// Table description writer (forward bit order).
inline Bytes writeNCount(const std::vector<int16_t>& counts, unsigned tableLog) {
    std::vector<bool> bits;
    auto put = [&](uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
    };
    put(tableLog - 5, 4);
    int remaining = (1 << tableLog) + 1;
    int threshold = 1 << tableLog;
    unsigned width = tableLog + 1;
    size_t s = 0;
    bool previousZero = false;
    while (remaining > 1 && s < counts.size()) {
        if (previousZero) {
            size_t run = s;
            while (run < counts.size() && counts[run] == 0) ++run;
            size_t zeros = run - s;
            while (zeros >= 24) { put(0xFFFF, 16); zeros -= 24; }
            while (zeros >= 3) { put(3, 2); zeros -= 3; }
            put(uint32_t(zeros), 2);
            s = run;
        }
        int const count = counts[s++];
        int const max = 2 * threshold - 1 - remaining;
        int value = count + 1;
        if (value < max) {
            put(uint32_t(value), width - 1);
        } else {
            if (value >= threshold) value += max;
            put(uint32_t(value), width);
        }
        remaining -= count < 0 ? -count : count;
        previousZero = count == 0;
        while (remaining < threshold) { --width; threshold >>= 1; }
    }
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= uint8_t(1u << (i % 8));
    return out;
}

// Symbol view of a distribution's decoding table, for writing streams.
struct QtaCoder {
    QtaSymbolTable table;
    unsigned log = 0;
    explicit QtaCoder(const std::vector<int16_t>& counts, unsigned tableLog) : log(tableLog) {
        QTA_buildDecodeTable(&table, counts.data(), unsigned(counts.size() - 1), tableLog);
    }
    // A state whose cell holds symbol x and whose range holds next.
    uint32_t stateFor(unsigned x, uint32_t next) const {
        for (uint32_t u = 0; u < (1u << log); ++u) {
            QtaSymbolCell const& c = table.cell[u];
            if (c.symbol == x && next >= c.nextBase && next < c.nextBase + (1u << c.bitCount)) return u;
        }
        return UINT32_MAX;
    }
    // Any state of symbol x, preferring one that reads at least one bit.
    uint32_t anyState(unsigned x) const {
        uint32_t found = UINT32_MAX;
        for (uint32_t u = 0; u < (1u << log); ++u)
            if (table.cell[u].symbol == x) {
                if (table.cell[u].bitCount) return u;
                found = u;
            }
        return found;
    }
    // States visited when decoding xs in order (the last chosen freely).
    std::vector<uint32_t> path(const std::vector<unsigned>& xs) const {
        std::vector<uint32_t> st(xs.size());
        if (xs.empty()) return st;
        st.back() = anyState(xs.back());
        for (size_t i = xs.size() - 1; i-- > 0;) st[i] = stateFor(xs[i], st[i + 1]);
        return st;
    }
};

// A two-state QTA stream of symbols (as the Huffman-weight decoder reads it).
inline Bytes qtaTwoStateStream(const QtaCoder& coder, const std::vector<unsigned>& xs) {
    std::vector<unsigned> a, b;  // symbols of state 1 and state 2
    for (size_t i = 0; i < xs.size(); ++i) (i % 2 ? b : a).push_back(xs[i]);
    auto const pa = coder.path(a);
    auto const pb = coder.path(b);
    ReadOrderStream s;
    s.add(pa[0], coder.log);
    s.add(pb[0], coder.log);
    // Updates interleave: state 1 after each of its symbols, then state 2.
    // The decoder stops when an update runs past the start: that is the
    // update of the state holding the second-to-last symbol, left unwritten.
    size_t const n = xs.size();
    for (size_t i = 0; i + 2 < n; ++i) {
        auto const& p = i % 2 ? pb : pa;
        size_t const k = i / 2;
        QtaSymbolCell const& c = coder.table.cell[p[k]];
        s.add(p[k + 1] - c.nextBase, c.bitCount);
    }
    return s.close();
}

// Compressed Huffman-weight description: h, the QTA description, the stream.
inline Bytes compressedTree(const std::vector<uint8_t>& described, const std::vector<int16_t>& counts, unsigned log) {
    QtaCoder coder(counts, log);
    std::vector<unsigned> xs(described.begin(), described.end());
    Bytes body = writeNCount(counts, log) + qtaTwoStateStream(coder, xs);
    return Bytes{uint8_t(body.size())} + body;
}

// ------------------------------------------------------------------ sequences

struct Seq {
    uint32_t litLength;
    uint32_t matchLength;
    uint32_t offsetValue;  // 1..3 repeat, else offset + 3
};
inline Seq newOffset(uint32_t ll, uint32_t ml, uint32_t offset) { return Seq{ll, ml, offset + 3}; }

// How one code stream is coded. A repeat-mode stream remembers the coding
// of the table it reuses (tableMode), so that its states can be written.
struct StreamCoding {
    unsigned mode = vorn::modePredefined;
    unsigned tableMode = vorn::modePredefined;  // the mode that built the table in use
    std::vector<int16_t> counts;                // modeCompressed
    unsigned tableLog = 0;
    unsigned rleCode = 0;
};
inline StreamCoding predefined() { return StreamCoding{}; }
inline StreamCoding rle(unsigned code) { return StreamCoding{vorn::modeRLE, vorn::modeRLE, {}, 0, code}; }
inline StreamCoding compressed(std::vector<int16_t> counts, unsigned log) {
    return StreamCoding{vorn::modeCompressed, vorn::modeCompressed, std::move(counts), log, 0};
}
inline StreamCoding repeated(StreamCoding previous) {
    previous.mode = vorn::modeRepeat;
    return previous;
}

inline Bytes sequenceCount(size_t n) {
    if (n < 128) return Bytes{uint8_t(n)};
    if (n < 0x7F00) return Bytes{uint8_t(128 + (n >> 8)), uint8_t(n)};
    size_t const v = n - 0x7F00;
    return Bytes{255, uint8_t(v), uint8_t(v >> 8)};
}

namespace detail {

struct CodeStream {
    bool rle = false;
    std::vector<int16_t> counts;
    unsigned log = 0;
};

inline CodeStream effective(const StreamCoding& c, const int16_t* defaults, size_t defaultCount, unsigned defaultLog) {
    CodeStream s;
    if (c.tableMode == vorn::modePredefined) {
        s.counts.assign(defaults, defaults + defaultCount);
        s.log = defaultLog;
    } else if (c.tableMode == vorn::modeRLE) {
        s.rle = true;
    } else {
        s.counts = c.counts;
        s.log = c.tableLog;
    }
    return s;
}

}  // namespace detail

// A sequences section. With writeLastUpdates the final state-update bits
// are stored (as zeros' worth of the chosen states), else left out as the
// compressor does.
inline Bytes sequencesSection(const std::vector<Seq>& seqs, const StreamCoding& ll, const StreamCoding& of,
                              const StreamCoding& ml, bool writeLastUpdates = false) {
    using namespace vorn;
    Bytes out = sequenceCount(seqs.size());
    if (seqs.empty()) return out;
    out.push_back(uint8_t((ll.mode << 6) | (of.mode << 4) | (ml.mode << 2)));
    auto tableBytes = [](const StreamCoding& c) -> Bytes {
        if (c.mode == modeRLE) return Bytes{uint8_t(c.rleCode)};
        if (c.mode == modeCompressed) return writeNCount(c.counts, c.tableLog);
        return {};
    };
    out = out + tableBytes(ll) + tableBytes(of) + tableBytes(ml);

    auto const sll = detail::effective(ll, kLiteralLengthDefaultCounts, kLiteralLengthDefaultMaxCode + 1, kLiteralLengthDefaultLog);
    auto const sof = detail::effective(of, kOffsetDefaultCounts, kOffsetDefaultMaxCode + 1, kOffsetDefaultLog);
    auto const sml = detail::effective(ml, kMatchLengthDefaultCounts, kMatchLengthDefaultMaxCode + 1, kMatchLengthDefaultLog);

    std::vector<unsigned> llc, ofc, mlc;
    for (const Seq& s : seqs) {
        llc.push_back(literalLengthCode(s.litLength));
        ofc.push_back(offsetCode(s.offsetValue));
        mlc.push_back(matchLengthCode(s.matchLength));
    }
    struct Path {
        const detail::CodeStream* s;
        QtaCoder* coder;
        std::vector<uint32_t> states;
    };
    auto makeCoder = [](const detail::CodeStream& s) { return s.rle ? nullptr : new QtaCoder(s.counts, s.log); };
    QtaCoder* cll = makeCoder(sll);
    QtaCoder* cof = makeCoder(sof);
    QtaCoder* cml = makeCoder(sml);
    Path pll{&sll, cll, cll ? cll->path(llc) : std::vector<uint32_t>(seqs.size(), 0)};
    Path pof{&sof, cof, cof ? cof->path(ofc) : std::vector<uint32_t>(seqs.size(), 0)};
    Path pml{&sml, cml, cml ? cml->path(mlc) : std::vector<uint32_t>(seqs.size(), 0)};
    auto update = [&](ReadOrderStream& st, const Path& p, size_t i) {
        if (!p.coder) return;
        QtaSymbolCell const& c = p.coder->table.cell[p.states[i]];
        if (i + 1 < p.states.size()) st.add(p.states[i + 1] - c.nextBase, c.bitCount);
        else if (writeLastUpdates) st.add(0, c.bitCount);
    };
    ReadOrderStream st;
    st.add(pll.states[0], cll ? cll->log : 0);
    st.add(pof.states[0], cof ? cof->log : 0);
    st.add(pml.states[0], cml ? cml->log : 0);
    for (size_t i = 0; i < seqs.size(); ++i) {
        const Seq& s = seqs[i];
        st.add(s.offsetValue - (1u << ofc[i]), ofc[i]);
        st.add(s.matchLength - kMatchLengthBase[mlc[i]], kMatchLengthExtraBits[mlc[i]]);
        st.add(s.litLength - kLiteralLengthBase[llc[i]], kLiteralLengthExtraBits[llc[i]]);
        update(st, pll, i);
        update(st, pml, i);
        update(st, pof, i);
    }
    delete cll;
    delete cof;
    delete cml;
    return out + st.close();
}

}  // namespace blocktest
