#pragma once
// The working object of zuvand: it connects to the telemetry service as a TLM client on the
// helper protocol's endpoint, runs the service's commands against the device agent's socket,
// and returns every outcome of the agent transport to the service as a JSON reply. When the
// service closes the connection it merges 1 into the stop source it was started with, so that
// main ends the run. Reads of the agent go through AgentReadPacing: after a Disconnected of a
// connection the agent closed at once, the next read waits for the transport's retry interval
// ("VantleConnector/ConnectionRetryIntervalInMilliseconds").
//
//   auto host = std::make_shared<VantleConnectorCompatHelperHost>(settings, loggerGroup);
//   if (host->Start(stopSource) == TlmStatus::Success) {
//       RunLoop::main().run();   // until a signal, or the service closing the stream
//       host->Stop();
//   }
//
// Must be made with std::make_shared. Start runs on the main thread and holds the host's mutex
// while the client connects; the client's callbacks run on the IPC library's queue and the
// transport's on the default executor, each holding the mutex only to read the running flag, so
// no call into the transport or the client is made under it. The callbacks refer to the host
// weakly and do nothing once it is gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DataSource.h"
#include "platform/thread/Mutex.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/macos/vantleConnectorCompatHelperHost/AgentReadPacing.h"
#include "src/lib/tlmConnection/TlmConnectionClient.h"
#include "src/lib/vantleConnector/VantleConnectorCommunication.h"

namespace telemetry {

class VantleConnectorCompatHelperHost : public std::enable_shared_from_this<VantleConnectorCompatHelperHost> {
public:
    VantleConnectorCompatHelperHost(std::shared_ptr<sarvik::config::Storage> settings,
                                    std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup, bool testMode = false);
    virtual ~VantleConnectorCompatHelperHost();
    VantleConnectorCompatHelperHost(const VantleConnectorCompatHelperHost&) = delete;
    VantleConnectorCompatHelperHost& operator=(const VantleConnectorCompatHelperHost&) = delete;

    // Connects, checks the service and completes the handshake; InvalidState when running, else
    // the failing status of the client. The stop source is kept, not owned.
    TlmStatus Start(const std::shared_ptr<platform::dispatch::DataSource>& stopSource);
    // Why the last Start could not go on, when the connection client could tell; empty otherwise.
    std::string GetStartFailure() const;
    // InvalidState when not running.
    TlmStatus Stop();

    void HandleMessageFromService(const std::shared_ptr<TlmMsg>& message);
    void HandleServiceCommand(std::string_view text) const;
    void HandleConnectionClosed(const std::shared_ptr<sarvik::ipc::ZqIpclibStream>& stream);
    void HandleDomainSocketDataAvailable(TlmStatus status, std::vector<uint8_t>&& bytes);

protected:
    // Always the agent's own socket.
    virtual std::shared_ptr<VantleConnectorCommunication> CreateDomainSocketComm();
    virtual void NotifyZuvandDispatchSourceStreamClose();

private:
    bool IsRunning() const EXCLUDES(m_mutex);
    std::chrono::milliseconds RetryInterval() const;

    std::shared_ptr<TlmConnectionClient> m_client;
    const bool m_testMode;
    mutable platform::thread::Mutex m_mutex;
    bool m_running GUARDED_BY(m_mutex) = false;
    const _GUID m_endpoint;
    std::shared_ptr<VantleConnectorCommunication> m_transport;
    std::unique_ptr<AgentReadPacing> m_readPacing;  // made by Start with the transport
    sarvik::SignalConnection m_dataConnection;
    const std::shared_ptr<sarvik::config::Storage> m_settings;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;  // over the settings, when given
    const std::shared_ptr<sarvik::log::LoggerGroup> m_loggerGroup;
    std::weak_ptr<platform::dispatch::DataSource> m_stopSource;
};

}  // namespace telemetry
