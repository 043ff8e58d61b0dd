/*
 * Plants crash reports in temporary system and user folders, runs the crash source over them, and
 * checks the records, the log and the list of seen paths cached in crash.plist. Some tests call
 * collectNewCrashInfos for a single look at the folders; others start listening and step a manual
 * clock, with OnCrash gathering the records in a global vector. The listening tests first wait for
 * the timer to be scheduled, or keep stepping the clock, and then poll for the result, because the
 * work does not happen in the calling thread. The cache is what carries knowledge from one source
 * to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/Common/CommonUtils.h"
#include "MacOSNative/macOS/Common/SeenListSelection.h"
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
using testsupport::Relocated;

std::mutex recordsMutex;
std::vector<app_crash_event_t> records;
// Copies the whole record, whose texts are arrays inside it, so nothing points back into the
// source after the call.
void OnCrash(const app_crash_event_t* event) {
    std::lock_guard lock(recordsMutex);
    records.push_back(*event);
}
std::size_t RecordCount() {
    std::lock_guard lock(recordsMutex);
    return records.size();
}
// Keeps the order of arrival, which the tests compare with the order of folders and file names.
std::vector<std::string> RecordedPaths() {
    std::lock_guard lock(recordsMutex);
    std::vector<std::string> paths;
    for (const auto& record : records) {
        paths.emplace_back(record.appPath);
    }
    return paths;
}

// Holds one temporary tree with two system report folders, a home for ann and a password file. The
// captured log and the clock belong to the test, while the records are global and are cleared in
// SetUp.
class AppCrashes : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(recordsMutex);
        records.clear();
        std::filesystem::create_directories(folder / "Reports/Retired");
        SetUsers("ann:x:1000:1000:Ann:" + Home("ann") + ":/bin/sh\n");
    }

    std::string Home(const std::string& user) const { return (folder / "home" / user).string(); }
    // Replaces the whole file, so a caller must repeat the users it wants to keep. Root is put in
    // front each time; its home adds no report folder to the lists the tests expect.
    void SetUsers(const std::string& entries) { folder.Write("passwd", "root:x:0:0:root:/root:/bin/sh\n" + entries); }
    // Looks come 60 seconds apart. Each call gives a source that knows nothing but what the cache
    // holds, and a null parser can be passed to test a source without one.
    std::shared_ptr<AppCrashEvents> Make(
        std::shared_ptr<CrashReportParser> parser = std::make_shared<CrashReportParser>()) {
        return std::make_shared<AppCrashEvents>(
            (folder / "cache").string(), std::move(parser), 60,
            std::vector<std::string>{(folder / "Reports").string(), (folder / "Reports/Retired").string()},
            folder / "passwd", clock);
    }
    // A report whose executable path is `appPath`.
    std::string Report(const std::filesystem::path& at, const std::string& appPath) {
        return folder.Write(at, "Path: " + appPath + "\nIdentifier: id\nVersion: 1\nUser ID: 0\n").string();
    }
    std::string CacheOf(const char* name) const { return (folder / "cache" / name).string(); }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(AppCrashes, EveryReportOfEveryFolderIsReportedOnceAfterTheFirstInterval) {
    const auto system = folder.Write("Reports/Foo.crash", Relocated(FixtureText("Foo.crash"), folder)).string();
    const auto user =
        folder.Write("home/ann/Library/Logs/DiagnosticReports/Bar.ips", Relocated(FixtureText("Bar.ips"), folder))
            .string();
    const auto userRetired = Report("home/ann/Library/Logs/DiagnosticReports/Retired/old.crash", "/opt/Old");
    // The ending is neither crash nor ips, so this file must not appear among the records or in
    // the seen list.
    folder.Write("Reports/notes.txt", "not a report");
    auto events = Make();
    EXPECT_EQ(events->getCrashReportDirs(),
              (std::vector<std::string>{(folder / "Reports").string(), (folder / "Reports/Retired").string(),
                                        Home("ann") + "/Library/Logs/DiagnosticReports",
                                        Home("ann") + "/Library/Logs/DiagnosticReports/Retired"}));
    events->startListening(&OnCrash);
    // The start takes effect asynchronously. Stepping the clock before the timer exists would make
    // the 59 and 1 seconds below count from the wrong moment.
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(59s);
    // A look writes this file, so its absence after 59 of the 60 seconds shows that, unlike a
    // start of the change source, a start here does not look at once.
    EXPECT_FALSE(std::filesystem::exists(CacheOf("crash.plist")));
    clock->advance(1s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 3; }));
    {
        std::lock_guard lock(recordsMutex);
        EXPECT_STREQ(records[0].application, "com.example.foo");
        EXPECT_STREQ(records[0].appPath, (folder / "Applications/Foo.app/Contents/MacOS/Foo").c_str());
        EXPECT_EQ(records[0].crashTime, 1672910493456u);
        EXPECT_STREQ(records[0].version, "1.2 (34)");
        EXPECT_STREQ(records[0].user, "root");
        EXPECT_STREQ(records[0].module, "com.example.foo");
        EXPECT_STREQ(records[0].moduleVersion, "1.2 - 34");
        EXPECT_EQ(records[0].appTimeStamp, 0u);
        EXPECT_STREQ(records[1].application, "Bar");
        EXPECT_EQ(records[1].crashTime, 1673182930881u);
        EXPECT_STREQ(records[2].appPath, "/opt/Old");
    }
    // The seen list follows the order of the folders: system, user, then the user's retired
    // reports.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(CacheOf("crash.plist")),
              (std::vector<std::string>{system, user, userRetired}));
    events->stopListening();
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
}

TEST_F(AppCrashes, RetiredReportsAreNotReportedAgainAndNewUsersAreLookedAt) {
    const auto a = Report("Reports/a.crash", "/opt/A");
    const auto b = Report("home/ann/Library/Logs/DiagnosticReports/b.crash", "/opt/B");
    auto events = Make();
    events->startListening(&OnCrash);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 2; }));

    // The system retires both; a user with a home and one without appear.
    std::filesystem::rename(a, folder / "Reports/Retired/a.crash");
    std::filesystem::create_directories(Home("ann") + "/Library/Logs/DiagnosticReports/Retired");
    std::filesystem::rename(b, Home("ann") + "/Library/Logs/DiagnosticReports/Retired/b.crash");
    // The entry nohome has an empty home field and must add no folder.
    SetUsers("ann:x:1000:1000:Ann:" + Home("ann") + ":/bin/sh\nbob:x:1001:1001:Bob:" + Home("bob") +
             ":/bin/sh\nnohome:x:1002:1002:::/bin/sh\n");
    Report("home/bob/Library/Logs/DiagnosticReports/c.crash", "/opt/C");
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 3; }));
    EXPECT_EQ(RecordedPaths(), (std::vector<std::string>{"/opt/A", "/opt/B", "/opt/C"}));
    // Two system folders, two for ann and two for bob make six.
    EXPECT_EQ(events->getCrashReportDirs().size(), 6u);
    events->stopListening();
}

TEST_F(AppCrashes, ARejectedReportIsLoggedOnceAndNeverTriedAgain) {
    // There is no Path line, so the parser finds no executable path and rejects the report.
    folder.Write("Reports/broken.crash", "Identifier: x\n");
    auto events = Make();
    events->startListening(&OnCrash);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    ASSERT_TRUE(
        zv::testing::Eventually([&] { return log.countOf("Did not parse the crash report successfully.") == 1; }));
    // The arrival of this report proves that a second look took place. The count of one line below
    // then means that the broken report was not parsed again.
    Report("Reports/good.crash", "/opt/Good");
    clock->advance(60s);
    ASSERT_TRUE(zv::testing::Eventually([] { return RecordCount() == 1; }));
    EXPECT_EQ(log.countOf("Did not parse the crash report successfully."), 1u);
    events->stopListening();
}

TEST_F(AppCrashes, WithoutAParserTheListingIsStillCached) {
    const auto a = Report("Reports/a.crash", "/opt/A");
    auto events = Make(nullptr);
    EXPECT_TRUE(events->collectNewCrashInfos().empty());
    // The listing is saved even though nothing was parsed, so this report counts as seen from now
    // on.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(CacheOf("crash.plist")), std::vector<std::string>{a});
}

// A report a user named in Latin-1 was reported at every look, and again after every restart.
TEST_F(AppCrashes, AReportNamedInLatin1IsReportedOnceAcrossLooksAndRestarts) {
    Report("home/ann/Library/Logs/DiagnosticReports/caf\xe9.crash", "/opt/Cafe");
    // This source is gone at the end of the statement, so the next one can know of the report only
    // through the cache. Its two empty looks cover a restart and a repeated look.
    EXPECT_EQ(Make()->collectNewCrashInfos().size(), 1u);
    auto events = Make();
    EXPECT_TRUE(events->collectNewCrashInfos().empty());
    EXPECT_TRUE(events->collectNewCrashInfos().empty());
    Report("home/ann/Library/Logs/DiagnosticReports/next.crash", "/opt/Next");
    const auto infos = Make()->collectNewCrashInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].appPath, "/opt/Next");
}

// A user's folder of a million reports was parsed whole in one look, every record held until the
// last was parsed.
TEST_F(AppCrashes, ALookParsesABoundedNumberOfAFoldersReportsAndLeavesTheRestToTheNext) {
    const std::string reports = "home/ann/Library/Logs/DiagnosticReports/";
    const std::size_t bound = SeenListSelection::kNewReportsPerFolder;
    // Numbers starting at 100000 all have six digits, so sorting the names as text gives the order
    // of creation: 100009 comes before 100010, while 9 would come after 10.
    for (std::size_t report = 0; report < bound + 2; ++report) {
        Report(reports + std::to_string(100000 + report) + ".crash", "/opt/App" + std::to_string(report));
    }
    Report("Reports/system.crash", "/opt/System");
    auto events = Make();
    const auto first = events->collectNewCrashInfos();
    // The user's folder gives as many reports as the bound allows, and the system report comes on
    // top because the bound applies to a folder, not to the whole look.
    ASSERT_EQ(first.size(), bound + 1);
    EXPECT_EQ(first.front().appPath, "/opt/System");
    EXPECT_TRUE(log.has(Logger::info,
                        "Left 2 new reports in " + Home("ann") + "/Library/Logs/DiagnosticReports to the next look."));
    // Of the bound + 2 reports two were left over, and they were not marked as seen. The second
    // look brings them in name order, ending with number bound + 1.
    const auto second = events->collectNewCrashInfos();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second.back().appPath, "/opt/App" + std::to_string(bound + 1));
    EXPECT_TRUE(events->collectNewCrashInfos().empty());
}

// The application name goes from 300 to 255 characters and the path from 1101 to 1023, so that
// both arrays keep a terminator. Shorter texts and numbers pass unchanged.
TEST_F(AppCrashes, LongTextsAreCutToTheirArrays) {
    CrashInfo info;
    info.application = std::string(300, 'a');
    info.appPath = "/" + std::string(1100, 'p');
    info.module = "m";
    info.crashTime = 7;
    app_crash_event_t event{};
    AppCrashEvents::makeAppCrashEvent(event, info);
    EXPECT_EQ(std::string(event.application), std::string(255, 'a'));
    EXPECT_EQ(std::string(event.appPath), info.appPath.substr(0, 1023));
    EXPECT_STREQ(event.module, "m");
    EXPECT_EQ(event.crashTime, 7u);
}

TEST_F(AppCrashes, ASecondStartCancelsTheFirstTimerAndDestructionCancelsTheLast) {
    Report("Reports/a.crash", "/opt/A");
    auto events = Make();
    events->startListening(&OnCrash);
    events->startListening(&OnCrash);
    // The clock is stepped inside the poll because one scheduled timer could be that of the first
    // start, with the second start still pending. Repeated steps reach whichever timer remains.
    ASSERT_TRUE(zv::testing::Eventually([&] {
        clock->advance(60s);
        return RecordCount() == 1;
    }));
    // Two tick streams would have read the cache before either wrote it.
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    // Drops the last reference without calling stopListening, so the destructor itself has to
    // cancel the timer.
    events.reset();
    EXPECT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    EXPECT_EQ(RecordCount(), 1u);
}

// A user's report folder holds what the user put there. A planted file is skipped with its line,
// and the reports around it are reported in the same look: a FIFO holds nothing up, a link
// brings in no report of another folder, and the seen list keeps every path it listed.
class AppCrashesPlanted : public AppCrashes, public ::testing::WithParamInterface<PlantedFiles::Kind> {};

TEST_P(AppCrashesPlanted, APlantedFileIsSkippedAndTheOtherReportsOfTheLookAreReported) {
    const std::string reports = "home/ann/Library/Logs/DiagnosticReports/";
    // This report lies outside the report folders, and bob is not in the password file. Its path
    // could reach the records only through a planted link that was followed.
    PlantedFiles planted(Report("home/bob/private/secret.crash", "/opt/Secret"), CrashReportParser::kLargestReport);
    // The names put the planted file between two good ones, so a look that gave up at b would lose
    // c.
    const auto a = Report(reports + "a.crash", "/opt/A");
    const auto b = planted.plant(GetParam(), folder / reports / "b.crash").string();
    const auto c = Report(reports + "c.crash", "/opt/C");
    auto events = Make();
    events->startListening(&OnCrash);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    EXPECT_TRUE(planted.waitFor([] { return RecordCount() == 2; }));
    EXPECT_EQ(RecordedPaths(), (std::vector<std::string>{"/opt/A", "/opt/C"}));
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), b)));
    EXPECT_TRUE(log.has(Logger::error, "Error: Failed to load the report " + b + "."));
    // The skipped file is kept in the seen list with the others, so it is not taken for a new
    // report at the next look.
    EXPECT_EQ(CommonUtils::loadCachedStringArray(CacheOf("crash.plist")), (std::vector<std::string>{a, b, c}));
    events->stopListening();
}

// Runs the test above once for each kind of planted file and puts the kind in the test's name, so
// a failure tells which one it was.
INSTANTIATE_TEST_SUITE_P(Kinds, AppCrashesPlanted, ::testing::ValuesIn(PlantedFiles::kinds()),
                         [](const auto& info) { return PlantedFiles::nameOf(info.param); });

// The report is an ordinary file, but the application it names is made of FIFOs. Opening a FIFO
// for reading normally blocks until someone writes, so a source that simply read the property list
// or the executable would hang instead of reporting.
TEST_F(AppCrashes, AReportNamingPlantedFilesForItsApplicationIsReportedWithoutThem) {
    PlantedFiles planted(folder / "nowhere", CommonUtils::kLargestPropertyList);
    const auto plist = planted.plant(PlantedFiles::fifo, folder / "Applications/Evil.app/Contents/info.plist");
    const auto app = planted.plant(PlantedFiles::fifo, folder / "Applications/Evil.app/Contents/MacOS/Evil");
    Report("Reports/evil.crash", app.string());
    auto events = Make();
    events->startListening(&OnCrash);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    clock->advance(60s);
    EXPECT_TRUE(planted.waitFor([] { return RecordCount() == 1; }));
    {
        std::lock_guard lock(recordsMutex);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_STREQ(records[0].appPath, app.c_str());
        // What would have come from the application stays empty or zero, while the path, which
        // comes from the report's own text, is kept.
        EXPECT_STREQ(records[0].publisher, "");
        EXPECT_EQ(records[0].appTimeStamp, 0u);
    }
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(PlantedFiles::fifo, plist)));
    EXPECT_TRUE(log.has(Logger::debug, "Failed to create sec static code for " + app.string() + "."));
    events->stopListening();
}

}  // namespace
}  // namespace macosnative
