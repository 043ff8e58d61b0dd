// The sensor list: every hwmon input of a fixture root, named by chip and label, as the
// immutable dictionary the C function answers.
#include "MacOSNative/macOS/External/HIDTemperatureSensors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MacOSNative/macOS/External/CFOwned.h"
#include "SensorFolder.h"
#include "platform/cf/CFString.h"
#include "platform/plist/CFNumber.h"

namespace macosnative {
namespace {

// The dictionary's entries, each a text name and an f64 reading; the dictionary is released.
std::map<std::string, double> Entries(CFDictionaryRef answer) {
    // Takes over the caller's reference, so a caller that still needs the dictionary has to retain
    // it first. The result is a sorted map, which makes comparisons independent of the
    // dictionary's own order.
    const CFOwned<CFDictionaryRef> sensors(answer);
    EXPECT_NE(sensors, nullptr);
    // EXPECT_NE lets the test go on, so this return keeps a null reference away from the calls
    // below.
    if (!sensors) {
        return {};
    }
    EXPECT_EQ(CFGetTypeID(sensors.get()), CFDictionaryGetTypeID());
    const CFIndex count = CFDictionaryGetCount(sensors.get());
    std::vector<CFTypeRef> names(static_cast<std::size_t>(count));
    std::vector<CFTypeRef> readings(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(sensors.get(), names.data(), readings.data());
    std::map<std::string, double> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto* name = platform::cf::CastRef<platform::cf::String>(names[i]);
        const auto* reading = platform::cf::CastRef<platform::cf::Number>(readings[i]);
        EXPECT_TRUE(name && reading && reading->IsFloat());
        double celsius = 0;
        // The pointers are tested again because a failed EXPECT_TRUE does not stop the loop; a bad
        // entry is left out of the map.
        if (name && reading && CFNumberGetValue(reading, kCFNumberFloat64Type, &celsius)) {
            entries[name->Utf8()] = celsius;
        }
    }
    return entries;
}

// An empty root gives an empty dictionary. With inputs written, the chip and label are joined by a
// space and millidegrees become degrees: 35000 under "NAND" and "CH0 temp" is "NAND CH0 temp" at
// 35.0.
TEST(HIDTemperatureSensors, EverySensorByItsChipAndLabel) {
    testing::SensorFolder sensors;
    EXPECT_TRUE(Entries(ReadM1SensorsAt(sensors.root().c_str())).empty());
    sensors.hwmon(0, "PMU", 1, "tcal", 90000);
    sensors.hwmon(1, "NAND", 1, "CH0 temp", 35000);
    sensors.thermalZone(0, "acpitz", 27800);  // a zone is no HID sensor
    EXPECT_EQ(Entries(ReadM1SensorsAt(sensors.root().c_str())),
              (std::map<std::string, double>{{"NAND CH0 temp", 35.0}, {"PMU tcal", 90.0}}));
}

// Chips 0 and 1 produce the same name, so one entry is left, with the reading of chip 1: 52250
// becomes 52.25.
TEST(HIDTemperatureSensors, ALaterSensorOfTheSameNameReplacesTheEarlier) {
    testing::SensorFolder sensors;
    sensors.hwmon(0, "pACC", 1, "MTR Temp Sensor0", 48500);
    sensors.hwmon(1, "pACC", 1, "MTR Temp Sensor0", 52250);
    const CFOwned<CFDictionaryRef> answer(ReadM1SensorsAt(sensors.root().c_str()));
    EXPECT_EQ(CFDictionaryGetCount(answer.get()), 1);
    // Entries releases what it is given while `answer` releases its own reference at the end;
    // without the extra retain the dictionary would be released twice.
    EXPECT_EQ(Entries(CFDictionaryRef(CFRetain(answer.get()))),
              (std::map<std::string, double>{{"pACC MTR Temp Sensor0", 52.25}}));
}

// Reads the real machine, whose sensors are unknown, so only the kind of the answer is checked and
// not its entries.
TEST(HIDTemperatureSensors, TheMachinesListIsADictionaryNeverNull) {
    const CFOwned<CFDictionaryRef> machine(ReadM1Sensors());
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(CFGetTypeID(machine.get()), CFDictionaryGetTypeID());
}

}  // namespace
}  // namespace macosnative
