// Proxy settings from a property-list file, or from the environment in the same shape.
#include "platform/proxy/SystemProxySettings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/plist/CFData.h"
#include "platform/plist/CFNumber.h"
#include "platform/plist/CFPropertyList.h"
#include "platform/proxy/CFProxySupport.h"

namespace platform::proxy {

namespace {

struct ProxyAddress {
    std::string host;
    std::int64_t port = 0;
};

// "http://user:secret@host:3128/", "host:3128" or "host": the host and the port (the scheme's
// own when none is written). Credentials have no place in the settings.
std::optional<ProxyAddress> parseProxyVariable(const char* value) {
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    // Without a scheme a proxy is an HTTP proxy, as libcurl takes these variables.
    std::string text = std::string_view(value).find("://") == std::string_view::npos ? "http://" + std::string(value)
                                                                                     : std::string(value);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    std::optional<ProxyAddress> address;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && host != nullptr &&
        port != nullptr && *host != '\0') {
        address = ProxyAddress{host, std::strtoll(port, nullptr, 10)};
    }
    curl_free(host);
    curl_free(port);
    return address;
}

const char* lookup(const SystemProxySettings::Environment& environment, const char* lower, const char* upper) {
    const char* value = environment(lower);
    if (value != nullptr && *value != '\0')
        return value;
    return environment(upper);
}

// Adds the enable, host and port entries of one proxy kind.
void addProxy(const ProxyAddress& address, CFStringRef enableKey, CFStringRef hostKey, CFStringRef portKey,
              std::vector<CFTypeRef>& keys, std::vector<CFTypeRef>& values) {
    CFStringRef host = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(address.host.data()),
                                               static_cast<CFIndex>(address.host.size()), kCFStringEncodingUTF8, false);
    if (host == nullptr)
        return;
    std::int64_t one = 1;
    keys.insert(keys.end(), {enableKey, hostKey, portKey});
    values.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &one));
    values.push_back(host);
    values.push_back(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &address.port));
}

}  // namespace

SystemProxySettings::SystemProxySettings(std::filesystem::path path, Environment environment)
    : m_path(std::move(path)), m_environment(std::move(environment)) {
    if (!m_environment)
        m_environment = [](const char* name) -> const char* { return std::getenv(name); };
}

CFDictionaryRef SystemProxySettings::copy() const {
    std::ifstream file(m_path, std::ios::binary);
    if (!file) {
        std::error_code error;
        if (std::filesystem::exists(m_path, error) || error)
            return nullptr;
        return fromEnvironment(m_environment);
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return fromBytes(bytes.str());
}

CFDictionaryRef SystemProxySettings::fromBytes(std::string_view bytes) {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    if (data == nullptr)
        return nullptr;
    CFPropertyListRef root =
        CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (root == nullptr)
        return nullptr;
    if (CFGetTypeID(root) != CFDictionaryGetTypeID()) {
        CFRelease(root);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(root);
}

CFDictionaryRef SystemProxySettings::fromEnvironment(const Environment& environment) {
    std::vector<CFTypeRef> keys;
    std::vector<CFTypeRef> values;
    if (auto https = parseProxyVariable(lookup(environment, "https_proxy", "HTTPS_PROXY")))
        addProxy(*https, kCFNetworkProxiesHTTPSEnable, kCFNetworkProxiesHTTPSProxy, kCFNetworkProxiesHTTPSPort, keys,
                 values);
    if (auto http = parseProxyVariable(lookup(environment, "http_proxy", "HTTP_PROXY")))
        addProxy(*http, kCFNetworkProxiesHTTPEnable, kCFNetworkProxiesHTTPProxy, kCFNetworkProxiesHTTPPort, keys,
                 values);
    CFDictionaryRef settings =
        CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(), static_cast<CFIndex>(keys.size()));
    for (CFTypeRef value : values)
        CFRelease(value);
    return settings;
}

}  // namespace platform::proxy
