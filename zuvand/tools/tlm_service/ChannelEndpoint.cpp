#include "tools/tlm_service/ChannelEndpoint.h"

#include <string_view>
#include <utility>

#include "sarvik/base/Guid.h"
#include "sarvik/log/Sink.h"
#include "src/lib/vantleConnector/VantleConnectorCompatHelperProtocol.h"

namespace tlm_service {
namespace {

// Every record of the group's loggers as one "log" line.
class ConsoleSink final : public sarvik::log::Sink {
public:
    explicit ConsoleSink(std::shared_ptr<ConsoleOutput> console) : Sink("console"), m_console(std::move(console)) {}
    void Log(const sarvik::log::Message& message) override {
        if (message.encoding == sarvik::log::MessageEncoding::Multibyte)
            m_console->Line("log {}", message.GetTextStringView<char>());
    }

private:
    const std::shared_ptr<ConsoleOutput> m_console;
};

}  // namespace

ChannelEndpoint::ChannelEndpoint(std::shared_ptr<ConsoleOutput> console, std::chrono::milliseconds helperWait)
    : m_console(std::move(console)),
      m_loggerGroup(sarvik::log::CreateLoggerGroup(sarvik::log::Level::Debug, nullptr, nullptr, {},
                                                   {std::make_shared<ConsoleSink>(m_console)})),
      m_channel(std::make_shared<telemetry::VantleConnectorCompatCommMacos>(nullptr, m_loggerGroup, helperWait)) {
    // The subscription ends with the endpoint.
    m_outcomes = m_channel->SubscribeOnDataAvailable([this](TlmStatus status, std::vector<uint8_t>&& bytes) {
        m_console->Line("outcome {} {}", static_cast<int>(status),
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
}

ChannelEndpoint::~ChannelEndpoint() {
    Stop();
}

bool ChannelEndpoint::Start() {
    const TlmStatus status = m_channel->Start();
    if (!TlmSuccess(status)) {
        m_console->Line("error cannot serve the endpoint: {}", status);
        return false;
    }
    m_console->Line("listening {}", sarvik::GuidToString(telemetry::g_vantleConnectorCompatGUID));
    return true;
}

TlmStatus ChannelEndpoint::SendCommand(const std::string&, telemetry::TlmOpCode) {
    return TlmStatus::NotSupported;
}

bool ChannelEndpoint::Relay(std::string_view command) {
    if (command == "read") {
        m_channel->ReadFromVantle();
    } else if (command == "request") {
        m_channel->RequestVantleConfig();
    } else {
        return false;
    }
    return true;
}

void ChannelEndpoint::Stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_channel->Stop();
}

}  // namespace tlm_service
