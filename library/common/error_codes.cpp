// error_codes - the error test and the message table of the library's results.
#include "common/error_private.h"

namespace {

constexpr int kMessageCount = 103;  // codes 0 .. 102; every other code is unspecified

struct MessageTable {
    const char* text[kMessageCount];
    constexpr MessageTable() : text{} {
        for (auto& t : text) t = "Unspecified error code";
#define VORN_ERROR_TEXT(name, value, message) text[value] = message;
        VORN_ERROR_LIST(VORN_ERROR_TEXT)
#undef VORN_ERROR_TEXT
    }
};

constexpr MessageTable kMessages;

}  // namespace

extern "C" {

unsigned VORN_isErrorResult(size_t r) noexcept { return vorn::isError(r) ? 1u : 0u; }

VORN_ErrorKind VORN_errorCode(size_t r) noexcept { return vorn::errorCodeOf(r); }

const char* VORN_errorMessage(size_t r) noexcept {
    if (!vorn::isError(r)) return kMessages.text[errNone];
    size_t const code = size_t(0) - r;
    if (code >= size_t(kMessageCount)) return "Unspecified error code";
    return kMessages.text[code];
}

}  // extern "C"
