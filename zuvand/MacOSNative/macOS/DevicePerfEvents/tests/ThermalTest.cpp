// The thermal provider's range rules, the temperature sensor's three readings (fixture sensor
// folders, the real command runner over a fixture tool, a fixture controller key table) and the
// controller's C functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CollectedLines.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/DevicePerfEvents/SMC.h"
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"
#include "platform/hoststats/TemperatureSensors.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using platform::hoststats::SmcKeyTable;
using processorType = CommonUtils::processorType;

struct FixedSensor : ITemperatureSensor {
    std::optional<std::map<std::string, double>> answer;
    std::optional<std::map<std::string, double>> tryReadCPU() override { return answer; }
};

TEST(ThermalPerfInfoProviderTest, ReadingsAreRoundedIntoZeroTo150) {
    struct Case {
        double reading;
        std::uint64_t degrees;
        const char* line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {52.25, 52, nullptr},
        {150.4, 150, nullptr},
        {150.5, 150, "CPU temperature reading(150.500000) exceeds 150°C. Correcting to 150°C."},
        {-0.4, 0, nullptr},
        {-0.6, 0, "CPU temperature reading(-0.600000) below 0°C. Correcting to 0°C."},
        {inf, 150, "CPU temperature reading(inf) exceeds 150°C. Correcting to 150°C."},
        {-inf, 0, "CPU temperature reading(-inf) below 0°C. Correcting to 0°C."},
        {std::nan(""), 0, "CPU temperature reading(nan) is Invalid. Correcting to 0°C."},
    };
    auto sensor = std::make_shared<FixedSensor>();
    ThermalPerfInfoProvider provider(sensor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        CollectedLines lines;
        sensor->answer = std::map<std::string, double>{{"cpu", c.reading}};
        const auto info = provider.tryGetPerfInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->cpuTemperature, c.degrees);
        EXPECT_EQ(lines.texts(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

TEST(ThermalPerfInfoProviderTest, NoCpuReadingIsAbsent) {
    auto sensor = std::make_shared<FixedSensor>();
    ThermalPerfInfoProvider provider(sensor);
    CollectedLines lines;
    EXPECT_FALSE(provider.tryGetPerfInfo());
    sensor->answer = std::map<std::string, double>{{"gpu", 40}};
    EXPECT_FALSE(provider.tryGetPerfInfo());
    EXPECT_EQ(lines.texts(), std::vector<std::string>(2, "Error: Could not fetch Thermal perf info."));
}

class SensorTest : public ::testing::Test {
protected:
    void TearDown() override { platform::hoststats::setSmcKeyTable(std::nullopt); }
    void sensor(int chip, const std::string& chipName, int input, const std::string& label, long milli) {
        const std::string folder = "sys/class/hwmon/hwmon" + std::to_string(chip) + "/";
        root.Write(folder + "name", chipName + "\n");
        root.Write(folder + "temp" + std::to_string(input) + "_label", label + "\n");
        root.Write(folder + "temp" + std::to_string(input) + "_input", std::to_string(milli) + "\n");
    }
    std::optional<double> read(processorType type, const std::string& tool = "/nonexistent/powermetrics") {
        TemperatureSensor temperature(std::make_shared<CommandRunner>(), type, tool, root.path().string());
        const auto reading = temperature.tryReadCPU();
        if (!reading) {
            return std::nullopt;
        }
        EXPECT_EQ(reading->size(), 1u);
        return reading->at("cpu");
    }
    std::string tool(const std::string& fixture) {
        const auto script =
            root.Write("bin/powermetrics-" + fixture, "#!/bin/sh\nexec cat '" + std::string(MACOSNATIVE_FIXTURES) +
                                                          "/tools/powermetrics/" + fixture + ".out'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }
    zv::testing::TempFolder root;
};

TEST_F(SensorTest, AppleSiliconTakesTheHottestClusterSensor) {
    sensor(0, "pACC", 1, "MTR Temp Sensor0", 48500);
    sensor(1, "eACC", 1, "MTR Temp Sensor0", 52250);
    sensor(2, "SOC", 1, "MTR Temp Sensor0", 70000);
    EXPECT_EQ(read(processorType::arm64), 52.25);
    ThermalPerfInfoProvider provider(
        std::make_shared<TemperatureSensor>(nullptr, processorType::arm64, "", root.path().string()));
    EXPECT_EQ(provider.tryGetPerfInfo()->cpuTemperature, 52u);
}

TEST_F(SensorTest, WithoutClusterSensorsCalibrationSensorsDoNotCount) {
    sensor(0, "PMU", 1, "tcal", 90000);
    EXPECT_EQ(read(processorType::arm64), 0.0);
    sensor(1, "NAND", 1, "CH0 temp", 35000);
    EXPECT_EQ(read(processorType::arm64), 35.0);
    EXPECT_EQ(ReadM1SensorsAt(root.path().string()),
              (std::map<std::string, double>{{"NAND CH0 temp", 35.0}, {"PMU tcal", 90.0}}));
}

TEST_F(SensorTest, AppleSiliconWithoutSensorsIsAbsent) {
    CollectedLines lines;
    EXPECT_FALSE(read(processorType::arm64));
    EXPECT_TRUE(lines.texts().empty());
}

TEST_F(SensorTest, IntelReadsTheToolsDieTemperatureLine) {
    CollectedLines lines;
    EXPECT_EQ(read(processorType::x86_64, tool("die")), 61.25);
    EXPECT_EQ(lines.atLevel(Logger::info), std::vector<std::string>{"CPU die temperature reading: 61.250000"});
}

TEST_F(SensorTest, IntelFallsBackToTheControllerWhenTheToolGivesNothing) {
    platform::hoststats::setSmcKeyTable(SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}}});
    struct Case {
        std::string tool;
        std::string line;
    };
    for (const auto& c : {Case{tool("unspaced"), "Could not read CPU die temperature."},
                          Case{tool("not-utf8"), "Error powermetrics output."},
                          Case{"/nonexistent/powermetrics", "Error running powermetrics: "}}) {
        SCOPED_TRACE(c.tool);
        CollectedLines lines;
        EXPECT_EQ(read(processorType::x86_64, c.tool), 61.25);
        const auto errors = lines.atLevel(Logger::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
    }
    platform::hoststats::setSmcKeyTable(SmcKeyTable{});
    EXPECT_FALSE(read(processorType::x86_64));
}

TEST_F(SensorTest, AnUnknownProcessorIsAbsent) {
    CollectedLines lines;
    EXPECT_FALSE(read(processorType::unknown));
    EXPECT_EQ(lines.texts(),
              std::vector<std::string>{"Error: Unable to read temperature sensor data. Could not determine processor "
                                       "architecture."});
}

TEST_F(SensorTest, TheControllerKeysComeFromTheProcessorSensors) {
    sensor(0, "coretemp", 1, "Package id 0", 61250);
    sensor(0, "coretemp", 2, "Core 0", -2000);
    root.Write("sys/class/thermal/thermal_zone0/type", "acpitz\n");
    root.Write("sys/class/thermal/thermal_zone0/temp", "27800\n");
    const auto table = platform::hoststats::smcKeysFrom(platform::hoststats::TemperatureSensors(root.path().string()));
    EXPECT_EQ(table, (SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}}, {SMCKeyTC0C, {0xfe, 0x00}}}));
    platform::hoststats::setSmcKeyTable(table);
    double celsius = 0;
    EXPECT_TRUE(SMCGetCPUTemperature(SMCKeyTC0D, &celsius));
    EXPECT_EQ(celsius, 61.25);
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::hoststats::setSmcKeyTable(SmcKeyTable{{SMCKeyTC0D, {0x3d, 0x40}},
                                                        {SMCKeyTC0C, {0xbd, 0x40}},
                                                        {SMCKeyTCAD, {0x3d}},
                                                        {SMCKeyCUS1, std::vector<std::uint8_t>(40, 0x7)}});
    }
    void TearDown() override { platform::hoststats::setSmcKeyTable(std::nullopt); }
};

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
    std::uint64_t size = 4;
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, buffer, &size), 0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 0x3d);
    EXPECT_EQ(buffer[1], 0x40);
    EXPECT_EQ(buffer[2], 0);  // the capacity was cleared
    EXPECT_EQ(buffer[4], 0xaa);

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
    EXPECT_EQ(buffer[32], 0);
}

TEST_F(ControllerTest, BadArgumentsAndMissingKeys) {
    std::uint8_t buffer[2];
    std::uint64_t size = 2;
    EXPECT_EQ(SMCReadKey(0, buffer, &size), kIOReturnBadArgument);
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, nullptr, &size), kIOReturnBadArgument);
    EXPECT_EQ(SMCReadKey(SMCKeyTCXC, buffer, &size), kIOReturnNotFound);

    SMCKeyData_t request{};
    SMCKeyData_t answer{};
    request.key = SMCKeyTC0D;
    request.command = kSMCGetKeyInfo;
    EXPECT_EQ(SMCCallFunction(kSMCHandleYPCEvent, &request, &answer), 0);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.dataSize, 2u);
    request.command = 77;
    EXPECT_EQ(SMCCallFunction(kSMCHandleYPCEvent, &request, &answer), 0);
    EXPECT_EQ(SMCReadKey(SMCKeyTC0D, buffer, &size), 0);
    EXPECT_NE(SMCCallFunction(7, &request, &answer), 0);
}

}  // namespace
}  // namespace macosnative
