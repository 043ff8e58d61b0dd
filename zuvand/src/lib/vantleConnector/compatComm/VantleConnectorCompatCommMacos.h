#pragma once
// The agent transport of the service side when it may not open the agent's socket itself: it
// serves the helper protocol's endpoint as a TLM server, waits for the compatibility helper
// (zuvand) to connect and announce itself, relays ReadFromVantle and RequestVantleConfig to it
// as command documents, and turns the helper's reply documents back into outcomes, so its user
// sees what the direct transport would report.
//
//   auto channel = std::make_shared<VantleConnectorCompatCommMacos>(settings, loggerGroup);
//   auto connection = channel->SubscribeOnDataAvailable(OnAgentData);
//   channel->Start();              // the first helper to announce itself gets "readFromVantle"
//   channel->RequestVantleConfig();
//   channel->Stop();
//
// Commands go out only while exactly one helper is ready; the count and the send happen under
// one hold of the server's lock. Each Start and each helper stream that closes starts a wait of
// `helperWait` for a helper to be ready (one wait at a time; a close during a wait starts its
// time again); when one is, it is asked to read the agent.
//
// Must be made with std::make_shared. The server's callbacks run on the IPC library's queue, the
// wait on the default executor, the commands on the caller's thread. The mutex is held while a
// command goes out (order: this mutex, the server's) and never while the data signal is emitted.
// Stop ends a wait in progress and waits for it; it must not be called from a subscriber.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/thread/Mutex.h"
#include "sarvik/base/Guid.h"
#include "sarvik/base/Signal.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/Storage.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/tlmConnection/TlmConnectionServer.h"
#include "src/lib/tlmProtocol/TlmMsg.h"
#include "src/lib/vantleConnector/VantleConnectorCommunication.h"

namespace telemetry {

class VantleConnectorCompatCommMacos : public VantleConnectorCommunication {
public:
    static constexpr std::chrono::milliseconds kHelperWait{30000};

    VantleConnectorCompatCommMacos(std::shared_ptr<sarvik::config::Storage> settings,
                                   std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                   std::chrono::milliseconds helperWait = kHelperWait);
    ~VantleConnectorCompatCommMacos() override;
    VantleConnectorCompatCommMacos(const VantleConnectorCompatCommMacos&) = delete;
    VantleConnectorCompatCommMacos& operator=(const VantleConnectorCompatCommMacos&) = delete;

    // InvalidState when running; else the server's failing status or Success.
    TlmStatus Start() override;
    void Stop() override;
    void ReadFromVantle() override;
    void RequestVantleConfig() override;
    [[nodiscard]] sarvik::SignalConnection SubscribeOnDataAvailable(DataCallback callback) override;

    void HandleMessageFromCompatHelperHost(const std::shared_ptr<TlmMsg>& message);
    void HandleStreamClose(const sarvik::PlatformString& streamName);

private:
    void WaitForZuvandStartup() EXCLUDES(m_mutex);
    // Starts a wait for a helper, or gives the running one its full time again.
    bool StartZuvandVantleCompatHelper() REQUIRES(m_mutex);
    void SendCommandToVantleCompatHelperHost(std::string_view command) EXCLUDES(m_mutex);
    void HandleReply(std::string_view payload);

    platform::thread::Mutex m_mutex;
    bool m_running GUARDED_BY(m_mutex) = false;
    const _GUID m_endpoint;
    std::shared_ptr<TlmConnectionServer> m_server;
    sarvik::Signal<TlmStatus, std::vector<uint8_t>&&> m_dataSignal;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    sarvik::task::WorkTask<void()> m_waitTask;
    std::condition_variable m_helperReadyChanged;
    bool m_helperReady GUARDED_BY(m_mutex) = false;

    const std::chrono::milliseconds m_helperWait;
    bool m_waiting GUARDED_BY(m_mutex) = false;  // a wait is submitted or running
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::chrono::steady_clock::time_point m_waitDeadline GUARDED_BY(m_mutex){};
};

}  // namespace telemetry
