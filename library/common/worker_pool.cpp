// worker_pool.cpp - the worker thread pool: bounded circular job queue, blocking and non-blocking pushes, resize.
//
// One mutex guards the whole record. Producers wait only on producerCond, workers
// only on workerCond. A queue of slotCount = queueSize + 1 slots is full when the
// slot after fillSlot is takeSlot; a queue of one slot (queue size 0) holds no
// waiting job at all: it counts as full whenever a job is waiting or every allowed
// thread is busy, so a push only succeeds when an idle thread will take the job
// at once. That is why a worker finishing a job signals producerCond when the
// queue size is 0: an idle thread is what such a producer waits for.
#include "common/worker_pool.h"

#include <cstdlib>
#include <cstring>

namespace vorn {

namespace {

bool queueFull(const WorkerPool* pool) noexcept {
    if (pool->slotCount > 1) return (pool->fillSlot + 1) % pool->slotCount == pool->takeSlot;
    // After a resize down more threads than allowed may still be busy: count that as full too.
    return !pool->nothingWaiting || pool->busyCount >= pool->threadsAllowed;
}

// Stores the job; the caller holds the mutex and has checked that the queue is not full.
void queueJob(WorkerPool* pool, WorkerJobFunction function, void* argument) noexcept {
    if (pool->stopping) return;  // a pool being freed runs nothing new
    pool->nothingWaiting = 0;
    pool->queue[pool->fillSlot] = WorkerJob{function, argument};
    pool->fillSlot = (pool->fillSlot + 1) % pool->slotCount;
    pthread_cond_signal(&pool->workerCond);
}

void* workerMain(void* argument) noexcept {
    WorkerPool* const pool = static_cast<WorkerPool*>(argument);
    pthread_mutex_lock(&pool->mutex);
    for (;;) {
        while (!pool->stopping && (pool->nothingWaiting || pool->busyCount >= pool->threadsAllowed))
            pthread_cond_wait(&pool->workerCond, &pool->mutex);
        if (pool->stopping) break;  // queued jobs are discarded
        WorkerJob const job = pool->queue[pool->takeSlot];
        pool->takeSlot = (pool->takeSlot + 1) % pool->slotCount;
        pool->busyCount++;
        pool->nothingWaiting = pool->takeSlot == pool->fillSlot;
        pthread_cond_signal(&pool->producerCond);
        pthread_mutex_unlock(&pool->mutex);

        job.function(job.argument);

        pthread_mutex_lock(&pool->mutex);
        pool->busyCount--;
        if (pool->slotCount == 1) pthread_cond_signal(&pool->producerCond);
    }
    pthread_mutex_unlock(&pool->mutex);
    return nullptr;
}

}  // namespace

WorkerPool* WorkerPool_create(size_t threadCount, size_t queueSize) noexcept {
    if (threadCount == 0) return nullptr;
    WorkerPool* const pool = static_cast<WorkerPool*>(std::calloc(1, sizeof(WorkerPool)));
    if (pool == nullptr) return nullptr;
    pool->slotCount = queueSize + 1;
    pool->nothingWaiting = 1;
    pool->queue = static_cast<WorkerJob*>(std::calloc(pool->slotCount, sizeof(WorkerJob)));
    pool->threads = static_cast<pthread_t*>(std::calloc(threadCount, sizeof(pthread_t)));
    pool->mutexReady = pthread_mutex_init(&pool->mutex, nullptr) == 0;
    pool->producerReady = pthread_cond_init(&pool->producerCond, nullptr) == 0;
    pool->workerReady = pthread_cond_init(&pool->workerCond, nullptr) == 0;
    if (pool->queue == nullptr || pool->threads == nullptr || !pool->mutexReady || !pool->producerReady ||
        !pool->workerReady) {
        WorkerPool_free(pool);
        return nullptr;
    }
    pthread_mutex_lock(&pool->mutex);
    for (size_t i = 0; i < threadCount; ++i) {
        if (pthread_create(&pool->threads[i], nullptr, workerMain, pool) != 0) break;
        pool->threadsStarted++;
    }
    pool->threadsAllowed = pool->threadsStarted;
    bool const allStarted = pool->threadsStarted == threadCount;
    pthread_mutex_unlock(&pool->mutex);
    if (!allStarted) {
        WorkerPool_free(pool);
        return nullptr;
    }
    return pool;
}

void WorkerPool_add(WorkerPool* pool, WorkerJobFunction function, void* argument) noexcept {
    pthread_mutex_lock(&pool->mutex);
    while (queueFull(pool) && !pool->stopping) pthread_cond_wait(&pool->producerCond, &pool->mutex);
    queueJob(pool, function, argument);
    pthread_mutex_unlock(&pool->mutex);
}

int WorkerPool_tryAdd(WorkerPool* pool, WorkerJobFunction function, void* argument) noexcept {
    pthread_mutex_lock(&pool->mutex);
    if (queueFull(pool) && !pool->stopping) {
        pthread_mutex_unlock(&pool->mutex);
        return 0;
    }
    queueJob(pool, function, argument);
    pthread_mutex_unlock(&pool->mutex);
    return 1;
}

int WorkerPool_resize(WorkerPool* pool, size_t threadCount) noexcept {
    if (pool == nullptr || threadCount == 0) return 1;
    int result = 0;
    pthread_mutex_lock(&pool->mutex);
    if (threadCount <= pool->threadsStarted) {
        pool->threadsAllowed = threadCount;
    } else {
        pthread_t* const grown = static_cast<pthread_t*>(std::calloc(threadCount, sizeof(pthread_t)));
        if (grown == nullptr) {
            result = 1;
        } else {
            std::memcpy(grown, pool->threads, pool->threadsStarted * sizeof(pthread_t));
            std::free(pool->threads);
            pool->threads = grown;
            while (pool->threadsStarted < threadCount) {
                if (pthread_create(&pool->threads[pool->threadsStarted], nullptr, workerMain, pool) != 0) {
                    result = 1;
                    break;
                }
                pool->threadsStarted++;
            }
            pool->threadsAllowed = pool->threadsStarted;
        }
    }
    pthread_cond_broadcast(&pool->workerCond);  // waiting workers see the new limit
    pthread_mutex_unlock(&pool->mutex);
    return result;
}

void WorkerPool_free(WorkerPool* pool) noexcept {
    if (pool == nullptr) return;
    if (pool->mutexReady) {
        pthread_mutex_lock(&pool->mutex);
        pool->stopping = 1;
        if (pool->producerReady) pthread_cond_broadcast(&pool->producerCond);
        if (pool->workerReady) pthread_cond_broadcast(&pool->workerCond);
        pthread_mutex_unlock(&pool->mutex);
    }
    for (size_t i = 0; i < pool->threadsStarted; ++i) pthread_join(pool->threads[i], nullptr);
    if (pool->workerReady) pthread_cond_destroy(&pool->workerCond);
    if (pool->producerReady) pthread_cond_destroy(&pool->producerCond);
    if (pool->mutexReady) pthread_mutex_destroy(&pool->mutex);
    std::free(pool->queue);
    std::free(pool->threads);
    std::free(pool);
}

}  // namespace vorn
