// The sensor list: every hwmon input of a fixture root, named by chip and label.
#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"

#include <gtest/gtest.h>

#include "SensorFolder.h"

namespace macosnative {
namespace {

TEST(HIDTemperatureSensors, EverySensorByItsChipAndLabel) {
    testing::SensorFolder sensors;
    EXPECT_TRUE(ReadM1SensorsAt(sensors.root()).empty());
    sensors.hwmon(0, "PMU", 1, "tcal", 90000);
    sensors.hwmon(1, "NAND", 1, "CH0 temp", 35000);
    sensors.thermalZone(0, "acpitz", 27800);  // a zone is no HID sensor
    EXPECT_EQ(ReadM1SensorsAt(sensors.root()),
              (std::map<std::string, double>{{"NAND CH0 temp", 35.0}, {"PMU tcal", 90.0}}));
}

TEST(HIDTemperatureSensors, ALaterSensorOfTheSameNameReplacesTheEarlier) {
    testing::SensorFolder sensors;
    sensors.hwmon(0, "pACC", 1, "MTR Temp Sensor0", 48500);
    sensors.hwmon(1, "pACC", 1, "MTR Temp Sensor0", 52250);
    EXPECT_EQ(ReadM1SensorsAt(sensors.root()), (std::map<std::string, double>{{"pACC MTR Temp Sensor0", 52.25}}));
}

}  // namespace
}  // namespace macosnative
