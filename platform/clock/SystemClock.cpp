// The system clock: the machine's wall and monotonic clocks, and timers that are dispatch timer
// sources on the caller's queue.
#include <memory>

#include "platform/base/NoDestructor.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/TimerSource.h"

namespace platform::clock {
namespace {

class DispatchTimer final : public Timer {
public:
    DispatchTimer(std::shared_ptr<dispatch::Queue> queue, std::function<void()> handler)
        : m_source(dispatch::TimerSource::create(std::move(queue))) {
        m_source->setEventHandler(std::move(handler));
        m_source->setTimer(dispatch::Deadline::never(), kOnce);
        m_source->resume();
    }
    ~DispatchTimer() override { m_source->cancel(); }

    void schedule(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval) override {
        m_source->setTimer(dispatch::Deadline::fromNow(delay), interval, std::chrono::nanoseconds::zero());
    }
    void cancel() override { m_source->cancel(); }

private:
    std::shared_ptr<dispatch::TimerSource> m_source;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point uptime() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Timer> makeTimer(std::shared_ptr<dispatch::Queue> queue, std::function<void()> handler) override {
        return std::make_unique<DispatchTimer>(std::move(queue), std::move(handler));
    }
};

}  // namespace

const std::shared_ptr<Clock>& systemClock() {
    // Never destroyed: timers made while the process exits still find it.
    static base::NoDestructor<std::shared_ptr<Clock>> clock(std::make_shared<SystemClock>());
    return *clock;
}

}  // namespace platform::clock
