/*
 * Keeps the proxy configuration under its own mutex, handing out copies, and tells from it whether
 * a request needs a resolution.
 */
#include "src/lib/httpLib/proxy/HttpProxyResolver.h"

namespace telemetry {

HttpProxyResolver::~HttpProxyResolver() = default;

bool HttpProxyResolver::NeedResolveProxy() {
    const HttpProxyConfig config = CurrentProxyConfig();
    switch (config.type) {
        case HttpProxyType::Static:
            // A type whose text is missing counts as no proxy.
            return !config.staticProxy.empty();
        case HttpProxyType::Pac:
            return !config.pacUrl.empty();
        case HttpProxyType::AutoDiscovery:
            // Holds even with an empty pacUrl, unlike Pac.
            return true;
        case HttpProxyType::None:
            break;
    }
    return false;
}

void HttpProxyResolver::SetProxyConfig(const HttpProxyConfig& config) {
    std::lock_guard lock(m_configMutex);
    m_proxyConfig = config;
}

HttpProxyConfig HttpProxyResolver::CurrentProxyConfig() const {
    std::lock_guard lock(m_configMutex);
    return m_proxyConfig;
}

}  // namespace telemetry
