// chunk_rng.h - the small deterministic generator the streaming round-trip targets cut their
// input, output room and directives with.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChunkRng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
    size_t upTo(size_t n) { return n ? next() % (n + 1) : 0; }  // 0 .. n
};
