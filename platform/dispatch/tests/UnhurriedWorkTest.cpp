// Unhurried work (completions and the like) on the pool and its queues: it runs on a quiet pool
// as any other work, on a worker that comes by anyway while the pool is busy, on a runner of its
// own when no worker comes by, also while the pool never runs out of ordinary work; on a serial
// queue it keeps the queue's order, and an ordinary item behind it does not wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/internal/SerialQueue.h"
#include "platform/dispatch/internal/WorkerPool.h"
#include "platform/dispatch/tests/ParkedWorkers.h"
#include "testing/EventCounter.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace platform::dispatch {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;

constexpr std::chrono::hours kNever{24};

// A pool whose monitor never gives unhurried work a runner of its own nor hands a held-up
// worker's jobs to another (a worker the kernel keeps off its processor on a busy machine is
// held up), and whose idle workers neither spin nor leave: only a worker that comes by, or a
// quiet pool, runs it.
WorkerPool::Limits unhurriedWaitsForAWorker() {
    WorkerPool::Limits limits;
    limits.softLimit = 2;
    limits.hardLimit = 8;
    limits.spinTime = 0us;
    limits.handOffDelay = kNever;
    limits.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(kNever);
    limits.unhurriedDelay = kNever;
    return limits;
}

TEST(UnhurriedWorkTest, OnAQuietPoolItRunsAsAnyOtherWork) {
    EventCounter ran;
    WorkerPool pool(unhurriedWaitsForAWorker());
    pool.submit([&] { ran.Bump(); }, Urgency::Unhurried);
    EXPECT_TRUE(ran.WaitForAtLeast(1));
}

TEST(UnhurriedWorkTest, WhileAWorkerIsBusyItWaitsForThatWorkerInsteadOfWakingAnother) {
    Gate hold;
    EventCounter holding;
    std::atomic<bool> busyReturned{false};
    std::thread::id busyThread;
    std::vector<std::thread::id> ranOn(3);
    std::atomic<int> ranAfterTheBusyJob{0};
    EventCounter ran;
    WorkerPool pool(unhurriedWaitsForAWorker());
    // Two workers exist and one is parked: ordinary jobs that outnumbered the busy one would
    // wake it.
    ASSERT_TRUE(testing::parkWorkers(pool, 2));

    pool.submit([&] {
        busyThread = std::this_thread::get_id();
        holding.Bump();
        hold.WaitOpen(kNever);
        busyReturned = true;
    });
    ASSERT_TRUE(holding.WaitForAtLeast(1));
    for (auto& thread : ranOn) {
        pool.submit(
            [&] {
                thread = std::this_thread::get_id();
                if (busyReturned)
                    ++ranAfterTheBusyJob;
                ran.Bump();
            },
            Urgency::Unhurried);
    }
    Settle();
    EXPECT_EQ(ran.Count(), 0) << "no worker was woken for them";
    hold.Open();
    ASSERT_TRUE(ran.WaitForAtLeast(3));
    EXPECT_EQ(ranAfterTheBusyJob.load(), 3);
    for (const auto& thread : ranOn)
        EXPECT_EQ(thread, busyThread);
}

TEST(UnhurriedWorkTest, WhenNoWorkerComesByItGetsARunnerOfItsOwn) {
    Gate hold;
    EventCounter holding;
    EventCounter ran;
    WorkerPool::Limits limits = unhurriedWaitsForAWorker();
    limits.unhurriedDelay = 1ms;
    WorkerPool pool(limits);
    pool.submit([&] {
        holding.Bump();
        hold.WaitOpen(kNever);
    });
    ASSERT_TRUE(holding.WaitForAtLeast(1));
    pool.submit([&] { ran.Bump(); }, Urgency::Unhurried);
    // The only awake worker is held until the unhurried job has run.
    EXPECT_TRUE(ran.WaitForAtLeast(1));
    hold.Open();
}

TEST(UnhurriedWorkTest, APoolThatNeverRunsOutOfOrdinaryWorkStillRunsIt) {
    std::atomic<bool> stop{false};
    EventCounter chainEnded;
    EventCounter ran;
    std::function<void()> link;
    WorkerPool::Limits limits = unhurriedWaitsForAWorker();
    limits.softLimit = 1;
    limits.hardLimit = 1;
    limits.unhurriedDelay = 1ms;
    WorkerPool pool(limits);
    // The one worker always has its next ordinary job, made by the one it runs, until the
    // unhurried job ran.
    link = [&] {
        if (stop) {
            chainEnded.Bump();
            return;
        }
        pool.submit(link);
    };
    pool.submit(link);
    pool.submit([&] { ran.Bump(); }, Urgency::Unhurried);
    EXPECT_TRUE(ran.WaitForAtLeast(1));
    stop = true;
    ASSERT_TRUE(chainEnded.WaitForAtLeast(1));
}

TEST(UnhurriedWorkTest, DestroyingThePoolRunsItFirst) {
    EventCounter ran;
    Gate hold;
    {
        WorkerPool pool(unhurriedWaitsForAWorker());
        EventCounter holding;
        pool.submit([&] {
            holding.Bump();
            hold.WaitOpen(kNever);
        });
        ASSERT_TRUE(holding.WaitForAtLeast(1));
        for (int i = 0; i < 5; ++i)
            pool.submit([&] { ran.Bump(); }, Urgency::Unhurried);
        hold.Open();
    }
    EXPECT_EQ(ran.Count(), 5);
}

// A serial queue over a pool of its own, whose one awake worker is held: unhurried items wait
// for it, ordinary ones do not.
class SerialQueueUrgency : public ::testing::Test {
protected:
    void SetUp() override {
        pool_.submit([this] {
            holding_.Bump();
            hold_.WaitOpen(kNever);
        });
        ASSERT_TRUE(holding_.WaitForAtLeast(1));
    }
    void TearDown() override { hold_.Open(); }

    Gate hold_;
    EventCounter holding_;
    WorkerPool pool_{unhurriedWaitsForAWorker()};
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("urgency", pool_);
};

TEST_F(SerialQueueUrgency, AnOrdinaryItemBehindUnhurriedOnesRunsThemAllInOrderAtOnce) {
    std::vector<int> order;
    EventCounter ran;
    for (int i = 0; i < 3; ++i) {
        queue_->async(
            [&, i] {
                order.push_back(i);
                ran.Bump();
            },
            Urgency::Unhurried);
    }
    queue_->async([&] {
        order.push_back(3);
        ran.Bump();
    });
    EXPECT_TRUE(ran.WaitForAtLeast(4));  // while the pool's one awake worker is held
    hold_.Open();
    ASSERT_TRUE(ran.WaitForAtLeast(4));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(SerialQueueUrgency, ItemsOfBothKindsFromManyThreadsRunOnceEachInTheirOrder) {
    constexpr int kProducers = 4;
    constexpr int kItems = 400;
    std::vector<std::vector<int>> seen(kProducers);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    EventCounter ran;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::mt19937 random(static_cast<unsigned>(p));
            for (int i = 0; i < kItems; ++i) {
                // Mostly unhurried, so that ordinary items often find an unhurried drain due.
                const Urgency urgency = random() % 4 == 0 ? Urgency::Normal : Urgency::Unhurried;
                queue_->async(
                    [&, p, i] {
                        if (inside.fetch_add(1) != 0)
                            overlapped = true;
                        seen[p].push_back(i);
                        inside.fetch_sub(1);
                        ran.Bump();
                    },
                    urgency);
            }
            // The last item of each producer is ordinary, so nothing waits for the held worker.
            queue_->async([&] { ran.Bump(); });
        });
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_TRUE(ran.WaitForAtLeast(kProducers * (kItems + 1)));  // while the worker is held
    hold_.Open();
    ASSERT_TRUE(ran.WaitForAtLeast(kProducers * (kItems + 1)));
    EXPECT_FALSE(overlapped);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kItems)) << "producer " << p;
        for (int i = 0; i < kItems; ++i)
            ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
    EXPECT_EQ(ran.Count(), kProducers * (kItems + 1));
}

}  // namespace
}  // namespace platform::dispatch
