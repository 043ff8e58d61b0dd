// The choice of agent transport: the agent's own socket when the service may open it, else the
// relay through the compatibility helper.
#include "src/lib/vantleConnector/VantleConnectorCommunication.h"
#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"
#include "src/lib/vantleConnector/compatComm/VantleConnectorCompatCommMacos.h"

namespace telemetry {

std::shared_ptr<VantleConnectorCommunication> VantleConnectorCommunication::CreateInstance(
    bool direct, std::shared_ptr<sarvik::config::Storage> settings,
    std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup) {
    if (direct)
        return std::make_shared<VantleDomainSocketMacos>(std::move(settings), std::move(loggerGroup));
    return std::make_shared<VantleConnectorCompatCommMacos>(std::move(settings), std::move(loggerGroup));
}

}  // namespace telemetry
