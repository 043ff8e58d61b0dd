#pragma once
// A measurement of one label set: its current value, the largest value of its window if it keeps
// one, and a switch.

#include <optional>

namespace telemetry {

template <typename T>
class Metric {
public:
    virtual ~Metric() = default;
    virtual std::optional<T> MaxValue() = 0;
    virtual T Value() = 0;
    virtual void Enable(bool enabled) = 0;
};

}  // namespace telemetry
