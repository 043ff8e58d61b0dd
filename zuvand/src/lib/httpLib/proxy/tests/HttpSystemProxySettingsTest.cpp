// The system's settings, written as property lists, read into proxy configurations.
#include "src/lib/httpLib/proxy/HttpSystemProxySettings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/proxy/SystemProxySettings.h"

namespace telemetry {
namespace {

// Builds small property lists from text pieces and compares the configuration read from each with
// an expected one. FromPlist wraps a body in the plist envelope, parses it, converts the
// dictionary and releases it, so the cases stay plain strings. The Entry overloads write one key
// each, and the constants bundle the entries that several cases combine. Both tests are tables
// walked by a loop, with the body as the failure text.
std::optional<HttpProxyConfig> FromPlist(const std::string& body) {
    CFDictionaryRef settings = platform::proxy::SystemProxySettings::fromBytes(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
    // Not fatal: a body that fails to parse goes on as null, which FromDictionary takes, while
    // CFRelease would crash on it and needs the check below.
    EXPECT_NE(settings, nullptr) << body;
    auto config = HttpSystemProxySettings::FromDictionary(settings);
    if (settings != nullptr)
        CFRelease(settings);
    return config;
}

std::string Entry(const std::string& key, int value) {
    return "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>";
}
// Quoted literals pick this overload, as a char pointer does not convert to int. The value goes in
// unescaped, so a text with an ampersand would break the plist.
std::string Entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

const std::string kHttp = Entry("HTTPEnable", 1) + Entry("HTTPProxy", "proxy.example") + Entry("HTTPPort", 3128);
const std::string kHttps = Entry("HTTPSEnable", 1) + Entry("HTTPSProxy", "secure.example") + Entry("HTTPSPort", 443);
// Holds the URL without a switch, so each case states which switch is on.
const std::string kPacUrl = Entry("ProxyAutoConfigURLString", "http://wpad.example/proxy.pac");

// Checks order and completeness: HTTPS wins although kHttp is written first, an HTTPS switch of 0
// lets HTTP answer, and a proxy without a port, host or switch gives none instead of a default.
TEST(HttpSystemProxySettingsTest, GlobalSettings) {
    using T = HttpProxyType;
    struct Case {
        std::string body;
        std::optional<HttpProxyConfig> expected;
    } cases[] = {
        {"", std::nullopt},
        {Entry("ProxyAutoConfigEnable", 1) + kPacUrl, HttpProxyConfig{T::Pac, "http://wpad.example/proxy.pac", ""}},
        {Entry("ProxyAutoDiscoveryEnable", 1) + kPacUrl,
         HttpProxyConfig{T::AutoDiscovery, "http://wpad.example/proxy.pac", ""}},
        // With both on, the PAC switch decides the type.
        {Entry("ProxyAutoConfigEnable", 1) + Entry("ProxyAutoDiscoveryEnable", 1) + kPacUrl,
         HttpProxyConfig{T::Pac, "http://wpad.example/proxy.pac", ""}},
        // Auto-configuration without a URL falls back to the fixed proxies.
        {Entry("ProxyAutoConfigEnable", 1) + kHttp, HttpProxyConfig{T::Static, "", "proxy.example:3128"}},
        {Entry("ProxyAutoConfigEnable", 1) + Entry("ProxyAutoConfigURLString", "") + kHttp,
         HttpProxyConfig{T::Static, "", "proxy.example:3128"}},
        {Entry("ProxyAutoConfigEnable", 0) + kPacUrl + kHttp, HttpProxyConfig{T::Static, "", "proxy.example:3128"}},
        {kHttp + kHttps, HttpProxyConfig{T::Static, "", "secure.example:443"}},
        {Entry("HTTPSEnable", 0) + Entry("HTTPSProxy", "s") + Entry("HTTPSPort", 1) + kHttp,
         HttpProxyConfig{T::Static, "", "proxy.example:3128"}},
        {Entry("HTTPEnable", 1) + Entry("HTTPProxy", "noport.example"), std::nullopt},
        {Entry("HTTPEnable", 1) + Entry("HTTPProxy", "") + Entry("HTTPPort", 80), std::nullopt},
        {Entry("HTTPProxy", "p") + Entry("HTTPPort", 80), std::nullopt},
        // A switch that is not a number is off.
        {"<key>HTTPEnable</key><true/>" + Entry("HTTPProxy", "p") + Entry("HTTPPort", 80), std::nullopt},
        {Entry("HTTPEnable", 1) + Entry("HTTPProxy", "p") + "<key>HTTPPort</key><string>80</string>", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromPlist(c.body), c.expected) << c.body;
}

// Nested settings count only when the top level gives nothing: with kHttps outside and kHttp under
// en0 the result is secure.example:443. A wrong type is passed over at either level, be it
// __SCOPED__ itself or one interface.
TEST(HttpSystemProxySettingsTest, ScopedSettingsWhenTheGlobalOnesGiveNone) {
    using T = HttpProxyType;
    auto scoped = [](const std::string& interfaces) { return "<key>__SCOPED__</key><dict>" + interfaces + "</dict>"; };
    auto interface = [](const std::string& name, const std::string& body) {
        return "<key>" + name + "</key><dict>" + body + "</dict>";
    };
    struct Case {
        std::string body;
        std::optional<HttpProxyConfig> expected;
    } cases[] = {
        {scoped(interface("en0", kHttp)), HttpProxyConfig{T::Static, "", "proxy.example:3128"}},
        // The global settings win.
        {kHttps + scoped(interface("en0", kHttp)), HttpProxyConfig{T::Static, "", "secure.example:443"}},
        // The first interface that gives a configuration, in the order listed.
        {scoped(interface("en1", "") + interface("en0", Entry("ProxyAutoDiscoveryEnable", 1) + kPacUrl) +
                interface("utun0", kHttp)),
         HttpProxyConfig{T::AutoDiscovery, "http://wpad.example/proxy.pac", ""}},
        {scoped(interface("en0", Entry("ProxyAutoConfigEnable", 1) + kPacUrl)),
         HttpProxyConfig{T::Pac, "http://wpad.example/proxy.pac", ""}},
        {scoped("<key>en0</key><string>not a dictionary</string>" + interface("en1", kHttps)),
         HttpProxyConfig{T::Static, "", "secure.example:443"}},
        {"<key>__SCOPED__</key><string>x</string>", std::nullopt},
        {scoped(interface("en0", "")), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromPlist(c.body), c.expected) << c.body;
    // Passed directly, because a null dictionary inside FromPlist would fail its own expectation.
    EXPECT_EQ(HttpSystemProxySettings::FromDictionary(nullptr), std::nullopt);
}

}  // namespace
}  // namespace telemetry
