/*
 * Answers from two sources: host facts give processor type, memory size, brand and model, while
 * the registry's device tree gives maker and serial number. GetHardwareInfo joins both and turns
 * missing texts into empty ones, whereas the single queries answer Unexpected. The brand and model
 * queries go through GetInfoWithSystemctl, which picks the matching host fact.
 */
#include "src/lib/systemInfo/macos/DeviceInfoProvider.h"

#include "src/lib/systemInfo/macos/IORegistryValues.h"

namespace telemetry::macos {
namespace {

// The platform's names of the processor types the kernel reports as machine names.
std::string CpuTypeName(const std::string& machine) {
    // Both spellings of an architecture give one name; an unknown machine name passes through
    // unchanged.
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    if (machine == "x86_64" || machine == "amd64")
        return "x86_64";
    return machine;
}

// Without a zero in the text, find gives npos and substr keeps all of it.
sarvik::expected<std::string, TlmStatus> TextOrUnexpected(const std::optional<std::string>& text) {
    if (!text)
        return sarvik::unexpected(TlmStatus::Unexpected);
    // The setting's text ends at its terminating zero.
    return text->substr(0, text->find('\0'));
}

}  // namespace

DeviceInfoProvider::DeviceInfoProvider()
    : DeviceInfoProvider(std::make_shared<IORegistry>(), platform::host::HostFacts()) {}

DeviceInfoProvider::DeviceInfoProvider(std::shared_ptr<const IORegistry> registry, platform::host::HostFacts host)
    : m_registry(std::move(registry)), m_host(std::move(host)) {}

sarvik::expected<HostBasicInfo, TlmStatus> DeviceInfoProvider::GetHostBasicInfo() const {
    const auto machine = m_host.hardwareMachine();
    const auto memory = m_host.memorySizeBytes();
    // One missing fact fails the whole answer, so callers never get a half-filled record.
    if (!machine || !memory)
        return sarvik::unexpected(TlmStatus::Unexpected);
    HostBasicInfo info;
    info.cpuTypeName = CpuTypeName(*machine);
    info.cpuSubtypeName = info.cpuTypeName;
    info.maxMemory = *memory;
    return info;
}

HardwareInfo DeviceInfoProvider::GetHardwareInfo() const {
    // Without a registry even the processor brand and model stay empty, though they come from the
    // host.
    if (!m_registry)
        return {};
    return m_registry->FetchFromIORegistryPath("IODeviceTree:/", [this](const platform::plist::PropertyDictionary& p) {
        HardwareInfo info;
        info.cpuBrandName = GetCPUName().value_or("");
        info.model = GetDeviceModel().value_or("");
        // The maker is read as a data property, the serial number as a string property.
        info.manufacturer = GetStringWithDataFromCFDictionary(p, "manufacturer");
        info.serialNumber = GetStringFromCFDictionary(p, "IOPlatformSerialNumber");
        return info;
    });
}

sarvik::expected<std::string, TlmStatus> DeviceInfoProvider::GetCPUName() const {
    return GetInfoWithSystemctl("machdep.cpu.brand_string");
}

sarvik::expected<std::string, TlmStatus> DeviceInfoProvider::GetDeviceModel() const {
    return GetInfoWithSystemctl("hw.model");
}

// The name only selects one of these three host facts; another setting needs its own branch.
sarvik::expected<std::string, TlmStatus> DeviceInfoProvider::GetInfoWithSystemctl(const std::string& name) const {
    if (name == "machdep.cpu.brand_string")
        return TextOrUnexpected(m_host.cpuBrandString());
    if (name == "hw.model")
        return TextOrUnexpected(m_host.hardwareModel());
    if (name == "hw.machine")
        return TextOrUnexpected(m_host.hardwareMachine());
    return sarvik::unexpected(TlmStatus::Unexpected);
}

}  // namespace telemetry::macos
