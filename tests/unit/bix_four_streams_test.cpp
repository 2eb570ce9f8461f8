// bix_four_streams_test - the four-stream Huffman decoders where the lock-step fast loop meets its limits.
//
// The fast loop runs while every stream is far enough from its start and every segment has room for a
// round; these cases make one limit bind before the others: streams of very different lengths, and
// streams carrying far more bits than their segments need (which must be refused without writing past
// the output).
#include <gtest/gtest.h>

#include "common/error_private.h"
#include "decompress/bix_decode.h"
#include "support/block_builder.h"

using namespace blocktest;

namespace {

// Weights 1, 1, 2, 3, ..., 11 and the implied 12: code lengths 12, 12, 11, ..., 2, 1.
std::vector<uint8_t> deepWeights() {
    std::vector<uint8_t> w = {1, 1};
    for (uint8_t x = 2; x <= 11; ++x) w.push_back(x);
    return w;
}

Bytes jumpTableAndStreams(const Bytes (&parts)[4]) {
    Bytes out;
    for (int k = 0; k < 3; ++k) {
        out.push_back(uint8_t(parts[k].size()));
        out.push_back(uint8_t(parts[k].size() >> 8));
    }
    return out + parts[0] + parts[1] + parts[2] + parts[3];
}

void buildTable(BixDecodeTable& table, const Bytes& tree, bool dual) {
    BIX_resetTable(&table);
    size_t const r = dual ? BIX_buildDoubleTable(&table, tree.data(), tree.size())
                          : BIX_buildSingleTable(&table, tree.data(), tree.size());
    ASSERT_EQ(r, tree.size());
}

// Segments whose codes differ in length: the longest-coded stream holds
// 12 bits per symbol, the shortest 1 bit, so one stream nears its start (or
// one segment its end) long before the others.
TEST(BixFourStreams, StreamsOfVeryDifferentLengths) {
    std::vector<uint8_t> const described = deepWeights();
    std::vector<uint8_t> all = described;
    all.push_back(12);
    auto const codes = codesFromWeights(all);
    Bytes const tree = directTree(described);
    for (size_t n : {size_t(64), size_t(400), size_t(4001)}) {
        size_t const seg = (n + 3) / 4;
        for (int longOne = 0; longOne < 4; ++longOne) {
            Bytes lits(n);
            for (size_t i = 0; i < n; ++i) {
                size_t const k = i / seg;
                // The long stream: symbols 0 and 1 (12-bit codes); the others: symbol 12 (1 bit) with a few 11s.
                lits[i] = int(k) == longOne ? uint8_t(i & 1) : (i % 7 == 0 ? 11 : 12);
            }
            Bytes const payload = fourStreams(codes, lits);
            for (bool dual : {false, true}) {
                BixDecodeTable table;
                buildTable(table, tree, dual);
                Bytes out(n + 16, 0xCC);
                ASSERT_EQ(BIX_decodeFourStreams(out.data(), n, payload.data(), payload.size(), &table), n)
                    << n << " long " << longOne << (dual ? " double" : " single");
                EXPECT_EQ(Bytes(out.begin(), out.begin() + long(n)), lits) << n << " long " << longOne;
                EXPECT_EQ(Bytes(out.begin() + long(n), out.end()), Bytes(16, 0xCC)) << "wrote past the end";
            }
        }
    }
}

// Each stream carries the bits of its segment and of 600 more symbols: the
// output limit binds first. The data is refused (bits left over) and nothing
// is written beyond the n output bytes.
TEST(BixFourStreams, StreamsLongerThanTheirSegmentsAreRefusedWithinTheOutput) {
    std::vector<uint8_t> const described = {1};  // two symbols of 1-bit codes: two per double lookup
    auto const codes = codesFromWeights({1, 1});
    Bytes const tree = directTree(described);
    for (size_t n : {size_t(40), size_t(203)}) {
        size_t const seg = (n + 3) / 4;
        Bytes parts[4];
        for (int k = 0; k < 4; ++k) {
            size_t const count = (k < 3 ? seg : n - 3 * seg) + 600;
            Bytes symbols(count);
            for (size_t i = 0; i < count; ++i) symbols[i] = uint8_t((i * 5 + size_t(k)) % 3 == 0);
            parts[k] = huffmanStream(codes, symbols);
        }
        Bytes const payload = jumpTableAndStreams(parts);
        for (bool dual : {false, true}) {
            BixDecodeTable table;
            buildTable(table, tree, dual);
            Bytes out(n + 64, 0xCC);
            EXPECT_EQ(BIX_decodeFourStreams(out.data(), n, payload.data(), payload.size(), &table),
                      VORN_ERROR(errCorruptData))
                << n << (dual ? " double" : " single");
            EXPECT_EQ(Bytes(out.begin() + long(n), out.end()), Bytes(64, 0xCC)) << "wrote past the end";
        }
    }
}

}  // namespace
