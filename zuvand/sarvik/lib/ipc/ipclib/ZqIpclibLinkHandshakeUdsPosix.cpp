/*
 * Exchanges one request and one reply over a stream socket without blocking the executor. The
 * connecting side sends a fixed-size block followed by the stream name and then reads a block
 * back, going from Ready through DidSend and DidRComplete to Shutdown. The accepting side reads
 * the block and the name and then replies, passing DidReceive instead of DidSend. Socket-wait
 * tasks drive onReadable and onWritable, which continue partial transfers from the buffers. One
 * mutex guards the state, and the owner's callbacks run with it released.
 */
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include <cerrno>
#include <cstring>
#include "sarvik/lib/ipc/ipclib/ZqIpcEnumNames.h"

#include "sarvik/lib/ipc/ipclib/ZqIpcPosixStatus.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLink.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibSocketWaitTask.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"

#include "platform/process/SocketPeer.h"
#include "platform/socket/Socket.h"
#include "platform/users/UserLookup.h"

namespace sarvik::ipc {

std::string_view handshakeStateName(ZqIpclibHandshakeState state) {
    static constexpr std::array<std::string_view, 5> names = {
        "Ready", "DidSend", "DidReceive", "DidRComplete", "Shutdown",
    };
    return enumName(names, state);
}

// Starts without link, stream or version. The version comes from the request, while the owner must
// supply the other two through setLink and setStream before the reply is built.
std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> ZqIpclibLinkHandshakeUdsPosix::makeAccepting(
    const _GUID& endpoint, const Executor& executor, sarvik::shared_fd socket, Callback onRecvPeerInfo,
    Callback onAbort, Callback onComplete) {
    return std::make_shared<ZqIpclibLinkHandshakeUdsPosix>(
        ConstructorKey(), true, endpoint, executor, std::move(socket), nullptr, nullptr, 0, std::move(onRecvPeerInfo),
        std::move(onAbort), std::move(onComplete));
}

// Link and stream are needed from the start here, because the request carries their ids and flags
// and the stream's name.
std::shared_ptr<ZqIpclibLinkHandshakeUdsPosix> ZqIpclibLinkHandshakeUdsPosix::makeConnecting(
    const _GUID& endpoint, const Executor& executor, sarvik::shared_fd socket, std::shared_ptr<ZqIpclibLink> link,
    std::shared_ptr<ZqIpclibStream> stream, unsigned int version, Callback onRecvPeerInfo, Callback onAbort,
    Callback onComplete) {
    return std::make_shared<ZqIpclibLinkHandshakeUdsPosix>(
        ConstructorKey(), false, endpoint, executor, std::move(socket), std::move(link), std::move(stream), version,
        std::move(onRecvPeerInfo), std::move(onAbort), std::move(onComplete));
}

ZqIpclibLinkHandshakeUdsPosix::ZqIpclibLinkHandshakeUdsPosix(
    const ConstructorKey&, bool acceptingSide, const _GUID& endpoint, const Executor& executor,
    sarvik::shared_fd socket, std::shared_ptr<ZqIpclibLink> link, std::shared_ptr<ZqIpclibStream> stream,
    unsigned int version, Callback onRecvPeerInfo, Callback onAbort, Callback onComplete)
    : m_acceptingSide(acceptingSide),
      m_endpoint(endpoint),
      m_socket(std::move(socket)),
      m_version(version),
      m_executor(executor),
      m_link(std::move(link)),
      m_stream(std::move(stream)),
      m_onRecvPeerInfo(std::move(onRecvPeerInfo)),
      m_onAbort(std::move(onAbort)),
      m_onComplete(std::move(onComplete)) {}

// No lock is taken: the task handlers hold only weak pointers, which can no longer be locked once
// destruction has begun.
ZqIpclibLinkHandshakeUdsPosix::~ZqIpclibLinkHandshakeUdsPosix() {
    m_writeTask.Reset();
    m_readTask.Reset();
}

// The getters lock the mutex, which is not recursive, so code in this class that already holds it
// must read the members directly.
ZqIpclibHandshakeState ZqIpclibLinkHandshakeUdsPosix::getState() const {
    Lock lock(m_mutex);
    return m_state;
}
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::getStatus() const {
    Lock lock(m_mutex);
    return m_status;
}
uint32_t ZqIpclibLinkHandshakeUdsPosix::getVersion() const {
    Lock lock(m_mutex);
    return m_version;
}
// Filled on the connecting side only, from the server version in the reply.
uint32_t ZqIpclibLinkHandshakeUdsPosix::getPeerVersion() const {
    Lock lock(m_mutex);
    return m_peerVersion;
}
uint64_t ZqIpclibLinkHandshakeUdsPosix::getPeerLinkId() const {
    Lock lock(m_mutex);
    return m_peerLinkId;
}
uint32_t ZqIpclibLinkHandshakeUdsPosix::getPeerLinkFlags() const {
    Lock lock(m_mutex);
    return m_peerLinkFlags;
}
uint64_t ZqIpclibLinkHandshakeUdsPosix::getPeerStreamId() const {
    Lock lock(m_mutex);
    return m_peerStreamId;
}
uint32_t ZqIpclibLinkHandshakeUdsPosix::getPeerStreamFlags() const {
    Lock lock(m_mutex);
    return m_peerStreamFlags;
}
// Filled on the accepting side only, and only when the request announces a name.
sarvik::PlatformString ZqIpclibLinkHandshakeUdsPosix::getPeerName() const {
    Lock lock(m_mutex);
    return m_peerName;
}
std::shared_ptr<ZqIpclibLink> ZqIpclibLinkHandshakeUdsPosix::getLink() const {
    Lock lock(m_mutex);
    return m_link;
}
std::shared_ptr<ZqIpclibStream> ZqIpclibLinkHandshakeUdsPosix::getStream() const {
    Lock lock(m_mutex);
    return m_stream;
}
void ZqIpclibLinkHandshakeUdsPosix::setLink(std::shared_ptr<ZqIpclibLink> link) {
    Lock lock(m_mutex);
    m_link = std::move(link);
}
void ZqIpclibLinkHandshakeUdsPosix::setStream(std::shared_ptr<ZqIpclibStream> stream) {
    Lock lock(m_mutex);
    m_stream = std::move(stream);
}

ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::listenHandshakeMsg() {
    return startDirection(true);
}

// On the accepting side this status travels in the reply. The inner scope releases the mutex
// before startDirection locks it again; holding it across the call would deadlock.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::sendHandshakeMsg(ZqIpcStatusCode status) {
    {
        Lock lock(m_mutex);
        m_status = status;
    }
    return startDirection(false);
}

// Creates and starts the wait task for one direction; the transfer itself happens later in
// onReadable or onWritable. Success therefore means only that the wait was started.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::startDirection(bool reading) {
    Lock lock(m_mutex);
    // The executor is held weakly, so a handshake does not keep it alive, and once it is gone no
    // direction can start.
    auto executor = m_executor.lock();
    if (!executor || m_state == ZqIpclibHandshakeState::Shutdown) {
        return ZqIpcStatusCode::InvalidState;
    }
    // The tasks are members of this object, so a strong pointer in their handlers would form a
    // cycle and keep the handshake alive.
    auto weakSelf = weak_from_this();
    if (reading) {
        m_readTask = makeSocketWaitTask(executor, m_socket, SocketEvent::Readable, [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->onReadable();
            }
        });
        m_readTask.Start();
    } else {
        m_writeTask = makeSocketWaitTask(executor, m_socket, SocketEvent::Writable, [weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->onWritable();
            }
        });
        m_writeTask.Start();
    }
    return ZqIpcStatusCode::Success;
}

// An incomplete read also counts as success, because recv has restarted the wait by then. Anything
// else ends the handshake.
void ZqIpclibLinkHandshakeUdsPosix::onReadable() {
    Lock lock(m_mutex);
    if (recv(lock) != ZqIpcStatusCode::Success) {
        abort(lock);
    }
}

void ZqIpclibLinkHandshakeUdsPosix::onWritable() {
    Lock lock(m_mutex);
    if (performDeferredSend(lock) != ZqIpcStatusCode::Success) {
        abort(lock);
    }
}

// Shuts down first and then reports, so the owner sees the final state. Moving the callback out
// makes it run at most once. The mutex is held on entry and again on return.
void ZqIpclibLinkHandshakeUdsPosix::abort(Lock& lock) {
    completeHandshake(lock);
    auto onAbort = std::move(m_onAbort);
    m_onAbort = nullptr;
    lock.unlock();
    if (onAbort) {
        onAbort(shared_from_this());
    }
    lock.lock();
}

// Performs one read pass and is called again until the current buffer is full. The accepting side
// goes through two stages, the fixed block and then the name, and its state stays Ready during
// both.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::recv(Lock& lock) {
    // The connecting side accepts data only after its request has gone out completely. A quick
    // reply cannot arrive too early, because performDeferredSend keeps the mutex from the last
    // send until DidSend is set.
    const auto required = m_acceptingSide ? ZqIpclibHandshakeState::Ready : ZqIpclibHandshakeState::DidSend;
    if (m_state != required) {
        return ZqIpcStatusCode::Unexpected;
    }
    if (!m_recvBuffer) {
        m_recvBuffer = std::make_unique<ZqIpclibLinkBufferUdsPosix>(ZqIpclibHandshakeBlock::WireSize);
    }
    ssize_t received = 0;
    do {
        // The request is limited to the free space of a buffer sized for the current stage, so
        // bytes that follow the handshake stay in the socket. MSG_DONTWAIT keeps an executor
        // thread from blocking, whatever mode the socket is in.
        received = ::recv(m_socket.get(), m_recvBuffer->getRemainingBufferPtr(), m_recvBuffer->getRemainingBufferSize(),
                          MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && wouldBlock(errno)) {
        m_readTask.Start();
        return ZqIpcStatusCode::Success;
    }
    if (received <= 0) {
        // errno is copied before the trace can change it. A result of 0 means the peer closed the
        // connection before the message was complete, and it sets no errno.
        const int error = received < 0 ? errno : 0;
        ZQIPC_TRACE(Lib, "- state: {}, recv len: {}, errno: {}", m_state, received, error);
        return received == 0 ? ZqIpcStatusCode::Abort : posixStatusToIpcStatus(static_cast<unsigned int>(error));
    }
    m_recvBuffer->addDataSize(static_cast<uint32_t>(received));
    // A short read keeps its bytes: if 10 arrive first, the next pass writes from offset 10 and
    // asks only for the rest.
    if (m_recvBuffer->getRemainingBufferSize() != 0) {
        m_readTask.Start();
        return ZqIpcStatusCode::Success;
    }

    uint32_t nameLength = 0;
    const ZqIpcStatusCode parsed = parseRecvBlock(nameLength);
    if (parsed != ZqIpcStatusCode::Success) {
        return parsed;
    }
    if (m_acceptingSide && !m_nameStage && nameLength > 0) {
        // The name buffer is allocated from what the peer announced: keep it small.
        if (nameLength > MaxNameLength) {
            ZQIPC_TRACE(Lib, "- ep: {}, peer announced a stream name of {} bytes", m_endpoint, nameLength);
            return ZqIpcStatusCode::ProtocolError;
        }
        // The second stage gets a buffer of exactly the announced length. For the name "abc" that
        // is 4 bytes, terminating zero included. On the next pass m_nameStage skips this branch
        // and the request counts as complete.
        m_nameStage = true;
        m_recvBuffer = std::make_unique<ZqIpclibLinkBufferUdsPosix>(nameLength);
        m_readTask.Start();
        return ZqIpcStatusCode::Success;
    }

    m_state = m_acceptingSide ? ZqIpclibHandshakeState::DidReceive : ZqIpclibHandshakeState::DidRComplete;
    // Keeps the handshake alive through the callbacks, which may drop the owner's reference.
    auto self = shared_from_this();
    if (m_onRecvPeerInfo) {
        ZQIPC_TRACE(Lib, "- ep: {}, socket: {}, state: {}, will trigger onRecvPeerInfo", m_endpoint, m_socket.get(),
                    m_state);
        auto onRecvPeerInfo = m_onRecvPeerInfo;
        // The callbacks read the results through getters that lock this mutex. The connector also
        // calls into the handshake while holding its own mutex, so calling it with this one held
        // would lock the two in opposite orders.
        lock.unlock();
        onRecvPeerInfo(self);
        lock.lock();
    }
    // The state is checked again because the mutex was free during the callback and the handshake
    // may have been shut down meanwhile. The accepting side does not complete here, since its
    // reply is still to be sent.
    if (!m_acceptingSide && m_state == ZqIpclibHandshakeState::DidRComplete && m_onComplete) {
        completeHandshake(lock);
        auto onComplete = std::move(m_onComplete);
        m_onComplete = nullptr;
        lock.unlock();
        onComplete(self);
        lock.lock();
    }
    return ZqIpcStatusCode::Success;
}

// Takes either the name or the fixed block from a full buffer. nameLength is set only for a
// request, so the caller's 0 stands for a reply and for the name stage.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::parseRecvBlock(uint32_t& nameLength) {
    if (m_nameStage) {
        const auto* bytes = reinterpret_cast<const char*>(m_recvBuffer->getRemainingDataPtr());
        const std::size_t size = m_recvBuffer->getRemainingDataSize();
        // The name ends at the first zero byte or at the end of the buffer, so a peer that leaves
        // out the terminator cannot cause a read past it.
        m_peerName = sarvik::PlatformString(std::string_view(bytes, strnlen(bytes, size)));
        return ZqIpcStatusCode::Success;
    }
    if (m_recvBuffer->getCapacity() != ZqIpclibHandshakeBlock::WireSize) {
        return ZqIpcStatusCode::Unexpected;
    }
    const auto block = ZqIpclibHandshakeBlock::decode(m_recvBuffer->getRemainingDataPtr());
    m_peerLinkId = block.linkId;
    m_peerLinkFlags = block.linkFlags;
    m_peerStreamId = block.streamId;
    m_peerStreamFlags = block.streamFlags;
    if (m_acceptingSide) {
        // The client's version is stored as this side's own and goes back unchanged in the reply's
        // clientVersion.
        m_version = block.clientVersion;
        nameLength = block.nameLength;
    } else {
        m_peerVersion = block.serverVersion;
        // Replaces the status set by sendHandshakeMsg, so getStatus reports the server's answer
        // from now on.
        m_status = static_cast<ZqIpcStatusCode>(block.status);
    }
    return ZqIpcStatusCode::Success;
}

// Builds the whole message in one buffer, so that it can be sent in pieces. It fails if link or
// stream is missing, or if a connecting stream has no name.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::createHandshakeMsgBlock() {
    if (!m_link || !m_stream) {
        return ZqIpcStatusCode::Unexpected;
    }
    const sarvik::PlatformString name = m_acceptingSide ? sarvik::PlatformString() : m_stream->getName();
    if (!m_acceptingSide && name.empty()) {
        return ZqIpcStatusCode::Unexpected;
    }
    // Only a request carries a name. A name of 3 bytes adds 4 to the block size, and nameLength
    // announces the same 4.
    const std::size_t size = ZqIpclibHandshakeBlock::WireSize + (m_acceptingSide ? 0 : name.size() + 1);
    m_sendBuffer = std::make_unique<ZqIpclibLinkBufferUdsPosix>(static_cast<uint32_t>(size));

    ZqIpclibHandshakeBlock block;
    block.serverVersion = ZqIpclibHandshakeBlock::ProtocolVersion;
    block.clientVersion = m_version;
    block.linkId = m_link->getId();
    block.linkFlags = m_link->getFlags().Value();
    block.streamId = m_stream->getId();
    block.streamFlags = m_stream->getFlags().Value();
    if (m_acceptingSide) {
        block.status = static_cast<uint32_t>(m_status);
    } else {
        block.nameLength = static_cast<uint32_t>(name.size() + 1);
    }
    uint8_t* out = m_sendBuffer->getRemainingBufferPtr();
    block.encode(out);
    if (!m_acceptingSide) {
        // Only the characters are copied. The terminator is already there, because the new buffer
        // starts out filled with zeros.
        std::memcpy(out + ZqIpclibHandshakeBlock::WireSize, name.data(), name.size());
    }
    m_sendBuffer->addDataSize(static_cast<uint32_t>(size));
    return ZqIpcStatusCode::Success;
}

// Sends as much as the socket takes and restarts the wait for the rest. The accepting side must
// have read the full request first; in any other state the send fails and onWritable aborts the
// handshake.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::performDeferredSend(Lock& lock) {
    const auto required = m_acceptingSide ? ZqIpclibHandshakeState::DidReceive : ZqIpclibHandshakeState::Ready;
    if (m_state != required) {
        return ZqIpcStatusCode::Unexpected;
    }
    // Built on the first pass only. Later passes continue with the same buffer, since building it
    // again would send the start of the message twice.
    if (!m_sendBuffer) {
        const ZqIpcStatusCode built = createHandshakeMsgBlock();
        if (built != ZqIpcStatusCode::Success) {
            return built;
        }
    }
    ssize_t sent = 0;
    do {
        sent = platform::socket::sendNoSignal(m_socket.get(), m_sendBuffer->getRemainingDataPtr(),
                                              m_sendBuffer->getRemainingDataSize(), MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && wouldBlock(errno)) {
        m_writeTask.Start();
        return ZqIpcStatusCode::Success;
    }
    if (sent <= 0) {
        const int error = sent < 0 ? errno : 0;
        ZQIPC_TRACE(Lib, "- state: {}, len: {} errno: {}", m_state, sent, error);
        return sent == 0 ? ZqIpcStatusCode::Abort : posixStatusToIpcStatus(static_cast<unsigned int>(error));
    }
    // If 30 of 40 bytes were sent, 10 remain and the next pass starts at offset 30.
    m_sendBuffer->processDataSize(static_cast<uint32_t>(sent));
    if (m_sendBuffer->getRemainingDataSize() != 0) {
        m_writeTask.Start();
        return ZqIpcStatusCode::Success;
    }

    // The reply is the accepting side's last step, so it can complete now. The connecting side
    // still has to read the answer and completes in recv.
    m_state = m_acceptingSide ? ZqIpclibHandshakeState::DidRComplete : ZqIpclibHandshakeState::DidSend;
    if (m_acceptingSide && m_onComplete) {
        ZQIPC_TRACE(Lib, "- ep: {}, socket: {}, state: {}, will trigger onComplete", m_endpoint, m_socket.get(),
                    m_state);
        completeHandshake(lock);
        auto onComplete = std::move(m_onComplete);
        m_onComplete = nullptr;
        lock.unlock();
        onComplete(shared_from_this());
        lock.lock();
    }
    return ZqIpcStatusCode::Success;
}

// Ends the handshake once; a repeated call returns at the first check. The mutex is released for a
// while inside, so callers must not rely on state they read before the call.
void ZqIpclibLinkHandshakeUdsPosix::completeHandshake(Lock& lock) {
    if (m_state == ZqIpclibHandshakeState::Shutdown) {
        return;
    }
    // Set before the mutex is released, so startDirection refuses to create new tasks in the
    // meantime.
    m_state = ZqIpclibHandshakeState::Shutdown;
    m_writeTask.Stop();
    m_readTask.Stop();
    // Moving the tasks into locals lets Reset run without the mutex, so a handler waiting for the
    // mutex can proceed while the tasks are released.
    auto writeTask = std::move(m_writeTask);
    auto readTask = std::move(m_readTask);
    lock.unlock();
    writeTask.Reset();
    readTask.Reset();
    lock.lock();
}

// Asks the socket, not the handshake message, so it works before any block has arrived. pid is
// left unchanged on failure.
ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::getPeerPid(unsigned int& pid) {
    std::error_code ec;
    const auto credentials = platform::process::socketPeer(m_socket.get(), ec);
    if (ec) {
        return ZqIpcStatusCode::Unexpected;
    }
    pid = credentials.pid;
    return ZqIpcStatusCode::Success;
}

ZqIpcStatusCode ZqIpclibLinkHandshakeUdsPosix::getPeerAuthInfo(unsigned int& pid, sarvik::PlatformString& userName) {
    // The user comes from the credentials the kernel captured at connect: a process id looked
    // up now may already name another process.
    std::error_code ec;
    const auto credentials = platform::process::socketPeer(m_socket.get(), ec);
    if (ec) {
        return ZqIpcStatusCode::Unexpected;
    }
    // A user id without an account ends as Unexpected. Both outputs are written only after this
    // lookup, so a failure leaves them unchanged.
    const auto user = platform::users::userById(credentials.uid);
    if (!user) {
        return ZqIpcStatusCode::Unexpected;
    }
    pid = credentials.pid;
    userName = sarvik::PlatformString(user->name);
    return ZqIpcStatusCode::Success;
}

}  // namespace sarvik::ipc
