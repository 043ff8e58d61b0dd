// The device tree's root is the registry's platform device (its facts come from the firmware's
// DMI tables or the flattened device tree); the model falls back to the hardware's product
// name as the kernel reports it when the tree carries none.
#include "MacOSNative/macOS/Common/DeviceInfoGenerator.h"

#include "MacOSNative/macOS/Common/CRecordStrings.h"
#include "MacOSNative/macOS/Common/Logger.h"
#include "platform/host/ComputerName.h"
#include "platform/host/HostFacts.h"
#include "platform/ioregistry/SysfsRegistry.h"

namespace macosnative {

// The sources are copied into the second argument, not moved: the order in which arguments are
// evaluated is not fixed, and a move could empty sysRoot before the registry is built from it.
DeviceInfoGenerator::DeviceInfoGenerator(DeviceFactsSources sources)
    : DeviceInfoGenerator(std::make_shared<platform::ioregistry::SysfsRegistry>(sources.sysRoot), sources) {}

DeviceInfoGenerator::DeviceInfoGenerator(std::shared_ptr<const platform::ioregistry::Registry> registry,
                                         DeviceFactsSources sources)
    : m_registry(std::move(registry)), m_sources(std::move(sources)) {}

// The members are filled first and the record is written only after that succeeded, which is what
// leaves it untouched on failure. The pointer is not checked, so the caller must pass a real
// record.
bool DeviceInfoGenerator::getDeviceInfo(device_info_t* info) {
    if (!generateHardwareInfo()) {
        Logger::shared().logWith(Logger::error, "Error: Failed to generate the device info.");
        return false;
    }
    const std::string computerName = platform::host::computerName(m_sources.etcRoot, m_sources.procRoot);
    copyCString(computerName, info->computerName, sizeof info->computerName);
    copyCString(model, info->model, sizeof info->model);
    copyCString(vendor, info->vendor, sizeof info->vendor);
    copyCString(serial, info->serial, sizeof info->serial);
    copyCString(processor, info->processor, sizeof info->processor);
    copyCString(systemType, info->systemType, sizeof info->systemType);
    info->memoryBytes = memoryBytes;
    return true;
}

// Only a missing root entry makes this fail. Each other fact is optional, and its member is
// assigned only when a source answers, so true does not mean that all members are filled.
bool DeviceInfoGenerator::generateHardwareInfo() {
    // Maker, model and serial number are all read from this one snapshot, so they belong to the
    // same state of the registry. A null registry or snapshot ends in the same failure as a
    // missing entry.
    const auto snapshot = m_registry ? m_registry->snapshot() : nullptr;
    const auto entry = snapshot ? snapshot->entryAtPath(ioRegistryPath) : nullptr;
    if (!entry) {
        Logger::shared().logWith(Logger::debug, "Cannot get hardware entry from IOKit.");
        return false;
    }
    const auto& properties = entry->properties();
    if (const auto* found = properties.find(vendorKey)) {
        vendor = toString(*found);
    }
    if (const auto* found = properties.find(modelKey)) {
        // The fallback depends on the key being absent, not on its content: a product name that is
        // present but empty is kept as it is.
        model = toString(*found);
    } else if (auto product = platform::host::HostFacts(m_sources.procRoot, m_sources.sysRoot).hardwareModel()) {
        model = std::move(*product);
    }
    if (const auto* found = properties.find(serialKey)) {
        serial = toString(*found);
    }
    // Type and memory size arrive as a pair that is absent when the memory size cannot be read.
    // Then systemType keeps its former value too, even if the machine name was available.
    if (auto cpuMem = DeviceInfoUtils::getCPUMemInfo(m_sources)) {
        systemType = std::move(cpuMem->first);
        memoryBytes = cpuMem->second;
    }
    if (auto name = DeviceInfoUtils::getCPUName(m_sources)) {
        processor = std::move(*name);
    }
    return true;
}

}  // namespace macosnative
