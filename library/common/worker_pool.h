// worker_pool.h - a fixed set of POSIX threads running jobs (a function and one argument) from a bounded queue.
//
// The pool makes no promise about the order in which queued jobs finish; callers
// synchronise on their own job records. WorkerPool_add blocks while the queue is
// full (that is how producers are throttled); WorkerPool_tryAdd never blocks.
// With a queue size of 0 a push waits for an idle thread and hands the job over
// directly. Jobs run outside the pool's mutex, so they may take any other lock.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace vorn {

using WorkerJobFunction = void (*)(void* argument);

struct WorkerJob {
    WorkerJobFunction function;
    void* argument;
};

struct WorkerPool {
    pthread_t* threads;          // threadsStarted handles
    size_t threadsStarted;       // threads created
    size_t threadsAllowed;       // threads allowed to run jobs (<= threadsStarted)
    WorkerJob* queue;            // circular, slotCount slots
    size_t takeSlot;             // next slot to take
    size_t fillSlot;             // next slot to fill
    size_t slotCount;            // requested queue size + 1
    size_t busyCount;            // threads running a job
    int nothingWaiting;          // 1 when no job is waiting in the queue
    pthread_mutex_t mutex;       // guards every field above and `stopping`
    pthread_cond_t producerCond; // a slot freed or a thread became idle
    pthread_cond_t workerCond;   // a job was queued, the limit changed, or the pool shuts down
    int stopping;                // set once, when the pool is freed
    // Which of the synchronisation objects were initialised (for partial teardown).
    bool mutexReady, producerReady, workerReady;
};

// A pool of threadCount threads with room for queueSize waiting jobs, or null when
// threadCount is 0 or anything (memory, mutex, condition, thread) cannot be made.
WorkerPool* WorkerPool_create(size_t threadCount, size_t queueSize) noexcept;

// Queues a job, blocking while the queue is full. Once the pool is stopping the job is dropped.
void WorkerPool_add(WorkerPool* pool, WorkerJobFunction function, void* argument) noexcept;

// Queues a job without ever blocking: 0 when the queue is full (nothing queued), else 1
// (the job is queued, or dropped when the pool is stopping).
int WorkerPool_tryAdd(WorkerPool* pool, WorkerJobFunction function, void* argument) noexcept;

// Sets the number of threads allowed to run jobs, starting new threads when needed.
// Returns 0, or 1 when threadCount is 0, memory runs out, or a thread cannot be started
// (the pool then keeps running with the threads it has).
int WorkerPool_resize(WorkerPool* pool, size_t threadCount) noexcept;

// Stops the pool: running jobs finish, queued jobs are discarded, threads are joined,
// everything is released. Null does nothing.
void WorkerPool_free(WorkerPool* pool) noexcept;

}  // namespace vorn
