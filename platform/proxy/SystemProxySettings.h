#pragma once
// The system's proxy settings as the platform hands them out: a dictionary with the keys
// ProxyAutoConfigEnable, ProxyAutoConfigURLString, ProxyAutoDiscoveryEnable, HTTPSEnable,
// HTTPSProxy, HTTPSPort, HTTPEnable, HTTPProxy, HTTPPort and "__SCOPED__" (a dictionary of such
// dictionaries by interface name). They are read from a property-list file; when there is no
// file, from the proxy environment variables (https_proxy or HTTPS_PROXY, http_proxy or
// HTTP_PROXY, the lower-case name first), which give the HTTPS and HTTP entries only.
//
//   SystemProxySettings settings("/Library/Preferences/SystemConfiguration/proxies.plist");
//   CFDictionaryRef current = settings.copy();   // owned by the caller; null when unreadable
//
// Reads the file anew on every copy; any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/plist/CFDictionary.h"

namespace platform::proxy {

class SystemProxySettings {
public:
    using Environment = std::function<const char*(const char* name)>;

    // `environment` looks up a variable; empty for the process's environment.
    explicit SystemProxySettings(std::filesystem::path path, Environment environment = {});

    CFDictionaryRef copy() const;

    // The settings a file's bytes hold: null unless they are a property list of a dictionary.
    static CFDictionaryRef fromBytes(std::string_view bytes);
    static CFDictionaryRef fromEnvironment(const Environment& environment);

private:
    std::filesystem::path m_path;
    Environment m_environment;
};

}  // namespace platform::proxy
