// error_private.h - building and forwarding error results inside the library.
#pragma once

#include <cstddef>

#include "vorn.h"
#include "compiler.h"

namespace vorn {

// The result that reports error code c.
constexpr size_t errorResult(VORN_ErrorKind c) noexcept { return size_t(0) - size_t(c); }
constexpr bool isError(size_t r) noexcept { return r > size_t(0) - size_t(errMaxCode) - 1; }
constexpr VORN_ErrorKind errorCodeOf(size_t r) noexcept {
    return isError(r) ? VORN_ErrorKind(size_t(0) - r) : errNone;
}

}  // namespace vorn

#define VORN_ERROR(name) (::vorn::errorResult(name))
#define VORN_RETURN_ERROR_IF(cond, name) \
    do { if (VORN_UNLIKELY(cond)) return VORN_ERROR(name); } while (0)
#define VORN_FORWARD_IF_ERROR(expr)                              \
    do { size_t const vornErr_ = (expr);                         \
         if (VORN_UNLIKELY(::vorn::isError(vornErr_))) return vornErr_; } while (0)
