/*
 * Follows consumer records from single readings to the final selection, using made-up processes
 * and a manual clock. The first tests cover one record: its package name, the sums added between
 * two readings and the averages taken from them. The next ones cover a window of records, its
 * matching and its capacity, and the provider that hands windows out. The last ones cover merging
 * processes into applications, ranking them, and building the same chain through the class
 * registry. Log lines are compared as text with the level number in front.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventsClasses.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/tests/ConsumerFixtures.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using testing::CountLeveled;
using testing::FakeMachine;
using testing::FakeProcess;
using testing::recordOf;

class ConsumerWindow : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so a test's expectations concern its own lines.
    testing::LogCapture log;
};

// The outermost component ending in ".app" names the package, so a helper bundle nested inside
// another counts as the outer one. The suffix is matched by case: "Thing.APP" is no bundle and the
// last path component, "thing", is used. A path without a slash is its own name.
TEST_F(ConsumerWindow, packageNamesComeFromTheOutermostBundle) {
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Example.app/Contents/MacOS/Example", "Example.app"},
        {"/usr/libexec/exampled", "exampled"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "Outer.app"},
        {"/opt/Thing.APP/bin/thing", "thing"},
        {"kernel_task", "kernel_task"},
    };
    for (const auto& [path, package] : cases) {
        EXPECT_EQ(AppConsumerInfo::packageNameOf(path), package) << path;
    }
}

// Processor: 0.5 s of machine time over 5.0 s is 10 %; with the unrounded 5.004 s it would be
// about 9.992 and the exact comparison would fail. Disk: 30,000 bytes read plus 20,000 written
// over 5 s is 10,000 bytes per second.
TEST_F(ConsumerWindow, aggregationAddsOneIntervalOfEachFigure) {
    FakeProcess process;
    process.cpuTime = 1'000'000'000;
    process.read = 1000;
    process.written = 1000;
    AppConsumerInfo older = recordOf(10, process, 100.0, 12);
    process.cpuTime += 500'000'000;  // half a second of the machine in 5 s: 10 %
    process.read += 30'000;
    process.written += 20'000;
    process.memory = static_cast<std::uint64_t>(physicalMemoryBytes() / 4);
    // The older record is the one that gains sums. It also takes over the newer counters and
    // timestamp, so the next interval starts from this reading and nothing is counted twice.
    older.aggregate(recordOf(10, process, 105.004, 12));

    ASSERT_TRUE(older.aggregatedAttributes);
    EXPECT_DOUBLE_EQ(older.aggregatedAttributes->cpuPercent, 10.0) << "dt of 5.004 s counts as 5.0 s";
    EXPECT_NEAR(older.aggregatedAttributes->memoryPercent, 25.0, 1e-6);
    EXPECT_EQ(older.aggregatedAttributes->diskIOBytesPerSec, 10'000u);
    EXPECT_EQ(older.aggregatedAttributes->appsCount, 1u);
    EXPECT_EQ(older.cpuTime, 1'500'000'000u) << "the newer reading is taken over";
    EXPECT_DOUBLE_EQ(older.timestamp, 105.004);

    // The one interval is divided by the window's count of 12, not by the number of intervals
    // added: 10 / 12 is about 0.83 %, and 10,000 / 12 is cut to the whole number 833.
    const auto averages = older.averagedAttributes();
    ASSERT_TRUE(averages);
    EXPECT_NEAR(averages->cpuPercent, 10.0 / 12, 1e-12);
    EXPECT_EQ(averages->diskIOBytesPerSec, 833u);
    EXPECT_TRUE(log.takeLeveled().empty());
}

// A refused reading must leave the record untouched: no sums appear and the timestamp stays at
// 100.0, so a later reading is still measured from the last accepted one. Half a second between
// readings is too little, even though the second one is newer.
TEST_F(ConsumerWindow, tooCloseOrShrinkingReadingsAreRefused) {
    FakeProcess process;
    process.cpuTime = 100;
    AppConsumerInfo record = recordOf(10, process, 100.0);
    record.aggregate(recordOf(10, process, 100.5));
    EXPECT_FALSE(record.aggregatedAttributes);
    EXPECT_DOUBLE_EQ(record.timestamp, 100.0);
    auto lines = log.takeLeveled();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "4 Could not add new snapshot for averaging. Snapshot must be newer than old.");
    EXPECT_EQ(lines[1], "2 App Consumer Info: { package: tool, process: , user: root, pid: 10, ppid: 1 }");

    // Ten seconds apart is enough, but the processor total falls from 100 to 50. Running totals
    // cannot shrink within one process, and an unsigned subtraction would wrap to a huge figure.
    process.cpuTime = 50;
    record.aggregate(recordOf(10, process, 110.0));
    EXPECT_FALSE(record.aggregatedAttributes);
    lines = log.takeLeveled();
    ASSERT_EQ(lines.size(), 3u) << "the line, then both records";
    EXPECT_EQ(lines[0],
              "4 Could not add new snapshot for averaging. Successive snapshots must have attribute values "
              "greater than previous.");
}

// The sum of 30.0 is divided by the count, with 1 as the lowest divisor: counts of 0 and -3 both
// leave 30.0, while 3 gives 10.0. Without sums there are no averages at all, which callers must
// check before dereferencing.
TEST_F(ConsumerWindow, averagesDivideByTheWindowsSnapshotCountAndAtLeastOne) {
    AppConsumerInfo record = testing::summed(5, 1, "/bin/x", 30.0, 6.0, 7);
    for (const auto& [count, cpu] : {std::pair<std::int64_t, double>{0, 30.0}, {-3, 30.0}, {3, 10.0}}) {
        record.snapshotCount = count;
        EXPECT_DOUBLE_EQ(record.averagedAttributes()->cpuPercent, cpu) << count;
    }
    record.aggregatedAttributes.reset();
    EXPECT_FALSE(record.averagedAttributes());
}

// Each pid appears twice with the same path in different case, and the two records have to be
// taken for one process. Equality and hash must both ignore case: if the hash did not, a hashed
// lookup could miss an equal record. Forty pairs keep a lucky meeting in one bucket from hiding
// that.
TEST_F(ConsumerWindow, pathsThatDifferOnlyInCaseMeetInTheWindow) {
    std::vector<AppConsumerInfo> first, second;
    for (int pid = 100; pid < 140; ++pid) {
        FakeProcess process;
        process.path = "/Applications/Tool" + std::to_string(pid) + ".app/Contents/MacOS/Tool";
        first.push_back(recordOf(pid, process, 100.0));
        process.path = "/applications/tool" + std::to_string(pid) + ".APP/contents/macos/TOOL";
        second.push_back(recordOf(pid, process, 110.0));
    }
    ResourceConsumerInfo window(first, 100.0);
    window.aggregate(ResourceConsumerInfo(second, 110.0));
    ASSERT_EQ(window.appConsumers.size(), 40u);
    for (const auto& record : window.appConsumers) {
        EXPECT_TRUE(record.aggregatedAttributes) << record.pid;
    }
    EXPECT_EQ(first[0].hash(), second[0].hash());
}

TEST_F(ConsumerWindow, aFullWindowDropsExitedRecordsWithoutSumsFirst) {
    FakeProcess process;
    std::vector<AppConsumerInfo> first;
    for (int pid = 1; pid <= 4; ++pid) {
        first.push_back(recordOf(pid, process, 100.0));
    }
    ResourceConsumerInfo window(first, 100.0);
    // 1 and 2 live on (and gain sums), 3 and 4 exit, 5 to 7 are new.
    std::vector<AppConsumerInfo> second;
    for (int pid : {1, 2, 5, 6, 7}) {
        second.push_back(recordOf(pid, process, 110.0));
    }
    // Seven records meet a capacity of 5, so two must go. The exited 3 and 4 have just one reading
    // and no sums, so dropping them loses no measured use, while 5 to 7 are new and still running.
    window.aggregate(ResourceConsumerInfo(second, 110.0), 5);
    std::vector<std::int64_t> pids;
    for (const auto& record : window.appConsumers) {
        pids.push_back(record.pid);
    }
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int64_t>{1, 2, 5, 6, 7}));

    // Exited records with sums go before live records.
    std::vector<AppConsumerInfo> third;
    for (int pid : {5, 6, 8}) {
        third.push_back(recordOf(pid, process, 120.0));
    }
    // Before the cut the window holds 1, 2, 5, 6, 7 and 8 against a capacity of 4. First goes 7,
    // which exited without sums, then one of 1 and 2, which exited with sums. The live 5, 6 and 8
    // stay.
    window.aggregate(ResourceConsumerInfo(third, 120.0), 4);
    pids.clear();
    for (const auto& record : window.appConsumers) {
        pids.push_back(record.pid);
    }
    std::sort(pids.begin(), pids.end());
    // Whether 1 or 2 survives is left open, so the test checks the size and the two certain cases
    // instead of the full list.
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 7), 0) << "exited without sums";
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 8), 1) << "live";
}

// A window needs a baseline snapshot and then one more for each interval, so a count of 2 takes
// three snapshots. Asking before the first one yields nothing and logs an error.
TEST_F(ConsumerWindow, theProviderHandsOutEachWindowOnce) {
    FakeMachine machine;
    FakeProcess busy;
    busy.path = "/Applications/Busy.app/Contents/MacOS/Busy";
    machine.processes[1] = FakeProcess{0, "/sbin/init", "root", 0, 0, 0, 0};
    machine.processes[50] = busy;
    auto provider = std::make_shared<ResourceConsumerInfoProvider>(
        std::make_shared<AppConsumerConsolidator>(), std::make_shared<TopAppConsumersFilter>(10), machine.taker(),
        machine.clock, ResourceConsumerInfo::kDefaultCapacity);
    provider->setSnapshotCount(2);

    EXPECT_FALSE(provider->tryGetPerfInfo());
    EXPECT_EQ(log.takeLeveled(),
              std::vector<std::string>{
                  "4 Missing last ResourceConsumer snapshot. ResourceConsumer event won't be generated."});
    provider->recordSnapshot();
    machine.clock->advance(5s);
    machine.processes[50].cpuTime += 1'000'000'000;  // 20 % over 5 s
    provider->recordSnapshot();
    machine.clock->advance(5s);
    machine.processes[50].cpuTime += 1'000'000'000;
    provider->recordSnapshot();

    const auto window = provider->tryGetPerfInfo();
    ASSERT_TRUE(window);
    // Process 1 used no processor time, memory or disk, so no ranking includes it and Busy.app is
    // left alone.
    ASSERT_EQ(window->appConsumers.size(), 1u);
    EXPECT_EQ(window->appConsumers[0].packageName, "Busy.app");
    // Each interval adds 1 s of machine time over 5 s, 20 %. The sum of 40 divided by the snapshot
    // count of 2 gives 20 again.
    EXPECT_NEAR(window->appConsumers[0].averagedAttributes()->cpuPercent, 20.0, 1e-9);
    EXPECT_DOUBLE_EQ(window->timestamp, secondsSince1970(*machine.clock));
    EXPECT_FALSE(provider->tryGetPerfInfo()) << "the window went with the first call";
}

// Renderers run from a bundle nested inside the browser's, so they share its package name and
// their figures add up: 5 + 3 + 2 is 10 % processor, and 100 + 50 + 50 is 200 bytes per second.
// Process 203 has no sums and is not counted. The two tools share a path but not a user, so they
// stay apart.
TEST_F(ConsumerWindow, aBrowserAndItsRenderersAreOneApplication) {
    const std::string browser = "/Applications/Browser.app/Contents/MacOS/Browser";
    const std::string renderer = "/Applications/Browser.app/Contents/Frameworks/Renderer.app/Contents/MacOS/R";
    std::vector<AppConsumerInfo> consumers = {
        testing::summed(1, 0, "/sbin/launchd", 1.0, 1.0, 1),
        testing::summed(200, 1, browser, 5.0, 2.0, 100),
        testing::summed(201, 200, renderer, 3.0, 1.0, 50),
        testing::summed(202, 200, renderer, 2.0, 1.0, 50),
        recordOf(203, FakeProcess{200, renderer, "root", 0, 0, 0, 0}, 0),
        testing::summed(300, 1, "/usr/bin/tool", 1.0, 1.0, 1, "root"),
        testing::summed(301, 1, "/usr/bin/tool", 1.0, 1.0, 1, "alice"),
    };
    AppConsumerConsolidator consolidator;
    const auto apps = consolidator.consolidateWithConsumers(consumers);
    std::map<std::string, AppConsumerAttributes> byKey;
    for (const auto& app : apps) {
        byKey[app.user + ":" + app.packageName] = *app.aggregatedAttributes;
    }
    ASSERT_EQ(byKey.size(), 4u);
    EXPECT_EQ(byKey["root:Browser.app"].appsCount, 3u) << "the three processes with sums";
    EXPECT_DOUBLE_EQ(byKey["root:Browser.app"].cpuPercent, 10.0);
    EXPECT_EQ(byKey["root:Browser.app"].diskIOBytesPerSec, 200u);
    EXPECT_DOUBLE_EQ(byKey["root:launchd"].cpuPercent, 1.0) << "the first process keeps its own figures";
    EXPECT_EQ(byKey["root:tool"].appsCount, 1u);
    EXPECT_EQ(byKey["alice:tool"].appsCount, 1u);
    // Merging must add into copies: a caller's browser record that had absorbed its renderers
    // would show 3 here.
    EXPECT_FALSE(consumers[1].aggregatedAttributes->appsCount != 1) << "the caller's records stay";
}

// An empty list has no top-level process, so building the tree fails first and the consolidation
// reports its own error after it. The caller receives an empty list, which the filter accepts as
// input.
TEST_F(ConsumerWindow, anEmptyListCannotBeConsolidated) {
    AppConsumerConsolidator consolidator;
    EXPECT_TRUE(consolidator.consolidateWithConsumers({}).empty());
    EXPECT_EQ(log.takeLeveled(),
              (std::vector<std::string>{"4 Internal error. ProcessTree creation failed. No top level processes found.",
                                        "4 Could not create process tree. App consumer consolidation failed."}));
    EXPECT_TRUE(TopAppConsumersFilter(10).selectWithTop(AppConsumersSelectionCriteria::all, {}).empty());
}

// Keeps the order of the records, so comparing with a literal list checks the ranking as well as
// the choice.
std::vector<std::int64_t> pidsOf(const std::vector<AppConsumerInfo>& records) {
    std::vector<std::int64_t> pids;
    for (const auto& record : records) {
        pids.push_back(record.pid);
    }
    return pids;
}

TEST_F(ConsumerWindow, selectionTakesTheLeadersOfEachRanking) {
    // pid: cpu, memory, disk. 1 leads processor and memory.
    const std::vector<AppConsumerInfo> apps = {
        testing::summed(1, 0, "/a", 90, 90, 1),   testing::summed(2, 0, "/b", 80, 10, 2),
        testing::summed(3, 0, "/c", 70, 80, 3),   testing::summed(4, 0, "/d", 60, 70, 900),
        testing::summed(5, 0, "/e", 50, 60, 800), testing::summed(6, 0, "/f", 40, 0, 700),
        testing::summed(7, 0, "/g", 40, 0, 0),
    };
    struct Case {
        std::int64_t topCount;
        std::vector<std::int64_t> pids;
    };
    // With 10, three places per ranking are looked at: processor gives 1, 2, 3; memory gives 1, 3,
    // 4 and adds 4; disk gives 4, 5, 6 and adds 5 and 6. With 3, one place each gives 1, then 1
    // again, then 4. With 2 there are no places, and with 30 the processor ranking alone covers
    // all seven.
    for (const Case& each :
         {Case{10, {1, 2, 3, 4, 5, 6}}, Case{2, {}}, Case{3, {1, 4}}, Case{30, {1, 2, 3, 4, 5, 6, 7}}}) {
        TopAppConsumersFilter filter(each.topCount);
        EXPECT_EQ(pidsOf(filter.selectWithTop(AppConsumersSelectionCriteria::all, apps)), each.pids) << each.topCount;
    }
    // A single criterion ignores topCount and returns its whole ranking. Records 6 and 7 tie at 40
    // and keep their input order; in the memory ranking both are missing because their figure is
    // 0.
    TopAppConsumersFilter filter(10);
    EXPECT_EQ(pidsOf(filter.selectWithTop(AppConsumersSelectionCriteria::cpu, apps)),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}))
        << "equal keys keep their order";
    EXPECT_EQ(pidsOf(filter.selectWithTop(AppConsumersSelectionCriteria::memory, apps)),
              (std::vector<std::int64_t>{1, 3, 4, 5, 2}));
    EXPECT_TRUE(filter.selectWithTop(AppConsumersSelectionCriteria::network, apps).empty());
    EXPECT_TRUE(filter.selectWithTop(9, apps).empty());
}

// A topCount of 2 leaves no places, yet the three rankings are still computed before anything is
// cut, and each one logs the bare record.
TEST_F(ConsumerWindow, recordsWithoutSumsAreLoggedOncePerRanking) {
    AppConsumerInfo bare = recordOf(9, FakeProcess{}, 0);
    TopAppConsumersFilter filter(2);
    EXPECT_TRUE(filter.selectWithTop(AppConsumersSelectionCriteria::all, {bare}).empty());
    EXPECT_EQ(CountLeveled(log,
                           "4 Ignoring app consumer with missing averaged attributes. { package: tool, process: , pid: "
                           "9, ppid: 1, user: root }"),
              3u);
}

// The filter cannot be built without its topCount argument, and the failure comes back as a null
// object plus a message. The provider is then given its filter and consolidator as named objects,
// and with no count passed it starts at 60 snapshots.
TEST_F(ConsumerWindow, theHostComposesThePipelineByClassName) {
    ClassRegistry registry;
    registerResourceConsumerEventsClasses(registry);
    std::string error;
    EXPECT_FALSE(registry.create("TopAppConsumersFilter", {}, &error));
    EXPECT_FALSE(error.empty());
    ClassArguments arguments;
    arguments.numbers["topCount"] = 10;
    auto filter = registry.create("TopAppConsumersFilter", arguments, &error);
    ASSERT_TRUE(filter);
    ClassArguments composed;
    composed.objects["filter"] = filter;
    composed.objects["consolidator"] = registry.create("AppConsumerConsolidator", {}, &error);
    auto provider = std::dynamic_pointer_cast<IResourceConsumerInfoProvider>(
        registry.create("ResourceConsumerInfoProvider", composed, &error));
    ASSERT_TRUE(provider) << error;
    EXPECT_EQ(provider->snapshotCount(), 60);
}

}  // namespace
}  // namespace macosnative
