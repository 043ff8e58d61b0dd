#pragma once
// An in-memory index of the launchd job property lists: for each job label the files that
// declare it, for each file the program it names. Each update rescans only the job folders whose
// modification time changed since their last scan (a missing folder counts as changed every
// time). The system folders and the password database (for the users' LaunchAgents folders) are
// constructor arguments so tests lay out their own.
//
//   ServiceInfoCache cache;                     // the machine's folders
//   cache.updateServiceCache();
//   auto program = cache.getServiceProgramWithService("com.example.agent");
//
// No lock: one thread at a time (the enumeration's caller).
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/ServiceEvents/IServiceInfoCache.h"

namespace macosnative {

class ServiceInfoCache final : public IServiceInfoCache {
public:
    static std::vector<std::string> defaultSystemDirs();

    explicit ServiceInfoCache(std::vector<std::string> systemDirs = defaultSystemDirs(),
                              std::filesystem::path passwordFile = "/etc/passwd");

    std::optional<std::string> getServiceProgramWithService(const std::string& service) override;
    void updateServiceCache() override;

    // The folders indexed, in order: the system ones, then each user's Library/LaunchAgents.
    std::vector<std::string> getServiceDirs() const;
    // The label, program and file of one job file, or absent.
    static std::optional<std::tuple<std::string, std::string, std::string>> parseService(const std::string& path);

private:
    std::vector<std::string> getUpdatedDirs(const std::vector<std::string>& dirs);
    void removeItems(const std::string& dir);
    std::optional<std::string> getServiceProgram(const std::string& service) const;

    const std::vector<std::string> systemDirs_;
    const AccountLookup accounts_;
    std::map<std::string, std::string> fileProgramDict_;
    std::map<std::string, std::set<std::string>> serviceFilesDict_;
    std::map<std::string, double> serviceDirTimestamp_;
};

}  // namespace macosnative
