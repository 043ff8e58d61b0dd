/*
 * Asks from inside queue items which queues count as running on the current thread. Items pass
 * their answers out through a promise, and the test thread compares them once the future is ready.
 */
#include "platform/dispatch/CurrentQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

#include "platform/dispatch/Queue.h"

namespace platform::dispatch {
namespace {

TEST(CurrentQueue, AnItemKnowsItsQueueAndNoOther) {
    const auto serial = makeSerialQueue("a");
    const auto other = makeSerialQueue("a");  // labels need not be unique
    const auto concurrent = makeConcurrentQueue("c");
    std::promise<std::array<bool, 3>> seen;
    serial->async([&] {
        seen.set_value({CurrentQueue::isRunningOn(*serial), CurrentQueue::isRunningOn(*other),
                        CurrentQueue::isRunningOn(*concurrent)});
    });
    EXPECT_EQ(seen.get_future().get(), (std::array<bool, 3>{true, false, false}));

    std::promise<bool> onConcurrent;
    // The lambda captures nothing, so the promise reaches it through the context pointer.
    concurrent->asyncFunction(&onConcurrent,
                              [](void* context) { static_cast<std::promise<bool>*>(context)->set_value(true); });
    EXPECT_TRUE(onConcurrent.get_future().get());
    // The test thread is inside no item, so even a queue that has just run one is not current
    // here.
    EXPECT_FALSE(CurrentQueue::isRunningOn(*serial));
}

TEST(CurrentQueue, ScopesNestAndEndWithTheirItem) {
    const auto outer = makeSerialQueue("outer");
    const auto inner = makeSerialQueue("inner");
    std::promise<std::array<bool, 3>> seen;
    outer->async([&] {
        bool both = false;
        {
            // The scope opens while outer's item still runs, so both count as current; after the
            // block only outer does.
            CurrentQueue::Scope scope(inner.get());
            both = CurrentQueue::isRunningOn(*inner) && CurrentQueue::isRunningOn(*outer);
        }
        seen.set_value({both, CurrentQueue::isRunningOn(*inner), CurrentQueue::isRunningOn(*outer)});
    });
    EXPECT_EQ(seen.get_future().get(), (std::array<bool, 3>{true, false, true}));
}

}  // namespace
}  // namespace platform::dispatch
