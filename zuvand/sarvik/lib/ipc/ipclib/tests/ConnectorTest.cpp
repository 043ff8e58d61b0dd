// The connecting side against raw servers that misbehave: no reply, a closed connection, a
// refusing status, an Open that is never answered, and a reply that comes too late.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkConnectorUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "testing/Gate.h"
#include "testing/TestName.h"

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

constexpr uint64_t kServerLinkId = 0x4C000000000000F1ull;
constexpr uint64_t kServerStreamId = 0x53000000000000F1ull;

// Serves the test endpoint's socket by hand: accepts one connection, reads the client's block
// and name, then does what the test asks.
class RawServer {
public:
    using Script = std::function<void(RawSocket& client, const ZqIpclibHandshakeBlock& block)>;

    // Binds and listens before the thread starts, so a connect made as soon as the constructor
    // returns finds the socket; accepting, the handshake read and the script run on the thread.
    RawServer(const SocketRootFolder& folder, Script script) {
        const auto options = folder.options();
        ::mkdir(options.endpointDirectory(kPeerEndpoint).c_str(), 0755);
        m_listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = options.socketPath(kPeerEndpoint);
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listening, 4), 0);
        m_thread = std::thread([this, script = std::move(script)] {
            RawSocket client(::accept(m_listening, nullptr, nullptr));
            const auto bytes = client.readExactly(ZqIpclibHandshakeBlock::WireSize);
            // A client that leaves before sending a whole block ends the thread here: the script
            // does not run and done stays false.
            if (bytes.size() != ZqIpclibHandshakeBlock::WireSize)
                return;
            const auto block = ZqIpclibHandshakeBlock::decode(bytes.data());
            // Takes the name off the socket, so that the script's first read starts at the first
            // frame after the handshake.
            client.readExactly(block.nameLength);
            script(client, block);
            // Set after the script has returned, so a test that sees true may read what the script
            // stored in the test's locals.
            done = true;
        });
    }

    // Waits for the script, which uses the test's locals by reference, so those must be declared
    // before the server. The thread stays in accept until a client connects, so a test must make
    // one connection.
    ~RawServer() {
        m_thread.join();
        ::close(m_listening);
    }

    // Sends the block with no name after it. Status 0 lets the client's connect succeed, while 5
    // makes it fail with InvalidParam.
    static void reply(RawSocket& client, const ZqIpclibHandshakeBlock& received, uint32_t status) {
        ZqIpclibHandshakeBlock block;
        block.status = status;
        block.linkId = kServerLinkId;
        block.linkFlags = 0x4000;
        block.streamId = kServerStreamId;
        // Returns only the upper half of the client's flags: 0x00030021 would go back as
        // 0x00030000.
        block.streamFlags = received.streamFlags & 0xFFFF0000u;
        block.clientVersion = received.clientVersion;
        block.serverVersion = 1;
        uint8_t wire[ZqIpclibHandshakeBlock::WireSize];
        block.encode(wire);
        // The client may be gone already (a late reply): a failed write is not this test's business.
        ::send(client.fd(), wire, sizeof(wire), MSG_NOSIGNAL);
    }

    std::atomic<bool> done{false};

private:
    int m_listening = -1;
    std::thread m_thread;
};

class Connector : public ::testing::Test {
protected:
    void SetUp() override {
        m_lib = ZqIpclib::makeZqIpclib(m_folder.options());
        ASSERT_EQ(m_lib->init({}), ZqIpcStatusCode::Success);
    }
    void TearDown() override { (void)m_lib->uninit(); }

    // The flags 0x21 let streams to the endpoint share a link, so a second connect in a test sends
    // an Open over the first one's connection; RawServer accepts only one.
    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> connect(const std::string& name) {
        return m_lib->connect(kPeerEndpoint, name, sarvik::Flags<ZqIpclibStreamFlag>(0x21),
                              m_receivers.emplace_back().callback(), 0, nullptr);
    }

    // A list keeps each receiver at its address while connect adds more, and being declared before
    // the library it is destroyed after it.
    std::list<RecordingReceiver> m_receivers;
    SocketRootFolder m_folder;
    std::shared_ptr<ZqIpclib> m_lib;
};

TEST_F(Connector, ServerThatNeverRepliesTimesOutAndALateReplyReachesNothing) {
    std::atomic<bool> clientGaveUp{false};
    RawServer server(m_folder, [&](RawSocket& client, const ZqIpclibHandshakeBlock& block) {
        Eventually([&] { return clientGaveUp.load(); }, std::chrono::seconds(20));
        RawServer::reply(client, block, 0);  // after the connector was released
        client.waitForEof(std::chrono::seconds(2));
    });
    const auto started = std::chrono::steady_clock::now();
    auto stream = connect("late");
    // Set before the assertions, because a failed ASSERT returns from the test and the server's
    // destructor would then wait until the script's own 20 seconds ran out.
    clientGaveUp = true;
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), ZqIpcStatusCode::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, ZqIpclibLinkConnectorUdsPosix::HandshakeTimeout);
    // The script must be over before the links are counted, otherwise the count could be taken
    // before the late reply went out.
    EXPECT_TRUE(Eventually([&] { return server.done.load(); }));
    EXPECT_TRUE(Eventually([&] { return m_lib->getLinkCount() == 0; }));
}

// The server has read the block and the name by then, so the connection ends just where the reply
// is due, and the result is Unexpected instead of Timeout.
TEST_F(Connector, ServerThatClosesBeforeReplyingIsUnexpected) {
    RawServer server(m_folder, [](RawSocket& client, const ZqIpclibHandshakeBlock&) { client.close(); });
    auto stream = connect("closed");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), ZqIpcStatusCode::Unexpected);
}

TEST_F(Connector, RefusingStatusOfTheReplyIsTheResult) {
    RawServer server(m_folder, [](RawSocket& client, const ZqIpclibHandshakeBlock& block) {
        EXPECT_EQ(block.clientVersion, 1u);
        // 0x8021 is the 0x21 given to connect with 0x8000 added; the mask leaves the upper half
        // unchecked.
        EXPECT_EQ(block.linkFlags & 0xFFFFu, 0x8021u);
        EXPECT_EQ(block.streamId >> 56, 0x53u);
        EXPECT_EQ(block.nameLength, 8u);  // "refused" and its NUL
        RawServer::reply(client, block, 5);
        client.waitForEof(std::chrono::seconds(2));
    });
    auto stream = connect("refused");
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), ZqIpcStatusCode::InvalidParam);
}

TEST_F(Connector, OpenThatIsNeverAnsweredTimesOut) {
    std::atomic<bool> clientDone{false};
    RawServer server(m_folder, [&](RawSocket& client, const ZqIpclibHandshakeBlock& block) {
        RawServer::reply(client, block, 0);
        // Reads the Open of the second stream and never answers it.
        const auto open = client.readExactly(ZqIpclibMsgHeader::WireSize);
        if (open.size() == ZqIpclibMsgHeader::WireSize) {
            EXPECT_EQ(ZqIpclibMsgHeader::decode(open.data()).type, static_cast<uint32_t>(ZqIpclibMsgType::Open));
        }
        // Keeps the script from returning while the client waits, so that silence, not a lost
        // connection, is what the second connect meets.
        Eventually([&] { return clientDone.load(); }, std::chrono::seconds(20));
    });
    auto first = connect("first");
    ASSERT_TRUE(first) << fmt::format("{}", first.error());
    auto second = connect("second");
    clientDone = true;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ZqIpcStatusCode::Timeout);
    EXPECT_EQ(m_lib->getLinkCount(), 1u);
}

// A stream closed before completeConnect has no dispatch to take the peer's answer: its close
// completes at once (the peer still gets the Close). Once receiving, it waits for the answer.
struct CloseCase {
    const char* name;
    bool completeConnectFirst;
    ZqIpclibStreamState stateAfterClose;

    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class ConnectorClose : public Connector, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ConnectorClose, CloseSendsTheCloseAndEndsAsTheDispatchAllows) {
    const CloseCase& c = GetParam();
    std::atomic<bool> clientDone{false};
    ZqIpclibMsgHeader received;
    zv::testing::Gate receivedSet;  // published by the server's thread
    RawServer server(m_folder, [&](RawSocket& client, const ZqIpclibHandshakeBlock& block) {
        RawServer::reply(client, block, 0);
        const auto bytes = client.readExactly(ZqIpclibMsgHeader::WireSize);
        if (bytes.size() == ZqIpclibMsgHeader::WireSize)
            received = ZqIpclibMsgHeader::decode(bytes.data());
        // Opened after a short read too, so that the test goes on at once and judges the header's
        // initial values instead of waiting for a gate that stays shut.
        receivedSet.Open();
        // The Close is left unanswered while the test reads the state; a stream that completed its
        // connect is therefore still Closing, although its close has already returned Success.
        Eventually([&] { return clientDone.load(); });
    });
    auto stream = connect("closing");
    ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
    if (c.completeConnectFirst) {
        ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    }
    EXPECT_EQ((*stream)->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    EXPECT_EQ((*stream)->getState(), c.stateAfterClose);
    ASSERT_TRUE(receivedSet.WaitOpen());
    EXPECT_EQ(received.type, static_cast<uint32_t>(ZqIpclibMsgType::Close));
    EXPECT_EQ(received.srcStreamId, (*stream)->getId());
    EXPECT_EQ(received.destStreamId, kServerStreamId);
    clientDone = true;
}

// gtest accepts only letters, digits and underscores in a case's name, so the names with spaces go
// through TestName.
INSTANTIATE_TEST_SUITE_P(Moments, ConnectorClose,
                         ::testing::Values(CloseCase{"before complete connect", false,
                                                     ZqIpclibStreamState::StreamStateClosed},
                                           CloseCase{"after complete connect", true, ZqIpclibStreamState::Closing}),
                         [](const auto& info) { return zv::testing::TestName(info.param.name); });

// An OpenAck that accepts a stream whose opener gave up waiting is answered with a Shutdown of
// the accepted stream, so the peer does not keep it open until the link ends.
TEST_F(Connector, AcceptanceAfterTheOpenerGaveUpIsAnsweredWithAShutdown) {
    // The fixture's library got its options in SetUp, so a shorter wait for the OpenAck needs a
    // library of its own.
    auto options = m_folder.options();
    options.openAckTimeout = std::chrono::milliseconds(200);
    auto lib = ZqIpclib::makeZqIpclib(options);
    ASSERT_EQ(lib->init({}), ZqIpcStatusCode::Success);
    // Comes to 0x53000000000000F8, distinct from the first stream's id, so the Shutdown's
    // destination shows which stream it ends.
    constexpr uint64_t kAcceptedLate = kServerStreamId + 7;
    std::atomic<bool> clientGaveUp{false};
    ZqIpclibMsgHeader open;
    ZqIpclibMsgHeader answer;
    RawServer server(m_folder, [&](RawSocket& client, const ZqIpclibHandshakeBlock& block) {
        RawServer::reply(client, block, 0);
        const auto openBytes = client.readExactly(ZqIpclibMsgHeader::WireSize);
        if (openBytes.size() != ZqIpclibMsgHeader::WireSize)
            return;
        open = ZqIpclibMsgHeader::decode(openBytes.data());
        // Clears the Open's payload, so that the next header read starts at the client's answer
        // and not inside this frame.
        client.readExactly(open.size);
        // The acceptance must not go out before the second connect has returned, or it would be an
        // ordinary success.
        Eventually([&] { return clientGaveUp.load(); }, std::chrono::seconds(20));
        ZqIpclibMsgHeader ack;
        ack.type = static_cast<uint32_t>(ZqIpclibMsgType::OpenAck);
        ack.srcStreamId = kAcceptedLate;
        ack.destStreamId = open.srcStreamId;
        client.writeAll(frame(ack));
        const auto answerBytes = client.readExactly(ZqIpclibMsgHeader::WireSize);
        if (answerBytes.size() == ZqIpclibMsgHeader::WireSize)
            answer = ZqIpclibMsgHeader::decode(answerBytes.data());
    });
    RecordingReceiver firstReceiver;
    RecordingReceiver secondReceiver;
    auto first = lib->connect(kPeerEndpoint, "first", sarvik::Flags<ZqIpclibStreamFlag>(0x21), firstReceiver.callback(),
                              0, nullptr);
    ASSERT_TRUE(first) << fmt::format("{}", first.error());
    auto second = lib->connect(kPeerEndpoint, "second", sarvik::Flags<ZqIpclibStreamFlag>(0x21),
                               secondReceiver.callback(), 0, nullptr);
    clientGaveUp = true;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ZqIpcStatusCode::Timeout);
    // The script writes open and answer without a lock; seeing done is what makes them readable
    // here.
    ASSERT_TRUE(Eventually([&] { return server.done.load(); }));
    EXPECT_EQ(open.type, static_cast<uint32_t>(ZqIpclibMsgType::Open));
    EXPECT_EQ(answer.type, static_cast<uint32_t>(ZqIpclibMsgType::Shutdown));
    // The ids of the late OpenAck come back swapped: from the opener's stream to the one the peer
    // accepted.
    EXPECT_EQ(answer.srcStreamId, open.srcStreamId);
    EXPECT_EQ(answer.destStreamId, kAcceptedLate);
    EXPECT_EQ(answer.size, 0u);
    (void)lib->uninit();
}

}  // namespace
}  // namespace sarvik::ipc
