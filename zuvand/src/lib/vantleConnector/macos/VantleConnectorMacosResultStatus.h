#pragma once
// How one request of the macOS connector ended, and how the outcomes of the agent transport and
// of the token client map onto it.
//
//   completion.Submit(VantleCommToFinalStatus(status));   // NotFound -> AgentNotFound
//
// Plain values; safe on any thread.

#include <cstdint>

#include <fmt/format.h>

#include "src/lib/utils/TlmStatus.h"

namespace telemetry::macos {

enum class VantleConnectorMacosResultStatus : std::int32_t {
    Success = 0,
    AgentNotFound = 1,
    AgentFailure = 2,  // the agent failed, or its configuration could not be used
    TokenRefused = 3,  // the server refused the agent's key
    TokenFailure = 4,  // any other token failure
};

// Success stays Success; Disconnected and NotFound mean the agent is away; the rest is a failure.
VantleConnectorMacosResultStatus VantleCommToFinalStatus(TlmStatus status);
// Success stays Success; AuthenticateFail is a refused token; the rest is a token failure.
VantleConnectorMacosResultStatus UEMRequestToFinalStatus(TlmStatus status);

}  // namespace telemetry::macos

template <>
struct fmt::formatter<telemetry::macos::VantleConnectorMacosResultStatus> : fmt::formatter<std::int32_t> {
    auto format(telemetry::macos::VantleConnectorMacosResultStatus status, format_context& context) const {
        return fmt::formatter<std::int32_t>::format(static_cast<std::int32_t>(status), context);
    }
};
