/*
 * Exercises syncOn from outside a queue and from inside one. Called from the test thread, it has
 * to finish the work on the target queue before returning; called from an item of the same serial
 * queue, it has to return an error and leave the work unrun. Results are std::error_code values,
 * so a false one means success.
 */
#include "platform/dispatch/Sync.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "testing/Eventually.h"

namespace platform::dispatch {
namespace {

TEST(Sync, RunsTheWorkOnTheQueueBeforeReturning) {
    const auto queue = makeSerialQueue("sync");
    bool onQueue = false;
    int value = 0;
    EXPECT_FALSE(syncOn(*queue, [&] {
        onQueue = CurrentQueue::isRunningOn(*queue);
        value = 42;
    }));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(value, 42);
}

TEST(Sync, FromAnItemOfTheSameQueueItAnswersAnErrorInsteadOfWaiting) {
    const auto queue = makeSerialQueue("sync");
    const auto other = makeSerialQueue("sync");  // the same label, another queue
    std::promise<std::pair<std::error_code, std::error_code>> answers;
    bool ranInside = false;
    queue->async([&] {
        // This item occupies the serial queue, so work sent there could start only after the item
        // ends, and waiting for it here would never finish.
        const auto self = syncOn(*queue, [&] { ranInside = true; });
        const auto elsewhere = syncOn(*other, [] {});
        answers.set_value({self, elsewhere});
    });
    auto future = answers.get_future();
    ASSERT_EQ(future.wait_for(zv::testing::kPatience), std::future_status::ready);
    const auto [self, elsewhere] = future.get();
    EXPECT_EQ(self, std::make_error_code(std::errc::resource_deadlock_would_occur));
    EXPECT_FALSE(ranInside);
    EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace platform::dispatch
