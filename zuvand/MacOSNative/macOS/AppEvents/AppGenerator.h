#pragma once
// The application bundles installed on the device: every bundle with a "Contents/Info.plist"
// below the six system roots and each local user's "Applications" folder, with its short
// version, build version and copyright, kept in "apps.plist" in the host's cache directory so
// the first scan after a restart is compared with the previous run's list.
//
//   AppGenerator apps(cacheDirectory);
//   auto last = apps.retrieveCachedAppSearchResult();   // absent without a readable cache
//   const AppInfoList& now = apps.genApps();              // a full scan; rewrites the cache
//
// The walk follows no symbolic link, skips hidden entries and never enters a package (a folder
// whose name ends in .app, .bundle, .framework, .plugin, .kext, .appex or .xpc). The roots and
// the password database are constructor arguments so tests lay out their own. No lock: one
// thread at a time.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppInfo.h"
#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/Common/NativeObject.h"
#include "platform/userfiles/Folder.h"

namespace macosnative {

class AppGenerator final : public NativeObject {
public:
    // New bundles a look takes from one user's folder (those the last list did not hold); the rest
    // are left to the next look, with a line.
    static constexpr std::size_t kNewAppsPerUserFolder = 1000;
    // Folders deeper than this below a root are not walked, with a line.
    static constexpr std::size_t kDeepestFolder = 64;

    static std::vector<std::string> defaultSystemSearchPaths();

    explicit AppGenerator(std::string cacheDirectory,
                          std::vector<std::string> systemSearchPaths = defaultSystemSearchPaths(),
                          std::filesystem::path passwordFile = "/etc/passwd",
                          std::size_t newAppsPerUserFolder = kNewAppsPerUserFolder);

    const AppInfoList& genApps();
    std::optional<AppInfoList> retrieveCachedAppSearchResult();

    const std::map<std::string, std::string> appInfoPlistTopLevelStringKeys;
    const std::vector<std::string> homeDirSearchPaths;
    const std::vector<std::string> systemSearchPaths;
    const std::string appsCacheFileName;

private:
    struct Walk {
        const std::unordered_set<std::string>* known;  // null: no bound
        std::size_t taken;
        std::size_t left;
    };
    void genAppsFromPath(const std::string& root, const std::unordered_set<std::string>* known);
    bool walkFolder(const platform::userfiles::Folder& folder, std::size_t depth, Walk& walk);
    // False when the bundle is left to the next look.
    bool appendAppPath(const platform::userfiles::Folder& bundle, const std::string& path, Walk& walk);
    void genAppAttributes(AppInfo& app, const std::string& bytes) const;
    bool cacheAppSearchResult() const;

    AppInfoList m_appContext;
    const std::string m_appListCacheDir;
    const AccountLookup m_accounts;
    const std::size_t m_newAppsPerUserFolder;
};

}  // namespace macosnative
