// A later sensor with the same name replaces the earlier one, as the event system's services
// are walked in order.
#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"

#include "platform/hoststats/TemperatureSensors.h"

namespace macosnative {

std::map<std::string, double> ReadM1SensorsAt(const std::string& root) {
    std::map<std::string, double> sensors;
    for (const auto& [name, celsius] : platform::hoststats::TemperatureSensors(root).hwmon()) {
        sensors[name] = celsius;
    }
    return sensors;
}

std::map<std::string, double> ReadM1Sensors() {
    return ReadM1SensorsAt("/");
}

}  // namespace macosnative
