// The periodic sources' skeleton over a manual clock: a source with two timers and one whose
// callback comes at start; ticks in order, a second start replacing the timers, stop and
// destruction ending them, and ticks that find the source gone.
#include "MacOSNative/macOS/Common/PeriodicListening.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/ManualClock.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Sync.h"
#include "testing/Eventually.h"

namespace macosnative {
namespace {

using namespace std::chrono_literals;
using zv::testing::Eventually;

using Callback = void (*)(int);

// The callback is a plain function pointer and can capture nothing, so ticks are collected in
// globals. They are noted on a source's queue and taken by the test, hence the mutex on both
// sides.
std::mutex gMutex;
std::vector<std::string> gTicks;

void Note(const std::string& tick) {
    std::lock_guard lock(gMutex);
    gTicks.push_back(tick);
}
// Empties the list as it reads it, so each expectation sees just the ticks since the previous
// take.
std::vector<std::string> TakeTicks() {
    std::lock_guard lock(gMutex);
    return std::exchange(gTicks, {});
}
void Delivered(int value) {
    Note("delivered " + std::to_string(value));
}

// A sampling timer (every 2 s) and a forwarding one (every 6 s), both started by startAt.
class TwoTimers final : public PeriodicListening<TwoTimers, Callback, 2>,
                        public std::enable_shared_from_this<TwoTimers> {
public:
    explicit TwoTimers(std::shared_ptr<platform::clock::Clock> clock)
        : PeriodicListening(platform::dispatch::makeSerialQueue("twoTimers"), std::move(clock), {}, nullptr,
                            &Delivered) {}
    // The order of the returned schedules fixes the index tick receives: 0 for the 2 s sampling
    // timer, 1 for the forwarding one. The function runs on the source's queue, so a test must
    // drain the queue before it reads starts or counts timers.
    void startAt(std::chrono::seconds forward) {
        queueStart([forward](TwoTimers& self) {
            ++self.starts;
            return Schedules{TimerSchedule::everySeconds(2), TimerSchedule::periodic(forward)};
        });
    }
    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return m_execQueue; }
    int starts = 0;  // the queue's only

private:
    friend PeriodicListening;
    // Timer 1 asks for the callback at each tick instead of keeping a copy, which is how a stop
    // between two ticks shows up as a forward without a callback.
    void tick(std::size_t timer) {
        if (timer == 0) {
            Note("sample");
        } else if (const auto deliver = callback()) {
            deliver(7);
        } else {
            Note("forward without a callback");
        }
    }
};

// One timer that first runs at once, then every 5 s; the callback comes with the start.
class AtOnce final : public PeriodicListening<AtOnce, Callback>, public std::enable_shared_from_this<AtOnce> {
public:
    explicit AtOnce(std::shared_ptr<platform::clock::Clock> clock)
        : PeriodicListening(platform::dispatch::makeSerialQueue("atOnce"), std::move(clock), {TimerSchedule{0s, 5s}}) {}
    const std::shared_ptr<platform::dispatch::Queue>& queue() const { return m_execQueue; }

private:
    friend PeriodicListening;
    void tick() {
        if (const auto deliver = callback()) {
            deliver(1);
        }
    }
};

class PeriodicListeningTest : public ::testing::Test {
protected:
    // The tick list outlives each fixture, so whatever an earlier test left is thrown away here.
    void SetUp() override { TakeTicks(); }
    template <typename Source>
    static void Drain(const Source& source) {
        // The queue is serial, so an empty block run synchronously returns only after the blocks
        // queued before it have finished.
        ASSERT_FALSE(platform::dispatch::syncOn(*source.queue(), [] {}));
    }
    // Moves the clock on by `step` and lets the queued ticks run.
    template <typename Source>
    void Advance(const Source& source, std::chrono::seconds step) {
        clock->advance(step);
        Drain(source);
    }

    std::shared_ptr<platform::clock::ManualClock> clock = std::make_shared<platform::clock::ManualClock>();
};

TEST_F(PeriodicListeningTest, BothTimersTickInTheirOrderAndASecondStartReplacesThem) {
    auto source = std::make_shared<TwoTimers>(clock);
    source->startAt(6s);
    Drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 2u);
    Advance(*source, 6s);
    // Samples fall due at 2, 4 and 6 s and the forwarding at 6 s. Where both are due, the
    // forwarding tick comes ahead of the third sample.
    EXPECT_EQ(TakeTicks(), (std::vector<std::string>{"sample", "sample", "delivered 7", "sample"}));

    source->startAt(4s);
    // Two starts in a row bring the count to 3 but leave two timers, so a start replaces timers
    // and does not add to them. The new ones count from the restart: samples after 2 and 4 s,
    // forwarding after 4 s.
    source->startAt(4s);
    Drain(*source);
    EXPECT_EQ(source->starts, 3);
    EXPECT_EQ(clock->scheduledTimers(), 2u);
    Advance(*source, 4s);
    EXPECT_EQ(TakeTicks(), (std::vector<std::string>{"sample", "delivered 7", "sample"}));
}

TEST_F(PeriodicListeningTest, StopEndsTheTimersAndDropsACallbackGivenAtCreation) {
    auto source = std::make_shared<TwoTimers>(clock);
    source->startAt(2s);
    // Nothing is drained between start and stop, so the stop has to win even if the start is still
    // waiting in the queue.
    source->stopListening();
    Drain(*source);
    EXPECT_EQ(clock->scheduledTimers(), 0u);
    Advance(*source, 10s);
    EXPECT_TRUE(TakeTicks().empty());

    // The source can be started again after a stop, but the callback given to the constructor is
    // gone, so the forwarding timer ticks with nothing to deliver to.
    source->startAt(2s);
    Drain(*source);
    Advance(*source, 2s);
    EXPECT_EQ(TakeTicks(), (std::vector<std::string>{"sample", "forward without a callback"}));
}

TEST_F(PeriodicListeningTest, DestructionEndsTheTimersAndATickThatFindsTheSourceGoneDoesNothing) {
    auto source = std::make_shared<TwoTimers>(clock);
    source->startAt(2s);
    Drain(*source);
    // Keeps the queue alive past the source, so it can still be drained after the reset.
    const auto queue = source->queue();
    source.reset();
    // Checked with no drain in between: the timers must be gone by the time the destructor
    // returns.
    EXPECT_EQ(clock->scheduledTimers(), 0u);
    clock->advance(10s);
    ASSERT_FALSE(platform::dispatch::syncOn(*queue, [] {}));
    EXPECT_TRUE(TakeTicks().empty());
}

TEST_F(PeriodicListeningTest, AStartWithACallbackTicksOnItsScheduleUntilAStop) {
    auto source = std::make_shared<AtOnce>(clock);
    source->startListening(&Delivered);
    Drain(*source);
    // A step of zero lets the clock run the timer that is already due, without coming nearer to
    // the 5 s tick.
    Advance(*source, 0s);
    EXPECT_EQ(TakeTicks(), std::vector<std::string>{"delivered 1"});
    Advance(*source, 5s);
    EXPECT_EQ(TakeTicks(), std::vector<std::string>{"delivered 1"});
    source->stopListening();
    Drain(*source);
    Advance(*source, 5s);
    EXPECT_TRUE(TakeTicks().empty());
    EXPECT_EQ(clock->scheduledTimers(), 0u);
}

}  // namespace
}  // namespace macosnative
