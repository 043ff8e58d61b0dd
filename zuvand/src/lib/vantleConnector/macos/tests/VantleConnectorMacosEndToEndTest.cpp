// The service-side road end to end: tools/connector_service at the telemetry service's installed
// path serves the compatibility channel, zuvand at its own path reads tools/vantle_agent at the
// agent's, and the token comes from an HTTPS server on loopback (root, private mount namespace).
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sarvik/base/Guid.h"
#include "sarvik/lib/ipc/ipclib/ZqIpclibEndpointOptions.h"
#include "src/lib/aclMgr/AclMgr.h"
#include "src/lib/utils/testing/InstalledProgram.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"
#include "src/lib/vantleConnector/macos/tests/TokenTestSupport.h"
#include "testing/ChildProcess.h"

namespace telemetry::macos {
namespace {

using namespace telemetry::macos::testing;
using platform::codesign::testing::TestSigner;
using telemetry::testing::InstalledProgram;
using zv::testing::ChildOptions;
using zv::testing::ChildProcess;

class ConnectorEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.emplace([](const ReceivedHttpRequest&) { return TokenReply("jwt-through-the-helper"); });
        m_service = std::make_unique<InstalledProgram>(ZV_CONNECTOR_SERVICE_PROGRAM, telemetry::g_tlmPath);
        ASSERT_TRUE(m_service->Sign(TestSigner::buildSigner()));
        m_zuvand = std::make_unique<InstalledProgram>(ZV_ZUVAND_PROGRAM, telemetry::g_tlmClientPaths[2]);
        ASSERT_TRUE(m_zuvand->Sign(TestSigner::buildSigner()));
        WriteZuvandConfig(20);
    }

    void WriteZuvandConfig(int retryIntervalMs) const {
        const auto folder = m_server->Folder();
        std::filesystem::create_directories(folder / "config");
        std::ofstream(folder / "config" / "config.ini")
            << "[Log]\nFolderName = \"" << (folder / "logs").string() << "\"\n[SessionLog]\nFolderName = \""
            << (folder / "sessions").string()
            << "\"\n[VantleConnector]\nMaxRetryNumber = 2\nConnectionRetryIntervalInMilliseconds = " << retryIntervalMs
            << "\n";
    }

    void TearDown() override {
        m_zuvandProcess.reset();
        m_connector.reset();
        m_agent.reset();
        std::filesystem::remove_all(std::string(sarvik::ipc::ZqIpclibEndpointOptions::DefaultSocketRoot) +
                                    sarvik::GuidToString(g_vantleConnectorCompatGUID));
    }

    std::string SavedPath() const { return (m_server->Folder() / "vantleConf.json").string(); }

    std::string Document() const {
        return nlohmann::json{{"HMAC", "device-key"},
                              {"device_uuid", "UUID-1"},
                              {"device_udid", "UDID-1"},
                              {"base_url", m_server->BaseUrl()},
                              {"device_ownership", 1}}
            .dump();
    }

    void StartAgent(std::vector<std::string> arguments) { StartAgent(Document(), std::move(arguments)); }

    void StartAgent(const std::string& document, std::vector<std::string> arguments) {
        const auto path = m_server->Folder() / "agent.json";
        std::ofstream(path) << document;
        arguments.insert(arguments.begin(), {"vantle_agent", "--config", path.string()});
        m_agent = ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, arguments);
        ASSERT_TRUE(m_agent);
        ASSERT_TRUE(m_agent->WaitForLine("listening", 5s));
    }

    void StartConnector() {
        ChildOptions options;
        options.environment.push_back("ZV_TRUST_SETTINGS=" + m_server->Pki().trustSettingsFile().string());
        options.errorsToOutput = true;
        m_connector = ChildProcess::Start(m_service->path(),
                                          {"kv7etlm", "--set", "VantleConnector/VantleConfigPath=" + SavedPath(),
                                           "--set", "VantleConnector/MetricEnabled=true", "--set",
                                           "HttpLib/LibcurlReadSystemProxy=false", "--token-retry-ms", "20"},
                                          options);
        ASSERT_TRUE(m_connector);
        m_connector->WriteLine("start");
        ASSERT_EQ(m_connector->WaitForLine("start ", 10s), "start 0");
    }

    void StartZuvand() {
        ChildOptions options;
        options.errorsToOutput = true;
        m_zuvandProcess = ChildProcess::Start(m_zuvand->path(), {"zuvand", "-c", m_server->Folder().string()}, options);
        ASSERT_TRUE(m_zuvandProcess);
    }

    bool Logged(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        return m_connector
            ->WaitForLineWhere([&](std::string_view line) { return line.find(text) != std::string_view::npos; },
                               timeout)
            .has_value();
    }

    std::optional<TokenServer> m_server;
    std::unique_ptr<InstalledProgram> m_service;
    std::unique_ptr<InstalledProgram> m_zuvand;
    std::unique_ptr<ChildProcess> m_agent;
    std::unique_ptr<ChildProcess> m_connector;
    std::unique_ptr<ChildProcess> m_zuvandProcess;
};

TEST_F(ConnectorEndToEndTest, TheAgentsConfigurationThroughZuvandBringsTheTokenAndTheStatusMetric) {
    ASSERT_NO_FATAL_FAILURE(StartAgent({"--answer", "config", "--answer", "silent"}));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    StartZuvand();
    ASSERT_TRUE(Logged("Done waiting for zuvand startup, requesting vantle read"));
    ASSERT_TRUE(Logged("HandleVantleRequestCompletion called with status: 0"));
    // Told at the start and at the end of the completion.
    ASSERT_TRUE(m_connector->WaitForLine("notify Enabled", 5s));
    ASSERT_TRUE(m_connector->WaitForLine("notify Enabled", 5s));
    ASSERT_EQ(m_server->RequestCount(), 1u);
    EXPECT_EQ(m_server->Requests().at(0).Header("qn-device-uid"), "UDID-1");
    m_connector->WriteLine("metric");
    EXPECT_EQ(m_connector->WaitForLine("metric vantle_status{", 5s),
              "metric vantle_status{component=\"vantleConnector\"} 1");
    EXPECT_TRUE(std::filesystem::exists(SavedPath()));

    // The agent goes away while a configuration request is pending: the helper reports it gone.
    m_connector->WriteLine("config");
    ASSERT_EQ(m_connector->WaitForLine("config ", 5s), "config 0");
    ASSERT_TRUE(m_agent->WaitForLine("received", 10s));
    m_connector->WriteLine("refresh");
    EXPECT_EQ(m_connector->WaitForLine("refresh ", 5s), "refresh 7");
    m_agent->Signal(SIGKILL);
    ASSERT_TRUE(Logged("Data received from vantle agent, status: Disconnected"));
    ASSERT_TRUE(Logged("HandleVantleRequestCompletion called with status: 1"));
    ASSERT_TRUE(m_connector->WaitForLine("notify Enabled", 5s));
    m_connector->WriteLine("metric");
    EXPECT_EQ(m_connector->WaitForLine("metric vantle_status{", 5s),
              "metric vantle_status{component=\"vantleConnector\"} 0");
    // Ready again: a new request is taken.
    m_connector->WriteLine("config");
    EXPECT_EQ(m_connector->WaitForLine("config ", 5s), "config 0");
    m_connector->WriteLine("quit");
    EXPECT_EQ(m_connector->WaitForExit(20s), 0);
}

// An agent that pushes its configuration and closes each connection at once: zuvand reconnects
// at its retry interval, and the connector asks for one token, every copy that follows finding
// that request under way or its token fresh.
TEST_F(ConnectorEndToEndTest, AnAgentThatPushesAndClosesIsAskedForOneToken) {
    WriteZuvandConfig(200);
    ASSERT_NO_FATAL_FAILURE(StartAgent({"--close-after-push"}));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    StartZuvand();
    ASSERT_TRUE(m_agent->WaitForLine("connected 6", 30s));
    // The token has come (the request may still be under way at the sixth connection on a slow
    // build), and copies keep coming after it.
    EXPECT_TRUE(Logged("Vantle configuration unchanged, its token is still fresh"));
    EXPECT_EQ(m_server->RequestCount(), 1u);
    m_connector->WriteLine("quit");
    EXPECT_EQ(m_connector->WaitForExit(20s), 0);
}

TEST_F(ConnectorEndToEndTest, AConfigurationNestedAHundredThousandLevelsDeepIsRefusedAndTheServiceGoesOn) {
    // About 600 KB: {"a":{"a":...1...}}, well inside the agent's frame bound.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += R"({"a":)";
    deep += "1" + std::string(100000, '}');
    ASSERT_NO_FATAL_FAILURE(StartAgent(deep, {"--answer", "config", "--answer", "silent"}));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    StartZuvand();
    ASSERT_TRUE(Logged("Invalid vantle configuration data: '" + std::to_string(deep.size()) + " bytes'"));
    ASSERT_TRUE(Logged("HandleVantleRequestCompletion called with status: 2"));
    // Told at the start, and at the end of the completion once the metric is set.
    ASSERT_TRUE(m_connector->WaitForLine("notify Enabled", 5s));
    ASSERT_TRUE(m_connector->WaitForLine("notify Enabled", 5s));
    m_connector->WriteLine("metric");
    EXPECT_EQ(m_connector->WaitForLine("metric vantle_status{", 5s),
              "metric vantle_status{component=\"vantleConnector\"} 0");
    EXPECT_EQ(m_server->RequestCount(), 0u);
    m_connector->WriteLine("quit");
    EXPECT_EQ(m_connector->WaitForExit(20s), 0);
}

}  // namespace
}  // namespace telemetry::macos
