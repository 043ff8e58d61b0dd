#pragma once
// The result of reading or sampling a counter: the value (an average, or a rate per second) and
// the interval in seconds that it covers. A plain value.

namespace macosnative {

struct SampleValue {
    double value = 0;
    double interval = 0;

    bool operator==(const SampleValue& other) const = default;
};

}  // namespace macosnative
