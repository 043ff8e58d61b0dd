/*
 * Checks the queue's promises on the default executor: order, no overlapping handler calls, and
 * values added from inside the handler.
 */
#include "src/lib/lumoLocalConfig/TaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "testing/Eventually.h"

namespace {

TEST(TaskQueue, HandsValuesOverInOrderOneAtATime) {
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    telemetry::TaskQueue<int> queue(
        [&](int value) {
            // fetch_add returns the count before the increment, so anything but 0 means another
            // call was still inside the handler.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            {
                std::lock_guard lock(mutex);
                seen.push_back(value);
            }
            running.fetch_sub(1);
        },
        nullptr);
    for (int i = 0; i < 500; ++i)
        queue.AddTask(i);
    ASSERT_TRUE(zv::testing::Eventually([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 500;
    }));
    std::vector<int> expected;
    for (int i = 0; i < 500; ++i)
        expected.push_back(i);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(overlapped);
}

TEST(TaskQueue, AHandlerMayAddValuesItself) {
    std::atomic<int> last{-1};
    std::unique_ptr<telemetry::TaskQueue<int>> queue;
    // The handler reaches the queue through this variable, so it is declared beforehand and
    // assigned before the first AddTask.
    queue = std::make_unique<telemetry::TaskQueue<int>>(
        [&](int value) {
            last = value;
            // Starting from 0, each call adds the next value until 20 adds none, which ends the
            // chain after 21 calls.
            if (value < 20)
                queue->AddTask(value + 1);
        },
        nullptr);
    queue->AddTask(0);
    EXPECT_TRUE(zv::testing::Eventually([&] { return last == 20; }));
}

}  // namespace
