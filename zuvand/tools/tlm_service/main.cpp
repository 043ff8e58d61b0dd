// The telemetry service stand-in of the demo and the end-to-end tests: it serves the helper
// protocol's endpoint (through the service-side channel with --channel, as a bare
// TlmConnectionServer by default, or mute with --mute), runs the script on its standard input
// and reports every event on its standard output (ServiceConsole.h, ChannelEndpoint.h,
// TlmServiceEndpoint.h, MuteEndpoint.h).
//
//   tlm_service [--mute | --channel [<helper wait in ms>]]

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "tools/tlm_service/ChannelEndpoint.h"
#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/MuteEndpoint.h"
#include "tools/tlm_service/ServiceConsole.h"
#include "tools/tlm_service/TlmServiceEndpoint.h"

namespace {

bool ParseWait(const char* text, std::chrono::milliseconds& wait) {
    const std::string digits(text);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    wait = std::chrono::milliseconds(std::stol(digits));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    std::chrono::milliseconds helperWait = telemetry::VantleConnectorCompatCommMacos::kHelperWait;
    const bool usage = !(argc == 1 || (argc == 2 && (mode == "--mute" || mode == "--channel")) ||
                         (argc == 3 && mode == "--channel" && ParseWait(argv[2], helperWait)));
    if (usage) {
        std::cerr << "usage: tlm_service [--mute | --channel [<helper wait in ms>]] < script\n";
        return 2;
    }
    // Shared with the channel's log sink, which may be written to until the process ends.
    const auto shared = std::make_shared<tlm_service::ConsoleOutput>();
    tlm_service::ConsoleOutput& output = *shared;
    std::unique_ptr<tlm_service::ServiceEndpoint> endpoint;
    if (mode == "--mute") {
        endpoint = std::make_unique<tlm_service::MuteEndpoint>(output);
    } else if (mode == "--channel") {
        endpoint = std::make_unique<tlm_service::ChannelEndpoint>(shared, helperWait);
    } else {
        endpoint = std::make_unique<tlm_service::TlmServiceEndpoint>(output);
    }
    if (!endpoint->Start())
        return 1;
    tlm_service::ServiceConsole(*endpoint, output).Run(std::cin);
    return 0;
}
