// The time zone is the C library's current one, read anew on each snapshot (tzset), so a
// change of the system's zone shows in the next record.
#include "MacOSNative/macOS/AssetEvents/AssetInfoProvider.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "MacOSNative/macOS/Common/Logger.h"
#include "MacOSNative/macOS/DevicePerfEvents/DiskSpaceUtils.h"
#include "platform/json/JsonDocument.h"

namespace macosnative {

// In the initialisers the names in parentheses are the parameters, which hide the members of the
// same name. Code added to the body would see the moved-from parameters.
AssetInfoProvider::AssetInfoProvider(std::shared_ptr<ICommandRunner> commandRunner,
                                     std::shared_ptr<IMediaDevicePerfInfoProvider> mediaInfoProvider,
                                     std::shared_ptr<IFileSystemPerfInfoProvider> fileSystemInfoProvider,
                                     std::string systemProfilerPath, DeviceFactsSources deviceFacts)
    : commandRunner(std::move(commandRunner)),
      commandCommon(std::move(systemProfilerPath)),
      mediaInfoProvider(std::move(mediaInfoProvider)),
      fileSystemInfoProvider(std::move(fileSystemInfoProvider)),
      deviceFacts(std::move(deviceFacts)) {}

AssetInfo AssetInfoProvider::getAssertInfo() {
    // A fresh AssetInfo replaces the last one, so a step that fails now leaves "Unknown" or 0 and
    // not an older reading. The helpers write through assetInfo and need it filled before they
    // run.
    assetInfo.emplace();
    getCPUMemInfo();
    if (auto name = DeviceInfoUtils::getCPUName(deviceFacts)) {
        assetInfo->processor = std::move(*name);
    }
    getTimeZone();
    if (commandRunner) {
        getFirmwareInfo();
    }
    getDiskInfo();
    return *assetInfo;
}

void AssetInfoProvider::getCPUMemInfo() {
    const auto cpuMem = DeviceInfoUtils::getCPUMemInfo(deviceFacts);
    if (!cpuMem) {
        return;
    }
    // Type and memory size are taken separately, so an empty type does not discard a good size,
    // nor a size of 0 a good type.
    if (!cpuMem->first.empty()) {
        assetInfo->systemType = cpuMem->first;
    }
    if (cpuMem->second != 0) {
        assetInfo->memoryBytes = cpuMem->second;
    }
}

void AssetInfoProvider::getTimeZone() {
    // localtime_r, unlike localtime, is not required to set the zone itself, hence the call before
    // it.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr && local.tm_zone != nullptr && local.tm_zone[0] != '\0') {
        assetInfo->timeZone = local.tm_zone;
    }
}

void AssetInfoProvider::getFirmwareInfo() {
    // The output is looked at only after a successful run, because || stops at the first failure.
    if (!commandRunner->runWithCommand(commandCommon, hardwareArgsCommon) || !commandRunner->stdOut()) {
        Logger::shared().logWith(Logger::error, "Error: Failed to run SystemProfiler.");
        return;
    }
    const auto document = platform::json::parseDocument(*commandRunner->stdOut());
    if (document.is_discarded()) {
        Logger::shared().logWith(Logger::error, "Error: Exception happened when parsing hardware info.");
        return;
    }
    const nlohmann::json* entries = nullptr;
    // The key is checked first because operator[] on a const json object requires the key to
    // exist; it cannot insert one.
    if (document.is_object() && !document.empty() && document.contains(hardwareKey)) {
        entries = &document[hardwareKey];
    }
    // The order matters: front() may be called only on an array known to hold an element.
    if (entries == nullptr || !entries->is_array() || entries->empty() || !entries->front().is_object()) {
        Logger::shared().logWith(Logger::debug, "Failed to parse hardware info.");
        return;
    }
    const auto& hardware = entries->front();
    // Presence alone decides the key. A system_firmware_version that is not a string ends in
    // "Unknown" without a try at boot_rom_version.
    const char* key = hardware.contains(firmwareKey) ? firmwareKey : efiBootRomKey;
    const auto found = hardware.find(key);
    if (found == hardware.end() || !found->is_string()) {
        Logger::shared().logWith(Logger::debug, "Hardware info does not contain firmware version.");
        return;
    }
    assetInfo->firmwareVersion = found->get<std::string>();
}

void AssetInfoProvider::getDiskInfo() {
    // Both providers are dereferenced in the call, so a null one takes the same path as an absent
    // result.
    const auto space = mediaInfoProvider && fileSystemInfoProvider
                           ? DiskSpaceUtils::getDiskSpaceInfo(*mediaInfoProvider, *fileSystemInfoProvider)
                           : std::nullopt;
    if (!space) {
        Logger::shared().logWith(Logger::error, "Error getting disk space info");
        return;
    }
    assetInfo->diskFreeSpaceMb = space->first;
    assetInfo->diskFreeSpacePercentage = space->second;
}

}  // namespace macosnative
