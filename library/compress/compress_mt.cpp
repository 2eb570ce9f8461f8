// compress_mt.cpp - multi-threaded frame compression: job table, input ring, serial section, workers, flushing.
//
// How a frame flows. The calling thread gathers input into a buffer of
// `sectionTarget` bytes carved from the input ring. A job is created when the
// buffer is full, when a flush or the frame end asks for it, or (rsyncable) when
// a rolling hash of the last 32 bytes marks a synchronisation point. The job
// records its input, the overlap before it (the tail of the previous job's input,
// used as a raw prefix dictionary), and the frame's parameters, and is offered
// to the pool without blocking; a job the pool cannot take now stays prepared
// (`jobPending`) and is offered again at the next step. Flushing always serves
// the oldest job (`jobsFlushed`), copying what its worker has produced so far;
// when it is finished and fully copied its output buffer goes back to the pool.
//
// Why the output is one frame. The first job writes the frame header for the
// whole frame. Every other job begins its own frame on its context only to get
// a consistent state: the header it writes is overwritten by its first block,
// its repeat offsets are zeroed so that none of its sequences relies on the
// previous job's offsets (the decoder carries those over from block to block),
// and its entropy tables start empty, so its first block describes its own
// tables. Only the last job writes the last-block bit. The checksum covers the
// frame's whole content: jobs feed it in the serial section in job order, and
// the calling thread appends it after the last job's blocks.
//
// Reuse of the input ring. Space is handed out in sequence and wraps to the ring
// start (the pending overlap is moved there first). A stretch is reused only when
// it does not overlap the oldest unfinished job's overlap and input: jobs are laid
// out in ring order, so that job is the first one a new stretch could reach.
//
// Long-distance matching runs in the serial section as well: each job's input is
// appended to one frame-wide long-match window and its long matches generated there
// in job order; the job's context then consumes them block by block. The window
// is published so that the calling thread does not overwrite input it still covers.
#include "compress/compress_mt.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_private.h"
#include "common/large_alloc.h"
#include "common/mem.h"
#include "compress/compress_context.h"

namespace vorn {

namespace {

constexpr size_t kRecycleDefaultItemSize = 65536;

bool rangesOverlap(ByteRange a, ByteRange b) noexcept {
    if (a.size == 0 || b.size == 0) return false;
    return a.start < b.start + b.size && b.start < a.start + a.size;
}

size_t powerOfTwoAtLeast(size_t n) noexcept {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// ------------------------------------------------------------------ recycle pool

bool recycleInit(RecyclePool& rp, size_t capacity, size_t itemSize) noexcept {
    rp.itemSize = itemSize;
    rp.capacity = capacity;
    rp.held = 0;
    rp.free = static_cast<OutputBuffer*>(std::calloc(capacity ? capacity : 1, sizeof(OutputBuffer)));
    if (rp.free == nullptr) return false;
    if (pthread_mutex_init(&rp.mutex, nullptr) != 0) {
        std::free(rp.free);
        rp.free = nullptr;
        return false;
    }
    return true;
}

void recycleDestroy(RecyclePool& rp) noexcept {
    if (rp.free == nullptr) return;
    for (size_t i = 0; i < rp.held; ++i) std::free(rp.free[i].start);
    std::free(rp.free);
    rp.free = nullptr;
    pthread_mutex_destroy(&rp.mutex);
}

// A buffer of at least itemSize bytes, or {null, 0} when memory runs out.
OutputBuffer recycleTake(RecyclePool& rp) noexcept {
    pthread_mutex_lock(&rp.mutex);
    size_t const itemSize = rp.itemSize;
    OutputBuffer b{nullptr, 0};
    if (rp.held > 0) b = rp.free[--rp.held];
    pthread_mutex_unlock(&rp.mutex);
    if (b.start != nullptr) {
        if (b.capacity >= itemSize && b.capacity <= 8 * itemSize) return b;
        std::free(b.start);
    }
    uint8_t* const p = allocateLarge(itemSize);
    return p ? OutputBuffer{p, itemSize} : OutputBuffer{nullptr, 0};
}

void recycleGive(RecyclePool& rp, OutputBuffer b) noexcept {
    if (b.start == nullptr) return;
    pthread_mutex_lock(&rp.mutex);
    if (rp.held < rp.capacity) {
        rp.free[rp.held++] = b;
        b.start = nullptr;
    }
    pthread_mutex_unlock(&rp.mutex);
    std::free(b.start);
}

// Raises the number of buffers kept (never lowers it); false when memory runs out.
bool recycleGrow(RecyclePool& rp, size_t capacity) noexcept {
    if (capacity <= rp.capacity) return true;
    OutputBuffer* const grown = static_cast<OutputBuffer*>(std::calloc(capacity, sizeof(OutputBuffer)));
    if (grown == nullptr) return false;
    pthread_mutex_lock(&rp.mutex);
    std::memcpy(grown, rp.free, rp.held * sizeof(OutputBuffer));
    std::free(rp.free);
    rp.free = grown;
    rp.capacity = capacity;
    pthread_mutex_unlock(&rp.mutex);
    return true;
}

void recycleSetItemSize(RecyclePool& rp, size_t itemSize) noexcept {
    pthread_mutex_lock(&rp.mutex);
    rp.itemSize = itemSize;
    pthread_mutex_unlock(&rp.mutex);
}

// ------------------------------------------------------------------ context stack

bool contextsInit(ContextStack& cs, size_t total) noexcept {
    cs.total = total ? total : 1;
    cs.available = 0;
    cs.idle = static_cast<VORN_CCtx**>(std::calloc(cs.total, sizeof(VORN_CCtx*)));
    if (cs.idle == nullptr) return false;
    if (pthread_mutex_init(&cs.mutex, nullptr) != 0) {
        std::free(cs.idle);
        cs.idle = nullptr;
        return false;
    }
    cs.idle[0] = VORN_CCtx_create();
    if (cs.idle[0] == nullptr) return false;  // the caller's teardown frees the rest
    cs.available = 1;
    return true;
}

void contextsDestroy(ContextStack& cs) noexcept {
    if (cs.idle == nullptr) return;
    for (size_t i = 0; i < cs.available; ++i) VORN_CCtx_free(cs.idle[i]);
    std::free(cs.idle);
    cs.idle = nullptr;
    pthread_mutex_destroy(&cs.mutex);
}

VORN_CCtx* contextTake(ContextStack& cs) noexcept {
    pthread_mutex_lock(&cs.mutex);
    VORN_CCtx* const c = cs.available > 0 ? cs.idle[--cs.available] : nullptr;
    pthread_mutex_unlock(&cs.mutex);
    return c ? c : VORN_CCtx_create();
}

void contextGive(ContextStack& cs, VORN_CCtx* c) noexcept {
    if (c == nullptr) return;
    pthread_mutex_lock(&cs.mutex);
    if (cs.available < cs.total) {
        cs.idle[cs.available++] = c;
        c = nullptr;
    }
    pthread_mutex_unlock(&cs.mutex);
    VORN_CCtx_free(c);
}

bool contextsGrow(ContextStack& cs, size_t total) noexcept {
    if (total <= cs.total) return true;
    VORN_CCtx** const grown = static_cast<VORN_CCtx**>(std::calloc(total, sizeof(VORN_CCtx*)));
    if (grown == nullptr) return false;
    pthread_mutex_lock(&cs.mutex);
    std::memcpy(grown, cs.idle, cs.available * sizeof(VORN_CCtx*));
    std::free(cs.idle);
    cs.idle = grown;
    cs.total = total;
    pthread_mutex_unlock(&cs.mutex);
    return true;
}

// ------------------------------------------------------------------ serial state

bool serialInit(SerialState& s) noexcept {
    s.serialTurn = 0;
    s.published = PublishedWindow{};
    s.longMatchState = LongMatchState{};
    s.ldmEntriesAllocated = s.ldmBucketsAllocated = 0;
    if (pthread_mutex_init(&s.mutex, nullptr) != 0) return false;
    if (pthread_cond_init(&s.cond, nullptr) != 0) return false;
    if (pthread_mutex_init(&s.windowMutex, nullptr) != 0) return false;
    if (pthread_cond_init(&s.windowCond, nullptr) != 0) return false;
    return true;
}

void serialDestroy(SerialState& s) noexcept {
    std::free(s.longMatchState.entries);
    std::free(s.longMatchState.bucketFill);
    s.longMatchState = LongMatchState{};
    pthread_cond_destroy(&s.windowCond);
    pthread_mutex_destroy(&s.windowMutex);
    pthread_cond_destroy(&s.cond);
    pthread_mutex_destroy(&s.mutex);
}

// Between frames only (no job runs). With long-distance matching: the long-match
// arrays of the pool hold a job's matches, and the frame-wide table is (re)allocated
// when missing or too small, then zeroed with an empty window. 0 or errOutOfMemory.
size_t serialReset(SerialState& s, RecyclePool& longMatchPool, const VORN_RequestedParams& params,
                   size_t jobSize) noexcept {
    s.params = params;
    if (s.params.ldmParams.ldmFlag) ldmFillDefaults(s.params.ldmParams, s.params.levelParams);
    else s.params.ldmParams = VORN_LdmParams{};
    s.params.jobSize = int(jobSize);
    s.serialTurn = 0;
    if (s.params.frameFlags.checksumFlag) QK64_reset(&s.checksum, 0);
    pthread_mutex_lock(&s.windowMutex);
    s.published = PublishedWindow{};
    pthread_mutex_unlock(&s.windowMutex);

    VORN_LdmParams const& ldm = s.params.ldmParams;
    if (!ldm.ldmFlag) {
        recycleSetItemSize(longMatchPool, 0);
        return 0;
    }
    recycleSetItemSize(longMatchPool, longMatchListBytes(jobSize, ldm));
    LongMatchState& ls = s.longMatchState;
    size_t const entries = longMatchEntryCount(ldm), buckets = longMatchBucketCount(ldm);
    if (ls.entries == nullptr || s.ldmEntriesAllocated < entries) {
        std::free(ls.entries);
        ls.entries = static_cast<LongMatchEntry*>(std::malloc(entries * sizeof(LongMatchEntry)));
        s.ldmEntriesAllocated = ls.entries ? entries : 0;
    }
    if (ls.bucketFill == nullptr || s.ldmBucketsAllocated < buckets) {
        std::free(ls.bucketFill);
        ls.bucketFill = static_cast<uint8_t*>(std::malloc(buckets));
        s.ldmBucketsAllocated = ls.bucketFill ? buckets : 0;
    }
    VORN_RETURN_ERROR_IF(ls.entries == nullptr || ls.bucketFill == nullptr, errOutOfMemory);
    longMatchStateReset(ls, ldm);
    return 0;
}

// Waits until the published long-match window no longer covers `r`, so the calling
// thread may overwrite it.
void waitWindowClear(SerialState& s, ByteRange r) noexcept {
    pthread_mutex_lock(&s.windowMutex);
    while (rangesOverlap(s.published.external, r) || rangesOverlap(s.published.prefix, r))
        pthread_cond_wait(&s.windowCond, &s.windowMutex);
    pthread_mutex_unlock(&s.windowMutex);
}

// Long matches of a whole job, generated in job order against the frame-wide
// window, which is then published. Called inside the serial section. 0 or the
// generator's error.
size_t serialLongMatches(SerialState& s, const CompressionJob& job, LongMatchList& list) noexcept {
    LongMatchState& ls = s.longMatchState;
    longMatchListClear(list);
    size_t r = 0;
    if (job.src.size > 0) {
        longMatchWindowUpdate(ls, job.src.start, job.src.size);
        r = generateLongMatches(ls, list, s.params.ldmParams, job.src.start, job.src.size);
    }
    SearchWindow const& w = ls.window;
    PublishedWindow published{};
    if (w.lowIndex < w.prefixIndex)
        published.external = ByteRange{w.extIndexBase + w.lowIndex, size_t(w.prefixIndex - w.lowIndex)};
    published.prefix = ByteRange{w.indexBase + w.prefixIndex, size_t(w.inputEnd - (w.indexBase + w.prefixIndex))};
    pthread_mutex_lock(&s.windowMutex);
    s.published = published;
    pthread_cond_signal(&s.windowCond);
    pthread_mutex_unlock(&s.windowMutex);
    return r;
}

// ------------------------------------------------------------------ job table

void jobClear(CompressionJob& j) noexcept {
    j.inputDone = 0;
    j.outputSize = 0;
    j.finished = false;
    j.owner = nullptr;
    j.jobOutput = OutputBuffer{nullptr, 0};
    j.outputFromPool = false;
    j.prefix = ByteRange{nullptr, 0};
    j.src = ByteRange{nullptr, 0};
    j.jobNumber = 0;
    j.isFirstJob = j.isLastJob = false;
    j.dict = nullptr;
    j.frameSize = 0;
    j.copiedOut = 0;
    j.checksumNeeded = false;
}

// A table of `count` slots (a power of two) with their mutexes and conditions.
CompressionJob* jobTableCreate(size_t count) noexcept {
    CompressionJob* const t = static_cast<CompressionJob*>(std::calloc(count, sizeof(CompressionJob)));
    if (t == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        bool const ok = pthread_mutex_init(&t[i].mutex, nullptr) == 0;
        if (!ok || pthread_cond_init(&t[i].cond, nullptr) != 0) {
            if (ok) pthread_mutex_destroy(&t[i].mutex);
            for (size_t k = 0; k < i; ++k) {
                pthread_cond_destroy(&t[k].cond);
                pthread_mutex_destroy(&t[k].mutex);
            }
            std::free(t);
            return nullptr;
        }
        jobClear(t[i]);
    }
    return t;
}

void jobTableFree(CompressionJob* t, size_t count) noexcept {
    if (t == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        pthread_cond_destroy(&t[i].cond);
        pthread_mutex_destroy(&t[i].mutex);
    }
    std::free(t);
}

// Grows the table to at least `count` slots; only while no job is in flight.
bool jobTableGrow(MtContext* mt, size_t count) noexcept {
    size_t const slots = powerOfTwoAtLeast(count);
    if (slots <= mt->slotCount) return true;
    CompressionJob* const t = jobTableCreate(slots);
    if (t == nullptr) return false;
    jobTableFree(mt->jobs, mt->slotCount);
    mt->jobs = t;
    mt->slotCount = slots;
    mt->slotMask = unsigned(slots - 1);
    return true;
}

CompressionJob& jobAt(MtContext* mt, unsigned id) noexcept { return mt->jobs[id & mt->slotMask]; }

// ------------------------------------------------------------------ worker

void publishProgress(CompressionJob* job, size_t inputDone, size_t outputSize, bool finished) noexcept {
    pthread_mutex_lock(&job->mutex);
    job->inputDone = inputDone;
    job->outputSize = outputSize;
    job->finished = finished;
    pthread_cond_signal(&job->cond);
    pthread_mutex_unlock(&job->mutex);
}

// Compresses one job on a pool thread (see the essay at the top).
void compressJob(void* argument) noexcept {
    CompressionJob* const job = static_cast<CompressionJob*>(argument);
    MtContext* const mt = job->owner;
    SerialState& serial = mt->serial;
    VORN_CCtx* const cctx = contextTake(mt->contextPool);
    OutputBuffer out = job->jobOutput;
    size_t produced = 0;
    size_t lastResult = 0;
    bool const ldm = serial.params.ldmParams.ldmFlag != 0;
    OutputBuffer longMatchBuffer{nullptr, 0};
    LongMatchList longMatches{};

    do {
        if (cctx == nullptr) { lastResult = VORN_ERROR(errOutOfMemory); break; }
        if (ldm) {
            longMatchBuffer = recycleTake(mt->longMatchPool);
            if (longMatchBuffer.start == nullptr) { lastResult = VORN_ERROR(errOutOfMemory); break; }
            longMatchListBind(longMatches, reinterpret_cast<LongMatch*>(longMatchBuffer.start),
                              longMatchBuffer.capacity / sizeof(LongMatch));
        }
        if (out.start == nullptr) {
            out = recycleTake(mt->bufferPool);
            if (out.start == nullptr) { lastResult = VORN_ERROR(errOutOfMemory); break; }
            pthread_mutex_lock(&job->mutex);
            job->jobOutput = out;
            job->outputFromPool = true;
            pthread_mutex_unlock(&job->mutex);
        }
        VORN_RequestedParams jobParams = job->params;
        jobParams.ldmParams = VORN_LdmParams{};  // long matches come from the serial section
        jobParams.nbWorkers = 0;
        if (job->jobNumber != 0) jobParams.frameFlags.checksumFlag = 0;
        size_t r;
        if (job->dict != nullptr) {
            r = VORN_frameBeginChecked(cctx, nullptr, 0, dictContentAuto, job->dict, &jobParams, job->frameSize, false);
        } else {
            jobParams.strictWindow = !job->isFirstJob;
            r = VORN_frameBeginChecked(cctx, job->prefix.start, job->prefix.size, dictContentRaw, nullptr, &jobParams,
                                       job->isFirstJob ? job->frameSize : uint64_t(job->src.size), false);
        }
        if (isError(r)) { lastResult = r; break; }

        // Serial section: jobs pass in job order.
        size_t ldmResult = 0;
        pthread_mutex_lock(&serial.mutex);
        while (serial.serialTurn < job->jobNumber) pthread_cond_wait(&serial.cond, &serial.mutex);
        if (serial.serialTurn == job->jobNumber) {
            if (ldm) ldmResult = serialLongMatches(serial, *job, longMatches);
            if (serial.params.frameFlags.checksumFlag && job->src.size > 0)
                QK64_update(&serial.checksum, job->src.start, job->src.size);
            serial.serialTurn++;
            pthread_cond_broadcast(&serial.cond);
        }
        pthread_mutex_unlock(&serial.mutex);
        if (isError(ldmResult)) { lastResult = ldmResult; break; }
        // The job's blocks consume its long matches (the header is not written yet).
        if (longMatches.size > 0 && cctx->stage == stageInit) cctx->pendingLongMatches = longMatches;

        if (!job->isFirstJob) {
            // Sets the stage; the header itself is overwritten by the first block.
            r = VORN_frameContinue(cctx, out.start, out.capacity, nullptr, 0, true, false);
            if (isError(r)) { lastResult = r; break; }
            for (uint32_t& rep : cctx->prevBlockState->repeatOffsets) rep = 0;
        }

        const uint8_t* ip = job->src.start;
        size_t const size = job->src.size;
        size_t const nbChunks = (size + kMtChunkSize - 1) / kMtChunkSize;
        bool failed = false;
        for (size_t c = 1; c < nbChunks; ++c) {
            r = VORN_frameContinue(cctx, out.start + produced, out.capacity - produced, ip, kMtChunkSize, true, false);
            if (isError(r)) { lastResult = r; failed = true; break; }
            produced += r;
            ip += kMtChunkSize;
            publishProgress(job, c * kMtChunkSize, produced, false);
        }
        if (failed) break;
        if (size > 0 || job->isLastJob) {
            size_t const lastSize = nbChunks ? size - (nbChunks - 1) * kMtChunkSize : 0;
            lastResult = job->isLastJob
                             ? VORN_frameEnd(cctx, out.start + produced, out.capacity - produced, ip, lastSize)
                             : VORN_frameContinue(cctx, out.start + produced, out.capacity - produced, ip, lastSize,
                                                  true, false);
        }
    } while (false);

    // A job that failed before its turn lets the later ones through.
    pthread_mutex_lock(&serial.mutex);
    if (serial.serialTurn <= job->jobNumber) {
        serial.serialTurn = job->jobNumber + 1;
        pthread_cond_broadcast(&serial.cond);
        pthread_mutex_lock(&serial.windowMutex);
        serial.published = PublishedWindow{};
        pthread_cond_signal(&serial.windowCond);
        pthread_mutex_unlock(&serial.windowMutex);
    }
    pthread_mutex_unlock(&serial.mutex);
    if (cctx != nullptr) cctx->pendingLongMatches = LongMatchList{};  // the array goes back to its pool
    recycleGive(mt->longMatchPool, longMatchBuffer);
    contextGive(mt->contextPool, cctx);
    // Last touch of the job: the calling thread may reuse the slot once it sees inputDone.
    publishProgress(job, job->src.size, isError(lastResult) ? lastResult : produced + lastResult, true);
}

// ------------------------------------------------------------------ calling-thread side

void releaseJobBuffer(MtContext* mt, CompressionJob& job) noexcept {
    if (job.outputFromPool) recycleGive(mt->bufferPool, job.jobOutput);
    job.jobOutput = OutputBuffer{nullptr, 0};
    job.outputFromPool = false;
}

void waitJobFinished(CompressionJob& job) noexcept {
    pthread_mutex_lock(&job.mutex);
    while (!job.finished) pthread_cond_wait(&job.cond, &job.mutex);
    pthread_mutex_unlock(&job.mutex);
}

// The oldest unfinished job's overlap and input: what a new input stretch must not touch.
ByteRange rangeInUse(MtContext* mt) noexcept {
    for (unsigned id = mt->jobsFlushed; id != mt->jobsCreated; ++id) {
        CompressionJob& job = jobAt(mt, id);
        pthread_mutex_lock(&job.mutex);
        bool const unfinished = !job.finished;
        pthread_mutex_unlock(&job.mutex);
        if (!unfinished) continue;
        const uint8_t* const start = job.prefix.size ? job.prefix.start : job.src.start;
        const uint8_t* const end = job.src.start + job.src.size;
        return ByteRange{start, size_t(end - start)};
    }
    return ByteRange{nullptr, 0};
}

// Carves the next gathering buffer from the input ring, or leaves none for now.
void getInputBuffer(MtContext* mt) noexcept {
    ByteRange const inUse = rangeInUse(mt);
    size_t const target = mt->sectionTarget;
    if (mt->ring.capacity - mt->ringPos < target) {
        ByteRange const dest{mt->ring.start, mt->prefix.size};
        if (rangesOverlap(dest, inUse)) return;
        waitWindowClear(mt->serial, dest);
        if (mt->prefix.size) std::memmove(mt->ring.start, mt->prefix.start, mt->prefix.size);
        mt->prefix.start = mt->prefix.size ? mt->ring.start : nullptr;
        mt->ringPos = mt->prefix.size;
    }
    ByteRange const candidate{mt->ring.start + mt->ringPos, target};
    if (rangesOverlap(candidate, inUse)) return;
    waitWindowClear(mt->serial, candidate);
    mt->inBuf = OutputBuffer{mt->ring.start + mt->ringPos, target};
    mt->gathered = 0;
}

struct SyncPoint {
    size_t toLoad;
    bool flush;
};

// How much of the input to take into the gathering buffer, and whether that ends
// a section (rsyncable mode: the rolling hash of the last 32 bytes hits the mask).
SyncPoint findSyncPoint(const MtContext* mt, const uint8_t* istart, size_t remaining) noexcept {
    size_t const room = mt->sectionTarget - mt->gathered;
    SyncPoint sp{remaining < room ? remaining : room, false};
    if (!mt->params.rsyncable || mt->gathered + sp.toLoad < kRsyncWindow) return sp;
    const uint8_t* const buffered = mt->inBuf.start;
    size_t const gathered = mt->gathered;
    uint64_t h = 0;
    size_t pos;
    if (gathered >= kRsyncWindow) {
        for (size_t i = gathered - kRsyncWindow; i < gathered; ++i) h = h * kRsyncPrime + (buffered[i] + 10u);
        pos = 0;
    } else {
        for (size_t i = 0; i < gathered; ++i) h = h * kRsyncPrime + (buffered[i] + 10u);
        pos = kRsyncWindow - gathered;
        for (size_t i = 0; i < pos; ++i) h = h * kRsyncPrime + (istart[i] + 10u);
    }
    for (; pos < sp.toLoad; ++pos) {
        uint8_t const leaving = pos < kRsyncWindow ? buffered[gathered - kRsyncWindow + pos] : istart[pos - kRsyncWindow];
        h -= (leaving + 10u) * mt->primePower;
        h = h * kRsyncPrime + (istart[pos] + 10u);
        if ((h & mt->hitMask) == mt->hitMask) {
            sp.toLoad = pos + 1;
            sp.flush = true;
            break;
        }
    }
    return sp;
}

// Prepares the next job from the gathered input (unless one is prepared already)
// and offers it to the pool without blocking.
size_t createJob(MtContext* mt, VORN_EndDirective endOp) noexcept {
    if (mt->jobsCreated > mt->jobsFlushed + mt->slotMask) return 0;  // table full
    CompressionJob& job = jobAt(mt, mt->jobsCreated);
    if (!mt->jobPending) {
        bool const isLast = endOp == directiveEnd;
        VORN_RETURN_ERROR_IF(isLast && mt->framePledgedSize != kSourceSizeUnknown &&
                                 mt->frameConsumed != mt->framePledgedSize,
                             errSourceSizeWrong);
        jobClear(job);
        job.owner = mt;
        job.src = ByteRange{mt->gathered ? mt->inBuf.start : nullptr, mt->gathered};
        job.prefix = mt->prefix;
        job.params = mt->params;
        job.dict = mt->jobsCreated == 0 ? mt->frameDict : nullptr;
        job.frameSize = mt->framePledgedSize;
        job.jobNumber = mt->jobsCreated;
        job.isFirstJob = mt->jobsCreated == 0;
        job.isLastJob = isLast;
        job.checksumNeeded = mt->params.frameFlags.checksumFlag && isLast && mt->jobsCreated > 0;
        mt->ringPos += mt->gathered;
        mt->inBuf = OutputBuffer{nullptr, 0};
        mt->sectionEnded = false;
        if (!isLast) {
            size_t const keep = mt->gathered < mt->overlapSize ? mt->gathered : mt->overlapSize;
            mt->prefix = keep ? ByteRange{job.src.start + job.src.size - keep, keep} : ByteRange{nullptr, 0};
        } else {
            mt->prefix = ByteRange{nullptr, 0};
            mt->lastJobCreated = true;
            if (mt->jobsCreated == 0) mt->params.frameFlags.checksumFlag = 0;  // the single job writes it
        }
        mt->gathered = 0;
        if (job.src.size == 0 && mt->jobsCreated > 0) {
            // An empty last job: the 3-byte empty last raw block, written here.
            OutputBuffer const b = recycleTake(mt->bufferPool);
            if (b.start == nullptr) {
                job.outputSize = VORN_ERROR(errOutOfMemory);
            } else {
                job.jobOutput = b;
                job.outputFromPool = true;
                if (b.capacity < 3) {
                    job.outputSize = VORN_ERROR(errDestinationTooSmall);
                } else {
                    writeLE24(b.start, 1);  // last bit, raw, size 0
                    job.outputSize = 3;
                }
            }
            job.finished = true;
            mt->jobsCreated++;
            return 0;
        }
    }
    if (WorkerPool_tryAdd(mt->pool, compressJob, &job)) {
        mt->jobsCreated++;
        mt->jobPending = false;
    } else {
        mt->jobPending = true;
    }
    return 0;
}

// Hands out what the oldest job has produced (see the step description in the header).
size_t flushProduced(MtContext* mt, VORN_OutputRange* output, bool blockToFlush, VORN_EndDirective endOp) noexcept {
    if (mt->jobsFlushed != mt->jobsCreated) {
        CompressionJob& job = jobAt(mt, mt->jobsFlushed);
        pthread_mutex_lock(&job.mutex);
        if (blockToFlush && output->pos < output->size) {
            while (job.outputSize == job.copiedOut && !job.finished) pthread_cond_wait(&job.cond, &job.mutex);
        }
        size_t cSize = job.outputSize;
        bool const finished = job.finished;
        size_t const srcSize = job.src.size;
        OutputBuffer const obuf = job.jobOutput;
        pthread_mutex_unlock(&job.mutex);

        if (isError(cSize)) {
            mtAbandonFrame(mt);
            return cSize;
        }
        if (finished && job.checksumNeeded) {
            if (cSize + 4 > obuf.capacity) {
                mtAbandonFrame(mt);
                return VORN_ERROR(errDestinationTooSmall);
            }
            pthread_mutex_lock(&mt->serial.mutex);
            uint32_t const digest = uint32_t(QK64_digest(&mt->serial.checksum));
            pthread_mutex_unlock(&mt->serial.mutex);
            writeLE32(obuf.start + cSize, digest);
            cSize += 4;
            pthread_mutex_lock(&job.mutex);
            job.outputSize = cSize;
            pthread_mutex_unlock(&job.mutex);
            job.checksumNeeded = false;
        }
        if (cSize > job.copiedOut) {
            size_t const room = output->size - output->pos;
            size_t const avail = cSize - job.copiedOut;
            size_t const n = avail < room ? avail : room;
            std::memcpy(static_cast<uint8_t*>(output->dst) + output->pos, obuf.start + job.copiedOut, n);
            job.copiedOut += n;
            output->pos += n;
        }
        size_t const left = cSize - job.copiedOut;
        if (finished && left == 0) {
            releaseJobBuffer(mt, job);
            pthread_mutex_lock(&job.mutex);
            job.outputSize = 0;
            pthread_mutex_unlock(&job.mutex);
            mt->totalIn += srcSize;
            mt->totalOut += cSize;
            mt->jobsFlushed++;
        }
        if (left > 0) return left;
        if (!finished) return 1;
    }
    if (mt->jobsCreated != mt->jobsFlushed || mt->jobPending || mt->gathered > 0) {
        // Nothing in flight but a job the pool could not take yet: its thread is
        // about to become idle; let it.
        if (mt->jobsCreated == mt->jobsFlushed && mt->jobPending) sched_yield();
        return 1;
    }
    mt->frameFlushed = mt->lastJobCreated;
    return endOp == directiveEnd ? size_t(!mt->lastJobCreated) : 0;
}

// The whole frame in one call with worst-case room: jobs compress straight into the
// caller's output and are moved together in order.
size_t compressOneShot(MtContext* mt, uint8_t* dst, size_t capacity, const uint8_t* src, size_t size) noexcept {
    VORN_RETURN_ERROR_IF(mt->framePledgedSize != kSourceSizeUnknown && mt->framePledgedSize != size,
                         errSourceSizeWrong);
    VORN_RequestedParams jobParams = mt->params;
    jobParams.strictWindow = 0;
    jobParams.nbWorkers = 0;
    jobParams.jobSize = 0;
    jobParams.overlapLog = 0;
    jobParams.rsyncable = 0;
    jobParams.ldmParams = VORN_LdmParams{};

    size_t const n = mt->nbWorkers;
    size_t const sectionSize = size_t(1) << mt->jobLog;
    size_t const passMax = 4 * sectionSize * n;
    size_t nbJobs = size >= passMax ? n * (size / passMax + 1) : (size / sectionSize + 1 < n ? size / sectionSize + 1 : n);
    size_t avgJobSize = 0;
    if (nbJobs > 1) {
        avgJobSize = (size + nbJobs - 1) / nbJobs;
        if (((avgJobSize - 1) & 0x1FFFF) < 0x7FFF) avgJobSize += 0xFFFF;  // keep each job's last block sizeable
        nbJobs = (size + avgJobSize - 1) / avgJobSize;                    // no empty job after the raise
    }

    if (nbJobs <= 1 || n <= 1) {
        VORN_CCtx* const cctx = contextTake(mt->contextPool);
        VORN_RETURN_ERROR_IF(cctx == nullptr, errOutOfMemory);
        size_t r = VORN_frameBegin(cctx, nullptr, 0, dictContentAuto, mt->frameDict, &jobParams, size, false);
        if (!isError(r)) r = VORN_frameEnd(cctx, dst, capacity, src, size);
        contextGive(mt->contextPool, cctx);
        return r;
    }

    recycleSetItemSize(mt->bufferPool, VORN_maxCompressedSize(avgJobSize));
    VORN_FORWARD_IF_ERROR(serialReset(mt->serial, mt->longMatchPool, mt->params, avgJobSize));
    VORN_RETURN_ERROR_IF(!jobTableGrow(mt, nbJobs), errOutOfMemory);
    size_t slotOffset = 0;
    for (size_t u = 0; u < nbJobs; ++u) {
        CompressionJob& job = mt->jobs[u];
        jobClear(job);
        size_t const start = u * avgJobSize;
        size_t const end = start + avgJobSize < size ? start + avgJobSize : size;
        size_t const keep = u == 0 ? 0 : (mt->overlapSize < start ? mt->overlapSize : start);
        job.owner = mt;
        job.src = ByteRange{src + start, end - start};
        job.prefix = keep ? ByteRange{src + start - keep, keep} : ByteRange{nullptr, 0};
        // Each job writes into its own stretch of the caller's output; a stretch
        // that does not fit (the worst cases add up to a little more than the
        // frame's) is replaced by a pooled buffer.
        size_t const slot = VORN_maxCompressedSize(end - start);
        if (slotOffset + slot <= capacity) job.jobOutput = OutputBuffer{dst + slotOffset, slot};
        slotOffset += slot;
        job.params = jobParams;
        job.dict = u == 0 ? mt->frameDict : nullptr;
        job.frameSize = size;
        job.jobNumber = unsigned(u);
        job.isFirstJob = u == 0;
        job.isLastJob = u == nbJobs - 1;
        WorkerPool_add(mt->pool, compressJob, &job);
    }

    size_t written = 0;
    size_t firstError = 0;
    for (size_t u = 0; u < nbJobs; ++u) {
        CompressionJob& job = mt->jobs[u];
        pthread_mutex_lock(&job.mutex);
        while (!job.finished) pthread_cond_wait(&job.cond, &job.mutex);
        size_t const cSize = job.outputSize;
        OutputBuffer const obuf = job.jobOutput;
        pthread_mutex_unlock(&job.mutex);
        if (firstError == 0) {
            if (isError(cSize)) {
                firstError = cSize;
            } else if (written + cSize > capacity) {
                firstError = VORN_ERROR(errDestinationTooSmall);
            } else {
                if (obuf.start != dst + written) std::memmove(dst + written, obuf.start, cSize);
                written += cSize;
            }
        }
        releaseJobBuffer(mt, job);
        jobClear(job);
    }
    if (firstError) return firstError;
    if (mt->params.frameFlags.checksumFlag) {
        VORN_RETURN_ERROR_IF(written + 4 > capacity, errDestinationTooSmall);
        pthread_mutex_lock(&mt->serial.mutex);
        writeLE32(dst + written, uint32_t(QK64_digest(&mt->serial.checksum)));
        pthread_mutex_unlock(&mt->serial.mutex);
        written += 4;
    }
    return written;
}

size_t stepBody(MtContext* mt, VORN_OutputRange* output, VORN_InputRange* input, VORN_EndDirective directive) noexcept {
    VORN_RETURN_ERROR_IF(mt->lastJobCreated && directive == directiveContinue, errWrongStage);
    // Input given after the frame's last job was made cannot belong to this frame.
    VORN_RETURN_ERROR_IF(mt->lastJobCreated && input->pos < input->size, errWrongStage);
    const uint8_t* const istart = static_cast<const uint8_t*>(input->src) + input->pos;
    size_t const remaining = input->size - input->pos;

    if (!mt->params.rsyncable && mt->jobsCreated == 0 && mt->gathered == 0 && !mt->jobPending &&
        directive == directiveEnd && output->size - output->pos >= VORN_maxCompressedSize(remaining)) {
        size_t const r = compressOneShot(mt, static_cast<uint8_t*>(output->dst) + output->pos,
                                         output->size - output->pos, istart, remaining);
        VORN_FORWARD_IF_ERROR(r);
        input->pos = input->size;
        output->pos += r;
        mt->frameConsumed = mt->totalIn = remaining;
        mt->totalOut = r;
        mt->lastJobCreated = mt->frameFlushed = true;
        return 0;
    }

    VORN_EndDirective endOp = directive;
    bool consumed = false;
    // A section ended by a synchronisation point takes no more input until its job is
    // made (the job table may be full now), or the cut would be lost.
    if (!mt->jobPending && !mt->sectionEnded && remaining > 0) {
        if (mt->inBuf.start == nullptr) getInputBuffer(mt);
        if (mt->inBuf.start != nullptr) {
            SyncPoint const sp = findSyncPoint(mt, istart, remaining);
            VORN_RETURN_ERROR_IF(mt->framePledgedSize != kSourceSizeUnknown &&
                                     mt->frameConsumed + sp.toLoad > mt->framePledgedSize,
                                 errSourceSizeWrong);
            if (sp.toLoad) std::memcpy(mt->inBuf.start + mt->gathered, istart, sp.toLoad);
            mt->gathered += sp.toLoad;
            mt->frameConsumed += sp.toLoad;
            input->pos += sp.toLoad;
            consumed = sp.toLoad > 0;
            mt->sectionEnded = sp.flush;
        }
    }
    if (mt->sectionEnded && endOp == directiveContinue) endOp = directiveFlush;
    bool const inputLeft = input->pos < input->size;
    if (inputLeft && endOp == directiveEnd) endOp = directiveFlush;  // the frame cannot end yet

    if (mt->jobPending || mt->gathered >= mt->sectionTarget || (endOp != directiveContinue && mt->gathered > 0) ||
        (endOp == directiveEnd && !mt->lastJobCreated))
        VORN_FORWARD_IF_ERROR(createJob(mt, endOp));

    size_t const left = flushProduced(mt, output, !consumed, endOp);
    VORN_FORWARD_IF_ERROR(left);
    if (inputLeft) return left > 1 ? left : 1;
    return left;
}

}  // namespace

uint64_t rsyncPrimePower() noexcept {
    uint64_t p = 1;
    for (unsigned i = 0; i < kRsyncWindow - 1; ++i) p *= kRsyncPrime;
    return p;
}

MtFrameLayout mtFrameLayout(const VORN_RequestedParams& params, unsigned nbWorkers) noexcept {
    MtFrameLayout lay{};
    lay.jobSize = params.jobSize;
    if (lay.jobSize != 0 && lay.jobSize < kJobSizeMin) lay.jobSize = kJobSizeMin;
    if (lay.jobSize > kJobSizeMax) lay.jobSize = kJobSizeMax;

    VORN_LevelParams const& lp = params.levelParams;
    bool const ldm = params.ldmParams.ldmFlag != 0;
    unsigned ovlog = unsigned(params.overlapLog);
    if (ovlog == 0) ovlog = lp.strategy <= 4 ? 6 : lp.strategy <= 6 ? 7 : lp.strategy <= 8 ? 8 : 9;
    unsigned const r = 9 - ovlog;
    unsigned const jobLogWanted = ldm ? (lp.chainLog + 4 > 21 ? lp.chainLog + 4 : 21)
                                      : (lp.windowLog + 2 > 20 ? lp.windowLog + 2 : 20);
    lay.jobLog = jobLogWanted < 29 ? jobLogWanted : 29;
    unsigned overlapLog;
    if (ldm) overlapLog = (lp.windowLog < lay.jobLog - 2 ? lp.windowLog : lay.jobLog - 2) - r;
    else overlapLog = r >= 8 ? 0 : lp.windowLog - r;
    lay.overlapSize = overlapLog == 0 ? 0 : size_t(1) << overlapLog;

    size_t target = lay.jobSize ? size_t(lay.jobSize) : size_t(1) << lay.jobLog;
    if (target < lay.overlapSize) target = lay.overlapSize;
    lay.sectionTarget = target;
    lay.hitMask = (uint64_t(1) << (highBit64(target >> 20) + 20)) - 1;

    size_t const workers = nbWorkers ? nbWorkers : 1;
    size_t const windowSize = ldm ? size_t(1) << lp.windowLog : 0;
    size_t const sections = target * workers;
    lay.ringCapacity = (windowSize > sections ? windowSize : sections) + target * (lay.overlapSize ? 3 : 2);
    return lay;
}

MtContext* mtCreate(unsigned nbWorkers) noexcept {
    if (nbWorkers == 0) return nullptr;
    MtContext* const mt = static_cast<MtContext*>(std::calloc(1, sizeof(MtContext)));
    if (mt == nullptr) return nullptr;
    mt->nbWorkers = nbWorkers;
    bool ok = serialInit(mt->serial);
    ok = recycleInit(mt->bufferPool, 2 * size_t(nbWorkers) + 3, kRecycleDefaultItemSize) && ok;
    ok = recycleInit(mt->longMatchPool, 2 * size_t(nbWorkers) + 3, 0) && ok;
    ok = contextsInit(mt->contextPool, nbWorkers) && ok;
    if (ok) ok = jobTableGrow(mt, size_t(nbWorkers) + 2);
    if (ok) ok = (mt->pool = WorkerPool_create(nbWorkers, 0)) != nullptr;
    if (!ok) {
        mtFree(mt);
        return nullptr;
    }
    return mt;
}

size_t mtResize(MtContext* mt, unsigned nbWorkers) noexcept {
    VORN_RETURN_ERROR_IF(nbWorkers == 0, errParameterOutOfBound);
    mtAbandonFrame(mt);
    VORN_RETURN_ERROR_IF(WorkerPool_resize(mt->pool, nbWorkers) != 0, errOutOfMemory);
    VORN_RETURN_ERROR_IF(!jobTableGrow(mt, size_t(nbWorkers) + 2), errOutOfMemory);
    VORN_RETURN_ERROR_IF(!recycleGrow(mt->bufferPool, 2 * size_t(nbWorkers) + 3), errOutOfMemory);
    VORN_RETURN_ERROR_IF(!recycleGrow(mt->longMatchPool, 2 * size_t(nbWorkers) + 3), errOutOfMemory);
    VORN_RETURN_ERROR_IF(!contextsGrow(mt->contextPool, nbWorkers), errOutOfMemory);
    mt->nbWorkers = nbWorkers;
    mt->params.nbWorkers = int(nbWorkers);
    return 0;
}

size_t mtFrameStart(MtContext* mt, const VORN_RequestedParams* params, const VORN_CDict* cdict,
                    uint64_t pledgedSrcSize) noexcept {
    mtAbandonFrame(mt);  // jobs of an abandoned frame may still read the ring
    MtFrameLayout const lay = mtFrameLayout(*params, mt->nbWorkers);
    mt->params = *params;
    mt->params.jobSize = lay.jobSize;
    mt->framePledgedSize = pledgedSrcSize;
    mt->frameDict = cdict;
    mt->jobLog = lay.jobLog;
    mt->overlapSize = lay.overlapSize;
    mt->sectionTarget = lay.sectionTarget;
    mt->hitMask = lay.hitMask;
    mt->primePower = rsyncPrimePower();
    recycleSetItemSize(mt->bufferPool, VORN_maxCompressedSize(lay.sectionTarget));
    if (mt->ring.capacity < lay.ringCapacity) {
        std::free(mt->ring.start);
        mt->ring.start = allocateLarge(lay.ringCapacity);
        mt->ring.capacity = mt->ring.start ? lay.ringCapacity : 0;
        VORN_RETURN_ERROR_IF(mt->ring.start == nullptr, errOutOfMemory);
    }

    mt->ringPos = 0;
    mt->inBuf = OutputBuffer{nullptr, 0};
    mt->gathered = 0;
    mt->sectionEnded = false;
    mt->prefix = ByteRange{nullptr, 0};
    mt->jobsFlushed = mt->jobsCreated = 0;
    mt->jobPending = false;
    mt->lastJobCreated = mt->frameFlushed = false;
    mt->totalIn = mt->totalOut = 0;
    mt->frameConsumed = 0;
    return serialReset(mt->serial, mt->longMatchPool, mt->params, lay.sectionTarget);
}

size_t mtCompressStep(MtContext* mt, VORN_OutputRange* output, VORN_InputRange* input,
                      VORN_EndDirective directive) noexcept {
    size_t const r = stepBody(mt, output, input, directive);
    if (isError(r)) mtAbandonFrame(mt);
    return r;
}

void mtUpdateParams(MtContext* mt, const VORN_RequestedParams* requested) noexcept {
    mt->params.compressionLevel = requested->compressionLevel;
    VORN_LevelParams lp = VORN_resolveParams(requested, 0, 0);
    lp.windowLog = mt->params.levelParams.windowLog;
    mt->params.levelParams = lp;
}

void mtAbandonFrame(MtContext* mt) noexcept {
    if (mt->jobs == nullptr) return;
    for (unsigned id = mt->jobsFlushed; id != mt->jobsCreated; ++id) {
        CompressionJob& job = jobAt(mt, id);
        waitJobFinished(job);
        releaseJobBuffer(mt, job);
        jobClear(job);
    }
    if (mt->jobPending) jobClear(jobAt(mt, mt->jobsCreated));  // prepared, never queued
    mt->jobsFlushed = mt->jobsCreated;
    mt->jobPending = false;
    mt->inBuf = OutputBuffer{nullptr, 0};
    mt->gathered = 0;
    mt->sectionEnded = false;
}

void mtFree(MtContext* mt) noexcept {
    if (mt == nullptr) return;
    WorkerPool_free(mt->pool);  // running jobs finish first; nothing else starts
    if (mt->jobs != nullptr) {
        for (size_t i = 0; i < mt->slotCount; ++i) releaseJobBuffer(mt, mt->jobs[i]);
        jobTableFree(mt->jobs, mt->slotCount);
    }
    contextsDestroy(mt->contextPool);
    recycleDestroy(mt->longMatchPool);
    recycleDestroy(mt->bufferPool);
    serialDestroy(mt->serial);
    std::free(mt->ring.start);
    std::free(mt);
}

VORN_FrameProgression mtFrameProgression(const MtContext* constMt) noexcept {
    MtContext* const mt = const_cast<MtContext*>(constMt);  // job mutexes are taken briefly
    VORN_FrameProgression fp{};
    fp.ingested = mt->totalIn + mt->gathered;
    fp.consumed = mt->totalIn;
    fp.produced = fp.flushed = mt->totalOut;
    fp.currentJobID = mt->jobsCreated;
    unsigned const last = mt->jobsCreated + (mt->jobPending ? 1 : 0);
    for (unsigned id = mt->jobsFlushed; id != last; ++id) {
        CompressionJob& job = jobAt(mt, id);
        pthread_mutex_lock(&job.mutex);
        size_t const cSize = isError(job.outputSize) ? 0 : job.outputSize;
        size_t const done = job.inputDone;
        size_t const size = job.src.size;
        pthread_mutex_unlock(&job.mutex);
        fp.ingested += size;
        fp.consumed += done;
        fp.produced += cSize;
        fp.flushed += job.copiedOut;
        if (done < size) fp.nbActiveWorkers++;  // a job is active while it has input left to compress
    }
    return fp;
}

size_t mtToFlushNow(MtContext* mt) noexcept {
    if (mt->jobsFlushed == mt->jobsCreated) return 0;
    CompressionJob& job = jobAt(mt, mt->jobsFlushed);
    pthread_mutex_lock(&job.mutex);
    size_t const cSize = job.outputSize;
    pthread_mutex_unlock(&job.mutex);
    if (isError(cSize) || cSize < job.copiedOut) return 0;
    return cSize - job.copiedOut;
}

// ------------------------------------------------------------------ stream glue

size_t mtStreamBegin(VORN_CCtx* cctx, const VORN_RequestedParams* params, uint64_t pledgedSrcSize) noexcept {
    unsigned const nbWorkers = unsigned(params->nbWorkers);
    MtContext* mt = static_cast<MtContext*>(cctx->mtContext);
    if (mt == nullptr) {
        mt = mtCreate(nbWorkers);
        VORN_RETURN_ERROR_IF(mt == nullptr, errOutOfMemory);
        cctx->mtContext = mt;
    } else if (mt->nbWorkers != nbWorkers) {
        VORN_FORWARD_IF_ERROR(mtResize(mt, nbWorkers));
    }
    VORN_FORWARD_IF_ERROR(mtFrameStart(mt, params, cctx->usedCDict, pledgedSrcSize));
    cctx->applied = *params;
    cctx->applied.nbWorkers = int(nbWorkers);
    cctx->streamState = streamLoad;
    return 0;
}

size_t mtStreamCompress(VORN_CCtx* cctx, VORN_OutputRange* output, VORN_InputRange* input,
                        VORN_EndDirective directive) noexcept {
    MtContext* const mt = static_cast<MtContext*>(cctx->mtContext);
    if (cctx->paramsChanged) {
        mtUpdateParams(mt, &cctx->requested);
        cctx->paramsChanged = 0;
    }
    for (;;) {
        size_t const r = mtCompressStep(mt, output, input, directive);
        if (isError(r) || (directive == directiveEnd && r == 0)) resetCStream(cctx);
        if (isError(r)) return r;
        if (directive == directiveContinue || r == 0 || output->pos == output->size) return r;
    }
}

void mtStreamFree(VORN_CCtx* cctx) noexcept {
    mtFree(static_cast<MtContext*>(cctx->mtContext));
    cctx->mtContext = nullptr;
}

}  // namespace vorn
