/*
 * Checks DeviceInfoProvider against made-up machines: file trees written to a temporary folder, a
 * recorded Mac registry, and a folder with nothing in it. The provider has two sources, a registry
 * and the host's facts, and the tests combine them freely to show which fact comes from which.
 * Memory size and processor type are the exception, as they are compared with the machine running
 * the test.
 */
#include "src/lib/systemInfo/macos/DeviceInfoProvider.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/ioregistry/RecordedRegistry.h"
#include "platform/ioregistry/SysfsRegistry.h"
#include "testing/TempFolder.h"

namespace {

using platform::host::HostFacts;
using telemetry::macos::DeviceInfoProvider;
using telemetry::macos::IORegistry;

// A /proc and a /sys of a PC: its processor and firmware tables.
class Machine {
public:
    // Both processors carry the same model name, and the provider is expected to give it once. The
    // files end in line breaks, as the kernel's do, while the expected values have none.
    Machine() {
        m_folder.Write("proc/cpuinfo",
                       "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n\n"
                       "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\n");
        m_folder.Write("sys/class/dmi/id/sys_vendor", "Framework\n");
        m_folder.Write("sys/class/dmi/id/product_name", "Laptop 13\n");
        m_folder.Write("sys/class/dmi/id/product_serial", "FRANBMCP0A\n");
    }
    // The facts and the registry are given paths into one folder, so a test keeps its Machine in
    // scope while the provider reads.
    HostFacts host() const { return HostFacts(m_folder / "proc", m_folder / "sys"); }
    std::shared_ptr<const IORegistry> registry() const {
        return std::make_shared<IORegistry>(std::make_shared<platform::ioregistry::SysfsRegistry>(m_folder / "sys"));
    }
    const zv::testing::TempFolder& folder() const { return m_folder; }

private:
    zv::testing::TempFolder m_folder;
};

TEST(DeviceInfoProvider, ReadsAMachinesTrees) {
    const Machine machine;
    const DeviceInfoProvider device(machine.registry(), machine.host());
    const auto hardware = device.GetHardwareInfo();
    EXPECT_EQ(hardware.cpuBrandName, "Test CPU @ 3.00GHz");
    EXPECT_EQ(hardware.model, "Laptop 13");
    EXPECT_EQ(hardware.manufacturer, "Framework");
    EXPECT_EQ(hardware.serialNumber, "FRANBMCP0A");

    const auto basic = device.GetHostBasicInfo();
    ASSERT_TRUE(basic);
    // Taken from the running system, not from the folder: 4194304 pages of 4096 bytes would be
    // 17179869184 bytes.
    EXPECT_EQ(basic->maxMemory, static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    // Depends on the processor the test runs on, so either name will do; the subtype is expected
    // to repeat it.
    EXPECT_TRUE(basic->cpuTypeName == "x86_64" || basic->cpuTypeName == "arm64") << basic->cpuTypeName;
    EXPECT_EQ(basic->cpuSubtypeName, basic->cpuTypeName);
}

// The registry is the recording while the host facts still come from the folder. Maker and serial
// number therefore follow the Mac, and the processor name stays that of the written cpuinfo.
TEST(DeviceInfoProvider, ReadsARecordedMac) {
    const Machine machine;
    std::string error;
    auto recorded = platform::ioregistry::RecordedRegistry::loadFile(MAC_REGISTRY, &error);
    // Stops the test with the loader's message before a null recording is used.
    ASSERT_TRUE(recorded) << error;
    const DeviceInfoProvider device(std::make_shared<IORegistry>(recorded), machine.host());
    const auto hardware = device.GetHardwareInfo();
    EXPECT_EQ(hardware.manufacturer, "Apple Inc.");
    EXPECT_EQ(hardware.serialNumber, "C02ZK0TEST");
    EXPECT_EQ(hardware.cpuBrandName, "Test CPU @ 3.00GHz");
}

TEST(DeviceInfoProvider, MissingFactsAreEmptyOrUnexpected) {
    zv::testing::TempFolder empty;
    // Neither "proc" nor "sys" exists below the empty folder, so both sources have nothing to
    // read.
    const DeviceInfoProvider device(
        std::make_shared<IORegistry>(std::make_shared<platform::ioregistry::SysfsRegistry>(empty / "sys")),
        HostFacts(empty / "proc", empty / "sys"));
    EXPECT_FALSE(device.GetCPUName());
    EXPECT_FALSE(device.GetInfoWithSystemctl("kern.no.such.setting"));
    // The single queries above answer no value, but the combined record turns the same failure
    // into empty text.
    const auto hardware = device.GetHardwareInfo();
    EXPECT_EQ(hardware.manufacturer, "");
    EXPECT_EQ(hardware.serialNumber, "");
    EXPECT_EQ(hardware.cpuBrandName, "");
}

}  // namespace
