/*
 * Connects to the agent's socket on demand, writes a request from a timer task and gathers the
 * framed reply through a wait task that is started again until a frame or a failure ends the read.
 * Both paths go through ConnectToVantleSocket, which reuses an open socket, and every outcome ends
 * in an emit on m_dataSignal after the mutex is released. The socket, its read task and the partly
 * read frame belong together and are dropped together by ResetDomainSocketParams. The mutex is not
 * recursive, so a method that takes it must not be called with it held.
 */
#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"

#include <fcntl.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/task/TaskExecutor.h"
#include "src/lib/tlmTask/TlmTask.h"
#include "src/lib/vantleConnector/VantleConnectorConfig.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/VantleFrame.h"
#include "src/lib/vantleConnector/VantleSocketTrust.h"

namespace telemetry {
namespace {

using sarvik::SourceLocation;

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return VantleConnectorLogger();
}

std::shared_ptr<sarvik::task::TaskExecutor> Executor() {
    return TlmTask::GetExecutor();
}

}  // namespace

VantleDomainSocketMacos::VantleDomainSocketMacos(std::shared_ptr<sarvik::config::Storage> settings,
                                                 std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                 std::string defaultSocketPath)
    : VantleDomainSocketMacos(std::make_shared<DomainSocketOSInterface>(), std::move(settings), std::move(loggerGroup),
                              std::move(defaultSocketPath)) {}

VantleDomainSocketMacos::VantleDomainSocketMacos(std::shared_ptr<DomainSocketOSInterface> os,
                                                 std::shared_ptr<sarvik::config::Storage> settings,
                                                 std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                 std::string defaultSocketPath)
    : m_os(std::move(os)) {
    // Held to the end of construction because the option watcher connected in ReadOptions can call
    // back on another thread before the remaining members are set.
    Lock lock(m_mutex);
    if (loggerGroup)
        loggerGroup->AddLogger(Log());
    // Without settings the path stays empty, so a connect fails at once and subscribers get
    // NotFound; the retry values keep their member defaults.
    if (settings)
        ReadOptions(std::move(settings), defaultSocketPath);
    // The timer never outlives the transport: the destructor closes it first.
    m_requestTimer = sarvik::task::CreateTimerTask(Executor(), [this] {
        Log()->Trace(SourceLocation::Current(), "Vantle domain socket request callback");
        SendRequestToVantleSocket();
    });
}

VantleDomainSocketMacos::~VantleDomainSocketMacos() {
    // A running request takes the mutex, so it is waited for before the mutex is taken here.
    m_requestTimer.Reset();
    Lock lock(m_mutex);
    ResetDomainSocketParams(lock);
}

// Success says nothing about the connection: a failed connect reaches subscribers as NotFound, on
// this thread and before the return. The caller also waits through the connection attempts.
TlmStatus VantleDomainSocketMacos::Start() {
    ReadFromVantle();
    return TlmStatus::Success;
}

void VantleDomainSocketMacos::Stop() {}

void VantleDomainSocketMacos::ReadFromVantle() {
    Lock lock(m_mutex);
    Log()->Debug(SourceLocation::Current(), "Start ReadFromVantle...");
    // At most one read is pending. A second caller gets no outcome of its own but shares the one
    // that the pending read delivers.
    if (m_readInProgress) {
        Log()->Debug(SourceLocation::Current(), "Read request already in progress");
        return;
    }
    if (!ConnectToVantleSocket()) {
        Log()->Debug(SourceLocation::Current(), "Could not connect to vantle to accept new config data");
        // There is no socket to drop here, so connectionLost is false. The call returns with the
        // mutex released, and nothing guarded may be touched after it.
        ProcessVantleReadResult(lock, TlmStatus::NotFound, {}, false);
        return;
    }
    // The wait task is bound to one descriptor and is kept for the life of that connection; later
    // reads just start it again. After a reset it is empty and is made anew for the new socket.
    if (!m_readTask) {
        Log()->Trace(SourceLocation::Current(), "ReadVantleReply setting up read wait task");
        const auto executor = Executor();
        auto source = m_os->I_dispatch_source_create(DomainSocketOSInterface::SourceType::Read, m_socket->fd(),
                                                     executor->GetWaitTaskDispatchQueue());
        // A weak reference, because the task is a member of the transport: a strong one would form
        // a cycle and keep both alive.
        std::weak_ptr<VantleConnectorCommunication> weak = weak_from_this();
        // The callback holds the socket too, so its descriptor outlives the read source.
        m_readTask = sarvik::task::CreateWaitTask(executor, std::move(source), [weak, socket = m_socket] {
            if (auto self = weak.lock())
                static_cast<VantleDomainSocketMacos&>(*self).HandleVantleReadDataAvailable(*socket);
        });
        if (!m_readTask) {
            Log()->Error(SourceLocation::Current(), "Failed to set up the read of vantle socket data");
            ProcessVantleReadResult(lock, TlmStatus::Unexpected, {}, true);
            return;
        }
    }
    // Set before the start and under the mutex, so a callback that fires at once waits for the
    // mutex and then finds the read marked as pending.
    m_readInProgress = true;
    m_readTask.Start();
}

// Moves the request to the executor, since connecting may sleep for seconds. The call itself can
// still wait for the mutex while another connect is sleeping.
void VantleDomainSocketMacos::RequestVantleConfig() {
    Lock lock(m_mutex);
    m_requestTimer.Start(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
}

sarvik::SignalConnection VantleDomainSocketMacos::SubscribeOnDataAvailable(DataCallback callback) {
    return m_dataSignal.Connect(std::move(callback));
}

void VantleDomainSocketMacos::ReadOptions(std::shared_ptr<sarvik::config::Storage> settings,
                                          const std::string& defaultSocketPath) {
    m_options = sarvik::config::CreateOptionStorage(std::move(settings), "VantleDomainSocketMacosOptions", {});
    m_options->Define(vantleConnectorConfig::MaxRetryNumber);
    m_options->Define(vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds);
    m_options->Define(vantleConnectorConfig::VantlePipeName);
    const sarvik::PlatformString pipeName = m_options->ReadValue(vantleConnectorConfig::VantlePipeName);
    m_socketPath = pipeName.empty() ? defaultSocketPath : std::string(pipeName);
    ReadRetryOptions();

    // The socket path is not watched, so a new path takes effect only in a new transport.
    m_optionWatcher = sarvik::config::CreateStorageWatcher(
        m_options, {sarvik::config::Key(vantleConnectorConfig::MaxRetryNumber),
                    sarvik::config::Key(vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds)});
    // The connection is released before the other members, so `this` outlives every call.
    auto connection = m_optionWatcher->ConnectWatchEvent([this](const sarvik::config::WatchedValues&) {
        // A change waits for a connect under way, so one run of attempts sees the same count and
        // pause throughout.
        Lock lock(m_mutex);
        ReadRetryOptions();
    });
    // If the watch could not be connected, the values read above stay in force.
    if (connection)
        m_optionWatcherConnection = std::move(*connection);
}

void VantleDomainSocketMacos::ReadRetryOptions() {
    m_maxRetryNumber = m_options->ReadValue(vantleConnectorConfig::MaxRetryNumber);
    m_retryIntervalMs = m_options->ReadValue(vantleConnectorConfig::ConnectionRetryIntervalInMilliseconds);
}

// Needs the mutex held and keeps it through the sleeps. True means m_socket is set; on false it is
// still empty and the descriptor opened here has been closed.
bool VantleDomainSocketMacos::ConnectToVantleSocket() {
    if (m_socket) {
        Log()->Debug(SourceLocation::Current(), "Vantle socket already connected");
        return true;
    }
    if (m_socketPath.empty()) {
        Log()->Debug(SourceLocation::Current(),
                     "Cannot connect to vantle, no vantle agent domain socket path defined!");
        return false;
    }
    Log()->Debug(SourceLocation::Current(), "Connecting to socket at path '{}'", m_socketPath);
    const int fd = m_os->I_socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd == -1) {
        Log()->Debug(SourceLocation::Current(), "Failed to create socket, error {} ({})", std::strerror(errno), errno);
        return false;
    }
    if (m_socketPath.size() > kMaxSocketPathLength) {
        Log()->Error(SourceLocation::Current(), "Vantle socket path '{}' exceeds the maximum allowed length {}",
                     m_socketPath, kMaxSocketPathLength);
        m_os->I_close(fd);
        return false;
    }
    // Zeroed first because the copy below brings no terminator: a path of 103 bytes, the longest
    // let through, still ends in a zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_socketPath.data(), m_socketPath.size());

    bool connected = false;
    // With 4 attempts retriesLeft runs 3, 2, 1, 0, and the pause follows the last failure too, so
    // at 4000 ms an absent agent costs about 16 seconds. A count of zero or less makes no attempt
    // and the connect fails.
    for (int retriesLeft = m_maxRetryNumber - 1; retriesLeft >= 0 && !connected; --retriesLeft) {
        if (!m_os->I_file_exists(m_socketPath)) {
            Log()->Debug(SourceLocation::Current(),
                         "Vantle socket '{}' does not exist, retrying in {} milliseconds ({} retries left",
                         m_socketPath, m_retryIntervalMs, retriesLeft);
        } else if (m_os->I_connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != -1) {
            Log()->Debug(SourceLocation::Current(), "Connected to vantle socket");
            connected = true;
            break;
        } else {
            Log()->Debug(SourceLocation::Current(), "Failed to connect to vantle socket, error {} ({})",
                         std::strerror(errno), errno);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_retryIntervalMs));
    }
    if (!connected) {
        m_os->I_close(fd);
        return false;
    }
    // Checked on the connected descriptor before a byte is sent or read. A refusal is final for
    // this call and is not retried like a failed connect.
    if (const auto refusal = VantleSocketTrust::Refusal(m_socketPath, fd, *m_os)) {
        Log()->Error(SourceLocation::Current(), "Vantle socket '{}' is not trusted: {}", m_socketPath, *refusal);
        m_os->I_close(fd);
        return false;
    }
    // The hold closes the descriptor; the interface only knows its number.
    m_socket = std::make_shared<VantleSocketHold>(m_os, fd);
    m_os->SetSocketFD(fd);
    // Set after connecting, so connect itself could block until done, while later receives, made
    // under the mutex, return when no data is left.
    m_os->I_fcntl(fd, F_SETFL, O_NONBLOCK);
    return true;
}

// Runs on the executor from the request timer. Failures are emitted here; after a successful send
// the outcome comes from the read.
bool VantleDomainSocketMacos::SendRequestToVantleSocket() {
    Lock lock(m_mutex);
    Log()->Debug(SourceLocation::Current(), "Sending request to vantle socket");
    // A socket whose agent went away (it restarted) fails only when written to: it is closed and
    // the request tried once more on a new connection.
    for (int attempt = 1;; ++attempt) {
        if (!ConnectToVantleSocket()) {
            Log()->Error(SourceLocation::Current(), "Could not connect to vantle socket to send config request");
            lock.unlock();
            m_dataSignal.Emit(TlmStatus::NotFound, {});
            return false;
        }
        Log()->Debug(SourceLocation::Current(), "Start sending request HmacFailureMessage");
        if (SendRequest())
            break;
        // Copied at once, because the logging that follows may change errno.
        const int error = errno;
        Log()->Debug(SourceLocation::Current(),
                     "Failed to send vantle message request for updated config, error {} ({})", std::strerror(error),
                     error);
        if (attempt == kSendAttempts) {
            lock.unlock();
            m_dataSignal.Emit(TlmStatus::Unexpected, {});
            return false;
        }
        // Lets go of the mutex for a while, so another thread may have connected by the next pass;
        // ConnectToVantleSocket then reuses that socket.
        ResetDomainSocketParams(lock);
    }
    Log()->Debug(SourceLocation::Current(), "Send request asking for read reply...");
    // ReadFromVantle takes the mutex itself and would deadlock if it were still held. If a read is
    // already pending, that read delivers the reply.
    lock.unlock();
    ReadFromVantle();
    return true;
}

bool VantleDomainSocketMacos::SendRequest() {
    const std::vector<uint8_t> request = EncodeVantleFrame(VantleMessageType::ConfigRequest, {});
    std::size_t sent = 0;
    // A stream socket may take part of the request: if 5 of the 12 bytes go out, the next pass
    // sends the other 7 from offset 5. An interrupted send is repeated from the same offset.
    while (sent < request.size()) {
        const ssize_t result = m_os->I_send(m_socket->fd(), request.data() + sent, request.size() - sent, 0);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
        } else if (result == -1 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

void VantleDomainSocketMacos::HandleVantleReadDataAvailable(const VantleSocketHold& socket) {
    Lock lock(m_mutex);
    Log()->Debug(SourceLocation::Current(), "Start vantle data available");
    // A read of a socket that was closed meanwhile has nothing to deliver.
    if (!m_readInProgress || m_socket.get() != &socket)
        return;
    auto outcome = m_frameReader.ReadAvailable(*m_os, socket.fd());
    if (!outcome) {
        Log()->Trace(SourceLocation::Current(), "Vantle frame not complete yet, waiting for more data");
        // The frame reader keeps the bytes received so far, and m_readInProgress stays true, so
        // the next event continues the same frame.
        m_readTask.Start();
        return;
    }
    ProcessVantleReadResult(lock, outcome->status, std::move(outcome->payload), outcome->connectionLost);
}

// Takes the lock held and returns with it released. Subscribers may therefore call back into the
// transport, for instance to start the next read.
void VantleDomainSocketMacos::ProcessVantleReadResult(Lock& lock, TlmStatus status, std::vector<uint8_t> bytes,
                                                      bool connectionLost) {
    // Cleared before the reset, which releases the mutex: another thread may start a new read in
    // that gap, and clearing the flag afterwards would lose it.
    m_readInProgress = false;
    if (connectionLost)
        ResetDomainSocketParams(lock);
    lock.unlock();
    m_dataSignal.Emit(status, std::move(bytes));
}

void VantleDomainSocketMacos::ResetDomainSocketParams(Lock& lock) {
    // Moved out while the mutex is held, so that a thread entering during the gap below sees no
    // socket and makes its own connection. Callers must look at the members afresh afterwards.
    auto readTask = std::move(m_readTask);
    auto socket = std::move(m_socket);
    m_os->SetSocketFD(-1);
    m_readInProgress = false;
    // Bytes of an unfinished frame would otherwise be taken as the start of the next connection's
    // first frame.
    m_frameReader.Reset();
    // Closing the task waits for a read under way, which needs the mutex (and then finds its
    // socket gone), unless it is called from that read: then it returns at once. Either way the
    // descriptor closes with its last holder, once the source has left the reactor.
    lock.unlock();
    readTask.Reset();
    socket.reset();
    lock.lock();
}

}  // namespace telemetry
