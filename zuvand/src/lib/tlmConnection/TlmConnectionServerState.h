#pragma once
// The life-cycle state of a TLM connection server, printed as "TlmConnectionServerState::Idle".

#include <cstdint>
#include <string_view>

#include "src/lib/utils/NameTable.h"

namespace telemetry {

enum class TlmConnectionServerState : uint32_t { Idle = 0, Initialized = 1, Started = 2, Stopping = 3 };

// "TlmConnectionServerState::<name>", or "<unknown>".
std::string_view TlmConnectionServerStateName(TlmConnectionServerState state);

}  // namespace telemetry

template <>
struct fmt::formatter<telemetry::TlmConnectionServerState>
    : telemetry::NameFormatter<char, &telemetry::TlmConnectionServerStateName> {};
