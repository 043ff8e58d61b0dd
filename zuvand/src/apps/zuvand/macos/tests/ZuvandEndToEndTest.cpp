// zuvand end to end, as the demo runs it: the programs at their installed paths and signed, the
// device agent on its socket, the telemetry service played by our own TlmConnectionServer, and
// zuvand between them. Every case runs as root in a private mount namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "src/lib/utils/testing/ServiceReplies.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using platform::codesign::testing::TestSigner;
using telemetry::testing::InstalledProgram;
using zv::testing::ChildOptions;
using zv::testing::ChildProcess;
using zv::testing::Scaled;
using zv::testing::TempFolder;

const std::string kDocument =
    R"({"HMAC":"k1","base_url":"https://uem.example.com","device_udid":"u","device_uuid":"d"})";
const std::string kReadFromVantle = R"({"command":"readFromVantle","type":"command"})";
const std::string kRequestVantleConfig = R"({"command":"requestVantleConfig","type":"command"})";
constexpr const char* kRequestHex = "0400000000000000e0050000";
constexpr const char* kClosingLine = "## Closing zuvand vantle agent compatibility helper host log";

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Reply(int status, const std::string& data = {}) {
    return R"({"data":)" + JsonString(data) + R"(,"status":)" + std::to_string(status) + R"(,"type":"vantleReply"})";
}

ChildOptions AsUser(std::optional<uid_t> uid) {
    ChildOptions options;
    options.effectiveUid = uid;
    return options;
}

class ZuvandEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_zuvand = std::make_unique<InstalledProgram>(ZV_ZUVAND_PROGRAM, telemetry::g_tlmClientPaths[2]);
        ASSERT_TRUE(m_zuvand->Sign(TestSigner::buildSigner()));
        m_documentPath = m_folder.Write("agent.json", kDocument);
        WriteSettings("");
    }

    // The settings of zuvand, with its folders in the test's folder and short agent retries.
    void WriteSettings(const std::string& extra) {
        m_folder.Write("config/config.ini", "[Log]\nFolderName = \"" + (m_folder.path() / "logs").string() +
                                                "\"\nLogLevel = \"debug\"\n" + "[SessionLog]\nFolderName = \"" +
                                                (m_folder.path() / "sessions").string() + "\"\n" +
                                                "[VantleConnector]\nMaxRetryNumber = 2\n"
                                                "ConnectionRetryIntervalInMilliseconds = 20\n" +
                                                extra);
    }

    void StartAgent(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"vantle_agent", "--config", m_documentPath.string()});
        m_agent = ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, arguments);
        ASSERT_TRUE(m_agent);
        ASSERT_TRUE(m_agent->WaitForLine("listening", Scaled(5s)));
    }

    // The service at its installed path; unsigned, mute or running as another user on request.
    void StartService(bool mute = false, bool sign = true, std::optional<uid_t> uid = std::nullopt) {
        m_service.reset();  // the old copy's removal would take the new one with it
        m_service = std::make_unique<InstalledProgram>(ZV_TLM_SERVICE_PROGRAM, telemetry::g_tlmPath);
        if (sign) {
            ASSERT_TRUE(m_service->Sign(TestSigner::buildSigner()));
        }
        std::vector<std::string> arguments{"kv7etlm"};
        if (mute)
            arguments.push_back("--mute");
        m_serviceRun = ChildProcess::Start(m_service->path(), arguments, AsUser(uid));
        ASSERT_TRUE(m_serviceRun);
        ASSERT_TRUE(m_serviceRun->WaitForLine("listening", Scaled(5s)));
    }

    // Its standard output and error in one, as a terminal shows them.
    void StartZuvand() {
        ChildOptions options;
        options.errorsToOutput = true;
        m_zuvandRun = ChildProcess::Start(m_zuvand->path(), {"zuvand", "-c", m_folder.path().string()}, options);
        ASSERT_TRUE(m_zuvandRun);
    }

    // The same with at most `descriptors` descriptors (numbers 0 to descriptors - 1) from its start.
    void StartZuvandWithDescriptors(int descriptors) {
        ChildOptions options;
        options.errorsToOutput = true;
        // The leak checker of sanitizer builds needs descriptors of its own for its scan at exit.
        options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        m_zuvandRun = ChildProcess::Start("/usr/bin/prlimit",
                                          {"prlimit", "--nofile=" + std::to_string(descriptors), "--",
                                           m_zuvand->path().string(), "-c", m_folder.path().string()},
                                          options);
        ASSERT_TRUE(m_zuvandRun);
    }

    // Agent, service and zuvand, up to the service seeing zuvand ready.
    void StartAll(std::vector<std::string> agentArguments = {}) {
        ASSERT_NO_FATAL_FAILURE(StartAgent(std::move(agentArguments)));
        ASSERT_NO_FATAL_FAILURE(StartService());
        ASSERT_NO_FATAL_FAILURE(StartZuvand());
        ASSERT_TRUE(m_serviceRun->WaitForLine("ready ", Scaled(10s))) << m_zuvandRun->Output();
    }

    // Ends every program of a case, for the next case of a table. The endpoint's folder goes too:
    // it belongs to the user who served it, and the next case may serve as another.
    void EndAll() {
        m_zuvandRun.reset();
        m_serviceRun.reset();
        m_service.reset();
        m_agent.reset();
        std::filesystem::remove_all(std::string(sarvik::ipc::ZqIpclibEndpointOptions::DefaultSocketRoot) +
                                    sarvik::GuidToString(telemetry::g_vantleConnectorCompatGUID));
    }

    void Send(const std::string& document) {
        m_serviceRun->WriteLine("send " + document);
        ASSERT_EQ(m_serviceRun->WaitForLine("sent ", Scaled(5s)), "sent Success");
    }

    std::optional<std::string> NextReply(std::chrono::milliseconds timeout = Scaled(5s)) {
        return telemetry::testing::NextServiceReply(*m_serviceRun, timeout);
    }

    std::string Log() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.path() / "logs")) {
            std::ifstream file(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return text;
    }

    TempFolder m_folder;
    std::filesystem::path m_documentPath;
    std::unique_ptr<InstalledProgram> m_zuvand;
    std::unique_ptr<InstalledProgram> m_service;
    std::unique_ptr<ChildProcess> m_agent;
    std::unique_ptr<ChildProcess> m_serviceRun;
    std::unique_ptr<ChildProcess> m_zuvandRun;
};

TEST_F(ZuvandEndToEndTest, ReadFromVantleRepliesWithTheAgentsDocumentAndSendsTheAgentNothing) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    ASSERT_TRUE(m_agent->WaitForLine("answered 1 config", Scaled(5s)));
    EXPECT_EQ(m_agent->WaitForLine("received", 300ms), std::nullopt);
}

TEST_F(ZuvandEndToEndTest, RequestVantleConfigSendsExactlyTheTwelveByteRequest) {
    ASSERT_NO_FATAL_FAILURE(StartAll({"--no-push"}));
    Send(kRequestVantleConfig);
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    EXPECT_EQ(m_agent->WaitForLine("received", Scaled(5s)), std::string("received 1 ") + kRequestHex);
}

TEST_F(ZuvandEndToEndTest, BothCommandsInTurnOverOneAgentConnection) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    Send(kRequestVantleConfig);
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    EXPECT_EQ(m_agent->WaitForLine("received", Scaled(5s)), std::string("received 1 ") + kRequestHex);
}

TEST_F(ZuvandEndToEndTest, AgentOutcomesBecomeReplyStatuses) {
    struct Case {
        const char* answer;
        int status;
    };
    for (const Case& c : {Case{"wrong-type", 16}, Case{"short", 10}}) {
        SCOPED_TRACE(c.answer);
        ASSERT_NO_FATAL_FAILURE(StartAll({"--answer", c.answer}));
        Send(kReadFromVantle);
        EXPECT_EQ(NextReply(), Reply(c.status));
        EndAll();
    }
}

TEST_F(ZuvandEndToEndTest, AbsentAgentRepliesNotFoundAfterTheConfiguredRetries) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    ASSERT_TRUE(m_serviceRun->WaitForLine("ready ", Scaled(10s)));
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(8));
    Send(kRequestVantleConfig);
    EXPECT_EQ(NextReply(), Reply(8));
}

TEST_F(ZuvandEndToEndTest, AgentClosingRepliesDisconnectedThenTheNextDataOnANewConnection) {
    ASSERT_NO_FATAL_FAILURE(StartAll({"--answer", "close"}));
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(4));
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    EXPECT_TRUE(m_agent->WaitForLine("connected 2", Scaled(5s)));
}

// Each invalid command is followed by a valid one whose reply must come next, so a reply to any
// invalid command, however late, shows up in the place of the valid one's.
TEST_F(ZuvandEndToEndTest, InvalidCommandsAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartAll({"--no-push"}));
    for (const char* command : {"not json", "[1,2]", R"({"type":"other","command":"readFromVantle"})",
                                R"({"type":"command"})", R"({"type":"command","command":"nope"})",
                                R"({"type":1,"command":"readFromVantle"})", R"({"type":"command","command":7})"}) {
        SCOPED_TRACE(command);
        ASSERT_NO_FATAL_FAILURE(Send(command));
        ASSERT_NO_FATAL_FAILURE(Send(kRequestVantleConfig));
        EXPECT_EQ(NextReply(), Reply(0, kDocument));
    }
    EXPECT_EQ(NextReply(300ms), std::nullopt);
    EXPECT_FALSE(m_zuvandRun->WaitForExit(0ms));
}

TEST_F(ZuvandEndToEndTest, AgentBytesThatAreNotUtf8AreReplacedInTheReply) {
    m_documentPath = m_folder.Write("agent.json", "caf\xC3\xA9 \xFF\xFE end");
    ASSERT_NO_FATAL_FAILURE(StartAll());
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(0, "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end"));
    EXPECT_FALSE(m_zuvandRun->WaitForExit(0ms));
}

TEST_F(ZuvandEndToEndTest, ServiceClosingTheStreamEndsZuvandWithZero) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    m_serviceRun->WriteLine("stop");
    ASSERT_TRUE(m_serviceRun->WaitForLine("stopped", Scaled(5s)));
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(2s)), 0) << m_zuvandRun->Output();
    const std::string log = Log();
    EXPECT_NE(log.find("## Starting zuvand vantle agent compatibility helper host log"), std::string::npos);
    EXPECT_NE(log.find(kClosingLine), std::string::npos) << log;
}

TEST_F(ZuvandEndToEndTest, StopSignalsEndZuvandWithZero) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        ASSERT_NO_FATAL_FAILURE(StartAll());
        m_zuvandRun->Signal(signalNumber);
        EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 0) << m_zuvandRun->Output();
        EXPECT_TRUE(m_serviceRun->WaitForLine("closed ", Scaled(5s)));
        EXPECT_NE(Log().find(kClosingLine), std::string::npos);
        EndAll();
    }
}

TEST_F(ZuvandEndToEndTest, ServiceThatNeverAnswersTheHandshakeEndsZuvandWithOneAfterTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartService(/*mute=*/true));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    EXPECT_TRUE(m_serviceRun->WaitForLine("received", Scaled(5s)));  // the handshake request
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(15s)), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
}

// Another user that opens every connection it can to the helper endpoint and sends nothing,
// opening a new one for each the service closes, holds only its own places there: root's zuvand
// still connects and is served.
TEST_F(ZuvandEndToEndTest, AnotherUsersSilentConnectionsLeaveZuvandServed) {
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartService());
    const sarvik::ipc::ZqIpclibEndpointOptions endpoints;
    auto holder = ChildProcess::Start(
        "/usr/bin/setpriv",
        {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", ZV_IPCLIB_TEST_PEER_PROGRAM, "hold",
         endpoints.socketPath(telemetry::g_vantleConnectorCompatGUID), std::to_string(endpoints.maxPendingHandshakes)});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->WaitForLine("holding ", Scaled(5s))) << holder->Errors();
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    ASSERT_TRUE(m_serviceRun->WaitForLine("ready ", Scaled(10s))) << m_zuvandRun->Output();
    Send(kReadFromVantle);
    EXPECT_EQ(NextReply(), Reply(0, kDocument));
    holder->CloseInput();
    EXPECT_EQ(holder->WaitForExit(), 0);
}

// Asked to stop while its start waits for a service that never answers, zuvand stops then, as it
// does once running: the handshake's wait does not run out first.
TEST_F(ZuvandEndToEndTest, AStopSignalDuringTheHandshakeEndsZuvandAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartService(/*mute=*/true));
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    ASSERT_TRUE(m_serviceRun->WaitForLine("received", Scaled(5s)));  // zuvand waits for the answer now
    const auto signalled = std::chrono::steady_clock::now();
    m_zuvandRun->Signal(SIGTERM);
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(15s)), 0) << m_zuvandRun->Output();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s) << "it waited for the handshake";
    const std::string log = Log();
    EXPECT_NE(log.find("Failed to receive handshake response with error: Disconnected."), std::string::npos) << log;
    EXPECT_EQ(log.find("with error: Timeout"), std::string::npos) << log;
    EXPECT_NE(log.find(kClosingLine), std::string::npos) << log;
}

// Too few descriptors for the dispatch layer's own: zuvand says so and exits with 1 (an abort
// would leave nothing but a core). Past that, every road ends with a status, never a signal.
TEST_F(ZuvandEndToEndTest, TooFewDescriptorsEndZuvandWithALineNotAnAbort) {
    for (const int descriptors : {6, 7, 8}) {
        SCOPED_TRACE(descriptors);
        ASSERT_NO_FATAL_FAILURE(StartZuvandWithDescriptors(descriptors));
        EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 1) << m_zuvandRun->Output();
        EXPECT_NE(m_zuvandRun->Output().find("zuvand error: Failed to take the stop signals: Too many open files"),
                  std::string::npos)
            << m_zuvandRun->Output();
    }
    for (int descriptors = 9; descriptors <= 16; ++descriptors) {
        SCOPED_TRACE(descriptors);
        ASSERT_NO_FATAL_FAILURE(StartZuvandWithDescriptors(descriptors));
        const auto status = m_zuvandRun->WaitForExit(Scaled(15s));
        ASSERT_TRUE(status) << m_zuvandRun->Output();
        EXPECT_LT(*status, 128) << m_zuvandRun->Output();
    }
}

// With descriptors enough to connect but too few to check the genuine service, zuvand does not
// take it for a forged one: it says on its console that it cannot verify the server, and why.
// The limits rise from where zuvand cannot start at all to the first that leaves it just short
// of the check (14 to 16 when nothing else is inherited).
TEST_F(ZuvandEndToEndTest, TooFewDescriptorsToVerifyTheServiceAreNotAFailedVerification) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    bool shortOfTheCheck = false;
    for (int descriptors = 12; descriptors <= 32 && !shortOfTheCheck; ++descriptors) {
        SCOPED_TRACE(descriptors);
        ASSERT_NO_FATAL_FAILURE(StartZuvandWithDescriptors(descriptors));
        const auto status = m_zuvandRun->WaitForExit(Scaled(15s));
        ASSERT_TRUE(status) << "zuvand started without ever being short of the check: " << m_zuvandRun->Output();
        EXPECT_EQ(*status, 1) << m_zuvandRun->Output();
        EXPECT_NE(m_zuvandRun->Output().find("zuvand error: Failed to start: "), std::string::npos)
            << m_zuvandRun->Output();
        const std::string log = std::filesystem::exists(m_folder.path() / "logs") ? Log() : std::string();
        EXPECT_EQ(log.find("Failed to verify server."), std::string::npos) << log;
        shortOfTheCheck =
            m_zuvandRun->Output().find("cannot verify the server: too few descriptors") != std::string::npos;
    }
    EXPECT_TRUE(shortOfTheCheck);
}

TEST_F(ZuvandEndToEndTest, ServiceThatIsNotTheSignedRootServiceGetsNoTlmFrame) {
    struct Case {
        const char* name;
        bool sign;
        std::optional<uid_t> uid;
    };
    for (const Case& c : {Case{"unsigned", false, std::nullopt}, Case{"not root", true, uid_t{65534}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartService(/*mute=*/true, c.sign, c.uid));
        ASSERT_NO_FATAL_FAILURE(StartZuvand());
        EXPECT_TRUE(m_serviceRun->WaitForLine("accepted", Scaled(5s)));
        EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 1) << m_zuvandRun->Output();
        m_serviceRun->WriteLine("quit");
        EXPECT_EQ(m_serviceRun->NextLine(1s), std::nullopt) << "the service received a frame";
        EndAll();
    }
}

// The service checks its client too: a zuvand whose signature does not match its file is refused
// before the handshake and never becomes ready.
TEST_F(ZuvandEndToEndTest, ServiceRefusesAZuvandThatIsNotSigned) {
    m_zuvand->ChangeOneByte();
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 1) << m_zuvandRun->Output();
    m_serviceRun->WriteLine("quit");
    EXPECT_EQ(m_serviceRun->WaitForLine("ready", 1s), std::nullopt);
}

TEST_F(ZuvandEndToEndTest, LogFolderThatCannotBeMadeEndsZuvandWithTheLoggingStatus) {
    m_folder.Write("config/config.ini", "[Log]\nFolderName = \"/proc/no-such-folder/logs\"\n");
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 25);
    EXPECT_NE(m_zuvandRun->Output().find("zuvand error: Failed to start logging"), std::string::npos)
        << m_zuvandRun->Output();
}

// Configuration files that another user made FIFOs, which nothing ever writes: zuvand takes each
// for a file that is not there instead of waiting for a writer, so it is served and its stop
// signal taken as ever.
TEST_F(ZuvandEndToEndTest, FifosAtTheConfigurationPathsHoldNeitherZuvandNorItsStopSignal) {
    for (const char* name : {"config/loggers.ini", "zuvan/zuvan.ini", "com.quorvant.zuvan.BrowserExtension.plist"}) {
        const auto path = m_folder.path() / name;
        std::filesystem::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << name;
    }
    ASSERT_NO_FATAL_FAILURE(StartAgent());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_NO_FATAL_FAILURE(StartZuvand());
    const bool ready = m_serviceRun->WaitForLine("ready ", Scaled(10s)).has_value();
    EXPECT_TRUE(ready) << "zuvand never came to the service";
    if (ready) {
        Send(kReadFromVantle);
        EXPECT_EQ(NextReply(), Reply(0, kDocument));
    }
    m_zuvandRun->Signal(SIGTERM);
    EXPECT_EQ(m_zuvandRun->WaitForExit(Scaled(5s)), 0) << m_zuvandRun->Output();
}

}  // namespace
