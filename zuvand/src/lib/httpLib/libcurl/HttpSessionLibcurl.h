#pragma once
// The HTTP session over libcurl's multi interface: one event-loop thread per session drives all
// of its transfers; callers on any thread queue requests, cancel them and change the proxy
// configuration, and get their responses on the default executor.
//
//   auto session = HttpSession::MakeSession(loggerGroup, settings, HttpSessionType::Default);
//   auto token = session->PerformRequest(request, [](std::shared_ptr<HttpResponse> r) { ... });
//   token->Cancel();   // "Request cancelled", unless the transfer already completed
//
// Each request becomes one HttpTaskLibcurl. Its proxy is resolved first when the session's
// configuration or the system's settings ask for it; a failed resolution goes direct.
// libcurl's process-wide initialisation is counted over living sessions.
//
// Threads and locks: the session mutex guards the task table, the task states and the options;
// the loop takes it only for its bookkeeping, never while libcurl performs or polls. The
// resolver is called without the session mutex where its callbacks may run (they take it).
// Callbacks run on the default executor, never under the mutex. Destroying the session cancels
// every unfinished task, whose callbacks report "Request cancelled"; it must not happen inside
// one of the session's own callbacks' resolver threads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sarvik/base/CurlHandles.h"
#include "sarvik/base/SignalConnection.h"
#include "sarvik/config/OptionStorage.h"
#include "sarvik/config/StorageWatcher.h"
#include "sarvik/log/LoggerGroup.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/httpLib/HttpSession.h"
#include "src/lib/httpLib/libcurl/HttpTaskLibcurl.h"
#include "src/lib/httpLib/proxy/HttpProxyResolver.h"

namespace telemetry {

class HttpSessionLibcurl final : public HttpSession {
public:
    HttpSessionLibcurl(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                       std::shared_ptr<sarvik::config::Storage> settings);
    ~HttpSessionLibcurl() override;

    std::shared_ptr<HttpRequestToken> PerformRequest(std::shared_ptr<HttpRequest> request,
                                                     ResponseCallback callback) override;
    void CancelTask(int32_t taskId) override;
    void CancelAllTasks() override;
    void SetProxyConfig(const HttpProxyConfig& config) override;

    // Sets libcurl's TLS back end before its global initialisation; whether it took is logged.
    static void SetCurlSslBackend(curl_sslbackend backend);
    // How many sessions hold libcurl's global initialisation.
    static uint64_t ActiveSessions();

private:
    using Lock = std::unique_lock<std::mutex>;
    using TaskTable = std::map<int32_t, std::unique_ptr<HttpTaskLibcurl>>;

    static void GlobalInitCurl();
    static void GlobalCleanupCurl();

    void ReadOptions();
    void EventLoop();
    int StartAndCancelTasks();
    void CollectCompletions();
    void Poll();
    void WaitForWork();
    bool HasWorkLocked() const;
    void CancelRemainingTasks();
    int32_t GetTaskId(CURL* handle) const;
    void PostCallback(HttpTaskLibcurl& task, int32_t code);
    void OnProxyResolved(int32_t taskId, bool usedSystemSettings, HttpProxyResolver::ProxyResult result);

    static std::mutex s_curlGlobalInitMutex;
    static uint64_t s_curlActiveSessions;

    sarvik::unique_handle<CURLM*, &::curl_multi_cleanup, std::nullptr_t, nullptr> m_multi;
    mutable std::mutex m_mutex;
    TaskTable m_tasks;
    int32_t m_lastTaskId = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_eventLoop;
    std::condition_variable m_condition;
    sarvik::task::WorkTask<void(ResponseCallback, std::shared_ptr<HttpResponse>, int32_t)> m_callbackTask;
    std::shared_ptr<HttpProxyResolver> m_proxyResolver;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    std::shared_ptr<sarvik::config::StorageWatcher> m_optionWatcher;
    sarvik::SignalConnection m_optionWatcherConnection;  // after the watcher: released first
    bool m_readSystemProxy = true;
    SslRevocationCheckMode m_revocationMode = SslRevocationCheckMode::SoftFail;
    HttpProxyConfig m_proxyConfig;
};

}  // namespace telemetry
