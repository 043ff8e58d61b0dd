#pragma once
// What a registry holds of a metric family whatever its metric type: a switch, and the two
// exports.

#include <nlohmann/json.hpp>

#include "sarvik/base/PlatformString.h"

namespace telemetry {

class MetricFamilyBase {
public:
    virtual ~MetricFamilyBase() = default;
    virtual void Enable(bool enabled) = 0;
    virtual bool IsEnabled() = 0;
    virtual bool Empty() = 0;
    virtual sarvik::PlatformString ToString(bool withTimestamp, bool withHeader) const = 0;
    // Appends the family's sample objects to the array.
    virtual void ToJson(nlohmann::json& out) const = 0;
};

}  // namespace telemetry
