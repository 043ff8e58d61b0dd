// The link connector over Unix-domain sockets.
//
// Opens a socket to "<socketRoot><GUID>/socket", hands it to the link, runs the connecting side
// of the handshake and blocks the caller until the handshake reports (the reply's status) or
// 5 seconds have passed (Timeout). The handshake's callbacks hold the connector weakly, so a
// handshake that outlives a timed-out connect reaches nothing.
//
//   auto connector = std::make_shared<ZqIpclibLinkConnectorUdsPosix>();
//   ZqIpcStatusCode status = connector->connect(executor, stream, link, posixStatus);
//
// Threads: connect runs on the caller's thread and holds the connector's mutex except while it
// waits; the callbacks run on the executor and take the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/base/Guid.h"
#include "sarvik/base/Handles.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkConnector.h"

namespace sarvik::ipc {

class ZqIpclibLinkUdsPosix;
class ZqIpclibLinkHandshakeUdsPosix;

enum class ZqIpclibConnectorState : uint32_t { Init = 0, Connecting = 1, Connected = 2, Failed = 3 };

std::string_view connectorStateName(ZqIpclibConnectorState state);

class ZqIpclibLinkConnectorUdsPosix : public ZqIpclibLinkConnector,
                                      public std::enable_shared_from_this<ZqIpclibLinkConnectorUdsPosix> {
public:
    static constexpr std::chrono::seconds HandshakeTimeout{5};
    static constexpr unsigned int ClientVersion = 1;

    ZqIpclibLinkConnectorUdsPosix();
    ~ZqIpclibLinkConnectorUdsPosix() override;

    // The link must be a ZqIpclibLinkUdsPosix; `posixStatus` receives errno of a failed
    // socket or connect call.
    ZqIpcStatusCode connect(std::shared_ptr<sarvik::task::TaskExecutor> executor,
                            std::shared_ptr<ZqIpclibStream> stream, std::shared_ptr<ZqIpclibLink> link,
                            unsigned int& posixStatus) override;

    ZqIpclibConnectorState getState() const;

private:
    using Lock = std::unique_lock<std::mutex>;
    using HandshakePtr = std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>;

    ZqIpcStatusCode connectToEndpoint(const _GUID& endpoint, const ZqIpclibEndpointOptions& options,
                                      unsigned int& posixStatus);
    void onServerInfoRecv(const HandshakePtr& handshake);
    void onConnectionAbort(const HandshakePtr& handshake);
    void onConnectionComplete(const HandshakePtr& handshake);

    ZqIpclibConnectorState m_state = ZqIpclibConnectorState::Init;
    ZqIpcStatusCode m_status = ZqIpcStatusCode::Unexpected;
    sarvik::shared_fd m_socket;
    std::shared_ptr<ZqIpclibStream> m_stream;
    std::shared_ptr<ZqIpclibLinkUdsPosix> m_link;
    HandshakePtr m_handshake;
    mutable std::mutex m_mutex;
    std::condition_variable m_outcome;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibConnectorState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibConnectorState, &sarvik::ipc::connectorStateName> {};
