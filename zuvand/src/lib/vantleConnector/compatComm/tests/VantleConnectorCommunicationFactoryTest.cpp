/*
 * Creates the transport once with the direct flag set and once without it, and checks by dynamic
 * cast which class comes back. Settings and logger group are null, so both constructors must
 * accept that; neither transport is started.
 */
#include <gtest/gtest.h>

#include <memory>

#include "src/lib/vantleConnector/VantleConnectorCommunication.h"
#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"
#include "src/lib/vantleConnector/compatComm/VantleConnectorCompatCommMacos.h"

namespace telemetry {
namespace {

TEST(VantleConnectorCommunicationFactoryTest, DirectGivesTheAgentSocketOtherwiseTheCompatibilityChannel) {
    const auto direct = VantleConnectorCommunication::CreateInstance(true, nullptr, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VantleDomainSocketMacos>(direct), nullptr);
    const auto relayed = VantleConnectorCommunication::CreateInstance(false, nullptr, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VantleConnectorCompatCommMacos>(relayed), nullptr);
}

}  // namespace
}  // namespace telemetry
