/*
 * Tests a watcher of hang report folders against real files in a temporary folder, with time moved
 * by hand. Each test writes reports, lets the watcher schedule its timer, then advances the clock
 * by the 60 second interval and waits for the callback to fill a list shared by the tests. Results
 * may arrive on another thread, so they are awaited and the list is read under its mutex. The
 * paths already looked at are checked through the cache file hang.plist.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "ReportTestSupport.h"
#include "platform/clock/ManualClock.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::PlantedFiles;
using testsupport::FixtureText;
using testsupport::InstallApp;
using testsupport::Relocated;

// Owned copies of an event's fields, so the tests can compare them after the callback has
// returned.
struct Seen {
    std::string application, version, appPath, publisher;
    std::uint64_t duration;
};
// OnHang receives nothing but the event, so what it collects lives at namespace scope. The mutex
// covers a callback that runs while the test thread polls.
std::mutex recordsMutex;
std::vector<Seen> records;
void OnHang(const app_hang_event_t* event) {
    std::lock_guard lock(recordsMutex);
    records.push_back({event->application, event->version, event->appPath, event->publisher, event->duration});
}
// Takes the mutex itself, which is not recursive, so it must not be called inside a block that
// already holds recordsMutex.
std::size_t RecordCount() {
    std::lock_guard lock(recordsMutex);
    return records.size();
}

class AppHangs : public ::testing::Test {
protected:
    // The list outlives a single test, so it is emptied first. The passwd line places ann's home
    // inside the temporary folder, which is how her report folder is found there and not in a real
    // home.
    void SetUp() override {
        std::lock_guard lock(recordsMutex);
        records.clear();
        std::filesystem::create_directories(folder / "Reports/Retired");
        folder.Write("passwd", "ann:x:1000:1000:Ann:" + (folder / "home/ann").string() + ":/bin/sh\n");
    }
    // Only Reports is passed as a folder; ann's comes from the passwd file. The 60 is the interval
    // in seconds: the first test sees no look at 59 and one at 60.
    std::shared_ptr<AppHangEvents> Make() {
        return std::make_shared<AppHangEvents>((folder / "cache").string(), std::make_shared<AppHangReportParser>(), 60,
                                               std::vector<std::string>{(folder / "Reports").string()},
                                               folder / "passwd", clock);
    }
    // Waits for the timer before returning, because time advanced while no timer is scheduled
    // would not count towards it and the look would come late.
    void Start(const std::shared_ptr<AppHangEvents>& events) {
        events->startListening(&OnHang);
        ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(AppHangs, EveryHangReportIsReportedOnceAfterTheFirstInterval) {
    const auto app = InstallApp(folder, "Foo", "Copyright Foo Inc.");
    const auto system = folder.Write("Reports/Foo.hang", Relocated(FixtureText("Foo.hang"), folder)).string();
    const auto user = folder.Write("home/ann/Library/Logs/DiagnosticReports/b.hang", "Version: 9\n").string();
    // Neither of these two may be reported: one lies in a subfolder, the other does not end in
    // .hang. The count of 2 and the cached list below would both show them.
    folder.Write("Reports/Retired/old.hang", "Path: /opt/Old\n");
    folder.Write("Reports/c.crash", "Path: /opt/C\n");
    auto events = Make();
    EXPECT_EQ(events->getCrashReportDirs(),
              (std::vector<std::string>{(folder / "Reports").string(),
                                        (folder / "home/ann/Library/Logs/DiagnosticReports").string()}));
    Start(events);
    clock->advance(59s);
    EXPECT_FALSE(std::filesystem::exists(folder / "cache/hang.plist"));
    clock->advance(1s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));
    {
        std::lock_guard lock(recordsMutex);
        EXPECT_EQ(records[0].application, "Foo");
        EXPECT_EQ(records[0].appPath, app);
        EXPECT_EQ(records[0].version, "1.2 (34)");
        EXPECT_EQ(records[0].publisher, "Copyright Foo Inc.");
        EXPECT_EQ(records[0].duration, 1500u);
        // Nothing found is the empty text, never a null pointer.
        EXPECT_EQ(records[1].application, "");
        EXPECT_EQ(records[1].version, "9");
        EXPECT_EQ(records[1].duration, 0u);
    }
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/hang.plist"),
              (std::vector<std::string>{system, user}));
    events->stopListening();
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
}

// A rename keeps the file's content, so only the new path can make the report count as new and
// give the second record.
TEST_F(AppHangs, AReportMovedBetweenListedFoldersIsNewUnderItsNewPath) {
    const auto a = folder.Write("Reports/a.hang", "Path: /opt/A\n");
    auto events = Make();
    Start(events);
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 1; }));
    // The folder is made only after the first look, so this also shows that one missing at the
    // start is looked into later.
    std::filesystem::create_directories(folder / "home/ann/Library/Logs/DiagnosticReports");
    std::filesystem::rename(a, folder / "home/ann/Library/Logs/DiagnosticReports/a.hang");
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));
    events->stopListening();
}

TEST_F(AppHangs, ASecondStartCancelsTheFirstTimerAndDestructionCancelsTheLast) {
    folder.Write("Reports/a.hang", "Path: /opt/A\n");
    auto events = Make();
    events->startListening(&OnHang);
    events->startListening(&OnHang);
    // After two starts, a count of one timer could mean the first or the second, so the clock is
    // advanced at each try until the report arrives. Further looks add nothing, since a.hang is
    // then in the seen list.
    ASSERT_TRUE(zv::testing::Eventually([&] {
        clock->advance(60s);
        return RecordCount() == 1;
    }));
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    // Drops the test's reference without a stopListening, so the timer has to go with the object.
    events.reset();
    EXPECT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    EXPECT_EQ(RecordCount(), 1u);
}

// What a user plants among their hang reports is skipped with its line; the reports around it are
// reported in the same look and the seen list keeps every path.
class AppHangsPlanted : public AppHangs, public ::testing::WithParamInterface<PlantedFiles::Kind> {};

TEST_P(AppHangsPlanted, APlantedFileIsSkippedAndTheOtherReportsOfTheLookAreReported) {
    const std::string reports = "home/ann/Library/Logs/DiagnosticReports/";
    // The secret file lies in the home of bob, whom the passwd file does not list, so its path
    // could be reported only by way of what is planted.
    PlantedFiles planted(folder.Write("home/bob/private/secret.hang", "Path: /opt/Secret\n"),
                         AppHangReportParser::kLargestReport);
    const auto a = folder.Write(reports + "a.hang", "Path: /opt/A\n").string();
    // By name the planted file sits between two good reports, so a look that stopped at it would
    // lose c.hang.
    const auto b = planted.plant(GetParam(), folder / reports / "b.hang").string();
    const auto c = folder.Write(reports + "c.hang", "Path: /opt/C\n").string();
    auto events = Make();
    Start(events);
    clock->advance(60s);
    EXPECT_TRUE(planted.waitFor([] { return RecordCount() == 2; }));
    {
        std::lock_guard lock(recordsMutex);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].appPath, "/opt/A");
        EXPECT_EQ(records[1].appPath, "/opt/C");
    }
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), b)));
    EXPECT_TRUE(log.has(Logger::error, "Error: Failed to load the report " + b + "."));
    EXPECT_EQ(CommonUtils::loadCachedStringArray(folder / "cache/hang.plist"), (std::vector<std::string>{a, b, c}));
    events->stopListening();
}

// One run per kind, named after it, so a failure tells which kind it concerns.
INSTANTIATE_TEST_SUITE_P(Kinds, AppHangsPlanted, ::testing::ValuesIn(PlantedFiles::kinds()),
                         [](const auto& info) { return PlantedFiles::nameOf(info.param); });

}  // namespace
}  // namespace macosnative
