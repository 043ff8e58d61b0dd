// Proxy resolution: immediate answers for none and fixed proxies, PAC scripts on a worker's
// run loop, and the system's settings read into a configuration.
#include "src/lib/httpLib/proxy/HttpProxyResolverMacos.h"

#include <vector>

#include "sarvik/base/CFStringFunctions.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/httpLib/HttpLibDiag.h"
#include "src/lib/httpLib/proxy/HttpSystemProxySettings.h"
#include "src/lib/tlmTask/TlmTask.h"

namespace telemetry {

using sarvik::SourceLocation;

namespace {

// Null when the text can't become a CFString or isn't a valid URL, so callers must test the
// result.
sarvik::unique_cfref<CFURLRef> MakeUrl(const std::string& text) {
    sarvik::unique_cfstring string(sarvik::macos::CreateCFStringFromString(text));
    if (!string)
        return sarvik::unique_cfref<CFURLRef>();
    return sarvik::unique_cfref<CFURLRef>(CFURLCreateWithString(kCFAllocatorDefault, string.get(), nullptr));
}

std::string WithScheme(const std::string& url) {
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
        return url;
    return "https://" + url;
}

}  // namespace

std::shared_ptr<HttpProxyResolver> HttpProxyResolver::Make(std::shared_ptr<sarvik::log::LoggerGroup>,
                                                           std::shared_ptr<sarvik::config::Storage>) {
    return std::make_shared<HttpProxyResolverMacos>();
}

HttpProxyResolverMacos::HttpProxyResolverMacos() : HttpProxyResolverMacos(Sources{}) {}

HttpProxyResolverMacos::HttpProxyResolverMacos(Sources sources) : m_sources(std::move(sources)) {
    auto executor = m_sources.executor ? m_sources.executor : TlmTask::GetExecutor();
    // Bound to the resolver itself: its destructor waits for running workers.
    m_worker = sarvik::task::CreateWorkTask<void(std::shared_ptr<Context>)>(
        executor, [this](std::shared_ptr<Context> context) { ResolveWorker(context); });
}

HttpProxyResolverMacos::~HttpProxyResolverMacos() {
    // Cancelling comes first so that Reset doesn't have to wait for scripts to run to their end.
    CancelContexts();
    m_worker.Reset();
}

// Either sets an immediate answer and returns no identifier, or queues a worker and returns the
// identifier CancelResolve takes. The answer then comes through ResolveWorker and
// HandleProxyResult.
std::optional<HttpProxyResolver::ResolveId> HttpProxyResolverMacos::ResolveProxy(const std::string& url,
                                                                                 ResolveCallback callback) {
    std::optional<ProxyResult> immediate;
    std::optional<ResolveId> id;
    {
        std::lock_guard lock(m_mutex);
        // Takes the configuration mutex inside m_mutex; code that needs both must keep that order.
        // The copy means a later SetProxyConfig doesn't affect this resolution.
        const HttpProxyConfig config = CurrentProxyConfig();
        if (config.type == HttpProxyType::None || config.type == HttpProxyType::Static) {
            // Without a proxy the answer is an empty text, meaning a direct connection.
            immediate = ProxyResult(config.type == HttpProxyType::Static ? config.staticProxy : std::string());
        } else {
            auto pacUrl = MakeUrl(config.pacUrl);
            auto targetUrl = MakeUrl(WithScheme(url));
            if (!pacUrl || !targetUrl) {
                HttpLibDiag()->Error(SourceLocation::Current(), "Unable to create URL references");
                immediate = ProxyResult(sarvik::unexpected(std::string("Unable to create URL references")));
            } else {
                id = m_nextId++;
                // The context gets the resolver twice: the weak pointer shows whether it is being
                // destroyed, the raw one reaches its mutex. weak_from_this is empty unless a
                // shared_ptr holds the resolver, and ProxyCallback would then drop the script's
                // answer.
                auto context = std::make_shared<Context>(*id, std::move(callback), weak_from_this(), this,
                                                         std::move(pacUrl), std::move(targetUrl));
                // The entry must be in the table before the worker finishes, because
                // HandleProxyResult calls back only for an identifier it finds there.
                m_contexts.emplace(*id, context);
                m_worker.Submit(std::move(context));
            }
        }
    }
    // An immediate answer is set only on paths that haven't moved the callback away. It is called
    // after the block because the callback may use the resolver again, and m_mutex isn't
    // recursive.
    if (immediate && callback)
        callback(std::move(*immediate));
    return id;
}

void HttpProxyResolverMacos::ResolveWorker(const std::shared_ptr<Context>& context) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // The null retain and release functions leave the context's lifetime to the worker's
    // shared_ptr, which lasts until this method returns.
    CFStreamClientContext client{0, context.get(), nullptr, nullptr, nullptr};
    sarvik::unique_cfref<CFRunLoopSourceRef> source(platform::proxy::ExecuteProxyAutoConfigurationURL(
        context->pacUrl.get(), context->targetUrl.get(), &HttpProxyResolverMacos::ProxyCallback, &client,
        m_sources.pacLimits));
    if (!source) {
        HttpLibDiag()->Error(SourceLocation::Current(), "Unable to get PAC run loop source");
        HandleProxyResult(context, sarvik::unexpected(std::string("Unable to get PAC run loop source")));
        return;
    }
    {
        // One lock covers both the state check and the publishing of the loop, so a Cancel either
        // shows here as Cancelled or finds runLoop set.
        std::unique_lock lock(m_mutex);
        if (context->state == HttpProxyResolveState::Cancelled) {
            HttpLibDiag()->Debug(SourceLocation::Current(), "Proxy resolve worker context was already canceled");
            // HandleProxyResult locks the same mutex, so it must be released first.
            lock.unlock();
            HandleProxyResult(context, sarvik::unexpected(std::string("Invalid state")));
            return;
        }
        context->runLoop = loop;
        context->runLoopSource = source.get();
    }
    CFRunLoopAddSource(loop, source.get(), kCFRunLoopDefaultMode);
    // Holds this worker thread while the script runs; ProxyCallback and Cancel are the ones that
    // stop the loop.
    CFRunLoopRun();
    // Taking the source out ends a script that is still running and waits for it.
    CFRunLoopRemoveSource(loop, source.get(), kCFRunLoopDefaultMode);
    ProxyResult result{std::string()};
    {
        // The loop belongs to the thread and the source to this method, so the context must not
        // keep either pointer past this point. The result is copied under the mutex its writers
        // hold.
        std::lock_guard lock(m_mutex);
        context->runLoop = nullptr;
        context->runLoopSource = nullptr;
        result = context->result;
    }
    HandleProxyResult(context, std::move(result));
}

void HttpProxyResolverMacos::HandleProxyResult(const std::shared_ptr<Context>& context, ProxyResult result) {
    {
        std::lock_guard lock(m_mutex);
        // Erasing the entry decides who may call back: a second result for the same identifier
        // finds nothing and is dropped.
        if (m_contexts.erase(context->id) == 0)
            return;
    }
    if (context->callback)
        context->callback(std::move(result));
}

// Runs inside the worker's run loop with the context as client. Each path has to stop the loop, or
// ResolveWorker would stay in CFRunLoopRun.
void HttpProxyResolverMacos::ProxyCallback(void* client, CFArrayRef proxyList, CFErrorRef error) {
    auto* context = static_cast<Context*>(client);
    if (context == nullptr) {
        HttpLibDiag()->Error(SourceLocation::Current(), "Context is null in proxyCallback");
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    }
    // A resolver being destroyed has cancelled its contexts already. A strong reference is not
    // taken here: as the last one it would destroy the resolver under its own worker.
    if (context->resolver.expired()) {
        CFRunLoopStop(CFRunLoopGetCurrent());
        return;
    }
    std::lock_guard lock(context->owner->m_mutex);
    // The first to leave Pending wins: after a Cancel its error stays as the result, and after
    // Complete a Cancel changes nothing.
    if (context->state == HttpProxyResolveState::Pending) {
        context->state = HttpProxyResolveState::Complete;
        // An error counts only when there is no list. With neither, ResultOfProxyList gives an
        // empty text, a direct connection.
        if (proxyList == nullptr && error != nullptr) {
            sarvik::unique_cfstring description(CFErrorCopyDescription(error));
            HttpLibDiag()->Error(SourceLocation::Current(), "Error in resolving the pac file: {}",
                                 sarvik::macos::GetStringFromCFString(description.get()));
            context->result = sarvik::unexpected(std::string("Error in resolving the pac file"));
        } else {
            context->result = ResultOfProxyList(proxyList);
        }
    }
    CFRunLoopStop(CFRunLoopGetCurrent());
}

HttpProxyResolver::ProxyResult HttpProxyResolverMacos::ResultOfProxyList(CFArrayRef proxyList) {
    if (proxyList == nullptr)
        return std::string();
    for (CFIndex i = 0; i < CFArrayGetCount(proxyList); ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(proxyList, i);
        if (CFGetTypeID(entry) != CFDictionaryGetTypeID())
            continue;
        auto proxy = static_cast<CFDictionaryRef>(entry);
        CFTypeRef type = CFDictionaryGetValue(proxy, kCFProxyTypeKey);
        // CFEqual must not be given null, so a missing type is ruled out first.
        if (type == nullptr || (!CFEqual(type, kCFProxyTypeHTTP) && !CFEqual(type, kCFProxyTypeHTTPS)))
            continue;
        CFTypeRef host = CFDictionaryGetValue(proxy, kCFProxyHostNameKey);
        if (host == nullptr || CFGetTypeID(host) != CFStringGetTypeID())
            continue;
        std::string text = sarvik::macos::GetStringFromCFString(static_cast<CFStringRef>(host));
        if (text.empty())
            continue;
        // An IPv6 address goes back into brackets, or its last group would be read as the port.
        if (text.find(':') != std::string::npos)
            text = "[" + text + "]";
        CFTypeRef port = CFDictionaryGetValue(proxy, kCFProxyPortNumberKey);
        int64_t number = 0;
        // A missing port, one that isn't a number, or one that doesn't convert exactly becomes 80:
        // host "fe80::1" without a port gives "[fe80::1]:80".
        if (port == nullptr || CFGetTypeID(port) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(port), kCFNumberSInt64Type, &number))
            number = kDefaultProxyPort;
        return text + ":" + std::to_string(static_cast<int32_t>(number));
    }
    return std::string();
}

// Only marks the context and stops its loop. The entry stays until the worker removes it and calls
// back, so the callback never runs inside this call.
void HttpProxyResolverMacos::CancelResolve(ResolveId id) {
    std::lock_guard lock(m_mutex);
    auto found = m_contexts.find(id);
    if (found != m_contexts.end())
        found->second->Cancel();
}

void HttpProxyResolverMacos::CancelContexts() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, context] : m_contexts)
        context->Cancel();
}

void HttpProxyResolverMacos::CancelAll() {
    // The mutex is free again before Sync, since workers need it in HandleProxyResult to finish;
    // waiting with it held would deadlock.
    CancelContexts();
    m_worker.Sync();
}

// Reads only the constant m_sources, so it needs no lock. The result isn't applied to this
// resolver; that takes SetProxyConfig.
std::optional<HttpProxyConfig> HttpProxyResolverMacos::GetSystemProxySettings() {
    sarvik::unique_cfref<CFDictionaryRef> settings(platform::proxy::CopySystemProxySettings(m_sources.settingsPath));
    return HttpSystemProxySettings::FromDictionary(settings.get());
}

}  // namespace telemetry
