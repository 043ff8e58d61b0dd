// One table over every periodic source of the module: each turns its interval into timers by the
// module's one rule (a period of at least a second and at most TimerSchedule::kLongestPeriod),
// and a second start leaves the first start's timers silent. The clock records every timer the
// source makes: the schedules it is given and each run it fires.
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
#include "MacOSNative/macOS/AppEvents/AppHangEvents.h"
#include "MacOSNative/macOS/AssetEvents/AssetEvents.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DeviceEvents/SystemCrashEvents.h"
#include "MacOSNative/macOS/DevicePerfEvents/DevicePerfEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/AppConsumerConsolidator.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerEvents.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/ResourceConsumerInfoProvider.h"
#include "MacOSNative/macOS/ResourceConsumerEvents/TopAppConsumersFilter.h"
#include "MacOSNative/macOS/ServiceEvents/ServiceChangeEvents.h"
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
    CountingQueue(std::shared_ptr<platform::dispatch::Queue> target, std::shared_ptr<std::atomic<int>> runs)
        : Queue(target->label()), m_target(std::move(target)), m_runs(std::move(runs)) {}

protected:
    void enqueue(platform::dispatch::JobPtr work, platform::dispatch::Urgency urgency) override {
        ++*m_runs;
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
    struct Made {
        std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
        bool scheduled = false;
        nanoseconds first{0};
        nanoseconds every{0};
    };

    std::chrono::system_clock::time_point now() const override { return m_clock->now(); }
    std::chrono::steady_clock::time_point uptime() const override { return m_clock->uptime(); }
    std::unique_ptr<platform::clock::Timer> makeTimer(std::shared_ptr<platform::dispatch::Queue> queue,
                                                      std::function<void()> handler) override {
        platform::thread::MutexLock lock(m_mutex);
        const std::size_t index = m_made.size();
        m_made.emplace_back();
        auto counted = std::make_shared<CountingQueue>(std::move(queue), m_made.back().runs);
        return std::make_unique<RecordingTimer>(*this, index, m_clock->makeTimer(counted, std::move(handler)));
    }

    void advance(nanoseconds step) { m_clock->advance(step); }
    // Whether `count` timers have been scheduled (the sources start on their own queues).
    bool waitForScheduled(std::size_t count) const {
        return zv::testing::Eventually([&] {
            platform::thread::MutexLock lock(m_mutex);
            return m_made.size() >= count && m_made[count - 1].scheduled;
        });
    }
    Made made(std::size_t index) const {
        platform::thread::MutexLock lock(m_mutex);
        return m_made.at(index);
    }
    int runs(std::size_t index) const { return *made(index).runs; }

private:
    class RecordingTimer final : public platform::clock::Timer {
    public:
        RecordingTimer(RecordingClock& clock, std::size_t index, std::unique_ptr<platform::clock::Timer> timer)
            : m_clock(clock), m_index(index), m_timer(std::move(timer)) {}
        // Recorded once the clock has it, so a test that saw it scheduled may move the clock.
        void schedule(nanoseconds delay, nanoseconds interval) override {
            m_timer->schedule(delay, interval);
            platform::thread::MutexLock lock(m_clock.m_mutex);
            m_clock.m_made[m_index].scheduled = true;
            m_clock.m_made[m_index].first = delay;
            m_clock.m_made[m_index].every = interval;
        }
        void cancel() override { m_timer->cancel(); }

    private:
        RecordingClock& m_clock;
        const std::size_t m_index;
        const std::unique_ptr<platform::clock::Timer> m_timer;
    };

    const std::shared_ptr<platform::clock::ManualClock> m_clock = std::make_shared<platform::clock::ManualClock>();
    mutable platform::thread::Mutex m_mutex;
    std::vector<Made> m_made GUARDED_BY(m_mutex);
};

// A source made for a case: kept alive by `source`, started (again) by `start`.
struct MadeSource {
    std::shared_ptr<void> source;
    std::function<void()> start;
};

struct PeriodicSource {
    const char* name;
    // Timers one start makes; the first of them follows the interval.
    std::size_t timers;
    // Whether the interval's timer runs first at once (else one period later, at most a minute).
    bool firstAtOnce;
    // The largest interval the source's type holds.
    std::int64_t largestInterval;
    std::function<MadeSource(const std::shared_ptr<RecordingClock>& clock, std::int64_t interval,
                             const zv::testing::TempFolder& folder)>
        make;
};

void PrintTo(const PeriodicSource& source, std::ostream* out) {
    *out << source.name;
}

template <typename Source>
MadeSource Listening(std::shared_ptr<Source> source) {
    return {source, [source] { source->startListening(nullptr); }};
}

constexpr std::int64_t kInt64Most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUint32Most = std::numeric_limits<std::uint32_t>::max();

const PeriodicSource kSources[] = {
    {"DevicePerfEvents", 1, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto&) -> MadeSource {
         auto source = std::make_shared<DevicePerfEvents>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, clock);
         return {source, [source, interval] { source->startListeningAt(interval); }};
     }},
    {"ResourceConsumerEvents", 2, false, kInt64Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) -> MadeSource {
         auto provider = ResourceConsumerInfoProvider::createWithAppConsumersConsolidator(
             std::make_shared<AppConsumerConsolidator>(), std::make_shared<TopAppConsumersFilter>(10), folder.path(),
             clock);
         auto source = ResourceConsumerEvents::initWithSnapshotInterval(2, provider, nullptr, clock);
         return {source, [source, interval] { source->startListeningAt(interval); }};
     }},
    {"ServiceChangeEvents", 1, false, kUint32Most,
     [](const auto& clock, std::int64_t interval, const auto& folder) {
         // The source's interval is unsigned 32-bit: the case's value as far as it holds it.
         const auto held = static_cast<std::uint32_t>(std::clamp<std::int64_t>(interval, 0, kUint32Most));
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

class PeriodicSources : public ::testing::TestWithParam<PeriodicSource> {
protected:
    MadeSource Make(std::int64_t interval) { return GetParam().make(clock, interval, folder); }
    // What the interval's timer has fired before its first period is over.
    int AtOnce() const { return GetParam().firstAtOnce ? 1 : 0; }

    testing::LogCapture log;  // the sources' lines, kept out of the system log
    zv::testing::TempFolder folder;
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
};

TEST_P(PeriodicSources, AnIntervalOfZeroOrBelowTicksEverySecond) {
    for (const std::int64_t interval : {std::int64_t{0}, std::int64_t{-5}}) {
        SCOPED_TRACE(interval);
        clock = std::make_shared<RecordingClock>();
        const MadeSource made = Make(interval);
        made.start();
        ASSERT_TRUE(clock->waitForScheduled(GetParam().timers));
        // Checked before the clock moves: a far shorter period would queue runs without end.
        ASSERT_EQ(clock->made(0).every, TimerSchedule::kShortestPeriod);
        EXPECT_EQ(clock->runs(0), AtOnce());
        clock->advance(1us);
        EXPECT_EQ(clock->runs(0), AtOnce()) << "no run before a second has passed";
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
    const std::chrono::seconds expected =
        largest > TimerSchedule::kLongestPeriod.count() ? TimerSchedule::kLongestPeriod : std::chrono::seconds(largest);
    EXPECT_EQ(clock->made(0).every, expected);
    EXPECT_GT(clock->made(0).first, GetParam().firstAtOnce ? -1ns : 0ns);
    EXPECT_EQ(clock->runs(0), AtOnce());
    clock->advance(1s);
    EXPECT_EQ(clock->runs(0), AtOnce());
}

TEST_P(PeriodicSources, ASecondStartLeavesTheFirstStartsTimersSilent) {
    const MadeSource made = Make(1);
    made.start();
    made.start();
    const std::size_t timers = GetParam().timers;
    ASSERT_TRUE(clock->waitForScheduled(2 * timers));
    std::vector<int> before;
    for (std::size_t index = 0; index < 2 * timers; ++index) {
        before.push_back(clock->runs(index));
    }
    clock->advance(2s);
    for (std::size_t index = 0; index < timers; ++index) {
        EXPECT_EQ(clock->runs(index), before[index]) << "a timer of the first start fired: timer " << index;
    }
    EXPECT_EQ(clock->runs(timers), before[timers] + 2) << "the second start's interval timer";
}

INSTANTIATE_TEST_SUITE_P(EveryPeriodicSource, PeriodicSources, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<PeriodicSource>& info) { return info.param.name; });

}  // namespace
}  // namespace macosnative
