/*
 * Checks waiting on dispatch sources, where one Start allows one callback and an event that comes
 * in between is kept for the next Start. Pipes supply descriptors to wait on, and data sources are
 * fired by hand with `merge`. Bytes written to the pipes are never read, so a descriptor stays
 * readable and the number of callbacks depends on the Starts alone.
 */
#include "sarvik/task/WaitTask.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/DescriptorSource.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/EventCounter.h"
#include "testing/Pipe.h"
#include "testing/Settle.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;
using platform::dispatch::DataSource;
using platform::dispatch::DescriptorSource;

class WaitTaskTest : public ::testing::Test {
protected:
    std::shared_ptr<TaskExecutor> executor =
        CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("waits"));
    EventCounter calls;

    // The source must deliver on the executor's own wait queue, the same one the data sources
    // below are made with.
    std::shared_ptr<DescriptorSource> readSource(int fd) {
        return DescriptorSource::createRead(fd, executor->GetWaitTaskDispatchQueue());
    }
};

TEST_F(WaitTaskTest, OneStartDeliversOneCallbackAndTheNextStartThePendingEvent) {
    Pipe pipe;
    WaitTask task = CreateWaitTask(executor, readSource(pipe.read.get()), [&] { calls.Bump(); });
    task.Start();
    ASSERT_EQ(::write(pipe.write.get(), "a", 1), 1);
    ASSERT_TRUE(calls.WaitForAtLeast(1));
    ASSERT_EQ(::write(pipe.write.get(), "b", 1), 1);  // nothing read: still readable
    Settle();
    EXPECT_EQ(calls.Count(), 1);
    // No further write is needed: the unread bytes make this Start deliver at once.
    task.Start();
    EXPECT_TRUE(calls.WaitForAtLeast(2));
}

TEST_F(WaitTaskTest, StartFromTheOwnCallbackRearmsAfterItReturns) {
    Pipe pipe;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Declared before it is filled, so that the callback can start the task through this variable.
    WaitTask task;
    task = CreateWaitTask(executor, readSource(pipe.read.get()), [&] {
        // The old value is non-zero when another callback is still inside, which is an overlap.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        calls.Bump();
        // Calls 1 to 4 start the task again and the fifth does not, so one unread byte yields
        // exactly five calls.
        if (calls.Count() < 5)
            task.Start();
        // Keeps the callback inside for 2 ms after Start, time in which a task rearmed too early
        // would enter it again.
        std::this_thread::sleep_for(2ms);
        inside.fetch_sub(1);
    });
    task.Start();
    ASSERT_EQ(::write(pipe.write.get(), "a", 1), 1);
    ASSERT_TRUE(calls.WaitForAtLeast(5));
    Settle();
    EXPECT_EQ(calls.Count(), 5);
    EXPECT_FALSE(overlapped);
}

TEST_F(WaitTaskTest, MovingOntoALiveTaskClosesItsSourceFirst) {
    auto first = DataSource::createOr(executor->GetWaitTaskDispatchQueue());
    auto second = DataSource::createOr(executor->GetWaitTaskDispatchQueue());
    EventCounter firstCalls;
    WaitTask target = CreateWaitTask(executor, first, [&] { firstCalls.Bump(); });
    target.Start();
    // The assignment has to cancel the old source before it takes the new task. Otherwise the
    // merge into `first` below could still reach the replaced callback.
    target = CreateWaitTask(executor, second, [&] { calls.Bump(); });
    EXPECT_TRUE(first->isCancelled());
    first->merge(1);
    target.Start();
    second->merge(1);
    ASSERT_TRUE(calls.WaitForAtLeast(1));
    EXPECT_EQ(firstCalls.Count(), 0);
}

TEST_F(WaitTaskTest, BoolIsFalseAfterResetAndAfterTheExecutorIsGone) {
    WaitTask reset = CreateWaitTask(executor, DataSource::createOr(executor->GetWaitTaskDispatchQueue()), [] {});
    WaitTask orphan = CreateWaitTask(executor, DataSource::createOr(executor->GetWaitTaskDispatchQueue()), [] {});
    EXPECT_TRUE(reset);
    EXPECT_TRUE(orphan);
    reset.Reset();
    EXPECT_FALSE(reset);
    executor.reset();
    // Never reset itself: the handle turns false because its executor is gone, and Start on it
    // must then do nothing.
    EXPECT_FALSE(orphan);
    orphan.Start();
}

TEST_F(WaitTaskTest, NoSourceMakesAnEmptyTask) {
    WaitTask task = CreateWaitTask(executor, nullptr, [] {});
    EXPECT_FALSE(task);
}

TEST_F(WaitTaskTest, ResetCancelsTheSourceBeforeReturning) {
    // The owner closes the descriptor right after Reset; the source must have left the reactor.
    for (int round = 0; round < 20; ++round) {
        Pipe pipe;
        auto source = readSource(pipe.read.get());
        WaitTask task = CreateWaitTask(executor, source, [&] { calls.Bump(); });
        task.Start();
        task.Reset();
        EXPECT_TRUE(source->isCancelled());
        pipe.read.reset();
        // The new pipe gets the lowest free descriptor numbers, so it can take the one just
        // closed. A source still registered under that number would see the byte written here and
        // raise `calls`; twenty rounds give such a race more chances.
        Pipe reused;
        ASSERT_EQ(::write(reused.write.get(), "a", 1), 1);
    }
    Settle();
    EXPECT_EQ(calls.Count(), 0);
}

}  // namespace
}  // namespace sarvik::task
