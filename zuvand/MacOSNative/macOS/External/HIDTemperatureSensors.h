#pragma once
// The temperature sensors of the HID event system, which Apple silicon reports its processor
// clusters' temperatures through: every sensor's product name with its reading, for the
// module's temperature sensor and for a host that lists them itself.
//
//   for (const auto& [name, celsius] : ReadM1Sensors()) ...   // "pACC MTR Temp Sensor0" -> 48.5
//
// Each call makes and releases its own event-system client; no state; any thread. On Linux the
// sensors are the machine's hwmon inputs (platform/hoststats), named "<chip> <label>".
#include <map>
#include <string>

namespace macosnative {

// The hottest-sensor reading's source: sensor name to degrees Celsius, empty when none can be read.
std::map<std::string, double> ReadM1Sensors();
// The same below another root folder, for tests.
std::map<std::string, double> ReadM1SensorsAt(const std::string& root);

}  // namespace macosnative
