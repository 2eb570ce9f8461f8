// compress_mt.h - multi-threaded compression of one frame: jobs on the worker pool, serial section, in-order output.
//
// The calling thread cuts the frame's input into jobs of about `sectionTarget`
// bytes, copying it once into an input ring; each job is compressed by a pool
// thread with its own compression context into its own output buffer, and the
// calling thread hands the jobs' outputs to the caller strictly in job order, so
// together they form one frame. A job may refer back into the tail of the
// previous job's input (the overlap), given to it as a raw prefix dictionary.
// The content checksum needs the input in order: jobs enter a serial section one
// after the other (by job number) to feed it. The calling thread never waits for
// a worker to accept a job (it queues without blocking and retries next step);
// it waits only while flushing with nothing to copy and no input consumed.
//
// Locks: the pool's mutex (worker_pool.h); one mutex and condition per job slot
// (inputDone, outputSize, jobOutput); the serial mutex, taken before the
// published-window mutex; one mutex per buffer or context pool. None is held
// while a job compresses.
//
// Stream glue: VORN_compressStream2 hands a frame here with mtStreamBegin at
// frame start (workers configured and the frame above 1 MiB or of unknown size)
// and mtStreamCompress on each call of that frame; the progress queries go to
// mtFrameProgression / mtToFlushNow while applied.nbWorkers > 0.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "vorn.h"
#include "common/qk64.h"
#include "common/worker_pool.h"
#include "compress/compress_params.h"
#include "compress/match_long_distance.h"

namespace vorn {

inline constexpr size_t kMtChunkSize = 524288;          // workers report progress after each 512 KiB
inline constexpr uint64_t kRsyncPrime = 0xCF1BBCDCB7A56463ULL;
inline constexpr unsigned kRsyncWindow = 32;            // bytes covered by the rolling hash
inline constexpr uint64_t kSingleThreadLimit = 1048576; // frames pledged up to this size never use workers

struct ByteRange {
    const uint8_t* start;
    size_t size;
};

struct OutputBuffer {
    uint8_t* start;
    size_t capacity;
};

// Recycled buffers (job outputs, long-match arrays). Taking pops the most recently
// returned buffer when its size is within [itemSize, 8 x itemSize], else allocates.
struct RecyclePool {
    pthread_mutex_t mutex;
    size_t itemSize;
    size_t capacity;     // buffers kept at most
    size_t held;
    OutputBuffer* free;  // capacity entries
};

// Idle compression contexts for the workers.
struct ContextStack {
    pthread_mutex_t mutex;
    size_t total;        // contexts kept at most
    size_t available;
    VORN_CCtx** idle;    // total entries
};

// The published copy of the long-match window (external segment and prefix) that
// the calling thread must not overwrite: later jobs' long matches are searched there.
struct PublishedWindow {
    ByteRange external;
    ByteRange prefix;
};

struct SerialState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    unsigned serialTurn;       // number of the next job allowed into the serial section
    QK64_State checksum;
    VORN_RequestedParams params;
    pthread_mutex_t windowMutex;  // taken inside `mutex` by workers, alone by the calling thread
    pthread_cond_t windowCond;
    PublishedWindow published;
    LongMatchState longMatchState;   // frame-wide long-distance matching (own allocations)
    size_t ldmEntriesAllocated;      // entries of longMatchState.entries
    size_t ldmBucketsAllocated;      // counters of longMatchState.bucketFill
};

struct MtContext;

// One job slot. `inputDone`, `outputSize`, `finished` and `jobOutput` are written by the
// worker under `mutex`; the rest is written by the calling thread only while no
// worker owns the job (before queueing, or after inputDone reached src.size).
struct CompressionJob {
    size_t inputDone;
    size_t outputSize;         // bytes produced so far, or an error result
    bool finished;             // the job is over (inputDone alone cannot tell for an empty job)
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    MtContext* owner;          // pools and serial state
    OutputBuffer jobOutput;
    bool outputFromPool;       // jobOutput came from the buffer pool (returned when flushed)
    ByteRange prefix;
    ByteRange src;
    unsigned jobNumber;
    bool isFirstJob, isLastJob;
    VORN_RequestedParams params;
    const VORN_CDict* dict;    // first job only
    uint64_t frameSize;
    size_t copiedOut;
    bool checksumNeeded;
};

struct MtContext {
    WorkerPool* pool;
    CompressionJob* jobs;
    size_t slotCount;          // power of two
    RecyclePool bufferPool;
    ContextStack contextPool;
    RecyclePool longMatchPool;
    VORN_RequestedParams params;
    size_t sectionTarget;
    size_t overlapSize;
    unsigned jobLog;
    bool jobPending;
    ByteRange prefix;          // overlap for the next job (inside the input ring)
    OutputBuffer inBuf;        // where input is being gathered (start null: none)
    size_t gathered;
    bool sectionEnded;         // a synchronisation point ends the gathered input: no more goes in
    OutputBuffer ring;         // the input ring
    size_t ringPos;
    SerialState serial;
    uint64_t hitMask, primePower;  // rsyncable
    unsigned slotMask, jobsFlushed, jobsCreated;
    bool lastJobCreated, frameFlushed;
    uint64_t framePledgedSize;
    uint64_t totalIn, totalOut;
    uint64_t frameConsumed;    // input taken from the caller in this frame (pledge check)
    const VORN_CDict* frameDict;
    unsigned nbWorkers;
};

// What a frame's parameters make of the jobs: the job size parameter after
// clamping (1 MiB .. 512 MiB, 0 kept), the section size log (jobLog), the overlap
// given to each job, the target input per job, the rsyncable hit mask, and the
// input ring capacity for nbWorkers workers.
struct MtFrameLayout {
    int jobSize;
    unsigned jobLog;
    size_t overlapSize;
    size_t sectionTarget;
    uint64_t hitMask;
    size_t ringCapacity;
};
MtFrameLayout mtFrameLayout(const VORN_RequestedParams& params, unsigned nbWorkers) noexcept;

// A context with a pool of nbWorkers threads, or null when anything cannot be made.
MtContext* mtCreate(unsigned nbWorkers) noexcept;
// Adapts the pool, job table and resource pools to nbWorkers; 0 or errOutOfMemory.
size_t mtResize(MtContext* mt, unsigned nbWorkers) noexcept;
// Starts a frame: params with levelParams resolved for the frame, the digested
// dictionary of the frame (or null), the pledged size (all ones: unknown).
// Waits first for any job of an abandoned frame. 0 or errOutOfMemory.
size_t mtFrameStart(MtContext* mt, const VORN_RequestedParams* params, const VORN_CDict* cdict,
                    uint64_t pledgedSrcSize) noexcept;
// Takes input, creates jobs, hands out finished output. Returns the bytes known to be
// waiting (0 when all is flushed; with directiveEnd 0 only when the frame is complete),
// or an error (the frame is then abandoned, its jobs waited for and released).
size_t mtCompressStep(MtContext* mt, VORN_OutputRange* output, VORN_InputRange* input,
                      VORN_EndDirective directive) noexcept;
// Later jobs of the frame use the requested level and parameters (frame windowLog kept).
void mtUpdateParams(MtContext* mt, const VORN_RequestedParams* requested) noexcept;
// Waits for every job of the frame under way and releases their resources.
void mtAbandonFrame(MtContext* mt) noexcept;
void mtFree(MtContext* mt) noexcept;

VORN_FrameProgression mtFrameProgression(const MtContext* mt) noexcept;
size_t mtToFlushNow(MtContext* mt) noexcept;

// The rolling hash P^31 factor that removes the byte leaving the 32-byte window.
uint64_t rsyncPrimePower() noexcept;

// ---- stream glue (VORN_compressStream2)

// Frame start with workers: creates or resizes the context's multi-threaded
// machinery, starts the frame, sets applied (nbWorkers kept) and the stream state.
size_t mtStreamBegin(VORN_CCtx* cctx, const VORN_RequestedParams* params, uint64_t pledgedSrcSize) noexcept;
// One VORN_compressStream2 call of a multi-threaded frame.
size_t mtStreamCompress(VORN_CCtx* cctx, VORN_OutputRange* output, VORN_InputRange* input,
                        VORN_EndDirective directive) noexcept;
// Releases the context's multi-threaded machinery (VORN_CCtx_free).
void mtStreamFree(VORN_CCtx* cctx) noexcept;

}  // namespace vorn
