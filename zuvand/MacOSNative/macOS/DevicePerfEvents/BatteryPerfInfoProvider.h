#pragma once
// The machine's batteries with their remaining raw capacity, and charge and discharge rates per
// second against each battery's own previous sample.
//
//   BatteryPerfInfoProvider batteries(std::make_shared<IORegistry>());   // a ManualClock in tests
//   if (auto list = batteries.tryGetPerfInfo()) ...   // empty on a machine without batteries
//
// Keeps the latest sample of every battery seen and the time of the previous successful search;
// the first call gives rates of 0. A battery is known by its serial number: "Serial", else
// "BatterySerialNumber"; one whose serial number is empty is kept under that empty text, and
// batteries that share a serial number are told apart by their order in the search. One caller
// at a time (the device performance source's queue).
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"
#include "MacOSNative/macOS/DevicePerfEvents/IBatteryPerfInfoProvider.h"
#include "platform/clock/Clock.h"

namespace macosnative {

class BatteryPerfInfoProvider final : public IBatteryPerfInfoProvider {
public:
    explicit BatteryPerfInfoProvider(std::shared_ptr<IIORegistrySearching> ioRegistry,
                                     std::shared_ptr<platform::clock::Clock> clock = platform::clock::systemClock());

    std::optional<std::vector<BatteryPerfInfo>> tryGetPerfInfo() override;

    const std::string batteryKey = "AppleSmartBattery";

private:
    const std::shared_ptr<IIORegistrySearching> ioRegistry_;
    const std::shared_ptr<platform::clock::Clock> clock_;
    // By serial number and place among the batteries of that serial number.
    std::map<std::pair<std::string, std::size_t>, BatteryPerfInfo> batteryMap_;
    std::optional<std::chrono::system_clock::time_point> lastSamplingDate_;
};

}  // namespace macosnative
