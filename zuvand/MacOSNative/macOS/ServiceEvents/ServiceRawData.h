#pragma once
// One job line of a launchctl listing: the job's label, the process launchctl lists for it and
// the user whose domain was listed (absent for the system domain). A plain value.
#include <cstdint>
#include <optional>
#include <string>

namespace macosnative {

struct ServiceRawData {
    std::string service;
    std::optional<std::int32_t> pid;
    std::optional<std::uint32_t> uid;

    bool operator==(const ServiceRawData& other) const = default;
};

}  // namespace macosnative
