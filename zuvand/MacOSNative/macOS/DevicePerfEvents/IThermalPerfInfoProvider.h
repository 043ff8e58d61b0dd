#pragma once
// One provider of the periodic device sample: the processor temperature.
//
//   std::optional<ThermalPerfInfo> answer = provider->tryGetPerfInfo();   // absent: it could not be read
//
// Called on the device performance source's queue only; an implementation needs no locking for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

struct ThermalPerfInfo {
    std::uint64_t cpuTemperature = 0;  // degrees Celsius
};

class IThermalPerfInfoProvider : public NativeObject {
public:
    virtual std::optional<ThermalPerfInfo> tryGetPerfInfo() = 0;
};

}  // namespace macosnative
