#pragma once
// A label set: ordered (key, value) pairs. Two sets are the same when they hold the same pairs in
// the same order.
//
//   MetricLabels labels{{"queue", "main"}};
//   LabelsToString(labels) == "{queue=\"main\"}"

#include <cstddef>
#include <utility>
#include <vector>

#include "sarvik/base/PlatformString.h"
#include "src/lib/utils/TlmHash.h"

namespace telemetry {

using MetricLabels = std::vector<std::pair<sarvik::PlatformString, sarvik::PlatformString>>;

struct LabelsHasher {
    std::size_t operator()(const MetricLabels& labels) const { return static_cast<std::size_t>(TlmHash(labels)); }
};

// {key="value", key="value"}; keys and values as they are, without escaping.
sarvik::PlatformString LabelsToString(const MetricLabels& labels);

}  // namespace telemetry
