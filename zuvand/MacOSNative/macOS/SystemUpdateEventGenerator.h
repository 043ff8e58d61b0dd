#pragma once
// Finds the operating-system updates that the install history ("InstallHistory.plist" in
// "/Library/Receipts") holds and that were not reported before: the reported set is kept in
// "SystemInstall.plist" in the host's cache directory (and in memory after its first read or
// write), rewritten whole with the current set whenever something new appears. The history is
// read as the module reads every file that others may have put where it looks: a link, a FIFO
// or a file past kLargestInstallHistory is skipped with its line, and the next run looks again.
//
//   SystemUpdateEventGenerator generator(cacheDirectory);
//   for (const auto& update : generator.genSystemUpdateInfos()) report(update);
//
// Made and used by one SystemUpdateEvents, on its queue; no lock of its own.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "MacOSNative/macOS/SystemUpdateInfo.h"
#include "platform/plist/PropertyDictionary.h"

namespace macosnative {

using SystemUpdateInfoSet = std::unordered_set<SystemUpdateInfo, SystemUpdateInfoHash>;

class SystemUpdateEventGenerator {
public:
    // Far more than the history of a machine's life of updates holds.
    static constexpr std::size_t kLargestInstallHistory = 32 << 20;

    explicit SystemUpdateEventGenerator(std::string cacheDirectory,
                                        std::string installHistoryDir = "/Library/Receipts");

    std::vector<SystemUpdateInfo> genSystemUpdateInfos();

    const std::string installHistoryDir;
    const std::string dataFileName = "InstallHistory.plist";
    const std::string cacheFileName = "SystemInstall.plist";
    const std::string cacheDirectory;

    std::vector<platform::plist::PropertyDictionary> getOriginSystemUpdateData() const;
    static SystemUpdateInfoSet getSystemInstallInfo(const std::vector<platform::plist::PropertyDictionary>& entries);
    SystemUpdateInfoSet loadCachedSystemUpdateInfo();
    void cacheSystemUpdateInfo(const SystemUpdateInfoSet& updates);

private:
    std::filesystem::path cacheFile() const;

    std::optional<SystemUpdateInfoSet> m_memoryCache;
};

}  // namespace macosnative
