// Prints what telemetry::SystemInfo and its providers read on this machine, one "name: value"
// line each.
#include <cstring>
#include <iostream>
#include <string>

#include "sarvik/config/MemoryStorage.h"
#include "src/lib/systemInfo/SystemInfo.h"

namespace {

int Usage() {
    std::cerr << "usage: system_info [--system-version <plist>] [--profiler <program>]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    telemetry::SystemInfoProviders providers;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        if (option == "--system-version")
            providers.os = std::make_shared<telemetry::macos::OSInfoProvider>(value);
        else if (option == "--profiler")
            providers.firmware = std::make_shared<telemetry::macos::FirmwareInfoProvider>(value);
        else
            return Usage();
    }

    auto settings = sarvik::config::CreateMemoryStorage({}, "Settings", {});
    auto info = std::make_shared<telemetry::SystemInfo>(settings, nullptr, providers);
    if (const TlmStatus status = info->Init(settings, nullptr); !TlmSuccess(status)) {
        std::cerr << "system information did not start: " << fmt::format("{}", status) << "\n";
        return 1;
    }
    const auto d = info->GetDecorators();
    std::cout << "OS name: " << d.osName << "\n"
              << "OS version: " << d.osVersion << " (major " << d.osMajor << ", minor " << d.osMinor << ")\n"
              << "device name: " << d.deviceName << "\n"
              << "device type: " << d.deviceType << "\n"
              << "product: " << d.productName << "\n"
              << "manufacturer: " << d.manufacturer << "\n"
              << "serial number: " << (d.serialNumber.empty() ? "(none)" : d.serialNumber) << "\n"
              << "processor: " << d.processor << "\n"
              << "architecture: " << d.architecture << "\n"
              << "memory: " << d.physicalMemory << " bytes\n"
              << "decorator hash: " << fmt::format("{:#018x}", d.decoratorHash) << "\n";

    for (const auto& fs : providers.fileSystems->GetFileSystemInfo())
        std::cout << "file system: " << fs.typeName << " " << fs.devicePath << " used " << fs.usedSpace << " of "
                  << fs.totalSize << "\n";
    for (const auto& [name, medium] : providers.media->GetMediaDeviceInfo())
        std::cout << "medium: " << name << (medium.whole ? " whole" : "") << (medium.removable ? " removable" : "")
                  << " " << medium.size << " bytes\n";

    if (const auto disk = info->GetDiskInfo())
        std::cout << "free disk space: " << fmt::format("{:.2f} MB ({:.2f} %)", disk->first, disk->second) << "\n";
    if (const auto bios = info->GetBiosInfo())
        std::cout << "firmware: " << bios->first << "\n";
    if (const auto zone = info->GetTimezone())
        std::cout << "time zone: " << *zone << "\n";
    if (const auto now = info->GetTimestamp())
        std::cout << "timestamp: " << *now << "\n";
    return 0;
}
