// The system profiler over the real command runner and fixture tools, and the GPU provider over
// fixed registry answers and fixed profiles.
#include <gtest/gtest.h>

#include <filesystem>

#include "FixedRegistry.h"
#include "MacOSNative/macOS/Common/CommandRunner.h"
#include "MacOSNative/macOS/Common/IORegistry.h"
#include "MacOSNative/macOS/Common/testing/FixtureProgram.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "MacOSNative/macOS/DevicePerfEvents/GPUPerfInfoProvider.h"
#include "MacOSNative/macOS/DevicePerfEvents/SystemProfiler.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

using platform::plist::PropertyData;
using platform::plist::PropertyValue;

class SystemProfilerTest : public ::testing::Test {
protected:
    // A tool that prints the fixture and exits with the status.
    std::string tool(const std::string& fixture, int status = 0) {
        auto& program = *programs.emplace_back(
            std::make_unique<testing::FixtureProgram>(folder.path() / "bin", "system_profiler-" + fixture));
        program.setOutputFrom(std::string(MACOSNATIVE_FIXTURES) + "/tools/system_profiler/" + fixture + ".out");
        program.setExitCode(status);
        return program.path().string();
    }
    std::optional<std::vector<GPUSystemProfile>> profiles(const std::string& path, std::string* printed) {
        SystemProfiler profiler(std::make_shared<CommandRunner>(), path);
        ::testing::internal::CaptureStdout();
        auto result = profiler.gpuProfiles();
        *printed = ::testing::internal::GetCapturedStdout();
        return result;
    }
    zv::testing::TempFolder folder;
    std::vector<std::unique_ptr<testing::FixtureProgram>> programs;
};

TEST_F(SystemProfilerTest, TheDisplayListWithItsBuiltInFlags) {
    std::string printed;
    const auto list = profiles(tool("two-gpus", 3), &printed);  // the exit status is not looked at
    EXPECT_EQ(printed, "");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].model, "Intel UHD Graphics 630");
    EXPECT_EQ((*list)[0].deviceId, "0x3e9b");
    EXPECT_EQ((*list)[0].vram1, "1536 MB");
    EXPECT_EQ((*list)[0].integratedGPU(), true);
    EXPECT_EQ((*list)[1].vram2, "8 GB");
    EXPECT_EQ((*list)[1].integratedGPU(), false);
    EXPECT_FALSE((*list)[2].model);
    EXPECT_EQ((*list)[2].integratedGPU(), std::nullopt);
    EXPECT_EQ(GPUSystemProfile{}.integratedGPU(), std::nullopt);
    EXPECT_EQ(GPUSystemProfile{.pciBus = "x-spdisplays_builtin-y"}.integratedGPU(), true);
    EXPECT_EQ(
        programs.front()->runs(),
        (std::vector<testing::FixtureProgram::Arguments>{{"SPDisplaysDataType", "-json", "-detailLevel", "full"}}));
}

TEST_F(SystemProfilerTest, AnEmptyListIsNotAbsent) {
    std::string printed;
    const auto list = profiles(tool("empty"), &printed);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST_F(SystemProfilerTest, OutputThatBreaksTheRulesIsAbsent) {
    for (const char* fixture : {"number-field", "no-key", "truncated"}) {
        SCOPED_TRACE(fixture);
        std::string printed;
        EXPECT_FALSE(profiles(tool(fixture), &printed));
        EXPECT_EQ(printed.rfind("Error GpuInfo(): ", 0), 0u) << printed;
        EXPECT_EQ(printed.back(), '\n');
    }
}

TEST(SystemProfilerParse, AnOutputNestedPastTheJsonBoundIsNotInTheFormat) {
    // The list's object, the list and the entry are three levels of their own.
    const auto output = [](std::size_t levels) {
        return R"({"SPDisplaysDataType":[{"_name":"GPU","nested":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}]}";
    };
    std::string error;
    const auto deepest = SystemProfiler::parse(output(509), &error);
    ASSERT_TRUE(deepest) << error;
    EXPECT_EQ(deepest->at(0).name, "GPU");
    for (const std::size_t levels : {510, 100000}) {
        SCOPED_TRACE(levels);
        EXPECT_FALSE(SystemProfiler::parse(output(levels), &error));
        EXPECT_EQ(error, "The data couldn't be read because it isn't in the correct format.");
    }
}

TEST_F(SystemProfilerTest, AToolThatCannotRunIsAbsent) {
    std::string printed;
    EXPECT_FALSE(profiles((folder.path() / "missing").string(), &printed));
    EXPECT_EQ(printed.rfind("Error running SystemProfiler: ", 0), 0u);
    EXPECT_GT(printed.size(), std::string("Error running SystemProfiler: \n").size());
}

PropertyValue Data(std::initializer_list<std::uint8_t> bytes) {
    return PropertyValue(PropertyData(bytes));
}
PropertyValue Le32(std::uint32_t value) {
    return Data({std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)});
}

PropertyDictionary Pci(std::uint32_t vendor, std::uint32_t device, const char* name = "display") {
    PropertyDictionary pci;
    pci.set("vendor-id", Le32(vendor));
    pci.set("device-id", Le32(device));
    pci.set("IOName", PropertyValue(name));
    return pci;
}

PropertyDictionary Accelerator(const char* matchKey, const char* match, std::int64_t utilization,
                               const char* model = nullptr) {
    PropertyDictionary accelerator;
    if (matchKey) {
        accelerator.set(matchKey, PropertyValue(match));
    }
    PropertyDictionary statistics;
    statistics.set("Device Utilization %", PropertyValue::integer(utilization));
    accelerator.set("PerformanceStatistics", PropertyValue(std::move(statistics)));
    if (model) {
        accelerator.set("model", PropertyValue(model));
    }
    return accelerator;
}

struct FixedProfiles : ISystemProfilerSearching {
    std::optional<std::vector<GPUSystemProfile>> answer;
    int calls = 0;
    std::optional<std::vector<GPUSystemProfile>> gpuProfiles() override {
        ++calls;
        return answer;
    }
};

class GPUProviderTest : public ::testing::Test {
protected:
    std::optional<std::vector<GPUPerfInfo>> gpus() {
        ::testing::internal::CaptureStdout();
        auto result = GPUPerfInfoProvider(registry, profiler).tryGetGPU();
        printed = ::testing::internal::GetCapturedStdout();
        return result;
    }
    std::shared_ptr<FixedRegistry> registry = std::make_shared<FixedRegistry>();
    std::shared_ptr<FixedProfiles> profiler = std::make_shared<FixedProfiles>();
    std::string printed;
};

TEST_F(GPUProviderTest, APciDisplayPairsWithItsAcceleratorThroughTheKey) {
    auto pci = Pci(0x8086, 0x3e9b);
    pci.set("model", Data({'I', 'n', 't', 'e', 'l', ' ', 'U', 'H', 'D', 0, 0}));
    pci.set("VRAM,totalMB", PropertyValue::integer(512));
    registry->answers["IOPCIDevice"] = {{pci, Pci(0x1002, 0x7340, "pci1002,7340")}};
    registry->answers["IOAccelerator"] = {{Accelerator("IOPCIPrimaryMatch", "0x3e9b8086", 37)}};
    const auto list = gpus();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0], (GPUPerfInfo{"Intel UHD", 0x8086, 0x3e9b, 536870912, 0, 37}));
    EXPECT_EQ(printed, "Found a matching PCI Accelerator pair.\n");
    EXPECT_EQ(profiler->calls, 1);
}

TEST_F(GPUProviderTest, ASmallDeviceIdentifierMatchesWithoutItsLeadingZero) {
    registry->answers["IOPCIDevice"] = {{Pci(0x8086, 0x0166)}};
    registry->answers["IOAccelerator"] = {{Accelerator("IOPCIMatch", "0x01668086 0x01628086", 5)}};
    const auto list = gpus();
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ((*list)[0].deviceId, 0x166u);
    EXPECT_EQ((*list)[0].model, "Unidentified GPU");
}

TEST_F(GPUProviderTest, IOPCIMatchAloneDecidesWhenPresent) {
    auto accelerator = Accelerator("IOPCIMatch", "0x12345678", 9);
    accelerator.set("IOPCIPrimaryMatch", PropertyValue("0x3e9b8086"));
    registry->answers["IOPCIDevice"] = {{Pci(0x8086, 0x3e9b)}};
    registry->answers["IOAccelerator"] = {{accelerator}};
    const auto list = gpus();
    ASSERT_TRUE(list && list->size() == 1u);  // the accelerator on its own; the PCI device dropped
    EXPECT_EQ((*list)[0].vendorId, 0u);
    EXPECT_EQ((*list)[0].deviceId, 0u);
    EXPECT_EQ((*list)[0].gpuUtilization, 9u);
    EXPECT_EQ(printed, "PCI device does not match accelerator.\n");
}

TEST_F(GPUProviderTest, TheLaterOfTwoMatchingAcceleratorsWins) {
    registry->answers["IOPCIDevice"] = {{Pci(0x8086, 0x3e9b)}};
    registry->answers["IOAccelerator"] = {
        {Accelerator("IOPCIMatch", "0x3e9b8086", 10, "first"), Accelerator("IOPCIMatch", "0x3E9B8086", 20, "second")}};
    const auto list = gpus();
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ((*list)[0].model, "second");
    EXPECT_EQ((*list)[0].gpuUtilization, 20u);
}

TEST_F(GPUProviderTest, EntriesWithoutTheirRequiredAttributesAreSkipped) {
    auto numberVendor = Pci(0x8086, 0x3e9b);
    numberVendor.set("vendor-id", PropertyValue::integer(0x8086));
    auto shortVendor = Pci(0x8086, 0x3e9b);
    shortVendor.set("vendor-id", Data({0x86, 0x80}));
    PropertyDictionary noStatistics;
    noStatistics.set("IOPCIMatch", PropertyValue("0x3e9b8086"));
    registry->answers["IOPCIDevice"] = {{numberVendor, shortVendor, Pci(0x8086, 0x3e9b, "pci8086,3e9b")}};
    registry->answers["IOAccelerator"] = {{noStatistics, PropertyDictionary()}};
    testing::LogCapture lines;
    const auto list = gpus();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(profiler->calls, 1);
    const auto debug = lines.atLevel(Logger::debug);
    ASSERT_EQ(debug.size(), 5u);
    EXPECT_EQ(debug[0].rfind("Ignoring IOAccelerator with missing GPU Utilization data: ", 0), 0u);
    EXPECT_EQ(debug[2].rfind("Ignoring IOPCIDevice with missing required PCI attributes: ", 0), 0u);
    EXPECT_EQ(debug[3].rfind("Ignoring IOPCIDevice with missing required PCI attributes: ", 0), 0u);
    EXPECT_EQ(debug[4].rfind("Ignoring IOPCIDevice which is not a display device: ", 0), 0u);
}

TEST_F(GPUProviderTest, AFailedSearchIsAbsent) {
    testing::LogCapture lines;
    registry->answers["IOPCIDevice"] = std::nullopt;
    EXPECT_FALSE(gpus());
    registry->answers["IOAccelerator"] = std::nullopt;
    EXPECT_FALSE(gpus());
    EXPECT_EQ(lines.texts(),
              (std::vector<std::string>{"Error: Could not fetch GPU perf info. No PCI devices found.",
                                        "Error: Could not fetch GPU perf info. No GPU Accelerators found."}));
}

TEST_F(GPUProviderTest, TheProfilerSetsTheBuiltInFlag) {
    auto integrated = Accelerator("IOPCIMatch", "0x3e9b8086", 1, "Intel UHD Graphics 630");
    integrated.set("vendor-id", Le32(0x8086));
    integrated.set("device-id", Le32(0x3e9b));
    auto said = Accelerator("IOPCIMatch", "0x73401002", 2, "Radeon");
    said.set("integratedGPU", PropertyValue(true));
    auto zeroLed = Accelerator("IOPCIMatch", "0x01661002", 3, "Old");
    zeroLed.set("device-id", Le32(0x166));
    zeroLed.set("integratedGPU", PropertyValue(true));
    registry->answers["IOAccelerator"] = {{said, zeroLed, integrated}};
    profiler->answer = std::vector<GPUSystemProfile>{
        {.model = "INTEL UHD GRAPHICS 630", .deviceId = "0x3E9B", .pciBus = "spdisplays_builtin"},
        {.model = "radeon", .pciBus = ""},
        {.model = "Old", .deviceId = "0x0166", .pciBus = "spdisplays_pcie_device"}};
    const auto list = gpus();
    ASSERT_TRUE(list && list->size() == 3u);
    EXPECT_EQ((*list)[0].model, "Intel UHD Graphics 630");
    EXPECT_EQ((*list)[0].integratedGPU, 1u);
    EXPECT_EQ((*list)[1].model, "Old");  // no profile matched: its own flag stays
    EXPECT_EQ((*list)[1].integratedGPU, 1u);
    EXPECT_EQ((*list)[2].model, "Radeon");  // an empty bus text clears the flag
    EXPECT_EQ((*list)[2].integratedGPU, 0u);
}

TEST_F(GPUProviderTest, IntegratedFirstThenBySortText) {
    auto z = Accelerator(nullptr, "", 1, "Z");
    z.set("integratedGPU", PropertyValue(true));
    auto a1 = Accelerator(nullptr, "", 2, "A");
    auto a2 = Accelerator(nullptr, "", 3, "A");
    registry->answers["IOAccelerator"] = {{Accelerator(nullptr, "", 4, "B"), a1, z, a2}};
    const auto list = gpus();
    ASSERT_TRUE(list && list->size() == 4u);
    EXPECT_EQ((*list)[0].model, "Z");
    EXPECT_EQ((*list)[1].gpuUtilization, 2u);
    EXPECT_EQ((*list)[2].gpuUtilization, 3u);
    EXPECT_EQ((*list)[3].model, "B");
}

TEST(GPURegistryReadersTest, ModelsAndIdentifiers) {
    PropertyDictionary entry;
    EXPECT_FALSE(GPURegistryReaders::model(entry));
    entry.set("model", Data({0, 0}));
    EXPECT_EQ(GPURegistryReaders::model(entry), "");
    entry.set("model", Data({0, 'G', 0xff, 'X', 0}));
    EXPECT_EQ(GPURegistryReaders::model(entry), "G\xef\xbf\xbdX");
    entry.set("model", PropertyValue::integer(3));
    EXPECT_FALSE(GPURegistryReaders::model(entry));

    entry.set("vendor-id", Data({0x86, 0x80, 0, 0, 0x99}));
    EXPECT_EQ(GPURegistryReaders::uint32Value(entry, "vendor-id"), 0x8086u);
    for (const auto& shorter : {Data({}), Data({0x86}), Data({0x86, 0x80, 0})}) {
        entry.set("vendor-id", shorter);
        EXPECT_FALSE(GPURegistryReaders::uint32Value(entry, "vendor-id"));
    }
    EXPECT_FALSE(GPURegistryReaders::uint32Value(entry, "device-id"));
    GPUPerfInfo gpu{"m", 1, 2, 3, 1, 5};
    EXPECT_NE(gpu.debugDescription().find("\"integratedGPU\":1"), std::string::npos);
}

TEST(GPUOnThisMachineTest, UtilisationsArePercentages) {
    ::testing::internal::CaptureStdout();
    const auto list = GPUPerfInfoProvider(std::make_shared<IORegistry>(),
                                          std::make_shared<SystemProfiler>(std::make_shared<CommandRunner>()))
                          .tryGetGPU();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(list);
    for (const auto& gpu : *list) {
        EXPECT_LE(gpu.gpuUtilization, 100u) << gpu.debugDescription();
    }
}

}  // namespace
}  // namespace macosnative
