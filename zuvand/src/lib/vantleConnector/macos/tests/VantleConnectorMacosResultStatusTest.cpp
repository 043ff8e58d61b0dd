/*
 * Checks the two functions that turn a TlmStatus into the result a request completes with, one for
 * the exchange with the agent and one for the token request. A single table holds both
 * expectations, because the same status can mean different things on each side.
 */
#include "src/lib/vantleConnector/macos/VantleConnectorMacosResultStatus.h"

#include <gtest/gtest.h>

namespace telemetry::macos {
namespace {

TEST(VantleConnectorMacosResultStatusTest, OutcomesMapOntoCompletionResults) {
    using R = VantleConnectorMacosResultStatus;
    struct Case {
        TlmStatus status;
        R transport;
        R token;
    };
    // AuthenticateFail shows the difference: AgentFailure from the agent, but TokenRefused from
    // the token request, where the other failures listed give TokenFailure.
    const Case cases[] = {
        {TlmStatus::Success, R::Success, R::Success},
        {TlmStatus::Disconnected, R::AgentNotFound, R::TokenFailure},
        {TlmStatus::NotFound, R::AgentNotFound, R::TokenFailure},
        {TlmStatus::Unexpected, R::AgentFailure, R::TokenFailure},
        {TlmStatus::InvalidLength, R::AgentFailure, R::TokenFailure},
        {TlmStatus::InvalidParam, R::AgentFailure, R::TokenFailure},
        {TlmStatus::AuthenticateFail, R::AgentFailure, R::TokenRefused},
        {TlmStatus::TooManyRequests, R::AgentFailure, R::TokenFailure},
        {TlmStatus::NoValue, R::AgentFailure, R::TokenFailure},
        {TlmStatus::TypeMismatch, R::AgentFailure, R::TokenFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(VantleCommToFinalStatus(c.status), c.transport);
        EXPECT_EQ(UEMRequestToFinalStatus(c.status), c.token);
    }
}

}  // namespace
}  // namespace telemetry::macos
