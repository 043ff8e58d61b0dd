#pragma once
// The direct transport to the device agent, which serves its configuration on a local
// Unix-domain stream socket. It connects lazily with a bounded number of attempts, accepts the
// socket only from the root-run agent behind root-owned folders, sends the agent a 12-byte
// configuration request, reads the agent's framed reply whenever the socket becomes readable
// (however many events a frame takes) and hands every outcome to its subscribers.
//
//   auto transport = std::make_shared<VantleDomainSocketMacos>(settings, loggerGroup);
//   auto connection = transport->SubscribeOnDataAvailable(OnAgentData);
//   transport->RequestVantleConfig();   // connect, send, then read; one outcome follows
//
// Outcomes: Success with the payload; Unexpected (a receive or the request failed); Disconnected
// (the agent closed the socket; it has been closed here too); NotFound (no trusted connection
// could be made); InvalidLength (a frame length below 4 or above 16 MiB; the socket is closed);
// InvalidParam (a frame of another type, read whole).
//
// Settings ("VantleDomainSocketMacosOptions" over the settings storage): the socket path
// (read once, here), the attempts and the pause between them (followed while running).
//
// A request whose send fails (the agent restarted since the socket was opened) closes the socket
// and is sent once more on a new connection.
//
// Must be made with std::make_shared; may be let go from inside its own read callback, its
// socket then closing once the read source is gone. One mutex guards everything and is held
// while connection attempts sleep; it is released before subscribers are called and while a read
// task closes. ReadFromVantle may be called on any thread; requests run on the default executor,
// reads on its wait queue.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sarvik/base/Signal.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/StorageWatcher.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/TimerTask.h"
#include "sarvik/task/WaitTask.h"
#include "src/lib/vantleConnector/DomainSocketOSInterface.h"
#include "src/lib/vantleConnector/VantleConnectorCommunication.h"
#include "src/lib/vantleConnector/VantleFrameReader.h"
#include "src/lib/vantleConnector/VantleSocketHold.h"

namespace telemetry {

class VantleDomainSocketMacos : public VantleConnectorCommunication {
public:
    // The installed agent's socket, used when the settings name none.
    static constexpr const char* kDefaultSocketPath =
        "/Library/Application Support/Aerivon/Data/Socket/vantleudssocket";
    // The room of a socket address's path, less its terminating zero.
    static constexpr std::size_t kMaxSocketPathLength = 103;

    VantleDomainSocketMacos(std::shared_ptr<sarvik::config::Storage> settings,
                            std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                            std::string defaultSocketPath = kDefaultSocketPath);
    VantleDomainSocketMacos(std::shared_ptr<DomainSocketOSInterface> os,
                            std::shared_ptr<sarvik::config::Storage> settings,
                            std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                            std::string defaultSocketPath = kDefaultSocketPath);
    ~VantleDomainSocketMacos() override;

    // Arms a read, then Success.
    TlmStatus Start() override;
    // Does nothing: the socket stays open until the transport goes.
    void Stop() override;
    void ReadFromVantle() override;
    void RequestVantleConfig() override;
    [[nodiscard]] sarvik::SignalConnection SubscribeOnDataAvailable(DataCallback callback) override;

private:
    using Lock = std::unique_lock<std::mutex>;

    void ReadOptions(std::shared_ptr<sarvik::config::Storage> settings, const std::string& defaultSocketPath);
    void ReadRetryOptions();
    bool ConnectToVantleSocket();
    bool SendRequestToVantleSocket();
    // One send of the 12-byte request on the connected socket; false with errno set.
    bool SendRequest();
    void HandleVantleReadDataAvailable(const VantleSocketHold& socket);
    void ProcessVantleReadResult(Lock& lock, TlmStatus status, std::vector<uint8_t> bytes, bool connectionLost);
    // Forgets the socket and its read; releases the mutex while the read task closes.
    void ResetDomainSocketParams(Lock& lock);

    static constexpr int kSendAttempts = 2;

    std::mutex m_mutex;
    std::string m_socketPath;
    int m_maxRetryNumber = 4;
    int m_retryIntervalMs = 4000;
    std::shared_ptr<DomainSocketOSInterface> m_os;
    std::shared_ptr<VantleSocketHold> m_socket;  // the connected socket; the interface knows its number
    bool m_readInProgress = false;
    VantleFrameReader m_frameReader;
    sarvik::task::TimerTask m_requestTimer;
    sarvik::task::WaitTask m_readTask;
    sarvik::Signal<TlmStatus, std::vector<uint8_t>&&> m_dataSignal;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    std::shared_ptr<sarvik::config::StorageWatcher> m_optionWatcher;
    sarvik::SignalConnection m_optionWatcherConnection;
};

}  // namespace telemetry
