#include "tools/tlm_service/TlmServiceEndpoint.h"

#include <string_view>

#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"

namespace tlm_service {

TlmServiceEndpoint::TlmServiceEndpoint(ConsoleOutput& console)
    : m_console(console),
      m_server(
          std::make_shared<telemetry::TlmConnectionServer>(nullptr, telemetry::AcceptedTlmClients::HelperHostOnly)) {}

TlmServiceEndpoint::~TlmServiceEndpoint() = default;

bool TlmServiceEndpoint::Start() {
    // The console outlives the server: both callbacks may refer to it.
    auto onMessage = [this](std::shared_ptr<telemetry::TlmMsg> message) {
        const std::string_view payload(reinterpret_cast<const char*>(message->payload), message->payloadLength);
        if (message->opCode == telemetry::TlmOpCode::TlmOnMonitorReady) {
            m_console.Line("ready {}", payload);
        } else if (message->opCode == telemetry::TlmOpCode::TlmToServiceMessage) {
            m_console.Line("reply {}", payload);
        }
    };
    auto onClosed = [this](const sarvik::PlatformString& streamName) { m_console.Line("closed {}", streamName); };
    TlmStatus status =
        m_server->Init(telemetry::g_vantleConnectorCompatGUID, std::move(onMessage), std::move(onClosed), false);
    if (TlmSuccess(status))
        status = m_server->Start();
    if (!TlmSuccess(status)) {
        m_console.Line("error cannot serve the endpoint: {}", status);
        return false;
    }
    m_console.Line("listening {}", sarvik::GuidToString(telemetry::g_vantleConnectorCompatGUID));
    return true;
}

TlmStatus TlmServiceEndpoint::SendCommand(const std::string& document, telemetry::TlmOpCode opCode) {
    return m_server->SendIpcMessageToAll(opCode, document);
}

void TlmServiceEndpoint::Stop() {
    // A server that was never started has nothing to stop; stopping goes on either way.
    (void)m_server->Stop();
}

}  // namespace tlm_service
