/*
 * Builds an accepting link on one end of a socket pair and leaves the other end to the test as a
 * raw socket. startLink() makes the link, adds its one stream and starts it; TearDown() ends it
 * from the peer's side.
 */
#include "sarvik/lib/ipc/ipclib/tests/RawPeerLink.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace sarvik::ipc::testing {

void RawPeerLink::SetUp() {
    startLink(SOCK_STREAM, platform::dispatch::makeConcurrentQueue("ipc-test"));
}

void RawPeerLink::startLink(int socketType, std::shared_ptr<platform::dispatch::Queue> queue,
                            RecordingReceiver::Callback onRecv) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, socketType, 0, fds), 0);
    m_peer = std::make_unique<RawSocket>(fds[1]);
    m_executor = sarvik::task::CreateGrandCentralDispatchExecutor(std::move(queue));
    m_link = ZqIpclibLinkUdsPosix::makeAccepting(kRawPeerEndpoint,
                                                 sarvik::Flags<ZqIpclibLinkFlag>(ZqIpclibLinkFlag::AcceptingSide),
                                                 [this](ZqIpclibLink&) { ++m_closedCalls; }, nullptr,
                                                 ZqIpclibLinkUdsPosix::DEFAULT_CHANNEL_SIZE, 1, 7, 0, "tester", {});
    ASSERT_EQ(m_link->connecting(), ZqIpcStatusCode::Success);
    sarvik::shared_fd socket(fds[0]);
    ASSERT_EQ(::fcntl(socket.get(), F_SETFL, O_NONBLOCK), 0);
    m_link->setSocket(socket);
    m_stream = ZqIpclibStream::makeAccepting(kRawPeerEndpoint, "framing", {}, 1, kRawPeerStreamId, m_executor, m_link);
    // Stream and callback are in place before the link starts, so the peer's first bytes find a
    // receiver.
    ASSERT_EQ(m_link->addStream(m_stream), ZqIpcStatusCode::Success);
    ASSERT_EQ(m_stream->accept({}, onRecv ? std::move(onRecv) : m_receiver.callback()), ZqIpcStatusCode::Success);
    unsigned int posixStatus = 0;
    ASSERT_EQ(m_link->start(m_executor, posixStatus), ZqIpcStatusCode::Success);
}

void RawPeerLink::TearDown() {
    // Null when startLink() stopped early; m_peer is made before m_link, so past this point both
    // exist.
    if (!m_link) {
        return;
    }
    // Closing the peer's end makes the link close by itself. The closed callback uses this
    // fixture, hence the wait before anything is released.
    m_peer->close();
    EXPECT_TRUE(zv::testing::Eventually([&] { return m_link->getState() == ZqIpclibLinkState::Closed; }));
    m_stream.reset();
    m_link.reset();
    m_executor.reset();
}

void RawPeerLink::waitUntilRead(uint64_t total) {
    // `total` counts all bytes since the link started, not those of the last write.
    ASSERT_TRUE(zv::testing::Eventually([&] { return m_link->getRecvBytes() >= total; }));
}

bool RawPeerLink::linkClosed() {
    return zv::testing::Eventually([&] { return m_closedCalls.load() == 1; });
}

}  // namespace sarvik::ipc::testing
