// qk64.h - the library's 64-bit content hash, in one pass or fed piecewise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

inline constexpr uint64_t QK64_P1 = 0x9E3779B185EBCA87ULL;
inline constexpr uint64_t QK64_P2 = 0xC2B2AE3D27D4EB4FULL;
inline constexpr uint64_t QK64_P3 = 0x165667B19E3779F9ULL;
inline constexpr uint64_t QK64_P4 = 0x85EBCA77C2B2AE63ULL;
inline constexpr uint64_t QK64_P5 = 0x27D4EB2F165667C5ULL;

// Streaming state: a plain value, copied by assignment, owning no memory.
struct QK64_State {
    uint64_t totalLength;
    uint64_t acc1, acc2, acc3, acc4;
    uint8_t pending[32];
    uint32_t pendingSize;
};

void QK64_reset(QK64_State* state, uint64_t seed) noexcept;
// Feeds length bytes (data may be null when length is 0). Returns 0.
size_t QK64_update(QK64_State* state, const void* data, size_t length) noexcept;
// Hash of everything fed so far; the state is left as it is.
uint64_t QK64_digest(const QK64_State* state) noexcept;
// One pass over a buffer at any alignment; equal to reset + update + digest.
uint64_t QK64(const void* data, size_t length, uint64_t seed) noexcept;

namespace detail {
// Whether this processor runs the vector stripe loop (inputs of 256 bytes and more).
bool qk64VectorLoopActive() noexcept;
// The one-pass hash on the scalar stripe loop only, for comparing the two loops.
uint64_t qk64ScalarLoop(const void* data, size_t length, uint64_t seed) noexcept;
}  // namespace detail

}  // namespace vorn
