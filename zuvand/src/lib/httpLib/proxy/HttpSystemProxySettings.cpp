// Reading the platform's proxy dictionary into a proxy configuration.
#include "src/lib/httpLib/proxy/HttpSystemProxySettings.h"

#include <cstdint>
#include <string>
#include <vector>

#include "sarvik/base/CFStringFunctions.h"

namespace telemetry {

namespace {

// Turns a CFDictionary of proxy settings into at most one HttpProxyConfig. FromDictionary tries
// the top-level entries, then the nested interface dictionaries until one answers, and
// FromOneDictionary ranks script settings above fixed proxies within one dictionary. The helpers
// check the CF type of a value before casting it, so an entry of an unexpected type counts as
// absent. CFDictionaryGetValue hands out values without a retain, so the caller's dictionary has
// to stay alive during the call.
const CFStringRef kScopedKey = CFStringCreateWithCString(kCFAllocatorDefault, "__SCOPED__", kCFStringEncodingUTF8);

// None means that the key is missing, holds no CFNumber or cannot be converted; a plist boolean
// has a CF type of its own and so gives none.
std::optional<int32_t> NumberValue(CFDictionaryRef settings, CFStringRef key) {
    CFTypeRef value = CFDictionaryGetValue(settings, key);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID())
        return std::nullopt;
    int64_t number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
        return std::nullopt;
    return static_cast<int32_t>(number);
}

bool NumberIsOn(CFDictionaryRef settings, CFStringRef key) {
    std::optional<int32_t> number = NumberValue(settings, key);
    return number && *number != 0;
}

std::string TextValue(CFDictionaryRef settings, CFStringRef key) {
    CFTypeRef value = CFDictionaryGetValue(settings, key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    return sarvik::macos::GetStringFromCFString(static_cast<CFStringRef>(value));
}

}  // namespace

std::optional<HttpProxyConfig> HttpSystemProxySettings::FromDictionary(CFDictionaryRef settings) {
    if (settings == nullptr)
        return std::nullopt;
    if (auto global = FromOneDictionary(settings))
        return global;
    CFTypeRef scoped = CFDictionaryGetValue(settings, kScopedKey);
    if (scoped == nullptr || CFGetTypeID(scoped) != CFDictionaryGetTypeID())
        return std::nullopt;
    auto interfaces = static_cast<CFDictionaryRef>(scoped);
    // Sized from the count because CFDictionaryGetKeysAndValues fills the buffer without a bound
    // of its own; the null argument skips the keys.
    std::vector<CFTypeRef> values(static_cast<std::size_t>(CFDictionaryGetCount(interfaces)));
    CFDictionaryGetKeysAndValues(interfaces, nullptr, values.data());
    for (CFTypeRef value : values) {
        if (CFGetTypeID(value) != CFDictionaryGetTypeID())
            continue;
        if (auto config = FromOneDictionary(static_cast<CFDictionaryRef>(value)))
            return config;
    }
    return std::nullopt;
}

// A switch alone is not enough: with a missing or empty script URL, control falls through to the
// fixed proxies.
std::optional<HttpProxyConfig> HttpSystemProxySettings::FromOneDictionary(CFDictionaryRef settings) {
    bool pacEnabled = NumberIsOn(settings, kCFNetworkProxiesProxyAutoConfigEnable);
    // The script switch masks auto-discovery, so with both at 1 autoDiscovery is false and the
    // type becomes Pac.
    bool autoDiscovery = !pacEnabled && NumberIsOn(settings, kCFNetworkProxiesProxyAutoDiscoveryEnable);
    if (pacEnabled || autoDiscovery) {
        std::string url = TextValue(settings, kCFNetworkProxiesProxyAutoConfigURLString);
        if (!url.empty()) {
            HttpProxyConfig config;
            config.type = autoDiscovery ? HttpProxyType::AutoDiscovery : HttpProxyType::Pac;
            config.pacUrl = url;
            return config;
        }
    }
    if (auto https = StaticProxy(settings, kCFNetworkProxiesHTTPSEnable, kCFNetworkProxiesHTTPSProxy,
                                 kCFNetworkProxiesHTTPSPort))
        return https;
    return StaticProxy(settings, kCFNetworkProxiesHTTPEnable, kCFNetworkProxiesHTTPProxy, kCFNetworkProxiesHTTPPort);
}

// Needs a non-zero switch, a numeric port and a non-empty host; no default port is filled in. Host
// proxy.example with port 3128 becomes proxy.example:3128.
std::optional<HttpProxyConfig> HttpSystemProxySettings::StaticProxy(CFDictionaryRef settings, CFStringRef enableKey,
                                                                    CFStringRef hostKey, CFStringRef portKey) {
    if (!NumberIsOn(settings, enableKey))
        return std::nullopt;
    std::optional<int32_t> port = NumberValue(settings, portKey);
    std::string host = TextValue(settings, hostKey);
    if (!port || host.empty())
        return std::nullopt;
    HttpProxyConfig config;
    config.type = HttpProxyType::Static;
    config.staticProxy = host + ":" + std::to_string(*port);
    return config;
}

}  // namespace telemetry
