#pragma once
// The ways the service stand-in can serve the helper protocol's endpoint: as the service-side
// connector's channel (which waits for the helper and relays commands to it), as a bare
// TlmConnectionServer sending hand-written documents (which checks its clients and answers their
// handshake), or mute, accepting every stream and never answering, so a client's handshake runs
// out.

#include <string>
#include <string_view>

#include "src/lib/tlmProtocol/TlmOpCode.h"
#include "src/lib/utils/TlmStatus.h"

namespace tlm_service {

class ServiceEndpoint {
public:
    virtual ~ServiceEndpoint() = default;
    // Starts listening; false after an error line.
    virtual bool Start() = 0;
    // Sends a document on an opcode (commands go on 20) to every ready client.
    virtual TlmStatus SendCommand(const std::string& document, telemetry::TlmOpCode opCode) = 0;
    // Has the channel relay "read" (readFromVantle) or "request" (requestVantleConfig); false
    // when the endpoint has no channel or the command is not one of these.
    virtual bool Relay(std::string_view /*command*/) { return false; }
    // Closes every stream and stops listening.
    virtual void Stop() = 0;
};

}  // namespace tlm_service
