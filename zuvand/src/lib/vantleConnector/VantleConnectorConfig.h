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

// How long the agent may stay away before the saved configuration is dropped, in seconds.
inline constexpr sarvik::config::options::DeclareOption<int> VantleUnrepsonseDurationThreshold{
    "VantleConnector/VantleUnrepsonseDurationThreshold", 604800};
// The saved agent configuration file; empty means the platform's default path.
inline constexpr sarvik::config::options::DeclareOption<const char*> VantleConfigPath{
    "VantleConnector/VantleConfigPath", ""};
// true: the service opens the agent's socket itself; false: through the compatibility helper.
inline constexpr sarvik::config::options::DeclareOption<bool> AllowKv7etlmDirectToVantle{
    "VantleConnector/AllowKv7etlmDirectToVantle", false};
// Whether the agent's online state is published as the "vantle_status" metric.
inline constexpr sarvik::config::options::DeclareOption<bool> MetricEnabled{"VantleConnector/MetricEnabled", false};

}  // namespace telemetry::vantleConnectorConfig
