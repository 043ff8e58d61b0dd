/*
 * Drives SystemCrashEvents over a temporary reports folder with a manual clock, from a report
 * copied in to the record handed to the callback. Starting sets a timer on the clock, each tick
 * looks through the folders, and reports not yet in the cache are parsed and passed to OnPanic,
 * which stores them in a list shared by the tests. That work runs apart from the test's thread, so
 * a test waits for the timer before it advances the clock, and then waits for the records. The
 * cache file lists the reports already handled and outlives the object that wrote it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"
#include "platform/clock/ManualClock.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::PlantedFiles;

// Holds copies of the event's texts, so a record can be compared after the callback has returned.
struct Seen {
    std::string crashPath, version, process, stackTrace;
    std::uint64_t timestamp;
};
// Guards records, which the callback fills while the test's thread reads. It is not recursive: a
// test must not hold it while it calls RecordCount or waits for a record.
std::mutex recordsMutex;
std::vector<Seen> records;
void OnPanic(const system_crash_event_t* event) {
    std::lock_guard lock(recordsMutex);
    records.push_back({event->crashPath, event->version, event->process, event->stackTrace, event->timestamp});
}
std::size_t RecordCount() {
    std::lock_guard lock(recordsMutex);
    return records.size();
}

class CrashEvents : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(recordsMutex);
        // The list is global and would otherwise carry records over from the test before.
        records.clear();
        // Creates Reports on the way to Reports/Retired, so both watched folders exist before the
        // first look.
        std::filesystem::create_directories(folder / "Reports/Retired");
    }

    // Each call uses the same cache folder, so a second object carries on from what the first one
    // recorded. The 60 is the interval in seconds between looks.
    std::shared_ptr<SystemCrashEvents> Make() {
        return std::make_shared<SystemCrashEvents>(
            (folder / "cache").string(), std::make_shared<PanicReportParser>(), 60,
            std::vector<std::string>{(folder / "Reports").string(), (folder / "Reports/Retired").string()}, clock);
    }
    // Puts a fixture into the watched folder under a new name and returns the path expected in the
    // record. copy_file throws if the name is taken, so each copy in a test needs its own.
    std::string Copy(const char* fixture, const std::string& as) {
        const auto to = folder / "Reports" / as;
        std::filesystem::copy_file(std::string(MACOSNATIVE_FIXTURES "/reports/") + fixture, to);
        return to.string();
    }

    zv::testing::TempFolder folder;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(CrashEvents, EachReportIsReportedOnceAfterTheFirstInterval) {
    const auto intel = Copy("intel.panic", "a.panic");
    const auto silicon = Copy("applesilicon.ips", "b.ips");
    // An empty report gives no record but is still entered in the cache, as the list further down
    // shows.
    folder.Write("Reports/unreadable.panic", "");
    auto events = Make();
    events->startListening(&OnPanic);
    // Starting takes effect on a queue. A clock advanced before the timer exists would not bring
    // it closer to its tick.
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    // One second short of the interval nothing has been looked at, so there is no cache file yet;
    // the next second completes the 60.
    clock->advance(59s);
    EXPECT_FALSE(std::filesystem::exists(folder / "cache/panic.plist"));
    clock->advance(1s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));
    {
        // The lock lives only in this block, because the wait further down needs the mutex again.
        std::lock_guard lock(recordsMutex);
        EXPECT_EQ(records[0].crashPath, intel);
        // The parser leaves version empty for this report, so the event carries the build from
        // macosVersion instead.
        EXPECT_EQ(records[0].version, "21G115");
        EXPECT_EQ(records[0].process, "kernel_task");
        // The event's trace is the panic reason, a line break and then the backtrace. The reason
        // takes 55 characters and the break one, so 60 characters reach as far as "Back" and cover
        // the joint.
        EXPECT_EQ(records[0].stackTrace.substr(0, 60),
                  std::string("\"Kernel trap at 0xffffff7f9abcdef0, type 14=page fault\"\nBacktrace").substr(0, 60));
        EXPECT_EQ(records[1].crashPath, silicon);
        EXPECT_EQ(records[1].version, "macOS 13.1 (22C65)");
        EXPECT_EQ(records[1].timestamp, 1673182931000u);
    }
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/panic.plist"),
              (std::vector<std::string>{intel, silicon, (folder / "Reports/unreadable.panic").string()}));

    // Retired by the system, and a new report: only the new one comes.
    std::filesystem::rename(intel, folder / "Reports/Retired/a.panic");
    const auto later = Copy("intel.panic", "c.panic");
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 3; }));
    std::lock_guard lock(recordsMutex);
    EXPECT_EQ(records[2].crashPath, later);
}

TEST_F(CrashEvents, ASecondStartReplacesTheTimerAndDestructionCancelsIt) {
    Copy("intel.panic", "a.panic");
    auto events = Make();
    events->startListening(&OnPanic);
    events->startListening(&OnPanic);
    // A tick runs after both starts (the queue keeps their order), whenever the first came.
    ASSERT_TRUE(zv::testing::Eventually([&] {
        // Advancing inside the wait gives a tick however late the timer was set. Further ticks do
        // no harm, since a report already in the cache is not delivered again.
        clock->advance(60s);
        return RecordCount() == 1;
    }));
    // Two starts leave one timer, so the second start has taken the place of the first.
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    // The tick that delivered may still hold the source for a moment.
    events.reset();
    EXPECT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
}

TEST_F(CrashEvents, StopEndsTheLooksAndAStartCarriesOnFromTheCache) {
    Copy("intel.panic", "a.panic");
    auto events = Make();
    events->startListening(&OnPanic);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 1; }));
    events->stopListening();
    // Stopping is also carried out on the queue; only when the timer is gone is it certain that no
    // look can pick up the next report.
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    Copy("applesilicon.ips", "b.ips");
    // The new object knows a.panic only through the cache file. Without it, the next look would
    // bring three records instead of two.
    events = Make();
    events->startListening(&OnPanic);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));
    std::lock_guard lock(recordsMutex);
    EXPECT_EQ(records[1].crashPath, (folder / "Reports/b.ips").string());
}

// A report nested far past the JSON bound, but otherwise a panic a parser would take, is skipped
// as a block that does not decode; the reports around it are reported in the same look.
TEST_F(CrashEvents, AReportNestedPastTheJsonBoundIsSkippedAndTheOthersAreReported) {
    testing::LogCapture log;
    const auto a = Copy("intel.panic", "a.panic");
    // The brackets are closed properly, so depth is the only thing that keeps this report from
    // being decoded.
    const std::size_t levels = 100000;
    const auto deep = folder.Write("Reports/b.ips", R"({"macOSPanicString":"deep panic","nested":)" +
                                                        std::string(levels, '[') + std::string(levels, ']') + "}");
    const auto c = Copy("applesilicon.ips", "c.ips");
    auto events = Make();
    events->startListening(&OnPanic);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));
    {
        std::lock_guard lock(recordsMutex);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].crashPath, a);
        EXPECT_EQ(records[1].crashPath, c);
    }
    EXPECT_TRUE(log.has(Logger::error, "Error: Exception happened when parsing panic attributes."));
    EXPECT_TRUE(log.has(Logger::debug, "Panic report " + deep.string() + " is not supported by current parser."));
    // The skipped report is in the cache too, so it is not tried again at each look.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/panic.plist"),
              (std::vector<std::string>{a, deep.string(), c}));
    events->stopListening();
}

// A panic report folder may hold what someone planted. A planted file is skipped with its line (a
// link to a secret never puts the secret's text in a record), and the reports around it are
// reported in the same look.
class CrashEventsPlanted : public CrashEvents, public ::testing::WithParamInterface<PlantedFiles::Kind> {
protected:
    testing::LogCapture log;
};

TEST_P(CrashEventsPlanted, APlantedFileIsSkippedAndTheOtherReportsOfTheLookAreReported) {
    // The planted file gets a name between a.panic and c.ips, so one record before it and one
    // after it show that the look went on.
    PlantedFiles planted(folder.Write("secret/master.passwd", "root:$6$secret-hash:0:0::/var/root:/bin/sh\n"),
                         PanicReportParser::kLargestReport);
    const auto a = Copy("intel.panic", "a.panic");
    const auto b = planted.plant(GetParam(), folder / "Reports/b.panic").string();
    const auto c = Copy("applesilicon.ips", "c.ips");
    auto events = Make();
    events->startListening(&OnPanic);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    EXPECT_TRUE(planted.waitFor([] { return RecordCount() == 2; }));
    {
        std::lock_guard lock(recordsMutex);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].crashPath, a);
        EXPECT_EQ(records[1].crashPath, c);
    }
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), b)));
    EXPECT_TRUE(log.has(Logger::debug, "Failed to load the report " + b + "."));
    // The planted path is cached like the others even though its content was never loaded.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/panic.plist"), (std::vector<std::string>{a, b, c}));
    events->stopListening();
}

// Runs the test once for each kind, with the kind's name in the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, CrashEventsPlanted, ::testing::ValuesIn(PlantedFiles::kinds()),
                         [](const auto& info) { return PlantedFiles::nameOf(info.param); });

}  // namespace
}  // namespace macosnative
