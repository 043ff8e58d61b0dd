#pragma once
// The proxy configuration the system's proxy settings give: a PAC script (or auto-discovery
// with a script URL), else a fixed HTTPS proxy, else a fixed HTTP proxy, from the global
// settings; when they give none, from the first interface under "__SCOPED__" that gives one.
//
//   std::optional<HttpProxyConfig> config = HttpSystemProxySettings::FromDictionary(settings);
//
// Stateless; any thread. Numbers are read as 32-bit integers, texts as UTF-8.

#include <optional>

#include "platform/proxy/CFProxySupport.h"
#include "src/lib/httpLib/HttpProxyConfig.h"

namespace telemetry {

class HttpSystemProxySettings {
public:
    // None for null settings or settings that configure no proxy.
    static std::optional<HttpProxyConfig> FromDictionary(CFDictionaryRef settings);

private:
    static std::optional<HttpProxyConfig> FromOneDictionary(CFDictionaryRef settings);
    static std::optional<HttpProxyConfig> StaticProxy(CFDictionaryRef settings, CFStringRef enableKey,
                                                      CFStringRef hostKey, CFStringRef portKey);
};

}  // namespace telemetry
