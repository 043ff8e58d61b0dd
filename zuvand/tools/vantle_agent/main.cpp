// The device agent stand-in of the demo and the end-to-end tests (see AgentServer.h).
#include "tools/vantle_agent/AgentOptions.h"
#include "tools/vantle_agent/AgentServer.h"

int main(int argc, char** argv) {
    auto options = vantle_agent::ParseAgentOptions(argc, argv);
    if (!options)
        return 2;
    vantle_agent::AgentServer server(std::move(*options));
    return server.Run() ? 0 : 1;
}
