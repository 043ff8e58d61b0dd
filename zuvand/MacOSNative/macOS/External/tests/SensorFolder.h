/*
 * Writes fixture sensor files below a temporary root, readings in millidegrees and each text
 * closed by a newline. A test adds chips and zones, then hands root() to the reader under test.
 */
#pragma once
// A root folder laid out as the kernel's hwmon and thermal-zone folders, for the sensor readers.
#include <string>

#include "testing/TempFolder.h"

namespace macosnative::testing {

class SensorFolder {
public:
    // Calls with the same chip number share a folder and rewrite its name, so inputs 1 and 2 of
    // chip 0 become temp1 and temp2 side by side.
    void hwmon(int chip, const std::string& chipName, int input, const std::string& label, long millidegrees) const {
        const std::string folder = "sys/class/hwmon/hwmon" + std::to_string(chip) + "/";
        m_root.Write(folder + "name", chipName + "\n");
        m_root.Write(folder + "temp" + std::to_string(input) + "_label", label + "\n");
        m_root.Write(folder + "temp" + std::to_string(input) + "_input", std::to_string(millidegrees) + "\n");
    }
    void thermalZone(int zone, const std::string& type, long millidegrees) const {
        const std::string folder = "sys/class/thermal/thermal_zone" + std::to_string(zone) + "/";
        m_root.Write(folder + "type", type + "\n");
        m_root.Write(folder + "temp", std::to_string(millidegrees) + "\n");
    }
    std::string root() const { return m_root.path().string(); }

private:
    zv::testing::TempFolder m_root;
};

}  // namespace macosnative::testing
