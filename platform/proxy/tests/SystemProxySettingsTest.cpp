#include "platform/proxy/SystemProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/proxy/CFProxySupport.h"
#include "testing/TempFolder.h"

namespace platform::proxy {
namespace {

// The dictionary as "key=value" lines in its order, nested dictionaries in braces.
std::string Describe(CFTypeRef value) {
    if (value == nullptr)
        return "null";
    if (CFGetTypeID(value) == CFStringGetTypeID())
        return static_cast<CFStringRef>(value)->Utf8();
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        std::int64_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
        return std::to_string(number);
    }
    if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
        std::string text = "{";
        for (const auto& [key, item] : static_cast<CFDictionaryRef>(value)->Entries())
            text += (text.size() > 1 ? " " : "") + Describe(key) + "=" + Describe(item);
        return text + "}";
    }
    return "?";
}

std::string DescribeAndRelease(CFDictionaryRef settings) {
    std::string text = Describe(settings);
    if (settings != nullptr)
        CFRelease(settings);
    return text;
}

TEST(SystemProxySettingsTest, EnvironmentGivesHttpsAndHttpEntries) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string expected;
    } cases[] = {
        {{}, "{}"},
        {{{"https_proxy", "http://secure.example:3129"}}, "{HTTPSEnable=1 HTTPSProxy=secure.example HTTPSPort=3129}"},
        {{{"HTTPS_PROXY", "secure.example:8443"}}, "{HTTPSEnable=1 HTTPSProxy=secure.example HTTPSPort=8443}"},
        {{{"https_proxy", "lower.example:1"}, {"HTTPS_PROXY", "upper.example:2"}},
         "{HTTPSEnable=1 HTTPSProxy=lower.example HTTPSPort=1}"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "upper.example:2"}},
         "{HTTPSEnable=1 HTTPSProxy=upper.example HTTPSPort=2}"},
        {{{"http_proxy", "http://user:secret@plain.example:3128/"}},
         "{HTTPEnable=1 HTTPProxy=plain.example HTTPPort=3128}"},
        {{{"HTTP_PROXY", "plain.example"}}, "{HTTPEnable=1 HTTPProxy=plain.example HTTPPort=80}"},
        {{{"http_proxy", "https://tls.example"}}, "{HTTPEnable=1 HTTPProxy=tls.example HTTPPort=443}"},
        {{{"https_proxy", "s.example:1"}, {"http_proxy", "p.example:2"}},
         "{HTTPSEnable=1 HTTPSProxy=s.example HTTPSPort=1 HTTPEnable=1 HTTPProxy=p.example HTTPPort=2}"},
        {{{"http_proxy", "http://"}, {"https_proxy", "::not a url::"}}, "{}"},
        {{{"no_proxy", "localhost"}}, "{}"},
    };
    for (const auto& c : cases) {
        auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(DescribeAndRelease(SystemProxySettings::fromEnvironment(lookup)), c.expected);
    }
}

TEST(SystemProxySettingsTest, FileWinsOverTheEnvironment) {
    zv::testing::TempFolder folder;
    auto environment = [](const char* name) -> const char* {
        return std::string(name) == "http_proxy" ? "env.example:1" : nullptr;
    };
    SystemProxySettings settings(folder / "proxies.plist", environment);
    EXPECT_EQ(DescribeAndRelease(settings.copy()), "{HTTPEnable=1 HTTPProxy=env.example HTTPPort=1}");

    folder.Write("proxies.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>ProxyAutoConfigEnable</key><integer>1</integer>
  <key>ProxyAutoConfigURLString</key><string>http://wpad.example/proxy.pac</string>
  <key>__SCOPED__</key><dict><key>en0</key><dict><key>HTTPEnable</key><integer>0</integer></dict></dict>
</dict></plist>)");
    EXPECT_EQ(DescribeAndRelease(settings.copy()),
              "{ProxyAutoConfigEnable=1 ProxyAutoConfigURLString=http://wpad.example/proxy.pac "
              "__SCOPED__={en0={HTTPEnable=0}}}");

    folder.Write("proxies.plist", R"(<plist version="1.0"><array/></plist>)");
    EXPECT_EQ(DescribeAndRelease(settings.copy()), "null");
    folder.Write("proxies.plist", "garbage");
    EXPECT_EQ(DescribeAndRelease(settings.copy()), "null");
    folder.Write("proxies.plist", "");
    EXPECT_EQ(DescribeAndRelease(settings.copy()), "null");
}

TEST(SystemProxySettingsTest, DefaultPathIsTheSystemsAndAbsentMeansEnvironment) {
    EXPECT_STREQ(kDefaultProxySettingsPath, "/Library/Preferences/SystemConfiguration/proxies.plist");
    zv::testing::TempFolder folder;
    // No file: the process's own environment in the same shape.
    CFDictionaryRef settings = CopySystemProxySettings(folder / "none.plist");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(CFGetTypeID(settings), CFDictionaryGetTypeID());
    CFRelease(settings);
}

}  // namespace
}  // namespace platform::proxy
