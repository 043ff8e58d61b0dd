#pragma once
// The two ways the service stand-in can serve the helper protocol's endpoint: as the telemetry
// service (our own TlmConnectionServer, which checks its clients and answers their handshake),
// or mute, accepting every stream and never answering, so a client's handshake runs out.

#include <string>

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
    // Closes every stream and stops listening.
    virtual void Stop() = 0;
};

}  // namespace tlm_service
