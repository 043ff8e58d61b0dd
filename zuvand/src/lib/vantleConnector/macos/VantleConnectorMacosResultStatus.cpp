/*
 * Reduces transport and token request statuses to the few outcomes the completion handler switches
 * on, with unlisted ones falling into a general failure.
 */
#include "src/lib/vantleConnector/macos/VantleConnectorMacosResultStatus.h"

namespace telemetry::macos {

VantleConnectorMacosResultStatus VantleCommToFinalStatus(TlmStatus status) {
    switch (status) {
        case TlmStatus::Success:
            return VantleConnectorMacosResultStatus::Success;
        // Only these two let the away time run; AgentFailure clears it.
        case TlmStatus::Disconnected:
        case TlmStatus::NotFound:
            return VantleConnectorMacosResultStatus::AgentNotFound;
        default:
            return VantleConnectorMacosResultStatus::AgentFailure;
    }
}

VantleConnectorMacosResultStatus UEMRequestToFinalStatus(TlmStatus status) {
    switch (status) {
        case TlmStatus::Success:
            return VantleConnectorMacosResultStatus::Success;
        case TlmStatus::AuthenticateFail:
            return VantleConnectorMacosResultStatus::TokenRefused;
        // A failure here ends the request without asking the agent for a new configuration.
        default:
            return VantleConnectorMacosResultStatus::TokenFailure;
    }
}

}  // namespace telemetry::macos
