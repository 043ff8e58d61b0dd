#include "tools/tlm_service/MuteEndpoint.h"

#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"

namespace tlm_service {

MuteEndpoint::MuteEndpoint(ConsoleOutput& console) : m_console(console), m_ipc(sarvik::ipc::ZqIpclib::makeZqIpclib()) {}

MuteEndpoint::~MuteEndpoint() {
    // Tearing down: the library's stop goes on whatever it answers.
    (void)m_ipc->uninit();
}

bool MuteEndpoint::Start() {
    if (m_ipc->init(sarvik::Flags<sarvik::ipc::ZqIpclibFlag>(2)) != ZqIpcStatusCode::Success) {
        m_console.Line("error cannot start the IPC library");
        return false;
    }
    // The library is uninitialised before this object goes, so the callback never outlives it.
    auto listener = m_ipc->listen(
        telemetry::g_vantleConnectorCompatGUID, sarvik::Flags<sarvik::ipc::ZqIpclibListenerFlag>(0x20),
        [this](std::shared_ptr<sarvik::ipc::ZqIpclibStream> stream) { Accept(stream); }, nullptr);
    if (!listener || (*listener)->accepting() != ZqIpcStatusCode::Success) {
        m_console.Line("error cannot serve the endpoint");
        return false;
    }
    m_listener = *listener;
    m_console.Line("listening {}", sarvik::GuidToString(telemetry::g_vantleConnectorCompatGUID));
    return true;
}

TlmStatus MuteEndpoint::SendCommand(const std::string&, telemetry::TlmOpCode) {
    return TlmStatus::InvalidState;
}

void MuteEndpoint::Stop() {
    if (m_listener)
        // Stopping goes on whatever the listener or a stream answers.
        (void)m_listener->close();
    std::lock_guard lock(m_mutex);
    for (const auto& stream : m_streams)
        (void)stream->close(std::chrono::milliseconds::max());
    m_streams.clear();
}

void MuteEndpoint::Accept(const std::shared_ptr<sarvik::ipc::ZqIpclibStream>& stream) {
    const auto status = stream->accept({}, [this](ZqIpcStatusCode, std::shared_ptr<sarvik::ipc::ZqIpclibMsg> message) {
        if (message && message->getSize() > 0)
            m_console.Line("received {}", message->getSize());
    });
    if (status != ZqIpcStatusCode::Success)
        return;
    m_console.Line("accepted {}", stream->getName());
    std::lock_guard lock(m_mutex);
    m_streams.push_back(stream);
}

}  // namespace tlm_service
