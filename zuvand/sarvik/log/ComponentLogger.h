#pragma once
// The static logger of a component, made once at program start-up and never destroyed. A
// component's threads may still log while the process exits (an IPC callback running while the
// exit handlers run); a logger destroyed by the exit handlers would be used after it is gone.
//
//   namespace {
//   const std::shared_ptr<sarvik::log::Logger>& s_logger =
//       sarvik::log::CreateComponentLogger("telemetry::AclMgr");
//   }
//   s_logger->Info(sarvik::SourceLocation::Current(), "Initialized");
//
// Each call makes a new logger (level Info, no sinks) and returns a reference that stays valid
// for the life of the process. May be called from any thread, also during static initialisation.

#include <memory>
#include <string>

#include "sarvik/log/Logger.h"

namespace sarvik::log {

const std::shared_ptr<Logger>& CreateComponentLogger(std::string name);

}  // namespace sarvik::log
