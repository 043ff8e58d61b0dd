/*
 * Tests the worker pool's decisions about threads: when to add, wake, park and retire workers, and
 * which worker runs a job. Jobs are held on gates to look blocked to the kernel, or in a yielding
 * loop to look busy, and the tests then read the pool's thread and idle counts. Each test adjusts
 * the limits so that only the mechanism it is about can explain the result. Two cases that need
 * thread starts to fail run in a separate probe process.
 */
#include "platform/dispatch/internal/WorkerPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/NoDestructor.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/tests/BurnProcessorTime.h"
#include "platform/dispatch/tests/ParkedWorkers.h"
#include "platform/dispatch/tests/PinnedToOneCore.h"
#include "testing/ChildProcess.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace platform::dispatch {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
using testing::burnProcessorTime;
using testing::parkWorkers;
using testing::PinnedToOneCore;

// Short times make growth and retirement visible within a test, and the wide gap between a soft
// limit of 2 and a hard limit of 64 leaves room to see the pool grow.
WorkerPool::Limits smallPool() {
    WorkerPool::Limits limits;
    limits.softLimit = 2;
    limits.hardLimit = 64;
    limits.idleTimeout = 50ms;
    limits.stallInterval = 1ms;
    return limits;
}

TEST(WorkerPoolTest, GrowsBeyondItsSoftLimitWhenEveryWorkerIsBlocked) {
    WorkerPool pool(smallPool());
    constexpr int kBlocked = 16;
    EventCounter started;
    Gate gate;
    for (int i = 0; i < kBlocked; ++i) {
        pool.submit([&] {
            started.Bump();
            gate.WaitOpen();
        });
    }
    // Every job holds its worker until the gate opens, so 16 started jobs need 16 threads at once,
    // far above the soft limit of 2.
    EXPECT_TRUE(started.WaitForAtLeast(kBlocked));
    EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kBlocked));
    gate.Open();
}

TEST(WorkerPoolTest, StopsGrowingAtItsHardLimit) {
    WorkerPool::Limits limits = smallPool();
    limits.hardLimit = 4;
    WorkerPool pool(limits);
    EventCounter started;
    Gate gate;
    for (int i = 0; i < 8; ++i) {
        pool.submit([&] {
            started.Bump();
            gate.WaitOpen();
        });
    }
    EXPECT_TRUE(started.WaitForAtLeast(4));
    Settle();
    // The other four jobs stay queued although every worker is blocked; they start only once the
    // gate frees the four threads.
    EXPECT_EQ(started.Count(), 4);
    EXPECT_EQ(pool.threadCount(), 4u);
    gate.Open();
    EXPECT_TRUE(started.WaitForAtLeast(8));
}

TEST(WorkerPoolTest, ShrinksWhenIdleAndGrowsAgain) {
    WorkerPool pool(smallPool());
    EventCounter done;
    for (int i = 0; i < 8; ++i)
        pool.submit([&] { done.Bump(); });
    ASSERT_TRUE(done.WaitForAtLeast(8));
    // Reaching zero shows that no worker is kept in reserve, so the submit below has to start a
    // fresh thread.
    EXPECT_TRUE(Eventually([&] { return pool.threadCount() == 0; }));
    pool.submit([&] { done.Bump(); });
    EXPECT_TRUE(done.WaitForAtLeast(9));
}

TEST(WorkerPoolTest, WorkersThatSpinForMoreWorkParkWhenNoneComes) {
    WorkerPool::Limits limits = smallPool();
    limits.spinTime = 2ms;
    // Much longer than the wait below, so the workers park instead of retiring. If they retired,
    // both counts would drop to 0 and match without anything having parked.
    limits.idleTimeout = 10s;
    WorkerPool pool(limits);
    EventCounter done;
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 4; ++i)
            pool.submit([&] { done.Bump(); });
        // The counter runs on across rounds, so the targets are 4, 8 and 12.
        ASSERT_TRUE(done.WaitForAtLeast(4 * round));
        EXPECT_TRUE(Eventually([&] { return pool.idleCount() == pool.threadCount(); }));
    }
}

TEST(WorkerPoolTest, RetiredWorkersLeaveNoThreadToJoinAtExit) {
    // Like the shared pool, this one is never destroyed; ThreadSanitizer reports a retired
    // worker whose thread no one joined when the process exits.
    static platform::base::NoDestructor<WorkerPool> pool(smallPool());
    EventCounter done;
    for (int i = 0; i < 8; ++i)
        pool->submit([&] { done.Bump(); });
    ASSERT_TRUE(done.WaitForAtLeast(8));
    EXPECT_TRUE(Eventually([&] { return pool->threadCount() == 0; }));
}

TEST(WorkerPoolTest, DestructionRunsWhatWasSubmitted) {
    EventCounter done;
    {
        WorkerPool pool(smallPool());
        for (int i = 0; i < 100; ++i)
            pool.submit([&] { done.Bump(); });
    }
    // Read without waiting: the destructor returns only after the queued jobs have run. The
    // counter lives outside the block because those jobs still use it.
    EXPECT_EQ(done.Count(), 100);
}

TEST(WorkerPoolTest, AJobSubmittedFromAJobRunsOnItsThreadAfterIt) {
    WorkerPool::Limits limits = smallPool();
    limits.spinTime = 0us;      // no spinning worker to take it instead
    limits.handOffDelay = 10s;  // nor the monitor, on a slow machine
    WorkerPool pool(limits);
    // Idle workers to wake exist, yet the follow-up waits for the thread that made it runnable.
    ASSERT_TRUE(parkWorkers(pool, 2));
    std::atomic<bool> firstReturned{false};
    std::thread::id first;
    std::thread::id second;
    EventCounter done;
    pool.submit([&] {
        first = std::this_thread::get_id();
        pool.submit([&] {
            second = std::this_thread::get_id();
            EXPECT_TRUE(firstReturned.load());
            done.Bump();
        });
        // The last step of the outer job. Had another worker taken the inner job early, it could
        // have found this still false.
        firstReturned = true;
    });
    ASSERT_TRUE(done.WaitForAtLeast(1));
    EXPECT_EQ(first, second);
}

TEST(WorkerPoolTest, KeptWorkGoesToAnotherWorkerWhenItsWorkerBlocks) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*block)(Gate& done, Group& group);
    };
    // In a group wait the pool hands it on at once; in any other wait, after the hand-off delay.
    const Case cases[] = {
        {"group wait", [](Gate&, Group& group) { group.wait(); }},
        {"foreign wait", [](Gate& done, Group&) { EXPECT_TRUE(done.WaitOpen()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate followUpRan;
        Group group;
        EventCounter finished;
        WorkerPool::Limits limits = smallPool();
        limits.spinTime = 0us;
        WorkerPool pool(limits);  // goes first, once its jobs have run
        pool.submit([&] {
            // Entered before the follow-up is submitted, so the group wait has something to wait
            // for until the follow-up leaves.
            group.enter();
            pool.submit([&] {
                followUpRan.Open();
                group.leave();
            });
            // Blocks until the follow-up has run. That job was kept for this very thread, so the
            // wait can end only if another worker takes it over.
            c.block(followUpRan, group);
            finished.Bump();
        });
        EXPECT_TRUE(finished.WaitForAtLeast(1));
    }
}

TEST(WorkerPoolTest, AFailedThreadStartKeepsTheJobForAnExistingWorker) {
    auto probe = ChildProcess::Start(POOL_PROBE_PATH, {POOL_PROBE_PATH, "start-fails"});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->WaitForExit(), 0) << probe->Output() << probe->Errors();
    // All four jobs ran on a single thread, so none was lost when a further thread could not be
    // started.
    EXPECT_THAT(probe->Output(), ::testing::HasSubstr("ran 4 on 1 thread(s)"));
}

TEST(WorkerPoolTest, APoolThatCannotStartAnyThreadEndsTheProcessWithAMessage) {
    auto probe = ChildProcess::Start(POOL_PROBE_PATH, {POOL_PROBE_PATH, "no-worker"});
    ASSERT_TRUE(probe);
    // 128 plus the signal number is the usual way to report death by a signal; with SIGABRT being
    // 6 on Linux, this is 134.
    EXPECT_EQ(probe->WaitForExit(), 128 + SIGABRT) << probe->Output();
    EXPECT_THAT(probe->Errors(), ::testing::HasSubstr("dispatch: fatal: cannot start a worker thread"));
    // The process has to end inside the submit, before the probe reports it as done.
    EXPECT_THAT(probe->Output(), ::testing::Not(::testing::HasSubstr("submitted")));
}

// Keeps a worker busy without blocking it in the kernel, so the pool adds no worker for it.
class BusyJob {
public:
    void run() {
        started_.Bump();
        // Yielding keeps the thread runnable. Waiting on a gate would make it look blocked, and
        // the pool could then add a worker and upset the counts.
        while (!released_.load())
            std::this_thread::yield();
    }
    bool waitStarted() { return started_.WaitForAtLeast(1); }
    void release() { released_ = true; }

private:
    EventCounter started_;
    std::atomic<bool> released_{false};
};

// Workers park as soon as they run out of work and stay parked for the whole test, so the idle
// count changes only when a worker is woken or parks again.
WorkerPool::Limits neverSpinning() {
    WorkerPool::Limits limits = smallPool();
    limits.spinTime = 0us;
    limits.idleTimeout = 10min;
    return limits;
}

TEST(WorkerPoolTest, AJobFromOutsideWakesAParkedWorkerOnlyWhenJobsOutnumberTheAwakeOnes) {
    WorkerPool pool(neverSpinning());
    ASSERT_TRUE(parkWorkers(pool, 2));
    BusyJob busy;
    pool.submit([&] { busy.run(); });
    ASSERT_TRUE(busy.waitStarted());
    // Of the two parked workers, one was woken for the busy job and the other is still parked.
    ASSERT_EQ(pool.idleCount(), 1u);

    // Held, so that a woken worker stays awake in one.
    Gate jobsHold;
    EventCounter ran;
    auto held = [&] {
        jobsHold.WaitOpen();
        ran.Bump();
    };
    pool.submit(held);
    EXPECT_EQ(pool.idleCount(), 1u) << "one job and one awake worker: no one was woken";
    pool.submit(held);
    // Checked right after the submit with no wait, so the woken worker must stop counting as idle
    // within the submit itself.
    EXPECT_EQ(pool.idleCount(), 0u) << "two jobs outnumber the awake worker";
    jobsHold.Open();
    EXPECT_TRUE(ran.WaitForAtLeast(1));  // the woken worker runs one while the busy one is busy
    busy.release();
    EXPECT_TRUE(ran.WaitForAtLeast(2));
}

TEST(WorkerPoolTest, AJobWaitingForOneTakenWithItInOneLookStillGetsIt) {
    WorkerPool::Limits limits = neverSpinning();
    // With a single worker, which stays runnable while busy, both jobs below pile up behind it.
    limits.softLimit = 1;
    WorkerPool pool(limits);
    BusyJob busy;
    pool.submit([&] { busy.run(); });
    ASSERT_TRUE(busy.waitStarted());
    // Both wait for the one worker, which takes them together once it is free; the first then
    // waits for the second.
    Gate secondRan;
    EventCounter done;
    pool.submit([&] {
        // The second job must not be stuck behind this one in the batch its worker took, or this
        // wait would run out; another worker has to be able to get at it.
        EXPECT_TRUE(secondRan.WaitOpen());
        done.Bump();
    });
    pool.submit([&] {
        secondRan.Open();
        done.Bump();
    });
    busy.release();
    EXPECT_TRUE(done.WaitForAtLeast(2));
}

TEST(WorkerPoolTest, NoWorkerSpinsWhileTheProcessorsAreContended) {
    EventCounter done;
    std::atomic<int> looks{0};
    WorkerPool::Limits limits = neverSpinning();
    // A worker that did spin would do so for an hour and not count as idle in time, so reaching
    // full idleness below shows that none spun.
    limits.spinTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(1));
    limits.runnableThreads = [&] {
        ++looks;
        // Far more runnable threads than a machine has processors, so the pool finds them
        // contended at each look.
        return std::optional<unsigned>(100000);
    };
    WorkerPool pool(limits);
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 4; ++i)
            pool.submit([&] { done.Bump(); });
        ASSERT_TRUE(done.WaitForAtLeast(4 * round));
        EXPECT_TRUE(Eventually([&] { return pool.idleCount() == pool.threadCount(); }));
    }
    EXPECT_GE(looks.load(), 1) << "the machine's runnable threads are looked at before a spin";
}

// 48 jobs of 3 ms each need about 144 ms on the one core, so workers often have work yet make no
// progress. Were they mistaken for blocked ones, the pool would keep adding threads.
TEST(WorkerPoolTest, WorkersWaitingForTheProcessorAreNotTakenForBlockedOnes) {
    // Set before the pool exists, because on Linux a new thread inherits the processor affinity of
    // the thread that starts it.
    PinnedToOneCore pin;
    ASSERT_TRUE(pin.pinned());
    WorkerPool::Limits limits = smallPool();
    // Set high so that it cannot be what keeps the thread count down.
    limits.hardLimit = 256;
    WorkerPool pool(limits);
    constexpr int kJobs = 48;
    std::atomic<std::size_t> most{0};
    EventCounter done;
    for (int i = 0; i < kJobs; ++i) {
        pool.submit([&] {
            burnProcessorTime(3ms);
            std::size_t now = pool.threadCount();
            std::size_t seen = most.load();
            // Keeps the highest count seen by any job. A failed exchange reloads the current
            // maximum, and the loop ends once that is at least as large.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            done.Bump();
        });
    }
    ASSERT_TRUE(done.WaitForAtLeast(kJobs, 60s));
    // With a soft limit of 2, at most 3 threads: one extra is tolerated, growth with the number of
    // jobs is not.
    EXPECT_LE(most.load(), limits.softLimit + 1);
}

}  // namespace
}  // namespace platform::dispatch
