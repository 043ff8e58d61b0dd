#pragma once
// The logger "telemetry::TlmProt" of the TLM protocol and its header coders, made once at
// program start-up with no sinks and never destroyed (IPC threads may log while the process
// exits); the first TlmProtocol adds it to its logger group.

#include <memory>

#include "sarvik/log/Logger.h"

namespace telemetry {

const std::shared_ptr<sarvik::log::Logger>& TlmProtLogger();

}  // namespace telemetry
