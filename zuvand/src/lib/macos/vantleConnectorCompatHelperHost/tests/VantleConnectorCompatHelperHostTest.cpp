// The helper host between a real telemetry service and a real device agent: the host runs in
// tools/compat_host_driver, installed and signed at zuvand's path (the service checks its
// clients), against tools/tlm_service at the service's path and tools/vantle_agent on the agent's
// socket. Runs as root in a private mount namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "src/lib/utils/testing/ServiceReplies.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace telemetry {
namespace {

using namespace std::chrono_literals;
using platform::codesign::testing::TestSigner;
using telemetry::testing::InstalledProgram;
using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::Scaled;
using zv::testing::TempFolder;

const std::string kDocument = R"({"HMAC":"k1","base_url":"https://uem.example.com"})";
const std::string kReadFromVantle = R"({"command":"readFromVantle","type":"command"})";
const std::string kRequestVantleConfig = R"({"command":"requestVantleConfig","type":"command"})";

std::string Reply(TlmStatus status, const std::string& data = {}) {
    return BuildVantleReply(status, std::vector<uint8_t>(data.begin(), data.end()));
}

class VantleConnectorCompatHelperHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root and the private mount namespace";
        m_host = std::make_unique<InstalledProgram>(ZV_COMPAT_HOST_DRIVER, g_tlmClientPaths[2]);
        ASSERT_TRUE(m_host->Sign(TestSigner::buildSigner()));
        m_service = std::make_unique<InstalledProgram>(ZV_TLM_SERVICE_PROGRAM, g_tlmPath);
        ASSERT_TRUE(m_service->Sign(TestSigner::buildSigner()));
        m_serviceRun = ChildProcess::Start(m_service->path(), {"kv7etlm"});
        ASSERT_TRUE(m_serviceRun);
        ASSERT_TRUE(m_serviceRun->WaitForLine("listening", Scaled(5s)));
        ChildOptions options;
        options.errorsToOutput = true;
        m_hostRun = ChildProcess::Start(m_host->path(), {"zuvand", "--retries", "2", "--interval", "20"}, options);
        ASSERT_TRUE(m_hostRun);
    }

    void TearDown() override {
        m_hostRun.reset();
        m_serviceRun.reset();
        m_agent.reset();
        std::filesystem::remove_all(std::string(sarvik::ipc::ZqIpclibEndpointOptions::DefaultSocketRoot) +
                                    sarvik::GuidToString(g_vantleConnectorCompatGUID));
    }

    void StartAgent(const std::string& document, std::chrono::milliseconds patience = Scaled(5s)) {
        const auto path = m_folder.Write("agent.json", document);
        m_agent = ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, {"vantle_agent", "--config", path.string()});
        ASSERT_TRUE(m_agent);
        ASSERT_TRUE(m_agent->WaitForLine("listening", patience));
    }

    // The host's answer to one command of its input.
    std::optional<std::string> Host(const std::string& command) {
        m_hostRun->WriteLine(command);
        return m_hostRun->WaitForLine(command + " ", Scaled(15s));
    }

    void StartHost() {
        ASSERT_EQ(Host("start"), "start Success") << m_hostRun->Output();
        ASSERT_TRUE(m_serviceRun->WaitForLine("ready ", Scaled(5s)));
    }

    // A log record of the host that contains the text.
    bool Logged(std::string_view text, std::chrono::milliseconds timeout = Scaled(5s)) {
        return m_hostRun
            ->WaitForLineWhere([&](std::string_view line) { return line.find(text) != std::string_view::npos; },
                               timeout)
            .has_value();
    }

    void Send(const std::string& document, std::optional<int> opCode = std::nullopt) {
        m_serviceRun->WriteLine(opCode ? "send-op " + std::to_string(*opCode) + " " + document : "send " + document);
        ASSERT_EQ(m_serviceRun->WaitForLine("sent ", Scaled(5s)), "sent Success");
    }

    std::optional<std::string> NextReply(std::chrono::milliseconds timeout = Scaled(10s)) {
        return telemetry::testing::NextServiceReply(*m_serviceRun, timeout);
    }

    TempFolder m_folder;
    std::unique_ptr<InstalledProgram> m_host;
    std::unique_ptr<InstalledProgram> m_service;
    std::unique_ptr<ChildProcess> m_serviceRun;
    std::unique_ptr<ChildProcess> m_hostRun;
    std::unique_ptr<ChildProcess> m_agent;
};

TEST_F(VantleConnectorCompatHelperHostTest, StartsOnceAndStopsOnce) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    EXPECT_EQ(Host("start"), "start InvalidState");
    EXPECT_TRUE(Logged("Helper host requested to start but already running"));

    EXPECT_EQ(Host("stop"), "stop Success");
    EXPECT_TRUE(Logged("Stopped compatibility helper host"));
    EXPECT_TRUE(m_serviceRun->WaitForLine("closed ", Scaled(5s))) << "the host's stream ends with its stop";
    EXPECT_EQ(Host("stop"), "stop InvalidState");
    EXPECT_TRUE(Logged("Helper host requested to stop but is not running"));
}

TEST_F(VantleConnectorCompatHelperHostTest, RunsOnlyCommandsOnOpcodeTwenty) {
    ASSERT_NO_FATAL_FAILURE(StartAgent(kDocument));
    ASSERT_NO_FATAL_FAILURE(StartHost());
    // 22 and 30 reach the host, which drops them; 19 and 21 the connection client drops.
    const struct {
        int opCode;
        const char* logged;
    } others[] = {{22, "unexpected opcode 'TlmOnMonitorConfig'"},
                  {30, "unexpected opcode 'TlmToMonitorReq'"},
                  {19, nullptr},
                  {21, nullptr}};
    for (const auto& [opCode, logged] : others) {
        SCOPED_TRACE(opCode);
        ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle, opCode));
        if (logged) {
            EXPECT_TRUE(Logged(logged)) << m_hostRun->Output();
        }
    }
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Success, kDocument)) << "the first reply answers the command";
    EXPECT_EQ(NextReply(300ms), std::nullopt);
    EXPECT_TRUE(m_agent->WaitForLine("answered 1 config", Scaled(5s)));
    EXPECT_EQ(m_agent->WaitForLine("connected 2", 300ms), std::nullopt);
}

// A document of 12 MiB of control bytes, within the agent's 16 MiB bound, each escaped as \u00XX
// in the reply, would make a 72 MiB TLM message, over the IPC library's 64 MiB bound, which the
// service's side takes for a broken link. The host answers with a failure reply instead and the
// link stays. Reading and escaping it takes seconds on a busy machine, hence the long waits.
TEST_F(VantleConnectorCompatHelperHostTest, ReplyTooLargeForATlmMessageBecomesAFailureReply) {
    ASSERT_NO_FATAL_FAILURE(StartAgent(std::string(12 * 1024 * 1024, '\x01'), Scaled(30s)));
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(Scaled(60s)), Reply(TlmStatus::InvalidLength));
    EXPECT_TRUE(Logged("exceeds the limit"));

    // The link outlived the reply: the service still reaches the host.
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle, 22));
    EXPECT_TRUE(Logged("unexpected opcode 'TlmOnMonitorConfig'"));
    EXPECT_EQ(m_serviceRun->WaitForLine("closed ", 300ms), std::nullopt);
}

TEST_F(VantleConnectorCompatHelperHostTest, ACommandNestedPastTheBoundIsNoCommand) {
    ASSERT_NO_FATAL_FAILURE(StartAgent(kDocument));
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_NO_FATAL_FAILURE(Send(R"({"command":"readFromVantle","type":"command","deep":)" + std::string(512, '[') +
                                 std::string(512, ']') + "}"));
    EXPECT_TRUE(Logged("HandleServiceCommand called with invalid message json"));
    EXPECT_EQ(NextReply(300ms), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Success, kDocument));
}

// An agent that closes each connection as soon as it has pushed its configuration: after the
// first Disconnected the host reads again at once; after one that ends a connection made less
// than the retry interval before, it waits for the interval, and a command meanwhile is served by
// the read at the pause's end.
TEST_F(VantleConnectorCompatHelperHostTest, AnAgentThatClosesAtOnceIsReadAgainOnlyAfterTheRetryInterval) {
    const auto interval = Scaled(1000ms);
    ChildOptions options;
    options.errorsToOutput = true;
    m_hostRun = ChildProcess::Start(
        m_host->path(), {"zuvand", "--retries", "2", "--interval", std::to_string(interval.count())}, options);
    ASSERT_TRUE(m_hostRun);
    const auto path = m_folder.Write("agent.json", kDocument);
    m_agent =
        ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, {"vantle_agent", "--config", path.string(), "--close-after-push"});
    ASSERT_TRUE(m_agent && m_agent->WaitForLine("listening", Scaled(5s)));
    ASSERT_NO_FATAL_FAILURE(StartHost());

    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Success, kDocument));
    // The end of the first connection: read again at once.
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Disconnected));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Success, kDocument));
    // The second connection, made by that read, ended at once too: the pause.
    const auto beforeThePause = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(), Reply(TlmStatus::Disconnected));
    ASSERT_NO_FATAL_FAILURE(Send(kReadFromVantle));
    EXPECT_EQ(NextReply(Scaled(10s) + interval), Reply(TlmStatus::Success, kDocument));
    EXPECT_GE(std::chrono::steady_clock::now() - beforeThePause, interval);
    EXPECT_TRUE(m_agent->WaitForLine("connected 3", Scaled(5s)));
    EXPECT_EQ(m_agent->WaitForLine("connected 4", 300ms), std::nullopt) << "one read served the command";
    EXPECT_EQ(NextReply(300ms), std::nullopt);
}

TEST_F(VantleConnectorCompatHelperHostTest, TheServiceClosingTheStreamFiresTheStopSource) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    m_serviceRun->WriteLine("stop");
    ASSERT_TRUE(m_serviceRun->WaitForLine("stopped", Scaled(5s)));
    EXPECT_TRUE(m_hostRun->WaitForLine("stream closed", Scaled(5s)));
    EXPECT_TRUE(Logged("Notifying dispatch source"));
    EXPECT_EQ(Host("stop"), "stop Success");
}

}  // namespace
}  // namespace telemetry
