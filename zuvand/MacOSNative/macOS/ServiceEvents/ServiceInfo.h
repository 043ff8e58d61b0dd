#pragma once
// One loaded launchd job as reported to the host: its label, the program it runs and the account
// it runs for. Two are the same service when label and user match; the program takes no part,
// so a job whose program changed is neither installed nor removed. Kept in the cache file as a
// dictionary with the keys "service", "program" and "user".
//
//   std::unordered_set<ServiceInfo, ServiceInfo::Hash> seen{ServiceInfo("com.example.agent", "/bin/agent", "ada")};
//
// A plain value.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/plist/PropertyValue.h"

namespace macosnative {

class ServiceInfo {
public:
    ServiceInfo(std::string service, std::string program, std::string user);

    bool operator==(const ServiceInfo& other) const { return service == other.service && user == other.user; }
    struct Hash {
        std::size_t operator()(const ServiceInfo& info) const;
    };

    platform::plist::PropertyValue encoded() const;
    // Absent unless all three keys hold texts.
    static std::optional<ServiceInfo> decoded(const platform::plist::PropertyValue& value);

    std::string service;
    std::string program;
    std::string user;
};

}  // namespace macosnative
