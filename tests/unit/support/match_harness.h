// match_harness.h - a match state driven block by block the way the compression context drives it.
//
// MatchHarness owns a MatchFinderState with its tables and a SequenceStore sized for 128 KiB
// blocks. feed() gives a buffer to the window and cuts it into blocks; before each block it
// applies overflow correction, the dictionary-validity rule and the catch-up limit, then runs the
// block compressor (the selection table's routine for the state's strategy and dictionary mode,
// or one given explicitly) and replays its sequences against the reachable history
// (sequence_replay.h), so every run checks that the output rebuilds the input exactly.
//
//   MatchHarness h(params);
//   auto runs = h.feed(data.data(), data.size());
//   for (auto& run : runs) ASSERT_TRUE(run.replay.ok) << run.replay.error;
//
// Dictionaries: loadDictionary() loads raw content into this state's own window (the next input,
// in another buffer, then turns it into the external segment); attach() makes another harness's
// state (which loaded a dictionary) this state's attachedDict, moving this window forward to the
// dictionary's end index as a frame start does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compress/match_select.h"
#include "compress/match_state.h"
#include "compress/sequence_store.h"
#include "support/sequence_replay.h"

namespace vorn::test {

inline constexpr size_t kHarnessBlockMax = 131072;

inline VORN_LevelParams levelParams(unsigned strategy, unsigned windowLog, unsigned hashLog, unsigned chainLog,
                                    unsigned minMatch, unsigned targetLength = 0, unsigned searchLog = 1) {
    VORN_LevelParams p{};
    p.windowLog = windowLog;
    p.chainLog = chainLog;
    p.hashLog = hashLog;
    p.searchLog = searchLog;
    p.minMatch = minMatch;
    p.targetLength = targetLength;
    p.strategy = strategy;
    return p;
}

// One block's run.
struct BlockRun {
    size_t blockStart = 0;   // offset of the block in the buffer given to feed()
    size_t blockSize = 0;
    DictMode mode = dictModeNone;
    uint32_t repBefore[3] = {0, 0, 0};
    uint32_t repAfter[3] = {0, 0, 0};   // as written back by the routine
    size_t trailing = 0;                // the routine's result
    ReplayResult replay;
};

// "" when the routine's written-back repeat offsets agree with what a decoder holds after the
// block's sequences (replay.rep), else a description. Offsets 0 and 1 are compared when the block
// has sequences (without any, a routine may write back a saved offset); with thirdUntouched the
// third offset must be left as it came in (the fast strategies neither read nor change it).
inline std::string repeatOffsetMismatch(const BlockRun& run, bool thirdUntouched) {
    std::string out;
    auto show = [](const uint32_t r[3]) {
        std::string t(1, '{');
        for (int i = 0; i < 3; ++i) {
            t += std::to_string(r[i]);
            t += i < 2 ? ", " : "}";
        }
        return t;
    };
    if (!run.replay.sequences.empty() &&
        (run.repAfter[0] != run.replay.rep[0] || run.repAfter[1] != run.replay.rep[1]))
        out = "written back " + show(run.repAfter) + ", decoder holds " + show(run.replay.rep);
    if (thirdUntouched && run.repAfter[2] != run.repBefore[2])
        out += " third offset changed from " + std::to_string(run.repBefore[2]);
    return out;
}

class MatchHarness {
public:
    explicit MatchHarness(const VORN_LevelParams& p, bool forCCtx = true)
        : workspace_((matchStateWorkspaceBytes(p, forCCtx) + 7) / 8 + 1),
          sequences_(maxSequencesFor(kHarnessBlockMax, p.minMatch) + 1),
          literals_(kHarnessBlockMax + kLiteralSlack) {
        std::memset(&ms_, 0, sizeof ms_);
        matchStateBindTables(ms_, p, forCCtx, reinterpret_cast<uint8_t*>(workspace_.data()));
        matchStateZeroTables(ms_);
        windowInit(ms_.window);
        ms_.nextToInsert = ms_.window.prefixIndex;
        ms_.dictEndIndex = 0;
        ms_.attachedDict = nullptr;
        store_.sequencesStart = store_.nextSequence = sequences_.data();
        store_.literalsStart = store_.nextLiteral = literals_.data();
        store_.maxNbSeq = sequences_.size() - 1;
        store_.maxNbLit = kHarnessBlockMax;
        resetSequenceStore(store_);
    }
    MatchHarness(const MatchHarness&) = delete;
    MatchHarness& operator=(const MatchHarness&) = delete;

    MatchFinderState& state() { return ms_; }
    const MatchFinderState& state() const { return ms_; }
    SequenceStore& store() { return store_; }
    uint32_t rep[3] = {1, 4, 8};  // carried from block to block (a frame starts with 1, 4, 8)

    // Raw dictionary load into this window: window update, fill in `mode`, nextToInsert = end.
    void loadDictionary(const uint8_t* dict, size_t size, DictTableFillMode mode) {
        matchStateWindowUpdate(ms_, dict, size);
        ms_.dictEndIndex = windowEndIndex(ms_.window);
        if (size > 8) {
            overflowCorrection(ms_, dict, dict + size);
            fillTablesForDictionary(ms_, dict + size, mode);
        }
        ms_.nextToInsert = windowEndIndex(ms_.window);
    }

    // Attaches a dictionary state (read-only) as a frame start does.
    void attach(const MatchHarness& dict) {
        const MatchFinderState& d = dict.state();
        const uint32_t dictEnd = windowEndIndex(d.window);
        if (dictEnd > d.window.prefixIndex) ms_.attachedDict = &d;
        SearchWindow& w = ms_.window;
        if (w.prefixIndex < dictEnd) {
            w.indexBase = w.inputEnd - dictEnd;
            w.extIndexBase = w.indexBase;
            w.prefixIndex = w.lowIndex = dictEnd;
            ms_.nextToInsert = dictEnd;
        }
        ms_.dictEndIndex = w.prefixIndex;
    }

    // Gives [src, src + size) to the window (contiguous with the previous input or not).
    void append(const uint8_t* src, size_t size) { matchStateWindowUpdate(ms_, src, size); }

    // Compresses one block that already lies at the end of the window.
    BlockRun compressBlock(const uint8_t* src, size_t size, BlockCompressor fn = nullptr) {
        BlockRun run;
        run.blockSize = size;
        overflowCorrection(ms_, src, src + size);
        const uint32_t blockEndIndex = windowIndexOf(ms_.window, src + size);
        enforceDictionaryValidity(ms_, blockEndIndex);
        limitCatchUp(ms_, windowIndexOf(ms_.window, src));
        resetSequenceStore(store_);
        run.mode = dictModeOf(ms_);
        if (fn == nullptr) fn = selectBlockCompressor(ms_.params.strategy, run.mode);
        const std::vector<uint8_t> history = reachableHistory(src, size, run.mode);
        std::memcpy(run.repBefore, rep, sizeof rep);
        run.trailing = fn(ms_, store_, rep, src, size);
        std::memcpy(run.repAfter, rep, sizeof rep);
        run.replay = replayBlock(store_, run.repBefore, history, ByteView(src, size), run.trailing);
        return run;
    }

    // Appends the buffer to the window and compresses it in blocks of blockSize.
    std::vector<BlockRun> feed(const uint8_t* src, size_t size, size_t blockSize = kHarnessBlockMax,
                               BlockCompressor fn = nullptr) {
        append(src, size);
        std::vector<BlockRun> runs;
        for (size_t pos = 0; pos < size; pos += blockSize) {
            const size_t n = size - pos < blockSize ? size - pos : blockSize;
            runs.push_back(compressBlock(src + pos, n, fn));
            runs.back().blockStart = pos;
        }
        return runs;
    }

    // The bytes a match of a block [src, src + size) may reference, in index order, ending just
    // before the block: the attached dictionary's content then the prefix (attached mode), else
    // everything from lowestMatchIndex on, across the external segment and the prefix.
    std::vector<uint8_t> reachableHistory(const uint8_t* src, size_t size, DictMode mode) const {
        const SearchWindow& w = ms_.window;
        const uint32_t start = windowIndexOf(w, src);
        std::vector<uint8_t> h;
        uint32_t from;
        if (mode == dictModeAttached) {
            const SearchWindow& dw = ms_.attachedDict->window;
            h.assign(dw.indexBase + dw.prefixIndex, dw.inputEnd);
            from = w.prefixIndex;
        } else {
            from = lowestMatchIndex(ms_, windowIndexOf(w, src + size));
        }
        for (uint32_t i = from; i < start; ++i)
            h.push_back(i < w.prefixIndex ? w.extIndexBase[i] : w.indexBase[i]);
        return h;
    }

private:
    std::vector<uint64_t> workspace_;
    std::vector<StoredSequence> sequences_;
    std::vector<uint8_t> literals_;
    MatchFinderState ms_;
    SequenceStore store_{};
};

}  // namespace vorn::test
