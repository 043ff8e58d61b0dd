// One exchange of handshake blocks on a freshly connected socket, on either side.
//
// The connecting side sends its 40-byte block and the first stream's name and reads the 40-byte
// reply; the accepting side reads the block and the name, lets its owner decide (from
// onRecvPeerInfo, which calls sendHandshakeMsg with the decision) and replies. A read wait task
// and a write wait task drive it on the library's executor; nothing blocks. The owner hears of
// the outcome through onComplete, or onAbort (at most once) when a step fails; a refusal before
// a link exists ends the exchange by closing the connection without a reply.
//
//   auto handshake = ZqIpclibLinkHandshakeUdsPosix::makeConnecting(ep, executor, socket, link, stream, 1,
//                                                                 onInfo, onAbort, onComplete);
//   handshake->listenHandshakeMsg();
//   handshake->sendHandshakeMsg(ZqIpcStatusCode::Success);
//
// Threads: handlers run on the executor and are serialised by the handshake's mutex; callbacks
// run with it released. Always owned by a std::shared_ptr; it never closes the socket itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/base/Guid.h"
#include "sarvik/base/Handles.h"
#include "sarvik/base/PlatformString.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcStatusCode.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkBufferUdsPosix.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/WaitTask.h"

namespace sarvik::ipc {

class ZqIpclibLink;
class ZqIpclibStream;

enum class ZqIpclibHandshakeState : uint32_t {
    Ready = 0,
    DidSend = 1,
    DidReceive = 2,
    DidRComplete = 3,
    Shutdown = 4,
};

std::string_view handshakeStateName(ZqIpclibHandshakeState state);

class ZqIpclibLinkHandshakeUdsPosix : public std::enable_shared_from_this<ZqIpclibLinkHandshakeUdsPosix> {
    struct ConstructorKey {
        explicit ConstructorKey() = default;
    };

public:
    using Callback = std::function<void(std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix>)>;
    using Executor = std::shared_ptr<sarvik::task::TaskExecutor>;

    // The longest stream name (with its NUL) an accepting side reads.
    static constexpr uint32_t MaxNameLength = 4096;

    static std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> makeAccepting(const _GUID& endpoint, const Executor& executor,
                                                                        sarvik::shared_fd socket,
                                                                        Callback onRecvPeerInfo, Callback onAbort,
                                                                        Callback onComplete);
    static std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> makeConnecting(
        const _GUID& endpoint, const Executor& executor, sarvik::shared_fd socket, std::shared_ptr<ZqIpclibLink> link,
        std::shared_ptr<ZqIpclibStream> stream, unsigned int version, Callback onRecvPeerInfo, Callback onAbort,
        Callback onComplete);

    ZqIpclibLinkHandshakeUdsPosix(const ConstructorKey&, bool acceptingSide, const _GUID& endpoint,
                                  const Executor& executor, sarvik::shared_fd socket,
                                  std::shared_ptr<ZqIpclibLink> link, std::shared_ptr<ZqIpclibStream> stream,
                                  unsigned int version, Callback onRecvPeerInfo, Callback onAbort, Callback onComplete);
    ~ZqIpclibLinkHandshakeUdsPosix();

    ZqIpclibLinkHandshakeUdsPosix(const ZqIpclibLinkHandshakeUdsPosix&) = delete;
    ZqIpclibLinkHandshakeUdsPosix& operator=(const ZqIpclibLinkHandshakeUdsPosix&) = delete;

    // Starts reading; called once by each side.
    ZqIpcStatusCode listenHandshakeMsg();
    // Records `status` for the reply and starts writing.
    ZqIpcStatusCode sendHandshakeMsg(ZqIpcStatusCode status);

    // The peer's process id, as the kernel recorded it at connect.
    ZqIpcStatusCode getPeerPid(unsigned int& pid);
    // The peer's process id and the name of the user it ran as when it connected.
    ZqIpcStatusCode getPeerAuthInfo(unsigned int& pid, sarvik::PlatformString& userName);

    // Decoded fields and the pieces the owner reads or sets in its callbacks.
    ZqIpclibHandshakeState getState() const;
    ZqIpcStatusCode getStatus() const;
    uint32_t getVersion() const;
    uint32_t getPeerVersion() const;
    uint64_t getPeerLinkId() const;
    uint32_t getPeerLinkFlags() const;
    uint64_t getPeerStreamId() const;
    uint32_t getPeerStreamFlags() const;
    sarvik::PlatformString getPeerName() const;
    const sarvik::shared_fd& getSocket() const { return m_socket; }
    std::shared_ptr<ZqIpclibLink> getLink() const;
    std::shared_ptr<ZqIpclibStream> getStream() const;
    void setLink(std::shared_ptr<ZqIpclibLink> link);
    void setStream(std::shared_ptr<ZqIpclibStream> stream);

private:
    using Lock = std::unique_lock<std::mutex>;

    ZqIpcStatusCode startDirection(bool reading);
    void onReadable();
    void onWritable();
    void abort(Lock& lock);
    ZqIpcStatusCode createHandshakeMsgBlock();
    ZqIpcStatusCode performDeferredSend(Lock& lock);
    ZqIpcStatusCode recv(Lock& lock);
    ZqIpcStatusCode parseRecvBlock(uint32_t& nameLength);
    void completeHandshake(Lock& lock);

    const bool m_acceptingSide;
    const _GUID m_endpoint;
    const sarvik::shared_fd m_socket;
    sarvik::PlatformString m_peerName;
    uint32_t m_version;
    uint32_t m_peerVersion = 0;
    uint64_t m_peerLinkId = 0;
    uint32_t m_peerLinkFlags = 0;
    uint64_t m_peerStreamId = 0;
    uint32_t m_peerStreamFlags = 0;
    const std::weak_ptr<sarvik::task::TaskExecutor> m_executor;
    sarvik::task::WaitTask m_readTask;
    sarvik::task::WaitTask m_writeTask;
    std::shared_ptr<ZqIpclibLink> m_link;
    std::shared_ptr<ZqIpclibStream> m_stream;
    Callback m_onRecvPeerInfo;
    Callback m_onAbort;
    Callback m_onComplete;
    ZqIpclibHandshakeState m_state = ZqIpclibHandshakeState::Ready;
    std::unique_ptr<ZqIpclibLinkBufferUdsPosix> m_sendBuffer;
    std::unique_ptr<ZqIpclibLinkBufferUdsPosix> m_recvBuffer;
    ZqIpcStatusCode m_status = ZqIpcStatusCode::Unexpected;
    bool m_nameStage = false;
    mutable std::mutex m_mutex;
};

}  // namespace sarvik::ipc

template <>
struct fmt::formatter<sarvik::ipc::ZqIpclibHandshakeState>
    : sarvik::ipc::NamedEnumFormatter<sarvik::ipc::ZqIpclibHandshakeState, &sarvik::ipc::handshakeStateName> {};
