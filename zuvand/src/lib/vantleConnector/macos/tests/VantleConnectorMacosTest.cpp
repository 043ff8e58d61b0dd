// The macOS agent connector's request state machine, with the agent's socket played by
// tools/vantle_agent at the installed path (root, private mount namespace) and the device
// service by an HTTPS server on loopback.
#include "src/lib/vantleConnector/macos/VantleConnectorMacos.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/lib/utils/testing/LogCapture.h"
#include "src/lib/vantleConnector/VantleConnectorLogger.h"
#include "src/lib/vantleConnector/macos/tests/TokenTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"

namespace telemetry::macos {
namespace {

using namespace telemetry::macos::testing;
using sarvik::config::Key;
using sarvik::config::Value;
using sarvik::log::Level;
using telemetry::testing::LogCapture;
using zv::testing::ChildProcess;
using zv::testing::Eventually;

class StatusRecorder {
public:
    explicit StatusRecorder(VantleConnector& connector)
        : m_every(connector.Subscribe([this](EnabledStatusByVantle s) { Add(m_all, s); }, true)),
          m_changes(connector.Subscribe([this](EnabledStatusByVantle s) { Add(m_changed, s); }, false)) {}
    std::vector<EnabledStatusByVantle> All() {
        std::lock_guard lock(m_mutex);
        return m_all;
    }
    std::vector<EnabledStatusByVantle> Changes() {
        std::lock_guard lock(m_mutex);
        return m_changed;
    }

private:
    void Add(std::vector<EnabledStatusByVantle>& list, EnabledStatusByVantle status) {
        std::lock_guard lock(m_mutex);
        list.push_back(status);
    }
    std::mutex m_mutex;
    std::vector<EnabledStatusByVantle> m_all;
    std::vector<EnabledStatusByVantle> m_changed;
    sarvik::SignalConnection m_every;
    sarvik::SignalConnection m_changes;
};

class VantleConnectorMacosTest : public ::testing::Test {
protected:
    using RequestState = VantleConnectorMacos::RequestState;

    void TearDown() override {
        m_statuses.reset();
        if (m_connector)
            (void)m_connector->Stop();
        m_connector.reset();
        m_agent.reset();
    }

    std::string Document(int ownership = 1, bool withBaseUrl = true) const {
        nlohmann::json document{{"HMAC", "device-key"},
                                {"device_uuid", "UUID-1"},
                                {"device_udid", "UDID-1"},
                                {"device_ownership", ownership},
                                {"email", "user@example.com"}};
        if (withBaseUrl)
            document["base_url"] = m_server->BaseUrl();
        return document.dump();
    }

    void StartAgent(const std::string& document, std::vector<std::string> arguments = {}) {
        const auto path = m_server->Folder() / "agent.json";
        std::ofstream(path) << document;
        arguments.insert(arguments.begin(), {"vantle_agent", "--config", path.string()});
        m_agent = ChildProcess::Start(ZV_VANTLE_AGENT_PROGRAM, arguments);
        ASSERT_TRUE(m_agent);
        ASSERT_TRUE(m_agent->WaitForLine("listening", 5s));
    }

    void StartConnector(int awayThresholdSeconds = 604800) {
        auto values = NoProxyValues();
        values.emplace(Key("VantleConnector/AllowKv7etlmDirectToVantle", '/'), Value(true));
        values.emplace(Key("VantleConnector/VantleConfigPath", '/'), Value(SavedPath().c_str()));
        values.emplace(Key("VantleConnector/MaxRetryNumber", '/'), Value(2));
        values.emplace(Key("VantleConnector/ConnectionRetryIntervalInMilliseconds", '/'), Value(20));
        values.emplace(Key("VantleConnector/MetricEnabled", '/'), Value(true));
        values.emplace(Key("VantleConnector/VantleUnrepsonseDurationThreshold", '/'), Value(awayThresholdSeconds));
        m_metrics = std::make_shared<MetricManager>();
        m_connector = std::make_shared<VantleConnectorMacos>(
            sarvik::config::CreateMemoryStorage(std::move(values), "Settings", {}), nullptr, nullptr, m_metrics, 5ms);
        m_statuses.emplace(*m_connector);
        ASSERT_EQ(m_connector->Start(), TlmStatus::Success);
    }

    std::string SavedPath() const { return (m_server->Folder() / "vantleConf.json").string(); }

    nlohmann::json Saved() const {
        std::ifstream file(SavedPath());
        return nlohmann::json::parse(file, nullptr, false);
    }

    std::string Metric() const { return m_metrics->Families().at(0)->ToString(false, false); }

    static int Completions(const std::vector<LogCapture::Line>& lines, const std::string& text) {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LogCapture::Line& line) {
            return line.text.find(text) != std::string::npos;
        }));
    }

    int Completions(int result) const {
        return Completions(m_log.Lines(),
                           "HandleVantleRequestCompletion called with status: " + std::to_string(result));
    }

    // Also waits until every completion so far has told the subscribers, its last step. Both
    // counts come from one look at the log, so a completion logged in between counts in both.
    bool WaitForCompletions(int result, int count) {
        return Eventually(
            [&] {
                const auto lines = m_log.Lines();
                const int total = Completions(lines, "HandleVantleRequestCompletion called");
                return Completions(lines, "HandleVantleRequestCompletion called with status: " +
                                              std::to_string(result)) >= count &&
                       m_statuses->All().size() >= static_cast<std::size_t>(1 + total);
            },
            20s);
    }

    // The agent writes its line about a request as it answers, so the line of the request that
    // a completion came from may still be on its way: wait for the count expected, then take any
    // line already there beyond it.
    int AgentRequests(int expected) {
        while (m_agentRequests < expected && m_agent->WaitForLine("received", zv::testing::kPatience))
            ++m_agentRequests;
        while (m_agent->WaitForLine("received", 0ms))
            ++m_agentRequests;
        return m_agentRequests;
    }

    LogCapture m_log{VantleConnectorLogger()};
    std::optional<TokenServer> m_server;
    std::unique_ptr<ChildProcess> m_agent;
    std::shared_ptr<MetricManager> m_metrics;
    std::shared_ptr<VantleConnectorMacos> m_connector;
    std::optional<StatusRecorder> m_statuses;
    int m_agentRequests = 0;
};

TEST_F(VantleConnectorMacosTest, TheAgentsConfigurationBringsATokenTheStatusAndTheSavedFile) {
    m_server.emplace([](const ReceivedHttpRequest&) { return TokenReply("jwt-1"); });
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document(1)));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    ASSERT_TRUE(WaitForCompletions(0, 1));
    EXPECT_EQ(m_server->RequestCount(), 1u);
    EXPECT_EQ(m_server->Requests().at(0).Header("qn-device-uid"), "UDID-1");
    EXPECT_EQ(Metric(), "vantle_status{component=\"vantleConnector\"} 1");
    ASSERT_TRUE(Eventually([&] { return m_statuses->All().size() >= 2; }));
    EXPECT_EQ(m_statuses->All(), (std::vector{EnabledStatusByVantle::Enabled, EnabledStatusByVantle::Enabled}));
    const auto saved = Saved();
    EXPECT_EQ(saved.value("EnabledStatusByVantle", -1), 1);
    EXPECT_EQ(saved.value("EnrolledUserEmail", ""), "user@example.com");
    EXPECT_FALSE(saved.contains("VantleAwayDuration"));
    EXPECT_EQ(m_connector->CurrentRequestState(), RequestState::Ready);

    // A token refresh, then a configuration request, each answered; a new one is taken after each.
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RefreshToken), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(0, 2));
    EXPECT_EQ(m_server->RequestCount(), 2u);
    // The agent's configuration is the same as before and its token fresh: no token request.
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(0, 3));
    EXPECT_EQ(AgentRequests(1), 1);
    EXPECT_EQ(m_server->RequestCount(), 2u);

    EXPECT_EQ(m_connector->Stop(), TlmStatus::Success);
    EXPECT_EQ(m_connector->Stop(), TlmStatus::InvalidState);
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::InvalidState);
    // Started again, the saved file is read back.
    ASSERT_EQ(m_connector->Start(), TlmStatus::Success);
    EXPECT_EQ(m_connector->Start(), TlmStatus::InvalidState);
    EXPECT_TRUE(m_log.Contains(Level::Info, "Read Zuvan enabled status: 1"));
}

// An agent that sends one configuration again and again: copies that come while its token
// request is under way leave that request to go on, copies that come while its token is fresh
// end with that token, and only another configuration asks again.
TEST_F(VantleConnectorMacosTest, TheSameConfigurationAsksForNoTokenWhileOneIsUnderWayOrFresh) {
    const auto release = std::make_shared<zv::testing::Gate>();
    const auto requests = std::make_shared<std::atomic<int>>(0);
    m_server.emplace([release, requests](const ReceivedHttpRequest&) {
        if (requests->fetch_add(1) == 0)
            release->WaitOpen();
        return TokenReply("jwt-1");
    });
    // Three copies of one configuration as the connection opens.
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document(1), {"--pushes", "3"}));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    EXPECT_TRUE(Eventually(
        [&] { return Completions(m_log.Lines(), "Data received from vantle agent, status: Success") >= 3; }));
    release->Open();
    ASSERT_TRUE(WaitForCompletions(0, 1));
    EXPECT_EQ(m_server->RequestCount(), 1u) << "the copies that came while it was under way asked for none";

    // The same configuration once more, on request: its token is fresh.
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(0, 2));
    EXPECT_EQ(m_server->RequestCount(), 1u);
    EXPECT_EQ(m_connector->CurrentRequestState(), RequestState::Ready);

    // Another configuration, from an agent started anew, asks again.
    m_agent.reset();
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document(3)));
    ASSERT_TRUE(WaitForCompletions(0, 3));
    EXPECT_EQ(m_server->RequestCount(), 2u);
}

TEST_F(VantleConnectorMacosTest, AnOwnershipOtherThanOneOrThreeDisablesTelemetry) {
    m_server.emplace([](const ReceivedHttpRequest&) { return TokenReply(); });
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document(2)));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    ASSERT_TRUE(WaitForCompletions(0, 1));
    ASSERT_TRUE(Eventually([&] { return !m_statuses->Changes().empty(); }));
    EXPECT_EQ(m_statuses->Changes(), std::vector{EnabledStatusByVantle::Disabled});
    EXPECT_EQ(Saved().value("EnabledStatusByVantle", -1), 2);
}

TEST_F(VantleConnectorMacosTest, TwoRefusedTokensInARowAskForOneFreshConfigurationThenEnd) {
    m_server.emplace([](const ReceivedHttpRequest&) { return Refused("1001"); });
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document()));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    ASSERT_TRUE(WaitForCompletions(3, 2));
    EXPECT_EQ(m_server->RequestCount(), 2u);
    EXPECT_EQ(AgentRequests(1), 1);
    EXPECT_EQ(m_connector->CurrentRequestState(), RequestState::Ready);
    EXPECT_EQ(Metric(), "vantle_status{component=\"vantleConnector\"} 0");
    // Both token requests were signed with the key the agent sent each time.
    for (const auto& request : m_server->Requests())
        EXPECT_TRUE(request.Header("Authorization").starts_with("UDID-1:")) << request.Header("Authorization");
}

TEST_F(VantleConnectorMacosTest, AKeyRefreshedOnceIsRefreshedAgainWhenItExpiresLater) {
    m_server.emplace(InOrder({Refused("1001"), TokenReply("fresh"), Refused("1001"), TokenReply("fresh-again")}));
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document()));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    ASSERT_TRUE(WaitForCompletions(0, 1));
    EXPECT_EQ(Completions(3), 1);
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RefreshToken), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(0, 2));
    EXPECT_EQ(Completions(3), 2);
    EXPECT_EQ(m_server->RequestCount(), 4u);
    EXPECT_EQ(AgentRequests(2), 2);
}

TEST_F(VantleConnectorMacosTest, AReplyWithoutAUsableTokenEndsTheRequestAndIsLoggedByItsLengthOnly) {
    const std::string bodies[] = {
        "Token=secret-token-value", R"({"token":"secret-token-value"})", R"({"Token":["secret-token-value"]})",
        R"({"Token":"secret-token-value","deep":)" + std::string(512, '[') + std::string(512, ']') + "}"};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        m_log.Clear();
        m_server.emplace([body](const ReceivedHttpRequest&) { return ScriptedHttpReply::Ok(body); });
        ASSERT_NO_FATAL_FAILURE(StartAgent(Document()));
        ASSERT_NO_FATAL_FAILURE(StartConnector());
        ASSERT_TRUE(WaitForCompletions(4, 1));
        EXPECT_EQ(m_server->RequestCount(), 1u);
        EXPECT_EQ(m_connector->CurrentRequestState(), RequestState::Ready);
        EXPECT_TRUE(m_log.Contains("('" + std::to_string(body.size()) + " bytes')"));
        for (const auto& line : m_log.Lines())
            EXPECT_EQ(line.text.find("secret-token-value"), std::string::npos) << line.text;
        TearDown();
    }
}

TEST_F(VantleConnectorMacosTest, AnUnusableConfigurationOrAgentAnswerIsAnAgentFailure) {
    m_server.emplace([](const ReceivedHttpRequest&) { return TokenReply(); });
    ASSERT_NO_FATAL_FAILURE(
        StartAgent(Document(1, false), {"--no-push", "--answer", "config", "--answer", "wrong-type"}));
    ASSERT_NO_FATAL_FAILURE(StartConnector());
    ASSERT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(2, 1));
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Vantle connector data missing base_url"));
    ASSERT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::Success);
    ASSERT_TRUE(WaitForCompletions(2, 2));
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Data received from vantle agent, status: InvalidParam"));
    EXPECT_EQ(m_server->RequestCount(), 0u);
    EXPECT_EQ(Metric(), "vantle_status{component=\"vantleConnector\"} 0");
}

TEST_F(VantleConnectorMacosTest, AnAgentThatDisappearsMidRequestIsAwayAndForgottenAfterTheThreshold) {
    m_server.emplace([](const ReceivedHttpRequest&) { return TokenReply(); });
    ASSERT_NO_FATAL_FAILURE(StartAgent(Document(), {"--no-push", "--answer", "silent"}));
    // Seconds the checks below must see the saved away time within, stretched for slow builds.
    constexpr int kThreshold = 3 * ZV_TEST_TIME_SCALE;
    ASSERT_NO_FATAL_FAILURE(StartConnector(kThreshold));
    ASSERT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RequestConfig), TlmStatus::Success);
    ASSERT_TRUE(m_agent->WaitForLine("received", 5s));
    EXPECT_EQ(m_connector->RequestVantleCmd(VantleConnectorCmdType::RefreshToken), TlmStatus::AlreadyExists);
    m_agent->Signal(SIGKILL);
    // Each completion now looks for the agent again before it tells the subscribers, so the
    // second notification (after the start's) ends the first completion.
    ASSERT_TRUE(Eventually([&] { return m_statuses->All().size() >= 2; }, 20s));
    EXPECT_GE(Completions(1), 1);
    EXPECT_TRUE(m_log.Contains(Level::Debug, "Data received from vantle agent, status: Disconnected"));
    // Away from now on; the threshold is still seconds ahead.
    EXPECT_TRUE(Saved().contains("VantleAwayDuration"));
    // The connector keeps looking for the agent until the threshold has passed.
    ASSERT_TRUE(Eventually([&] { return !m_statuses->Changes().empty(); }, 20s));
    EXPECT_EQ(m_statuses->Changes().front(), EnabledStatusByVantle::Unknown);
    EXPECT_TRUE(
        m_log.Contains(Level::Info, "Vantle has not responded for more than the unresponsive duration threshold: " +
                                        std::to_string(kThreshold) + "s."));
    EXPECT_FALSE(std::filesystem::exists(SavedPath()));
    EXPECT_EQ(Metric(), "vantle_status{component=\"vantleConnector\"} 0");
    EXPECT_EQ(m_server->RequestCount(), 0u);
}

}  // namespace
}  // namespace telemetry::macos
