// The rules every source follows, shown on data sources, whose events the test makes itself.
#include "platform/dispatch/Source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/dispatch/tests/CancelAndWait.h"
#include "testing/ChildProcess.h"
#include "testing/EventCounter.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/Settle.h"

namespace platform::dispatch {
namespace {

using namespace testing;
using namespace zv::testing;
using namespace std::chrono_literals;

// Notes what a source delivers to its handler. The handler points back at this object, so a test
// has to cancel the source and wait before its Recorder goes out of scope.
struct Recorder {
    EventCounter invocations;
    std::atomic<std::uintptr_t> total{0};
    std::atomic<std::uintptr_t> last{0};

    void attach(const std::shared_ptr<DataSource>& source) {
        // The handler holds a plain pointer: a shared_ptr to the source, stored in the source's
        // own handler, would be a cycle that keeps it alive.
        source->setEventHandler([this, raw = source.get()] {
            last = raw->data();
            total += raw->data();
            // Bumped last, so that a test that has waited for the count finds last and total
            // already written.
            invocations.Bump();
        });
    }
};

TEST(SourceTest, NewSourceIsSuspendedAndCoalescesUntilResumed) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    Recorder recorder;
    recorder.attach(source);
    source->merge(2);
    source->merge(3);
    // A count of zero means something only after a pause in which a wrongly started handler could
    // have shown itself.
    Settle();
    EXPECT_EQ(recorder.invocations.Count(), 0);
    source->resume();
    ASSERT_TRUE(recorder.invocations.WaitForAtLeast(1));
    Settle();
    EXPECT_EQ(recorder.invocations.Count(), 1);
    // Both merges arrive in one invocation, as 2 + 3.
    EXPECT_EQ(recorder.last, 5u);
    cancelAndWait(source);
}

TEST(SourceTest, MergingTable) {
    struct Case {
        const char* name;
        std::shared_ptr<DataSource> (*make)(std::shared_ptr<Queue>);
        std::vector<std::uintptr_t> merged;
        std::uintptr_t expected;
    };
    // The repeated 4 separates the two kinds: adding gives 1 + 2 + 4 + 4 = 11, while or gives 1 |
    // 2 | 4 | 4 = 7.
    const Case cases[] = {
        {"add sums", &DataSource::createAdd, {1, 2, 4, 4}, 11},
        {"or unites", &DataSource::createOr, {1, 2, 4, 4}, 7},
        {"zero is no event", &DataSource::createAdd, {0, 0, 6}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.make(makeSerialQueue());
        Recorder recorder;
        recorder.attach(source);
        for (auto value : c.merged)
            source->merge(value);
        // Resumed only after all merges, so they are delivered together and last holds the whole
        // result; on a running source they could be spread over several invocations.
        source->resume();
        ASSERT_TRUE(recorder.invocations.WaitForAtLeast(1));
        EXPECT_EQ(recorder.last, c.expected);
        cancelAndWait(source);
    }
}

TEST(SourceTest, OneInvocationAtATimeOnAConcurrentQueue) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<std::uintptr_t> total{0};
    source->setEventHandler([&, raw = source.get()] {
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // invocation is still inside.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        total += raw->data();
        // Giving up the processor here stretches the time inside the handler, which makes an
        // overlap more likely to be noticed.
        std::this_thread::yield();
        inside.fetch_sub(1);
    });
    source->resume();
    std::vector<std::thread> mergers;
    for (int t = 0; t < 4; ++t) {
        mergers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                source->merge(1);
        });
    }
    for (auto& merger : mergers)
        merger.join();
    // Four threads merge 1 two thousand times each, making 8000. The sum is checked and not the
    // number of invocations, because merges coalesce differently on each run.
    EXPECT_TRUE(Eventually([&] { return total == 8000u; }));
    EXPECT_FALSE(overlapped);
    cancelAndWait(source);
}

TEST(SourceTest, SuspendLetsTheRunningHandlerFinishAndHoldsLaterEvents) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    Gate entered;
    Gate release;
    EventCounter finished;
    std::atomic<std::uintptr_t> last{0};
    source->setEventHandler([&, raw = source.get()] {
        last = raw->data();
        entered.Open();
        release.WaitOpen();
        finished.Bump();
    });
    source->resume();
    source->merge(1);
    // The handler must be inside before suspend is called; otherwise the suspension could hold
    // back the first event as well, and no running handler would be tested.
    ASSERT_TRUE(entered.WaitOpen());
    source->suspend();
    source->merge(10);
    source->merge(20);
    release.Open();
    ASSERT_TRUE(finished.WaitForAtLeast(1));
    Settle();
    // The handler has finished but the source is still suspended, so 10 and 20 stay pending. The
    // resume below delivers them as a single 30.
    EXPECT_EQ(finished.Count(), 1);
    source->resume();
    ASSERT_TRUE(finished.WaitForAtLeast(2));
    EXPECT_EQ(last, 30u);
    cancelAndWait(source);
}

TEST(SourceTest, CancelWaitsForTheRunningHandlerAndRunsTheCancelHandlerOnce) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    Gate entered;
    Gate release;
    std::atomic<bool> handlerDone{false};
    std::atomic<bool> cancelSawHandlerDone{false};
    EventCounter invocations;
    EventCounter cancels;
    source->setEventHandler([&] {
        invocations.Bump();
        entered.Open();
        release.WaitOpen();
        handlerDone = true;
    });
    source->setCancelHandler([&] {
        cancelSawHandlerDone = handlerDone.load();
        cancels.Bump();
    });
    source->resume();
    source->merge(1);
    ASSERT_TRUE(entered.WaitOpen());
    // Cancel returns although the handler is still held at release. The second call must not lead
    // to a second run of the cancel handler.
    source->cancel();
    source->cancel();
    // An event merged after the cancel is dropped, which is why invocations is still 1 at the end.
    source->merge(1);
    // The source counts as cancelled at once, even while its last handler run is still going on.
    EXPECT_TRUE(source->isCancelled());
    release.Open();
    ASSERT_TRUE(cancels.WaitForAtLeast(1));
    Settle();
    EXPECT_EQ(cancels.Count(), 1);
    EXPECT_EQ(invocations.Count(), 1);
    EXPECT_TRUE(cancelSawHandlerDone);
}

TEST(SourceTest, CancelHandlerOfASuspendedSourceWaitsForResume) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    EventCounter invocations;
    EventCounter cancels;
    source->setEventHandler([&] { invocations.Bump(); });
    source->setCancelHandler([&] { cancels.Bump(); });
    // This event is pending when the cancel comes, and the source has never been resumed. The
    // later resume lets the cancel handler run but no longer delivers the event.
    source->merge(1);
    source->cancel();
    Settle();
    EXPECT_EQ(cancels.Count(), 0);
    source->resume();
    ASSERT_TRUE(cancels.WaitForAtLeast(1));
    EXPECT_EQ(invocations.Count(), 0);
}

TEST(SourceTest, PlainFunctionsReceiveTheContext) {
    auto source = DataSource::createOr(makeSerialQueue());
    EventCounter counter;
    source->setContext(&counter);
    source->setEventFunction([](void* context) { static_cast<EventCounter*>(context)->Bump(); });
    // Bumping by 100 sets the cancel function apart from the event function: one event and one
    // cancel give 101, so the final wait needs both.
    source->setCancelFunction([](void* context) { static_cast<EventCounter*>(context)->Bump(100); });
    source->resume();
    source->merge(1);
    ASSERT_TRUE(counter.WaitForAtLeast(1));
    source->cancel();
    EXPECT_TRUE(counter.WaitForAtLeast(101));
}

TEST(SourceTest, HandlerMayCancelItsOwnSource) {
    auto source = DataSource::createAdd(makeConcurrentQueue());
    EventCounter cancels;
    EventCounter invocations;
    source->setEventHandler([&, raw = source.get()] {
        invocations.Bump();
        // Works because cancel does not wait for the running handler; if it did, the handler would
        // here be waiting for its own end.
        raw->cancel();
    });
    source->setCancelHandler([&] { cancels.Bump(); });
    source->resume();
    source->merge(1);
    ASSERT_TRUE(cancels.WaitForAtLeast(1));
    // The source is already cancelled, so this merge must not bring a second invocation.
    source->merge(1);
    Settle();
    EXPECT_EQ(invocations.Count(), 1);
}

// A process at its descriptor limit before any source exists hears of it from startSources as
// EMFILE, with nothing left open, and starts them once there is room (a child process: the
// sources' descriptors are made once per process).
TEST(SourceTest, StartSourcesAnswersTheDescriptorLimitAndLeavesNothingOpen) {
    // The program path appears twice because the list is the child's whole argument vector: its
    // first element becomes argv[0], and the probe reads its mode from argv[1].
    auto probe = ChildProcess::Start(POOL_PROBE_PATH, {POOL_PROBE_PATH, "descriptors"});
    ASSERT_TRUE(probe);
    // The probe exits with 0 only if the sources started and a second startSources succeeded too;
    // it returns 3 if a limit cannot be read or set, 4 if the second start fails and 5 if none of
    // its 16 limits was enough.
    ASSERT_EQ(probe->WaitForExit(), 0) << probe->Output() << probe->Errors();
    // The text is built from the error code, since the wording of the message belongs to the C
    // library.
    const std::string failed =
        "failed: " + std::make_error_code(std::errc::too_many_files_open).message() + ", leaked 0\n";
    const std::string output = probe->Output();
    // The sources need several descriptors (epoll, timers, inotify, signals, the wake-up): the
    // limits that leave room for fewer fail, each alike.
    std::size_t failures = 0;
    std::size_t at = 0;
    // Steps over the identical failure lines at the start of the output. A line with another error
    // or a leak count other than 0 stops the loop and then fails the exact comparison of the rest.
    while (output.compare(at, failed.size(), failed) == 0) {
        ++failures;
        at += failed.size();
    }
    EXPECT_GE(failures, 2u) << output;
    EXPECT_EQ(output.substr(at), "started\nsignal source made\n") << output;
}

TEST(SourceDeathTest, ResumeBelowZeroIsFatal) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, which
    // matters in a process where pool threads may already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A new source is suspended once, so the first resume brings the count to zero and the second
    // one goes below it.
    EXPECT_DEATH(
        {
            auto source = DataSource::createAdd(makeSerialQueue());
            source->resume();
            source->resume();
        },
        "resumed more often than suspended");
}

}  // namespace
}  // namespace platform::dispatch
