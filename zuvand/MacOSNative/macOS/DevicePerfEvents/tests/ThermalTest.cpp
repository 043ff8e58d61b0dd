// The thermal provider's range rules and the temperature sensor's three readings (fixture sensor
// folders, the real command runner over a fixture tool, a fixture controller key table).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/TemperatureSensor.h"
#include "MacOSNative/macOS/DevicePerfEvents/ThermalPerfInfoProvider.h"
#include "MacOSNative/macOS/External/SMC.h"
#include "platform/hoststats/TemperatureSensors.h"
#include "testing/LocaleScope.h"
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
        testing::LogCapture lines;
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
    testing::LogCapture lines;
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
        auto& program = *programs.emplace_back(
            std::make_unique<testing::FixtureProgram>(root.path() / "bin", "powermetrics-" + fixture));
        program.setOutputFrom(std::string(MACOSNATIVE_FIXTURES) + "/tools/powermetrics/" + fixture + ".out");
        return program.path().string();
    }
    zv::testing::TempFolder root;
    std::vector<std::unique_ptr<testing::FixtureProgram>> programs;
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
}

TEST_F(SensorTest, AppleSiliconWithoutSensorsIsAbsent) {
    testing::LogCapture lines;
    EXPECT_FALSE(read(processorType::arm64));
    EXPECT_TRUE(lines.texts().empty());
}

TEST_F(SensorTest, IntelReadsTheToolsDieTemperatureLine) {
    testing::LogCapture lines;
    EXPECT_EQ(read(processorType::x86_64, tool("die")), 61.25);
    EXPECT_EQ(lines.atLevel(Logger::info), std::vector<std::string>{"CPU die temperature reading: 61.250000"});
    EXPECT_EQ(programs.front()->runs(),
              (std::vector<testing::FixtureProgram::Arguments>{{"-s", "smc", "-n", "1", "-i", "1"}}));
}

// A host that runs under a locale with a decimal comma reads the tool's full stop all the same,
// and the module's lines keep theirs.
TEST_F(SensorTest, TheToolsFigureAndTheLinesDoNotFollowTheHostsDecimalComma) {
    const zv::testing::LocaleScope decimalComma("de_DE.UTF-8");
    testing::LogCapture lines;
    EXPECT_EQ(read(processorType::x86_64, tool("die")), 61.25);
    EXPECT_EQ(lines.atLevel(Logger::info), std::vector<std::string>{"CPU die temperature reading: 61.250000"});

    auto sensor = std::make_shared<FixedSensor>();
    sensor->answer = std::map<std::string, double>{{"cpu", 150.5}};
    ThermalPerfInfoProvider provider(sensor);
    ASSERT_TRUE(provider.tryGetPerfInfo());
    EXPECT_EQ(lines.atLevel(Logger::error),
              std::vector<std::string>{"CPU temperature reading(150.500000) exceeds 150°C. Correcting to 150°C."});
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
        testing::LogCapture lines;
        EXPECT_EQ(read(processorType::x86_64, c.tool), 61.25);
        const auto errors = lines.atLevel(Logger::error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
    }
    platform::hoststats::setSmcKeyTable(SmcKeyTable{});
    EXPECT_FALSE(read(processorType::x86_64));
}

TEST_F(SensorTest, AnUnknownProcessorIsAbsent) {
    testing::LogCapture lines;
    EXPECT_FALSE(read(processorType::unknown));
    EXPECT_EQ(lines.texts(),
              std::vector<std::string>{"Error: Unable to read temperature sensor data. Could not determine processor "
                                       "architecture."});
}

}  // namespace
}  // namespace macosnative
