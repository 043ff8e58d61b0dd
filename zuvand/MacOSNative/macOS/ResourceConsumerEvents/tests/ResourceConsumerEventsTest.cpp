/*
 * Checks when a ResourceConsumerEvents source is made or refused, and how a provider's windows
 * become C records. The fixture supplies a manual clock, a counting provider and a log capture,
 * while the plain function Record gathers delivered records as text in a list behind a mutex. The
 * source works on its own queue, so a test starts it, drains, advances the clock and drains again
 * before it looks at the counts. The class registry test runs on the system's clock instead, and
 * the last test calls the mapper directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventMapper.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventsClasses.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/tests/ConsumerFixtures.h"
#include "platform/dispatch/Sync.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::CountLeveled;

// A provider whose windows the test prepares; it counts what the source asks of it.
class PreparedProvider final : public IResourceConsumerInfoProvider {
public:
    std::int64_t snapshotCount() const override { return count_; }
    void setSnapshotCount(std::int64_t count) override { count_ = count; }
    void recordSnapshot() override { ++snapshots; }
    // Counts the call even when no window is set, so a test can tell a forwarding that ran from
    // one that delivered a record.
    std::optional<ResourceConsumerInfo> tryGetPerfInfo() override {
        ++forwards;
        return window;
    }

    // Starts at 60, a value no test expects, so the checks for 12 and 0 show that the source has
    // set it.
    std::atomic<std::int64_t> count_{60};
    std::atomic<int> snapshots{0};
    std::atomic<int> forwards{0};
    // Neither atomic nor locked: set it before the source starts, or after a drain with the manual
    // clock at rest, because the source reads it through tryGetPerfInfo.
    std::optional<ResourceConsumerInfo> window;
};

// Global because the event callback is a plain function pointer with no context argument.
std::mutex recordsMutex;
std::vector<std::string> records;
void Record(const resource_consumer_event_t* event) {
    std::lock_guard lock(recordsMutex);
    // The record becomes text at once, so nothing points into the event after the callback
    // returns. In "1700000060 1 root:A.app:=12.350000/1" the process name between the last colon
    // and the equals sign is empty.
    std::string text = std::to_string(event->timestamp) + " " + std::to_string(event->app_resource_consumer_count);
    for (std::uint32_t i = 0; i < event->app_resource_consumer_count; ++i) {
        const auto& entry = event->app_resource_consumer[i];
        text += std::string(" ") + entry.user + ":" + entry.packageName + ":" + entry.processName + "=" +
                std::to_string(entry.cpu_usage_percent) + "/" + std::to_string(entry.process_count);
    }
    records.push_back(text);
}
std::size_t recordCount() {
    std::lock_guard lock(recordsMutex);
    return records.size();
}

class ResourceConsumerEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives each fixture, so records of an earlier test would otherwise add to
        // this one's counts.
        std::lock_guard lock(recordsMutex);
        records.clear();
    }

    // Lets every item queued so far on the source's queue run.
    static void drain(const ResourceConsumerEvents& source) {
        platform::dispatch::syncOn(*source.execQueue(), [] {});
    }

    testing::LogCapture log;
    // Time stands still until a test calls advance, which makes the number of snapshots and
    // forwardings exact.
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    std::shared_ptr<PreparedProvider> provider = std::make_shared<PreparedProvider>();
};

TEST_F(ResourceConsumerEventsTest, anIntervalBelowTwoMakesNoSource) {
    // The bound is 2: an interval of 1 is refused with a log line, and 2 is accepted.
    EXPECT_FALSE(ResourceConsumerEvents::initWithSnapshotInterval(1, provider, &Record, clock));
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Snapshot interval must be atleast a second"});
    EXPECT_TRUE(ResourceConsumerEvents::initWithSnapshotInterval(2, provider, &Record, clock));
}

TEST_F(ResourceConsumerEventsTest, aNullProviderMakesNoSource) {
    // The interval of 5 is valid, so the null provider alone causes the refusal.
    EXPECT_FALSE(ResourceConsumerEvents::initWithSnapshotInterval(5, nullptr, &Record, clock));
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Missing ResourceConsumer info provider. "
                                                          "ResourceConsumer events won't be generated."});
}

void OtherRecord(const device_perf_event_t*) {}

TEST_F(ResourceConsumerEventsTest, theHostMakesTheSourceByClassNameUnderTheSameRules) {
    ClassRegistry registry;
    registerResourceConsumerEventsClasses(registry);
    std::string error;
    ClassArguments arguments;
    arguments.objects["infoProvider"] = provider;
    EXPECT_FALSE(registry.create("ResourceConsumerEvents", arguments, &error));
    EXPECT_EQ(error, "ResourceConsumerEvents: no number \"snapshotInterval\"");

    arguments.numbers["snapshotInterval"] = 1;
    EXPECT_FALSE(registry.create("ResourceConsumerEvents", arguments, &error));
    arguments.numbers["snapshotInterval"] = 5;
    arguments.objects.erase("infoProvider");
    EXPECT_FALSE(registry.create("ResourceConsumerEvents", arguments, &error));
    EXPECT_EQ(log.takeLeveled(), (std::vector<std::string>{"4 Snapshot interval must be atleast a second",
                                                           "4 Missing ResourceConsumer info provider. "
                                                           "ResourceConsumer events won't be generated."}));

    arguments.objects["infoProvider"] = provider;
    // This function takes a device_perf_event_t, so its pointer type differs from Record's;
    // calling it with this source's event would hand it a record of another type.
    arguments.callbacks["eventCallback"] = &OtherRecord;
    EXPECT_FALSE(registry.create("ResourceConsumerEvents", arguments, &error));
    EXPECT_EQ(error, "ResourceConsumerEvents: the callback \"eventCallback\" is not of the type the class calls");

    arguments.callbacks.erase("eventCallback");
    // An address passed as a number carries no type to check, so it is refused even though it is
    // Record's own.
    arguments.numbers["eventCallback"] = static_cast<double>(reinterpret_cast<std::uintptr_t>(&Record));
    EXPECT_FALSE(registry.create("ResourceConsumerEvents", arguments, &error));
    EXPECT_EQ(error,
              "ResourceConsumerEvents: the callback \"eventCallback\" is given as a setting, not as a callback "
              "of the type the class calls");
    // takeLeveled also empties the capture, so the two lines checked earlier are not counted
    // again.
    EXPECT_EQ(log.takeLeveled().size(), 2u);  // the two refusals, a line each
    arguments.numbers.erase("eventCallback");

    arguments.callbacks["eventCallback"] = &Record;
    auto source =
        std::dynamic_pointer_cast<ResourceConsumerEvents>(registry.create("ResourceConsumerEvents", arguments, &error));
    ASSERT_TRUE(source) << error;
    provider->window = ResourceConsumerInfo({testing::summed(7, 1, "/bin/a", 1, 1, 1)}, 1);
    source->startListeningAt(1);  // the shortest forwarding interval, on the system's clock
    EXPECT_TRUE(zv::testing::Eventually([] { return recordCount() == 1; }));
    // A forwarding interval of 1 second holds no whole 5-second snapshot, hence 0.
    EXPECT_EQ(provider->snapshotCount(), 0);
    source->stopListening();
    // The stop is only queued; waiting for it keeps the real timer from adding to the global list
    // during a later test.
    drain(*source);
}

TEST_F(ResourceConsumerEventsTest, snapshotsAndRecordsFollowTheirIntervals) {
    // In the expected text below, the timestamp loses its .75 and 12.3456 becomes 12.35.
    provider->window =
        ResourceConsumerInfo({testing::summed(7, 1, "/Applications/A.app/a", 12.3456, 1, 5)}, 1700000060.75);
    auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &Record, clock);
    source->startListeningAt(60);
    drain(*source);
    // 60 seconds at 5 seconds per snapshot make 12 snapshots per window.
    EXPECT_EQ(provider->snapshotCount(), 12);
    EXPECT_EQ(provider->snapshots, 0) << "nothing runs at start";

    // 55 / 5 gives 11 snapshots, and the forwarding is still 5 seconds away.
    clock->advance(55s);
    drain(*source);
    EXPECT_EQ(provider->snapshots, 11);
    EXPECT_EQ(recordCount(), 0u);
    clock->advance(5s);
    drain(*source);
    EXPECT_EQ(provider->snapshots, 12);
    ASSERT_EQ(recordCount(), 1u);
    EXPECT_EQ(records[0], "1700000060 1 root:A.app:=12.350000/1");
    clock->advance(60s);
    drain(*source);
    EXPECT_EQ(recordCount(), 2u);
}

TEST_F(ResourceConsumerEventsTest, aSecondStartReplacesTheFirstTimers) {
    provider->window = ResourceConsumerInfo({testing::summed(7, 1, "/bin/a", 1, 1, 1)}, 1);
    auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &Record, clock);
    source->startListeningAt(60);
    // If the first start's timers survived, 60 seconds would give 2 forwardings and 24 snapshots,
    // with 4 timers scheduled.
    source->startListeningAt(60);
    drain(*source);
    clock->advance(60s);
    drain(*source);
    EXPECT_EQ(provider->forwards, 1);
    EXPECT_EQ(provider->snapshots, 12);
    EXPECT_EQ(clock->scheduledTimers(), 2u);
}

TEST_F(ResourceConsumerEventsTest, destructionStopsTheTimers) {
    auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &Record, clock);
    source->startListeningAt(60);
    drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 2u);
    // No drain follows, so the timers must be gone by the time the destructor returns.
    source.reset();
    EXPECT_EQ(clock->scheduledTimers(), 0u);
}

TEST_F(ResourceConsumerEventsTest, afterAStopWindowsAreMadeButNotDelivered) {
    provider->window = ResourceConsumerInfo({testing::summed(7, 1, "/bin/a", 1, 1, 1)}, 1);
    auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &Record, clock);
    source->startListeningAt(10);
    source->stopListening();
    drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 0u);
    // Starting again revives the timers but not delivery: the provider is asked once at 10
    // seconds, yet Record is not called.
    source->startListeningAt(10);
    drain(*source);
    clock->advance(10s);
    drain(*source);
    EXPECT_EQ(provider->forwards, 1);
    EXPECT_EQ(recordCount(), 0u);
}

TEST_F(ResourceConsumerEventsTest, noWindowOrNoSumsGiveNoRecord) {
    auto source = ResourceConsumerEvents::initWithSnapshotInterval(5, provider, &Record, clock);
    source->startListeningAt(3);
    drain(*source);
    EXPECT_EQ(provider->snapshotCount(), 0);
    clock->advance(3s);
    drain(*source);
    // The window's one record has no sums, so it is skipped with its own log line and no event is
    // made. With the earlier forwarding that had no window, this makes 2 failed events and 1
    // skipped entry.
    provider->window = ResourceConsumerInfo({testing::recordOf(3, testing::FakeProcess{}, 0)}, 1);
    clock->advance(3s);
    drain(*source);
    EXPECT_EQ(recordCount(), 0u);
    EXPECT_EQ(CountLeveled(log, "4 Could not create resource consumer event."), 2u);
    EXPECT_EQ(CountLeveled(log, "2 Ignoring AppConsumer event with missing attributes."), 1u);
}

TEST_F(ResourceConsumerEventsTest, theRecordHoldsAtMostFiftyEntriesAndZerosAfterThem) {
    std::vector<AppConsumerInfo> many;
    // 53 entries compete for 50 places: ids 1 to 50 are kept in order, so index 49 holds p50, and
    // 51 to 53 cost one log line each.
    for (int pid = 1; pid <= 53; ++pid) {
        many.push_back(testing::summed(pid, 0, "/bin/p" + std::to_string(pid), 1, 1, 1));
    }
    auto event = ResourceConsumerEventMapper::lumoraEvent(ResourceConsumerInfo(many, 99.9));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->timestamp, 99u);
    EXPECT_EQ(event->app_resource_consumer_count, 50u);
    EXPECT_EQ(std::string(event->app_resource_consumer[49].packageName), "p50");
    EXPECT_EQ(CountLeveled(log, "4 AppConsumer events exceed Lumora event capacity. Ignoring excess events."), 3u);
    // Compared as raw bytes, so any padding must be zero as well as the fields.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&event->device_resource_consumer);
    for (std::size_t i = 0; i < sizeof event->device_resource_consumer; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
    // The mapper was called without a source, so the test releases the event's strings itself.
    ResourceConsumerEventMapper::freeStrings(*event);
    EXPECT_FLOAT_EQ(ResourceConsumerEventMapper::roundedPercent(12.3456), 12.35f);
}

}  // namespace
}  // namespace macosnative
