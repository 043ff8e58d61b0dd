#pragma once
// The service side of the helper protocol as the service-side connector uses it: the
// compatibility channel (VantleConnectorCompatCommMacos) serves the endpoint, waits for the
// helper, relays "readFromVantle" and "requestVantleConfig" to it and turns its replies back into
// outcomes. Each outcome is reported as "outcome <status> <data>", each line the channel and its
// server log as "log <text>".
//
// The channel's callbacks and log lines come on its own threads; the console is safe from any.
// The channel's loggers may outlive the endpoint (its server keeps one for the process), so the
// sink they write to shares the console rather than borrowing it.

#include <chrono>
#include <memory>

#include "sarvik/base/SignalConnection.h"
#include "sarvik/log/LoggerGroup.h"
#include "src/lib/vantleConnector/compatComm/VantleConnectorCompatCommMacos.h"
#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/ServiceEndpoint.h"

namespace tlm_service {

class ChannelEndpoint final : public ServiceEndpoint {
public:
    ChannelEndpoint(std::shared_ptr<ConsoleOutput> console, std::chrono::milliseconds helperWait);
    ~ChannelEndpoint() override;

    bool Start() override;
    // Documents are the channel's to write: NotSupported.
    TlmStatus SendCommand(const std::string& document, telemetry::TlmOpCode opCode) override;
    bool Relay(std::string_view command) override;
    void Stop() override;

private:
    std::shared_ptr<ConsoleOutput> m_console;
    std::shared_ptr<sarvik::log::LoggerGroup> m_loggerGroup;
    std::shared_ptr<telemetry::VantleConnectorCompatCommMacos> m_channel;
    sarvik::SignalConnection m_outcomes;
    bool m_stopped = false;
};

}  // namespace tlm_service
