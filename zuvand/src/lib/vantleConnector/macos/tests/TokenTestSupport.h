/*
 * Supplies both ends of a token exchange. A request reaching TokenServer is time-stamped and
 * passed to the test's handler, for which InOrder, TokenReply and Refused build the usual answers.
 * While the server lives, the process-wide trust settings are the test authority's, which lets the
 * real client accept its certificate. On the client's side, TokenResults queues what the callback
 * receives on an executor thread until the test's thread takes it with Next.
 */
#pragma once
// Test support for the token client and the connector: a test authority trusted by this
// process, an HTTPS server on loopback answering as each test scripts it (and noting when each
// request came), settings that keep the system's proxies out, and a recorder of the results a
// token client hands its callback.
//
//   TokenServer server([](const ReceivedHttpRequest&) { return ScriptedHttpReply::Ok("{}"); });
//   auto client = std::make_shared<VantleConnectorUemClientMacos>(nullptr, NoProxySettings(), 20ms);
//   TokenResults results;
//   client->CreateAndSendUemRequest(Config(server.BaseUrl()), results.Callback());
//   auto result = results.Next();

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/TrustSettings.h"
#include "platform/security/testing/TestPki.h"
#include "sarvik/config/MemoryStorage.h"
#include "src/lib/httpLib/testing/HttpTestServer.h"
#include "src/lib/utils/TlmStatus.h"
#include "src/lib/vantleConnector/macos/VantleConfigMacos.h"
#include "testing/TempFolder.h"

namespace telemetry::macos::testing {

using namespace std::chrono_literals;
using telemetry::testing::ReceivedHttpRequest;
using telemetry::testing::ScriptedHttpReply;

// The server's port is in the address the agent gives.
class TokenServer {
public:
    using Handler = std::function<ScriptedHttpReply(const ReceivedHttpRequest&)>;

    // Members are built in declared order, which this relies on: the folder first, then the keys
    // and certificates written into it, and the server last, since it reads those files and its
    // handler uses the mutex, the list and the test's handler.
    explicit TokenServer(Handler handler)
        : m_pki(platform::security::testing::TestPki::create(m_folder.path())),
          m_handler(std::move(handler)),
          m_server(
              telemetry::testing::TlsServerIdentity{
                  m_pki.certificateFile(platform::security::testing::TestLeaf::kLocalhost),
                  m_pki.keyFile(platform::security::testing::TestLeaf::kLocalhost),
                  {}},
              [this](const ReceivedHttpRequest& request) {
                  {
                      // The lock covers only the list. The test's handler runs without it, so a
                      // slow one does not block Arrivals, and a handler with state of its own must
                      // guard it as InOrder does.
                      std::lock_guard lock(m_mutex);
                      m_arrivals.push_back(std::chrono::steady_clock::now());
                  }
                  return m_handler(request);
              }) {
        platform::security::TrustSettings::setCurrent(m_pki.settings());
    }
    // Puts back the system's settings, not whatever was current before, so two servers must not
    // overlap in one process.
    ~TokenServer() { platform::security::TrustSettings::setCurrent(platform::security::TrustSettings::system()); }

    std::string BaseUrl() const { return "localhost:" + std::to_string(m_server.Port()); }
    std::vector<ReceivedHttpRequest> Requests() const { return m_server.Requests(); }
    std::size_t RequestCount() const { return m_server.RequestCount(); }
    // Steady clock times, so the gaps between attempts can be compared with the retry delay even
    // if the system clock is changed.
    std::vector<std::chrono::steady_clock::time_point> Arrivals() const {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    const std::filesystem::path& Folder() const { return m_folder.path(); }
    const platform::security::testing::TestPki& Pki() const { return m_pki; }

private:
    zv::testing::TempFolder m_folder;
    platform::security::testing::TestPki m_pki;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
    telemetry::testing::HttpTestServer m_server;  // last: its threads use the members above
};

inline ScriptedHttpReply TokenReply(const std::string& token = "the-token") {
    return ScriptedHttpReply::Ok("{\"Token\":\"" + token + "\"}");
}

// Carries both headers the client needs before it looks at the code: Refused("1001") ends in
// AuthenticateFail at once, while another code is retried.
inline ScriptedHttpReply Refused(const std::string& qnStatus) {
    return ScriptedHttpReply::Status(403, "Forbidden")
        .WithHeader("x-qn-status", qnStatus)
        .WithHeader("x-qn-error-message", "refused");
}

// The replies in order, then the last one for every later request.
inline TokenServer::Handler InOrder(std::vector<ScriptedHttpReply> replies) {
    // Held by shared pointer because std::function must be copyable and a mutex is not; copies of
    // the handler then share one queue.
    auto state = std::make_shared<std::pair<std::mutex, std::deque<ScriptedHttpReply>>>();
    state->second.assign(replies.begin(), replies.end());
    return [state](const ReceivedHttpRequest&) {
        std::lock_guard lock(state->first);
        ScriptedHttpReply reply = state->second.front();
        // The last reply stays in the queue: {A, B} answers A, B, B and so on. The list given must
        // hold at least one reply, since front() needs one.
        if (state->second.size() > 1)
            state->second.pop_front();
        return reply;
    };
}

inline sarvik::config::ValueMap NoProxyValues() {
    using sarvik::config::Key;
    using sarvik::config::Value;
    return {{Key("HttpLib/LibcurlReadSystemProxy", '/'), Value(false)}};
}

inline std::shared_ptr<sarvik::config::Storage> NoProxySettings() {
    return sarvik::config::CreateMemoryStorage(NoProxyValues(), "Settings", {});
}

// Sets what the token client reads, plus the UUID; the other members keep their defaults. An empty
// udid or key leads to InvalidParam.
inline VantleConfigMacos Config(const std::string& baseUrl, const std::string& udid = "UDID-1",
                                const std::string& key = "device-key") {
    VantleConfigMacos config;
    config.baseUrl = baseUrl;
    config.deviceUdid = udid;
    config.deviceUuid = "UUID-1";
    config.hmacKey = key;
    return config;
}

// The callback captures this object, so it must outlive any request that was given it.
class TokenResults {
public:
    struct Result {
        TlmStatus status;
        std::string reply;
    };

    std::function<void(TlmStatus, const std::string&)> Callback() {
        return [this](TlmStatus status, const std::string& reply) {
            std::lock_guard lock(m_mutex);
            m_results.push_back({status, reply});
            m_changed.notify_all();
        };
    }
    // Returns at once if a result is already queued, and nothing when the time runs out. A short
    // timeout can therefore show that no callback came.
    std::optional<Result> Next(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_results.empty(); }))
            return std::nullopt;
        Result result = m_results.front();
        m_results.pop_front();
        return result;
    }
    // Results not yet taken by Next, not the total received.
    std::size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_results.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Result> m_results;
};

}  // namespace telemetry::macos::testing
