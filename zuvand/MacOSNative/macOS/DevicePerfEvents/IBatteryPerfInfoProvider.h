#pragma once
// One provider of the periodic device sample: the batteries, in the order they are found.
//
//   std::optional<std::vector<BatteryPerfInfo>> answer = provider->tryGetPerfInfo();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct BatteryPerfInfo {
    std::string serialNumber;
    std::int64_t capacityRemaining = 0;
    double chargeRate = 0;     // capacity units per second
    double dischargeRate = 0;  // capacity units per second
};

class IBatteryPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<std::vector<BatteryPerfInfo>> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
