#pragma once
// A registry search that answers what a test sets, per class name (absent for a class set to
// absent, an empty list for one never set).
//
//   auto registry = std::make_shared<FixedRegistry>();
//   registry->answers["AppleSmartBattery"] = {{battery}};
#include <map>

#include "MacOSNative/macOS/Common/IIORegistrySearching.h"

namespace macosnative {

struct FixedRegistry : IIORegistrySearching {
    std::map<std::string, std::optional<std::vector<PropertyDictionary>>> answers;

    std::optional<std::vector<PropertyDictionary>> searchFor(const std::string& className) const override {
        const auto found = answers.find(className);
        return found == answers.end() ? std::vector<PropertyDictionary>{} : found->second;
    }
    std::optional<PropertyDictionary> searchForParentOf(std::uint32_t) const override { return std::nullopt; }
    bool isObject(std::uint32_t, const std::string&) const override { return false; }
};

}  // namespace macosnative
