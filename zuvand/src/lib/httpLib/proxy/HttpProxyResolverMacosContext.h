#pragma once
// One pending PAC resolution of HttpProxyResolverMacos: its identifier and state, the caller's
// callback, the script and target URLs, the run loop it runs on once its worker has started,
// and its result.
//
//   auto context = std::make_shared<HttpProxyResolverMacosContext>(id, callback, weakResolver,
//                                                                  std::move(pacUrl), std::move(targetUrl));
//   context->Cancel();        // under the resolver's mutex
//
// Every field but the identifier, the callback and the URLs is guarded by the resolver's
// mutex; the run loop and source are not owned (they belong to the worker while it runs).

#include <cstdint>
#include <memory>

#include "platform/proxy/CFProxySupport.h"
#include "sarvik/base/CFHandles.h"
#include "src/lib/httpLib/proxy/HttpProxyResolver.h"

namespace telemetry {

class HttpProxyResolverMacos;

// The error text of a cancelled resolution.
inline constexpr const char RESOLVE_PROXY_CANCELED[] = "The operation was canceled";

enum class HttpProxyResolveState : int32_t { Pending = 0, Complete = 1, Cancelled = 2 };

class HttpProxyResolverMacosContext {
public:
    HttpProxyResolverMacosContext(HttpProxyResolver::ResolveId id, HttpProxyResolver::ResolveCallback callback,
                                  std::weak_ptr<HttpProxyResolverMacos> resolver, HttpProxyResolverMacos* owner,
                                  sarvik::unique_cfref<CFURLRef> pacUrl, sarvik::unique_cfref<CFURLRef> targetUrl);

    // Marks a pending context cancelled with RESOLVE_PROXY_CANCELED and stops its run loop.
    void Cancel();

    const HttpProxyResolver::ResolveId id;
    HttpProxyResolveState state = HttpProxyResolveState::Pending;
    const HttpProxyResolver::ResolveCallback callback;
    const std::weak_ptr<HttpProxyResolverMacos> resolver;
    HttpProxyResolverMacos* const owner;  // outlives the workers of its contexts
    const sarvik::unique_cfref<CFURLRef> pacUrl;
    const sarvik::unique_cfref<CFURLRef> targetUrl;
    CFRunLoopSourceRef runLoopSource = nullptr;
    CFRunLoopRef runLoop = nullptr;
    HttpProxyResolver::ProxyResult result{std::string()};
};

}  // namespace telemetry
