#include "tools/tlm_service/ServiceConsole.h"

#include <chrono>
#include <sstream>
#include <string>

namespace tlm_service {

ServiceConsole::ServiceConsole(ServiceEndpoint& endpoint, ConsoleOutput& output)
    : m_endpoint(endpoint), m_output(output) {}

void ServiceConsole::Run(std::istream& script) {
    std::string line;
    while (std::getline(script, line) && line != "quit")
        RunCommand(line);
    if (!m_stopped)
        m_endpoint.Stop();
}

void ServiceConsole::RunCommand(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "send") {
        std::string document;
        std::getline(words >> std::ws, document);
        m_output.Line("sent {}", m_endpoint.SendCommand(document, telemetry::TlmOpCode::TlmToMonitorMessage));
    } else if (command == "send-op") {
        unsigned opCode = 0;
        std::string document;
        words >> opCode;
        std::getline(words >> std::ws, document);
        m_output.Line("sent {}", m_endpoint.SendCommand(document, static_cast<telemetry::TlmOpCode>(opCode)));
    } else if (command == "read" || command == "request") {
        if (m_endpoint.Relay(command))
            m_output.Line("relayed {}", command);
        else
            m_output.Line("error {} needs --channel", command);
    } else if (command == "wait") {
        std::string word;
        int count = 0;
        int seconds = 0;
        words >> word >> count >> seconds;
        if (!m_output.WaitFor(word, count, std::chrono::seconds(seconds)))
            m_output.Line("timeout {}", word);
    } else if (command == "stop") {
        m_endpoint.Stop();
        m_stopped = true;
        m_output.Line("stopped");
    } else if (!command.empty()) {
        m_output.Line("error unknown command {}", command);
    }
}

}  // namespace tlm_service
