// The session's event loop, its task bookkeeping and libcurl's counted global initialisation.
#include "src/lib/httpLib/libcurl/HttpSessionLibcurl.h"

#include <stdexcept>

#include "sarvik/base/SourceLocation.h"
#include "sarvik/log/Logger.h"
#include "src/lib/httpLib/HttpLibConfig.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/SslRevocationCheckMode.h"
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {
namespace {

const std::shared_ptr<sarvik::log::Logger>& Log() {
    return HttpLibDiag();
}

constexpr int kPollWithoutTimeoutMs = 10000;
constexpr long kKeptConnections = 10;

}  // namespace

std::mutex HttpSessionLibcurl::s_curlGlobalInitMutex;
uint64_t HttpSessionLibcurl::s_curlActiveSessions = 0;

std::shared_ptr<HttpSession> HttpSession::MakeSession(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                      std::shared_ptr<sarvik::config::Storage> settings,
                                                      HttpSessionType) {
    return std::make_shared<HttpSessionLibcurl>(std::move(loggerGroup), std::move(settings));
}

HttpSessionLibcurl::HttpSessionLibcurl(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                       std::shared_ptr<sarvik::config::Storage> settings) {
    if (loggerGroup) {
        try {
            loggerGroup->AddLogger(Log());
        } catch (const std::logic_error& error) {
            Log()->Error(sarvik::SourceLocation::Current(), "Cannot add the library logger: {}", error.what());
        }
    }
    if (!settings) {
        Log()->Error(sarvik::SourceLocation::Current(), "Cannot create options storage. Provided config is null.");
    } else {
        m_options = sarvik::config::CreateOptionStorage(settings, HttpLibConfig::kOptionStorageName, {});
        m_options->Define(HttpLibConfig::ReadSystemProxy);
        m_options->Define(HttpLibConfig::RevocationCheckMode);
        {
            platform::thread::MutexLock lock(m_mutex);
            ReadOptions();
        }
        m_optionWatcher =
            sarvik::config::CreateStorageWatcher(m_options, {sarvik::config::Key(HttpLibConfig::ReadSystemProxy),
                                                             sarvik::config::Key(HttpLibConfig::RevocationCheckMode)});
        // The connection goes before the other members, so `this` outlives every call.
        auto connection = m_optionWatcher->ConnectWatchEvent([this](const sarvik::config::WatchedValues&) {
            platform::thread::MutexLock lock(m_mutex);
            ReadOptions();
        });
        if (connection)
            m_optionWatcherConnection = std::move(*connection);
    }
    GlobalInitCurl();
    m_callbackTask = sarvik::task::CreateWorkTask<void(Outcomes)>(TlmTask::GetExecutor(), &DeliverOutcomes);
    // Made before the loop starts, so a wake-up from any thread always finds it.
    m_multi.reset(curl_multi_init());
    m_eventLoop = std::thread([this] { EventLoop(); });
    m_proxyResolver = HttpProxyResolver::Make(std::move(loggerGroup), std::move(settings));
}

HttpSessionLibcurl::~HttpSessionLibcurl() {
    m_stop.store(true);
    {
        // Under the mutex: once stopping, the loop may release the multi handle as soon as the
        // mutex is free. Sent both ways, whether or not another wake-up is on its way.
        platform::thread::MutexLock lock(m_mutex);
        m_condition.notify_all();
        if (m_multi)
            curl_multi_wakeup(m_multi.get());
    }
    m_eventLoop.join();
    if (m_proxyResolver)
        m_proxyResolver->CancelAll();
    // The tasks handed to the default executor, with their easy handles, are done with before
    // libcurl's global clean-up.
    m_callbackTask.Reset();
    {
        platform::thread::MutexLock lock(m_mutex);
        // The easy handles go before libcurl's global clean-up, never after it.
        m_tasks.clear();
    }
    GlobalCleanupCurl();
}

void HttpSessionLibcurl::GlobalInitCurl() {
    std::lock_guard lock(s_curlGlobalInitMutex);
    if (s_curlActiveSessions++ == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        Log()->Debug(sarvik::SourceLocation::Current(), "curl_global_init");
    }
}

void HttpSessionLibcurl::GlobalCleanupCurl() {
    std::lock_guard lock(s_curlGlobalInitMutex);
    if (s_curlActiveSessions >= 1 && s_curlActiveSessions-- == 1)
        curl_global_cleanup();
}

uint64_t HttpSessionLibcurl::ActiveSessions() {
    std::lock_guard lock(s_curlGlobalInitMutex);
    return s_curlActiveSessions;
}

void HttpSessionLibcurl::SetCurlSslBackend(curl_sslbackend backend) {
    if (curl_global_sslset(backend, nullptr, nullptr) != CURLSSLSET_OK) {
        Log()->Error(sarvik::SourceLocation::Current(), "curl_global_sslset fail to set ssl backend: {}",
                     static_cast<int>(backend));
        return;
    }
    Log()->Info(sarvik::SourceLocation::Current(), "curl_global_sslset ssl backend: {}",
                curl_version_info(CURLVERSION_NOW)->ssl_version);
}

void HttpSessionLibcurl::ReadOptions() {
    if (!m_options) {
        Log()->Error(sarvik::SourceLocation::Current(), "Cannot read options, object not defined.");
        return;
    }
    m_readSystemProxy = m_options->ReadValue(HttpLibConfig::ReadSystemProxy);
    Log()->Info(sarvik::SourceLocation::Current(), "LibcurlReadSystemProxy in httpLib: {}", m_readSystemProxy);
    m_revocationMode = SslRevocationCheckModeFromString(m_options->ReadValue(HttpLibConfig::RevocationCheckMode));
    Log()->Info(sarvik::SourceLocation::Current(), "SslRevocationCheckMode in httpLib: {}",
                static_cast<int>(m_revocationMode));
}

std::shared_ptr<HttpRequestToken> HttpSessionLibcurl::PerformRequest(std::shared_ptr<HttpRequest> request,
                                                                     ResponseCallback callback) {
    int32_t taskId = 0;
    SslRevocationCheckMode revocationMode = SslRevocationCheckMode::SoftFail;
    {
        platform::thread::MutexLock lock(m_mutex);
        taskId = ++m_lastTaskId;
        revocationMode = m_revocationMode;
    }
    Log()->Info(sarvik::SourceLocation::Current(), "Perform request with new task {}, url: {}", taskId, request->Url());
    ApplySessionSslRevocationCheck(*request, revocationMode);
    // Configuring the easy handle takes longer than all of the loop's bookkeeping: not under the
    // mutex the loop takes.
    auto task = std::make_unique<HttpTaskLibcurl>(request, taskId, std::move(callback));
    auto token = std::make_shared<HttpRequestToken>(taskId, weak_from_this());

    platform::thread::MutexLock lock(m_mutex);
    m_tasks[taskId] = std::move(task);

    const bool resolutionNeeded = m_proxyResolver && m_proxyResolver->NeedResolveProxy();
    std::optional<HttpProxyConfig> systemSettings;
    if (!resolutionNeeded && m_proxyResolver && m_readSystemProxy)
        systemSettings = m_proxyResolver->GetSystemProxySettings();
    if (!resolutionNeeded && !systemSettings) {
        Log()->Debug(sarvik::SourceLocation::Current(), "Performing request without proxy resolution, url {}",
                     request->Url());
        m_tasks[taskId]->SetState(HttpTaskLibcurlState::Ready);
        const Wake wake = TakeWake();
        lock.unlock();
        SendWake(wake);
        return token;
    }

    Log()->Debug(sarvik::SourceLocation::Current(), "Performing request with proxy resolution, url {}", request->Url());
    const bool usedSystemSettings = systemSettings.has_value();
    if (usedSystemSettings) {
        Log()->Debug(sarvik::SourceLocation::Current(), "Performing request with system proxy settings");
        m_proxyResolver->SetProxyConfig(*systemSettings);
    }
    auto resolver = m_proxyResolver;
    lock.unlock();
    std::weak_ptr<HttpSessionLibcurl> weakSelf = std::static_pointer_cast<HttpSessionLibcurl>(shared_from_this());
    auto resolveId = resolver->ResolveProxy(
        request->Url(), [weakSelf, taskId, usedSystemSettings](HttpProxyResolver::ProxyResult result) {
            if (auto self = weakSelf.lock())
                self->OnProxyResolved(taskId, usedSystemSettings, std::move(result));
        });
    if (resolveId) {
        lock.lock();
        if (auto found = m_tasks.find(taskId); found != m_tasks.end())
            found->second->SetProxyResolveIdentifier(*resolveId);
    }
    return token;
}

void HttpSessionLibcurl::OnProxyResolved(int32_t taskId, bool usedSystemSettings,
                                         HttpProxyResolver::ProxyResult result) {
    Log()->Debug(sarvik::SourceLocation::Current(), "Proxy Resolved");
    platform::thread::MutexLock lock(m_mutex);
    if (usedSystemSettings) {
        Log()->Debug(sarvik::SourceLocation::Current(), "Clearing system proxy settings from resolver");
        m_proxyResolver->SetProxyConfig(m_proxyConfig);
    }
    auto found = m_tasks.find(taskId);
    if (found == m_tasks.end() || found->second->State() != HttpTaskLibcurlState::AwaitingProxy)
        return;
    if (result)
        found->second->SetProxy(*result);
    else
        Log()->Debug(sarvik::SourceLocation::Current(), "{}", result.error());
    found->second->SetState(HttpTaskLibcurlState::Ready);
    const Wake wake = TakeWake();
    lock.unlock();
    SendWake(wake);
}

void HttpSessionLibcurl::CancelTask(int32_t taskId) {
    platform::thread::MutexLock lock(m_mutex);
    auto found = m_tasks.find(taskId);
    if (found == m_tasks.end()) {
        Log()->Debug(sarvik::SourceLocation::Current(), "Task not found: {}", taskId);
        return;
    }
    HttpTaskLibcurl& task = *found->second;
    const HttpTaskLibcurlState state = task.State();
    if (state != HttpTaskLibcurlState::AwaitingProxy && state != HttpTaskLibcurlState::Ready &&
        state != HttpTaskLibcurlState::Running)
        return;
    task.SetState(HttpTaskLibcurlState::CancelRequested);
    if (task.ProxyResolveIdentifier() && m_proxyResolver)
        m_proxyResolver->CancelResolve(*task.ProxyResolveIdentifier());
    const Wake wake = TakeWake();
    lock.unlock();
    SendWake(wake);
}

void HttpSessionLibcurl::CancelAllTasks() {
    Wake wake = Wake::None;
    {
        platform::thread::MutexLock lock(m_mutex);
        for (auto& [id, task] : m_tasks) {
            const HttpTaskLibcurlState state = task->State();
            if (state == HttpTaskLibcurlState::AwaitingProxy || state == HttpTaskLibcurlState::Ready ||
                state == HttpTaskLibcurlState::Running)
                task->SetState(HttpTaskLibcurlState::CancelRequested);
        }
        wake = TakeWake();
    }
    SendWake(wake);
    if (m_proxyResolver)
        m_proxyResolver->CancelAll();
}

void HttpSessionLibcurl::SetProxyConfig(const HttpProxyConfig& config) {
    platform::thread::MutexLock lock(m_mutex);
    m_proxyConfig = config;
    if (m_proxyResolver)
        m_proxyResolver->SetProxyConfig(config);
}

void HttpSessionLibcurl::EventLoop() {
    Log()->Info(sarvik::SourceLocation::Current(), "[EventLoop] thread start, thread id = {}",
                sarvik::log::PlatformGetCurrentThreadId());
    curl_multi_setopt(m_multi.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
    // More connections to one host than the cache keeps would be opened and dropped again, each
    // a full handshake with its chain check: transfers beyond them wait for a kept one.
    curl_multi_setopt(m_multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, kKeptConnections);
    int previousRunning = 0;
    while (!m_stop.load()) {
        const int started = StartAndCancelTasks();
        int running = 0;
        curl_multi_perform(m_multi.get(), &running);
        if (running < previousRunning || started > 0)
            CollectCompletions();
        previousRunning = running;
        if (m_stop.load()) {
            Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] exit loop before polling");
            break;
        }
        if (running > 0)
            Poll();
        else
            WaitForWork();
        if (m_stop.load()) {
            Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] receive terminated, exit loop");
            break;
        }
    }
    CancelRemainingTasks();
    platform::thread::MutexLock lock(m_mutex);
    m_multi.reset();
    Log()->Info(sarvik::SourceLocation::Current(), "[EventLoop] thread terminated");
}

int HttpSessionLibcurl::StartAndCancelTasks() {
    Outcomes cancelled;
    std::vector<CURL*> started;
    {
        platform::thread::MutexLock lock(m_mutex);
        // Every task made ready before this point is taken up below.
        m_wakePending = false;
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (it->second->State() != HttpTaskLibcurlState::CancelRequested) {
                ++it;
                continue;
            }
            Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] task {} is cancelled", it->first);
            it->second->SetState(HttpTaskLibcurlState::Cancelled);
            cancelled.push_back({std::move(it->second), HttpError::kCancelledCode});
            it = m_tasks.erase(it);
        }
        for (auto& [id, task] : m_tasks) {
            if (task->State() != HttpTaskLibcurlState::Ready)
                continue;
            Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] task {} start running", id);
            task->SetState(HttpTaskLibcurlState::Running);
            started.push_back(task->Handle()->Get());
        }
    }
    // The multi handle is the loop's alone, and only the loop erases tasks: adding and removing
    // handles need not keep a caller waiting for the mutex.
    for (const auto& [task, code] : cancelled)
        curl_multi_remove_handle(m_multi.get(), task->Handle()->Get());
    for (CURL* handle : started)
        curl_multi_add_handle(m_multi.get(), handle);
    PostCallbacks(std::move(cancelled));
    return static_cast<int>(started.size());
}

void HttpSessionLibcurl::CollectCompletions() {
    struct Done {
        int32_t taskId;
        int32_t code;
    };
    std::vector<Done> done;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const int32_t taskId = GetTaskId(message->easy_handle);
        if (taskId < 0) {
            Log()->Debug(sarvik::SourceLocation::Current(), "Failed to get taskId");
            continue;
        }
        done.push_back({taskId, static_cast<int32_t>(message->data.result)});
    }
    if (done.empty())
        return;
    Outcomes finished;
    std::vector<std::unique_ptr<HttpTaskLibcurl>> dropped;
    {
        platform::thread::MutexLock lock(m_mutex);
        for (const auto& [taskId, code] : done) {
            auto found = m_tasks.find(taskId);
            if (found == m_tasks.end())
                continue;
            Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] task {} finished with code {}", taskId, code);
            // A task cancelled while it completed goes without a callback.
            if (found->second->State() != HttpTaskLibcurlState::CancelRequested) {
                found->second->SetState(HttpTaskLibcurlState::Finished);
                finished.push_back({std::move(found->second), code});
            } else {
                dropped.push_back(std::move(found->second));
            }
            m_tasks.erase(found);
        }
    }
    for (const auto& [task, code] : finished)
        curl_multi_remove_handle(m_multi.get(), task->Handle()->Get());
    for (const auto& task : dropped)
        curl_multi_remove_handle(m_multi.get(), task->Handle()->Get());
    PostCallbacks(std::move(finished));
}

int32_t HttpSessionLibcurl::GetTaskId(CURL* handle) const {
    char* priv = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &priv) == CURLE_OK && priv != nullptr)
        return *reinterpret_cast<const int32_t*>(priv);
    Log()->Debug(sarvik::SourceLocation::Current(), "Failed to get private info from libcurl");
    platform::thread::MutexLock lock(m_mutex);
    for (const auto& [id, task] : m_tasks)
        if (task->Handle()->Get() == handle)
            return id;
    return -1;
}

// One hand-off to the default executor carries every task of the pass. Their handles are out of
// the multi handle, so nothing of the loop touches them any more: making the responses (libcurl's
// figures, the headers copied) and releasing the handles need not hold up the transfers still
// running.
void HttpSessionLibcurl::PostCallbacks(Outcomes outcomes) {
    if (!outcomes.empty())
        m_callbackTask.Submit(std::move(outcomes));
}

// Every response of the batch is made, and its easy handle released, before the first callback
// runs: a callback that drops the last reference to the session leaves no handle to outlive
// libcurl's global clean-up.
void HttpSessionLibcurl::DeliverOutcomes(Outcomes outcomes) {
    struct Delivery {
        ResponseCallback callback;
        std::shared_ptr<HttpResponse> response;
        int32_t taskId;
    };
    std::vector<Delivery> deliveries;
    deliveries.reserve(outcomes.size());
    for (auto& [task, code] : outcomes) {
        deliveries.push_back({task->TaskCallback(), task->GetTaskResult(code), task->TaskId()});
        task.reset();
    }
    for (auto& [callback, response, taskId] : deliveries) {
        Log()->Debug(sarvik::SourceLocation::Current(), "Task {} trigger callback, thread id = {}", taskId,
                     sarvik::log::PlatformGetCurrentThreadId());
        if (callback)
            callback(std::move(response));
    }
}

HttpSessionLibcurl::Wake HttpSessionLibcurl::TakeWake() {
    // One wake-up not yet taken up serves every task made ready meanwhile.
    if (m_wakePending)
        return Wake::None;
    // Between two waits the loop is performing or polling: a wake-up ends the poll, or the next
    // one at once.
    const Wake wake = m_loopWaiting ? Wake::Condition : m_multi ? Wake::Multi : Wake::None;
    m_wakePending = wake != Wake::None;
    return wake;
}

// Sent once the mutex is free, so the loop does not wake only to wait for it. The loop ends
// only in the destructor, which sends its own under the mutex; any other sender holds the
// session, so the multi handle outlives its wake-up.
void HttpSessionLibcurl::SendWake(Wake wake) {
    if (wake == Wake::Condition)
        m_condition.notify_all();
    else if (wake == Wake::Multi)
        curl_multi_wakeup(m_multi.get());
}

void HttpSessionLibcurl::Poll() {
    long timeoutMs = -1;
    if (CURLMcode result = curl_multi_timeout(m_multi.get(), &timeoutMs); result != CURLM_OK)
        Log()->Error(sarvik::SourceLocation::Current(), "curl_multi_timeout failed, code {}", static_cast<int>(result));
    if (timeoutMs < 0)
        timeoutMs = kPollWithoutTimeoutMs;
    if (CURLMcode result = curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(timeoutMs), nullptr);
        result != CURLM_OK)
        Log()->Error(sarvik::SourceLocation::Current(), "[EventLoop] curl_multi_poll failed with error code {}",
                     static_cast<int>(result));
}

bool HttpSessionLibcurl::HasWorkLocked() const {
    for (const auto& [id, task] : m_tasks)
        if (task->State() == HttpTaskLibcurlState::Ready || task->State() == HttpTaskLibcurlState::CancelRequested)
            return true;
    return false;
}

void HttpSessionLibcurl::WaitForWork() {
    platform::thread::MutexLock lock(m_mutex);
    if (!m_stop.load())
        Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] no more running task, wait for new request");
    // A cancel is work too: the cancelled task's callback must not wait for the next request.
    m_condition.wait(lock.native(), [this]() REQUIRES(m_mutex) {
        const bool wake = m_stop.load() || HasWorkLocked();
        // About to block: whatever wake-up was sent before is answered, and the next work must
        // send one to the condition.
        m_loopWaiting = !wake;
        if (!wake)
            m_wakePending = false;
        return wake;
    });
    m_loopWaiting = false;
    if (!m_stop.load())
        Log()->Debug(sarvik::SourceLocation::Current(), "[EventLoop] new event received, condition variable wakeup");
}

void HttpSessionLibcurl::CancelRemainingTasks() {
    Outcomes cancelled;
    {
        platform::thread::MutexLock lock(m_mutex);
        for (auto& [id, task] : m_tasks) {
            curl_multi_remove_handle(m_multi.get(), task->Handle()->Get());
            if (task->State() != HttpTaskLibcurlState::Finished && task->State() != HttpTaskLibcurlState::Cancelled) {
                task->SetState(HttpTaskLibcurlState::Cancelled);
                cancelled.push_back({std::move(task), HttpError::kCancelledCode});
            }
        }
        // The tasks whose callbacks are posted leave the table; the others stay until the destructor.
        std::erase_if(m_tasks, [](const auto& entry) { return entry.second == nullptr; });
    }
    PostCallbacks(std::move(cancelled));
}

}  // namespace telemetry
