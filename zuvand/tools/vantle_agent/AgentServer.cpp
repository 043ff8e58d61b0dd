/*
 * Serves a Unix stream socket from one poll loop, which reads client bytes, cuts them into
 * requests and sends back scripted frames. Pushes on connect and replies to requests take the same
 * path, and both draw on a single answer script shared by all clients. A helper that returns false
 * for a client makes its caller report the client closed and drop it. The listener must be set up
 * before the loop starts.
 */
#include "tools/vantle_agent/AgentServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "src/lib/vantleConnector/VantleFrame.h"

#include "platform/socket/Socket.h"

namespace vantle_agent {
namespace {

using telemetry::VantleMessageType;

// Flushes after each line because stdout is usually block-buffered when it goes to a pipe, and a
// reader there would otherwise see events late.
template <typename... Args>
void Report(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print(format, std::forward<Args>(args)...);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Two digits per byte keep the text unambiguous: the bytes 1 and 10 become "010a".
std::string Hex(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

// A stream socket may take only part of the data, so the loop goes on with the rest: if 100 of 260
// bytes went out, the next call offers 160. An empty span succeeds without sending, which the
// silent answer relies on.
bool SendAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = platform::socket::sendNoSignal(fd, bytes.data(), bytes.size(), 0);
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

// Requests are 12 bytes; anything announcing more than this is not a request of ours.
constexpr uint64_t kMaxRequestLength = 4096;

}  // namespace

AgentServer::AgentServer(AgentOptions options) : m_options(std::move(options)) {}

// Has no successful end: it returns only when listening or polling fails, and then with false.
bool AgentServer::Run() {
    if (!Listen())
        return false;
    while (true) {
        // Rebuilt on each pass because clients come and go. Entry 0 is the listener, and entry i
        // belongs to m_clients[i - 1].
        std::vector<pollfd> wanted{{m_listener.get(), POLLIN, 0}};
        for (const Client& client : m_clients)
            wanted.push_back({client.fd.get(), POLLIN, 0});
        if (::poll(wanted.data(), wanted.size(), -1) < 0) {
            // A signal that interrupts the wait is no failure; the loop polls again.
            if (errno == EINTR)
                continue;
            Report("error poll {}", std::strerror(errno));
            return false;
        }
        // Clients first: accepting may grow the list the results refer to.
        for (std::size_t i = wanted.size() - 1; i >= 1; --i) {
            if (wanted[i].revents == 0)
                continue;
            Client& client = m_clients[i - 1];
            if (!ReadFrom(client) || !AnswerRequests(client)) {
                // The report must come before the erase, since client refers to the element being
                // removed. Going from the back keeps the remaining indices valid: erasing shifts
                // only later clients, which were already handled.
                Report("closed {}", client.number);
                m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }
        if (wanted[0].revents != 0)
            AcceptClient();
    }
}

bool AgentServer::Listen() {
    const std::filesystem::path path = m_options.socketPath;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A socket file left by an earlier run would make bind fail with "address in use". Errors from
    // these two calls are not checked here; a path that stays unusable shows up at bind.
    std::filesystem::remove(path, ec);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, so that the zeroed address keeps a
    // terminating null after the copy.
    if (m_options.socketPath.size() >= sizeof(address.sun_path)) {
        Report("error socket path too long: {}", m_options.socketPath);
        return false;
    }
    std::memcpy(address.sun_path, m_options.socketPath.data(), m_options.socketPath.size());
    m_listener.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!m_listener || ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener.get(), 16) != 0) {
        Report("error cannot listen on {}: {}", m_options.socketPath, std::strerror(errno));
        return false;
    }
    Report("listening {}", m_options.socketPath);
    return true;
}

void AgentServer::AcceptClient() {
    sarvik::unique_fd fd(::accept(m_listener.get(), nullptr, nullptr));
    if (!fd)
        return;
    // Numbers start at 1 and are not reused, so a number in the output means the same client for
    // the whole run.
    Client client{std::move(fd), ++m_clientsSeen, {}};
    Report("connected {}", client.number);
    // Pushes go out before the client joins m_clients, so its requests are read only afterwards. A
    // close answer in the script ends the connection here, and the client never enters the list.
    for (int push = 0; push < m_options.pushesOnConnect; ++push) {
        if (!Answer(client)) {
            Report("closed {}", client.number);
            return;
        }
    }
    if (m_options.closeAfterPush) {
        Report("closed {}", client.number);
        return;
    }
    m_clients.push_back(std::move(client));
}

// Does one recv per poll result, so that a quiet client cannot block the others. Zero bytes (the
// peer has closed) and errors both count as gone.
bool AgentServer::ReadFrom(Client& client) {
    uint8_t buffer[4096];
    const ssize_t received = ::recv(client.fd.get(), buffer, sizeof(buffer), 0);
    if (received <= 0)
        return false;
    const std::span<const uint8_t> bytes(buffer, static_cast<std::size_t>(received));
    Report("received {} {}", client.number, Hex(bytes));
    client.received.insert(client.received.end(), bytes.begin(), bytes.end());
    return true;
}

// Handles every complete request in the buffer and leaves a partial one for the next read. One
// read may thus bring several requests, or one request may take several reads. The length field
// counts the type and what follows it, but not itself.
bool AgentServer::AnswerRequests(Client& client) {
    using telemetry::kVantleLengthSize;
    using telemetry::kVantleTypeSize;
    auto& bytes = client.received;
    while (bytes.size() >= kVantleLengthSize) {
        const uint64_t length =
            telemetry::DecodeVantleLength(std::span<const uint8_t, kVantleLengthSize>(bytes.data(), kVantleLengthSize));
        // The lower bound ensures that the type read below lies inside the request. The upper
        // bound limits how much is buffered while waiting: an announced 5000 ends the connection
        // at once.
        if (length < kVantleTypeSize || length > kMaxRequestLength) {
            Report("error bad request length {} from {}", length, client.number);
            return false;
        }
        if (bytes.size() < kVantleLengthSize + length)
            return true;
        const uint32_t type = telemetry::DecodeVantleType(
            std::span<const uint8_t, kVantleTypeSize>(bytes.data() + kVantleLengthSize, kVantleTypeSize));
        // Removed before the type is judged, so an unknown request is skipped whole and the next
        // one starts at the front of the buffer.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kVantleLengthSize + length));
        if (type != static_cast<uint32_t>(VantleMessageType::ConfigRequest)) {
            Report("error unknown request type {} from {}", type, client.number);
            continue;
        }
        if (!Answer(client))
            return false;
    }
    return true;
}

// Uses up one script entry per call, even if the send then fails. A silent answer gives an empty
// frame and is still reported, with size 0.
bool AgentServer::Answer(Client& client) {
    const AnswerKind kind = NextAnswer();
    if (kind == AnswerKind::Close)
        return false;
    const std::vector<uint8_t> frame = FrameOf(kind);
    if (!SendAll(client.fd.get(), frame))
        return false;
    Report("answered {} {} {}", client.number, AnswerKindName(kind), frame.size());
    return true;
}

// The position belongs to the server, not to a client. With "--answer short --answer close" and
// one push, the first client gets the short frame on connecting and is closed at its first
// request; later answers are the configuration.
AnswerKind AgentServer::NextAnswer() {
    if (m_answersGiven < m_options.answers.size())
        return m_options.answers[m_answersGiven++];
    return AnswerKind::Config;
}

std::vector<uint8_t> AgentServer::FrameOf(AnswerKind kind) const {
    const std::span<const uint8_t> document(reinterpret_cast<const uint8_t*>(m_options.document.data()),
                                            m_options.document.size());
    switch (kind) {
        case AnswerKind::Config:
            return telemetry::EncodeVantleFrame(VantleMessageType::ConfigReply, document);
        case AnswerKind::WrongType:
            return telemetry::EncodeVantleFrame(1502, document);
        case AnswerKind::Short: {
            // A length of 3: less than the type field that must follow.
            std::vector<uint8_t> frame(telemetry::kVantleLengthSize + 3, 0);
            // The length is stored low byte first, so 3 goes in the first byte. The three zero
            // bytes after the field make the frame as long as it announces.
            frame[0] = 3;
            return frame;
        }
        // Answer handles a close before it asks for a frame, so in practice only a silent answer
        // gets the empty result.
        case AnswerKind::Close:
        case AnswerKind::Silent:
            break;
    }
    return {};
}

}  // namespace vantle_agent
