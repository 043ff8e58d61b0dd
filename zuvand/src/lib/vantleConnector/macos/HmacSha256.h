#pragma once
// The signature of the device token request: the Base64 text of the HMAC-SHA256 of a message
// under a key, both taken byte for byte as given.
//
//   telemetry::macos::HmacSha256 hmac;
//   std::string signature = hmac.Sign(agentKey, stringToSign);
//
// Stateless; safe on any thread. The key is never kept or logged.

#include <string>
#include <string_view>

namespace telemetry::macos {

class HmacSha256 {
public:
    virtual ~HmacSha256() = default;

    // Empty only when the digest cannot be computed at all.
    std::string Sign(std::string_view key, std::string_view message) const;
};

}  // namespace telemetry::macos
