#pragma once
// Reads the output of dscl and launchctl: the user ids of an account listing, the jobs of a
// domain listing, the program of one job's details. Lines it cannot read are logged and skipped.
//
//   ServiceContentParser parser;
//   for (std::uint32_t uid : parser.parseUids(dsclOutput)) ...
//   auto jobs = parser.parseServiceList(launchctlOutput, 501);   // absent for content without lines
//
// Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MacOSNative/macOS/ServiceEvents/ServiceRawData.h"

namespace macosnative {

class ServiceContentParser {
public:
    ServiceContentParser() = default;

    std::vector<std::uint32_t> parseUids(const std::string& content) const;
    std::optional<std::vector<ServiceRawData>> parseServiceList(const std::string& content,
                                                                std::optional<std::uint32_t> uid) const;
    std::optional<std::string> parseServiceProgram(const std::string& content) const;
};

}  // namespace macosnative
