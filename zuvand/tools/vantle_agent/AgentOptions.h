#pragma once
// The command line of the device agent stand-in.
//
//   vantle_agent [--socket PATH] [--config FILE] [--no-push | --pushes N] [--close-after-push]
//                [--answer KIND]...
//
//   --socket PATH        where to listen (default: the installed agent's socket path)
//   --config FILE        the configuration document to serve (default: a sample document)
//   --no-push            send nothing when a client connects; answer requests only
//   --pushes N           send N answers to each client as it connects (default 1)
//   --close-after-push   close each connection as soon as the answers pushed to it are sent
//   --answer KIND   how to answer, in order, from the first answer on; once the list is used up
//                   every answer is the configuration. KIND is one of:
//                     config      a configuration reply frame with the document
//                     wrong-type  a frame of type 1502 with the document
//                     short       a frame announcing a length of 3
//                     close       close the connection instead
//                     silent      send nothing

#include <optional>
#include <string>
#include <vector>

namespace vantle_agent {

enum class AnswerKind { Config, WrongType, Short, Close, Silent };

struct AgentOptions {
    std::string socketPath;
    std::string document;
    int pushesOnConnect = 1;
    bool closeAfterPush = false;
    std::vector<AnswerKind> answers;
};

// The options, or nothing after a usage message on standard error.
std::optional<AgentOptions> ParseAgentOptions(int argc, char** argv);

const char* AnswerKindName(AnswerKind kind);

}  // namespace vantle_agent
