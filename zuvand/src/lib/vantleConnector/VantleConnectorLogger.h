#pragma once
// The logger "telemetry::VantleConnector", shared by the agent connector and its transports.
// Made with no sinks at start-up and never destroyed (reads may log while the process exits);
// each component adds it to the process's logger group.

#include <memory>

#include "sarvik/log/Logger.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger>& VantleConnectorLogger();

}  // namespace telemetry
