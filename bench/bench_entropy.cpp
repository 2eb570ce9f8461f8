// bench_entropy - the block entropy coder alone: real sequences and literals, collected once
// from a file at a level, then coded again and again (codes, tables, literals, bit streams).
//
// The input is VORN_BENCH_FILE (default /dev/shm/c/dickens, then ../shared/corpus/dickens).
// Each block of the file is compressed once through the frame writer; the match finder's output
// for that block (sequences, literals, long-length marker) is copied aside. The benchmarks then
// time only the entropy side over all blocks, so match-finder noise does not hide its changes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/qk64.h"
#include "common/qta_decode.h"
#include "compress/bix_encode.h"
#include "compress/block_compress.h"
#include "compress/block_state.h"
#include "compress/compress_context.h"
#include "compress/compress_params.h"
#include "compress/histogram.h"
#include "compress/sequence_encode.h"
#include "compress/sequence_streams.h"
#include "vorn.h"

using namespace vorn;

namespace {

// Candidates are tried in order and the first one that opens is used. An unset VORN_BENCH_FILE
// makes getenv return null, which is skipped. The last path is relative, so it depends on the
// working directory. When none opens the result is empty, and the benchmarks then skip with "no
// input".
std::vector<uint8_t> loadInput() {
    const char* const names[] = {std::getenv("VORN_BENCH_FILE"), "/dev/shm/c/dickens", "../shared/corpus/dickens"};
    for (const char* name : names) {
        if (name == nullptr) continue;
        FILE* f = std::fopen(name, "rb");
        if (f == nullptr) continue;
        std::vector<uint8_t> data;
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        std::fclose(f);
        // The search ends at the first file that opens, even if nothing could be read from it; the
        // later names are fallbacks for a failed open only.
        return data;
    }
    return {};
}

struct CapturedBlock {
    std::vector<StoredSequence> seqs;
    // Holds the block's literals followed by kLiteralSlack padding bytes, so the real literal
    // count is size() - kLiteralSlack.
    std::vector<uint8_t> literals;
    uint32_t longLengthKind, longLengthIndex;
};

struct Captured {
    std::vector<CapturedBlock> blocks;
    // Taken from the context once the frame has begun, so the timed encoding uses the settings
    // that were in force when the blocks were captured.
    BlockEncodeParams params{};
    size_t inputSize = 0;
};

// The function-local static reads the file on the first call and keeps it for the life of the
// process. Callers fetch it before their timed loops, so file reading is not measured.
const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> data = loadInput();
    return data;
}

// Sequences of every 128 KiB block of the input at one level.
const Captured& capture(int level) {
    // One slot per level, indexed by level + 8, so only levels -8 to 23 fit: level -1 uses slot 7
    // and level 19 uses slot 27. The capture is kept for the whole process, so the references
    // handed out stay valid.
    static std::unique_ptr<Captured> cache[32];
    std::unique_ptr<Captured>& slot = cache[level + 8];
    if (slot) return *slot;
    // The slot is filled before the capture is complete. The failures checked below abort the
    // process, so no later call finds an entry left half built by one of them.
    slot = std::make_unique<Captured>();
    const std::vector<uint8_t>& src = input();
    slot->inputSize = src.size();
    VORN_CCtx* const cctx = VORN_CCtx_create();
    VORN_RequestedParams params = VORN_RequestedParams_default();
    params.compressionLevel = level;
    params.levelParams = VORN_resolveParams(&params, src.size(), 0);
    std::vector<uint8_t> out(1 << 18);
    if (VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, nullptr, &params, src.size(), false) != 0) std::abort();
    slot->params = blockEncodeParamsOf(cctx->applied);
    VORN_frameContinue(cctx, out.data(), out.size(), nullptr, 0, true, false);
    constexpr size_t kBlock = 131072;
    // Only whole blocks are captured. With 300000 bytes, the blocks start at 0 and 131072 and the
    // last 37856 bytes are left out; an input shorter than one block gives no blocks at all.
    for (size_t pos = 0; pos + kBlock <= src.size(); pos += kBlock) {
        size_t const n = VORN_frameContinue(cctx, out.data(), out.size(), src.data() + pos, kBlock, true, false);
        if (VORN_isErrorResult(n)) std::abort();
        // The store belongs to the context, which goes on to the next block and is freed at the
        // end, so its contents are copied out here, right after the block's call.
        const SequenceStore& st = cctx->sequences;
        CapturedBlock b;
        b.seqs.assign(st.sequencesStart, st.nextSequence);
        b.literals.assign(st.literalsStart, st.nextLiteral);
        // A block without sequences has its literals coded where they lie, not in the store.
        if (b.seqs.empty() && b.literals.empty()) b.literals.assign(src.data() + pos, src.data() + pos + kBlock);
        // The padding is added after the fallback above, so both kinds of block carry it. Every
        // later use of the literals has to subtract it again.
        b.literals.resize(b.literals.size() + kLiteralSlack);
        b.longLengthKind = st.longLengthKind;
        b.longLengthIndex = st.longLengthIndex;
        slot->blocks.push_back(std::move(b));
    }
    VORN_CCtx_free(cctx);
    return *slot;
}

struct Buffers {
    // A block of 131072 bytes holds at most one sequence per three bytes: 131072 / 3 is 43690,
    // plus one gives 43691 entries.
    std::vector<StoredSequence> seqs = std::vector<StoredSequence>(131072 / 3 + 1);
    // The other two arrays are initialised as copies of ll, so ll has to stay declared first. All
    // three then have the same size, and load() can give ll.size() as the capacity for each.
    std::vector<uint8_t> ll = std::vector<uint8_t>(131072 / 3 + 1), of = ll, ml = ll;
    std::vector<uint8_t> out = std::vector<uint8_t>(1 << 18);
    // Both states are held by pointer, so carrying one block's tables to the next is a swap of two
    // pointers and not a copy of the tables.
    std::unique_ptr<BlockEntropyState> prev = std::make_unique<BlockEntropyState>();
    std::unique_ptr<BlockEntropyState> next = std::make_unique<BlockEntropyState>();
    alignas(8) uint8_t scratch[kEntropyScratchSize];
    SequenceStore store{};

    // Points the store at the block's own vectors without copying, so the block must outlive the
    // store's use and its vectors must not be resized meanwhile. The three code arrays are shared
    // by all blocks: whatever the previous block left there is overwritten when codes are next
    // made.
    void load(CapturedBlock& b) {
        store.sequencesStart = b.seqs.data();
        store.nextSequence = b.seqs.data() + b.seqs.size();
        store.literalsStart = b.literals.data();
        // The end pointer stops before the slack, so the padding is not coded as literals.
        store.nextLiteral = b.literals.data() + b.literals.size() - kLiteralSlack;
        store.literalLengthCodes = ll.data();
        store.offsetCodes = of.data();
        store.matchLengthCodes = ml.data();
        store.maxNbSeq = ll.size();
        store.maxNbLit = 131072;
        store.longLengthKind = b.longLengthKind;
        store.longLengthIndex = b.longLengthIndex;
    }
};

int levelArg(const benchmark::State& state) { return int(state.range(0)); }

// The whole entropy side of a block, the previous block's tables carried as in a frame.
void BM_EncodeBlockContent(benchmark::State& state) {
    // The capture is cached and shared with the other benchmarks at this level. The cast is needed
    // because the store takes mutable pointers; code that changed a block through them would
    // change the input of later iterations and benchmarks.
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    auto buf = std::make_unique<Buffers>();
    size_t total = 0;
    for (auto _ : state) {
        // Every pass starts from the reset state, as a new frame does. Without this, the first
        // block would see the tables left by the last block of the pass before, and iterations
        // would not do the same work.
        resetBlockEntropyState(*buf->prev);
        for (CapturedBlock& b : cap.blocks) {
            buf->load(b);
            size_t const n = encodeBlockContent(buf->store, *buf->prev, *buf->next, cap.params, buf->out.data(),
                                                buf->out.size(), buf->scratch, sizeof buf->scratch);
            benchmark::DoNotOptimize(n);
            // The new tables become the previous ones only after a result above 1. On an error, 0
            // or 1, prev stays as it was and the next block writes over next.
            if (!isError(n) && n > 1) std::swap(buf->prev, buf->next);
        }
        // Counts the input bytes the blocks stand for, not their literals or the output, so the
        // rate is in input bytes per second.
        total += cap.blocks.size() * 131072;
    }
    state.SetBytesProcessed(int64_t(total));
}

// The sequences bit stream alone, with the tables the block content left.
void BM_SequenceStream(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    auto buf = std::make_unique<Buffers>();
    // What the stream writer needs for one block, made before timing starts. Codes and tables are
    // copies because the shared buffers are reused for the next block; the sequences are only
    // pointed to, in the cached capture.
    struct Prepared {
        std::vector<uint8_t> ll, of, ml;
        std::unique_ptr<BlockEntropyState> tables;
        CapturedBlock* block;
    };
    std::vector<Prepared> prepared;
    for (CapturedBlock& b : cap.blocks) {
        if (b.seqs.empty()) continue;
        buf->load(b);
        // Reset for each block here, unlike in BM_EncodeBlockContent, so a block's tables do not
        // depend on the blocks before it.
        resetBlockEntropyState(*buf->prev);
        // This untimed encoding is run for its side effects: it leaves the sequence codes in ll,
        // of and ml and the block's tables in next. Its output bytes are not used.
        size_t const n = encodeBlockContent(buf->store, *buf->prev, *buf->next, cap.params, buf->out.data(),
                                            buf->out.size(), buf->scratch, sizeof buf->scratch);
        if (isError(n)) continue;
        // Only the first nb entries of the code arrays belong to this block; the rest are left
        // over from earlier blocks or were never written.
        size_t const nb = b.seqs.size();
        prepared.push_back({std::vector<uint8_t>(buf->ll.begin(), buf->ll.begin() + ptrdiff_t(nb)),
                            std::vector<uint8_t>(buf->of.begin(), buf->of.begin() + ptrdiff_t(nb)),
                            std::vector<uint8_t>(buf->ml.begin(), buf->ml.begin() + ptrdiff_t(nb)),
                            std::make_unique<BlockEntropyState>(*buf->next), &b});
    }
    size_t seqs = 0;
    for (auto _ : state) {
        for (Prepared& p : prepared) {
            size_t const n = writeSequenceStream(
                buf->out.data(), buf->out.size(), p.tables->litLengths.table.table(), p.tables->offsets.table.table(),
                p.tables->matchLengths.table.table(), p.ll.data(), p.of.data(), p.ml.data(), p.block->seqs.data(),
                p.block->seqs.size(), cap.params.longOffsets);
            benchmark::DoNotOptimize(n);
            // The rate is in sequences per second, not bytes.
            seqs += p.block->seqs.size();
        }
    }
    state.SetItemsProcessed(int64_t(seqs));
}

// Codes of the sequences.
void BM_CodesFromSequences(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    auto buf = std::make_unique<Buffers>();
    size_t seqs = 0;
    for (auto _ : state) {
        for (CapturedBlock& b : cap.blocks) {
            // Loading lies inside the timed loop, but it only sets pointers and sizes, whatever
            // the size of the block.
            buf->load(b);
            codesFromSequences(buf->store);
            benchmark::DoNotOptimize(buf->ll.data());
            seqs += b.seqs.size();
        }
    }
    state.SetItemsProcessed(int64_t(seqs));
}

// Byte histogram of the literals.
void BM_HistogramLiterals(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    size_t bytes = 0;
    unsigned counts[256];
    for (auto _ : state) {
        for (CapturedBlock& b : cap.blocks) {
            // Set again before each call because histogramCount receives its address and uses it
            // for its result too: blockNorms reads the highest code back from it.
            unsigned maxSymbol = 255;
            // Leaves out the padding, whose zero bytes would otherwise inflate the count of symbol
            // 0.
            size_t const n = b.literals.size() - kLiteralSlack;
            benchmark::DoNotOptimize(histogramCount(counts, &maxSymbol, b.literals.data(), n));
            bytes += n;
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// Histogram of whole 128 KiB blocks of the input (incompressible data meets it at full size).
void BM_HistogramBlocks(benchmark::State& state) {
    const std::vector<uint8_t>& src = input();
    if (src.size() < 131072) { state.SkipWithError("no input"); return; }
    size_t bytes = 0;
    unsigned counts[256];
    for (auto _ : state) {
        for (size_t pos = 0; pos + 131072 <= src.size(); pos += 131072) {
            unsigned maxSymbol = 255;
            benchmark::DoNotOptimize(histogramCount(counts, &maxSymbol, src.data() + pos, 131072));
        }
        // Rounds down to whole blocks to agree with the loop above: 300000 / 131072 is 2, so
        // 262144 bytes are counted.
        bytes += src.size() / 131072 * 131072;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// Four Huffman streams over the literals with each block's own table.
void BM_FourStreams(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    // One table per block, built before timing from that block's own literals, so that only the
    // encoding of the streams is measured. The index matches cap.blocks.
    std::vector<BIX_CTable> tables(cap.blocks.size());
    std::vector<uint8_t> out(1 << 18);
    for (size_t i = 0; i < cap.blocks.size(); ++i) {
        unsigned counts[256];
        unsigned maxSymbol = 255;
        CapturedBlock& b = cap.blocks[i];
        histogramCount(counts, &maxSymbol, b.literals.data(), b.literals.size() - kLiteralSlack);
        std::memset(&tables[i], 0, sizeof tables[i]);
        BIX_buildCTable(&tables[i], counts, maxSymbol, 11);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < cap.blocks.size(); ++i) {
            CapturedBlock& b = cap.blocks[i];
            size_t const n = b.literals.size() - kLiteralSlack;
            benchmark::DoNotOptimize(BIX_encodeFourStreams(out.data(), out.size(), b.literals.data(), n, &tables[i]));
            bytes += n;
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}

// Each block's normalised sequence-code counts (literal lengths, offsets, match lengths) and
// its literal counts, for the blocks with enough sequences to have their own tables.
struct BlockNorms {
    // The first index is the code kind: 0 literal lengths, 1 offsets, 2 match lengths. blockNorms
    // and BM_DecodeTableBuilds list their arrays in the same order, and a change to one has to be
    // made in the others.
    int16_t norm[3][64];
    unsigned maxCode[3], log[3];
    unsigned litCounts[256];
    unsigned litMax;
};

// Makes the codes of each block again, counts them and normalises the counts. A block is kept only
// if all three kinds succeed, so the result can be shorter than cap.blocks and its indexes do not
// match.
std::vector<BlockNorms> blockNorms(Captured& cap) {
    auto buf = std::make_unique<Buffers>();
    std::vector<BlockNorms> norms;
    for (CapturedBlock& b : cap.blocks) {
        if (b.seqs.size() < 16) continue;
        buf->load(b);
        codesFromSequences(buf->store);
        BlockNorms n{};
        const uint8_t* codes[3] = {buf->ll.data(), buf->of.data(), buf->ml.data()};
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            unsigned counts[64];
            unsigned maxCode = 63;
            size_t const largest = histogramCount(counts, &maxCode, codes[k], b.seqs.size());
            // One code covers every sequence, so there is no distribution to build a table from.
            // With 40 sequences that all have the same offset code, largest is 40 and the whole
            // block is dropped, not just its offsets.
            if (largest == b.seqs.size()) { ok = false; break; }
            unsigned const log = QTA_optimalTableLog(k == 1 ? 8 : 9, b.seqs.size(), maxCode);
            if (isError(QTA_normalizeCount(n.norm[k], log, counts, b.seqs.size(), maxCode))) { ok = false; break; }
            n.maxCode[k] = maxCode;
            n.log[k] = log;
        }
        n.litMax = 255;
        histogramCount(n.litCounts, &n.litMax, b.literals.data(), b.literals.size() - kLiteralSlack);
        if (ok) norms.push_back(n);
    }
    return norms;
}

// Per-block table builds: the three sequence-code tables (from each block's own normalised
// code counts) and the Huffman code of its literals.
void BM_TableBuilds(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    std::vector<BlockNorms> norms = blockNorms(cap);
    // The same table takes all three builds in turn, so its type must have room for the largest of
    // them. Each build overwrites the one before.
    QTA_MatchLengthCTable table;
    BIX_CTable huffman;
    alignas(8) uint8_t scratch[1 << 12];
    size_t builds = 0;
    for (auto _ : state) {
        for (BlockNorms& n : norms) {
            for (int k = 0; k < 3; ++k)
                benchmark::DoNotOptimize(
                    QTA_buildCTable(table.table(), n.norm[k], n.maxCode[k], n.log[k], scratch, sizeof scratch));
            benchmark::DoNotOptimize(BIX_buildCTable(&huffman, n.litCounts, n.litMax, 11));
            benchmark::ClobberMemory();
        }
        // One item is one block, that is three sequence tables and one Huffman table: 100 blocks
        // count as 100 items although 400 tables are built.
        builds += norms.size();
    }
    state.SetItemsProcessed(int64_t(builds));
}

// The decoder's side of the same tables: the three sequence tables each block's frame
// describes, built from the same normalised counts.
void BM_DecodeTableBuilds(benchmark::State& state) {
    Captured& cap = const_cast<Captured&>(capture(levelArg(state)));
    if (cap.blocks.empty()) { state.SkipWithError("no input"); return; }
    std::vector<BlockNorms> norms = blockNorms(cap);
    auto table = std::make_unique<QtaSequenceTable>();
    // Supplies the base values and extra bits for each code kind, in the order of
    // BlockNorms::norm. Swapping two entries would pair one kind's counts with another's bases.
    const SequenceCodeStream* const streams[3] = {&literalLengthStream(), &offsetStream(), &matchLengthStream()};
    size_t builds = 0;
    for (auto _ : state) {
        for (BlockNorms& n : norms) {
            for (int k = 0; k < 3; ++k)
                benchmark::DoNotOptimize(
                    QTA_buildSequenceTable(table.get(), n.norm[k], n.maxCode[k], streams[k]->bases,
                                           streams[k]->extraBits, n.log[k]));
            benchmark::ClobberMemory();
        }
        // An item here is a block's three decoding tables with no Huffman table, so the item rate
        // does not compare directly with that of BM_TableBuilds.
        builds += norms.size();
    }
    state.SetItemsProcessed(int64_t(builds));
}

// Hashes the whole input in block-sized pieces with a state reset on every iteration. Unlike the
// block benchmarks it includes the short tail: 300000 bytes go in as 131072, 131072 and 37856.
void BM_QK64(benchmark::State& state) {
    const std::vector<uint8_t>& src = input();
    if (src.empty()) { state.SkipWithError("no input"); return; }
    size_t bytes = 0;
    for (auto _ : state) {
        QK64_State st;
        QK64_reset(&st, 0);
        for (size_t pos = 0; pos < src.size(); pos += 131072) {
            size_t const n = src.size() - pos < 131072 ? src.size() - pos : 131072;
            QK64_update(&st, src.data() + pos, n);
        }
        benchmark::DoNotOptimize(QK64_digest(&st));
        bytes += src.size();
    }
    state.SetBytesProcessed(int64_t(bytes));
}

}  // namespace

// The argument is the compression level itself, not an index into a list, and must fit the slots
// of capture().
BENCHMARK(BM_EncodeBlockContent)->Arg(-1)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequenceStream)->Arg(-1)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodesFromSequences)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramLiterals)->Arg(1)->Unit(benchmark::kMillisecond);
// Takes no argument because it works on the raw input and never reads state.range(0).
BENCHMARK(BM_HistogramBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourStreams)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableBuilds)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeTableBuilds)->Arg(1)->Arg(19)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QK64)->Unit(benchmark::kMillisecond);
