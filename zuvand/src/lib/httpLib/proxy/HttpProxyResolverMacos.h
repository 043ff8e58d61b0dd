#pragma once
// The proxy resolver of the platform: none and fixed configurations are answered at once; a
// PAC script (or auto-discovery with a script URL) is run by the network framework on the run
// loop of a worker thread of the default executor, one resolution per worker, and can be
// cancelled, which also ends a script still running. The system's proxy settings come from the
// platform's settings, global first, then per interface.
//
//   auto resolver = std::make_shared<HttpProxyResolverMacos>();   // or HttpProxyResolver::Make
//   resolver->SetProxyConfig({HttpProxyType::Pac, "http://wpad.example/proxy.pac", ""});
//   auto id = resolver->ResolveProxy("https://a.example/x", [](auto result) { ... });
//   if (id) resolver->CancelResolve(*id);      // the callback then gets "The operation was canceled"
//
// Always held by shared_ptr. Every operation may come from any thread. The mutex guards the
// context table, the identifiers and the contexts' states; callbacks are called without it:
// on the caller's thread for answers known at once, on the worker thread otherwise. CancelAll
// and the destructor wait for running workers, so they must not be called holding a lock a
// callback takes.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/proxy/CFProxySupport.h"
#include "sarvik/task/TaskExecutor.h"
#include "sarvik/task/WorkTask.h"
#include "src/lib/httpLib/proxy/HttpProxyResolver.h"
#include "src/lib/httpLib/proxy/HttpProxyResolverMacosContext.h"

namespace telemetry {

class HttpProxyResolverMacos : public HttpProxyResolver, public std::enable_shared_from_this<HttpProxyResolverMacos> {
public:
    // Where the system's settings are read, how long a script may take and where workers run;
    // the defaults are the system's (an empty executor is the default executor).
    struct Sources {
        std::filesystem::path settingsPath = platform::proxy::kDefaultProxySettingsPath;
        platform::proxy::PacLimits pacLimits;
        std::shared_ptr<sarvik::task::TaskExecutor> executor;
    };

    HttpProxyResolverMacos();
    explicit HttpProxyResolverMacos(Sources sources);
    ~HttpProxyResolverMacos() override;
    HttpProxyResolverMacos(const HttpProxyResolverMacos&) = delete;
    HttpProxyResolverMacos& operator=(const HttpProxyResolverMacos&) = delete;

    std::optional<ResolveId> ResolveProxy(const std::string& url, ResolveCallback callback) override;
    void CancelResolve(ResolveId id) override;
    void CancelAll() override;
    std::optional<HttpProxyConfig> GetSystemProxySettings() override;

private:
    using Context = HttpProxyResolverMacosContext;

    void ResolveWorker(const std::shared_ptr<Context>& context);
    void HandleProxyResult(const std::shared_ptr<Context>& context, ProxyResult result);
    void CancelContexts();
    static void ProxyCallback(void* client, CFArrayRef proxyList, CFErrorRef error);
    // The first HTTP or HTTPS entry with a host, as "host:port" ("[v6]:port"); libcurl would take
    // an entry without a port to a SOCKS proxy's port 1080, where an HTTP proxy's is 80.
    static ProxyResult ResultOfProxyList(CFArrayRef proxyList);
    static constexpr int32_t kDefaultProxyPort = 80;

    const Sources m_sources;
    std::mutex m_mutex;
    std::map<ResolveId, std::shared_ptr<Context>> m_contexts;
    ResolveId m_nextId = 0;
    sarvik::task::WorkTask<void(std::shared_ptr<Context>)> m_worker;
};

}  // namespace telemetry
