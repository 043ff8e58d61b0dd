#pragma once
// A service that takes every stream on the helper protocol's endpoint without checking the
// client and never answers, reporting what arrives:
//
//   accepted <stream name>
//   received <size>          one message of that many bytes (a TLM frame)
//
// Streams and messages arrive on the IPC library's queue; the console is safe from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "sarvik/lib/ipc/ipclib/ZqIpclib.h"
#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/ServiceEndpoint.h"

namespace tlm_service {

class MuteEndpoint final : public ServiceEndpoint {
public:
    explicit MuteEndpoint(ConsoleOutput& console);
    ~MuteEndpoint() override;

    bool Start() override;
    // Sends nothing: a mute service has no ready client.
    TlmStatus SendCommand(const std::string& document, telemetry::TlmOpCode opCode) override;
    void Stop() override;

private:
    void Accept(const std::shared_ptr<sarvik::ipc::ZqIpclibStream>& stream);

    ConsoleOutput& m_console;
    std::shared_ptr<sarvik::ipc::ZqIpclib> m_ipc;
    std::shared_ptr<sarvik::ipc::ZqIpclibListener> m_listener;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<sarvik::ipc::ZqIpclibStream>> m_streams;
};

}  // namespace tlm_service
