#pragma once
// The agent's configuration as the macOS connector reads it: what the base keeps (token,
// e-mail, device ownership) plus the device's identifiers, the management server's address and
// the key that signs the token request.
//
//   VantleConfigMacos config;
//   if (ParseVantleConfigMacos(agentText, config)) client->CreateAndSendUemRequest(config, ...);
//
// A plain record. The HMAC key is never logged: the parse logs the members it reads, the key
// masked, and a document that is not JSON (or nests deeper than sarvik::kMaxJsonNesting) by its
// length alone.

#include <string>
#include <string_view>

#include "src/lib/vantleConnector/VantleConfig.h"

namespace telemetry::macos {

struct VantleConfigMacos : VantleConfig {
    std::string deviceUuid;
    std::string deviceUdid;
    std::string baseUrl;
    std::string hmacKey;
};

// Reads the agent's document into config: "HMAC", "device_uuid", "device_udid" and "base_url"
// must be non-empty strings (false at the first that is not, the fields before it kept);
// "device_ownership" and "email" are optional.
bool ParseVantleConfigMacos(std::string_view text, VantleConfigMacos& config);

// Whether the two hold the same agent configuration: every member the agent sends (the token is
// the management server's, not the agent's).
bool IsSameAgentConfiguration(const VantleConfigMacos& a, const VantleConfigMacos& b);

}  // namespace telemetry::macos
