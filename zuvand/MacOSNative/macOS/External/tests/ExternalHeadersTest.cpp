// The exported C interface as a C caller sees it (tests/ExternalHeadersCheck.c): the same record
// sizes as C++ and the same answers.
#include <gtest/gtest.h>

#include "MacOSNative/macOS/External/SMC.h"
#include "MacOSNative/macOS/External/UsedSpace.h"
#include "SensorFolder.h"
#include "platform/hoststats/TemperatureSensors.h"

extern "C" {
size_t macosnative_c_smc_record_size(void);
size_t macosnative_c_statfs_record_size(void);
int macosnative_c_library_statfs(const char* path);
double macosnative_c_die_temperature(void);
uint64_t macosnative_c_used_space(uint64_t blocks, uint64_t freeBlocks, uint32_t blockSize);
long macosnative_c_sensor_lines(const char* root, char* text, size_t size);
}

namespace macosnative {
namespace {

TEST(ExternalHeaders, ACCallerSeesTheRecordsAndAnswersOfCPlusPlus) {
    EXPECT_EQ(macosnative_c_smc_record_size(), sizeof(SMCKeyData_t));
    EXPECT_EQ(macosnative_c_statfs_record_size(), sizeof(platform::mounts::statfs));
    EXPECT_EQ(macosnative_c_library_statfs("/"), 0) << "the C library's record beside the platform's";

    platform::hoststats::setSmcKeyTable(platform::hoststats::SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}}});
    EXPECT_EQ(macosnative_c_die_temperature(), 61.25);
    platform::hoststats::setSmcKeyTable(platform::hoststats::SmcKeyTable{});
    EXPECT_EQ(macosnative_c_die_temperature(), -1);
    platform::hoststats::setSmcKeyTable(std::nullopt);

    EXPECT_EQ(macosnative_c_used_space(1000, 250, 4096), 750u * 4096);
}

// A C caller reads the sensor list with the object model's C functions and releases it.
TEST(ExternalHeaders, ACCallerReadsAndReleasesTheSensorList) {
    testing::SensorFolder sensors;
    char text[512];
    EXPECT_EQ(macosnative_c_sensor_lines(sensors.root().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    sensors.hwmon(0, "pACC", 1, "MTR Temp Sensor0", 48500);
    sensors.hwmon(1, "eACC", 1, "MTR Temp Sensor0", 52250);
    ASSERT_EQ(macosnative_c_sensor_lines(sensors.root().c_str(), text, sizeof text), 2);
    EXPECT_STREQ(text, "pACC MTR Temp Sensor0=48500\neACC MTR Temp Sensor0=52250\n");
    EXPECT_EQ(macosnative_c_sensor_lines(sensors.root().c_str(), text, 20), -1) << "a text that does not fit";
}

}  // namespace
}  // namespace macosnative
