// The service side's compatibility channel: its reply handling in this process, and end to end
// in tools/tlm_service --channel (the service's installed path) with zuvand as the real helper
// and the agent stand-in, each program at its installed path, as root in a private mount
// namespace.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/compatComm/VantleConnectorCompatCommMacos.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using platform::codesign::testing::TestSigner;
using telemetry::testing::InstalledProgram;
using telemetry::testing::LogCapture;
using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::TempFolder;

const std::string kDocument =
    R"({"HMAC":"k1","base_url":"https://uem.example.com","device_udid":"u","device_uuid":"d"})";

struct Outcome {
    friend void PrintTo(const Outcome& outcome, std::ostream* out) {
        *out << "(" << static_cast<uint32_t>(outcome.status) << ", \"" << outcome.data << "\")";
    }
    TlmStatus status;
    std::string data;
    bool operator==(const Outcome&) const = default;
};

// The outcomes a channel emitted, in order.
class OutcomeRecorder {
public:
    explicit OutcomeRecorder(VantleConnectorCommunication& channel)
        : m_connection(channel.SubscribeOnDataAvailable([this](TlmStatus status, std::vector<uint8_t>&& bytes) {
              std::lock_guard lock(m_mutex);
              m_outcomes.push_back({status, std::string(bytes.begin(), bytes.end())});
          })) {}
    std::vector<Outcome> Outcomes() const {
        std::lock_guard lock(m_mutex);
        return m_outcomes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Outcome> m_outcomes;
    sarvik::SignalConnection m_connection;
};

std::shared_ptr<TlmMsg> Message(TlmOpCode opCode, const std::string& payload) {
    auto message = std::make_shared<TlmMsg>();
    message->opCode = opCode;
    message->payload = reinterpret_cast<const uint8_t*>(payload.data());
    message->payloadLength = static_cast<uint32_t>(payload.size());
    return message;
}

TEST(VantleConnectorCompatCommMacosTest, RepliesBecomeOutcomesOrAreDroppedWithTheirReason) {
    struct Case {
        std::string payload;
        std::optional<Outcome> outcome;
        const char* logged;
    };
    const Case cases[] = {
        {R"({"data":"abc","status":0,"type":"vantleReply"})", Outcome{TlmStatus::Success, "abc"}, nullptr},
        {R"({"type":"vantleReply","status":8})", Outcome{TlmStatus::NotFound, ""}, nullptr},
        {R"({"type":"vantleReply","status":4,"data":7})", Outcome{TlmStatus::Disconnected, ""}, nullptr},
        {R"({"type":"vantleReply","status":"8"})", std::nullopt, "does not contain expected value 'status'"},
        {R"({"type":"vantleReply","status":1.5})", std::nullopt, "does not contain expected value 'status'"},
        // A whole number is the status however it is written.
        {R"({"type":"vantleReply","status":3.0})", Outcome{TlmStatus::Complete, ""}, nullptr},
        {R"({"type":"vantleReply","status":8e0,"data":"x"})", Outcome{TlmStatus::NotFound, "x"}, nullptr},
        {R"({"type":"vantleReply","status":1e300})", std::nullopt, "does not contain expected value 'status'"},
        {R"({"type":"vantleReply","status":null})", std::nullopt, "does not contain expected value 'status'"},
        {R"({"status":0})", std::nullopt, "missing 'type'"},
        {R"({"type":3,"status":0})", std::nullopt, "missing 'type'"},
        // JSON, but no object: no member is there, the type first of all.
        {"[1]", std::nullopt, "missing 'type'"},
        {R"("vantleReply")", std::nullopt, "missing 'type'"},
        {R"({"type":"vantleReply","status":0,"data":"x","extra":)" + std::string(512, '[') + std::string(512, ']') +
             "}",
         std::nullopt, "could not parse message from compat host"},
        {R"({"type":"command","status":0})", std::nullopt, "received unexpected type 'command'"},
        {"", std::nullopt, "received empty message payload"},
    };
    auto channel = std::make_shared<VantleConnectorCompatCommMacos>(nullptr, nullptr, 50ms);
    OutcomeRecorder recorder(*channel);
    std::vector<Outcome> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        LogCapture log(VantleConnectorLogger());
        channel->HandleMessageFromCompatHelperHost(Message(TlmOpCode::TlmToServiceMessage, c.payload));
        if (c.outcome)
            expected.push_back(*c.outcome);
        EXPECT_EQ(recorder.Outcomes(), expected);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
    }
    LogCapture log(VantleConnectorLogger());
    channel->HandleMessageFromCompatHelperHost(Message(TlmOpCode::TlmToServiceRsp, "{}"));
    EXPECT_TRUE(log.Contains("received unexpected opcode"));
    EXPECT_EQ(recorder.Outcomes(), expected);
}

TEST(VantleConnectorCompatCommMacosTest, AReplyThatIsNotJsonIsLoggedByItsLengthOnly) {
    const std::string payload = R"({"data":"{\"HMAC\":\"the-device-secret\"}","status":0,"type":"vantleRe)";
    auto channel = std::make_shared<VantleConnectorCompatCommMacos>(nullptr, nullptr, 50ms);
    LogCapture log(VantleConnectorLogger());
    channel->HandleMessageFromCompatHelperHost(Message(TlmOpCode::TlmToServiceMessage, payload));
    EXPECT_TRUE(
        log.Contains("could not parse message from compat host (" + std::to_string(payload.size()) + " bytes)"));
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find("the-device-secret"), std::string::npos) << line.text;
}

TEST(VantleConnectorCompatCommMacosTest, WithoutAHelperTheWaitRunsOutAndCommandsAreDropped) {
    auto channel = std::make_shared<VantleConnectorCompatCommMacos>(nullptr, nullptr, 100ms);
    OutcomeRecorder recorder(*channel);
    LogCapture log(VantleConnectorLogger());
    channel->RequestVantleConfig();
    EXPECT_TRUE(log.Contains("was not running when a command request was made"));
    ASSERT_EQ(channel->Start(), TlmStatus::Success);
    EXPECT_EQ(channel->Start(), TlmStatus::InvalidState);
    channel->RequestVantleConfig();
    EXPECT_TRUE(log.Contains("unexpected state, connection count is 0"));
    EXPECT_TRUE(zv::testing::Eventually([&] { return log.Contains("Timed out waiting for zuvand startup"); }, 5s));
    channel->Stop();
    channel->ReadFromVantle();
    EXPECT_TRUE(recorder.Outcomes().empty());
    // A stop ends a wait at once, and the channel starts again.
    auto waiting = std::make_shared<VantleConnectorCompatCommMacos>(nullptr, nullptr, 60s);
    ASSERT_EQ(waiting->Start(), TlmStatus::Success);
    const auto stopping = std::chrono::steady_clock::now();
    waiting->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
    ASSERT_EQ(waiting->Start(), TlmStatus::Success);
    waiting->Stop();
}

std::string Reply(int status, const std::string& data = {}) {
    return "outcome " + std::to_string(status) + " " + data;
}

class CompatChannelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_service = std::make_unique<InstalledProgram>(ZV_TLM_SERVICE_PROGRAM, telemetry::g_tlmPath);
        ASSERT_TRUE(m_service->Sign(TestSigner::buildSigner()));
        m_zuvand = std::make_unique<InstalledProgram>(ZV_ZUVAND_PROGRAM, telemetry::g_tlmClientPaths[2]);
        ASSERT_TRUE(m_zuvand->Sign(TestSigner::buildSigner()));
        m_documentPath = m_folder.Write("agent.json", kDocument);
        m_folder.Write("config/config.ini", "[Log]\nFolderName = \"" + (m_folder.path() / "logs").string() +
                                                "\"\nLogLevel = \"debug\"\n[SessionLog]\nFolderName = \"" +
                                                (m_folder.path() / "sessions").string() +
                                                "\"\n[VantleConnector]\nMaxRetryNumber = 2\n"
                                                "ConnectionRetryIntervalInMilliseconds = 20\n");
    }

    void TearDown() override {
        m_helpers.clear();
        m_channel.reset();
        m_agent.reset();
        std::filesystem::remove_all(std::string(sarvik::ipc::ZqIpclibEndpointOptions::DefaultSocketRoot) +
                                    sarvik::GuidToString(g_vantleConnectorCompatGUID));
    }

    void StartAgent(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"vantle_agent", "--config", m_documentPath.string()});
        m_agent = ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, arguments);
        ASSERT_TRUE(m_agent);
        ASSERT_TRUE(m_agent->WaitForLine("listening", 5s));
    }

    // The wait for a helper outlasts a zuvand start on a busy machine unless a test means it to run out.
    void StartChannel(std::chrono::milliseconds helperWait = 20s) {
        m_channel =
            ChildProcess::Start(m_service->path(), {"kv7etlm", "--channel", std::to_string(helperWait.count())});
        ASSERT_TRUE(m_channel);
        ASSERT_TRUE(m_channel->WaitForLine("listening", 5s));
    }

    ChildProcess& StartHelper() {
        ChildOptions options;
        options.errorsToOutput = true;
        m_helpers.push_back(ChildProcess::Start(m_zuvand->path(), {"zuvand", "-c", m_folder.path().string()}, options));
        EXPECT_TRUE(m_helpers.back());
        return *m_helpers.back();
    }

    void Relay(const std::string& command) {
        m_channel->WriteLine(command);
        ASSERT_TRUE(m_channel->WaitForLine("relayed " + command, 5s));
    }

    std::optional<std::string> NextOutcome(std::chrono::milliseconds timeout = 5s) {
        return m_channel->WaitForLine("outcome ", timeout);
    }

    std::optional<std::string> Logged(const std::string& text, std::chrono::milliseconds timeout = 5s) {
        return m_channel->WaitForLine("log " + text, timeout);
    }

    TempFolder m_folder;
    std::filesystem::path m_documentPath;
    std::unique_ptr<InstalledProgram> m_service;
    std::unique_ptr<InstalledProgram> m_zuvand;
    std::unique_ptr<ChildProcess> m_agent;
    std::unique_ptr<ChildProcess> m_channel;
    std::vector<std::unique_ptr<ChildProcess>> m_helpers;
};

TEST_F(CompatChannelEndToEndTest, AnAnnouncedHelperIsAskedToReadAtOnceAndRelaysARequest) {
    ASSERT_NO_FATAL_FAILURE(StartAgent({"--no-push"}));
    ASSERT_NO_FATAL_FAILURE(StartChannel());
    StartHelper();
    ASSERT_TRUE(Logged("Done waiting for zuvand startup, requesting vantle read", 10s));
    Relay("request");
    EXPECT_EQ(NextOutcome(), Reply(0, kDocument));
    EXPECT_EQ(m_agent->WaitForLine("received", 5s), "received 1 0400000000000000e0050000");
    // The read asked for at the start is answered by the same frame.
    EXPECT_EQ(NextOutcome(300ms), std::nullopt);
}

TEST_F(CompatChannelEndToEndTest, EveryAgentOutcomeArrivesWithItsStatus) {
    struct Case {
        std::vector<std::string> agent;
        std::vector<std::string> outcomes;
    };
    const Case cases[] = {
        {{}, {Reply(0, kDocument)}},
        {{"--answer", "wrong-type"}, {Reply(16)}},
        {{"--answer", "short"}, {Reply(10)}},
        {{"--answer", "close"}, {Reply(4), Reply(0, kDocument)}},
        {{"absent"}, {Reply(8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent.empty() ? "plain" : c.agent.front() + " " + c.agent.back());
        if (c.agent != std::vector<std::string>{"absent"}) {
            ASSERT_NO_FATAL_FAILURE(StartAgent(c.agent));
        }
        ASSERT_NO_FATAL_FAILURE(StartChannel());
        StartHelper();
        // The read that follows the helper's announcement.
        for (const auto& outcome : c.outcomes)
            EXPECT_EQ(NextOutcome(10s), outcome);
        TearDown();
    }
}

TEST_F(CompatChannelEndToEndTest, AHelperThatNeverAnnouncesItselfGetsNoCommand) {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartChannel(500ms));
    // A helper is zuvand's image: the silent one runs from zuvand's path until it has connected,
    // then zuvand is put back there.
    m_zuvand.reset();
    InstalledProgram silentPeer(ZV_TLM_TEST_PEER, telemetry::g_tlmClientPaths[2]);
    ASSERT_TRUE(silentPeer.Sign(TestSigner::buildSigner()));
    auto silent = ChildProcess::Start(silentPeer.path(),
                                      {"tlm_test_peer", "connect", sarvik::GuidToString(g_vantleConnectorCompatGUID),
                                       "internal#vantleConnectorCompatHelper#0F0E0D0C-0B0A-0908-0706-050403020100"});
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->WaitForLine("OPENED", 5s));
    m_zuvand = std::make_unique<InstalledProgram>(ZV_ZUVAND_PROGRAM, telemetry::g_tlmClientPaths[2]);
    ASSERT_TRUE(m_zuvand->Sign(TestSigner::buildSigner()));
    ASSERT_TRUE(Logged("Timed out waiting for zuvand startup", 5s));
    Relay("read");
    ASSERT_TRUE(Logged("Vantle compatibility communication unexpected state, connection count is 0"));
    EXPECT_EQ(silent->WaitForLine("RECV", 300ms), std::nullopt);

    // A helper announcing itself after the wait ran out is asked nothing until a stream closes.
    StartHelper();
    ASSERT_TRUE(
        Logged("Vantle connector compatibility communication received message opcode 'TlmOnMonitorReady'", 10s));
    EXPECT_EQ(NextOutcome(300ms), std::nullopt);
    silent->WriteLine("CLOSE");
    ASSERT_TRUE(Logged("Vantle connector compatibility communication closed stream", 5s));
    // The helper is still there and ready: the new wait finds it at once.
    EXPECT_EQ(NextOutcome(5s), Reply(0, kDocument));
}

TEST_F(CompatChannelEndToEndTest, ASecondHelperStopsTheCommandsUntilOnlyOneIsLeft) {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartChannel());
    StartHelper();
    ASSERT_EQ(NextOutcome(10s), Reply(0, kDocument));
    ChildProcess& second = StartHelper();
    ASSERT_TRUE(zv::testing::Eventually(
        [&] {
            m_channel->WriteLine("read");
            return m_channel
                ->WaitForLine("log Vantle compatibility communication unexpected state, connection count is 2", 200ms)
                .has_value();
        },
        10s));
    EXPECT_EQ(NextOutcome(300ms), std::nullopt);
    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitForExit(5s), 0);
    // The other helper is asked to read as soon as the second one's stream has closed (the agent
    // has nothing to say until asked).
    EXPECT_TRUE(Logged("Done waiting for zuvand startup, requesting vantle read"));
    EXPECT_EQ(NextOutcome(300ms), std::nullopt);
    Relay("request");
    EXPECT_EQ(NextOutcome(), Reply(0, kDocument));
}

TEST_F(CompatChannelEndToEndTest, HelpersComingAndGoingWhileCommandsAreSent) {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    // Each close starts the wait again, so the last one still runs when the helper after the
    // churn announces itself.
    ASSERT_NO_FATAL_FAILURE(StartChannel());
    // Commands all the time, from a thread of their own.
    std::atomic<bool> done = false;
    std::thread commands([&] {
        for (int i = 0; !done; ++i) {
            m_channel->WriteLine(i % 2 == 0 ? "read" : "request");
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int round = 0; round < 6; ++round) {
        std::vector<ChildProcess*> started;
        for (int i = 0; i < 3; ++i)
            started.push_back(&StartHelper());
        // Some leave as soon as one of them is ready, the others while they connect or announce.
        EXPECT_TRUE(
            Logged("Vantle connector compatibility communication received message opcode 'TlmOnMonitorReady'", 10s));
        for (ChildProcess* helper : started)
            helper->Signal(SIGTERM);
        for (ChildProcess* helper : started) {
            // 143: ended by the signal before zuvand had set up its handlers.
            const auto status = helper->WaitForExit(10s);
            EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << helper->Output();
        }
        m_helpers.clear();
    }
    done = true;
    commands.join();
    // The channel is intact: one helper, announced after the churn, is asked to read at once and
    // takes the commands that follow. What the churn printed is read past first, up to a mark
    // written after it, so no line of the churn answers for the helper that comes after.
    m_channel->WriteLine("churned");
    ASSERT_TRUE(m_channel->WaitForLine("error unknown command churned", 10s));
    while (m_channel->NextLine(0ms)) {
    }
    // A command sent as a helper is killed may fail on its way (the channel logs it); from here
    // on, with no helper leaving, none may.
    const std::size_t afterTheChurn = m_channel->Output().size();
    StartHelper();
    EXPECT_TRUE(Logged("Done waiting for zuvand startup, requesting vantle read", 10s));
    Relay("request");
    EXPECT_TRUE(m_channel->WaitForLine("outcome 0 ", 5s));
    m_channel->WriteLine("quit");
    EXPECT_EQ(m_channel->WaitForExit(10s), 0) << m_channel->Output().substr(afterTheChurn) << m_channel->Errors();
    EXPECT_EQ(m_channel->Output().find("Failed to send message to stream", afterTheChurn), std::string::npos);
}

// Another user's process connects to the helper's endpoint, forks, and execs a signed client
// program, so its process id names that program; its child keeps the socket and speaks as the
// helper. The endpoint takes zuvand from root alone: the forgery is refused with AccessDenied,
// whether it comes before zuvand or beside it, and zuvand's commands go on.
TEST_F(CompatChannelEndToEndTest, AHelperOfAnotherUserIsRefusedWhateverItsConnectingProcessRuns) {
    ASSERT_NO_FATAL_FAILURE(StartAgent({"--no-push"}));
    ASSERT_NO_FATAL_FAILURE(StartChannel());
    std::vector<std::unique_ptr<InstalledProgram>> userPrograms;
    for (const char* path : {telemetry::g_tlmClientPaths[0], telemetry::g_tlmClientPaths[1]}) {
        userPrograms.push_back(std::make_unique<InstalledProgram>("/bin/sleep", path));
        ASSERT_TRUE(userPrograms.back()->Sign(TestSigner::buildSigner()));
    }
    const auto forge = [&](const InstalledProgram& program) {
        SCOPED_TRACE(program.path());
        auto forged = ChildProcess::Start(
            "/usr/bin/setpriv", {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZV_FORGED_HELPER,
                                 program.path().string(), "30"});
        ASSERT_TRUE(forged);
        EXPECT_EQ(forged->WaitForLine("refused", 10s), "refused 7") << forged->Output() << forged->Errors();
        EXPECT_TRUE(Logged("Access is denied on non-signed stream: internal#vantleConnectorCompatHelper#"));
    };
    for (const auto& program : userPrograms)
        forge(*program);

    StartHelper();
    ASSERT_TRUE(Logged("Done waiting for zuvand startup, requesting vantle read", 10s));
    Relay("request");
    EXPECT_EQ(NextOutcome(), Reply(0, kDocument));
    // Beside the ready zuvand, a forgery neither answers for it nor stops its commands.
    for (const auto& program : userPrograms)
        forge(*program);
    Relay("request");
    EXPECT_EQ(NextOutcome(), Reply(0, kDocument));
    EXPECT_EQ(m_channel->Output().find("forged-key"), std::string::npos);
}

}  // namespace
}  // namespace telemetry
