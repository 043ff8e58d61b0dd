// The asset source's timing and records, driven by a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetEventsClasses.h"
#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"
#include "MacOSNative/macOS/AssetEvents/tests/AssetTestSupport.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"
#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Sync.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;

// Snapshots the test prepares; it counts how often the source asks.
class PreparedAssets final : public IAssetInfoProvider {
public:
    // Runs on the source's queue while the test thread reads the counter, hence the atomic; the
    // mutex covers only the copy of info.
    AssetInfo getAssertInfo() override {
        ++asked;
        std::lock_guard lock(mutex);
        return info;
    }

    std::atomic<int> asked{0};
    std::mutex mutex;
    AssetInfo info;
};

std::mutex recordsMutex;
std::vector<std::string> records;
// The callback gets nothing but the event, so the records live in globals behind a mutex. The
// texts are checked before they are joined, because building a std::string from a null pointer is
// undefined; a null one leaves the marker "null text" instead.
void Record(const asset_event_t* event) {
    std::lock_guard lock(recordsMutex);
    const bool textsSet = event->processor && event->firmwareVersion && event->systemType && event->timeZone;
    records.push_back(!textsSet ? std::string("null text")
                                : std::to_string(event->memoryBytes) + " " + event->processor + " " +
                                      event->firmwareVersion + " " + event->systemType + " " + event->timeZone + " " +
                                      std::to_string(event->diskFreeSpace) + " " +
                                      std::to_string(event->diskFreeSpacePercentage));
}
// Record has released the mutex by the time it returns. Taking the lock before that call would
// deadlock, as std::mutex is not recursive.
void OtherRecord(const asset_event_t* event) {
    Record(event);
    std::lock_guard lock(recordsMutex);
    records.back() = "other " + records.back();
}
// Returns a copy, so a test can compare it without holding the lock.
std::vector<std::string> recorded() {
    std::lock_guard lock(recordsMutex);
    return records;
}

class AssetEventsTest : public ::testing::Test {
protected:
    // The records are global and would otherwise carry over from one test to the next.
    void SetUp() override {
        std::lock_guard lock(recordsMutex);
        records.clear();
    }
    // Runs an empty block on the source's queue and waits for it, so that work queued earlier,
    // such as arming the timer or a due tick, is done before the test checks anything.
    static void drain(const AssetEvents& source) {
        platform::dispatch::syncOn(*source.execQueue(), [] {});
    }
    // Moves the clock on and lets the ticks that came due run.
    void advance(const AssetEvents& source, std::chrono::seconds step) {
        clock->advance(step);
        drain(source);
    }

    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
    std::shared_ptr<PreparedAssets> provider = std::make_shared<PreparedAssets>();
};

TEST_F(AssetEventsTest, theFirstRecordComesAfterTheIntervalButAtMostAMinute) {
    struct Case {
        std::int64_t interval;
        std::chrono::seconds first;
        std::chrono::seconds then;
    };
    // The first wait is the interval capped at 60 s, and 0 counts as 1 s. For 300 the ticks fall
    // at 60, 360 and 660 s; the steps below stop one second short of the first two to show that
    // nothing comes early.
    for (const Case each : {Case{300, 60s, 300s}, Case{10, 10s, 10s}, Case{60, 60s, 60s}, Case{0, 1s, 1s}}) {
        // Each case has its own provider so that its count starts at 0. The clock is shared and
        // runs on, which does no harm because the steps are relative.
        auto assets = std::make_shared<PreparedAssets>();
        auto source = AssetEvents::initWith(assets, each.interval, clock);
        source->startListening(&Record);
        // The start has to be carried out before the clock moves; otherwise the timer would be
        // armed from a later time and the ticks would shift.
        drain(*source);
        advance(*source, each.first - 1s);
        EXPECT_EQ(assets->asked, 0) << each.interval;
        advance(*source, 1s);
        EXPECT_EQ(assets->asked, 1) << each.interval;
        advance(*source, each.then - 1s);
        EXPECT_EQ(assets->asked, 1) << each.interval;
        advance(*source, 1s);
        EXPECT_EQ(assets->asked, 2) << each.interval;
        advance(*source, each.then);
        EXPECT_EQ(assets->asked, 3) << each.interval;
    }
}

TEST_F(AssetEventsTest, everyTickDeliversOneRecordChangedOrNot) {
    provider->info.memoryBytes = 17179869184;
    provider->info.processor = "Apple M2 Pro";
    provider->info.diskFreeSpaceMb = 1234.56;
    provider->info.diskFreeSpacePercentage = 42.5f;
    auto source = AssetEvents::initWith(provider, 10, clock);
    source->startListening(&Record);
    drain(*source);
    // One step across three periods: the ticks at 10, 20 and 30 s each deliver a record, although
    // the snapshot never changed.
    advance(*source, 30s);
    // The three "Unknown" are the initial firmware version, system type and time zone;
    // std::to_string writes six decimals.
    const std::string expected = "17179869184 Apple M2 Pro Unknown Unknown Unknown 1234.560000 42.500000";
    EXPECT_EQ(recorded(), (std::vector<std::string>{expected, expected, expected}));
}

TEST_F(AssetEventsTest, aSecondStartRunsOneStreamWithTheNewCallback) {
    auto source = AssetEvents::initWith(provider, 10, clock);
    source->startListening(&Record);
    drain(*source);
    advance(*source, 5s);
    source->startListening(&OtherRecord);
    drain(*source);
    // A second timer here would mean that the first stream still ran beside the new one.
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    // The first start's tick at 10 s does not come; the second start's comes at 15 s.
    advance(*source, 5s);
    EXPECT_EQ(provider->asked, 0);
    advance(*source, 5s);
    EXPECT_EQ(provider->asked, 1);
    ASSERT_EQ(recorded().size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for the prefix that
    // OtherRecord adds.
    EXPECT_EQ(recorded()[0].rfind("other ", 0), 0u);
}

TEST_F(AssetEventsTest, stopEndsTheTicksAndALaterStartMakesANewTimer) {
    auto source = AssetEvents::initWith(provider, 10, clock);
    source->startListening(&Record);
    // Stop follows start with no drain between them, so it has to take effect even when the start
    // may not have run yet.
    source->stopListening();
    drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 0u);
    advance(*source, 30s);
    EXPECT_EQ(provider->asked, 0);
    // The clock stands at 30 s here, so the new timer's first tick comes at 40 s.
    source->startListening(&Record);
    drain(*source);
    advance(*source, 10s);
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(AssetEventsTest, destructionCancelsTheTimer) {
    auto source = AssetEvents::initWith(provider, 10, clock);
    source->startListening(&Record);
    drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    source.reset();
    // Checked with no drain, as the source is gone: the timer must be cancelled by the time the
    // destructor returns.
    EXPECT_EQ(clock->scheduledTimers(), 0u);
    // Moves the clock directly, because the advance helper needs a live source to drain.
    clock->advance(20s);
    EXPECT_EQ(provider->asked, 0);
}

TEST_F(AssetEventsTest, aHostComposesTheSourceByClassNameAndGetsTheMachinesFacts) {
    ClassRegistry classes;
    registerCommonClasses(classes);
    registerDevicePerfEventsClasses(classes);
    registerAssetEventsClasses(classes);
    zv::testing::TempFolder folder;
    std::string error;
    ClassArguments providerArguments;
    // With no arguments the required disk providers are missing, and the factory returns null.
    EXPECT_FALSE(classes.create("AssetInfoProvider", providerArguments, &error));
    providerArguments.objects["mediaInfoProvider"] = classes.create("MediaDevicePerfInfoProvider", {}, &error);
    providerArguments.objects["fileSystemInfoProvider"] = classes.create("FileSystemPerfInfoProvider", {}, &error);
    providerArguments.objects["commandRunner"] = classes.create("CommandRunner", {}, &error);
    // A path with no program behind it makes the firmware step fail on any machine, which is why
    // "Unknown" can be expected below.
    providerArguments.texts["systemProfilerPath"] = (folder / "no-such-tool").string();
    ClassArguments sourceArguments;
    sourceArguments.objects["provider"] = classes.create("AssetInfoProvider", providerArguments, &error);
    ASSERT_TRUE(sourceArguments.objects["provider"]) << error;
    // The provider is present but the interval is not, so the factory gets as far as its second
    // check.
    EXPECT_FALSE(classes.create("AssetEvents", sourceArguments, &error));
    EXPECT_EQ(error, "AssetEvents: no number \"interval\"");
    sourceArguments.numbers["interval"] = 5;
    auto source = std::dynamic_pointer_cast<AssetEvents>(classes.create("AssetEvents", sourceArguments, &error));
    ASSERT_TRUE(source) << error;

    // The registered source ticks on the machine's clock; its record is made here from the
    // same provider, as a tick makes it.
    auto provider = std::dynamic_pointer_cast<IAssetInfoProvider>(sourceArguments.objects["provider"]);
    const AssetInfo info = provider->getAssertInfo();
    asset_event_t event{};
    AssetEvents::makeAssetEvent(event, info);
    EXPECT_GT(event.memoryBytes, 0u);
    EXPECT_STRNE(event.systemType, "Unknown");
    EXPECT_STREQ(event.firmwareVersion, "Unknown");
    EXPECT_GT(event.diskFreeSpacePercentage, 0.0f);
    // makeAssetEvent leaves the four texts to its caller, to be released with free once the last
    // check has read them.
    std::free(event.firmwareVersion);
    std::free(event.processor);
    std::free(event.systemType);
    std::free(event.timeZone);
}

}  // namespace
}  // namespace macosnative
