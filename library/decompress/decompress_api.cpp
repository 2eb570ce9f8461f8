// decompress_api - one-shot decompression of a buffer of frames over the streaming context.
#include "common/error_private.h"
#include "decompress/decompress_context.h"

extern "C" {

size_t VORN_decompress(void* dst, size_t dstCapacity, const void* src, size_t srcSize) noexcept {
    if (srcSize == 0) return 0;
    VORN_DStream* const ds = VORN_newDStream();
    VORN_RETURN_ERROR_IF(ds == nullptr, errOutOfMemory);
    VORN_InputRange input{src, srcSize, 0};
    VORN_OutputRange output{dst, dstCapacity, 0};
    size_t result;
    for (;;) {
        result = VORN_decodeStream(ds, &output, &input);
        if (vorn::isError(result)) break;
        if (input.pos == input.size) {
            if (result == 0) {
                result = output.pos;
                break;
            }
            // More input is wanted but there is none: the frame is cut short,
            // unless it is output that cannot get out.
            result = VORN_ERROR(output.pos == output.size ? errDestinationTooSmall : errSourceSizeWrong);
            break;
        }
        // Otherwise keep calling: the next frame, or output held back for lack
        // of room (the context's stall detection ends a call sequence that
        // cannot progress).
    }
    VORN_freeDStream(ds);
    return result;
}

}  // extern "C"
