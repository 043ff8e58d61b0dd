/*
 * Gives the tests two ways to observe the library: through its stream callbacks and log, and from
 * outside through a bare socket and commands run as another user. Callbacks and log sinks store
 * what they get under a mutex, and the test thread reads copies or waits on a condition variable.
 * The socket reads work against a deadline, so a silent peer makes a check fail instead of hanging
 * the test. Objects whose address or sink is registered with the library have to outlive that
 * registration.
 */
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/dispatch/Queue.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "testing/ChildProcess.h"

namespace sarvik::ipc::testing {

// The queue is concurrent, so tasks given to this executor may run at the same time on different
// threads.
std::shared_ptr<sarvik::task::TaskExecutor> makeExecutor() {
    return sarvik::task::CreateGrandCentralDispatchExecutor(platform::dispatch::makeConcurrentQueue("ipc-test"));
}

// The returned callback refers to this receiver, which must outlive it. onEnd runs before the
// mutex is taken, so it may call the receiver's own methods without a deadlock, and waitForEnd
// cannot return for that end message until onEnd has finished.
RecordingReceiver::Callback RecordingReceiver::callback(std::function<void()> onEnd) {
    return [this, onEnd = std::move(onEnd)](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
        if (msg->getSize() == 0 && onEnd) {
            onEnd();
        }
        std::lock_guard lock(m_mutex);
        if (msg->getSize() == 0) {
            ++m_ends;
        } else {
            // The late message is still recorded below; the flag only remembers that the order was
            // broken.
            if (m_ends != 0) {
                m_dataAfterEnd = true;
            }
            // The size is passed along, so payloads with zero bytes are kept whole.
            m_messages.emplace_back(reinterpret_cast<const char*>(msg->getBuffer()), msg->getSize());
        }
        m_changed.notify_all();
    };
}

// The count covers everything recorded since the receiver was made, not just new messages, so the
// wait returns at once when enough are already there.
bool RecordingReceiver::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

bool RecordingReceiver::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_ends > 0; });
}

std::vector<std::string> RecordingReceiver::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

int RecordingReceiver::endCount() const {
    std::lock_guard lock(m_mutex);
    return m_ends;
}

bool RecordingReceiver::dataAfterEnd() const {
    std::lock_guard lock(m_mutex);
    return m_dataAfterEnd;
}

RawSocket::~RawSocket() {
    close();
}

void RawSocket::close() {
    // The value -1 marks a closed socket. It lets the destructor run after an explicit close
    // without closing a descriptor number that has since been reused.
    if (m_fd != -1) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Only the sending direction ends: the peer reads end of file, while this end can still read its
// answer.
void RawSocket::shutdownWrite() {
    ::shutdown(m_fd, SHUT_WR);
}

void RawSocket::writeAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size != 0) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here, not a SIGPIPE that would
        // kill the test process. A send may take only part of the data: of 100 bytes it may accept
        // 60, and the next pass sends the other 40.
        const ssize_t written = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw std::runtime_error("raw socket write failed");
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::vector<uint8_t> RawSocket::readExactly(std::size_t size, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> bytes(size);
    std::size_t filled = 0;
    // One deadline covers the whole read, so a peer that sends byte by byte cannot stretch the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (filled < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{m_fd, POLLIN, 0};
        // The time left is checked first because poll takes a negative timeout as no limit.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t received = ::recv(m_fd, bytes.data() + filled, size - filled, 0);
        if (received <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(received);
    }
    // Cutting the buffer to what arrived lets the caller tell a short read by its size.
    bytes.resize(filled);
    return bytes;
}

// Data still waiting ahead of the end is read and dropped. A receive error, such as a reset
// connection, counts as closed too.
bool RawSocket::waitForEof(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        uint8_t byte = 0;
        const ssize_t received = ::recv(m_fd, &byte, 1, 0);
        if (received <= 0) {
            return true;
        }
    }
}

// A close by the peer also wakes poll, so it counts as breaking the silence.
bool RawSocket::staysSilent(std::chrono::milliseconds timeout) {
    pollfd readable{m_fd, POLLIN, 0};
    return ::poll(&readable, 1, static_cast<int>(timeout.count())) == 0;
}

// The header is encoded as given: its size field is not derived from the payload, so the caller
// sets it.
std::vector<uint8_t> frame(const ZqIpclibMsgHeader& header, const std::string& payload) {
    std::vector<uint8_t> bytes(ZqIpclibMsgHeader::WireSize + payload.size());
    header.encode(bytes.data());
    std::copy(payload.begin(), payload.end(), bytes.begin() + ZqIpclibMsgHeader::WireSize);
    return bytes;
}

ZqIpclibMsgHeader dataHeader(uint64_t source, uint64_t destination, uint32_t size) {
    ZqIpclibMsgHeader header;
    header.type = static_cast<uint32_t>(ZqIpclibMsgType::Msg);
    header.flags = 1;
    header.srcStreamId = source;
    header.destStreamId = destination;
    header.size = size;
    return header;
}

std::string payloadOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// m_path is read from m_folder, so m_folder must stay declared before it.
SocketRootFolder::SocketRootFolder() : m_path(m_folder.path().string()) {
    // Like /var/tmp: sticky and owned by root (the tests run as root).
    ::chmod(m_path.c_str(), 01777);
}

ZqIpclibEndpointOptions SocketRootFolder::options() const {
    ZqIpclibEndpointOptions options;
    options.socketRoot = socketRoot();
    return options;
}

class WarningRecorder::Sink : public sarvik::log::Sink {
public:
    Sink() : sarvik::log::Sink("warnings") { SetLevel(sarvik::log::Level::Warn); }

    void Log(const sarvik::log::Message& message) override {
        // The library may log from several threads while a test reads the lines.
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(message.GetTextStringView<char>());
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A recorder that failed to join would report no warnings and let a test pass wrongly, so it
// throws.
WarningRecorder::WarningRecorder() : m_sink(std::make_shared<Sink>()) {
    if (ZqIpcTrace::get()->addSink(m_sink) != ZqIpcStatusCode::Success)
        throw std::logic_error("the warning recorder could not join the trace");
}

WarningRecorder::~WarningRecorder() {
    (void)ZqIpcTrace::get()->removeSink(m_sink);
}

std::vector<std::string> WarningRecorder::lines() const {
    return m_sink->lines();
}

// The caller needs the right to change users. Clearing the groups matters because a new uid and
// gid alone would leave the caller's supplementary groups in place.
std::vector<std::string> asOtherUser(std::vector<std::string> command, uid_t uid) {
    const std::string user = std::to_string(uid);
    std::vector<std::string> line{"/usr/bin/setpriv", "--reuid", user, "--regid", user, "--clear-groups"};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// A command that could not be started gives the same result as one without an exit status.
int runAsOtherUser(std::vector<std::string> command) {
    const auto line = asOtherUser(std::move(command));
    auto child = zv::testing::ChildProcess::Start(line.front(), line);
    if (!child) {
        return zv::testing::kNoExitStatus;
    }
    return child->WaitForExit().value_or(zv::testing::kNoExitStatus);
}

}  // namespace sarvik::ipc::testing
