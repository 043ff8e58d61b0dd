#pragma once
// Gathers the asset snapshot: memory size, system type and processor name from the device
// facts, the time zone's abbreviation, the firmware version from the hardware profile of
// system_profiler, and the free space of the fixed disks from the storage media and the mounted
// file systems (DiskSpaceUtils, as the device sample counts it).
//
//   auto provider = std::make_shared<AssetInfoProvider>(runner, media, fileSystems);
//   AssetInfo info = provider->getAssertInfo();
//
// Each fact is gathered on its own: one that fails keeps its initial value and the others go
// on. The system_profiler run blocks the caller until the tool exits. One provider serves one
// caller at a time (it keeps the snapshot being filled).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AssetEvents/IAssetInfoProvider.h"
#include "MacOSNative/macOS/Common/DeviceInfoUtils.h"
#include "MacOSNative/macOS/Common/ICommandRunner.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskDeviceRecords.h"

namespace macosnative {

class AssetInfoProvider final : public IAssetInfoProvider {
public:
    // initWithCommandRunner:mediaInfoProvider:fileSystemInfoProvier: - the runner may be null
    // (no firmware version then); the tool's path and the device facts' folders are the
    // machine's by default.
    AssetInfoProvider(std::shared_ptr<ICommandRunner> commandRunner,
                      std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider,
                      std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider,
                      std::string systemProfilerPath = "/usr/sbin/system_profiler",
                      DeviceFactsSources deviceFacts = DeviceFactsSources());

    AssetInfo getAssertInfo() override;

private:
    void getCPUMemInfo();
    void getTimeZone();
    void getFirmwareInfo();
    void getDiskInfo();

    std::optional<AssetInfo> assetInfo;
    const std::shared_ptr<ICommandRunner> commandRunner;
    static constexpr const char* firmwareKey = "system_firmware_version";
    static constexpr const char* efiBootRomKey = "boot_rom_version";
    const std::string commandCommon;
    const std::vector<std::string> hardwareArgsCommon{"SPHardwareDataType", "-json", "-detailLevel", "full"};
    static constexpr const char* hardwareKey = "SPHardwareDataType";
    const std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider;
    const std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider;
    const DeviceFactsSources deviceFacts;
};

}  // namespace macosnative
