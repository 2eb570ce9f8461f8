// match_test_data.h - inputs for match-finder tests: corpus slices and synthetic data.
//
// Sizes shrink under the sanitizer build (VORN_SANITIZED=1) so those runs stay quick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vorn::test {

inline bool sanitizedRun() {
    const char* v = std::getenv("VORN_SANITIZED");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// `full` normally, a quarter of it under the sanitizers.
inline size_t scaled(size_t full) { return sanitizedRun() ? full / 4 : full; }

inline const char* kCorpusDir = VORN_CORPUS_DIR "/";

// size bytes of a corpus file from offset (fewer if the file is shorter; empty if missing).
inline std::vector<uint8_t> corpusSlice(const std::string& name, size_t offset, size_t size) {
    std::ifstream in(std::string(kCorpusDir) + name, std::ios::binary);
    std::vector<uint8_t> out;
    if (!in) return out;
    in.seekg(std::streamoff(offset));
    out.resize(size);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    out.resize(size_t(in.gcount()));
    return out;
}

// Deterministic pseudo-random bytes (64-bit LCG, high bytes).
inline std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = uint8_t(s >> 56);
    }
    return out;
}

// Short phrases drawn at random from a small set: many repeats at many distances.
inline std::vector<uint8_t> phraseSoup(size_t n, uint64_t seed) {
    static const char* const kPhrases[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                           "dog. ", "A ", "compressor ", "finds ", "repeats\n", "0123456789"};
    std::vector<uint8_t> out;
    out.reserve(n);
    uint64_t s = seed;
    while (out.size() < n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const char* p = kPhrases[(s >> 40) % (sizeof kPhrases / sizeof kPhrases[0])];
        out.insert(out.end(), p, p + std::strlen(p));
    }
    out.resize(n);
    return out;
}

inline std::vector<uint8_t> concatBytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace vorn::test
