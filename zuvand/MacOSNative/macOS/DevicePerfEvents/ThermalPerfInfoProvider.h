#pragma once
// The processor temperature of the device sample: the sensor's reading as a whole number of
// degrees between 0 and 150.
//
//   ThermalPerfInfoProvider thermal(std::make_shared<TemperatureSensor>(runner));
//   if (auto info = thermal.tryGetPerfInfo()) use(info->cpuTemperature);
//
// No state of its own; one caller at a time.
#include <memory>

#include "MacOSNative/macOS/DevicePerfEvents/ITemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/IThermalPerfInfoProvider.h"

namespace macosnative {

class ThermalPerfInfoProvider final : public IThermalPerfInfoProvider {
public:
    explicit ThermalPerfInfoProvider(std::shared_ptr<ITemperatureSensor> sensor);

    std::optional<ThermalPerfInfo> tryGetPerfInfo() override;

private:
    const std::shared_ptr<ITemperatureSensor> sensor_;
};

}  // namespace macosnative
