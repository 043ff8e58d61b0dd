#pragma once
// Compares each new application list of the inventory with the last one and answers one change
// per difference: installed and updated in the new list's order, then removed. The last list
// starts from the inventory's cache file; without one, the first scan only records a baseline.
//
//   AppChangeEventGenerator changes(std::make_shared<AppGenerator>(cacheDirectory));
//   if (auto found = changes.genAppChangeEvents()) for (const auto& [method, app] : *found) ...
//
// No lock: constructed on the host's thread, then used by one queue.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacOSNative/macOS/AppEvents/AppGenerator.h"
#include "MacOSNative/macOS/Common/MacOSNativeRecords.h"

namespace macosnative {

enum class AppChangeMethod : app_change_method_t {
    Installation = APP_CHANGE_INSTALLATION,
    Uninstall = APP_CHANGE_UNINSTALL,
    InstallUpdate = APP_CHANGE_INSTALL_UPDATE,
};

using AppChange = std::pair<AppChangeMethod, std::shared_ptr<AppInfo>>;

class AppChangeEventGenerator final : public NativeObject {
public:
    explicit AppChangeEventGenerator(std::shared_ptr<AppGenerator> appGenerator);

    std::optional<std::vector<AppChange>> genAppChangeEvents();

private:
    std::vector<AppChange> generateAppChangeEvent(const AppInfoList& apps);
    void remember(const AppInfoList& apps);

    std::map<std::string, std::shared_ptr<AppInfo>> m_currentAppsInfoDict;
    const std::shared_ptr<AppGenerator> m_appGenerator;
};

}  // namespace macosnative
