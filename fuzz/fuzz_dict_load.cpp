// fuzz_dict_load - dictionary parsing on arbitrary bytes, then a frame decoded against the dictionary.
//
// Layout: byte 0 gives the dictionary length (in units of 1, or of 16 when
// the high bit is set); the dictionary follows, then the frame bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vorn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t dictSize = (data[0] & 0x80) ? size_t(data[0] & 0x7F) * 16 : data[0];
    data += 1;
    size -= 1;
    if (dictSize > size) dictSize = size;
    uint8_t* const dict = static_cast<uint8_t*>(std::malloc(dictSize ? dictSize : 1));
    if (dictSize) std::memcpy(dict, data, dictSize);

    VORN_DDict* const dd = VORN_newDDict(dict, dictSize);
    VORN_dropDDict(dd);

    VORN_DStream* const ds = VORN_newDStream();
    if (ds != nullptr && !VORN_isErrorResult(VORN_DCtx_loadDictionary(ds, dict, dictSize))) {
        std::free(dict);  // the context keeps its own copy
        size_t const frameSize = size - dictSize;
        uint8_t* const frame = static_cast<uint8_t*>(std::malloc(frameSize ? frameSize : 1));
        if (frameSize) std::memcpy(frame, data + dictSize, frameSize);
        size_t const capacity = 1 << 16;
        uint8_t* const out = static_cast<uint8_t*>(std::malloc(capacity));
        VORN_InputRange input{frame, frameSize, 0};
        for (int calls = 0; calls < 10000; ++calls) {
            VORN_OutputRange output{out, capacity, 0};
            size_t const r = VORN_decodeStream(ds, &output, &input);
            if (VORN_isErrorResult(r) || (r == 0 && input.pos == input.size)) break;
        }
        std::free(out);
        std::free(frame);
    } else {
        std::free(dict);
    }
    VORN_freeDStream(ds);
    return 0;
}
