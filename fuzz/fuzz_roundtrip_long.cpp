// fuzz_roundtrip_long - long-distance matching, multi-job frames and the rarely set compression
// parameters, with fuzzer-chosen settings; the frame is decoded and compared.
//
// The other round-trip targets keep to the match finders and the stream; this one turns on the
// long-match finder (with its own hash, bucket and rate settings), workers with small jobs and
// overlaps, rsyncable cut points, a raw-content dictionary, a pledged size, the target block
// size and the source size hint. To give the long-match window and the job split something to
// work on, the content can be repeated into an input of up to 2.5 MiB, one byte changed per copy.
//
// Layout of the input: 16 configuration bytes, then the content.
//   0  level (-5 .. 22; with workers at most 21, or 19 with long-distance matching; at most 9
//      for inputs above 256 KiB)
//   1  bit 0: checksum; bit 1: long-distance matching; bit 2: window log from byte 2;
//      bit 3: workers (count from byte 6); bit 4: 1 MiB jobs; bit 5: overlap log from byte 6;
//      bit 6: rsyncable; bit 7: stream in chunks (else one call that ends the frame)
//   2  window log 10 + (b % 14)
//   3  long-match hash log: 0 the default, else 6 + (b % 15)
//   4  long-match minimum length: 0 the default, else 4 + b
//   5  low 4 bits: bucket size log (0 unset, else 1 + (n % 8)); high 4 bits: hash rate log
//      (0 unset, else (n - 1) * 24 / 14)
//   6  low 2 bits: workers 1 + (n % 3); high 4 bits: overlap log (n % 10)
//   7  target compressed block size: 0 none, else 64 + 512 * (b - 1)
//   8  source size hint: 0 none, else 2^(b % 31)
//   9-10 copies of the content, little-endian (0: the content once)
//   11-14 seed of the chunk sizes
//   15 bit 0: pledge the size (first frame); bit 1: a second frame on the same context, with
//      long-distance matching and workers switched over, another level and the other way of
//      feeding input; bits 2-7: a raw dictionary of the content's last 64 * n bytes
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode_whole_frame.h"
#include "chunk_rng.h"
#include "vorn.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxInput = size_t(5) << 19;  // 2.5 MiB: up to three 1 MiB jobs
constexpr size_t kLargeInput = size_t(1) << 18;

// With workers and no known size, the input ring holds one section per worker (or the window,
// if larger) and two or three more, and sections grow with the level: 512 MiB at level 22, and
// with long-distance matching (sections of 2^(chainLog + 4) bytes) already at level 20. Such a
// ring, 2 GiB of address space in one allocation (barely touched), is above the fuzzer's
// allocation limit, so worker runs stop at level 21, or 19 with long-distance matching (rings of
// at most 1.5 GiB with three workers).
int workerLevelCap(bool longMatching) { return longMatching ? 19 : 21; }

// The level a frame runs at: the picked one within the worker cap and, for inputs above 256 KiB,
// at most 9 (so that a run stays short).
int frameLevel(int picked, bool workers, bool longMatching, size_t srcSize) {
    int level = picked;
    if (workers && level > workerLevelCap(longMatching)) level = workerLevelCap(longMatching);
    if (srcSize > kLargeInput && level > 9) level = 9;
    return level;
}

// Every value the layout picks is in range, so every setting must be taken.
void set(VORN_CCtx* cctx, VORN_CParameter p, int value) {
    check(!VORN_isErrorResult(VORN_CCtx_setParameter(cctx, p, value)));
}

// One frame of src: in random chunks with random output room and occasional flushes, or in one
// call that ends the frame.
Bytes compressFrame(VORN_CCtx* cctx, const Bytes& src, bool chunked, ChunkRng& rng) {
    Bytes frame;
    size_t const srcSize = src.size();
    if (chunked) {
        Bytes room(VORN_maxCompressedSize(131072) + 64);
        size_t const maxChunk = 64 + (size_t(rng.next() & 255) << 12);
        size_t pos = 0;
        bool last = false;
        while (!last) {
            size_t const n = rng.upTo(maxChunk < srcSize - pos ? maxChunk : srcSize - pos);
            last = pos + n == srcSize;
            VORN_EndDirective const d = last ? directiveEnd : rng.next() % 16 == 0 ? directiveFlush : directiveContinue;
            VORN_InputRange ip{src.data() + pos, n, 0};
            size_t r;
            unsigned stalls = 0;
            do {
                VORN_OutputRange op{room.data(), 1 + rng.upTo(room.size() - 1), 0};
                size_t const before = ip.pos;
                r = VORN_compressStream2(cctx, &op, &ip, d);
                check(!VORN_isErrorResult(r));
                frame.insert(frame.end(), room.begin(), room.begin() + op.pos);
                if (op.pos == 0 && ip.pos == before && before < ip.size) check(++stalls < 1000);
                else stalls = 0;
            } while (ip.pos < ip.size || (d != directiveContinue && r != 0));
            pos += n;
        }
    } else {
        frame.resize(VORN_maxCompressedSize(srcSize));
        VORN_OutputRange op{frame.data(), frame.size(), 0};
        VORN_InputRange ip{src.data(), srcSize, 0};
        size_t r;
        do {
            r = VORN_compressStream2(cctx, &op, &ip, directiveEnd);
            check(!VORN_isErrorResult(r));
        } while (r != 0);
        check(ip.pos == srcSize);
        frame.resize(op.pos);
    }
    return frame;
}

void expectRoundTrip(const Bytes& frame, const Bytes& src, const uint8_t* dict, size_t dictSize) {
    Bytes const back = decodeWholeFrame(frame, src.size(), dict, dictSize);
    check(back.size() == src.size());
    check(src.empty() || std::memcmp(back.data(), src.data(), src.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    const uint8_t* const cfg = data;
    const uint8_t* const content = data + 16;
    size_t const contentSize = size - 16;

    Bytes src(content, content + contentSize);
    size_t const copies = size_t(cfg[9]) | size_t(cfg[10]) << 8;
    if (copies > 1 && contentSize > 0) {
        size_t const n = copies * contentSize > kMaxInput ? kMaxInput / contentSize : copies;
        src.reserve(n * contentSize);
        for (size_t i = 1; i < n; ++i) {
            src.insert(src.end(), content, content + contentSize);
            src[i * contentSize + (i * 7919) % contentSize] ^= uint8_t(i);
        }
    }
    size_t const srcSize = src.size();

    bool const workers = (cfg[1] & 8) != 0;
    bool const longMatching = (cfg[1] & 2) != 0;
    int const level = frameLevel(int(cfg[0] % 28) - 5, workers, longMatching, srcSize);

    VORN_CCtx* cctx = VORN_CCtx_create();
    check(cctx != nullptr);
    set(cctx, VORN_c_compressionLevel, level);
    set(cctx, VORN_c_checksumFlag, cfg[1] & 1);
    if (longMatching) set(cctx, VORN_c_enableLongDistanceMatching, 1);
    if (cfg[1] & 4) set(cctx, VORN_c_windowLog, 10 + cfg[2] % 14);
    if (cfg[3]) set(cctx, VORN_c_ldmHashLog, 6 + cfg[3] % 15);
    if (cfg[4]) set(cctx, VORN_c_ldmMinMatch, 4 + cfg[4]);
    if (cfg[5] & 15) set(cctx, VORN_c_ldmBucketSizeLog, 1 + (cfg[5] & 15) % 8);
    if (cfg[5] >> 4) set(cctx, VORN_c_ldmHashRateLog, ((cfg[5] >> 4) - 1) * 24 / 14);
    if (workers) set(cctx, VORN_c_nbWorkers, 1 + (cfg[6] & 3) % 3);
    if (cfg[1] & 16) set(cctx, VORN_c_jobSize, 1 << 20);
    if (cfg[1] & 32) set(cctx, VORN_c_overlapLog, (cfg[6] >> 4) % 10);
    if (cfg[1] & 64) set(cctx, VORN_c_experimentalParam1, 1);
    if (cfg[7]) set(cctx, VORN_c_experimentalParam6, 64 + 512 * (cfg[7] - 1));
    if (cfg[8]) set(cctx, VORN_c_experimentalParam7, int(uint32_t(1) << (cfg[8] % 31)));
    if (cfg[15] & 1) check(VORN_CCtx_setPledgedSrcSize(cctx, srcSize) == 0);

    size_t const dictSize = size_t(cfg[15] >> 2) * 64 < contentSize ? size_t(cfg[15] >> 2) * 64 : contentSize;
    const uint8_t* const dict = dictSize ? content + contentSize - dictSize : nullptr;
    // Raw content that happens to begin with the dictionary magic is read as a dictionary file,
    // which the compressor may refuse; such inputs are not this target's subject.
    if (dict && dictSize >= 4 && dict[0] == 0x37 && dict[1] == 0xA4 && dict[2] == 0x30 && dict[3] == 0xEC) {
        VORN_CCtx_free(cctx);
        return 0;
    }
    if (dict) check(VORN_CCtx_loadDictionary(cctx, dict, dictSize) == 0);

    ChunkRng rng{uint64_t(cfg[11]) | uint64_t(cfg[12]) << 8 | uint64_t(cfg[13]) << 16 | uint64_t(cfg[14]) << 24};

    expectRoundTrip(compressFrame(cctx, src, (cfg[1] & 128) != 0, rng), src, dict, dictSize);

    if (cfg[15] & 2) {
        // A second frame on the same context, after switching long-distance matching and workers
        // over and moving the level: nothing sized or left over from the first frame may leak in.
        set(cctx, VORN_c_compressionLevel, frameLevel(int((cfg[0] + 13) % 28) - 5, !workers, !longMatching, srcSize));
        set(cctx, VORN_c_enableLongDistanceMatching, longMatching ? 0 : 1);
        set(cctx, VORN_c_nbWorkers, workers ? 0 : 1 + (cfg[6] & 3) % 3);
        expectRoundTrip(compressFrame(cctx, src, (cfg[1] & 128) == 0, rng), src, dict, dictSize);
    }
    VORN_CCtx_free(cctx);
    return 0;
}
