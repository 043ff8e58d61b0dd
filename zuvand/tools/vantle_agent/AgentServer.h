#pragma once
// The device agent stand-in: serves the agent's socket, answers each configuration request with
// one frame (and, unless told otherwise, sends one to every client as it connects), and reports
// what it does on standard output, one line per event, so tests and the demo can follow it:
//
//   listening <path>            ready for clients
//   connected <n>               client n connected
//   received <n> <hex bytes>    bytes that came from client n
//   answered <n> <kind> <size>  an answer went to client n
//   closed <n>                  client n is gone (or was closed as an answer)
//
//   AgentServer server(*ParseAgentOptions(argc, argv));
//   return server.Run() ? 0 : 1;
//
// Single-threaded: one poll loop serves the listener and every client.

#include <cstdint>
#include <vector>

#include "sarvik/base/Handles.h"
#include "tools/vantle_agent/AgentOptions.h"

namespace vantle_agent {

class AgentServer {
public:
    explicit AgentServer(AgentOptions options);

    // Serves until the process is ended; false after a message when the socket cannot be served.
    bool Run();

private:
    struct Client {
        sarvik::unique_fd fd;
        int number = 0;
        std::vector<uint8_t> received;
    };

    bool Listen();
    void AcceptClient();
    // False when the client is gone.
    bool ReadFrom(Client& client);
    bool AnswerRequests(Client& client);
    bool Answer(Client& client);
    AnswerKind NextAnswer();
    std::vector<uint8_t> FrameOf(AnswerKind kind) const;

    AgentOptions m_options;
    std::size_t m_answersGiven = 0;
    int m_clientsSeen = 0;
    sarvik::unique_fd m_listener;
    std::vector<Client> m_clients;
};

}  // namespace vantle_agent
