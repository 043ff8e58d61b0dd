// The connection client against a scripted peer over the real IPC library. Runs as root inside a
// private mount namespace (tmpfs on /Library and /var/tmp), with the peer at the service's
// installed path. Every TLM byte the peer sends is written out here by hand.
#include "src/lib/tlmConnection/TlmConnectionClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <tuple>

#include "sarvik/lib/ipc/ipclib/ZqIpclibStream.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/macos/utils/ProcessUtils.h"
#include "src/lib/tlmConnection/tests/OwnerRecorder.h"
#include "src/lib/tlmConnection/tests/TlmPeerHarness.h"
#include "src/lib/utils/GuidUtils.h"
#include "src/lib/utils/testing/FileOpenGate.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "testing/TestName.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::RunningPeer;
using testing::Signing;

constexpr const char* kClientName = "vantleConnectorCompatHelper";
// A request (true) with opcode 1, id 0 and no payload. Ids count up from here, so the ready
// message after the handshake carries id 1 and a test's first message id 2.
const std::string kHandshakeRequest = Frame::V2(true, 1, 0, "");

std::string HandshakeAnswer(const std::string& payload, uint32_t id = 0) {
    return Frame::V2(false, 2, id, payload);
}

// Swaps the 8 characters of "Tessarow" for the same word with a small t. The path must contain the
// app's folder name: without a match find returns npos and replace throws std::out_of_range.
std::string OtherCase(std::string path) {
    path.replace(path.find("Tessarow YLQ.app"), 8, "tessarow");
    return path;
}

std::string ModeName(bool testMode) {
    return testMode ? "InTestMode" : "";
}

// Long enough for a loaded machine to answer, short enough to keep time-outs (and refusals that
// regress into a handshake) cheap.
constexpr std::chrono::milliseconds kShortHandshakeTimeout{1500};

class TlmConnectionClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root and the private mount namespace";
        }
    }

    std::shared_ptr<TlmConnectionClient> MakeClient(
        bool testMode = false, std::chrono::milliseconds handshakeTimeout = TlmConnectionClient::kHandshakeTimeout) {
        auto client = std::make_shared<TlmConnectionClient>(nullptr, handshakeTimeout);
        EXPECT_EQ(client->Init(m_endpoint, kClientName, m_owner.MessageCallback(), m_owner.ClosedCallback(), testMode),
                  TlmStatus::Success);
        return client;
    }

    // StartConnection blocks until the handshake is over, so it runs on its own thread while the
    // test plays the peer. The lambda keeps the client alive, and the future's destructor waits
    // for the thread even if the test returns early.
    std::future<TlmStatus> StartAsync(const std::shared_ptr<TlmConnectionClient>& client) {
        return std::async(std::launch::async, [client] { return client->StartConnection(); });
    }

    // Connects a client to a well-behaved peer and returns the peer's view of the stream name.
    std::string Connect(RunningPeer& peer, const std::shared_ptr<TlmConnectionClient>& client) {
        auto started = StartAsync(client);
        const auto name = peer.WaitOpened();
        EXPECT_TRUE(name);
        EXPECT_EQ(peer.NextReceived(), kHandshakeRequest);
        peer.Send(HandshakeAnswer(R"({"ServerId":"5A1D0C2E-0000-4000-8000-00000000ABCD"})"));
        EXPECT_EQ(started.get(), TlmStatus::Success);
        // After the handshake the client declares itself ready: opcode 21 with the stream's own
        // name as payload. Reading it here takes it off the peer's queue, so a test's next
        // NextReceived returns the test's own message.
        EXPECT_EQ(peer.NextReceived(), Frame::V2(true, 21, 1, name.value_or("")));
        return name.value_or("");
    }

    _GUID m_endpoint = guidutils::NewGuid();
    testing::OwnerRecorder<std::shared_ptr<sarvik::ipc::ZqIpclibStream>> m_owner;
};

TEST_F(TlmConnectionClientTest, CompletesTheHandshakeByteForByte) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    const auto name = Connect(*peer, client);
    EXPECT_TRUE(name.starts_with(std::string("internal#") + kClientName + "#")) << name;
    // The last piece is a GUID in its 36-character text form: 9 + 27 + 1 + 36 gives 73 characters.
    EXPECT_EQ(name.size(), std::string("internal#").size() + std::string(kClientName).size() + 1 + 36);
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Started);
    EXPECT_EQ(client->GetServerId(), "5A1D0C2E-0000-4000-8000-00000000ABCD");
    // The peer sends no second answer, so success shows that a start in the Started state returns
    // without a new handshake.
    EXPECT_EQ(client->StartConnection(), TlmStatus::Success) << "a repeated start";
}

// An empty name is replaced by "client" in the stream name. The null callbacks show that an owner
// may leave both out and still connect.
TEST_F(TlmConnectionClientTest, AnEmptyClientNameIsClient) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = std::make_shared<TlmConnectionClient>(nullptr);
    ASSERT_EQ(client->Init(m_endpoint, "", nullptr, nullptr, false), TlmStatus::Success);
    auto started = StartAsync(client);
    const auto name = peer->WaitOpened();
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->starts_with("internal#client#")) << *name;
    peer->Send(HandshakeAnswer(R"({"ServerId":"S"})"));
    EXPECT_EQ(started.get(), TlmStatus::Success);
}

// The client hands on requests with opcodes 20, 22 and 30. It drops the service-bound opcodes 19
// and 21, and also a response that carries a monitor opcode.
TEST_F(TlmConnectionClientTest, PassesOnlyMonitorRequestsToItsOwner) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    Connect(*peer, client);
    peer->Send(Frame::V2(true, 19, 7, "dropped"));
    peer->Send(Frame::V2(true, 21, 8, "dropped"));
    peer->Send(Frame::V2(false, 20, 9, "a response, not a request"));
    peer->Send(Frame::V2(true, 20, 10, R"({"command":"readFromVantle","type":"command"})"));
    peer->Send(Frame::V2(true, 22, 11, "config"));
    peer->Send(Frame::V2(true, 30, 12, ""));
    // The last frame sent is one that gets through, and the stream keeps its order, so once three
    // messages have arrived the dropped ones have had their turn and the exact count below means
    // something.
    ASSERT_TRUE(m_owner.WaitMessages(3));
    const auto messages = m_owner.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]->opCode, TlmOpCode::TlmToMonitorMessage);
    EXPECT_EQ(messages[0]->id, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(messages[0]->payload), messages[0]->payloadLength),
              R"({"command":"readFromVantle","type":"command"})");
    EXPECT_EQ(messages[1]->opCode, TlmOpCode::TlmOnMonitorConfig);
    EXPECT_EQ(messages[1]->id, 11u);
    EXPECT_EQ(messages[2]->opCode, TlmOpCode::TlmToMonitorReq);
    EXPECT_EQ(messages[2]->payloadLength, 0u);
}

TEST_F(TlmConnectionClientTest, SendsMessagesAndResponses) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    Connect(*peer, client);
    ASSERT_EQ(client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, R"({"type":"vantleReply"})"), TlmStatus::Success);
    EXPECT_EQ(peer->NextReceived(), Frame::V2(true, 19, 2, R"({"type":"vantleReply"})"));
    ASSERT_EQ(client->SendIpcResponse(TlmOpCode::TlmToServiceRsp, "ok", 77), TlmStatus::Success);
    // A response does not use the client's own count: it carries the id the caller gave, 77, by
    // which the service can pair it with its request.
    EXPECT_EQ(peer->NextReceived(), Frame::V2(false, 31, 77, "ok"));
}

TEST_F(TlmConnectionClientTest, TheServiceClosingTheStreamEndsTheConnectionOnce) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    Connect(*peer, client);
    peer->process().WriteLine("CLOSE");
    ASSERT_TRUE(m_owner.WaitClosed());
    // Back to Initialized rather than Idle: the client keeps its Init and can be started again.
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_EQ(m_owner.Closed().size(), 1u);
    EXPECT_EQ(client->CloseConnection(), TlmStatus::Success) << "already stopped";
    EXPECT_EQ(client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, "late"), TlmStatus::Unexpected);
}

TEST_F(TlmConnectionClientTest, ClosingTheConnectionEndsThePeersStream) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    Connect(*peer, client);
    EXPECT_EQ(client->CloseConnection(), TlmStatus::Success);
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_TRUE(peer->process().WaitForLine("ENDED", 5s));
    EXPECT_TRUE(m_owner.Closed().empty()) << "only the service's end of the stream is reported";
}

// Walks the states without a peer. Before Init, starting and closing both give InvalidState.
// Afterwards a second Init and a close without a connection succeed, and a failed start leaves the
// client Initialized for another try.
TEST_F(TlmConnectionClientTest, LifeCycleStates) {
    auto client = std::make_shared<TlmConnectionClient>(nullptr);
    EXPECT_EQ(client->StartConnection(), TlmStatus::InvalidState);
    EXPECT_EQ(client->CloseConnection(), TlmStatus::InvalidState);
    ASSERT_EQ(client->Init(m_endpoint, kClientName, nullptr, nullptr, false), TlmStatus::Success);
    EXPECT_EQ(client->Init(guidutils::NewGuid(), "other", nullptr, nullptr, true), TlmStatus::Success);
    EXPECT_EQ(client->CloseConnection(), TlmStatus::Success);
    EXPECT_EQ(client->StartConnection(), TlmStatus::Unexpected) << "nobody listens";
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
}

// ---- refusals: the client closes the stream before any TLM byte, test mode or not ----

struct Refusal {
    // GoogleTest finds PrintTo by argument lookup and uses it in failure messages; without it the
    // parameter would be shown as raw bytes.
    friend void PrintTo(const Refusal& param, std::ostream* out) { *out << param.what; }
    const char* what;
    std::string path;
    Signing signing;
    bool runAsRoot;
};

class TlmConnectionClientRefuses : public TlmConnectionClientTest,
                                   public ::testing::WithParamInterface<std::tuple<Refusal, bool>> {};

// Each case spoils one property and keeps the rest as the real service has it, so the check under
// test is the one that must refuse.
TEST_P(TlmConnectionClientRefuses, APeerThatIsNotTheSignedServiceAsRoot) {
    const auto& [param, testMode] = GetParam();
    zv::testing::ChildOptions options;
    if (!param.runAsRoot) {
        options.effectiveUid = 65534;
    }
    auto peer = RunningPeer::Start(param.path, m_endpoint, param.signing, options);
    ASSERT_TRUE(peer) << param.what;
    auto client = MakeClient(testMode, kShortHandshakeTimeout);
    // This peer never answers a handshake, so a client that let it through would end in Timeout
    // after 1.5 seconds; Unexpected shows that the refusal came earlier.
    EXPECT_EQ(client->StartConnection(), TlmStatus::Unexpected) << param.what;
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_TRUE(peer->EndsWithoutMessages()) << param.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlmConnectionClientRefuses,
    ::testing::Combine(
        ::testing::Values(Refusal{"not root", g_tlmPath, Signing::Build, false},
                          Refusal{"another path", std::string(g_tlmPath) + "2", Signing::Build, true},
                          Refusal{"a path differing in letter case", OtherCase(g_tlmPath), Signing::Build, true},
                          Refusal{"unsigned", g_tlmPath, Signing::None, true},
                          Refusal{"one byte changed after signing", g_tlmPath, Signing::ChangedAfterSigning, true},
                          Refusal{"a common name without the company", g_tlmPath, Signing::ForeignCommonName, true},
                          Refusal{"another anchor", g_tlmPath, Signing::OtherAnchor, true}),
        ::testing::Bool()),
    [](const auto& info) {
        return zv::testing::TestName(std::get<0>(info.param).what) + ModeName(std::get<1>(info.param));
    });

// Refusals with a step of their own, test mode or not.
class TlmConnectionClientRefusesInEitherMode : public TlmConnectionClientTest,
                                               public ::testing::WithParamInterface<bool> {};

// A client that looked up the present user of the peer's process would see root and accept it. The
// refusal must rest on the credentials recorded with the socket, which still name uid 65534.
TEST_P(TlmConnectionClientRefusesInEitherMode, APeerThatBecameRootAfterItsSocketWasMade) {
    // The kernel captured the peer's credentials as a plain user; its process is root by now.
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build, zv::testing::ChildOptions::AsUser(65534));
    ASSERT_TRUE(peer);
    peer->process().WriteLine("BECOME-ROOT");
    // Waiting for ROOT is what makes the case: connecting earlier would meet an ordinary process
    // of a plain user, which the cases above already cover.
    ASSERT_EQ(peer->process().NextLine(5s), "ROOT");
    auto client = MakeClient(GetParam(), kShortHandshakeTimeout);
    EXPECT_EQ(client->StartConnection(), TlmStatus::Unexpected);
    EXPECT_TRUE(peer->EndsWithoutMessages());
}

// If the client took the service's path from the peer's arguments once the image was gone, it
// would check the genuine signed file and accept the unsigned process.
TEST_P(TlmConnectionClientRefusesInEitherMode, APeerWhoseImageIsGoneThoughItsArgumentsNameTheService) {
    // The genuine service is installed, signed, but does not run; an unsigned copy running from
    // elsewhere names the service's path in its arguments and removes its own file.
    testing::InstalledProgram genuine(ZV_TLM_TEST_PEER, g_tlmPath);
    ASSERT_TRUE(genuine.Sign(platform::codesign::testing::TestSigner::buildSigner()));
    const std::string elsewhere = "/Library/Caches/kv7etlm";
    auto peer = RunningPeer::Start(elsewhere, m_endpoint, Signing::None, {}, g_tlmPath);
    ASSERT_TRUE(peer);
    // Removed only after the peer is running, so the process lives on with no file behind its
    // image path.
    std::filesystem::remove(elsewhere);
    auto client = MakeClient(GetParam(), kShortHandshakeTimeout);
    EXPECT_EQ(client->StartConnection(), TlmStatus::Unexpected);
    EXPECT_TRUE(peer->EndsWithoutMessages());
}

// Holds the client in the middle of its checks, ends the peer and tries to put another process at
// its id. The client must notice that the process it finishes with is not the one it began with.
TEST_F(TlmConnectionClientTest, RefusesWhenAnotherProcessTakesThePeersIdDuringTheChecks) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto gate = testing::FileOpenGate::Create(std::string(g_tlmPath) + ".sig");
    if (!gate) {
        GTEST_SKIP() << "the kernel offers no gate on file opens here";
    }
    const auto loggers = sarvik::log::CreateLoggerGroup(sarvik::log::Level::Info, nullptr, nullptr, {}, {});
    auto client = std::make_shared<TlmConnectionClient>(loggers, kShortHandshakeTimeout);
    ASSERT_EQ(client->Init(m_endpoint, kClientName, nullptr, nullptr, false), TlmStatus::Success);
    std::shared_ptr<sarvik::log::Logger> clientLogger;
    for (const auto& logger : loggers->GetLoggers()) {
        if (logger->GetName() == "telemetry::TlmConnectionClient") {
            clientLogger = logger;
        }
    }
    ASSERT_TRUE(clientLogger);
    testing::LogCapture log(clientLogger);

    const auto pid = peer->process().pid();
    // An id alone cannot tell two processes apart; id and start time together can, up to the
    // clock's resolution. The time is read before the peer stops, while the id is still its own.
    const auto peerStarted = macos::ProcessUtils().GetProcessStartTime(static_cast<uint32_t>(pid));
    auto started = StartAsync(client);
    // The client has checked the peer's user and image and now reads its signature.
    const bool held = gate->WaitForOpen(10s);
    peer->process().Stop();
    // Best effort: other processes of the machine may take the id first. Either way the process
    // at the id is not the one the checks began with.
    const auto successor = held ? zv::testing::ChildProcess::StartAtPid(pid, "/bin/sleep", {"sleep", "30"}) : nullptr;
    const auto successorStarted = macos::ProcessUtils().GetProcessStartTime(static_cast<uint32_t>(pid));
    // Released before an ASSERT can return: otherwise the client could stay blocked in its open,
    // and the destructor of started would wait for it without end.
    gate->Release();
    ASSERT_TRUE(held);
    const auto status = started.get();
    ASSERT_TRUE(peerStarted);
    // Start times have the granularity of clock ticks. With equal times the client cannot see the
    // exchange either, so the test has no answer to check.
    if (successorStarted && *successorStarted == *peerStarted) {
        GTEST_SKIP() << "the successor started within the peer's clock tick";
    }
    EXPECT_EQ(status, TlmStatus::Unexpected);
    // The peer's exit ends the stream too, so the status alone does not show why the start failed;
    // the log must name the verification and must not mention a handshake.
    EXPECT_TRUE(log.Contains(sarvik::log::Level::Error, "Failed to verify server."));
    EXPECT_FALSE(log.Contains("handshake")) << "no handshake with whoever holds the id now";
}

INSTANTIATE_TEST_SUITE_P(Modes, TlmConnectionClientRefusesInEitherMode, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InTestMode" : "Normally"; });

// ---- handshake faults ----

struct BadAnswer {
    friend void PrintTo(const BadAnswer& param, std::ostream* out) { *out << param.what; }
    const char* what;
    std::string frame;
    TlmStatus expected = TlmStatus::Unexpected;
};

class TlmConnectionClientHandshake : public TlmConnectionClientTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(TlmConnectionClientHandshake, RefusesAnAnswerThatIsNoHandshake) {
    const auto& param = GetParam();
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient(false, kShortHandshakeTimeout);
    auto started = StartAsync(client);
    ASSERT_EQ(peer->NextReceived(), kHandshakeRequest);
    peer->Send(param.frame);
    EXPECT_EQ(started.get(), param.expected) << param.what;
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_EQ(peer->NextReceived(), std::nullopt) << "the stream ends without the ready message";
}

// ServerId must be a string inside a JSON object. The last case has a valid payload but id 1,
// while the request had 0: it counts as no answer at all, so the wait of 1.5 seconds runs out.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlmConnectionClientHandshake,
    ::testing::Values(BadAnswer{"a numeric ServerId", HandshakeAnswer(R"({"ServerId":5})")},
                      BadAnswer{"a null ServerId", HandshakeAnswer(R"({"ServerId":null})")},
                      BadAnswer{"an object ServerId", HandshakeAnswer(R"({"ServerId":{"id":"S"}})")},
                      BadAnswer{"no ServerId", HandshakeAnswer("{}")},
                      BadAnswer{"not JSON", HandshakeAnswer("ServerId")},
                      BadAnswer{"a JSON array", HandshakeAnswer(R"(["ServerId"])")},
                      BadAnswer{"a wrong opcode", Frame::V2(false, 12, 0, R"({"ServerId":"S"})")},
                      BadAnswer{"a version 1 answer without ServerId", Frame::V1(false, 2, 0, "{}")},
                      BadAnswer{"an answer to another request", HandshakeAnswer(R"({"ServerId":"S"})", 1),
                                TlmStatus::Timeout}),
    [](const auto& info) { return zv::testing::TestName(info.param.what); });

// The client opens with a version 2 header and then adopts the version of the answer, so from the
// ready message on its frames must have version 1 headers.
TEST_F(TlmConnectionClientTest, FollowsAServiceThatSpeaksVersionOneHeaders) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();
    auto started = StartAsync(client);
    const auto name = peer->WaitOpened();
    ASSERT_TRUE(name);
    ASSERT_EQ(peer->NextReceived(), kHandshakeRequest);
    peer->Send(Frame::V1(false, 2, 0, R"({"ServerId":"S1"})"));
    ASSERT_EQ(started.get(), TlmStatus::Success);
    EXPECT_EQ(client->GetServerId(), "S1");
    EXPECT_EQ(peer->NextReceived(), Frame::V1(true, 21, 1, *name));

    // A version 1 header cannot carry the length of 64 KiB or more: such a message is refused
    // whole instead of going out with its length cut to 16 bits.
    EXPECT_EQ(client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, std::string(65536, 'x')),
              TlmStatus::InvalidLength);
    // 65535 is the largest number 16 bits can hold, so this is the longest message a version 1
    // header can describe, one byte shorter than the refused one.
    const std::string largest(65535, 'y');
    ASSERT_EQ(client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, largest), TlmStatus::Success);
    // A refused message still uses up its id, so ids on the stream grow but may have gaps: 0, 1,
    // then 3.
    EXPECT_EQ(peer->NextReceived(), Frame::V1(true, 19, 3, largest)) << "the refused message (id 2) never went out";
}

TEST_F(TlmConnectionClientTest, TimesOutWhenTheServiceNeverAnswers) {
    // Pins the default of ten seconds at compile time, so the test itself can run with the short
    // time-out.
    static_assert(TlmConnectionClient::kHandshakeTimeout == 10000ms);
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient(false, kShortHandshakeTimeout);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client->StartConnection(), TlmStatus::Timeout);
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(elapsed, kShortHandshakeTimeout);
    // Between 1.5 and 4.5 seconds: the lower bound shows that the client did wait, the upper one
    // leaves a loaded machine 3 seconds of slack.
    EXPECT_LT(elapsed, kShortHandshakeTimeout + 3s);
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_EQ(peer->NextReceived(), kHandshakeRequest);
    EXPECT_EQ(peer->NextReceived(), std::nullopt) << "the stream ends without the ready message";
}

// A process that is asked to stop while its start waits for a service that never answers ends
// the start at once: the handshake's wait does not run out first.
TEST_F(TlmConnectionClientTest, InterruptedStartsEndAtOnceUntilStartsAreAllowedAgain) {
    auto peer = RunningPeer::Start(g_tlmPath, m_endpoint, Signing::Build);
    ASSERT_TRUE(peer);
    auto client = MakeClient();  // the full ten seconds of handshake wait
    auto started = StartAsync(client);
    ASSERT_TRUE(peer->WaitOpened());
    ASSERT_EQ(peer->NextReceived(), kHandshakeRequest);  // the start now waits for the answer
    const auto interrupted = std::chrono::steady_clock::now();
    // A static call: it reaches starts through the class, not through one client, and stays in
    // force until AllowStarts.
    TlmConnectionClient::InterruptStarts();
    ASSERT_EQ(started.wait_for(TlmConnectionClient::kHandshakeTimeout / 2), std::future_status::ready)
        << "the start waited for its handshake";
    // Disconnected, not Timeout, tells the caller that the start was broken off rather than left
    // unanswered.
    EXPECT_EQ(started.get(), TlmStatus::Disconnected);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, TlmConnectionClient::kHandshakeTimeout / 2);
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Initialized);
    EXPECT_TRUE(peer->EndsWithoutMessages()) << "the interrupted start's stream stays open";

    // While starts are interrupted, a new one ends before it connects.
    EXPECT_EQ(client->StartConnection(), TlmStatus::Disconnected);
    EXPECT_FALSE(peer->WaitOpened(std::chrono::milliseconds(300)));

    TlmConnectionClient::AllowStarts();
    // The same client connects again on its earlier Init. Connect expects ids 0 and 1 once more,
    // so the count starts anew with each connection.
    Connect(*peer, client);
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Started);
    TlmConnectionClient::InterruptStarts();  // a started connection is left alone
    EXPECT_EQ(client->GetState(), TlmConnectionClient::Started);
    EXPECT_EQ(client->SendIpcMessage(TlmOpCode::TlmToServiceMessage, "still here"), TlmStatus::Success);
    // The setting is shared by the whole process; left interrupted, it would make the starts of
    // later tests end at once.
    TlmConnectionClient::AllowStarts();
}

}  // namespace
}  // namespace telemetry
