// The connection server against scripted client programs over the real IPC library. Runs as
// root inside a private mount namespace, with the clients at their installed paths. Every TLM
// byte the clients send is written out here by hand.
#include "src/lib/tlmConnection/TlmConnectionServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/tlmConnection/tests/OwnerRecorder.h"
#include "src/lib/tlmConnection/tests/TlmPeerHarness.h"
#include "src/lib/utils/GuidUtils.h"
#include "testing/Eventually.h"
#include "testing/FileOpens.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::RunningPeer;
using testing::Signing;

// Reasons a refused client gets: 5 for a malformed or taken stream name, 7 for a program the
// server does not accept.
constexpr uint32_t kInvalidParam = 5;
constexpr uint32_t kAccessDenied = 7;

// Stops a process and waits until every thread of it has stopped: the signal only asks, and a
// thread spinning on another processor may still answer a message meanwhile.
bool Stop(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0) {
        return false;
    }
    // Each thread of the process has its own directory here, so the loop looks at all of them and
    // not just the main thread.
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return zv::testing::Eventually([&] {
        std::error_code error;
        // With an error_code the loop does not throw when the process is gone: it runs over
        // nothing, and the check of error below keeps that from counting as stopped.
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses and may hold spaces.
            const auto end = line.rfind(')');
            // For "42 (my prog) T 1" the last ')' is at 11, so the state is at 13. T means stopped
            // by a signal. A thread that ended in between gives an empty line, which counts as not
            // yet stopped and is tried again.
            if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') {
                return false;
            }
        }
        return !error;
    });
}

std::string Text(const TlmMsg& message) {
    return std::string(reinterpret_cast<const char*>(message.payload), message.payloadLength);
}

class TlmConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root and the private mount namespace";
        }
        // 500 ms is how long Stop waits for streams that do not close; the tests of Stop below
        // measure against it.
        m_server = std::make_shared<TlmConnectionServer>(nullptr, AcceptedTlmClients::AnyClientProgram, 500ms);
        ASSERT_EQ(m_server->Init(m_endpoint, m_owner.MessageCallback(), m_owner.ClosedCallback(), false),
                  TlmStatus::Success);
        ASSERT_EQ(m_server->Start(), TlmStatus::Success);
    }

    // A name has three pieces split by '#'. The last is the same within a test, so clients are
    // told apart by the middle piece, and two calls with the same argument give a duplicate.
    std::string StreamName(const std::string& client = "helper") const {
        return "internal#" + client + "#" + m_clientId;
    }

    std::unique_ptr<RunningPeer> ConnectClient(const std::string& name, Signing signing = Signing::Build,
                                               const char* path = g_tlmClientPaths[2]) {
        return RunningPeer::Connect(path, m_endpoint, name, signing);
    }

    // A client through handshake and monitor ready.
    std::unique_ptr<RunningPeer> ReadyClient(const std::string& name) {
        auto client = ConnectClient(name);
        EXPECT_TRUE(client && client->Opened());
        if (!client) {
            return nullptr;
        }
        client->Send(Frame::V2(true, 1, 0, ""));
        EXPECT_EQ(client->NextReceived(),
                  Frame::V2(false, 2, 0, R"({"ServerId":")" + m_server->GetServerId() + R"("})"));
        client->Send(Frame::V2(true, 21, 1, name));
        // Waits until the owner has at least one message. For a second client in the same test
        // that already holds, so the caller must wait for the higher count itself.
        EXPECT_TRUE(m_owner.WaitMessages(1));
        return client;
    }

    _GUID m_endpoint = guidutils::NewGuid();
    std::string m_clientId = guidutils::GuidToString(guidutils::NewGuid());
    testing::OwnerRecorder<sarvik::PlatformString> m_owner;
    std::shared_ptr<TlmConnectionServer> m_server;
};

TEST_F(TlmConnectionServerTest, AnswersTheHandshakeAndLearnsReadyStreams) {
    const auto name = StreamName();
    auto client = ReadyClient(name);
    ASSERT_TRUE(client);
    const auto messages = m_owner.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->opCode, TlmOpCode::TlmOnMonitorReady);
    EXPECT_EQ(Text(*messages[0]), name);
    EXPECT_EQ(m_server->GetConnectionCount(), 1u);
    EXPECT_EQ(m_server->GetServerId().size(), 36u);
}

// There is no handshake here: the ready message alone makes a stream ready. Before it, message 4
// is dropped; after it, opcodes 19 and 31 reach the owner and the monitor-bound opcode 20 does
// not.
TEST_F(TlmConnectionServerTest, PassesServiceMessagesOnlyFromReadyStreams) {
    const auto name = StreamName();
    auto client = ConnectClient(name);
    ASSERT_TRUE(client && client->Opened());
    client->Send(Frame::V2(true, 19, 4, "too early"));
    client->Send(Frame::V2(true, 21, 5, name));
    client->Send(Frame::V2(true, 19, 6, R"({"data":"x"})"));
    client->Send(Frame::V2(true, 31, 7, "rsp"));
    client->Send(Frame::V2(true, 20, 8, "not for the service"));
    ASSERT_TRUE(m_owner.WaitMessages(3));
    const auto messages = m_owner.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0]->opCode, TlmOpCode::TlmOnMonitorReady);
    EXPECT_EQ(messages[1]->opCode, TlmOpCode::TlmToServiceMessage);
    // Id 6 shows that this is the message sent after ready, not the early one with id 4 held back
    // and delivered later.
    EXPECT_EQ(messages[1]->id, 6u);
    EXPECT_EQ(Text(*messages[1]), R"({"data":"x"})");
    EXPECT_EQ(messages[2]->opCode, TlmOpCode::TlmToServiceRsp);
}

TEST_F(TlmConnectionServerTest, SendsToOneAndToAllReadyStreams) {
    const auto firstName = StreamName("first");
    auto first = ReadyClient(firstName);
    ASSERT_TRUE(first);
    const auto pendingName = StreamName("pending");
    auto pending = ConnectClient(pendingName, Signing::Build, g_tlmClientPaths[1]);
    ASSERT_TRUE(pending && pending->Opened());

    EXPECT_EQ(m_server->SendIpcMessageToOne(pendingName, TlmOpCode::TlmToMonitorMessage, "x"), TlmStatus::InvalidParam)
        << "connected, not ready";
    EXPECT_EQ(m_server->SendIpcMessageToOne("internal#nobody#X", TlmOpCode::TlmToMonitorMessage, "x"),
              TlmStatus::InvalidParam);
    ASSERT_EQ(m_server->SendIpcMessageToOne(firstName, TlmOpCode::TlmToMonitorMessage, "one"), TlmStatus::Success);
    // The two refused sends used no id: the first message that goes out has 0, the one to all has
    // 1.
    EXPECT_EQ(first->NextReceived(), Frame::V2(true, 20, 0, "one"));
    ASSERT_EQ(m_server->SendIpcMessageToAll(TlmOpCode::TlmToMonitorMessage, "all"), TlmStatus::Success);
    EXPECT_EQ(first->NextReceived(), Frame::V2(true, 20, 1, "all"));
    EXPECT_EQ(pending->NextReceived(300ms), std::nullopt) << "not ready, so not one of all";
}

TEST_F(TlmConnectionServerTest, SendsToTheSoleReadyStreamOnlyWhileItIsTheOnlyOne) {
    // Starts with a wrong value on purpose: the call must set count even when it refuses to send.
    std::size_t count = 99;
    EXPECT_EQ(m_server->SendIpcMessageToSoleReady(TlmOpCode::TlmToMonitorMessage, "x", count), TlmStatus::InvalidConn);
    EXPECT_EQ(count, 0u);
    const auto firstName = StreamName("first");
    auto first = ReadyClient(firstName);
    ASSERT_TRUE(first);
    auto pending = ConnectClient(StreamName("pending"), Signing::Build, g_tlmClientPaths[1]);
    ASSERT_TRUE(pending && pending->Opened());
    ASSERT_EQ(m_server->SendIpcMessageToSoleReady(TlmOpCode::TlmToMonitorMessage, "one", count), TlmStatus::Success);
    EXPECT_EQ(count, 1u) << "a stream not ready does not count";
    EXPECT_EQ(first->NextReceived(), Frame::V2(true, 20, 0, "one"));

    auto second = ReadyClient(StreamName("second"));
    ASSERT_TRUE(second);
    // ReadyClient was content with the first client's ready message, so only this wait makes sure
    // that the second stream is ready too.
    ASSERT_TRUE(m_owner.WaitMessages(2));
    EXPECT_EQ(m_server->SendIpcMessageToSoleReady(TlmOpCode::TlmToMonitorMessage, "two", count),
              TlmStatus::InvalidConn);
    // The count tells the caller why nothing was sent: 0 for nobody ready, 2 for more than one to
    // choose from.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(first->NextReceived(300ms), std::nullopt);
    EXPECT_EQ(second->NextReceived(300ms), std::nullopt);

    ASSERT_EQ(m_server->Stop(), TlmStatus::Success);
    EXPECT_EQ(m_server->SendIpcMessageToSoleReady(TlmOpCode::TlmToMonitorMessage, "x", count), TlmStatus::InvalidState);
}

TEST_F(TlmConnectionServerTest, RequestsWaitOneSecondForTheirResponse) {
    const auto name = StreamName();
    auto client = ReadyClient(name);
    ASSERT_TRUE(client);

    const auto begin = std::chrono::steady_clock::now();
    // The call blocks its thread until the response or the time-out. The request still reaches the
    // client, whose copy is read afterwards.
    const auto unanswered = m_server->SendIpcRequestToOne(name, TlmOpCode::TlmToMonitorReq, "ping");
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), TlmStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, TlmConnectionServer::kRequestTimeout);
    EXPECT_EQ(client->NextReceived(), Frame::V2(true, 30, 0, "ping"));

    // The client answers the next request as soon as it sees it.
    std::thread answering([&] {
        // The response must come from another thread, as the test's own is blocked in the request.
        // It carries id 1, that of the second request, by which the server pairs the two.
        if (client->NextReceived()) {
            client->Send(Frame::V2(false, 31, 1, "pong"));
        }
    });
    const auto answered = m_server->SendIpcRequestToOne(name, TlmOpCode::TlmToMonitorReq, "ping");
    // Joined before the ASSERT, which may return: destroying a thread that is still joinable ends
    // the program through std::terminate.
    answering.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ((*answered)->opCode, TlmOpCode::TlmToServiceRsp);
    EXPECT_EQ(Text(**answered), "pong");
}

TEST_F(TlmConnectionServerTest, ReportsAClosedStreamOnce) {
    const auto name = StreamName();
    auto client = ReadyClient(name);
    ASSERT_TRUE(client);
    client->process().WriteLine("CLOSE");
    ASSERT_TRUE(m_owner.WaitClosed());
    // Comparing the whole list checks both the name and that there was just one report.
    EXPECT_EQ(m_owner.Closed(), (std::vector<sarvik::PlatformString>{name}));
    EXPECT_EQ(m_server->GetConnectionCount(), 0u);
}

// Each client is faulty in one way. The name needs three pieces, the first of them internal, and
// must not be held by an open stream; the program must be signed and run from a known path.
TEST_F(TlmConnectionServerTest, RefusesBadNamesDuplicatesAndForeignPrograms) {
    auto twoPieces = ConnectClient("internal#helper");
    ASSERT_TRUE(twoPieces);
    EXPECT_EQ(twoPieces->RefusedWith(), kInvalidParam);

    auto notInternal = ConnectClient("external#helper#" + m_clientId);
    ASSERT_TRUE(notInternal);
    EXPECT_EQ(notInternal->RefusedWith(), kInvalidParam);

    auto unsignedClient = ConnectClient(StreamName("unsigned"), Signing::None, g_tlmClientPaths[0]);
    ASSERT_TRUE(unsignedClient);
    EXPECT_EQ(unsignedClient->RefusedWith(), kAccessDenied);

    auto elsewhere =
        RunningPeer::Connect("/Library/elsewhere/zuvand", m_endpoint, StreamName("elsewhere"), Signing::Build);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->RefusedWith(), kAccessDenied);

    const auto name = StreamName();
    auto first = ConnectClient(name);
    ASSERT_TRUE(first && first->Opened());
    // Another program with a good signature, so the taken name is all that stands against it.
    auto second = ConnectClient(name, Signing::Build, g_tlmClientPaths[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->RefusedWith(), kInvalidParam) << "the same full name while the first is open";
}

// Any user can run a signed copy of a client program with code of their own injected; a client
// the system runs as root must be root by the socket's kernel credentials too. The clients that
// run as their user are taken on path and signature.
TEST_F(TlmConnectionServerTest, AClientTheSystemRunsAsRootMustBeRoot) {
    const struct {
        const char* path;
        bool runsAsRoot;
    } clients[] = {{g_tlmClientPaths[0], false}, {g_tlmClientPaths[1], false}, {g_tlmClientPaths[2], true}};
    int index = 0;
    for (const auto& [path, runsAsRoot] : clients) {
        SCOPED_TRACE(path);
        // A new name for each attempt: a repeated one could be refused as a duplicate with 5 and
        // hide the answer of the user check.
        auto asUser = RunningPeer::Connect(path, m_endpoint, StreamName("user" + std::to_string(index)), Signing::Build,
                                           testing::ChildOptions::AsUser(65534));
        ASSERT_TRUE(asUser);
        if (runsAsRoot) {
            EXPECT_EQ(asUser->RefusedWith(), kAccessDenied);
        } else {
            EXPECT_TRUE(asUser->Opened()) << asUser->process().Output();
        }
        // Root is accepted at all three paths; the rule demands root for one of them and forbids
        // it for none.
        auto asRoot =
            RunningPeer::Connect(path, m_endpoint, StreamName("root" + std::to_string(index)), Signing::Build);
        ASSERT_TRUE(asRoot);
        EXPECT_TRUE(asRoot->Opened());
        ++index;
    }
}

// The compatibility helper's endpoint steers the root connector: it takes zuvand from root and
// refuses every other client program, whoever runs it.
TEST_F(TlmConnectionServerTest, TheHelpersEndpointTakesZuvandFromRootAlone) {
    auto server = std::make_shared<TlmConnectionServer>(nullptr, AcceptedTlmClients::HelperHostOnly, 500ms);
    const _GUID endpoint = guidutils::NewGuid();
    ASSERT_EQ(server->Init(endpoint, nullptr, nullptr, false), TlmStatus::Success);
    ASSERT_EQ(server->Start(), TlmStatus::Success);
    // Three programs times two users: of the six peers only the last, zuvand from root, may open a
    // stream.
    const struct {
        const char* path;
        bool asRoot;
        bool accepted;
    } peers[] = {
        {g_tlmClientPaths[0], false, false}, {g_tlmClientPaths[0], true, false},  {g_tlmClientPaths[1], false, false},
        {g_tlmClientPaths[1], true, false},  {g_tlmClientPaths[2], false, false}, {g_tlmClientPaths[2], true, true},
    };
    int index = 0;
    for (const auto& [path, asRoot, accepted] : peers) {
        SCOPED_TRACE(std::string(path) + (asRoot ? " as root" : " as 65534"));
        auto peer = RunningPeer::Connect(path, endpoint, StreamName("peer" + std::to_string(index++)), Signing::Build,
                                         asRoot ? testing::ChildOptions{} : testing::ChildOptions::AsUser(65534));
        ASSERT_TRUE(peer);
        if (accepted) {
            EXPECT_TRUE(peer->Opened()) << peer->process().Output();
        } else {
            EXPECT_EQ(peer->RefusedWith(), kAccessDenied);
        }
    }
}

// Where the peer must be root, the uid the kernel recorded decides before the image is hashed:
// a peer of another user running zuvand's signed image costs no read of its signature.
TEST_F(TlmConnectionServerTest, APeerThatMustBeRootIsRefusedBeforeItsSignatureIsRead) {
    for (const AcceptedTlmClients accepted :
         {AcceptedTlmClients::AnyClientProgram, AcceptedTlmClients::HelperHostOnly}) {
        SCOPED_TRACE(accepted == AcceptedTlmClients::HelperHostOnly ? "the helper's endpoint" : "any client");
        auto server = std::make_shared<TlmConnectionServer>(nullptr, accepted, 500ms);
        const _GUID endpoint = guidutils::NewGuid();
        ASSERT_EQ(server->Init(endpoint, nullptr, nullptr, false), TlmStatus::Success);
        ASSERT_EQ(server->Start(), TlmStatus::Success);
        telemetry::testing::InstalledProgram zuvand(ZV_TLM_TEST_PEER, g_tlmClientPaths[2]);
        ASSERT_TRUE(zuvand.Sign(platform::codesign::testing::TestSigner::buildSigner()));
        const std::filesystem::path signature = zuvand.path().string() + ".sig";
        // Counting begins after the program is installed and signed, so the opens made by signing
        // are not counted.
        zv::testing::FileOpens opens({zuvand.path().parent_path()});
        // Starts the installed program directly and returns its first line of output, OPENED or
        // REFUSED with a detail, or nullopt if it did not start.
        const auto connect = [&](const std::string& name, const testing::ChildOptions& options) {
            auto peer = testing::ChildProcess::Start(
                zuvand.path(), {"zuvand", "connect", guidutils::GuidToString(endpoint), StreamName(name)}, options);
            return peer ? peer->NextLine() : std::nullopt;
        };
        EXPECT_EQ(connect("user", testing::ChildOptions::AsUser(65534)), "REFUSED 7");
        // Taken before the root peer connects, since checking that one does open the signature.
        EXPECT_EQ(opens.take()[signature], 0) << "no signature was read";
        EXPECT_EQ(connect("root", {}), "OPENED " + StreamName("root"));
        // Shows that the counter sees such an open at all; without this the 0 above would prove
        // little.
        EXPECT_GE(opens.take()[signature], 1) << "the peer from root was checked";
    }
}

// Test mode is asked for in Init, and the four clients must still be refused: one unsigned, one
// changed after signing, one signed under another anchor and one run from an unknown path.
TEST_F(TlmConnectionServerTest, TestModeWeakensNoCheck) {
    auto server = std::make_shared<TlmConnectionServer>(nullptr, AcceptedTlmClients::AnyClientProgram, 500ms);
    const _GUID endpoint = guidutils::NewGuid();
    ASSERT_EQ(server->Init(endpoint, nullptr, nullptr, /*testMode=*/true), TlmStatus::Success);
    ASSERT_EQ(server->Start(), TlmStatus::Success);
    const struct {
        const char* path;
        Signing signing;
    } refused[] = {
        {g_tlmClientPaths[2], Signing::None},
        {g_tlmClientPaths[1], Signing::ChangedAfterSigning},
        {g_tlmClientPaths[0], Signing::OtherAnchor},
        {"/Library/elsewhere/zuvand", Signing::Build},
    };
    for (const auto& [path, signing] : refused) {
        auto client = RunningPeer::Connect(path, endpoint, StreamName(), signing);
        ASSERT_TRUE(client) << path;
        EXPECT_EQ(client->RefusedWith(), kAccessDenied) << path;
    }
}

TEST_F(TlmConnectionServerTest, StopGivesUpOnStreamsThatNeverClose) {
    auto client = ReadyClient(StreamName());
    ASSERT_TRUE(client);
    // A stopped process keeps its stream open and cannot close it, so Stop has to run into its 500
    // ms limit and must still report success.
    ASSERT_TRUE(Stop(client->process().pid()));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(m_server->Stop(), TlmStatus::Success);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 500ms);
    EXPECT_EQ(m_server->GetState(), TlmConnectionServerState::Initialized);
    // Lets the client run again, since a stopped process does not act on a request to end until it
    // is continued.
    kill(client->process().pid(), SIGCONT);
}

TEST_F(TlmConnectionServerTest, StopWaitsForAnOwnerCallbackThatBegan) {
    auto client = ReadyClient(StreamName());
    ASSERT_TRUE(client);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    // Init in the Started state fails, yet puts the new callbacks in place.
    EXPECT_EQ(m_server->Init(
                  m_endpoint,
                  [&](std::shared_ptr<TlmMsg>) {
                      // A promise can be set once and throws on a second try, so the test sends
                      // just one message to this callback.
                      entered.set_value();
                      released.wait();
                      returned = true;
                  },
                  nullptr, false),
              TlmStatus::InvalidState);
    client->Send(Frame::V2(true, 19, 2, "reply"));
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    // The stream cannot close while its message is being handled, so a Stop that did not wait
    // for the callback would return after its 500 ms time-out.
    auto stopped = std::async(std::launch::async, [&] { return m_server->Stop(); });
    // 1500 ms is three times the server's limit on streams, which leaves a Stop that ignored the
    // callback ample time to return.
    EXPECT_EQ(stopped.wait_for(1500ms), std::future_status::timeout) << "Stop returned while its owner's callback ran";
    release.set_value();
    EXPECT_EQ(stopped.get(), TlmStatus::Success);
    // The flag is set as the callback's last act, so true here means that Stop came back after the
    // callback was through.
    EXPECT_TRUE(returned);
}

// Stop waits for callbacks that have begun, yet here it is called from one. It must leave out the
// callback on its own thread, or it would wait for itself for ever.
TEST_F(TlmConnectionServerTest, AnOwnerCallbackMayStopItsServer) {
    auto client = ReadyClient(StreamName());
    ASSERT_TRUE(client);
    std::promise<TlmStatus> stopped;
    // Swaps the callback after ReadyClient, whose ready message goes to the recorder; the promise
    // is then set by the reply alone.
    EXPECT_EQ(m_server->Init(
                  m_endpoint, [&](std::shared_ptr<TlmMsg>) { stopped.set_value(m_server->Stop()); }, nullptr, false),
              TlmStatus::InvalidState);
    client->Send(Frame::V2(true, 19, 2, "reply"));
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "Stop waited for the callback that called it";
    EXPECT_EQ(result.get(), TlmStatus::Success);
    EXPECT_EQ(m_server->GetState(), TlmConnectionServerState::Initialized);
}

// Start follows Stop without a second Init, so the endpoint survives a stop. A second Stop
// succeeds, while a send between Stop and Start is refused with InvalidState.
TEST_F(TlmConnectionServerTest, StopsAndStartsAgain) {
    auto client = ReadyClient(StreamName());
    ASSERT_TRUE(client);
    EXPECT_EQ(m_server->Stop(), TlmStatus::Success);
    EXPECT_EQ(m_server->Stop(), TlmStatus::Success) << "already stopped";
    EXPECT_EQ(m_server->SendIpcMessageToAll(TlmOpCode::TlmToMonitorMessage, "x"), TlmStatus::InvalidState);
    ASSERT_EQ(m_server->Start(), TlmStatus::Success);
    auto again = ReadyClient(StreamName("again"));
    EXPECT_TRUE(again);
}

// The InvalidState return does not mean that nothing happened: the ready message goes to the new
// recorder and the old one stays empty. A caller must not take the failure as having kept its old
// callbacks.
TEST_F(TlmConnectionServerTest, InitInTheStartedStateReplacesTheCallbacksAndFails) {
    testing::OwnerRecorder<sarvik::PlatformString> other;
    EXPECT_EQ(m_server->Init(m_endpoint, other.MessageCallback(), nullptr, false), TlmStatus::InvalidState);
    auto client = ConnectClient(StreamName());
    ASSERT_TRUE(client && client->Opened());
    client->Send(Frame::V2(true, 21, 0, StreamName()));
    EXPECT_TRUE(other.WaitMessages(1));
    EXPECT_TRUE(m_owner.Messages().empty());
}

TEST(TlmConnectionServerStates, PrintTheirNames) {
    EXPECT_EQ(fmt::format("{}", TlmConnectionServerState::Idle), "TlmConnectionServerState::Idle");
    EXPECT_EQ(fmt::format("{}", TlmConnectionServerState::Stopping), "TlmConnectionServerState::Stopping");
    // 4 is one past Stopping. The enum has a fixed underlying type, so the cast is valid and the
    // table lookup falls back to the text for unknown states.
    EXPECT_EQ(fmt::format("{}", static_cast<TlmConnectionServerState>(4)), "<unknown>");
    auto server = std::make_shared<TlmConnectionServer>(nullptr);
    // A server that has had no Init is Idle, where both calls fail.
    EXPECT_EQ(server->Start(), TlmStatus::InvalidState);
    EXPECT_EQ(server->Stop(), TlmStatus::InvalidState);
}

}  // namespace
}  // namespace telemetry
