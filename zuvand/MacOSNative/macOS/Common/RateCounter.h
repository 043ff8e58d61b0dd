#pragma once
// Readings of a monotonic byte counter that yield bytes per second since the last sample,
// starting over when the counter goes back (an interface reset).
//
//   RateCounter sent(clock);
//   sent.update(bytesSent);                // on every statistics poll
//   if (auto rate = sent.sample()) use(rate->value);
//
// States: empty (no base), based, ready (a base and a newest reading). Readings are stamped with
// the clock's wall-clock time; the epoch means "none". Not safe for concurrent use.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "MacOSNative/macOS/Common/SampleValue.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class RateCounter {
public:
    explicit RateCounter(std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    void update(std::uint64_t value);
    void reset();
    std::optional<SampleValue> read() const;
    // On success the newest reading becomes the base.
    std::optional<SampleValue> sample();

private:
    using Time = std::chrono::system_clock::time_point;

    std::uint64_t m_rn0 = 0;
    std::uint64_t m_rn1 = 0;
    Time m_rd0{};
    Time m_rd1{};
    std::shared_ptr<platform::clock::Clock> m_clock;
};

}  // namespace macosnative
