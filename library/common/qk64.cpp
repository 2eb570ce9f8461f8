// qk64 - the 64-bit content hash: four-lane stripe loop, tail mixing and avalanche.
//
// Input is consumed in 32-byte stripes, each feeding one 8-byte lane to each of
// four independent accumulators, so the stripe loop has four dependency chains
// the processor can overlap and no per-byte work. The streaming form keeps at
// most 31 bytes pending between calls and copies input only for the stripe
// that straddles two calls; everything else is hashed where it lies. Lanes are
// read with unaligned little-endian loads, so the address never matters.
//
// On x86-64 processors with 64-bit vector multiplies (AVX-512 DQ and VL) the
// four accumulators live in one 256-bit register instead: each stripe is one
// load, two multiplies, an add and a rotate, so the loop is bound by the
// dependency chain of one lane rather than by eight scalar multiplies. The
// arithmetic is the same, lane for lane, so the hash is identical. The choice
// is made once per process from the processor's feature flags.
#include "common/qk64.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_QK64_VECTOR 1
#endif

#include "common/compiler.h"
#include "common/cpu_features.h"
#include "common/mem.h"

namespace vorn {

namespace {

constexpr size_t kStripe = 32;

VORN_FORCE_INLINE uint64_t rotl(uint64_t x, unsigned r) noexcept { return (x << r) | (x >> (64 - r)); }

VORN_FORCE_INLINE uint64_t round(uint64_t acc, uint64_t lane) noexcept {
    return rotl(acc + lane * QK64_P2, 31) * QK64_P1;
}

VORN_FORCE_INLINE uint64_t merge(uint64_t h, uint64_t acc) noexcept {
    return (h ^ round(0, acc)) * QK64_P1 + QK64_P4;
}

struct Accumulators {
    uint64_t a1, a2, a3, a4;
};

// Consumes every whole stripe of [p, p + n); returns the bytes consumed.
VORN_FORCE_INLINE size_t consumeStripesScalar(Accumulators& acc, const uint8_t* p, size_t n) noexcept {
    uint64_t a1 = acc.a1, a2 = acc.a2, a3 = acc.a3, a4 = acc.a4;
    const uint8_t* const start = p;
    const uint8_t* const limit = p + (n & ~(kStripe - 1));
    while (p < limit) {
        a1 = round(a1, readLE64(p));
        a2 = round(a2, readLE64(p + 8));
        a3 = round(a3, readLE64(p + 16));
        a4 = round(a4, readLE64(p + 24));
        p += kStripe;
    }
    acc = Accumulators{a1, a2, a3, a4};
    return size_t(p - start);
}

#if VORN_QK64_VECTOR
// The same stripe loop with the four lanes in one vector register.
__attribute__((target("avx512f,avx512dq,avx512vl"))) size_t consumeStripesVector(Accumulators& acc,
                                                                                 const uint8_t* p,
                                                                                 size_t n) noexcept {
    __m256i a = _mm256_set_epi64x(int64_t(acc.a4), int64_t(acc.a3), int64_t(acc.a2), int64_t(acc.a1));
    __m256i const p1 = _mm256_set1_epi64x(int64_t(QK64_P1));
    __m256i const p2 = _mm256_set1_epi64x(int64_t(QK64_P2));
    const uint8_t* const start = p;
    const uint8_t* const limit = p + (n & ~(kStripe - 1));
    while (p < limit) {
        __m256i const lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        a = _mm256_mullo_epi64(_mm256_rol_epi64(_mm256_add_epi64(a, _mm256_mullo_epi64(lanes, p2)), 31), p1);
        p += kStripe;
    }
    alignas(32) uint64_t out[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), a);
    acc = Accumulators{out[0], out[1], out[2], out[3]};
    return size_t(p - start);
}

bool vectorStripesAvailable() noexcept { return cpuHasAvx512Lanes(); }
#endif

size_t consumeStripes(Accumulators& acc, const uint8_t* p, size_t n) noexcept {
#if VORN_QK64_VECTOR
    // Short inputs stay on the scalar loop: moving the lanes in and out of the
    // vector register costs more than a few stripes.
    if (n >= 8 * kStripe && vectorStripesAvailable()) return consumeStripesVector(acc, p, n);
#endif
    return consumeStripesScalar(acc, p, n);
}

// Steps 1 to 4 of the digest: combine the lanes, mix in the tail, avalanche.
uint64_t finish(const Accumulators& acc, uint64_t totalLength, const uint8_t* tail, size_t tailSize) noexcept {
    uint64_t h;
    if (totalLength >= kStripe) {
        h = rotl(acc.a1, 1) + rotl(acc.a2, 7) + rotl(acc.a3, 12) + rotl(acc.a4, 18);
        h = merge(h, acc.a1);
        h = merge(h, acc.a2);
        h = merge(h, acc.a3);
        h = merge(h, acc.a4);
    } else {
        h = acc.a3 + QK64_P5;  // a3 still holds the seed
    }
    h += totalLength;
    while (tailSize >= 8) {
        h = rotl(h ^ round(0, readLE64(tail)), 27) * QK64_P1 + QK64_P4;
        tail += 8;
        tailSize -= 8;
    }
    if (tailSize >= 4) {
        h = rotl(h ^ (uint64_t(readLE32(tail)) * QK64_P1), 23) * QK64_P2 + QK64_P3;
        tail += 4;
        tailSize -= 4;
    }
    while (tailSize > 0) {
        h = rotl(h ^ (uint64_t(*tail) * QK64_P5), 11) * QK64_P1;
        ++tail;
        --tailSize;
    }
    h ^= h >> 33;
    h *= QK64_P2;
    h ^= h >> 29;
    h *= QK64_P3;
    h ^= h >> 32;
    return h;
}

Accumulators seeded(uint64_t seed) noexcept {
    return Accumulators{seed + QK64_P1 + QK64_P2, seed + QK64_P2, seed, seed - QK64_P1};
}

// The one-pass hash with the given stripe loop.
template <size_t (*consume)(Accumulators&, const uint8_t*, size_t) noexcept>
uint64_t onePass(const void* data, size_t length, uint64_t seed) noexcept {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Accumulators acc = seeded(seed);
    size_t used = 0;
    if (length >= kStripe) used = consume(acc, p, length);
    return finish(acc, length, p + used, length - used);
}

}  // namespace

namespace detail {

bool qk64VectorLoopActive() noexcept {
#if VORN_QK64_VECTOR
    return vectorStripesAvailable();
#else
    return false;
#endif
}

uint64_t qk64ScalarLoop(const void* data, size_t length, uint64_t seed) noexcept {
    return onePass<consumeStripesScalar>(data, length, seed);
}

}  // namespace detail

void QK64_reset(QK64_State* state, uint64_t seed) noexcept {
    Accumulators const a = seeded(seed);
    state->totalLength = 0;
    state->acc1 = a.a1;
    state->acc2 = a.a2;
    state->acc3 = a.a3;
    state->acc4 = a.a4;
    std::memset(state->pending, 0, sizeof state->pending);
    state->pendingSize = 0;
}

size_t QK64_update(QK64_State* state, const void* data, size_t length) noexcept {
    if (length == 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    state->totalLength += length;
    if (state->pendingSize + length < kStripe) {
        std::memcpy(state->pending + state->pendingSize, p, length);
        state->pendingSize += uint32_t(length);
        return 0;
    }
    Accumulators acc{state->acc1, state->acc2, state->acc3, state->acc4};
    if (state->pendingSize != 0) {
        size_t const fill = kStripe - state->pendingSize;
        std::memcpy(state->pending + state->pendingSize, p, fill);
        consumeStripes(acc, state->pending, kStripe);
        p += fill;
        length -= fill;
    }
    size_t const used = consumeStripes(acc, p, length);
    p += used;
    length -= used;
    if (length != 0) std::memcpy(state->pending, p, length);
    state->pendingSize = uint32_t(length);
    state->acc1 = acc.a1;
    state->acc2 = acc.a2;
    state->acc3 = acc.a3;
    state->acc4 = acc.a4;
    return 0;
}

uint64_t QK64_digest(const QK64_State* state) noexcept {
    Accumulators const acc{state->acc1, state->acc2, state->acc3, state->acc4};
    return finish(acc, state->totalLength, state->pending, state->pendingSize);
}

uint64_t QK64(const void* data, size_t length, uint64_t seed) noexcept {
    return onePass<consumeStripes>(data, length, seed);
}

}  // namespace vorn
