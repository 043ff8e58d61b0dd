#pragma once
// Fills a host's device_info_t with the machine's identity on request: maker, model and serial
// number from the device tree's root entry, the computer name, the processor brand and type,
// and the memory size.
//
//   DeviceInfoGenerator generator;               // the machine's registry and facts
//   device_info_t info;                          // the host's own record
//   if (generator.getDeviceInfo(&info)) show(info.model);
//
// Each call reads afresh; a value a later call cannot find keeps what an earlier call found
// (the computer name is never kept). No lock: one instance serves one caller at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "MacOSNative/macOS/Common/DeviceInfoUtils.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/ioregistry/Registry.h"

namespace macosnative {

class DeviceInfoGenerator final : public NativeObject {
public:
    // The registry over the sources' devices folder (the machine's by default).
    explicit DeviceInfoGenerator(DeviceFactsSources sources = DeviceFactsSources());
    DeviceInfoGenerator(std::shared_ptr<const platform::ioregistry::Registry> registry, DeviceFactsSources sources);

    // False, with the record untouched, when the device tree cannot be read.
    bool getDeviceInfo(device_info_t* info);

private:
    bool generateHardwareInfo();

    static constexpr const char* vendorKey = "manufacturer";
    static constexpr const char* modelKey = "product-name";
    static constexpr const char* serialKey = "IOPlatformSerialNumber";
    static constexpr const char* ioRegistryPath = "IODeviceTree:/";

    std::string vendor;
    std::string model;
    std::string serial;
    std::string processor;
    std::string systemType;
    std::uint64_t memoryBytes = 0;

    const std::shared_ptr<const platform::ioregistry::Registry> m_registry;
    const DeviceFactsSources m_sources;
};

}  // namespace macosnative
