/*
 * Runs ServiceChangeEvents against fixture tools and a manual clock, so no test waits for real
 * time or reads the machine's own jobs. A test serves a job list with Load, lets one interval pass
 * with Tick, then compares the events gathered by Collect, taken out with Take, and the list kept
 * in services.plist, read with Cached. Load has to come before the Tick meant to see it. The
 * gathered events are global and are cleared around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

#include "FixtureTools.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceCommandUtils.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceEventsClasses.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceUtils.h"
#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Sync.h"
#include "platform/plist/PropertyListCodec.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using fixtures::FixtureTools;
// type, service, program, user, pid, timestamp
using Event = std::tuple<std::uint32_t, std::string, std::string, std::string, std::uint32_t, std::uint64_t>;

// Guards `events`, which Collect fills while the source is running and Take empties from the
// test's thread.
std::mutex eventsMutex;
std::vector<Event> events;
// The callback is given nothing but the event, so what it gathers has to live in globals. The
// tuple holds its own strings, and nothing in it refers to the event after the return.
void Collect(const service_event_t* event) {
    std::lock_guard guard(eventsMutex);
    events.emplace_back(event->eventType, event->service, event->program, event->user, event->pid, event->timestamp);
}

class ServiceChangeEventsTest : public ::testing::Test {
protected:
    // The account file names root alone and dscl lists no accounts, which leaves the system domain
    // as the only source of jobs and root as the user expected in the events.
    ServiceChangeEventsTest() {
        events.clear();
        tools.folder.Write("passwd", "root:x:0:0:root:/root:/bin/sh\n");
        tools.ServeUsers("");
    }
    ~ServiceChangeEventsTest() override { events.clear(); }

    // The system domain lists these jobs, each with the program given.
    void Load(const std::vector<std::pair<std::string, std::string>>& jobs) {
        std::string listing = "PID\tStatus\tLabel\n";
        for (const auto& [label, program] : jobs) {
            // A "-" in the first column is a job without a process; the events for these jobs are
            // expected to carry pid 0.
            listing += "-\t0\t" + label + "\n";
            // A label served by an earlier Load keeps its information, but only the listing,
            // served anew below, decides which jobs count as loaded.
            tools.ServeInfo(std::nullopt, label, "{\n\t\"Program\" = \"" + program + "\";\n};\n");
        }
        tools.ServeList(std::nullopt, listing);
    }

    // Without `utils`, builds the real ServiceUtils over the fixture tools. Its process folder
    // lies in the temporary folder and is not created here, so programs come from the served job
    // information and not from processes of the machine. The interval of 60 must match the step in
    // Tick.
    std::shared_ptr<ServiceChangeEvents> Make(std::shared_ptr<IServiceUtils> utils = nullptr) const {
        if (!utils) {
            utils = std::make_shared<ServiceUtils>(
                nullptr, std::make_shared<ServiceCommandUtils>(tools.dscl(), tools.launchctl()),
                tools.folder / "passwd", tools.folder / "proc");
        }
        return std::make_shared<ServiceChangeEvents>(cacheDirectory.string(), 60, utils, clock);
    }

    // One interval passes and its tick has run.
    void Tick(const ServiceChangeEvents& source) {
        // Passing an empty block through the queue waits for work already there, so the timer is
        // in place before the clock moves; the second pass waits for the tick itself. A failed
        // ASSERT here leaves only Tick, and the test goes on.
        ASSERT_FALSE(platform::dispatch::syncOn(*source.queue(), [] {}));
        clock->advance(60s);
        ASSERT_FALSE(platform::dispatch::syncOn(*source.queue(), [] {}));
    }

    // Leaves the list empty, so each call returns just the events since the call before.
    std::vector<Event> Take() {
        std::lock_guard guard(eventsMutex);
        return std::exchange(events, {});
    }

    // To be called only once a tick has written the list, since the file and its keys are taken as
    // present. A set makes the order in the file irrelevant.
    std::set<std::tuple<std::string, std::string, std::string>> Cached() const {
        const auto root = platform::plist::parsePropertyList(zv::testing::ReadFile(cacheDirectory / "services.plist"));
        std::set<std::tuple<std::string, std::string, std::string>> cached;
        for (const auto& entry : *root->array()) {
            const auto* d = entry.dictionary();
            cached.emplace(*d->text("service"), *d->text("program"), *d->text("user"));
        }
        return cached;
    }

    // Counts enumerations by way of dscl, which is asked for the accounts once in each.
    std::size_t ListingRuns() const { return tools.dsclProgram.runCount(); }

    testing::LogCapture logs;
    FixtureTools tools;
    // Its parent folders do not exist either, so a list can be kept only if the source creates the
    // whole path. Declared after `tools`, whose folder it is built from.
    std::filesystem::path cacheDirectory = tools.folder / "not/yet/cache";
    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(ServiceChangeEventsTest, ReportsInstalledThenRemovedAndKeepsTheListInItsFile) {
    Load({{"com.example.a", "/opt/a"}, {"com.example.b", "/opt/b"}});
    auto source = Make();
    source->startListening(&Collect);
    Tick(*source);
    auto first = Take();
    // The order among jobs installed in the same tick is not part of the expectation.
    std::sort(first.begin(), first.end());
    // Read after the tick, yet equal to the event's time, because the manual clock moves only when
    // Tick advances it.
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch()).count());
    EXPECT_EQ(first, (std::vector<Event>{{SE_INSTALLED, "com.example.a", "/opt/a", "root", 0, ms},
                                         {SE_INSTALLED, "com.example.b", "/opt/b", "root", 0, ms}}));
    EXPECT_EQ(Cached(), (std::set<std::tuple<std::string, std::string, std::string>>{
                            {"com.example.a", "/opt/a", "root"}, {"com.example.b", "/opt/b", "root"}}));

    // Against the first list c is new and b is gone. These events are not sorted: the installed
    // one has to come before the removed one.
    Load({{"com.example.a", "/opt/a"}, {"com.example.c", "/opt/c"}});
    Tick(*source);
    const auto second = Take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(std::get<0>(second[0]), SE_INSTALLED);
    EXPECT_EQ(std::get<1>(second[0]), "com.example.c");
    EXPECT_EQ(std::get<0>(second[1]), SE_REMOVED);
    EXPECT_EQ(std::get<1>(second[1]), "com.example.b");
    // The listing no longer holds b when this event is sent, so its program has to come from the
    // earlier list.
    EXPECT_EQ(std::get<2>(second[1]), "/opt/b");

    // Only a program changed: the same service, but the file follows.
    Load({{"com.example.a", "/opt/a2"}, {"com.example.c", "/opt/c"}});
    Tick(*source);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Cached().contains({"com.example.a", "/opt/a2", "root"}));
    EXPECT_TRUE(logs.has("Fail to write data to file " + (cacheDirectory / "services.plist").string()) == false);
}

TEST_F(ServiceChangeEventsTest, ARestartReportsOnlyTheDifferencesAgainstTheFile) {
    Load({{"com.example.a", "/opt/a"}, {"com.example.b", "/opt/b"}});
    {
        // The first source is stopped and released before the second exists, and its two installed
        // events are thrown away. Only the file in cacheDirectory carries the list over to the
        // next source.
        auto earlier = Make();
        earlier->startListening(&Collect);
        Tick(*earlier);
        earlier->stopListening();
        Take();
    }
    Load({{"com.example.a", "/opt/a"}, {"com.example.d", "/opt/d"}});
    auto later = Make();
    later->startListening(&Collect);
    Tick(*later);
    // Job a is in both the file and the new listing and must stay silent; d is new and b is gone.
    const auto changes = Take();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(std::make_pair(std::get<0>(changes[0]), std::get<1>(changes[0])),
              std::make_pair(std::uint32_t{SE_INSTALLED}, std::string("com.example.d")));
    EXPECT_EQ(std::make_pair(std::get<0>(changes[1]), std::get<1>(changes[1])),
              std::make_pair(std::uint32_t{SE_REMOVED}, std::string("com.example.b")));
}

// A failed enumeration must not pass for an empty one, which would report every known job as
// removed and overwrite the list. Not even the cache folder may appear, though the duration is
// still logged.
TEST_F(ServiceChangeEventsTest, AnUntrustedEnumerationReportsAndWritesNothing) {
    auto source = Make(std::make_shared<ServiceUtils>(nullptr, nullptr));
    source->startListening(&Collect);
    Tick(*source);
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(std::filesystem::exists(cacheDirectory));
    const auto all = logs.texts();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& line) {
        return line.rfind("Duration to get service change: ", 0) == 0 && line.back() == 's';
    }));
}

TEST_F(ServiceChangeEventsTest, AnUnreadableFileReportsEverythingAsInstalled) {
    std::filesystem::create_directories(cacheDirectory);
    // The file exists but cannot be decoded. It counts as having no earlier list, so the one
    // loaded job is reported as installed and the failure is logged.
    zv::testing::WriteFile(cacheDirectory / "services.plist", "not a property list");
    Load({{"com.example.a", "/opt/a"}});
    auto source = Make();
    source->startListening(&Collect);
    Tick(*source);
    EXPECT_EQ(Take().size(), 1u);
    const auto all = logs.texts();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& line) {
        return line.rfind("Fail to decode cache data with error: ", 0) == 0;
    }));
}

TEST_F(ServiceChangeEventsTest, ASecondStartReplacesTheTimerAndAStopEndsIt) {
    Load({{"com.example.a", "/opt/a"}});
    auto source = Make();
    source->startListening(&Collect);
    // Had the first timer survived this second start, the single Tick below would list twice and
    // the count would be 2.
    source->startListening(&Collect);
    Tick(*source);
    EXPECT_EQ(ListingRuns(), 1u);
    source->stopListening();
    // A full interval after the stop adds no enumeration, and the one event taken below is from
    // the first tick.
    Tick(*source);
    EXPECT_EQ(ListingRuns(), 1u);
    EXPECT_EQ(Take().size(), 1u);
}

// Builds the chain by class name from the bottom up: tool paths go in as texts, finished objects
// under the name of the role they fill, and the interval as a number. The cast also proves that
// the registry made the expected type.
TEST_F(ServiceChangeEventsTest, RegisteredClassesComposeTheSource) {
    ClassRegistry registry;
    registerServiceEventsClasses(registry);
    ClassArguments commands;
    commands.texts = {{"dscl", tools.dscl()}, {"launchctl", tools.launchctl()}};
    ClassArguments utils;
    utils.objects["commandUtils"] = registry.create("ServiceCommandUtils", commands);
    ClassArguments arguments;
    arguments.objects["serviceUtils"] = registry.create("ServiceUtils", utils);
    arguments.texts["cacheDirectory"] = cacheDirectory.string();
    arguments.numbers["interval"] = 60;
    std::string error;
    EXPECT_TRUE(
        std::dynamic_pointer_cast<ServiceChangeEvents>(registry.create("ServiceChangeEvents", arguments, &error)))
        << error;
    // Without its interval the source cannot be made: the result is null and `error` says why.
    arguments.numbers.clear();
    EXPECT_FALSE(registry.create("ServiceChangeEvents", arguments, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace macosnative
