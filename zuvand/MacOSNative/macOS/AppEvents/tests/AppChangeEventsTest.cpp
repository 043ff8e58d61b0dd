/*
 * Runs the application change source against a temporary application folder and a manual clock,
 * and checks which events reach the collector. A test plants bundles with Install, builds a source
 * with Make, starts it with Collect, then alternates Tick, which drives a scan, and Take, which
 * empties the events gathered so far. The collector is a plain function, so its events go to a
 * global vector that the fixture clears before a test. Sources made in one test share nothing in
 * memory but the clock, so what an earlier run knew reaches a later one through the cache folder
 * on disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Sync.h"
#include "testing/Files.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
// method, path, name, version, short version, copyright
using Event = std::tuple<std::uint32_t, std::string, std::string, std::string, std::string, std::string>;

std::mutex eventsMutex;
std::vector<Event> events;
// The texts are copied into strings here, so the record need not outlive the call. They are read
// as C strings, so the source must have terminated them.
void Collect(const app_change_event_t* event) {
    std::lock_guard guard(eventsMutex);
    events.emplace_back(event->method, event->path, event->name, event->version, event->short_version,
                        event->copy_right);
}

// The values go into the XML without escaping, so a text with an ampersand or an angle bracket
// would make the list unreadable. The defaults let a test change the short version alone.
std::string Info(const std::string& shortVersion, const std::string& version = "100",
                 const std::string& copyright = "(c) Example") {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>" +
           shortVersion + "</string><key>CFBundleVersion</key><string>" + version +
           "</string><key>NSHumanReadableCopyright</key><string>" + copyright + "</string></dict></plist>";
}

class AppChangeEventsTest : public ::testing::Test {
protected:
    // The event vector outlives a test, so it is emptied here. The password file names root alone,
    // which keeps the accounts of the machine out of the scan.
    AppChangeEventsTest() {
        std::lock_guard guard(eventsMutex);
        events.clear();
        folder.Write("passwd", "root:x:0:0::/root:/bin/sh\n");
    }
    void Install(const std::string& name, const std::string& info) const {
        folder.Write("Applications/" + name + "/Contents/Info.plist", info);
    }
    // Builds a fresh generator over the same cache folder, which is how a test plays a restart.
    // The interval of 600 seconds must match the step in Tick.
    std::shared_ptr<AppChangeEvents> Make() const {
        auto apps = std::make_shared<AppGenerator>((folder / "cache").string(),
                                                   std::vector<std::string>{(folder / "Applications").string()},
                                                   folder / "passwd");
        return std::make_shared<AppChangeEvents>(std::make_shared<AppChangeEventGenerator>(apps), 600, clock);
    }
    // Two rounds: a start (or a clock step) queues its scan behind the work already queued, so
    // the first round may only reach the block that queued the scan.
    void Settle(const AppChangeEvents& source) const {
        // An empty block run on the source's queue comes back after the work queued ahead of it. A
        // failed assertion here leaves Settle alone, not the test that called it.
        ASSERT_FALSE(platform::dispatch::syncOn(*source.queue(), [] {}));
        ASSERT_FALSE(platform::dispatch::syncOn(*source.queue(), [] {}));
    }
    // The clock moves only after the source has settled, so that a start still in the queue has
    // set its timer first. The second Settle waits for the scan that the step set off.
    void Tick(const AppChangeEvents& source) const {
        Settle(source);
        clock->advance(600s);
        Settle(source);
    }
    // Leaves the vector empty, so a call returns just the events since the one before.
    std::vector<Event> Take() const {
        std::lock_guard guard(eventsMutex);
        return std::exchange(events, {});
    }
    std::string App(const std::string& name) const { return (folder / "Applications" / name).string(); }

    zv::testing::TempFolder folder;
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(AppChangeEventsTest, AFirstScanIsABaselineThenChangesAreReported) {
    Install("Keep.app", Info("1.0"));
    Install("Gone.app", Info("2.0", "200", "(c) Gone"));
    Install("Bump.app", Info("3.0"));
    auto source = Make();
    source->startListening(&Collect);
    Settle(*source);  // the first scan runs at once
    // With no cache to compare with, the three bundles become the known list instead of three
    // installs.
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/apps.plist"));

    // One removal, one change of short version from 3.0 to 3.1 and one new bundle make three
    // events. Keep.app is untouched and must add none.
    std::filesystem::remove_all(folder / "Applications/Gone.app");
    Install("Bump.app", Info("3.1"));
    Install("New.app", Info("1.0"));
    Tick(*source);
    const auto changes = Take();
    ASSERT_EQ(changes.size(), 3u);
    // Installs and updates in the scan's order, removals last.
    const std::set<Event> firstTwo(changes.begin(), changes.begin() + 2);
    // Compared as a set, because the order in which a scan meets Bump.app and New.app is up to the
    // directory listing.
    EXPECT_EQ(firstTwo,
              (std::set<Event>{{APP_CHANGE_INSTALL_UPDATE, App("Bump.app"), "Bump.app", "100", "3.1", "(c) Example"},
                               {APP_CHANGE_INSTALLATION, App("New.app"), "New.app", "100", "1.0", "(c) Example"}}));
    EXPECT_EQ(changes[2], (Event{APP_CHANGE_UNINSTALL, App("Gone.app"), "Gone.app", "200", "2.0", "(c) Gone"}));
}

TEST_F(AppChangeEventsTest, TheCacheOfAnEarlierRunIsTheLastList) {
    Install("Keep.app", Info("1.0"));
    {
        auto earlier = Make();
        earlier->startListening(&Collect);
        Settle(*earlier);
        earlier->stopListening();
        // Lets the stop take effect before the source is destroyed and the next one opens the same
        // cache.
        Settle(*earlier);
    }
    Install("Keep.app", "not a property list");
    auto later = Make();
    later->startListening(&Collect);
    Settle(*later);
    // The bundle still counts as installed when its list can't be read, but its texts are empty.
    // Against the cached 1.0 that is an update, reported by the very first scan, because the cache
    // serves as its baseline.
    EXPECT_EQ(Take(), (std::vector<Event>{{APP_CHANGE_INSTALL_UPDATE, App("Keep.app"), "Keep.app", "", "", ""}}));
    Install("Keep.app", Info("1.0"));
    Tick(*later);
    EXPECT_EQ(Take().size(), 1u);
}

// A bundle named in Latin-1 was cached as ".../caf": each restart reported an install and an
// uninstall that never happened.
TEST_F(AppChangeEventsTest, ABundleNamedInLatin1IsNoChangeAcrossRestarts) {
    // The byte E9 on its own is not valid UTF-8. The escape ends at the dot, which is no
    // hexadecimal digit.
    Install("caf\xe9.app", Info("1.0"));
    Install("Keep.app", Info("1.0"));
    // Run 0 starts without a cache and run 1 with the one run 0 left. Both scan at the start and
    // again at the tick, so a name damaged in the cache would show up as a change.
    for (int run = 0; run < 2; ++run) {
        auto source = Make();
        source->startListening(&Collect);
        Settle(*source);
        Tick(*source);
        source->stopListening();
        Settle(*source);
        EXPECT_TRUE(Take().empty()) << run;
    }
    std::filesystem::remove_all(folder / "Applications/caf\xe9.app");
    auto source = Make();
    source->startListening(&Collect);
    Settle(*source);
    // The path comes from the cache here, so this also shows that the odd byte was stored whole.
    EXPECT_EQ(
        Take(),
        (std::vector<Event>{{APP_CHANGE_UNINSTALL, App("caf\xe9.app"), "caf\xe9.app", "100", "1.0", "(c) Example"}}));
}

TEST_F(AppChangeEventsTest, AnEmptyScanForgetsNothing) {
    Install("Keep.app", Info("1.0"));
    auto source = Make();
    source->startListening(&Collect);
    Settle(*source);
    // With the folder moved away the scan finds nothing. That is not taken as the removal of
    // Keep.app, and since the last list is kept, its return is not an install either.
    std::filesystem::rename(folder / "Applications", folder / "Away");
    Tick(*source);
    EXPECT_TRUE(Take().empty());
    std::filesystem::rename(folder / "Away", folder / "Applications");
    Tick(*source);
    EXPECT_TRUE(Take().empty());
    source->stopListening();
    std::filesystem::remove_all(folder / "Applications/Keep.app");
    Tick(*source);
    EXPECT_TRUE(Take().empty());
}

TEST_F(AppChangeEventsTest, RecordTextsAreCutToTheirArrays) {
    // The full path has 1501 + 1 + 400 = 1902 characters and is cut to 1023, which leaves room for
    // the terminator. The cut path ends among the p's, so a name of v's shows that it is taken
    // from the full path.
    const std::string longPath = "/" + std::string(1500, 'p');
    const std::string longText(400, 'v');
    auto app = std::make_shared<AppInfo>(std::map<std::string, std::string>{
        {"app_path", longPath + "/" + longText}, {"bundle_version", longText}, {"copyright", longText}});
    app_change_event_t event;
    // Filling the record with a non-zero byte shows that the terminators, and the empty short
    // version that the application lacks, are really written.
    std::memset(&event, 0x55, sizeof event);
    AppChangeEvents::makeCAppChangeEvent(event, {AppChangeMethod::Uninstall, app});
    EXPECT_EQ(event.method, APP_CHANGE_UNINSTALL);
    EXPECT_EQ(std::string(event.path), (longPath + "/" + longText).substr(0, 1023));
    EXPECT_EQ(std::string(event.name), longText.substr(0, 255));
    EXPECT_EQ(std::string(event.version), longText.substr(0, 255));
    EXPECT_EQ(std::string(event.short_version), "");
    EXPECT_EQ(std::string(event.copy_right), longText.substr(0, 255));
}

TEST_F(AppChangeEventsTest, RegisteredClassesComposeTheSource) {
    ClassRegistry registry;
    registerAppEventsClasses(registry);
    ClassArguments inventory;
    inventory.texts["cacheDirectory"] = (folder / "cache").string();
    ClassArguments generator;
    generator.objects["appGenerator"] = registry.create("AppGenerator", inventory);
    ClassArguments source;
    source.objects["eventGenerator"] = registry.create("AppChangeEventGenerator", generator);
    source.numbers["interval"] = 60;
    std::string error;
    EXPECT_TRUE(std::dynamic_pointer_cast<AppChangeEvents>(registry.create("AppChangeEvents", source, &error)))
        << error;
    // Without a cache directory among its arguments the class can't be created, and the registry
    // answers null.
    EXPECT_FALSE(registry.create("AppGenerator", {}, &error));
}

}  // namespace
}  // namespace macosnative
