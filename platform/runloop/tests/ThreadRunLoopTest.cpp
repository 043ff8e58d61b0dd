/*
 * Checks the loop from outside: the order and thread of its items, and which items a stop keeps or
 * drops. The plain locals are written on the loop's thread and read by the test only after a
 * synchronous call or a join.
 */
#include "platform/runloop/ThreadRunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/Sync.h"

namespace platform::runloop {
namespace {

TEST(ThreadRunLoop, ItemsRunInOrderOnTheLoopsOwnThread) {
    ThreadRunLoop loop("notifications");
    EXPECT_EQ(loop.queue()->label(), "notifications");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        loop.queue()->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    ASSERT_FALSE(dispatch::syncOn(*loop.queue(), [] {}));
    EXPECT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    for (const auto& id : threads) {
        EXPECT_EQ(id, loop.threadId());
    }
    EXPECT_NE(loop.threadId(), std::this_thread::get_id());
}

TEST(ThreadRunLoop, StopRunsWhatWasQueuedAndDropsTheRest) {
    auto loop = std::make_unique<ThreadRunLoop>("loop");
    std::promise<void> release;
    auto released = release.get_future().share();
    int ran = 0;
    // Holds back the increment until the release, so it is still queued when stop() comes. The
    // item queued after the stop is dropped, which leaves 1 and not 101.
    loop->queue()->async([released] { released.wait(); });
    loop->queue()->async([&] { ++ran; });
    loop->stop();
    loop->queue()->async([&] { ran += 100; });
    release.set_value();
    loop.reset();  // joins
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace platform::runloop
