// connect and listen between two processes over a real endpoint socket in a temporary folder.
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/PeerProcess.h"
#include "testing/ChildProcess.h"
#include "testing/Gate.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

// Both carry 0x20. With 0x01 streams to one endpoint share a link, with 0x02 a stream gets a link
// of its own, as the link counts in the tests show.
constexpr uint32_t kShared = 0x21;
constexpr uint32_t kDedicated = 0x22;

// This process is the connecting side; the serving side is a child process that startPeer launches
// on the same socket root. A test that skips startPeer finds no endpoint socket.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        m_lib = ZqIpclib::makeZqIpclib(m_folder.options());
        ASSERT_EQ(m_lib->init(sarvik::Flags<ZqIpclibFlag>(2)), ZqIpcStatusCode::Success);
    }

    void TearDown() override {
        (void)m_lib->uninit();
        // Dropped after uninit, so the library shuts down while the peer is still held.
        m_peer.reset();
    }

    void startPeer(const std::string& mode) {
        m_peer = std::make_unique<PeerProcess>(mode, m_folder.socketRoot());
        // Waits for the peer's first line, so that no connect is tried before the peer has
        // announced itself.
        ASSERT_EQ(m_peer->readLine(), "ready");
    }

    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> connect(const std::string& name,
                                                                               RecordingReceiver& receiver,
                                                                               uint32_t flags = kShared) {
        return m_lib->connect(kPeerEndpoint, name, sarvik::Flags<ZqIpclibStreamFlag>(flags), receiver.callback(), 0,
                              nullptr);
    }

    // The stream gets only a pointer and may send after this returns, so the completion callback
    // shares ownership of the text to keep its bytes alive.
    static void send(const std::shared_ptr<ZqIpclibStream>& stream, const std::string& text) {
        auto owned = std::make_shared<std::string>(text);
        ASSERT_TRUE(stream->send({}, owned->size(), reinterpret_cast<const uint8_t*>(owned->data()),
                                 [owned](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}));
    }

    // Receivers outlive the library, whose uninit may still deliver the end of a stream.
    RecordingReceiver& newReceiver() { return m_receivers.emplace_back(); }

    // A list, because the references returned by newReceiver must stay valid as later receivers
    // are added.
    std::list<RecordingReceiver> m_receivers;
    SocketRootFolder m_folder;
    std::shared_ptr<ZqIpclib> m_lib;
    std::unique_ptr<PeerProcess> m_peer;
};

TEST_F(EndToEnd, ConnectsSendsBothWaysAndClosesGracefully) {
    startPeer("serve");
    RecordingReceiver& receiver = newReceiver();
    auto stream = connect("alpha", receiver);
    ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
    EXPECT_EQ(m_peer->readLine(), "accepted alpha user root");
    EXPECT_EQ((*stream)->getPeerProcessId(), static_cast<uint32_t>(m_peer->pid()));
    ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    // A stream's connect is completed once; a second call is refused and leaves the stream usable
    // for the sends below.
    EXPECT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::InvalidState);

    for (int i = 0; i < 100; ++i)
        send(*stream, "message " + std::to_string(i));
    // Every echo is in before the close starts, so the messages compared below do not depend on
    // what close does with data still under way.
    ASSERT_TRUE(receiver.waitForMessages(100));
    ASSERT_EQ((*stream)->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(receiver.waitForEnd());
    const auto echoed = receiver.messages();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(echoed[i], "message " + std::to_string(i));
    EXPECT_EQ(receiver.endCount(), 1);
    EXPECT_FALSE(receiver.dataAfterEnd());
    // The link goes with its last stream, but perhaps a little after the receiver saw the end,
    // hence the polling.
    EXPECT_TRUE(Eventually([&] { return m_lib->getLinkCount() == 0; }));
}

TEST_F(EndToEnd, SecondStreamOpensOverTheSharedLink) {
    startPeer("serve");
    RecordingReceiver& first = newReceiver();
    RecordingReceiver& second = newReceiver();
    auto alpha = connect("alpha", first);
    ASSERT_TRUE(alpha);
    auto beta = connect("beta", second);
    ASSERT_TRUE(beta) << fmt::format("{}", beta.error());
    // The first connect made the link and the second opened its stream on it. The connects ran one
    // after the other, so the peer's lines come in the same order.
    EXPECT_EQ(m_lib->getLinkCount(), 1u);
    EXPECT_EQ(m_peer->readLine(), "accepted alpha user root");
    EXPECT_EQ(m_peer->readLine(), "accepted beta user root");
    EXPECT_EQ((*alpha)->completeConnect(), ZqIpcStatusCode::Success);
    EXPECT_EQ((*beta)->completeConnect(), ZqIpcStatusCode::Success);
    send(*alpha, "to alpha");
    send(*beta, "to beta");
    ASSERT_TRUE(first.waitForMessages(1));
    ASSERT_TRUE(second.waitForMessages(1));
    EXPECT_EQ(first.messages(), std::vector<std::string>{"to alpha"});
    EXPECT_EQ(second.messages(), std::vector<std::string>{"to beta"});
}

TEST_F(EndToEnd, DedicatedStreamsGetLinksOfTheirOwn) {
    startPeer("serve");
    RecordingReceiver& first = newReceiver();
    RecordingReceiver& second = newReceiver();
    // Same endpoint and same name as the line above: the flag alone accounts for the second link.
    auto one = connect("alpha", first, kDedicated);
    auto two = connect("alpha", second, kDedicated);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(m_lib->getLinkCount(), 2u);
}

TEST_F(EndToEnd, RefusalsReachTheConnectingSide) {
    startPeer("serve-reject");
    RecordingReceiver& refused = newReceiver();
    auto first = connect("gamma", refused);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), ZqIpcStatusCode::AccessDenied);  // refused in the handshake reply

    RecordingReceiver& accepted = newReceiver();
    // This link stays up, so the next connect is sent over it as an Open and meets the other path
    // of refusal.
    auto alpha = connect("alpha", accepted);
    ASSERT_TRUE(alpha);
    auto overLink = connect("delta", refused);
    ASSERT_FALSE(overLink);
    EXPECT_EQ(overLink.error(), ZqIpcStatusCode::AccessDenied);  // refused in an OpenAck
    // The one link is alpha's: the refused handshake left none behind, and the refused Open did
    // not take this one down.
    EXPECT_EQ(m_lib->getLinkCount(), 1u);
}

TEST_F(EndToEnd, PeerVanishingEndsTheStream) {
    startPeer("serve");
    RecordingReceiver& receiver = newReceiver();
    auto stream = connect("alpha", receiver);
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    send(*stream, "ping");
    ASSERT_TRUE(receiver.waitForMessages(1));
    // Nothing here calls close, so the end that the receiver gets comes from the loss of the peer.
    m_peer->kill();
    ASSERT_TRUE(receiver.waitForEnd());
    EXPECT_EQ(receiver.endCount(), 1);
    EXPECT_TRUE(Eventually([&] { return m_lib->getLinkCount() == 0; }));
    // The endpoint's shared link is gone with it: a new connect finds nobody listening.
    RecordingReceiver& later = newReceiver();
    // The dead peer's socket file is still there, so the result differs from NotFound, which a
    // missing file gives.
    auto again = connect("alpha", later);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ZqIpcStatusCode::AccessDenied);  // the socket file refuses connections
}

// The stream holds the serving process from the moment it connected: a check of the peer made
// later by its process id learns that the id has passed to another process.
TEST_F(EndToEnd, StreamHoldsTheServingProcessPastTheReuseOfItsId) {
    startPeer("serve");
    RecordingReceiver& receiver = newReceiver();
    auto stream = connect("alpha", receiver);
    ASSERT_TRUE(stream);
    ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    const auto process = (*stream)->getPeerProcess();
    ASSERT_NE(process, nullptr);
    const pid_t pid = m_peer->pid();
    EXPECT_EQ(process->pid(), pid);
    EXPECT_EQ((*stream)->getPeerProcessId(), static_cast<uint32_t>(pid));
    EXPECT_TRUE(process->isRunning());

    m_peer->kill();
    ASSERT_TRUE(receiver.waitForEnd());
    EXPECT_TRUE(Eventually([&] { return (*stream)->getPeerProcess() == nullptr; }));  // the stream left its link
    // The new process takes over the freed id; where that cannot be done the test is skipped,
    // since the check below would prove nothing.
    const auto successor = zv::testing::ChildProcess::StartAtPid(pid, "/bin/sleep", {"sleep", "30"});
    if (!successor) {
        GTEST_SKIP() << "could not start a process under the reused id";
    }
    // A live process has this id now, so a check by number alone would say running; false shows
    // that the handle stands for the first process.
    EXPECT_FALSE(process->isRunning());
}

TEST_F(EndToEnd, ReceivedMessagesLeadToTheirStreamTheEndIncluded) {
    startPeer("serve");
    std::mutex mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> carried;
    zv::testing::Gate ended;
    auto stream = m_lib->connect(
        kPeerEndpoint, "alpha", sarvik::Flags<ZqIpclibStreamFlag>(kShared),
        [&](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
            {
                // The inner scope frees the mutex before the gate opens, so the woken test thread
                // does not have to wait for it.
                std::lock_guard lock(mutex);
                carried.push_back(msg->getStream());
            }
            if (msg->getSize() == 0) {
                // The end is already in the list when the gate opens, so the count below needs no
                // polling.
                ended.Open();
            }
        },
        0, nullptr);
    ASSERT_TRUE(stream);
    ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    send(*stream, "one");
    send(*stream, "two");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return carried.size() == 2;
    }));
    ASSERT_EQ((*stream)->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(ended.WaitOpen());
    std::lock_guard lock(mutex);
    // Two echoes and the empty message that ends the stream.
    ASSERT_EQ(carried.size(), 3u);
    for (const auto& each : carried) {
        EXPECT_EQ(each, *stream);
    }
}

TEST_F(EndToEnd, NoEndpointSocketIsNotFound) {
    RecordingReceiver& receiver = newReceiver();
    auto stream = connect("alpha", receiver);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), ZqIpcStatusCode::NotFound);
    // The failed attempt must not leave its link behind.
    EXPECT_TRUE(Eventually([&] { return m_lib->getLinkCount() == 0; }));
}

TEST_F(EndToEnd, ClosingADedicatedLinkLeavesTheSharedLinkFindable) {
    startPeer("serve");
    RecordingReceiver& shared = newReceiver();
    RecordingReceiver& dedicated = newReceiver();
    auto first = connect("alpha", shared);
    ASSERT_TRUE(first);
    auto own = connect("alpha", dedicated, kDedicated);
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)->completeConnect(), ZqIpcStatusCode::Success);
    ASSERT_EQ((*own)->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(dedicated.waitForEnd());
    ASSERT_TRUE(Eventually([&] { return m_lib->getLinkCount() == 1; }));
    RecordingReceiver& third = newReceiver();
    // If closing the dedicated link had also made the library forget the endpoint's shared link,
    // this connect would make a new one and the count would be 2.
    auto reuse = connect("alpha", third);
    ASSERT_TRUE(reuse);
    EXPECT_EQ(m_lib->getLinkCount(), 1u);  // joined the shared link instead of making another
}

}  // namespace
}  // namespace sarvik::ipc
