/*
 * Gives a connection server's state its printable name by looking up the state's number in a
 * constant table; a number with no entry, such as 4, gets the fallback text for unknown states.
 */
#include "src/lib/tlmConnection/TlmConnectionServerState.h"

namespace telemetry {
namespace {

constexpr NameEntry kStateNames[] = {
    {0, "TlmConnectionServerState::Idle", L"TlmConnectionServerState::Idle"},
    {1, "TlmConnectionServerState::Initialized", L"TlmConnectionServerState::Initialized"},
    {2, "TlmConnectionServerState::Started", L"TlmConnectionServerState::Started"},
    {3, "TlmConnectionServerState::Stopping", L"TlmConnectionServerState::Stopping"},
};

}  // namespace

std::string_view TlmConnectionServerStateName(TlmConnectionServerState state) {
    return FindName(kStateNames, static_cast<uint32_t>(state));
}

}  // namespace telemetry
