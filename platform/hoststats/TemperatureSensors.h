#pragma once
// The machine's temperature sensors, read on Linux from a root folder's "sys/class/hwmon"
// (each chip's temp<N>_input in millidegrees, named "<chip> <label>", or "<chip> temp<N>" without
// a label) and "sys/class/thermal" (each zone's temp, named by its type); and the system
// management controller's temperature keys that those readings give.
//
//   TemperatureSensors sensors;               // or TemperatureSensors(fixtureRoot) in a test
//   for (const auto& [name, celsius] : sensors.hwmon()) ...
//   SmcKeyTable keys = smcKeysFrom(sensors);  // "TC0D" -> {0x3d, 0x40} for 61.25 degrees
//   SmcKeyAnswer die = smcKey(0x54433044);    // the controller stand-in's answer for "TC0D"
//
// Stateless; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::hoststats {

using TemperatureReading = std::pair<std::string, double>;

class TemperatureSensors {
public:
    explicit TemperatureSensors(std::string root = "/");

    // In chip and input order.
    std::vector<TemperatureReading> hwmon() const;
    // In zone order.
    std::vector<TemperatureReading> thermalZones() const;

private:
    std::string m_root;
};

// Key code (four characters, the first in the most significant byte) to the key's value bytes.
using SmcKeyTable = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// The processor's die temperature as "TC0D" and its first core's as "TC0C", each in the
// controller's signed fixed-point form (whole degrees, then 1/256 degrees): the die from the
// package sensor ("coretemp Package id 0", "k10temp Tdie" or "Tctl", a zone of type
// "x86_pkg_temp" or "cpu-thermal"), the core from "coretemp Core 0".
SmcKeyTable smcKeysFrom(const TemperatureSensors& sensors);

// A table the controller stand-in answers from in place of the machine's sensors (a test's);
// absent puts the machine's sensors back.
void setSmcKeyTable(std::optional<SmcKeyTable> table);

// One key as the controller stand-in answers it: from the table a test set, else from the
// machine's sensor behind the key, read now. Which sensor file is behind which key is found once
// per process, so a key read reads one file. Absent `controller`: there is no controller at all.
struct SmcKeyAnswer {
    bool controller = false;
    std::optional<std::vector<std::uint8_t>> value;  // absent: no such key
};
SmcKeyAnswer smcKey(std::uint32_t key);

}  // namespace platform::hoststats
