#pragma once
// The sources system information reads, gathered so a test can give its own (fixture trees,
// recorded registries, a profiler stand-in) and the program the machine's.
//
//   telemetry::SystemInfoProviders providers;                      // the machine's
//   providers.os = std::make_shared<telemetry::macos::OSInfoProvider>(folder / "SystemVersion.plist");
//   auto info = std::make_shared<telemetry::SystemInfo>(settings, loggerGroup, providers);
//
// The providers are stateless and shared; any thread.

#include <memory>

#include "src/lib/systemInfo/macos/DeviceInfoProvider.h"
#include "src/lib/systemInfo/macos/FileSystemInfoProvider.h"
#include "src/lib/systemInfo/macos/FirmwareInfoProvider.h"
#include "src/lib/systemInfo/macos/MediaDeviceInfoProvider.h"
#include "src/lib/systemInfo/macos/OSInfoProvider.h"

namespace telemetry {

struct SystemInfoProviders {
    std::shared_ptr<const macos::DeviceInfoProvider> device = std::make_shared<macos::DeviceInfoProvider>();
    std::shared_ptr<const macos::FileSystemInfoProvider> fileSystems =
        std::make_shared<macos::FileSystemInfoProvider>();
    std::shared_ptr<const macos::MediaDeviceInfoProvider> media = std::make_shared<macos::MediaDeviceInfoProvider>();
    std::shared_ptr<const macos::OSInfoProvider> os = std::make_shared<macos::OSInfoProvider>();
    std::shared_ptr<const macos::FirmwareInfoProvider> firmware = std::make_shared<macos::FirmwareInfoProvider>();
};

}  // namespace telemetry
