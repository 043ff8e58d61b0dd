#pragma once
// The service side of the helper protocol on our own TlmConnectionServer: it accepts only the
// signed client programs at their installed paths, answers their handshake, and reports on the
// console each client that is ready, each reply (opcode 19) and each stream that closes.
//
// The server's callbacks run on the IPC library's queue; the console is safe from any thread.

#include <memory>

#include "src/lib/tlmConnection/TlmConnectionServer.h"
#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/ServiceEndpoint.h"

namespace tlm_service {

class TlmServiceEndpoint final : public ServiceEndpoint {
public:
    explicit TlmServiceEndpoint(ConsoleOutput& console);
    ~TlmServiceEndpoint() override;

    bool Start() override;
    TlmStatus SendCommand(const std::string& document, telemetry::TlmOpCode opCode) override;
    void Stop() override;

private:
    ConsoleOutput& m_console;
    std::shared_ptr<telemetry::TlmConnectionServer> m_server;
};

}  // namespace tlm_service
