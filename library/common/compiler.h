// compiler.h - attributes and hints shared by the whole library.
#pragma once

#define VORN_FORCE_INLINE inline __attribute__((always_inline))
#define VORN_NOINLINE __attribute__((noinline))
#define VORN_LIKELY(x) __builtin_expect(!!(x), 1)
#define VORN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VORN_RESTRICT __restrict__
#define VORN_PREFETCH_L1(p) __builtin_prefetch((p), 0, 3)
#define VORN_PREFETCH_L2(p) __builtin_prefetch((p), 0, 2)
