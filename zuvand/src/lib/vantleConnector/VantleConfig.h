#pragma once
// What the connector keeps of the agent's configuration.

#include <cstdint>
#include <limits>
#include <string>

namespace telemetry {

struct VantleConfig {
    std::string token;
    std::string email;                                                        // of the enrolled user
    std::int32_t deviceOwnership = std::numeric_limits<std::int32_t>::min();  // the minimum while unknown
};

// What RequestVantleCmd asks of the agent.
enum class VantleConnectorCmdType {
    RequestConfig = 0,
    RefreshToken = 1,
};

}  // namespace telemetry
