// The accepting side over the real endpoint socket: the safe bind of the socket, raw clients
// speaking the 40-byte handshake and 36-byte headers byte for byte, the limits on handshakes in
// progress and on streams, accepting at the descriptor limit, and an owner that takes its time
// to decide.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <thread>

#include <gtest/gtest.h>

#include "sarvik/base/Handles.h"
#include "sarvik/lib/ipc/ipclib/ZqIpcTrace.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibHandshakeBlock.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibLinkHandshakeUdsPosix.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibListener.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibMsg.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestPeer.h"
#include "sarvik/lib/ipc/ipclib/tests/IpcTestSupport.h"
#include "sarvik/lib/ipc/ipclib/tests/PeerProcess.h"
#include "sarvik/log/Sink.h"
#include "testing/Gate.h"
#include "testing/Settle.h"
#include "testing/UniqueFd.h"

// Every change of the process's file-creation mask made while a test runs, counted: the mask is
// process-wide, so the listener must not touch it.
std::atomic<int> g_umaskCalls{0};

extern "C" mode_t umask(mode_t mask) noexcept {
    ++g_umaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace sarvik::ipc {
namespace {

using namespace sarvik::ipc::testing;
using zv::testing::Eventually;

constexpr uint64_t kRawLinkId = 0x4C000000000000E1ull;
constexpr uint64_t kRawStreamId = 0x53000000000000E1ull;

// Accepts every incoming stream, remembers it, and echoes what it receives.
class EchoAcceptor {
public:
    void operator()(const std::shared_ptr<ZqIpclibStream>& stream) {
        std::weak_ptr<ZqIpclibStream> weak = stream;
        (void)stream->accept({}, [weak](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg> msg) {
            auto self = weak.lock();
            if (!self || msg->getSize() == 0)
                return;
            auto copy = std::make_shared<std::string>(reinterpret_cast<const char*>(msg->getBuffer()), msg->getSize());
            (void)self->send({}, copy->size(), reinterpret_cast<const uint8_t*>(copy->data()),
                             [copy](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
        });
        std::lock_guard lock(m_mutex);
        m_streams.push_back(stream);
    }

    std::vector<std::shared_ptr<ZqIpclibStream>> streams() {
        std::lock_guard lock(m_mutex);
        return m_streams;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ZqIpclibStream>> m_streams;
};

class EndpointSocket : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& lib : m_libs)
            (void)lib->uninit();
    }

    std::shared_ptr<ZqIpclib> startLibrary(ZqIpclibEndpointOptions options) {
        auto lib = ZqIpclib::makeZqIpclib(std::move(options));
        EXPECT_EQ(lib->init({}), ZqIpcStatusCode::Success);
        m_libs.push_back(lib);
        return lib;
    }

    sarvik::expected<std::shared_ptr<ZqIpclibListener>, ZqIpcStatusCode> listen(const std::shared_ptr<ZqIpclib>& lib) {
        auto listener = lib->listen(
            kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
            [this](std::shared_ptr<ZqIpclibStream> stream) { m_acceptor(stream); }, nullptr);
        if (listener) {
            EXPECT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);
        }
        return listener;
    }

    std::string endpointFolder() const { return m_folder.options().endpointDirectory(kPeerEndpoint); }
    std::string socketPath() const { return m_folder.options().socketPath(kPeerEndpoint); }

    std::unique_ptr<RawSocket> rawConnect() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return std::make_unique<RawSocket>(fd);
    }

    bool endpointAnswers() const {
        sarvik::shared_fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
        return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    static std::vector<uint8_t> handshakeBlock(const std::string& name, uint32_t nameLength) {
        ZqIpclibHandshakeBlock block;
        block.linkId = kRawLinkId;
        block.linkFlags = 0x00AB8021;
        block.streamId = kRawStreamId;
        block.streamFlags = 0x00CD0021;
        block.clientVersion = 1;
        block.serverVersion = 1;
        block.nameLength = nameLength;
        std::vector<uint8_t> bytes(ZqIpclibHandshakeBlock::WireSize + name.size() + 1, 0);
        block.encode(bytes.data());
        std::copy(name.begin(), name.end(), bytes.begin() + ZqIpclibHandshakeBlock::WireSize);
        return bytes;
    }

    SocketRootFolder m_folder;
    EchoAcceptor m_acceptor;
    std::list<std::shared_ptr<ZqIpclib>> m_libs;
};

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(EndpointSocket, RawClientSpeaksTheHandshakeAndTheFraming) {
    auto lib = startLibrary(m_folder.options());
    ASSERT_TRUE(listen(lib));
    auto raw = rawConnect();
    raw->writeAll(handshakeBlock("raw", 4));

    const auto replyBytes = raw->readExactly(ZqIpclibHandshakeBlock::WireSize);
    ASSERT_EQ(replyBytes.size(), ZqIpclibHandshakeBlock::WireSize);
    const auto reply = ZqIpclibHandshakeBlock::decode(replyBytes.data());
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.linkId >> 56, 0x4Cu);
    EXPECT_EQ(reply.linkFlags, 0x00AB4000u);  // accepting side, with the peer's upper bits
    EXPECT_EQ(reply.streamId >> 56, 0x53u);
    EXPECT_EQ(reply.streamFlags & 0xFFFF0000u, 0x00CD0000u);
    EXPECT_EQ(reply.clientVersion, 1u);
    EXPECT_EQ(reply.serverVersion, 1u);
    EXPECT_EQ(reply.nameLength, 0u);
    ASSERT_TRUE(Eventually([&] { return m_acceptor.streams().size() == 1; }));
    const auto accepted = m_acceptor.streams().front();
    EXPECT_EQ(accepted->getName(), "raw");
    EXPECT_EQ(accepted->getPeerStreamId(), kRawStreamId);
    EXPECT_EQ(accepted->getClientProcessUsername(), "root");
    EXPECT_EQ(accepted->getPeerProcessId(), static_cast<uint32_t>(::getpid()));

    raw->writeAll(frame(dataHeader(kRawStreamId, reply.streamId, 5), "hello"));
    const auto echoed = raw->readExactly(ZqIpclibMsgHeader::WireSize + 5);
    ASSERT_EQ(echoed.size(), ZqIpclibMsgHeader::WireSize + 5);
    const auto header = ZqIpclibMsgHeader::decode(echoed.data());
    EXPECT_EQ(header.type, static_cast<uint32_t>(ZqIpclibMsgType::Msg));
    EXPECT_EQ(header.srcStreamId, reply.streamId);
    EXPECT_EQ(header.destStreamId, kRawStreamId);
    EXPECT_EQ(std::string(echoed.begin() + ZqIpclibMsgHeader::WireSize, echoed.end()), "hello");

    // A second stream over the same connection: Open to the control stream, OpenAck back.
    const std::string name = "abc";
    ZqIpclibMsgHeader open;
    open.type = static_cast<uint32_t>(ZqIpclibMsgType::Open);
    open.flags = 0x00010000;
    open.srcStreamId = kRawStreamId + 1;
    open.size = 7;
    raw->writeAll(frame(open, std::string("\x03\x00\x00\x00", 4) + name));
    const auto ackBytes = raw->readExactly(ZqIpclibMsgHeader::WireSize);
    ASSERT_EQ(ackBytes.size(), ZqIpclibMsgHeader::WireSize);
    const auto ack = ZqIpclibMsgHeader::decode(ackBytes.data());
    EXPECT_EQ(ack.type, static_cast<uint32_t>(ZqIpclibMsgType::OpenAck));
    EXPECT_EQ(ack.status, 0u);
    EXPECT_EQ(ack.destStreamId, kRawStreamId + 1);
    EXPECT_EQ(ack.flags, 0x00010000u);
    ASSERT_TRUE(Eventually([&] { return m_acceptor.streams().size() == 2; }));
    EXPECT_EQ(m_acceptor.streams()[1]->getName(), name);
    EXPECT_EQ(m_acceptor.streams()[1]->getId(), ack.srcStreamId);
}

// Every stream a peer opens costs the accepting side memory and time: past the streams a link
// may hold, an Open ends the link as a malformed one does, and what was accepted on it ends too.
TEST_F(EndpointSocket, AnOpenPastTheStreamsOfALinkEndsTheLink) {
    auto options = m_folder.options();
    options.maxStreamsPerLink = 3;
    auto lib = startLibrary(options);
    ASSERT_TRUE(listen(lib));
    auto raw = rawConnect();
    raw->writeAll(handshakeBlock("first", 6));
    const auto replyBytes = raw->readExactly(ZqIpclibHandshakeBlock::WireSize);
    ASSERT_EQ(replyBytes.size(), ZqIpclibHandshakeBlock::WireSize);
    ASSERT_EQ(ZqIpclibHandshakeBlock::decode(replyBytes.data()).status, 0u);

    const auto openStream = [&](uint64_t sourceId) {
        ZqIpclibMsgHeader open;
        open.type = static_cast<uint32_t>(ZqIpclibMsgType::Open);
        open.srcStreamId = sourceId;
        open.size = 7;
        raw->writeAll(frame(open, std::string("\x03\x00\x00\x00", 4) + "abc"));
    };
    for (uint64_t next = 1; next <= 2; ++next) {
        openStream(kRawStreamId + next);
        const auto ackBytes = raw->readExactly(ZqIpclibMsgHeader::WireSize);
        ASSERT_EQ(ackBytes.size(), ZqIpclibMsgHeader::WireSize) << "open " << next;
        const auto ack = ZqIpclibMsgHeader::decode(ackBytes.data());
        EXPECT_EQ(ack.type, static_cast<uint32_t>(ZqIpclibMsgType::OpenAck));
        EXPECT_EQ(ack.status, 0u);
    }
    ASSERT_TRUE(Eventually([&] { return m_acceptor.streams().size() == 3; }));

    openStream(kRawStreamId + 3);
    EXPECT_TRUE(raw->waitForEof());  // no OpenAck, no link-stopped notice: the connection ends
    EXPECT_EQ(m_acceptor.streams().size(), 3u);
    for (const auto& stream : m_acceptor.streams()) {
        EXPECT_TRUE(Eventually([&] { return stream->getState() == ZqIpclibStreamState::StreamStateClosed; }));
    }
    EXPECT_TRUE(Eventually([&] { return lib->getLinkCount() == 0; }));
}

TEST_F(EndpointSocket, OversizedStreamNameIsRefusedWithoutAReply) {
    // Long enough that only the refusal, not the handshake's time limit, can close the connection.
    auto options = m_folder.options();
    options.handshakeTimeout = std::chrono::seconds(60);
    auto lib = startLibrary(options);
    ASSERT_TRUE(listen(lib));
    auto raw = rawConnect();
    raw->writeAll(handshakeBlock("x", ZqIpclibLinkHandshakeUdsPosix::MaxNameLength + 1));
    EXPECT_TRUE(raw->waitForEof(std::chrono::seconds(2)));  // closed at once, without a reply
    EXPECT_TRUE(m_acceptor.streams().empty());

    // A name of a length within the bound is waited for.
    auto legal = rawConnect();
    legal->writeAll(handshakeBlock("x", ZqIpclibLinkHandshakeUdsPosix::MaxNameLength));
    EXPECT_TRUE(legal->staysSilent(std::chrono::milliseconds(200)));
}

TEST_F(EndpointSocket, SilentClientIsDroppedAfterTheHandshakeTime) {
    auto options = m_folder.options();
    options.handshakeTimeout = std::chrono::milliseconds(200);
    auto lib = startLibrary(options);
    ASSERT_TRUE(listen(lib));
    const auto started = std::chrono::steady_clock::now();
    auto silent = rawConnect();
    ASSERT_TRUE(silent->waitForEof());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

TEST_F(EndpointSocket, HandshakesBeyondTheCapAreClosedAtOnce) {
    auto options = m_folder.options();
    options.maxPendingHandshakes = 2;
    auto lib = startLibrary(options);
    ASSERT_TRUE(listen(lib));
    auto first = rawConnect();
    auto second = rawConnect();
    EXPECT_TRUE(first->staysSilent(std::chrono::milliseconds(100)));
    auto third = rawConnect();
    EXPECT_TRUE(third->waitForEof(std::chrono::milliseconds(2000)));
    EXPECT_TRUE(first->staysSilent(std::chrono::milliseconds(50)));  // still waiting for its block
}

// Counts the accept failures the listener traces.
class AcceptFailureCount : public sarvik::log::Sink {
public:
    AcceptFailureCount() : Sink("accept failures") {}
    void Log(const sarvik::log::Message& message) override {
        if (message.GetTextStringView<char>().find("accept failed") != std::string_view::npos) {
            ++failures;
        }
    }
    std::atomic<int> failures{0};
};

// With no descriptor left, a connection stays in the backlog and the socket readable, so accept
// fails again at once for as long as the shortage lasts: the listener instead waits a moment
// before each try, warns once for the spell, and takes the connection once there is room.
TEST_F(EndpointSocket, AtTheDescriptorLimitAcceptTriesAgainAfterAPauseWithOneWarning) {
    using namespace std::chrono_literals;
    auto options = m_folder.options();
    options.acceptPauseAtDescriptorLimit = 200ms;
    auto lib = startLibrary(options);
    ASSERT_TRUE(listen(lib));
    WarningRecorder warnings;
    auto counter = std::make_shared<AcceptFailureCount>();
    EXPECT_EQ(ZqIpcTrace::get()->addSink(ZqIpcTraceLoggerId::Listener, counter), ZqIpcStatusCode::Success);
    EXPECT_EQ(ZqIpcTrace::get()->setLevel(ZqIpcTraceLoggerId::Listener, sarvik::log::Level::Trace),
              ZqIpcStatusCode::Success);

    // The process keeps one descriptor free, for the client's socket, and then has none.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    std::vector<zv::testing::UniqueFd> filling;
    filling.emplace_back(::dup(0));
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(filling.back().get() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        filling.emplace_back(fd);
    }
    filling.pop_back();
    auto raw = rawConnect();
    raw->writeAll(handshakeBlock("later", 6));

    ASSERT_TRUE(Eventually([&] { return counter->failures.load() >= 2; }));
    const int before = counter->failures.load();
    const auto window = zv::testing::Scaled(1s);
    zv::testing::Settle(window);
    const int during = counter->failures.load() - before;
    filling.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_LE(during, window / options.acceptPauseAtDescriptorLimit + 3) << "accept was tried again at once";

    EXPECT_EQ(raw->readExactly(ZqIpclibHandshakeBlock::WireSize).size(), ZqIpclibHandshakeBlock::WireSize)
        << "the waiting connection was not taken once there was room";
    const auto lines = warnings.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("accept failed: Too many open files; trying again every 200 ms"), std::string::npos)
        << lines.front();
    (void)ZqIpcTrace::get()->removeSink(ZqIpcTraceLoggerId::Listener, counter);
    EXPECT_EQ(ZqIpcTrace::get()->setLevel(ZqIpcTraceLoggerId::Listener, sarvik::log::Level::Info),
              ZqIpcStatusCode::Success);
}

TEST_F(EndpointSocket, PeerUserIsTheOneThatConnected) {
    auto lib = startLibrary(m_folder.options());
    ASSERT_TRUE(listen(lib));
    PeerProcess peer("drop-uid", m_folder.socketRoot());
    ASSERT_EQ(peer.readLine(), "dropped");
    ASSERT_EQ(peer.readLine(), "reply 0");
    ASSERT_EQ(m_acceptor.streams().size(), 1u);
    // The process runs as nobody by now; the connection was made as root.
    EXPECT_EQ(m_acceptor.streams().front()->getClientProcessUsername(), "root");
}

// The peer's hang-up shuts the link down while uninit closes it and its stream leaves: the link
// may report itself closed only once that shut-down is over, since uninit then releases the
// executor the shut-down still works on. The window is narrow, so the race is run many times;
// a fault shows as a hung uninit.
TEST_F(EndpointSocket, UninitRacingThePeersHangUpReturns) {
    for (int round = 0; round < 100; ++round) {
        auto lib = startLibrary(m_folder.options());
        // The last round's uninit has closed its listening socket: the endpoint is free at once.
        auto listener = listen(lib);
        ASSERT_TRUE(listener) << "round " << round << ": " << fmt::format("{}", listener.error());
        {
            PeerProcess peer("drop-uid", m_folder.socketRoot());
            ASSERT_EQ(peer.readLine(), "dropped");
            ASSERT_EQ(peer.readLine(), "reply 0");
        }
        EXPECT_EQ(lib->uninit(), ZqIpcStatusCode::Success) << "round " << round;
    }
}

TEST_F(EndpointSocket, MadeFolderGets0755AndTheSocketAllBitsWithoutTouchingTheUmask) {
    const mode_t previous = ::umask(077);
    auto lib = startLibrary(m_folder.options());
    const int callsBefore = g_umaskCalls.load();
    auto listener = listen(lib);
    ASSERT_TRUE(listener) << fmt::format("{}", listener.error());
    EXPECT_EQ(g_umaskCalls.load(), callsBefore);  // not even for a moment: other threads create files meanwhile
    EXPECT_EQ(currentUmask(), 077u);
    struct stat info {};
    ASSERT_EQ(::lstat(endpointFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    // The folder made by the first start passes the check on the next start.
    ASSERT_EQ((*listener)->close(), ZqIpcStatusCode::Success);
    EXPECT_TRUE(listen(lib));
    ::umask(previous);
}

TEST_F(EndpointSocket, RefusesASymbolicLinkInPlaceOfTheFolder) {
    const std::string elsewhere = m_folder.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), endpointFolder().c_str()), 0);
    auto lib = startLibrary(m_folder.options());
    auto listener = listen(lib);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), ZqIpcStatusCode::Unexpected);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/socket"));
}

TEST_F(EndpointSocket, RefusesAnExistingFolderWithOtherPermissions) {
    ASSERT_EQ(::mkdir(endpointFolder().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(endpointFolder().c_str(), 0700), 0);
    auto lib = startLibrary(m_folder.options());
    auto listener = listen(lib);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), ZqIpcStatusCode::Unexpected);
}

TEST_F(EndpointSocket, RefusesAGrandparentThatIsNotSticky) {
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    auto lib = startLibrary(m_folder.options());
    auto listener = listen(lib);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error(), ZqIpcStatusCode::Unexpected);
    EXPECT_FALSE(std::filesystem::exists(endpointFolder()));
}

TEST_F(EndpointSocket, KeepsTheSocketOfALiveListener) {
    auto first = startLibrary(m_folder.options());
    ASSERT_TRUE(listen(first));
    auto second = startLibrary(m_folder.options());
    auto refused = listen(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ZqIpcStatusCode::AlreadyExists);
    // The first listener still answers.
    auto raw = rawConnect();
    raw->writeAll(handshakeBlock("still", 6));
    EXPECT_EQ(raw->readExactly(ZqIpclibHandshakeBlock::WireSize).size(), ZqIpclibHandshakeBlock::WireSize);
}

TEST_F(EndpointSocket, ReplacesAStaleSocket) {
    ASSERT_EQ(::mkdir(endpointFolder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(endpointFolder().c_str(), 0755), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // the file stays, nobody listens
    }
    auto lib = startLibrary(m_folder.options());
    EXPECT_TRUE(listen(lib));
}

// A client stream of another library of this process to the test endpoint.
class Client {
public:
    explicit Client(const ZqIpclibEndpointOptions& options) : m_lib(ZqIpclib::makeZqIpclib(options)) {
        EXPECT_EQ(m_lib->init({}), ZqIpcStatusCode::Success);
    }
    ~Client() { (void)m_lib->uninit(); }

    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> connect(const std::string& name) {
        return m_lib->connect(kPeerEndpoint, name, sarvik::Flags<ZqIpclibStreamFlag>(0x21), receiver.callback(), 0,
                              nullptr);
    }
    ZqIpclib& lib() { return *m_lib; }

    RecordingReceiver receiver;

private:
    std::shared_ptr<ZqIpclib> m_lib;
};

// The owner's decision may take longer than the handshake's time limit (the telemetry server
// checks the peer's code signature there): the client is answered once it is taken.
TEST_F(EndpointSocket, SlowDecisionPastTheHandshakeTimeIsAnswered) {
    auto options = m_folder.options();
    options.handshakeTimeout = std::chrono::milliseconds(500);
    auto lib = startLibrary(options);
    auto listener = lib->listen(
        kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
        [this](std::shared_ptr<ZqIpclibStream> stream) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the owner's checks
            m_acceptor(stream);
        },
        nullptr);
    ASSERT_TRUE(listener);
    ASSERT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);

    auto client = std::make_unique<Client>(options);
    auto stream = client->connect("slow");
    ASSERT_TRUE(stream) << fmt::format("{}", stream.error());
    ASSERT_EQ((*stream)->completeConnect(), ZqIpcStatusCode::Success);
    const std::string ping = "ping";
    ASSERT_TRUE((*stream)->send({}, ping.size(), reinterpret_cast<const uint8_t*>(ping.data()),
                                [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {}));
    ASSERT_TRUE(client->receiver.waitForMessages(1));
    EXPECT_EQ(client->receiver.messages(), std::vector<std::string>{ping});

    // Closing the client's side ends the accepted stream and its link; nothing stays behind.
    ASSERT_EQ((*stream)->close(std::chrono::milliseconds::max()), ZqIpcStatusCode::Success);
    ASSERT_TRUE(client->receiver.waitForEnd());
    ASSERT_EQ(m_acceptor.streams().size(), 1u);
    EXPECT_TRUE(
        Eventually([&] { return m_acceptor.streams().front()->getState() == ZqIpclibStreamState::StreamStateClosed; }));
    EXPECT_TRUE(Eventually([&] { return lib->getLinkCount() == 0; }));
    const auto started = std::chrono::steady_clock::now();
    (void)lib->uninit();
    EXPECT_LT(std::chrono::steady_clock::now() - started, ZqIpclib::UninitStageTimeout);
}

// A listener closed while its owner decides drops the connection: the client is not answered and
// the stream the owner accepted ends with the link made for it.
TEST_F(EndpointSocket, ListenerClosedDuringTheDecisionLeavesNothingBehind) {
    auto options = m_folder.options();
    auto lib = startLibrary(options);
    zv::testing::Gate deciding;
    zv::testing::Gate decide;
    RecordingReceiver accepted;
    std::shared_ptr<ZqIpclibStream> acceptedStream;
    auto listener = lib->listen(
        kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
        [&](std::shared_ptr<ZqIpclibStream> stream) {
            deciding.Open();
            decide.WaitOpen();
            acceptedStream = stream;
            (void)stream->accept({}, accepted.callback());
        },
        nullptr);
    ASSERT_TRUE(listener);
    ASSERT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);

    Client client(options);
    sarvik::expected<std::shared_ptr<ZqIpclibStream>, ZqIpcStatusCode> result =
        sarvik::unexpected(ZqIpcStatusCode::Unexpected);
    std::thread connecting([&] { result = client.connect("dropped"); });
    ASSERT_TRUE(deciding.WaitOpen());
    // close waits for the decision; it has dropped the connection once the endpoint refuses.
    std::atomic<ZqIpcStatusCode> closeStatus{ZqIpcStatusCode::Unexpected};
    std::thread closing([&] { closeStatus.store((*listener)->close()); });
    EXPECT_TRUE(Eventually([&] { return !endpointAnswers(); }));
    decide.Open();
    closing.join();
    EXPECT_EQ(closeStatus.load(), ZqIpcStatusCode::Success);
    connecting.join();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ZqIpcStatusCode::Unexpected);  // the connection closed unanswered
    ASSERT_TRUE(accepted.waitForEnd());
    EXPECT_EQ(acceptedStream->getState(), ZqIpclibStreamState::StreamStateClosed);
    EXPECT_TRUE(Eventually([&] { return lib->getLinkCount() == 0; }));
    EXPECT_TRUE(Eventually([&] { return client.lib().getLinkCount() == 0; }));
}

// Closing the listener while the owner decides on another thread waits for the decision: no
// callback of the listener runs after close returned, when the owner may already be gone.
TEST_F(EndpointSocket, CloseWaitsForTheOwnersDecisionInProgress) {
    auto options = m_folder.options();
    auto lib = startLibrary(options);
    zv::testing::Gate deciding;
    std::atomic<bool> decided{false};
    auto listener = lib->listen(
        kPeerEndpoint, ZqIpclibListenerFlag::UnixDomainSocket,
        [&](std::shared_ptr<ZqIpclibStream> stream) {
            deciding.Open();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the owner's checks
            (void)stream->accept({}, [](ZqIpcStatusCode, std::shared_ptr<ZqIpclibMsg>) {});
            decided = true;
        },
        nullptr);
    ASSERT_TRUE(listener);
    ASSERT_EQ((*listener)->accepting(), ZqIpcStatusCode::Success);

    Client client(options);
    std::thread connecting([&] { (void)client.connect("uninit-while-deciding"); });
    ASSERT_TRUE(deciding.WaitOpen());
    EXPECT_EQ((*listener)->close(), ZqIpcStatusCode::Success);
    EXPECT_TRUE(decided.load());
    connecting.join();
    (void)lib->uninit();
}

// The accepted stream holds the process that connected, for the checks of its owner.
TEST_F(EndpointSocket, AcceptedStreamHoldsThePeerProcess) {
    auto lib = startLibrary(m_folder.options());
    ASSERT_TRUE(listen(lib));
    auto peer = std::make_unique<PeerProcess>("drop-uid", m_folder.socketRoot());
    ASSERT_EQ(peer->readLine(), "dropped");
    ASSERT_EQ(peer->readLine(), "reply 0");
    ASSERT_EQ(m_acceptor.streams().size(), 1u);
    const auto stream = m_acceptor.streams().front();
    const auto process = stream->getPeerProcess();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->pid(), peer->pid());
    EXPECT_EQ(stream->getPeerProcessId(), static_cast<uint32_t>(peer->pid()));
    EXPECT_TRUE(process->isRunning());
    peer->finish();
    EXPECT_FALSE(process->isRunning());
}

}  // namespace
}  // namespace sarvik::ipc
