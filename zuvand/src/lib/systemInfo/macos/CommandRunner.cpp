#include "src/lib/systemInfo/macos/CommandRunner.h"

#include <sys/wait.h>

#include <cstdio>
#include <memory>

namespace telemetry {
namespace {

struct PipeClose {
    void operator()(FILE* stream) const { pclose(stream); }
};

}  // namespace

sarvik::expected<CommandResult, TlmStatus> CommandRunner::Run(const std::string& command) const {
    std::unique_ptr<FILE, PipeClose> stream(popen(command.c_str(), "r"));
    if (!stream)
        return sarvik::unexpected(TlmStatus::Unexpected);
    CommandResult result;
    char block[1024];
    while (true) {
        const std::size_t count = std::fread(block, 1, sizeof block, stream.get());
        result.output.append(block, count);
        if (count < sizeof block)
            break;
    }
    if (std::ferror(stream.get()))
        return sarvik::unexpected(TlmStatus::Unexpected);
    const int status = pclose(stream.release());
    if (status == -1)
        return sarvik::unexpected(TlmStatus::Unexpected);
    result.exitCode = (status >> 8) & 0xFF;
    return result;
}

std::string CommandRunner::QuoteForShell(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace telemetry
