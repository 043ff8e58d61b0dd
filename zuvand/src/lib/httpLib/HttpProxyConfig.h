#pragma once
// Which proxy a session's requests go through: none, found by auto-discovery, chosen by a PAC
// script, or one fixed proxy.
//
//   session->SetProxyConfig({HttpProxyType::Static, "", "proxy.example:8080"});

#include <cstdint>
#include <string>

namespace telemetry {

enum class HttpProxyType : int32_t { None = 0, AutoDiscovery = 1, Pac = 2, Static = 3 };

struct HttpProxyConfig {
    HttpProxyType type = HttpProxyType::None;
    std::string pacUrl;
    std::string staticProxy;  // host, ":" and port

    bool operator==(const HttpProxyConfig&) const = default;
};

}  // namespace telemetry
