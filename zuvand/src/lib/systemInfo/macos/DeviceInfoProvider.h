#pragma once
// The device's processor, memory and model facts: the host's processor type and memory size,
// the processor's brand and the model from the system settings, and the maker and serial number
// from the root of the registry's device tree.
//
//   telemetry::macos::DeviceInfoProvider device;                 // the machine's
//   if (auto basic = device.GetHostBasicInfo()) use(basic->maxMemory);
//   telemetry::macos::HardwareInfo hardware = device.GetHardwareInfo();
//
// The registry and the host facts are constructor arguments so tests can give recorded ones.
// Stateless apart from them; any thread.

#include <memory>
#include <string>

#include "platform/host/HostFacts.h"
#include "sarvik/base/Expected.h"
#include "src/lib/macos/utils/IORegistry.h"
#include "src/lib/systemInfo/macos/SystemInfoRecords.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry::macos {

class DeviceInfoProvider {
public:
    DeviceInfoProvider();
    DeviceInfoProvider(std::shared_ptr<const IORegistry> registry, platform::host::HostFacts host);
    virtual ~DeviceInfoProvider() = default;

    // Unexpected when the host does not tell its processor type or memory size.
    virtual sarvik::expected<HostBasicInfo, TlmStatus> GetHostBasicInfo() const;
    // Fields the machine does not tell are empty.
    virtual HardwareInfo GetHardwareInfo() const;

    sarvik::expected<std::string, TlmStatus> GetCPUName() const;
    sarvik::expected<std::string, TlmStatus> GetDeviceModel() const;
    // The text of a named system setting ("machdep.cpu.brand_string", "hw.model", "hw.machine");
    // Unexpected for a setting the machine does not have.
    sarvik::expected<std::string, TlmStatus> GetInfoWithSystemctl(const std::string& name) const;

private:
    std::shared_ptr<const IORegistry> m_registry;
    platform::host::HostFacts m_host;
};

}  // namespace telemetry::macos
