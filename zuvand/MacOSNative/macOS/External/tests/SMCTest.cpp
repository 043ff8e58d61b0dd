// The controller's C functions over a fixture key table, and the table that fixture processor
// sensors give.
#include "MacOSNative/macOS/External/SMC.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SensorFolder.h"
#include "platform/hoststats/TemperatureSensors.h"

namespace macosnative {
namespace {

using platform::hoststats::SmcKeyTable;

// Installs a key table with one key for each case: a plain two-byte value, the same value with the
// top bit set, a single byte, and 40 bytes, more than an answer holds. SMCKeyTCXC is left out so
// that it can serve as the missing key.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::hoststats::setSmcKeyTable(SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}},
                                                        {SMCKeyTC0C, {0xbd, 0x40}},
                                                        {SMCKeyTCAD, {0x3d}},
                                                        {SMCKeyCUS1, std::vector<std::uint8_t>(40, 0x7)}});
    }
    // Removes the fixture table so that it does not reach tests that run later.
    void TearDown() override { platform::hoststats::setSmcKeyTable(std::nullopt); }
};

// Checks the encoding from sensor to key: 61250 millidegrees is 61.25, so 0x3d and 0.25 * 256 =
// 0x40; -2000 is -2 * 256 = -512, which is 0xfe00 in two's complement. The thermal zone adds no
// key.
TEST_F(ControllerTest, TheKeysComeFromTheProcessorSensors) {
    testing::SensorFolder sensors;
    sensors.hwmon(0, "coretemp", 1, "Package id 0", 61250);
    sensors.hwmon(0, "coretemp", 2, "Core 0", -2000);
    sensors.thermalZone(0, "acpitz", 27800);
    const auto table = platform::hoststats::smcKeysFrom(platform::hoststats::TemperatureSensors(sensors.root()));
    EXPECT_EQ(table, (SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}}, {SMCKeyTC0C, {0xfe, 0x00}}}));
    platform::hoststats::setSmcKeyTable(table);
    double celsius = 0;
    EXPECT_TRUE(SMCGetCPUTemperature(SMCKeyTC0D, &celsius));
    EXPECT_EQ(celsius, 61.25);
}

// 0xbd & 0x7f is 0x3d, so both keys read 61.25. A null `out` still gets the verdict, and a failed
// read overwrites the earlier 61.25 with 0.
TEST_F(ControllerTest, TwoBytesOfFixedPointWithTheSignBitIgnored) {
    double celsius = -1;
    EXPECT_TRUE(SMCGetCPUTemperature(SMCKeyTC0D, &celsius));
    EXPECT_EQ(celsius, 61.25);
    EXPECT_TRUE(SMCGetCPUTemperature(SMCKeyTC0C, &celsius));
    EXPECT_EQ(celsius, 61.25);
    EXPECT_TRUE(SMCGetCPUTemperature(SMCKeyTC0C, nullptr));
    EXPECT_FALSE(SMCGetCPUTemperature(SMCKeyTCAD, &celsius));  // one byte only
    EXPECT_EQ(celsius, 0.0);
    EXPECT_FALSE(SMCGetCPUTemperature(SMCKeyTCXC, &celsius));
}

TEST_F(ControllerTest, AReadCopiesWhatTheKeyHoldsUpToTheBuffer) {
    std::uint8_t buffer[64];
    std::memset(buffer, 0xaa, sizeof buffer);
    // Of the capacity of 4, two bytes are filled and two are zeroed; the byte at index 4 lies
    // outside it and keeps 0xaa.
    std::uint64_t size = 4;
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, buffer, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 0x3d);
    EXPECT_EQ(buffer[1], 0x40);
    EXPECT_EQ(buffer[2], 0);  // the capacity was cleared
    EXPECT_EQ(buffer[4], 0xaa);

    // A buffer shorter than the value is no error: the value is cut and the size says so.
    size = 1;
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, buffer, &size), 0);
    EXPECT_EQ(size, 1u);
}

TEST_F(ControllerTest, AKeyLongerThanTheAnswerCopiesOnlyTheAnswersBytes) {
    std::uint8_t buffer[64];
    std::memset(buffer, 0xaa, sizeof buffer);
    std::uint64_t size = sizeof buffer;
    EXPECT_EQ(SMCReadKey(SMCKeyCUS1, buffer, &size), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(buffer[31], 0x7);
    // Zero and not 0xaa, because the read clears all 64 bytes before it copies 32.
    EXPECT_EQ(buffer[32], 0);
}

TEST_F(ControllerTest, BadArgumentsAndMissingKeys) {
    std::uint8_t buffer[2];
    std::uint64_t size = 2;
    EXPECT_EQ(SMCReadKey(0, buffer, &size), kIOReturnBadArgument);
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, nullptr, &size), kIOReturnBadArgument);
    // This failure returns before the size is written, so `size` is still 2 for the read further
    // down.
    EXPECT_EQ(SMCReadKey(SMCKeyTCXC, buffer, &size), kIOReturnNotFound);

    SMCKeyData_t request{};
    SMCKeyData_t answer{};
    request.key = SMCKeyTC0D;
    request.command = kSMCGetKeyInfo;
    EXPECT_EQ(SMCCallFunction(kSMCHandleYPCEvent, &request, &answer), 0);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.dataSize, 2u);
    // An unknown command shows only in the answer's `result`, whereas the unknown selector 7 below
    // fails through the return code. The key read between them shows that the bad command leaves
    // nothing behind.
    request.command = 77;
    EXPECT_EQ(SMCCallFunction(kSMCHandleYPCEvent, &request, &answer), 0);
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, buffer, &size), 0);
    EXPECT_NE(SMCCallFunction(7, &request, &answer), 0);
}

}  // namespace
}  // namespace macosnative
