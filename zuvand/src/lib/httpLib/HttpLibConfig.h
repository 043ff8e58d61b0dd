#pragma once
// The settings of the HTTP library, read by each session through its option storage
// "httpLibOptions" and re-read when they change.
//
//   options->Define(HttpLibConfig::ReadSystemProxy);
//   const bool useSystemProxy = options->ReadValue(HttpLibConfig::ReadSystemProxy);

#include "sarvik/config/DeclareOption.h"

namespace telemetry::HttpLibConfig {

inline constexpr const char* kOptionStorageName = "httpLibOptions";

// Use the system's proxy settings when no proxy configuration needs resolving.
inline constexpr sarvik::config::options::DeclareOption<bool> ReadSystemProxy{"HttpLib/LibcurlReadSystemProxy", true};
// "off", "soft-fail" or "hard-fail", applied to every request of the session.
inline constexpr sarvik::config::options::DeclareOption<const char*> RevocationCheckMode{
    "HttpLib/SslRevocationCheckMode", "soft-fail"};

}  // namespace telemetry::HttpLibConfig
