#pragma once
// One installed application: its attributes by key ("app_path", "app_plist",
// "bundle_short_version", "bundle_version", "copyright"). Two are equal when their maps are.
// Shared by reference between the inventory's list and the change source's last list.
//
//   auto app = std::make_shared<AppInfo>();
//   app->properties["app_path"] = "/Applications/Safari.app";
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace macosnative {

class AppInfo {
public:
    AppInfo() = default;
    explicit AppInfo(std::map<std::string, std::string> values) : properties(std::move(values)) {}

    bool operator==(const AppInfo& other) const = default;

    std::map<std::string, std::string> properties;
};

using AppInfoList = std::vector<std::shared_ptr<AppInfo>>;

}  // namespace macosnative
