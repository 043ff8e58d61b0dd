#pragma once
// The logger "telemetry::HttpLib", shared by every part of the HTTP library. Made with no sinks
// at start-up and never destroyed; each component given a logger group adds it there.

#include <memory>

#include "sarvik/log/Logger.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger>& HttpLibDiag();

}  // namespace telemetry
