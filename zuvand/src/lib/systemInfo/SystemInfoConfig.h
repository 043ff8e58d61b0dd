#pragma once
// The settings of system information, read from the settings storage through the option
// storage "TlmSystemInfo".
//
//   options->Define(systemInfoConfig::DecoratorRefreshInterval);
//   const int seconds = options->ReadValue(systemInfoConfig::DecoratorRefreshInterval);

#include "sarvik/config/DeclareOption.h"

namespace telemetry::systemInfoConfig {

// Seconds between refreshes of the memory size.
inline constexpr sarvik::config::options::DeclareOption<int> DecoratorRefreshInterval{"DecoratorRefreshInterval", 300};

}  // namespace telemetry::systemInfoConfig
