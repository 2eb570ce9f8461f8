// train_test_support.h - sample sets for the trainer tests: corpus slices cut into samples, noise.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vorn_train.h"

namespace train_test {

using Bytes = std::vector<uint8_t>;

// Samples laid end to end, with their sizes, and kTrainNoiseLength spare bytes after them.
struct SampleSet {
    Bytes data;
    std::vector<size_t> sizes;
    unsigned count() const { return unsigned(sizes.size()); }
    size_t total() const {
        size_t t = 0;
        for (size_t s : sizes) t += s;
        return t;
    }
    void add(const uint8_t* p, size_t n) {
        data.resize(total());
        data.insert(data.end(), p, p + n);
        sizes.push_back(n);
        data.resize(total() + vorn::kTrainNoiseLength, 0x5A);
    }
    void add(const std::string& s) { add(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
};

inline Bytes corpusSlice(const char* name, size_t offset, size_t length) {
    std::string path = std::string(VORN_CORPUS_DIR) + "/" + name;
    std::ifstream f(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < offset) return {};
    b.erase(b.begin(), b.begin() + long(offset));
    if (b.size() > length) b.resize(length);
    return b;
}

// `count` samples of `size` bytes cut one after the other from a corpus file.
inline SampleSet corpusSamples(const char* name, size_t offset, unsigned count, size_t size) {
    Bytes const b = corpusSlice(name, offset, size_t(count) * size);
    SampleSet s;
    for (size_t p = 0; p + size <= b.size(); p += size) s.add(b.data() + p, size);
    return s;
}

inline Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

}  // namespace train_test
