/*
 * Checks that the telemetry executor is the process-wide default one and that work submitted to it
 * really runs.
 */
#include "src/lib/tlmTask/TlmTask.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "sarvik/task/WorkTask.h"

namespace telemetry {
namespace {

TEST(TlmTask, TheDefaultExecutorIsSharedAndRunsWork) {
    const auto executor = TlmTask::GetExecutor();
    ASSERT_NE(executor, nullptr);
    EXPECT_EQ(executor, TlmTask::GetExecutor());
    EXPECT_EQ(executor, sarvik::task::GetDefaultExecutor());

    std::mutex mutex;
    std::condition_variable done;
    int sum = 0;
    auto task = sarvik::task::CreateWorkTask<void(int)>(executor, [&](int value) {
        std::lock_guard lock(mutex);
        sum += value;
        done.notify_all();
    });
    task.Submit(20);
    task.Submit(22);
    std::unique_lock lock(mutex);
    // Only both submissions together make 42, in whichever order they run. The predicate also
    // covers work that finished before the wait began.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return sum == 42; }));
}

}  // namespace
}  // namespace telemetry
