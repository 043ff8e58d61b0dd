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
// the loop takes it only for its bookkeeping, never while libcurl adds, removes, performs or
// polls. Whatever gives the loop work wakes it where it waits, once the mutex is free: on the
// condition when idle, in libcurl's poll while transfers run; one wake-up is sent until the loop answers it, and each
// wake starts every task ready by then and collects every transfer done by then in one pass. The tasks of a pass go to
// the default executor in one hand-off, which builds their responses there (the loop only drives transfers) and then
// runs their callbacks one after another. At most 10 connections are kept, and no more are opened to one host. The
// resolver is called without the session mutex where its callbacks may run (they take it). Callbacks run on the
// default executor, never under the mutex. Destroying the session cancels every unfinished task, whose callbacks
// report "Request cancelled", waits for the callbacks posted before, and waits for running proxy resolutions, so the
// last reference must not be dropped on a resolution's own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread/Mutex.h"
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
    using TaskTable = std::map<int32_t, std::unique_ptr<HttpTaskLibcurl>>;
    // A task taken out of the table whose callback is to be posted with that result code.
    struct Outcome {
        std::unique_ptr<HttpTaskLibcurl> task;
        int32_t code;
    };
    using Outcomes = std::vector<Outcome>;
    // How the loop is to be woken for new work: where it waits, or not at all when a wake-up
    // it has not answered yet is on its way.
    enum class Wake { None, Condition, Multi };

    static void GlobalInitCurl();
    static void GlobalCleanupCurl();

    void ReadOptions() REQUIRES(m_mutex);
    void EventLoop() EXCLUDES(m_mutex);
    int StartAndCancelTasks() EXCLUDES(m_mutex);
    void CollectCompletions() EXCLUDES(m_mutex);
    void Poll();
    void WaitForWork() EXCLUDES(m_mutex);
    bool HasWorkLocked() const REQUIRES(m_mutex);
    Wake TakeWake() REQUIRES(m_mutex);
    void SendWake(Wake wake);
    void CancelRemainingTasks() EXCLUDES(m_mutex);
    int32_t GetTaskId(CURL* handle) const EXCLUDES(m_mutex);
    void PostCallbacks(Outcomes outcomes);
    static void DeliverOutcomes(Outcomes outcomes);
    void OnProxyResolved(int32_t taskId, bool usedSystemSettings, HttpProxyResolver::ProxyResult result)
        EXCLUDES(m_mutex);

    static std::mutex s_curlGlobalInitMutex;
    static uint64_t s_curlActiveSessions;

    // Made before the loop starts and released by the loop as it ends, under the mutex; other
    // threads only wake it, while they hold the session (the destructor: under the mutex).
    // Adding, removing, performing and polling are the loop's alone.
    sarvik::unique_handle<CURLM*, &::curl_multi_cleanup, std::nullptr_t, nullptr> m_multi;
    mutable platform::thread::Mutex m_mutex;
    TaskTable m_tasks GUARDED_BY(m_mutex);
    int32_t m_lastTaskId GUARDED_BY(m_mutex) = 0;
    std::atomic<bool> m_stop{false};
    // The loop waits on the condition, not in libcurl's poll: a notification is all it needs.
    bool m_loopWaiting GUARDED_BY(m_mutex) = false;
    // A wake-up was sent that the loop has not yet answered by looking at the tasks: later work
    // needs none of its own.
    bool m_wakePending GUARDED_BY(m_mutex) = false;
    std::thread m_eventLoop;
    std::condition_variable m_condition;
    sarvik::task::WorkTask<void(Outcomes)> m_callbackTask;
    std::shared_ptr<HttpProxyResolver> m_proxyResolver;
    std::shared_ptr<sarvik::config::OptionStorage> m_options;
    std::shared_ptr<sarvik::config::StorageWatcher> m_optionWatcher;
    sarvik::SignalConnection m_optionWatcherConnection;  // after the watcher: released first
    bool m_readSystemProxy GUARDED_BY(m_mutex) = true;
    SslRevocationCheckMode m_revocationMode GUARDED_BY(m_mutex) = SslRevocationCheckMode::SoftFail;
    HttpProxyConfig m_proxyConfig GUARDED_BY(m_mutex);
};

}  // namespace telemetry
