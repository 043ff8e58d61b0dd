/*
 * Runs a Unix domain socket transport against a scripted agent and checks the status, bytes and
 * log lines that come out of each exchange. The fixture owns the transport, the agent and a
 * recorder that queues outcomes. A typical test starts a read or a request, accepts the connection
 * at the agent's end, writes a frame and then waits for the outcome. The agent has to listen
 * before the transport starts, and Accept has to come before Write. The sockets live at real paths
 * under /Library, so the process needs the rights to create them there.
 */
#include "src/lib/vantleConnector/VantleDomainSocketMacos.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/VantleFrame.h"
#include "src/lib/vantleConnector/tests/AgentPeer.h"
#include "src/lib/vantleConnector/tests/TransportFixture.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"

namespace telemetry {
namespace {

using namespace telemetry::testing;
using sarvik::log::Level;

const std::string kDocument =
    R"({"HMAC":"not-a-secret","base_url":"https://uem.example","device_udid":"U1","device_uuid":"D1"})";

// The wire form is an 8-byte little-endian length, a 4-byte type and the payload. The length
// counts type and payload but not itself: "x" gives length 5 and 13 bytes in all.
std::vector<uint8_t> ConfigFrame(std::string_view payload) {
    return EncodeVantleFrame(VantleMessageType::ConfigReply, Bytes(payload));
}

// An 8-byte length with nothing after it.
std::vector<uint8_t> LengthOnly(uint64_t length) {
    // Any frame would do as a start, since its length is overwritten below and the rest is cut
    // off.
    std::vector<uint8_t> bytes = EncodeVantleFrame(1501, {});
    // Lowest byte first: length 3 becomes 3, 0, 0, 0, 0, 0, 0, 0.
    for (std::size_t i = 0; i < kVantleLengthSize; ++i)
        bytes[i] = static_cast<uint8_t>(length >> (8 * i));
    // Without the type bytes, the transport has to decide on the length alone.
    bytes.resize(kVantleLengthSize);
    return bytes;
}

class VantleDomainSocketMacosTest : public ::testing::Test {
protected:
    // A read callback may hold the transport a moment after its outcome arrived; the transport
    // goes before the test ends, never while the process exits.
    void TearDown() override {
        // The weak pointer is taken before the reset so that it can tell when the last owner is
        // gone. In a test that already let its transport go it is empty and counts as expired at
        // once.
        const std::weak_ptr<VantleDomainSocketMacos> transport = m_transport;
        m_transport.reset();
        EXPECT_TRUE(zv::testing::Eventually([&] { return transport.expired(); }));
    }

    // A transport over the agent's default socket, and an agent that accepted its first read.
    void StartReadingFromAgent() {
        // The agent listens first, so the transport's first attempt to connect finds a socket.
        m_agent.emplace(VantleDomainSocketMacos::kDefaultSocketPath);
        MakeTransportWith({});
        m_transport->ReadFromVantle();
        ASSERT_TRUE(m_agent->Accept());
    }
    void MakeTransportWith(const TransportSettings& settings) {
        m_transport = MakeTransport(settings);
        // The recorder is attached before any read starts, so no outcome can arrive unrecorded.
        m_outcomes.emplace(*m_transport);
    }
    // Takes one outcome from the recorder per call. With the default argument, the outcome must
    // carry no bytes at all.
    void ExpectOutcome(TlmStatus status, const std::vector<uint8_t>& bytes = {}) {
        auto outcome = m_outcomes->Next();
        ASSERT_TRUE(outcome) << "no outcome, expected " << fmt::format("{}", status);
        EXPECT_EQ(outcome->status, status);
        EXPECT_EQ(outcome->bytes, bytes);
    }

    // Members are destroyed in reverse order, so the log capture outlives the agent, the transport
    // and the recorder.
    LogCapture m_log{VantleConnectorLogger()};
    std::optional<AgentPeer> m_agent;
    std::shared_ptr<VantleDomainSocketMacos> m_transport;
    std::optional<OutcomeRecorder> m_outcomes;
};

TEST_F(VantleDomainSocketMacosTest, ReadDeliversWhatTheAgentSendsAndSendsNothing) {
    StartReadingFromAgent();
    m_agent->Write(ConfigFrame(kDocument));
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
    // A plain read only listens; asking for a config is left to RequestVantleConfig.
    EXPECT_TRUE(m_agent->NothingReceived());
    // The logged length is that of the payload alone, without the four type bytes.
    EXPECT_TRUE(m_log.Contains(Level::Debug,
                               "Received message payload length from vantle: " + std::to_string(kDocument.size())));
}

TEST_F(VantleDomainSocketMacosTest, RequestSendsExactlyTheTwelveByteRequestThenReadsTheReply) {
    m_agent.emplace(VantleDomainSocketMacos::kDefaultSocketPath);
    MakeTransportWith({});
    m_transport->RequestVantleConfig();
    ASSERT_TRUE(m_agent->Accept());
    const auto request = m_agent->Read(12);
    ASSERT_TRUE(request);
    // Length 4 covers the type alone; 0xE0, 0x05 is 1504, lowest byte first.
    EXPECT_EQ(*request, (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x05, 0, 0}));
    EXPECT_TRUE(m_agent->NothingReceived());
    m_agent->Write(ConfigFrame(kDocument));
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
}

TEST_F(VantleDomainSocketMacosTest, FrameArrivingInPiecesIsCollectedAndTheNextFrameStaysInStep) {
    StartReadingFromAgent();
    const auto frame = ConfigFrame(kDocument);
    // Cuts inside the length, inside the type and inside the payload.
    const std::size_t cuts[] = {0, 3, 10, 20, frame.size()};
    // The check comes before each write, so the last one runs with 20 bytes sent and the final
    // piece still missing. Only that piece may complete the frame.
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        EXPECT_TRUE(m_outcomes->NoneWithin()) << "an outcome before byte " << cuts[i] << " was sent";
        m_agent->Write(std::span(frame).subspan(cuts[i], cuts[i + 1] - cuts[i]));
    }
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));

    // Bytes left over or lost from the first frame would be taken for the length of this one. The
    // connection count shows that the transport did not get back in step by reconnecting.
    m_transport->ReadFromVantle();
    m_agent->Write(ConfigFrame("second"));
    ExpectOutcome(TlmStatus::Success, Bytes("second"));
    EXPECT_EQ(m_agent->Connections(), 1);
}

TEST_F(VantleDomainSocketMacosTest, FrameOfLengthFourIsAnEmptySuccess) {
    StartReadingFromAgent();
    // Length 4 is the smallest valid one: a type and no payload.
    m_agent->Write(ConfigFrame(""));
    ExpectOutcome(TlmStatus::Success);
}

TEST_F(VantleDomainSocketMacosTest, LengthOutsideItsBoundsIsRefusedAtOnceAndTheSocketClosed) {
    struct Case {
        uint64_t length;
        const char* line;
    };
    // Lengths 0 and 3 cannot hold the four-byte type. The other two are the first value above the
    // limit and the largest possible one, which would wrap to a small number if anything were
    // added to it.
    for (const Case& c :
         {Case{3, "Unexpected payload size '3' from vantle"}, Case{0, "Unexpected payload size '0' from vantle"},
          Case{kVantleMaxFrameLength + 1, "above the limit"}, Case{UINT64_MAX, "above the limit"}}) {
        SCOPED_TRACE(c.length);
        StartReadingFromAgent();
        m_agent->Write(LengthOnly(c.length));
        // Only eight bytes were sent, so an outcome here means that the transport did not wait for
        // a type or payload first.
        ExpectOutcome(TlmStatus::InvalidLength);
        EXPECT_TRUE(m_log.Contains(Level::Debug, c.line));
        EXPECT_TRUE(m_agent->SawClose());
        // Both ends go, so the next case starts with a new listener, transport and connection.
        m_transport.reset();
        m_agent.reset();
    }
}

TEST_F(VantleDomainSocketMacosTest, FrameOfAnotherTypeIsReadWholeAndTheConnectionKept) {
    StartReadingFromAgent();
    // The 23 payload bytes must be consumed although the type is refused; otherwise the next read
    // would take them for a length.
    m_agent->Write(EncodeVantleFrame(1502, Bytes("payload of another kind")));
    ExpectOutcome(TlmStatus::InvalidParam);
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Unknown message type received from vantle: 1502"));

    m_transport->ReadFromVantle();
    m_agent->Write(ConfigFrame(kDocument));
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
    EXPECT_EQ(m_agent->Connections(), 1);
}

TEST_F(VantleDomainSocketMacosTest, AgentClosingGivesDisconnectedAndTheNextReadConnectsAgain) {
    StartReadingFromAgent();
    const auto frame = ConfigFrame(kDocument);
    // Five of the eight length bytes, so the connection ends inside a frame.
    m_agent->Write(std::span(frame).first(5));
    m_agent->CloseConnection();
    ExpectOutcome(TlmStatus::Disconnected);

    m_transport->ReadFromVantle();
    ASSERT_TRUE(m_agent->Accept());
    // The whole frame is sent again. If the five bytes from the old connection were kept, this one
    // would be read out of step.
    m_agent->Write(frame);
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
}

// The agent restarted since the last request: the socket still open here fails only when
// written to, and the request goes out again on a new connection.
TEST_F(VantleDomainSocketMacosTest, RequestAfterTheAgentRestartedGoesOutOnANewConnection) {
    const std::vector<uint8_t> kRequest{4, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x05, 0, 0};
    // Run 1 creates the transport and leaves its connection open; run 2 replaces the agent under
    // it, which makes that connection stale.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        m_agent.reset();  // the restart: the agent's listener and connection go
        m_agent.emplace(VantleDomainSocketMacos::kDefaultSocketPath);
        if (!m_transport)
            MakeTransportWith({});
        m_transport->RequestVantleConfig();
        ASSERT_TRUE(m_agent->Accept());
        // The new connection gets all twelve bytes from the start, not the remainder of a failed
        // send.
        EXPECT_EQ(m_agent->Read(12), kRequest);
        m_agent->Write(ConfigFrame(kDocument));
        ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
    }
    // Shows that a send did fail on the way, so the second run really went through the stale
    // socket.
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Failed to send vantle message request for updated config"));
}

// The last owner lets the transport go from a subscriber, on the read callback's own thread:
// its socket closes once that read is over, and nothing else of it runs.
TEST_F(VantleDomainSocketMacosTest, TransportLetGoFromItsOwnReadCallback) {
    StartReadingFromAgent();
    std::promise<void> letGo;
    // The reset drops the fixture's pointer while the transport is still delivering. The promise
    // is set after it, so once the future is ready the test thread may touch m_transport again.
    auto connection = m_transport->SubscribeOnDataAvailable([&](TlmStatus, std::vector<uint8_t>&&) {
        m_transport.reset();
        letGo.set_value();
    });
    // Taken before the write, because from then on the callback may reset m_transport on another
    // thread at any moment.
    const std::weak_ptr<VantleDomainSocketMacos> transport = m_transport;
    m_agent->Write(ConfigFrame(kDocument));
    ASSERT_EQ(letGo.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(m_agent->SawClose());
    EXPECT_TRUE(zv::testing::Eventually([&] { return transport.expired(); }));
}

TEST_F(VantleDomainSocketMacosTest, SecondReadWhileOneIsPendingIsAbsorbed) {
    StartReadingFromAgent();
    // The agent has written nothing yet, so the first read is still pending.
    m_transport->ReadFromVantle();
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Read request already in progress"));
    m_agent->Write(ConfigFrame(kDocument));
    ExpectOutcome(TlmStatus::Success, Bytes(kDocument));
    // Two reads and one frame give one outcome; the second read must not produce its own.
    EXPECT_TRUE(m_outcomes->NoneWithin());
}

TEST_F(VantleDomainSocketMacosTest, AbsentAgentIsNotFoundAfterTheConfiguredAttempts) {
    MakeTransportWith(Attempts(3, 1));

    m_transport->ReadFromVantle();
    ExpectOutcome(TlmStatus::NotFound);
    // Each failed attempt logs what remains: three attempts give 2, 1 and 0.
    for (const char* left : {"(2 retries left", "(1 retries left", "(0 retries left"}) {
        EXPECT_TRUE(m_log.Contains(Level::Debug, left)) << left;
    }
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Could not connect to vantle to accept new config data"));
}

TEST_F(VantleDomainSocketMacosTest, ConfigRequestWithoutAnAgentIsNotFound) {
    MakeTransportWith(Attempts(1, 1));

    m_transport->RequestVantleConfig();
    ExpectOutcome(TlmStatus::NotFound);
    // A request that cannot connect is logged as an error, while a read in the same position logs
    // at debug level.
    EXPECT_TRUE(m_log.Contains(Level::Error, "Could not connect to vantle socket to send config request"));
}

TEST_F(VantleDomainSocketMacosTest, NoAttemptsMeansNoConnection) {
    // An agent is listening, so NotFound can only come from the attempt count of zero.
    AgentPeer agent(VantleDomainSocketMacos::kDefaultSocketPath);
    MakeTransportWith(Attempts(0));

    m_transport->ReadFromVantle();
    ExpectOutcome(TlmStatus::NotFound);
    EXPECT_FALSE(agent.Accept(100ms));
}

TEST_F(VantleDomainSocketMacosTest, SocketPathLongerThanTheAddressHoldsIsRefused) {
    // "/Library/" has 9 characters and 95 follow, 104 in all. sun_path on macOS holds 104 bytes
    // including the terminating null, so 103 is the longest path that fits.
    const std::string path = "/Library/" + std::string(104 - 9, 'p');
    ASSERT_EQ(path.size(), 104u);
    MakeTransportWith(PipeName(path));

    m_transport->ReadFromVantle();
    ExpectOutcome(TlmStatus::NotFound);
    EXPECT_TRUE(m_log.Contains(Level::Error, "exceeds the maximum allowed length 103"));
}

TEST_F(VantleDomainSocketMacosTest, PipeNameSettingChoosesTheSocket) {
    AgentPeer agent("/Library/Other Agent/agent.sock");
    MakeTransportWith(PipeName("/Library/Other Agent/agent.sock"));

    m_transport->ReadFromVantle();
    ASSERT_TRUE(agent.Accept());
    agent.Write(ConfigFrame("x"));
    ExpectOutcome(TlmStatus::Success, Bytes("x"));
}

TEST_F(VantleDomainSocketMacosTest, TransportGoesWhileAReadIsPending) {
    StartReadingFromAgent();
    m_transport->RequestVantleConfig();
    // The agent neither replies nor closes, so letting the transport go has to end the pending
    // read and close the socket by itself.
    m_transport.reset();
    EXPECT_TRUE(m_agent->SawClose());
}

// A socket whose folders are safe but whose listener dropped root before listening: the
// kernel records the listener's user at listen time.
class NonRootAgent {
public:
    explicit NonRootAgent(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        // The user change happens in a child process, so the test itself stays root.
        m_child = zv::testing::ChildProcess::Fork([path] {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, path.c_str());
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(2);
            // The order matters: chmod needs the root rights that seteuid gives up, and listen
            // must follow seteuid for the kernel to record user 65534.
            if (::chmod(path.c_str(), 0777) != 0 || ::seteuid(65534) != 0 || ::listen(listener, 1) != 0)
                ::_exit(3);
            (void)!::write(STDOUT_FILENO, "listening\n", 10);
            const int connection = ::accept(listener, nullptr, nullptr);
            // A valid frame, so a transport that skipped the user check would report Success
            // instead of NotFound.
            const auto frame = ConfigFrame("from a user");
            (void)!::write(connection, frame.data(), frame.size());
            char byte;
            // Holds the connection open until the transport closes its end.
            while (::read(connection, &byte, 1) > 0) {
            }
        });
        // The line is written after listen succeeded, so a ready agent can be connected to. If the
        // fork or a setup step fails, ready() stays false.
        m_ready = m_child && m_child->WaitForLine("listening");
    }
    bool ready() const { return m_ready; }

private:
    std::unique_ptr<zv::testing::ChildProcess> m_child;
    bool m_ready = false;
};

TEST_F(VantleDomainSocketMacosTest, AgentNotRunningAsRootIsRefused) {
    NonRootAgent agent(VantleDomainSocketMacos::kDefaultSocketPath);
    ASSERT_TRUE(agent.ready());
    // With a single attempt there is no second chance, which is why the agent must be ready before
    // this.
    MakeTransportWith(Attempts(1));

    m_transport->ReadFromVantle();
    ExpectOutcome(TlmStatus::NotFound);
    EXPECT_TRUE(m_log.Contains(Level::Error, "the peer runs as user 65534, not root"));
}

TEST_F(VantleDomainSocketMacosTest, AgentBehindAnUnsafeFolderIsRefused) {
    const std::filesystem::path folder = "/Library/Application Support/Aerivon/Data/Socket";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    // The transport below gets no pipe name, so this has to be its default path, or Accept would
    // fail.
    AgentPeer agent(folder / "vantleudssocket");
    MakeTransportWith(Attempts(1));

    m_transport->ReadFromVantle();
    ExpectOutcome(TlmStatus::NotFound);
    EXPECT_TRUE(m_log.Contains(Level::Error, "is writable by group or others"));
    // The refusal does not prevent the connection: the agent accepts one and then sees it closed.
    EXPECT_TRUE(agent.Accept());
    EXPECT_TRUE(agent.SawClose());
}

}  // namespace
}  // namespace telemetry
