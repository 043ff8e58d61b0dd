#pragma once
// Reads the service stand-in's script from standard input, one command a line, until "quit" or
// the end of input:
//
//   send <document>              send a command document to every ready client; "sent <status>"
//   send-op <opcode> <document>  the same on another opcode (a number); "sent <status>"
//   read, request                have the channel (--channel) relay "readFromVantle" or
//                                "requestVantleConfig" to the helper; "relayed <command>"
//   wait <word> <count> <secs>   wait until <count> lines starting with <word> were written
//                                (for example "wait reply 2 10"); "timeout <word>" when they were not
//   stop                         close every stream and stop listening; "stopped"
//
//   ServiceConsole console(endpoint, output);
//   console.Run(std::cin);

#include <istream>

#include "tools/tlm_service/ConsoleOutput.h"
#include "tools/tlm_service/ServiceEndpoint.h"

namespace tlm_service {

class ServiceConsole {
public:
    ServiceConsole(ServiceEndpoint& endpoint, ConsoleOutput& output);

    // Runs the script; the endpoint is stopped at its end.
    void Run(std::istream& script);

private:
    void RunCommand(const std::string& line);

    ServiceEndpoint& m_endpoint;
    ConsoleOutput& m_output;
    bool m_stopped = false;
};

}  // namespace tlm_service
