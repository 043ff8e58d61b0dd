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
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppInfo.h"
#include "MacOSNative/macOS/Common/AccountLookup.h"
#include "MacOSNative/macOS/Common/NativeObject.h"

namespace macosnative {

class AppGenerator final : public NativeObject {
public:
    static std::vector<std::string> defaultSystemSearchPaths();

    explicit AppGenerator(std::string cacheDirectory,
                          std::vector<std::string> systemSearchPaths = defaultSystemSearchPaths(),
                          std::filesystem::path passwordFile = "/etc/passwd");

    const AppInfoList& genApps();
    std::optional<AppInfoList> retrieveCachedAppSearchResult();

    const std::map<std::string, std::string> appInfoPlistTopLevelStringKeys;
    const std::vector<std::string> homeDirSearchPaths;
    const std::vector<std::string> systemSearchPaths;
    const std::string appsCacheFileName;

private:
    void genAppsFromPath(const std::string& root);
    bool appendAppPath(const std::string& path);
    void genAppAttributes(AppInfo& app) const;
    bool cacheAppSearchResult() const;

    AppInfoList appContext_;
    const std::string appListCacheDir_;
    const AccountLookup accounts_;
};

}  // namespace macosnative
