// Cancelling one resolution: the state, the result, and the stop of the run loop it runs on.
#include "src/lib/httpLib/proxy/HttpProxyResolverMacosContext.h"

#include "sarvik/base/SourceLocation.h"
#include "src/lib/httpLib/HttpLibDiag.h"

namespace telemetry {

// Takes over the callback and both URL references. Neither resolver pointer keeps the resolver
// alive, so a pending context can't delay its destruction.
HttpProxyResolverMacosContext::HttpProxyResolverMacosContext(HttpProxyResolver::ResolveId id,
                                                             HttpProxyResolver::ResolveCallback callback,
                                                             std::weak_ptr<HttpProxyResolverMacos> resolver,
                                                             HttpProxyResolverMacos* owner,
                                                             sarvik::unique_cfref<CFURLRef> pacUrl,
                                                             sarvik::unique_cfref<CFURLRef> targetUrl)
    : id(id),
      callback(std::move(callback)),
      resolver(std::move(resolver)),
      owner(owner),
      pacUrl(std::move(pacUrl)),
      targetUrl(std::move(targetUrl)) {}

// Takes no lock itself: the caller must hold the resolver's mutex. It doesn't call back either;
// the worker delivers the result once its loop has ended.
void HttpProxyResolverMacosContext::Cancel() {
    HttpLibDiag()->Debug(sarvik::SourceLocation::Current(), "Cancelling resolver context");
    // A finished resolution keeps its result, and a second Cancel does nothing.
    if (state != HttpProxyResolveState::Pending) {
        HttpLibDiag()->Debug(sarvik::SourceLocation::Current(), "Resolver context is not in pending state");
        return;
    }
    state = HttpProxyResolveState::Cancelled;
    result = sarvik::unexpected(std::string(RESOLVE_PROXY_CANCELED));
    // The loop is null until the worker has published it; a worker starting later sees the
    // Cancelled state and doesn't run the script's loop.
    if (CFRunLoopRef loop = std::exchange(runLoop, nullptr))
        CFRunLoopStop(loop);
}

}  // namespace telemetry
