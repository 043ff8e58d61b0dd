// The telemetry service stand-in of the demo and the end-to-end tests: it serves the helper
// protocol's endpoint (as the real service on our own TlmConnectionServer, or mute with
// --mute), runs the script on its standard input and reports every event on its standard
// output (ServiceConsole.h, TlmServiceEndpoint.h, MuteEndpoint.h).
//
//   tlm_service [--mute]

#include <iostream>
#include <memory>
#include <string_view>

#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/MuteEndpoint.h"
#include "tools/tlm_service/ServiceConsole.h"
#include "tools/tlm_service/TlmServiceEndpoint.h"

int main(int argc, char** argv) {
    const bool mute = argc == 2 && std::string_view(argv[1]) == "--mute";
    if (argc > 2 || (argc == 2 && !mute)) {
        std::cerr << "usage: tlm_service [--mute] < script\n";
        return 2;
    }
    tlm_service::ConsoleOutput output;
    std::unique_ptr<tlm_service::ServiceEndpoint> endpoint;
    if (mute) {
        endpoint = std::make_unique<tlm_service::MuteEndpoint>(output);
    } else {
        endpoint = std::make_unique<tlm_service::TlmServiceEndpoint>(output);
    }
    if (!endpoint->Start())
        return 1;
    tlm_service::ServiceConsole(*endpoint, output).Run(std::cin);
    return 0;
}
