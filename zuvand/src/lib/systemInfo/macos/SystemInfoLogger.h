#pragma once
// The logger of system information, "telemetry::TlmSystemInfo", shared by SystemInfo and the
// providers below it that have something to say (a tool's complaints on its error output).
//
//   telemetry::macos::SystemInfoLogger()->Warn(sarvik::SourceLocation::Current(), "...");
//
// Made with no sinks at start-up and never destroyed; any thread.

#include <memory>

#include "sarvik/log/Logger.h"

namespace telemetry::macos {

const std::shared_ptr<sarvik::log::Logger>& SystemInfoLogger();

}  // namespace telemetry::macos
