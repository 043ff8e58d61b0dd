#pragma once
// Decides which proxy a request URL goes through, from the session's proxy configuration or
// the system's proxy settings.
//
//   resolver->SetProxyConfig(config);
//   if (resolver->NeedResolveProxy()) {
//       auto id = resolver->ResolveProxy(url, [](HttpProxyResolver::ProxyResult proxy) {...});
//   }
//
// The callback gets the proxy text ("host:port", empty for a direct connection) or an error
// text, exactly once per `ResolveProxy`, possibly before `ResolveProxy` returns, and never with
// a resolver lock held (it may take its caller's locks). `CancelAll` and the destructor wait for
// running resolutions, so they must not be called while holding a lock a callback takes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sarvik/base/Expected.h"
#include "src/lib/httpLib/HttpProxyConfig.h"

namespace sarvik::config {
class Storage;
}
namespace sarvik::log {
class LoggerGroup;
}

namespace telemetry {

class HttpProxyResolver {
public:
    using ProxyResult = sarvik::expected<std::string, std::string>;
    using ResolveCallback = std::function<void(ProxyResult)>;
    using ResolveId = uint64_t;

    // Neither argument is used today; they are the session's.
    static std::shared_ptr<HttpProxyResolver> Make(std::shared_ptr<sarvik::log::LoggerGroup> loggerGroup,
                                                   std::shared_ptr<sarvik::config::Storage> settings);

    // An identifier when the answer comes later and can be cancelled.
    virtual std::optional<ResolveId> ResolveProxy(const std::string& url, ResolveCallback callback) = 0;
    // An unknown identifier does nothing; does not wait.
    virtual void CancelResolve(ResolveId id) = 0;
    // Cancels every resolution and waits for running ones to finish.
    virtual void CancelAll() = 0;
    virtual ~HttpProxyResolver();
    // Whether the current configuration asks for a resolution at all.
    virtual bool NeedResolveProxy();
    virtual std::optional<HttpProxyConfig> GetSystemProxySettings() = 0;

    void SetProxyConfig(const HttpProxyConfig& config);

protected:
    HttpProxyConfig CurrentProxyConfig() const;

private:
    mutable std::mutex m_configMutex;
    HttpProxyConfig m_proxyConfig;
};

}  // namespace telemetry
