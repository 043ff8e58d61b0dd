/*
 * Drives the generator that turns the system's install history into update records, and the source
 * that runs it on a timer. Each test writes a history plist into a temporary folder, runs the
 * generator and compares what it returns with what it logs. What was reported before is kept in a
 * cache file, so a second generator on the same cache folder plays the part of a restarted host.
 * The planted-file tests put something else at the history's path first and then restore a real
 * one. The last test uses a manual clock and collects events through a global callback.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/Common/testing/PlantedFiles.h"
#include "MacOSNative/macOS/SystemUpdateEventGenerator.h"
#include "MacOSNative/macOS/SystemUpdateEvents.h"
#include "platform/clock/ManualClock.h"
#include "platform/plist/PropertyListCodec.h"
#include "platform/plist/PropertyValue.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using platform::plist::PropertyArray;
using platform::plist::PropertyDate;
using platform::plist::PropertyDictionary;
using platform::plist::PropertyValue;

// Builds one record of the history. The date is in seconds, while the reported timestamp is in
// milliseconds: 1672914093 comes back as 1672914093000. A null version leaves the key out
// altogether.
PropertyValue Entry(const char* process, const char* name, const char* version, double date) {
    PropertyDictionary entry;
    entry.set("processName", PropertyValue(process));
    entry.set("displayName", PropertyValue(name));
    if (version) {
        entry.set("displayVersion", PropertyValue(version));
    }
    entry.set("date", PropertyValue(PropertyDate{date}));
    return PropertyValue(std::move(entry));
}

// Flattens each update to title|revision|timestamp and sorts, so the tests do not depend on the
// order of the report. An update without a version shows as two bars in a row.
std::vector<std::string> Titles(std::vector<SystemUpdateInfo> updates) {
    std::vector<std::string> titles;
    for (const auto& update : updates) {
        titles.push_back(update.title + "|" + update.revisionNumber + "|" + std::to_string(update.timestamp));
    }
    std::sort(titles.begin(), titles.end());
    return titles;
}

class Updates : public ::testing::Test {
protected:
    void WriteHistory(PropertyArray entries) {
        folder.Write("Receipts/InstallHistory.plist",
                     *platform::plist::serializePropertyList(PropertyValue(std::move(entries)),
                                                             platform::plist::PropertyListFormat::Xml));
    }
    // Counts over all lines captured since the test began, so the expected number adds up over
    // several runs.
    std::size_t Logged(const std::string& start) const {
        const auto lines = log.texts();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(start); });
    }
    // Eight entries, of which three are to be reported: 13.1, 13.2 once although it is listed
    // twice, and the response without a version. The others each fail one condition: another
    // process, a title that does not begin with macOS, the spelling MacOS, and a missing date.
    PropertyArray Standard() {
        return {Entry("softwareupdated", "macOS Ventura 13.1", "13.1", 1672914093),
                Entry("softwareupdated", "macOS Ventura 13.2", "13.2", 1675000000),
                Entry("softwareupdated", "macOS Ventura 13.2", "13.2", 1675000000),
                Entry("softwareupdated", "macOS Rapid Security Response", nullptr, 1676000000),
                Entry("installer", "macOS Ventura 13.3", "13.3", 1677000000),
                Entry("softwareupdated", "Safari", "16.3", 1677000000),
                Entry("softwareupdated", "MacOS 13.4", "13.4", 1678000000),
                PropertyValue(PropertyDictionary{{"processName", PropertyValue("softwareupdated")},
                                                 {"displayName", PropertyValue("macOS without date")}})};
    }
    // The folder only; the generator adds the file name InstallHistory.plist itself.
    std::string History() const { return (folder / "Receipts").string(); }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
};

TEST_F(Updates, TheFirstRunReportsTheMacOSUpdatesOnceAndCachesThem) {
    WriteHistory(Standard());
    SystemUpdateEventGenerator generator((folder / "cache").string(), History());
    EXPECT_EQ(
        Titles(generator.genSystemUpdateInfos()),
        (std::vector<std::string>{"macOS Rapid Security Response||1676000000000",
                                  "macOS Ventura 13.1|13.1|1672914093000", "macOS Ventura 13.2|13.2|1675000000000"}));
    EXPECT_TRUE(generator.genSystemUpdateInfos().empty());
    // A new generator (a restarted host) reads the cache file.
    SystemUpdateEventGenerator restarted((folder / "cache").string(), History());
    EXPECT_TRUE(restarted.genSystemUpdateInfos().empty());

    auto again = Standard();
    // Same title and version as an entry already reported, but a later date. It has to be reported
    // as new, so the date is part of what makes an update the same.
    again.push_back(Entry("softwareupdated", "macOS Ventura 13.1", "13.1", 1680000000));
    WriteHistory(again);
    EXPECT_EQ(Titles(restarted.genSystemUpdateInfos()),
              (std::vector<std::string>{"macOS Ventura 13.1|13.1|1680000000000"}));
}

TEST_F(Updates, ACorruptCacheReportsEverythingOnceAndIsRewritten) {
    WriteHistory(Standard());
    folder.Write("cache/SystemInstall.plist", "garbage");
    SystemUpdateEventGenerator generator((folder / "cache").string(), History());
    EXPECT_EQ(generator.genSystemUpdateInfos().size(), 3u);
    EXPECT_EQ(Logged("Fail decode cache data "), 1u);
    // Stays silent only if the run above replaced the garbage with a cache that can be read.
    SystemUpdateEventGenerator restarted((folder / "cache").string(), History());
    EXPECT_TRUE(restarted.genSystemUpdateInfos().empty());
}

TEST_F(Updates, ACacheDirectoryThatCannotBeMadeReportsTheSameUpdatesEveryRun) {
    WriteHistory(Standard());
    // A plain file stands where a parent folder is needed, so creating blocked/cache must fail.
    folder.Write("blocked", "a file where the folder should be");
    SystemUpdateEventGenerator generator((folder / "blocked/cache").string(), History());
    EXPECT_EQ(generator.genSystemUpdateInfos().size(), 3u);
    // The same generator reports all three again: without a cache file it does not remember what
    // it reported. Each run logs its own failure, which makes two lines.
    EXPECT_EQ(generator.genSystemUpdateInfos().size(), 3u);
    EXPECT_EQ(Logged("Fail to create cache directory "), 2u);
}

// Takes three broken states in turn on one generator: no file, XML that ends in the middle, and a
// valid plist whose root is a dictionary where a list of entries is expected.
TEST_F(Updates, AMissingOrBrokenHistoryGivesNothing) {
    SystemUpdateEventGenerator generator((folder / "cache").string(), History());
    EXPECT_TRUE(generator.genSystemUpdateInfos().empty());
    EXPECT_EQ(Logged("The install history plist " + History() + "/InstallHistory.plist does not exist"), 1u);
    folder.Write("Receipts/InstallHistory.plist", "<?xml version=\"1.0\"?><plist><array><dict>");
    EXPECT_TRUE(generator.genSystemUpdateInfos().empty());
    EXPECT_EQ(Logged("Error reading install history plist: "), 1u);
    folder.Write("Receipts/InstallHistory.plist",
                 *platform::plist::serializePropertyList(PropertyValue(PropertyDictionary{}),
                                                         platform::plist::PropertyListFormat::Xml));
    EXPECT_TRUE(generator.genSystemUpdateInfos().empty());
}

// What someone planted at the history's path is skipped with its line and gives nothing: a link
// to a history elsewhere is not followed, a FIFO holds nothing up, a file past the limit is not
// read. The next run reads the history that is there then.
class UpdatesPlanted : public Updates, public ::testing::WithParamInterface<testing::PlantedFiles::Kind> {};

TEST_P(UpdatesPlanted, APlantedHistoryIsSkippedAndTheNextRunReadsTheRealOne) {
    WriteHistory(Standard());
    const auto elsewhere = folder / "elsewhere/InstallHistory.plist";
    std::filesystem::create_directories(elsewhere.parent_path());
    // The real history is moved and not deleted, so a planted link has a readable target. If the
    // link were followed, updates would be found and the test would fail.
    std::filesystem::rename(folder / "Receipts/InstallHistory.plist", elsewhere);
    testing::PlantedFiles planted(elsewhere, SystemUpdateEventGenerator::kLargestInstallHistory);
    const auto path = planted.plant(GetParam(), folder / "Receipts/InstallHistory.plist");
    SystemUpdateEventGenerator generator((folder / "cache").string(), History());
    std::vector<SystemUpdateInfo> found;
    // Runs under a time limit, because opening a FIFO that has no writer could otherwise block the
    // test for good.
    ASSERT_TRUE(planted.runWithin([&] { found = generator.genSystemUpdateInfos(); }));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(log.has(Logger::warning, planted.skippedLine(GetParam(), path)));
    EXPECT_EQ(Logged("Cannot load the plist file " + path.string()), 1u);
    // The planted file must go first, or the new history could be written through the link or into
    // the FIFO.
    std::filesystem::remove(path);
    WriteHistory(Standard());
    // All three are still new, which shows that the skipped run did not mark anything as reported.
    EXPECT_EQ(generator.genSystemUpdateInfos().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdatesPlanted, ::testing::ValuesIn(testing::PlantedFiles::kinds()),
                         [](const auto& info) { return testing::PlantedFiles::nameOf(info.param); });

// Holds the strings as copies, so a record does not depend on the event once the callback has
// returned.
struct Seen {
    std::uint32_t type;
    std::string title, revision;
    std::uint64_t timestamp;
};
std::mutex recordsMutex;
// Global because the callback is a plain function and cannot carry a pointer to the test. The
// source calls it from its own queue, hence the mutex.
std::vector<Seen> records;
void OnUpdate(const system_update_event_t* event) {
    std::lock_guard lock(recordsMutex);
    records.push_back({event->type, event->title, event->revisionNumber, event->timestamp});
}

TEST_F(Updates, TheSourceRunsEveryIntervalAndASecondStartReplacesItsTimer) {
    {
        std::lock_guard lock(recordsMutex);
        // The list outlives a single test, so records of an earlier repetition in the same process
        // are dropped.
        records.clear();
    }
    WriteHistory({Entry("softwareupdated", "macOS Sonoma 14.1", "14.1", 1700000000)});
    const auto clock = std::make_shared<platform::clock::ManualClock>();
    auto events = std::make_shared<SystemUpdateEvents>((folder / "cache").string(), 30, History(), clock);
    events->startListening(&OnUpdate);
    events->startListening(&OnUpdate);
    // A run comes after both starts (the queue keeps their order), whenever the first came.
    ASSERT_TRUE(zv::testing::Eventually([&] {
        // The clock is moved inside the polling because the starts take effect on the source's
        // queue. A timer scheduled after one step needs another 30 seconds to fire. Extra steps do
        // no harm: the update is cached after its first report, so the count stays at 1.
        clock->advance(30s);
        std::lock_guard lock(recordsMutex);
        return records.size() == 1;
    }));
    // Two starts and one timer left: had the first one survived, this would be 2.
    EXPECT_EQ(clock->scheduledTimers(), 1u);
    {
        std::lock_guard lock(recordsMutex);
        EXPECT_EQ(records[0].type, 0u);
        EXPECT_EQ(records[0].title, "macOS Sonoma 14.1");
        EXPECT_EQ(records[0].revision, "14.1");
        EXPECT_EQ(records[0].timestamp, 1700000000000u);
    }
    events->stopListening();
    // Stopping also takes effect on the queue, so the timer's end is waited for and not checked at
    // once.
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
    events->startListening(&OnUpdate);
    ASSERT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 1; }));
    // Gives up the test's reference while the source is still listening. The timer has to go with
    // the source, without a call to stopListening.
    events.reset();
    EXPECT_TRUE(zv::testing::Eventually([&] { return clock->scheduledTimers() == 0; }));
}

}  // namespace
}  // namespace macosnative
