// fuzz_train - runs a fuzzer-chosen dictionary trainer over fuzzer-made samples; a dictionary it
// returns must fit its buffer and work for both compression and decompression.
//
// Layout of the input: 8 configuration bytes, then n sample-size bytes (n from byte 7), then
// the sample data, cut into samples of those sizes in turn (the last one takes what is left).
//   0  bits 0-1: trainer (0 legacy, 1 cover, 2 fast cover, 3 finalisation of the first sample
//      as given content); bit 2: the parameter search instead of one training run (cover and
//      fast cover); bit 3: two search threads; bit 4: shrink the dictionary
//   1  d (0 .. 19), or the legacy selectivity (0 .. 19)
//   2  k = 8 * value (0 .. 2040)
//   3  bits 0-3: fast-cover f = 10 + (b & 15) % 11; bits 4-7 (h): the fast-cover accel h of
//      one training run, or the search's steps h % 5
//   4-5 dictionary capacity, little-endian
//   6  finalisation level (b % 26) - 3; bit 7 also sets the split point to 0.75 (else 1.0)
//   7  n = 1 + (b & 7) sample sizes follow
// Parameters the trainers refuse are fine; every accepted run is checked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_whole_frame.h"
#include "vorn.h"
#include "vorn_train.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

using Bytes = std::vector<uint8_t>;

// Compresses src with the dictionary at level 3 and decodes it back through a stream that has
// the same dictionary loaded; the dictionary must also make a decoder dictionary.
void roundTrip(const Bytes& dict, const uint8_t* src, size_t size) {
    VORN_CDict* cdict = VORN_CDict_createForLevel(dict.data(), dict.size(), 3);
    check(cdict != nullptr);
    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    Bytes frame(VORN_maxCompressedSize(size));
    size_t const csize = VORN_compress_usingCDict(cctx, frame.data(), frame.size(), src, size, cdict);
    check(!VORN_isErrorResult(csize));
    VORN_CCtx_free(cctx);
    VORN_CDict_free(cdict);

    VORN_DDict* ddict = VORN_newDDict(dict.data(), dict.size());
    check(ddict != nullptr);
    VORN_dropDDict(ddict);

    frame.resize(csize);
    Bytes const out = decodeWholeFrame(frame, size, dict.data(), dict.size());
    check(out.size() == size && (size == 0 || std::memcmp(out.data(), src, size) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t* const cfg = data;
    size_t const nbSizes = 1 + (cfg[7] & 7);
    if (size < 8 + nbSizes) return 0;
    const uint8_t* const sizeBytes = data + 8;
    const uint8_t* const samples = sizeBytes + nbSizes;
    size_t const total = size - 8 - nbSizes;

    std::vector<size_t> sampleSizes;
    for (size_t pos = 0, i = 0; pos < total; ++i) {
        size_t n = sizeBytes[i % nbSizes];
        if (n > total - pos || (n == 0 && sampleSizes.size() > 64)) n = total - pos;
        sampleSizes.push_back(n);
        pos += n;
    }
    if (sampleSizes.empty()) sampleSizes.push_back(0);

    unsigned const trainer = cfg[0] & 3;
    bool const search = (cfg[0] & 4) != 0;
    unsigned const d = cfg[1] % 20;
    unsigned const k = 8u * cfg[2];
    unsigned const f = 10 + (cfg[3] & 15) % 11;
    unsigned const high = cfg[3] >> 4;
    size_t const capacity = size_t(cfg[4]) | size_t(cfg[5]) << 8;
    FinalizeParams fin;
    fin.compressionLevel = int(cfg[6] % 26) - 3;
    double const split = (cfg[6] & 0x80) ? 0.75 : 1.0;

    Bytes dict(capacity + 1);
    unsigned const nbSamples = unsigned(sampleSizes.size());
    // Cover and fast-cover take the same shared settings; optimize is null for one training run.
    auto coverFamily = [&](auto& p, auto optimize, auto train) -> size_t {
        p.k = k;
        p.d = d;
        p.splitPoint = split;
        p.shrinkDict = (cfg[0] >> 4) & 1;
        p.finalize = fin;
        if (optimize == nullptr) return train(dict.data(), capacity, samples, sampleSizes.data(), nbSamples, p);
        p.steps = high % 5;
        p.nbThreads = (cfg[0] & 8) ? 2 : 1;
        return optimize(dict.data(), capacity, samples, sampleSizes.data(), nbSamples, &p);
    };
    size_t r = 0;
    switch (trainer) {
        case 0: {
            // The legacy trainer reads up to kTrainNoiseLength bytes past the samples, where
            // the training driver puts noise.
            Bytes padded(samples, samples + total);
            uint32_t acc = 0x9E3779B1u;
            for (size_t i = 0; i < vorn::kTrainNoiseLength; ++i) {
                acc *= 0x85EBCA77u;
                padded.push_back(uint8_t(acc >> 21));
            }
            LegacyParams p;
            p.selectivity = d;
            p.finalize = fin;
            r = vorn::trainLegacy(dict.data(), capacity, padded.data(), sampleSizes.data(), nbSamples, p);
            break;
        }
        case 1: {
            CoverParams p;
            r = coverFamily(p, search ? &vorn::optimizeCover : nullptr, &vorn::trainCover);
            break;
        }
        case 2: {
            FastCoverParams p;
            p.f = f;
            if (!search) p.accel = high;
            r = coverFamily(p, search ? &vorn::optimizeFastCover : nullptr, &vorn::trainFastCover);
            break;
        }
        default: {
            // The first sample is the content; the rest are the samples the tables come from.
            size_t const contentSize = sampleSizes[0];
            r = vorn::assembleDictionary(dict.data(), capacity, samples, contentSize, samples + contentSize,
                                         sampleSizes.data() + 1, nbSamples - 1, fin);
            break;
        }
    }
    if (VORN_isErrorResult(r)) return 0;
    check(r <= capacity);
    dict.resize(r);
    roundTrip(dict, samples, sampleSizes[0]);
    return 0;
}
