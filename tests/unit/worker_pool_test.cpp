// worker_pool_test - the worker pool: queue bounds for sizes 0 and n, blocking push, shutdown, resize limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/worker_pool.h"

namespace {

using vorn::WorkerPool;
using namespace std::chrono_literals;

// Jobs that hold their thread until the test opens the gate, counting how many
// run at once, how many ran, and the highest concurrency seen.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int permits = 0;        // jobs allowed to finish
    int running = 0;
    int maxRunning = 0;
    int finished = 0;

    void release(int n) {
        std::lock_guard<std::mutex> lk(m);
        permits += n;
        cv.notify_all();
    }
    // Waits (up to 10 s) until pred() holds under the lock.
    template <typename Pred>
    bool await(Pred pred) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, 10s, [&] { return pred(*this); });
    }
    static void job(void* arg) {
        Gate* const g = static_cast<Gate*>(arg);
        std::unique_lock<std::mutex> lk(g->m);
        g->running++;
        if (g->running > g->maxRunning) g->maxRunning = g->running;
        g->cv.notify_all();
        g->cv.wait(lk, [g] { return g->permits > 0; });
        g->permits--;
        g->running--;
        g->finished++;
        g->cv.notify_all();
    }
};

TEST(WorkerPool, ZeroThreadsGiveNoPool) {
    EXPECT_EQ(vorn::WorkerPool_create(0, 4), nullptr);
    vorn::WorkerPool_free(nullptr);  // nothing happens
}

TEST(WorkerPool, QueueSizeZeroAcceptsOnlyWhenAThreadIsIdle) {
    Gate g;
    WorkerPool* const pool = vorn::WorkerPool_create(2, 0);
    ASSERT_NE(pool, nullptr);
    vorn::WorkerPool_add(pool, Gate::job, &g);
    vorn::WorkerPool_add(pool, Gate::job, &g);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 2; }));
    // Both threads busy: a non-blocking push is refused and queues nothing.
    EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 0);

    // A blocking push waits until one of the two jobs ends.
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        vorn::WorkerPool_add(pool, Gate::job, &g);
        pushed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pushed.load());
    g.release(1);
    producer.join();
    EXPECT_TRUE(pushed.load());
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 1 && s.running == 2; }));
    g.release(2);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 3; }));
    // Idle again: a push goes through once the finishing threads are back in the pool.
    bool accepted = false;
    for (int i = 0; i < 1000 && !accepted; ++i) {  // the finishing threads go idle shortly after
        accepted = vorn::WorkerPool_tryAdd(pool, Gate::job, &g) == 1;
        if (!accepted) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(accepted);
    g.release(1);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 4; }));
    EXPECT_EQ(g.maxRunning, 2);
    vorn::WorkerPool_free(pool);
}

TEST(WorkerPool, QueueOfSizeNHoldsNWaitingJobs) {
    for (size_t queueSize : {1u, 3u, 8u}) {
        SCOPED_TRACE(queueSize);
        Gate g;
        WorkerPool* const pool = vorn::WorkerPool_create(2, queueSize);
        ASSERT_NE(pool, nullptr);
        vorn::WorkerPool_add(pool, Gate::job, &g);
        vorn::WorkerPool_add(pool, Gate::job, &g);
        ASSERT_TRUE(g.await([](Gate& s) { return s.running == 2; }));
        for (size_t i = 0; i < queueSize; ++i) EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 1) << i;
        EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 0);
        g.release(int(queueSize) + 2);
        ASSERT_TRUE(g.await([&](Gate& s) { return s.finished == int(queueSize) + 2; }));
        EXPECT_EQ(g.maxRunning, 2);
        vorn::WorkerPool_free(pool);
    }
}

TEST(WorkerPool, EveryJobRunsOnceUnderLoad) {
    std::atomic<int> counts[500] = {};
    WorkerPool* const pool = vorn::WorkerPool_create(4, 2);
    ASSERT_NE(pool, nullptr);
    for (auto& c : counts) vorn::WorkerPool_add(pool, [](void* a) { static_cast<std::atomic<int>*>(a)->fetch_add(1); }, &c);
    // Freeing discards queued jobs, so wait for the queue to drain first: a final
    // job behind the others marks the end of the work (FIFO take order, 4 threads).
    Gate g;
    for (int i = 0; i < 4; ++i) vorn::WorkerPool_add(pool, Gate::job, &g);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 4; }));
    g.release(4);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 4; }));
    vorn::WorkerPool_free(pool);
    for (auto& c : counts) EXPECT_EQ(c.load(), 1);
}

TEST(WorkerPool, FreeWaitsForRunningJobAndDiscardsQueuedOnes) {
    Gate g;
    WorkerPool* const pool = vorn::WorkerPool_create(1, 4);
    ASSERT_NE(pool, nullptr);
    vorn::WorkerPool_add(pool, Gate::job, &g);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 1; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 1);

    std::atomic<bool> freed{false};
    std::thread closer([&] {
        vorn::WorkerPool_free(pool);
        freed = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(freed.load());  // the running job holds the shutdown
    g.release(10);
    closer.join();
    EXPECT_EQ(g.finished, 1);    // the three queued jobs never ran
}

TEST(WorkerPool, FreeingIdlePoolReturns) {
    WorkerPool* const pool = vorn::WorkerPool_create(8, 0);
    ASSERT_NE(pool, nullptr);
    vorn::WorkerPool_free(pool);
}

TEST(WorkerPool, ResizeLimitsAndRestoresConcurrency) {
    Gate g;
    WorkerPool* const pool = vorn::WorkerPool_create(4, 16);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(vorn::WorkerPool_resize(pool, 2), 0);
    for (int i = 0; i < 6; ++i) vorn::WorkerPool_add(pool, Gate::job, &g);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 2; }));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lk(g.m);
        EXPECT_EQ(g.running, 2);  // two threads stay idle although jobs wait
    }
    EXPECT_EQ(vorn::WorkerPool_resize(pool, 4), 0);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 4; }));
    // Growing beyond the threads started starts new ones.
    EXPECT_EQ(vorn::WorkerPool_resize(pool, 6), 0);
    EXPECT_EQ(pool->threadsStarted, 6u);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 6; }));
    EXPECT_EQ(vorn::WorkerPool_resize(pool, 0), 1);  // refused, pool unchanged
    g.release(6);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 6; }));
    EXPECT_EQ(g.maxRunning, 6);
    vorn::WorkerPool_free(pool);
}

TEST(WorkerPool, QueueSizeZeroAfterShrinkWaitsForAllowedThreads) {
    // Four jobs busy, limit lowered to 2: a size-0 queue must not accept work
    // until fewer than two threads are busy.
    Gate g;
    WorkerPool* const pool = vorn::WorkerPool_create(4, 0);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 4; ++i) vorn::WorkerPool_add(pool, Gate::job, &g);
    ASSERT_TRUE(g.await([](Gate& s) { return s.running == 4; }));
    EXPECT_EQ(vorn::WorkerPool_resize(pool, 2), 0);
    EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 0);
    g.release(2);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 2; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(vorn::WorkerPool_tryAdd(pool, Gate::job, &g), 0);  // still two busy = the limit
    g.release(3);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 4; }));
    bool accepted = false;
    for (int i = 0; i < 1000 && !accepted; ++i) {
        accepted = vorn::WorkerPool_tryAdd(pool, Gate::job, &g) == 1;
        if (!accepted) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(g.await([](Gate& s) { return s.finished == 5; }));
    vorn::WorkerPool_free(pool);
}

}  // namespace
