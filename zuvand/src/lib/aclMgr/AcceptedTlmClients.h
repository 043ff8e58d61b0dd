#pragma once
// Which of the TLM client programs a connection server takes (AclMgr::IsAcceptedTlmClient).
//
//   auto server = std::make_shared<TlmConnectionServer>(loggerGroup, AcceptedTlmClients::HelperHostOnly);

namespace telemetry {

enum class AcceptedTlmClients {
    // Each of the installed client programs; one the system runs as root only from root.
    AnyClientProgram,
    // zuvand alone, from root: the compatibility helper's endpoint, whose peer relays the agent
    // configuration (the token request's key and server) to the root connector.
    HelperHostOnly,
};

}  // namespace telemetry
