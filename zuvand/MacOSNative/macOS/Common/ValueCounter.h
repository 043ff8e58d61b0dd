#pragma once
// Timestamped readings of a level (a signal strength, a link rate) that yield their time-weighted
// average since the last sample. At `capacity` readings the list collapses into one reading that
// holds the average so far, stamped with the oldest reading's time.
//
//   ValueCounter quality(11, clock);      // clock: platform::clock::systemClock() or a ManualClock
//   quality.append(-52);
//   if (auto average = quality.sample()) use(average->value, average->interval);
//
// Readings are stamped with the clock's wall-clock time. Not safe for concurrent use: one queue
// calls a counter at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "MacOSNative/macOS/Common/SampleValue.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class ValueCounter {
public:
    explicit ValueCounter(long capacity,
                          std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    void append(double value);
    // Leaves the readings unchanged.
    std::optional<SampleValue> read() const;
    // Then keeps only the newest reading.
    std::optional<SampleValue> sample();

    std::size_t readingCount() const { return m_readings.size(); }
    void removeAll() { m_readings.clear(); }

private:
    struct Reading {
        double value;
        std::chrono::system_clock::time_point time;
    };

    std::vector<Reading> m_readings;
    long m_capacity;
    std::shared_ptr<platform::clock::Clock> m_clock;
};

}  // namespace macosnative
