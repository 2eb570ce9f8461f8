// fuzz_frame_header - frame header reading, frame measuring and content-size sums on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vorn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy so that any read past the end is caught.
    uint8_t* const buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, data, size);

    VORN_FrameInfo info;
    size_t const r = VORN_readFrameHeader(&info, buf, size);
    if (r == 0) {
        if (info.kind == frameRegular) {
            if (info.headerLength > size || info.headerLength < 6 || info.headerLength > 18) std::abort();
            if (info.maxBlockSize > 131072 || info.maxBlockSize > info.windowSize) std::abort();
        }
    } else if (!VORN_isErrorResult(r) && (r <= size || r > 18)) {
        std::abort();  // asks for bytes it already has, or for more than a header
    }

    VORN_FrameMeasure const m = VORN_measureFrame(buf, size);
    if (!VORN_isErrorResult(m.compressedSize) && m.compressedSize > size) std::abort();
    if (VORN_isErrorResult(m.compressedSize) && m.contentBound != contentSizeError) std::abort();

    (void)VORN_totalContentSize(buf, size);
    std::free(buf);
    return 0;
}
