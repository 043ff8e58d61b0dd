#pragma once
// The clock of the metrics: the system clock, replaceable so a test can put values at exact ages.
//
//   MetricClock clock = SystemMetricClock();
//   auto now = clock();

#include <chrono>
#include <functional>

namespace telemetry {

using MetricTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using MetricClock = std::function<MetricTimePoint()>;

inline MetricClock SystemMetricClock() {
    return [] { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); };
}

}  // namespace telemetry
