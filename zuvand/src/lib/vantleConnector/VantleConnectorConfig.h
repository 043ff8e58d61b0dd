#pragma once
// The settings of the agent connector, read from the settings storage through option storages
// (config.ini, keys under "VantleConnector/").
//
//   options->Define(vantleConnectorConfig::MaxRetryNumber);
//   const int attempts = options->ReadValue(vantleConnectorConfig::MaxRetryNumber);

#include "sarvik/config/DeclareOption.h"

namespace telemetry::vantleConnectorConfig {

// Connection attempts per connect to the agent's socket.
inline constexpr sarvik::config::options::DeclareOption<int> MaxRetryNumber{"VantleConnector/MaxRetryNumber", 4};
// The pause after each failed attempt.
inline constexpr sarvik::config::options::DeclareOption<int> ConnectionRetryIntervalInMilliseconds{
    "VantleConnector/ConnectionRetryIntervalInMilliseconds", 4000};
// The agent's socket path; empty means the installed agent's path.
inline constexpr sarvik::config::options::DeclareOption<const char*> VantlePipeName{"VantleConnector/VantlePipeName",
                                                                                    ""};

}  // namespace telemetry::vantleConnectorConfig
