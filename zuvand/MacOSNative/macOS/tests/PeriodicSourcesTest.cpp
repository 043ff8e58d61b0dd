// One table over every periodic source of the module: each turns its interval into timers by the
// module's one rule (a period of at least a second and at most TimerSchedule::kLongestPeriod),
// and a second start leaves the first start's timers silent. A second table makes every source
// that takes its interval at creation by its class name, as a host does, with the interval as
// the host's number. The clock records every timer the source makes: the schedules it is given
// and each run it fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppChangeEvents.h"
#include "MacOSNative/macOS/AppEvents/AppCrashEvents.h"
#include "MacOSNative/macOS/AppEvents/AppEventsClasses.h"
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetEventsClasses.h"
#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DeviceEvents/DeviceEventsClasses.h"
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEventsClasses.h"
#include "MacOSNative/macOS/MacOSClasses.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEventsClasses.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceEventsClasses.h"
#include "MacOSNative/macOS/SystemUpdateEvents.h"
#include "platform/clock/ManualClock.h"
#include "platform/thread/Mutex.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Counts the runs a clock fires onto a queue, at the moment it fires them.
class CountingQueue final : public platform::dispatch::Queue {
public:
    // The base class is initialised before the members, so the label is read from target before
    // target is moved away.
    CountingQueue(std::shared_ptr<platform::dispatch::Queue> target, std::shared_ptr<std::atomic<int>> runs)
        : Queue(target->label()), m_target(std::move(target)), m_runs(std::move(runs)) {}
    bool isSerial() const override { return m_target->isSerial(); }

protected:
    // Each run the clock fires passes through here on its way to the source's queue. A test that
    // reads the count right after advance() therefore sees each run fired so far, even when the
    // source's queue has not yet carried out the work.
    void enqueue(platform::dispatch::JobPtr work, platform::dispatch::Urgency urgency) override {
        ++*m_runs;
        // The job is handed on with its urgency kept and runs on the source's own queue, in that
        // queue's order with the source's other work.
        m_target->async([work = std::move(work)] { work->run(); }, urgency);
    }

private:
    const std::shared_ptr<platform::dispatch::Queue> m_target;
    const std::shared_ptr<std::atomic<int>> m_runs;
};

// A manual clock that keeps, for every timer made on it in order, its last schedule and the
// runs it fired.
class RecordingClock final : public platform::clock::Clock {
public:
    // A snapshot handed out by made() is a copy. Its three schedule fields stay as they were when
    // it was copied, while runs points to the live count.
    struct Made {
        // The count is on the heap and shared with the timer's CountingQueue, because m_made may
        // move its entries to new storage when a later timer is added.
        std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
        bool scheduled = false;
        nanoseconds first{0};
        nanoseconds every{0};
    };

    std::chrono::system_clock::time_point now() const override { return m_clock->now(); }
    std::chrono::steady_clock::time_point uptime() const override { return m_clock->uptime(); }
    std::unique_ptr<platform::clock::Timer> makeTimer(std::shared_ptr<platform::dispatch::Queue> queue,
                                                      std::function<void()> handler) override {
        // The lock is held over the whole method, so an entry's index is the order in which its
        // timer was made, also when timers are made from several threads. The tests rely on this
        // order to tell the timers of one start from those of the next.
        platform::thread::MutexLock lock(m_mutex);
        const std::size_t index = m_made.size();
        m_made.emplace_back();
        // The source's queue is wrapped before the manual clock sees it, which makes the count
        // cover exactly what that clock enqueues for this timer.
        auto counted = std::make_shared<CountingQueue>(std::move(queue), m_made.back().runs);
        return std::make_unique<RecordingTimer>(*this, index, m_clock->makeTimer(counted, std::move(handler)));
    }

    // Takes no lock of its own. A run fired from here only raises an atomic count on its way to
    // the source's queue, so m_mutex is not needed.
    void advance(nanoseconds step) { m_clock->advance(step); }
    // Whether `count` timers have been scheduled (the sources start on their own queues).
    bool waitForScheduled(std::size_t count) const {
        return zv::testing::Eventually([&] {
            platform::thread::MutexLock lock(m_mutex);
            // The size is tested first, so the index is in range. Only the last of the timers is
            // looked at: a count of 4 checks index 3. The answer covers the earlier ones only if
            // the source schedules its timers in the order it makes them.
            return m_made.size() >= count && m_made[count - 1].scheduled;
        });
    }
    Made made(std::size_t index) const {
        platform::thread::MutexLock lock(m_mutex);
        // at() throws for a timer that was not made, so a wrong index fails the test instead of
        // reading past the end.
        return m_made.at(index);
    }
    int runs(std::size_t index) const { return *made(index).runs; }

private:
    // Passes each call to the manual clock's timer and notes the schedule under its index. It
    // holds the clock by plain reference, so the clock must outlive the timers made on it.
    class RecordingTimer final : public platform::clock::Timer {
    public:
        RecordingTimer(RecordingClock& clock, std::size_t index, std::unique_ptr<platform::clock::Timer> timer)
            : m_clock(clock), m_index(index), m_timer(std::move(timer)) {}
        // Recorded once the clock has it, so a test that saw it scheduled may move the clock.
        void schedule(nanoseconds delay, nanoseconds interval) override {
            // Called without m_mutex held. Any run that fires at once inside this call is
            // therefore counted before the entry shows as scheduled, and tests may check runs(0)
            // straight after the wait.
            m_timer->schedule(delay, interval);
            platform::thread::MutexLock lock(m_clock.m_mutex);
            m_clock.m_made[m_index].scheduled = true;
            m_clock.m_made[m_index].first = delay;
            m_clock.m_made[m_index].every = interval;
        }
        // Leaves the record alone: a cancelled timer keeps its last schedule, and its silence
        // shows only in a count that stops rising.
        void cancel() override { m_timer->cancel(); }

    private:
        RecordingClock& m_clock;
        const std::size_t m_index;
        const std::unique_ptr<platform::clock::Timer> m_timer;
    };

    // Keeps the actual time, which moves only through advance(), so no test waits for real seconds
    // to pass.
    const std::shared_ptr<platform::clock::ManualClock> m_clock = std::make_shared<platform::clock::ManualClock>();
    mutable platform::thread::Mutex m_mutex;
    // Entries are only ever added, which keeps each timer's index valid for the life of the clock.
    std::vector<Made> m_made GUARDED_BY(m_mutex);
};

// A source made for a case: kept alive by `source`, started (again) by `start`.
struct MadeSource {
    // The type is erased, but a shared pointer to void still destroys the source through the
    // deleter it was created with.
    std::shared_ptr<void> source;
    std::function<void()> start;
};

// One row of the first table. The tests read the interval's timer at index 0 of a start, so the
// source must make that timer first.
struct PeriodicSource {
    const char* name;
    // Timers one start makes; the first of them follows the interval.
    std::size_t timers;
    // Whether the interval's timer runs first at once (else one period later, at most a minute).
    bool firstAtOnce;
    // The largest interval the source's type holds.
    std::int64_t largestInterval;
    // Builds the source on the given clock without starting it. Files the source needs are placed
    // under folder, so a case does not touch the machine's own.
    std::function<MadeSource(const std::shared_ptr<RecordingClock>& clock, std::int64_t interval,
                             const zv::testing::TempFolder& folder)>
        make;
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const PeriodicSource& source, std::ostream* out) {
    *out << source.name;
}

// Wraps a source whose start takes only a callback. The callback is null because these tests look
// at timers, not at events. The lambda holds the source too, so start can be called again as long
// as the MadeSource exists.
template <typename Source>
MadeSource Listening(std::shared_ptr<Source> source) {
    return {source, [source] { source->startListening(nullptr); }};
}

// As a number of seconds this cannot be turned into 64-bit nanoseconds: it would overflow a
// billionfold. It shows that the period is cut before it is converted.
constexpr std::int64_t kInt64Most = std::numeric_limits<std::int64_t>::max();
// 4294967295 seconds is about 4.3e18 nanoseconds, which still fits the 64-bit limit of about
// 9.2e18.
constexpr std::int64_t kUint32Most = std::numeric_limits<std::uint32_t>::max();

// The rows differ in how the interval gets in: the first two sources take it at each start, the
// others when they are made. A new row needs its timer count and its first-run rule right, because
// the tests compute their indexes and expected counts from them.
const PeriodicSource kSources[] = {
    {"DevicePerfEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto&) -> MadeSource {
         // The collaborators are null, as the test needs only the timer made on clock.
         auto source = std::make_shared<DevicePerfEvents>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, clock);
         return {source, [source, interval] { source->startListeningAt(interval); }};
     }},
    {"ResourceConsumerEvents", 2, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) -> MadeSource {
         auto provider = ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
             std::make_shared<AppConsumerConsolidator>(), std::make_shared<TopAppConsumersFilter>(10), folder.path(),
             clock);
         // The 2 is the interval fixed at creation, which drives the second timer of a start. The
         // case's interval goes to startListeningAt and drives the first. The second table tests
         // the creation interval instead, and so looks at timer 1.
         auto source = ResourceConsumerEvents::initWithSnapshotInterval(2, provider, nullptr, clock);
         return {source, [source, interval] { source->startListeningAt(interval); }};
     }},
    {"ServiceChangeEvents", 1, false, kUint32Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         // The source's interval is unsigned 32-bit: the case's value as far as it holds it.
         const auto held = static_cast<std::uint32_t>(std::clamp<std::int64_t>(interval, 0, kUint32Most));
         // The value is clamped before the cast. A bare cast would wrap -5 to 4294967291 and turn
         // the below-zero case into a huge one; clamped, it becomes 0, and the 64-bit maximum
         // becomes 4294967295.
         return Listening(std::make_shared<ServiceChangeEvents>(folder.path().string(), held, nullptr, clock));
     }},
    {"AssetEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto&) {
         return Listening(AssetEvents::initWith(nullptr, interval, clock));
     }},
    {"AppChangeEvents", 1, true, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto&) {
         return Listening(std::make_shared<AppChangeEvents>(nullptr, interval, clock));
     }},
    {"AppCrashEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         // Nothing in this test writes the reports folder or the passwd file, so a tick finds no
         // reports to parse.
         return Listening(std::make_shared<AppCrashEvents>(folder.path().string(), nullptr, interval,
                                                           std::vector<std::string>{(folder / "reports").string()},
                                                           folder / "passwd", clock));
     }},
    {"AppHangEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         return Listening(std::make_shared<AppHangEvents>(
             folder.path().string(), std::make_shared<AppHangReportParser>(), interval,
             std::vector<std::string>{(folder / "reports").string()}, folder / "passwd", clock));
     }},
    {"SystemCrashEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         return Listening(std::make_shared<SystemCrashEvents>(
             folder.path().string(), std::make_shared<PanicReportParser>(), interval,
             std::vector<std::string>{(folder / "reports").string()}, clock));
     }},
    {"SystemUpdateEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         return Listening(std::make_shared<SystemUpdateEvents>(folder.path().string(), interval,
                                                               (folder / "receipts").string(), clock));
     }},
};

// The members are destroyed in reverse order, so log still captures while the clock and the folder
// go away. The source is a local of each test and is gone before all three.
class PeriodicSources : public ::testing::TestWithParam<PeriodicSource> {
protected:
    // Uses the clock the fixture holds at this moment. A test that wants a fresh clock has to
    // replace it before calling this.
    MadeSource Make(std::int64_t interval) { return GetParam().make(clock, interval, folder); }
    // What the interval's timer has fired before its first period is over.
    int AtOnce() const { return GetParam().firstAtOnce ? 1 : 0; }

    testing::LogCapture log;  // the sources' lines, kept out of the system log
    zv::testing::TempFolder folder;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
};

// Walks the clock to just short of each boundary and then onto it. A source that runs at once
// counts 1, 2, 3 where the others count 0, 1, 2.
TEST_P(PeriodicSources, AnIntervalOfZeroOrBelowTicksEverySecond) {
    for (const std::int64_t interval : {std::int64_t{0}, std::int64_t{-5}}) {
        SCOPED_TRACE(interval);
        // A new clock starts its list of timers empty, so index 0 is again the interval's timer
        // for the second value.
        clock = std::make_shared<RecordingClock>();
        const MadeSource made = Make(interval);
        made.start();
        ASSERT_TRUE(clock->waitForScheduled(GetParam().timers));
        // Checked before the clock moves: a far shorter period would queue runs without end.
        ASSERT_EQ(clock->made(0).every, TimerSchedule::kShortestPeriod);
        EXPECT_EQ(clock->runs(0), AtOnce());
        clock->advance(1us);
        EXPECT_EQ(clock->runs(0), AtOnce()) << "no run before a second has passed";
        // Together with the microsecond above this makes exactly one second, so the run has to
        // come on the boundary and not after it.
        clock->advance(1s - 1us);
        EXPECT_EQ(clock->runs(0), AtOnce() + 1);
        clock->advance(1s);
        EXPECT_EQ(clock->runs(0), AtOnce() + 2);
    }
}

TEST_P(PeriodicSources, AnIntervalPastTheLongestPeriodIsCutToItAndDoesNotTickAtOnce) {
    const std::int64_t largest = GetParam().largestInterval;
    const MadeSource made = Make(largest);
    made.start();
    ASSERT_TRUE(clock->waitForScheduled(GetParam().timers));
    // Both outcomes are possible because the largest value depends on the source's type: the
    // 64-bit maximum is cut, while a 32-bit maximum below the limit has to be kept as it is.
    const std::chrono::seconds expected =
        largest > TimerSchedule::kLongestPeriod.count() ? TimerSchedule::kLongestPeriod : std::chrono::seconds(largest);
    // The comparison converts the seconds to nanoseconds, so the longest period must itself fit
    // 64-bit nanoseconds, which is about 9.2 billion seconds.
    EXPECT_EQ(clock->made(0).every, expected);
    // The delay is a whole number of nanoseconds, so "more than -1ns" lets zero through for a
    // source that runs at once. The others need a positive delay. A delay that overflowed to a
    // negative value fails in both cases.
    EXPECT_GT(clock->made(0).first, GetParam().firstAtOnce ? -1ns : 0ns);
    EXPECT_EQ(clock->runs(0), AtOnce());
    clock->advance(1s);
    // A period that had wrapped to something tiny or negative would have fired within this second.
    EXPECT_EQ(clock->runs(0), AtOnce());
}

// Indexes 0 up to timers - 1 belong to the first start and the next timers entries to the second.
// With two timers per start, 0 and 1 must stay silent and 2 is the new interval timer.
TEST_P(PeriodicSources, ASecondStartLeavesTheFirstStartsTimersSilent) {
    const MadeSource made = Make(1);
    made.start();
    // Follows without waiting for the first start to take effect, so the source has to keep the
    // two in order by itself.
    made.start();
    const std::size_t timers = GetParam().timers;
    ASSERT_TRUE(clock->waitForScheduled(2 * timers));
    std::vector<int> before;
    for (std::size_t index = 0; index < 2 * timers; ++index) {
        // A source that runs at once may have fired already, so the checks below compare with
        // these counts and not with zero.
        before.push_back(clock->runs(index));
    }
    clock->advance(2s);
    for (std::size_t index = 0; index < timers; ++index) {
        EXPECT_EQ(clock->runs(index), before[index]) << "a timer of the first start fired: timer " << index;
    }
    // Two seconds at an interval of 1 give two runs. The second start's other timers are left out,
    // since their period does not come from the case's interval.
    EXPECT_EQ(clock->runs(timers), before[timers] + 2) << "the second start's interval timer";
}

// The row's name becomes part of the test's name, so names must be unique in the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryPeriodicSource, PeriodicSources, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<PeriodicSource>& info) { return info.param.name; });

// The registry is shared by the whole process. The static local makes the registrations happen
// once, on first use, however many cases ask for a class.
ClassRegistry& Classes() {
    static ClassRegistry& classes = []() -> ClassRegistry& {
        ClassRegistry& shared = ClassRegistry::shared();
        registerCommonClasses(shared);
        registerDevicePerfEventsClasses(shared);
        registerResourceConsumerEventsClasses(shared);
        registerAssetEventsClasses(shared);
        registerAppEventsClasses(shared);
        registerDeviceEventsClasses(shared);
        registerServiceEventsClasses(shared);
        registerMacOSClasses(shared);
        return shared;
    }();
    return classes;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets null and the test goes on, with the registry's error in the output.
std::shared_ptr<NativeObject> Made(const char* className, const ClassArguments& arguments = {}) {
    std::string error;
    auto made = Classes().create(className, arguments, &error);
    EXPECT_TRUE(made) << error;
    return made;
}

// A source that takes its interval at creation, made by name with the collaborators and settings
// a host gives it. (The device sample takes its interval at its start, from the host's integer.)
struct NamedSource {
    const char* className;
    // The key under which the interval goes into the numbers. The test for NaN also looks for this
    // name in the error and in the log.
    const char* intervalName;
    // The timer the interval sets, among the timers one start makes.
    std::size_t timer;
    // MakeAndStart waits for this many timers, so a row with too high a count fails its wait.
    std::size_t timers;
    bool firstAtOnce;
    // The longest period the source holds, in seconds.
    std::int64_t longest;
    // The line of a source that refuses an interval below its own smallest, instead of using
    // the shortest period.
    const char* refusesShort;
    // Everything except the interval and the clock, which MakeAndStart adds afterwards.
    std::function<ClassArguments(const zv::testing::TempFolder& folder)> arguments;
    std::function<void(NativeObject&)> start;
};

void PrintTo(const NamedSource& source, std::ostream* out) {
    *out << source.className;
}

// The cast is to a reference, so a registry that made another class under the name throws
// std::bad_cast here instead of going on with a null pointer.
template <typename Source>
std::function<void(NativeObject&)> StartsListening() {
    return [](NativeObject& source) { dynamic_cast<Source&>(source).startListening(nullptr); };
}

// The settings shared by the crash, hang and panic sources. The key of the folder list differs
// between them, "reportDirs" or "panicDirs", so the caller passes it.
ClassArguments ReportSettings(const zv::testing::TempFolder& folder, const char* dirsName) {
    ClassArguments arguments;
    arguments.texts["cachePath"] = folder.path().string();
    arguments.texts["passwordFile"] = (folder / "passwd").string();
    arguments.lists[dirsName] = {(folder / "reports").string()};
    return arguments;
}

constexpr std::int64_t kLongest = TimerSchedule::kLongestPeriod.count();

// The collaborators are made through the registry as well, from the inside out: an object must
// exist before it can be put among the arguments of the next one. The start of the first row
// passes a fixed 60, which sets timer 0; its interval under test is the snapshot interval on timer
// 1.
const NamedSource kNamedSources[] = {
    {"ResourceConsumerEvents", "snapshotInterval", 1, 2, false, kLongest, "Snapshot interval must be atleast a second",
     [](const auto& folder) {
         ClassArguments filter;
         filter.numbers["topCount"] = 10;
         ClassArguments provider;
         provider.objects["consolidator"] = Made("AppConsumerConsolidator");
         provider.objects["filter"] = Made("TopAppConsumersFilter", filter);
         provider.texts["procRoot"] = folder.path().string();
         ClassArguments arguments;
         arguments.objects["infoProvider"] = Made("ResourceConsumerInfoProvider", provider);
         return arguments;
     },
     [](NativeObject& source) { dynamic_cast<ResourceConsumerEvents&>(source).startListeningAt(60); }},
    {"ServiceChangeEvents", "interval", 0, 1, false, std::numeric_limits<std::uint32_t>::max(), nullptr,
     [](const auto& folder) {
         ClassArguments utils;
         utils.texts["passwordFile"] = (folder / "passwd").string();
         ClassArguments arguments;
         arguments.texts["cacheDirectory"] = folder.path().string();
         arguments.objects["serviceUtils"] = Made("ServiceUtils", utils);
         return arguments;
     },
     StartsListening<ServiceChangeEvents>()},
    {"AssetEvents", "interval", 0, 1, false, kLongest, nullptr,
     [](const auto& folder) {
         // Nothing here ticks far enough to ask the machine's registry.
         ClassArguments providers;
         // One set of arguments serves three classes and grows on the way: the two providers made
         // from it are added to it, and then the asset provider is made from the whole.
         providers.texts["root"] = folder.path().string();
         providers.objects["mediaInfoProvider"] = Made("MediaDevicePerfInfoProvider", providers);
         providers.objects["fileSystemInfoProvider"] = Made("FileSystemPerfInfoProvider", providers);
         providers.texts["systemProfilerPath"] = (folder / "system_profiler").string();
         ClassArguments arguments;
         arguments.objects["provider"] = Made("AssetInfoProvider", providers);
         return arguments;
     },
     StartsListening<AssetEvents>()},
    {"AppChangeEvents", "interval", 0, 1, true, kLongest, nullptr,
     [](const auto& folder) {
         ClassArguments apps;
         apps.texts["cacheDirectory"] = folder.path().string();
         // This source runs at once when started, so the folder it searches must be one inside the
         // test's folder and not the machine's applications.
         apps.lists["roots"] = {(folder / "Applications").string()};
         apps.texts["passwordFile"] = (folder / "passwd").string();
         ClassArguments generator;
         generator.objects["appGenerator"] = Made("AppGenerator", apps);
         ClassArguments arguments;
         arguments.objects["eventGenerator"] = Made("AppChangeEventGenerator", generator);
         return arguments;
     },
     StartsListening<AppChangeEvents>()},
    {"AppCrashEvents", "interval", 0, 1, false, kLongest, nullptr,
     [](const auto& folder) { return ReportSettings(folder, "reportDirs"); }, StartsListening<AppCrashEvents>()},
    {"AppHangEvents", "interval", 0, 1, false, kLongest, nullptr,
     [](const auto& folder) {
         ClassArguments arguments = ReportSettings(folder, "reportDirs");
         arguments.objects["parser"] = Made("AppHangReportParser");
         return arguments;
     },
     StartsListening<AppHangEvents>()},
    {"SystemCrashEvents", "interval", 0, 1, false, kLongest, nullptr,
     [](const auto& folder) {
         ClassArguments arguments = ReportSettings(folder, "panicDirs");
         arguments.objects["parser"] = Made("PanicReportParser");
         return arguments;
     },
     StartsListening<SystemCrashEvents>()},
    {"SystemUpdateEvents", "interval", 0, 1, false, kLongest, nullptr,
     [](const auto& folder) {
         ClassArguments arguments;
         arguments.texts["cachePath"] = folder.path().string();
         arguments.texts["installHistoryDir"] = (folder / "receipts").string();
         return arguments;
     },
     StartsListening<SystemUpdateEvents>()},
};

// Each call of MakeAndStart gives a new source on a new clock. The clock is null before the first
// call, so IntervalTimer may be used only after it.
class SourcesByName : public ::testing::TestWithParam<NamedSource> {
protected:
    // The source made by name with the interval, started; null when its factory refused it.
    std::shared_ptr<NativeObject> MakeAndStart(double interval) {
        // A fresh clock makes the timer indexes start at 0 again for each interval a test tries.
        clock = std::make_shared<RecordingClock>();
        ClassArguments arguments = GetParam().arguments(folder);
        arguments.numbers[GetParam().intervalName] = interval;
        arguments.clock = clock;
        // Keeps the message of an earlier interval out of this one's failure text.
        error.clear();
        auto source = Classes().create(GetParam().className, arguments, &error);
        // A refused source makes no timers, so waiting for them could only run into the timeout.
        if (source) {
            GetParam().start(*source);
            EXPECT_TRUE(clock->waitForScheduled(GetParam().timers));
        }
        return source;
    }
    RecordingClock::Made IntervalTimer() const { return clock->made(GetParam().timer); }

    testing::LogCapture log;
    zv::testing::TempFolder folder;
    std::shared_ptr<RecordingClock> clock;
    std::string error;
};

// 0.5 is above zero but still shorter than a second. It must give the shortest period too, and not
// a faster timer.
TEST_P(SourcesByName, AnIntervalOfZeroOrBelowIsTheShortestPeriod) {
    for (const double interval : {0.0, -5.0, 0.5}) {
        SCOPED_TRACE(interval);
        const auto source = MakeAndStart(interval);
        if (const char* refusal = GetParam().refusesShort) {
            EXPECT_FALSE(source);
            EXPECT_TRUE(log.has(Logger::error, refusal)) << ::testing::PrintToString(log.texts());
            // Takes away the lines captured so far, so the refusal of the next interval has to be
            // logged anew to be found.
            log.take();
            continue;
        }
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(IntervalTimer().every, TimerSchedule::kShortestPeriod);
    }
}

TEST_P(SourcesByName, AHugeIntervalIsTheLongestPeriodTheSourceHoldsAndDoesNotTickAtOnce) {
    // Each value breaks a different conversion: 5e9 does not fit 32 bits, 1e30 does not fit 64,
    // and infinity fits no integer. Casting such a double to an integer is undefined in C++, so
    // the limit has to be applied while it is still a double.
    for (const double interval : {5e9, 1e30, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(interval);
        const auto source = MakeAndStart(interval);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(IntervalTimer().every, std::chrono::seconds(GetParam().longest));
        const int atOnce = GetParam().firstAtOnce ? 1 : 0;
        // The bound is -1ns for a source that runs at once, which allows a delay of zero, and 0ns
        // for the others, which demands a positive one.
        EXPECT_GT(IntervalTimer().first, atOnce ? -1ns : 0ns);
        clock->advance(1s);
        EXPECT_EQ(clock->runs(GetParam().timer), atOnce) << "ticked before its period";
    }
}

// NaN compares false with any bound, so it would slip through a limit made of comparisons. It is
// expected to be refused by name, in the error handed back and in the log.
TEST_P(SourcesByName, AnIntervalThatIsNotANumberMakesNoSourceAndSaysSo) {
    const auto source = MakeAndStart(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(source);
    EXPECT_NE(error.find(GetParam().intervalName), std::string::npos) << error;
    EXPECT_TRUE(log.contains(std::string("\"") + GetParam().intervalName + "\" is not a number"))
        << ::testing::PrintToString(log.texts());
}

INSTANTIATE_TEST_SUITE_P(EverySourceWithItsIntervalAtCreation, SourcesByName, ::testing::ValuesIn(kNamedSources),
                         [](const ::testing::TestParamInfo<NamedSource>& info) { return info.param.className; });

}  // namespace
}  // namespace macosnative
