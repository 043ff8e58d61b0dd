/*
 * Checks when submitted calls run, whether they overlap, and how long a work task keeps their
 * arguments. Gates hold calls back until the test has looked at what is pending. Destruction is
 * observed through journal entries, weak pointers and use counts. Reset and Sync both serve as the
 * point after which submitted work must be finished, so a gate has to be opened before either is
 * called.
 */
#include "sarvik/task/WorkTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "sarvik/task/TaskExecutor.h"
#include "testing/EventCounter.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace sarvik::task {
namespace {

using namespace zv::testing;
using namespace std::chrono_literals;

// Records, in one shared log, when a call ran and when its argument was destroyed.
class Journal {
public:
    void Write(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads still
    // write.
    std::vector<std::string> Entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// An argument that reports its own end. A move takes the journal pointer away from the source, so
// however often the task moves the value, one object is left to write "destroyed 3" for id 3.
struct Tracked {
    Tracked(Journal& journal, int id) : journal(&journal), id(id) {}
    Tracked(Tracked&& other) noexcept : journal(std::exchange(other.journal, nullptr)), id(other.id) {}
    ~Tracked() {
        if (journal != nullptr)
            journal->Write("destroyed " + std::to_string(id));
    }
    Journal* journal;
    int id;
};

TEST(WorkTaskTest, ClosingFromOutsideRunsEveryPendingSubmissionAndDestroysEachArgumentAfterItsCall) {
    auto executor = CreateGrandCentralDispatchExecutor(platform::dispatch::makeSerialQueue("work"));
    Journal journal;
    Gate gate;
    auto task = CreateWorkTask<void(Tracked)>(executor, [&](Tracked tracked) {
        gate.WaitOpen();
        journal.Write("ran " + std::to_string(tracked.id));
    });
    // The closed gate keeps the first call from finishing, so all ten submissions are pending
    // together.
    for (int i = 0; i < 10; ++i)
        task.Submit(Tracked(journal, i));
    gate.Open();
    task.Reset();
    // On the serial queue the log must read ran 0, destroyed 0, ran 1, destroyed 1 and so on, 20
    // entries in all: an argument kept until the next call would break the alternation.
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back("ran " + std::to_string(i));
        expected.push_back("destroyed " + std::to_string(i));
    }
    EXPECT_EQ(journal.Entries(), expected);
}

TEST(WorkTaskTest, SharedArgumentLivesUntilTheCallRan) {
    auto executor = GetDefaultExecutor();
    EventCounter ran;
    Gate gate;
    auto task = CreateWorkTask<void(std::shared_ptr<int>)>(executor, [&](std::shared_ptr<int> value) {
        gate.WaitOpen();
        EXPECT_EQ(*value, 42);
        ran.Bump();
    });
    auto value = std::make_shared<int>(42);
    std::weak_ptr<int> weak = value;
    task.Submit(std::move(value));
    // The pointer was moved in, so the reference that keeps the value alive here is the task's
    // own.
    EXPECT_FALSE(weak.expired());
    gate.Open();
    task.Sync();
    EXPECT_EQ(ran.Count(), 1);
    // Sync returns after the argument is destroyed, not merely after the function body has ended.
    EXPECT_TRUE(weak.expired());
}

TEST(WorkTaskTest, SubmitOnAnEmptyOrOrphanedTaskDropsTheArgumentsAtOnce) {
    auto value = std::make_shared<int>(1);
    WorkTask<void(std::shared_ptr<int>)> empty;
    empty.Submit(value);
    // Submit was given a copy; a count back at 1 means that no copy stayed behind in the task.
    EXPECT_EQ(value.use_count(), 1);

    auto executor = CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue());
    auto orphan = CreateWorkTask<void(std::shared_ptr<int>)>(executor, [](std::shared_ptr<int>) {});
    executor.reset();
    orphan.Submit(value);
    EXPECT_EQ(value.use_count(), 1);
}

TEST(WorkTaskTest, CallsOfOneTaskOverlapOnAConcurrentQueue) {
    auto executor = CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue());
    EventCounter started;
    EventCounter met;
    auto task = CreateWorkTask<void()>(executor, [&] {
        started.Bump();
        // Each call waits for the other to start. Run one after the other, the first would never
        // see the second, and `met` could reach 1 at most.
        if (started.WaitForAtLeast(2))
            met.Bump();
    });
    task.Submit();
    task.Submit();
    EXPECT_TRUE(met.WaitForAtLeast(2));
}

TEST(WorkTaskTest, ResetFromInsideWaitsForTheOtherCallsButNotForItself) {
    auto executor = CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue());
    std::atomic<int> ran{0};
    EventCounter closed;
    // Filled in afterwards, so that the callback can reset the task it belongs to.
    WorkTask<void(int)> task;
    task = CreateWorkTask<void(int)>(executor, [&](int which) {
        if (which == 0) {
            task.Reset();
            EXPECT_EQ(ran.load(), 5);  // the other five finished before Reset returned
            closed.Bump();
        } else {
            std::this_thread::sleep_for(5ms);
            ++ran;
        }
    });
    for (int i = 1; i <= 5; ++i)
        task.Submit(i);
    // Submitted last, so the five others are already in the task when this call resets it.
    task.Submit(0);
    ASSERT_TRUE(closed.WaitForAtLeast(1));
    // The task is closed by now, so this argument is dropped; had it run, `ran` would become 6.
    task.Submit(7);
    Settle();
    EXPECT_EQ(ran.load(), 5);
}

TEST(WorkTaskTest, MovedArgumentsAreNeverCopied) {
    // The unique_ptr member removes the copy constructor, so a copy anywhere on the way to the
    // call would not compile.
    struct MoveOnly {
        explicit MoveOnly(int value) : value(std::make_unique<int>(value)) {}
        std::unique_ptr<int> value;
    };
    auto executor = GetDefaultExecutor();
    std::atomic<int> seen{0};
    auto task = CreateWorkTask<void(MoveOnly, std::string)>(
        executor, [&](MoveOnly moved, std::string text) { seen = *moved.value + static_cast<int>(text.size()); });
    task.Submit(MoveOnly(40), "ab");
    task.Sync();
    // 40 from the moved value plus the 2 characters of "ab".
    EXPECT_EQ(seen, 42);
}

}  // namespace
}  // namespace sarvik::task
