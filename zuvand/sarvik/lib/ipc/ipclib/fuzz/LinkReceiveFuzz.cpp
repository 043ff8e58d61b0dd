// The receive path of a Unix-domain link: the input (after a first byte that sets the size of
// the pieces it is written in) is what the peer writes on a real socket pair, then the peer
// stops writing. The link under test is an accepting link with one stream whose peer is
// "<<peer>>"; the 8 bytes "<stream>" anywhere in the input stand for that stream's own id, which
// the process picks. Whatever the bytes, the link closes once, the stream ends once, and what the
// stream's owner receives is data of the frames addressed to it, in their order; when the input
// is nothing but whole data frames for the stream, the owner receives every payload exactly.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsgHeader.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/fuzz/FuzzIpc.h"
#include "testing/fuzz/FuzzCheck.h"
#include "testing/fuzz/FuzzSocket.h"

namespace {

using namespace sarvik::ipc;
using namespace sarvik::ipc::fuzz;

constexpr char kStreamPlaceholder[] = "<stream>";
constexpr char kPeerPlaceholder[] = "<<peer>>";

uint64_t Placeholder(const char (&text)[9]) {
    uint64_t value = 0;
    std::memcpy(&value, text, 8);
    return value;
}

void Substitute(std::vector<uint8_t>& bytes, const char (&placeholder)[9], uint64_t value) {
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, placeholder, 8) == 0) {
            std::memcpy(bytes.data() + at, &value, 8);
            at += 7;
        }
    }
}

struct Frame {
    ZqIpclibMsgHeader header;
    std::string payload;
};

// The whole frames of the bytes up to the first that stops a link (the link-stopped notice, a
// payload above the limit) or that the bytes cut short; `clean` when every byte belongs to a
// whole data frame.
std::vector<Frame> FramesOf(const std::vector<uint8_t>& bytes, bool& whole) {
    std::vector<Frame> frames;
    std::size_t at = 0;
    whole = true;
    while (at < bytes.size()) {
        if (bytes.size() - at < ZqIpclibMsgHeader::WireSize) {
            whole = false;
            break;
        }
        const ZqIpclibMsgHeader header = ZqIpclibMsgHeader::decode(bytes.data() + at);
        at += ZqIpclibMsgHeader::WireSize;
        if (header.isLinkStoppedNotice() || header.size > ZqIpclibMsg::MaxPayloadSize ||
            bytes.size() - at < header.size) {
            whole = false;
            break;
        }
        frames.push_back({header, std::string(reinterpret_cast<const char*>(bytes.data() + at), header.size)});
        at += header.size;
    }
    return frames;
}

class Receiver {
public:
    void Receive(const std::shared_ptr<ZqIpclibMsg>& msg) {
        std::lock_guard lock(m_mutex);
        if (msg->getSize() == 0) {
            ++m_ends;
        } else {
            ZV_FUZZ_CHECK(m_ends == 0, "no data after the end of the stream");
            m_received.emplace_back(reinterpret_cast<const char*>(msg->getBuffer()), msg->getSize());
        }
        m_changed.notify_all();
    }
    void LinkClosed() {
        std::lock_guard lock(m_mutex);
        ++m_closed;
        m_changed.notify_all();
    }
    bool WaitForTheEnd() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kFuzzPatience, [this] { return m_ends > 0 && m_closed > 0; });
    }
    std::vector<std::string> Received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    int Ends() {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    int Closed() {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_received;
    int m_ends = 0;
    int m_closed = 0;
};

// Until the link has read `total` bytes, or has stopped reading.
void WaitUntilRead(const ZqIpclibLinkUdsPosix& link, uint64_t total) {
    const auto deadline = std::chrono::steady_clock::now() + kFuzzPatience;
    while (link.getRecvBytes() < total && link.getState() == ZqIpclibLinkState::Connected) {
        ZV_FUZZ_CHECK(std::chrono::steady_clock::now() < deadline, "the link reads what it is sent");
        std::this_thread::yield();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];

    auto receiver = std::make_shared<Receiver>();
    int fds[2];
    ZV_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "a socket pair");
    const int peer = fds[1];
    ZV_FUZZ_CHECK(::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0, "a non-blocking link end");
    auto link = ZqIpclibLinkUdsPosix::makeAccepting(kFuzzEndpoint,
                                                    sarvik::Flags<ZqIpclibLinkFlag>(ZqIpclibLinkFlag::AcceptingSide),
                                                    [receiver](ZqIpclibLink&) { receiver->LinkClosed(); }, nullptr,
                                                    ZqIpclibLinkUdsPosix::DEFAULT_CHANNEL_SIZE, 1, 7, 0, "fuzzer", {});
    ZV_FUZZ_CHECK(link->connecting() == ZqIpcStatusCode::Success, "the link connects");
    link->setSocket(sarvik::shared_fd(fds[0]));
    const uint64_t peerId = Placeholder(kPeerPlaceholder);
    auto stream = ZqIpclibStream::makeAccepting(kFuzzEndpoint, "fuzz", {}, 1, peerId, FuzzExecutor(), link);
    ZV_FUZZ_CHECK(link->addStream(stream) == ZqIpcStatusCode::Success, "the stream joins the link");
    ZV_FUZZ_CHECK(
        stream->accept({}, [receiver](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) { receiver->Receive(msg); }) ==
            ZqIpcStatusCode::Success,
        "the stream is accepted");
    unsigned int posixStatus = 0;
    ZV_FUZZ_CHECK(link->start(FuzzExecutor(), posixStatus) == ZqIpcStatusCode::Success, "the link starts");

    std::vector<uint8_t> bytes(data + 1, data + size);
    Substitute(bytes, kStreamPlaceholder, stream->getId());
    Substitute(bytes, kPeerPlaceholder, peerId);
    for (std::size_t at = 0; at < bytes.size() && link->getState() == ZqIpclibLinkState::Connected; at += piece) {
        const std::size_t length = std::min(piece, bytes.size() - at);
        zv::fuzz::SendAll(peer, bytes.data() + at, length);
        WaitUntilRead(*link, at + length);
    }
    ::shutdown(peer, SHUT_WR);

    ZV_FUZZ_CHECK(receiver->WaitForTheEnd(), "the link closes and the stream ends once the peer stops");
    ::close(peer);
    ZV_FUZZ_CHECK(receiver->Ends() == 1, "the stream ends once");
    ZV_FUZZ_CHECK(receiver->Closed() == 1, "the link closes once");
    ZV_FUZZ_CHECK(link->getState() == ZqIpclibLinkState::Closed, "the link is closed");

    bool whole = false;
    const std::vector<Frame> frames = FramesOf(bytes, whole);
    std::vector<std::string> addressed;
    bool onlyData = whole;
    for (const Frame& frame : frames) {
        const bool forStream = frame.header.destStreamId == stream->getId() && frame.header.srcStreamId == peerId;
        const bool data = frame.header.type == static_cast<uint32_t>(ZqIpclibMsgType::Msg) && frame.header.size > 0;
        onlyData = onlyData && forStream && data;
        if (forStream && frame.header.size > 0)
            addressed.push_back(frame.payload);
    }
    const std::vector<std::string> received = receiver->Received();
    auto next = addressed.begin();
    for (const std::string& payload : received) {
        next = std::find(next, addressed.end(), payload);
        ZV_FUZZ_CHECK(next != addressed.end(), "only payloads of frames for the stream, in their order");
        ++next;
    }
    if (onlyData)
        ZV_FUZZ_CHECK(received == addressed, "every whole data frame for the stream arrives");
    stream.reset();
    link.reset();
    return 0;
}
