/*
 * Copies the registry's IOMedia entries into records keyed by BSD name, and works out a whole
 * disk's name from a slice's path by text alone. The two halves share no state: the path function
 * is static and does not ask the registry whether the disk exists.
 */
#include "src/lib/systemInfo/macos/MediaDeviceInfoProvider.h"

#include <regex>

#include "src/lib/systemInfo/macos/IORegistryValues.h"

namespace telemetry::macos {

MediaDeviceInfoProvider::MediaDeviceInfoProvider() : MediaDeviceInfoProvider(std::make_shared<IORegistry>()) {}

MediaDeviceInfoProvider::MediaDeviceInfoProvider(std::shared_ptr<const IORegistry> registry)
    : m_registry(std::move(registry)) {}

std::unordered_map<std::string, MediaDeviceInfo> MediaDeviceInfoProvider::GetMediaDeviceInfo() const {
    std::unordered_map<std::string, MediaDeviceInfo> media;
    if (!m_registry)
        return media;
    const auto records = m_registry->SearchIORegistry("IOMedia", [](const platform::plist::PropertyDictionary& p) {
        MediaDeviceInfo info;
        info.bsdName = GetStringFromCFDictionary(p, "BSD Name");
        info.whole = GetBoolFromCFDictionary(p, "Whole");
        info.leaf = GetBoolFromCFDictionary(p, "Leaf");
        info.ejectable = GetBoolFromCFDictionary(p, "Ejectable");
        info.removable = GetBoolFromCFDictionary(p, "Removable");
        // A missing size reads as 0, the same as an empty medium.
        info.size = static_cast<std::uint64_t>(GetInt64FromCFDictionary(p, "Size"));
        info.volGroupMntFromName = GetStringFromCFDictionary(p, "VolGroupMntFromName");
        return info;
    });
    // Media without a BSD name all land under the empty key, so one of them at most is kept.
    for (const auto& record : records)
        media.insert_or_assign(record.bsdName, record);
    return media;
}

std::string MediaDeviceInfoProvider::GenerateDeviceNameFromDevicePath(const std::string& path) {
    // In "/dev/disk3s1s1" the group takes "/dev/disk3", the middle "s1s" and the end "1". A path
    // must end in a digit, so "/dev/disk3s" fails.
    static const std::regex slice("^(/dev/disk[0-9]*)[0-9a-z]*[0-9]$");
    static const std::regex disk("^(/dev/disk[0-9]*)", std::regex::icase);
    if (!std::regex_search(path, slice))
        return {};
    std::smatch match;
    // The whole disk's own path ("/dev/disk3") names no slice, though the pattern above lets it
    // through by giving its last digit to the slice part.
    if (!std::regex_search(path, match, disk) || match[1].length() == static_cast<std::ptrdiff_t>(path.size()))
        return {};
    const std::string whole = match[1].str();
    return whole.substr(whole.rfind('/') + 1);
}

}  // namespace telemetry::macos
