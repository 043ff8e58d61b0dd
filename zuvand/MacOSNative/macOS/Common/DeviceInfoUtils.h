#pragma once
// The processor and memory facts that both the device information record and the asset record
// carry: the processor type name with the physical memory size, and the processor's brand.
//
//   if (auto cpuMem = DeviceInfoUtils::getCPUMemInfo()) use(cpuMem->first, cpuMem->second);
//   if (auto brand = DeviceInfoUtils::getCPUName()) use(*brand);
//
// Class-level operations over the machine's facts; `DeviceFactsSources` says where those are
// read (the machine's own by default, prepared folders in a test). Nothing is kept between
// calls; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "MacOSNative/macOS/Common/ClassArguments.h"

namespace macosnative {

// Where the machine's identity is read: the process and kernel facts folder (processor brand,
// memory size, host name), the devices folder (the hardware's product name), the system
// settings folder (the computer name) and the processor type name (the hardware machine name
// by default).
struct DeviceFactsSources {
    DeviceFactsSources();
    // The machine's, with the folders a host names in the texts "procRoot", "sysRoot" and
    // "etcRoot" of a registered class's arguments.
    static DeviceFactsSources fromArguments(const ClassArguments& arguments);

    std::filesystem::path procRoot;
    std::filesystem::path sysRoot;
    std::filesystem::path etcRoot;
    std::function<std::string()> cpuTypeName;
};

class DeviceInfoUtils {
public:
    DeviceInfoUtils() = delete;

    // (processor type name, physical memory in bytes); absent, with a level-4 line, when the
    // memory size cannot be read. An unnamed processor type gives the empty name (logged).
    static std::optional<std::pair<std::string, std::uint64_t>> getCPUMemInfo(
        const DeviceFactsSources& sources = DeviceFactsSources());
    // The processor's brand text; absent when the machine does not give one.
    static std::optional<std::string> getCPUName(const DeviceFactsSources& sources = DeviceFactsSources());
};

}  // namespace macosnative
