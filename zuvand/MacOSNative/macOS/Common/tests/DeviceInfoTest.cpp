// The device information record from prepared /sys, /proc and /etc trees and recorded
// registries, and once from the machine itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MacOSNative/macOS/Common/ClassRegistry.h"
#include "MacOSNative/macOS/Common/DeviceInfoGenerator.h"
#include "MacOSNative/macOS/Common/DeviceInfoUtils.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/Common/testing/LogCapture.h"
#include "platform/host/HostFacts.h"
#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "testing/TempFolder.h"

namespace macosnative {
namespace {

// A fixed answer for DeviceFactsSources::cpuTypeName, so the expected system type does not depend
// on the machine that runs the tests.
std::string machineTypeX86() {
    return "x86_64";
}
// Stands for a machine whose processor type has no name.
std::string noTypeName() {
    return {};
}

// Prepares a complete small machine under a temporary root and points the sources at it. Tests
// then take a generator over that /sys tree or over a recorded registry, and change files or
// sources to see what the record does. A test that replaces a source does so before it makes its
// generator.
class DeviceInfo : public ::testing::Test {
protected:
    void SetUp() override {
        root.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Acme Turbo 9000 @ 3.00GHz\n");
        // 16384 kB is 16384 * 1024 = 16,777,216 bytes, the size the tests expect.
        root.Write("proc/meminfo", "MemTotal:       16384 kB\nMemFree:         100 kB\n");
        root.Write("proc/sys/kernel/hostname", "build-box\n");
        root.Write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
        root.Write("sys/class/dmi/id/product_name", "ThinkPad X1\n");
        root.Write("sys/class/dmi/id/product_serial", "PF2ABCDE\n");
        sources.procRoot = root / "proc";
        sources.sysRoot = root / "sys";
        sources.etcRoot = root / "etc";
        sources.cpuTypeName = &machineTypeX86;
    }

    DeviceInfoGenerator sysfsGenerator() const {
        return DeviceInfoGenerator(std::make_shared<platform::ioregistry::SysfsRegistry>(root / "sys"), sources);
    }
    // A registry whose device-tree root holds the given property entries.
    DeviceInfoGenerator recordedGenerator(const std::string& rootProperties) const {
        // rootProperties goes into the XML as it is, so a caller passes complete key and value
        // elements.
        const std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>IORegistryEntryChildren</key><array><dict>"
            "<key>IOObjectClass</key><string>IOPlatformExpertDevice</string>" +
            rootProperties + "</dict></array></dict></plist>";
        std::string error;
        auto registry = platform::ioregistry::RecordedRegistry::load(plist, &error);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(registry) << error;
        return DeviceInfoGenerator(std::move(registry), sources);
    }

    testing::LogCapture log;
    zv::testing::TempFolder root;
    DeviceFactsSources sources;
};

TEST_F(DeviceInfo, everyFieldComesFromItsSource) {
    auto generator = sysfsGenerator();
    device_info_t info;
    // Filled with a byte that is not zero, so each zero found afterwards must have been written by
    // the call.
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_STREQ(info.vendor, "LENOVO");
    EXPECT_STREQ(info.model, "ThinkPad X1");
    EXPECT_STREQ(info.serial, "PF2ABCDE");
    EXPECT_STREQ(info.computerName, "build-box");
    EXPECT_STREQ(info.processor, "Acme Turbo 9000 @ 3.00GHz");
    EXPECT_STREQ(info.systemType, "x86_64");
    EXPECT_EQ(info.memoryBytes, 16384u * 1024);
    // Fixed arrays are zero-filled behind their texts.
    EXPECT_EQ(info.vendor[255], '\0');
    // sizeof "LENOVO" is 7 with its terminator, so index 7 is the first byte behind the text.
    EXPECT_EQ(info.vendor[sizeof "LENOVO"], '\0');
    EXPECT_TRUE(log.takeLeveled().empty());
}

TEST_F(DeviceInfo, dataWithATrailingNulReadsAsThePlainName) {
    // "Apple Inc." and "MacBook Pro", each with its NUL, as the device tree keeps them.
    auto generator = recordedGenerator(
        "<key>manufacturer</key><data>QXBwbGUgSW5jLgA=</data>"
        "<key>product-name</key><data>TWFjQm9vayBQcm8A</data>");
    device_info_t info{};
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_EQ(std::string(info.vendor), "Apple Inc.");
    EXPECT_EQ(std::string(info.model), "MacBook Pro");
    // A missing serial gives an empty text and the call still succeeds. The prepared /sys holds a
    // serial number, but the generator does not turn to it when its registry has none.
    EXPECT_STREQ(info.serial, "");
}

TEST_F(DeviceInfo, theModelFallsBackOnlyWhenTheTreeHasNone) {
    device_info_t info{};
    auto withoutProduct = recordedGenerator("<key>manufacturer</key><string>Acme</string>");
    ASSERT_TRUE(withoutProduct.getDeviceInfo(&info));
    // No product name under the prepared /sys either: the hardware machine name.
    EXPECT_EQ(std::string(info.model), platform::host::HostFacts(sources.procRoot, sources.sysRoot).hardwareModel());
    EXPECT_STRNE(info.model, "");

    // A product name that is present but empty counts as an answer, so there is no fallback and
    // the model stays empty.
    auto emptyProduct = recordedGenerator("<key>product-name</key><data></data>");
    ASSERT_TRUE(emptyProduct.getDeviceInfo(&info));
    EXPECT_STREQ(info.model, "");
}

TEST_F(DeviceInfo, aLongSerialIsCutTo255Bytes) {
    const std::string serial(300, 'S');
    auto generator = recordedGenerator("<key>IOPlatformSerialNumber</key><string>" + serial + "</string>");
    device_info_t info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    // The field has 256 bytes, and the last is kept for the terminator. Of the 300 characters the
    // first 255 remain.
    EXPECT_EQ(std::string(info.serial), serial.substr(0, 255));
    EXPECT_EQ(info.serial[255], '\0');
}

TEST_F(DeviceInfo, aFailedCallLeavesTheRecordAsTheCallerSetIt) {
    // Only the registry is unusable; the sources still point at good files. The processor and
    // memory could therefore be read, and the test shows that no part of them reaches the caller's
    // record.
    DeviceInfoGenerator generator(std::make_shared<platform::ioregistry::SysfsRegistry>(root / "no-such-folder"),
                                  sources);
    device_info_t info;
    std::memset(&info, 0x5a, sizeof info);
    device_info_t before;
    std::memcpy(&before, &info, sizeof info);
    EXPECT_FALSE(generator.getDeviceInfo(&info));
    // Compares every byte, so even a field that was cleared would be noticed.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(log.takeLeveled(), (std::vector<std::string>{"1 Cannot get hardware entry from IOKit.",
                                                           "4 Error: Failed to generate the device info."}));
}

TEST_F(DeviceInfo, valuesThatVanishKeepWhatAnEarlierCallFound) {
    // The same generator must serve both calls, since it is what remembers the earlier values. The
    // second call gets a fresh record, so nothing can be left over from the first one there.
    auto generator = sysfsGenerator();
    device_info_t info{};
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    std::filesystem::remove(root / "sys/class/dmi/id/product_serial");
    std::filesystem::remove(root / "proc/meminfo");
    // The file still exists but has no model name, which is a different failure from the two
    // removed files.
    root.Write("proc/cpuinfo", "processor\t: 0\n");
    device_info_t later{};
    ASSERT_TRUE(generator.getDeviceInfo(&later));
    EXPECT_STREQ(later.serial, "PF2ABCDE");
    EXPECT_STREQ(later.processor, "Acme Turbo 9000 @ 3.00GHz");
    // The type name and the memory size come as a pair from getCPUMemInfo. When the memory cannot
    // be read, both are kept from the earlier call.
    EXPECT_STREQ(later.systemType, "x86_64");
    EXPECT_EQ(later.memoryBytes, 16384u * 1024);
    // Of the three vanished values only the memory size logs a line.
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Error: Failed to get CPU Mem info for error code 2."});
}

TEST_F(DeviceInfo, anUnnamedProcessorTypeStillGivesTheMemorySize) {
    // Replaced before sysfsGenerator() is called below, so the generator sees it too.
    sources.cpuTypeName = &noTypeName;
    const auto cpuMem = DeviceInfoUtils::getCPUMemInfo(sources);
    // An unnamed type is logged but is not a failure: the pair is still answered, with an empty
    // name and the right size.
    ASSERT_TRUE(cpuMem);
    EXPECT_EQ(cpuMem->first, "");
    EXPECT_EQ(cpuMem->second, 16384u * 1024);
    EXPECT_EQ(log.takeLeveled(), std::vector<std::string>{"4 Error: Failed to get the cpu type."});

    auto generator = sysfsGenerator();
    device_info_t info{};
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_STREQ(info.systemType, "");
    EXPECT_EQ(info.memoryBytes, 16384u * 1024);
}

TEST_F(DeviceInfo, theComputerNameFollowsTheSettingOnEveryCall) {
    auto generator = sysfsGenerator();
    device_info_t info{};
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_STREQ(info.computerName, "build-box");
    // The pretty host name in machine-info goes before the kernel's host name, and its quotes are
    // removed.
    root.Write("etc/machine-info", "PRETTY_HOSTNAME=\"Ada's Workstation\"\n");
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_STREQ(info.computerName, "Ada's Workstation");
    std::filesystem::remove(root / "etc/machine-info");
    std::filesystem::remove(root / "proc/sys/kernel/hostname");
    // With both sources gone the name is empty. Unlike the serial number or the processor, the
    // name found earlier is not kept.
    ASSERT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_STREQ(info.computerName, "");
}

TEST_F(DeviceInfo, aHostMakesTheGeneratorsByClassName) {
    ClassRegistry classes;
    // Must come before create(), which finds classes by the names registered here.
    registerCommonClasses(classes);
    ClassArguments arguments;
    // The roots are passed as texts. The processor type function is not among them, so the system
    // type is not compared below.
    arguments.texts = {{"procRoot", sources.procRoot}, {"sysRoot", sources.sysRoot}, {"etcRoot", sources.etcRoot}};
    std::string error;
    // create() answers a more general pointer, and the cast also proves that the object has the
    // expected class.
    const auto device =
        std::dynamic_pointer_cast<DeviceInfoGenerator>(classes.create("DeviceInfoGenerator", arguments, &error));
    ASSERT_TRUE(device) << error;
    device_info_t info{};
    ASSERT_TRUE(device->getDeviceInfo(&info));
    EXPECT_STREQ(info.serial, "PF2ABCDE");
    EXPECT_STREQ(info.computerName, "build-box");

    // With a recording named, the generator depends on that file, so a missing one makes create()
    // answer null instead of a generator without data.
    arguments.texts["recording"] = (root / "missing.plist").string();
    EXPECT_FALSE(classes.create("DeviceInfoGenerator", arguments, &error));
    EXPECT_TRUE(classes.create("OSInfoGenerator", {}, &error));
}

// Uses the default sources, so only what holds on any machine is checked: a type name, some
// memory, and the same size from the utility and from the generator.
TEST(DeviceInfoOfThisMachine, namesItsProcessorTypeAndMemory) {
    const auto cpuMem = DeviceInfoUtils::getCPUMemInfo();
    ASSERT_TRUE(cpuMem);
    EXPECT_FALSE(cpuMem->first.empty());
    EXPECT_GT(cpuMem->second, 0u);
    DeviceInfoGenerator generator;
    device_info_t info{};
    EXPECT_TRUE(generator.getDeviceInfo(&info));
    EXPECT_EQ(info.memoryBytes, cpuMem->second);
}

}  // namespace
}  // namespace macosnative
