// The command runs as popen runs it, "/bin/sh -c <command>" with the caller's environment and
// standard input, but with its error output on a pipe of its own beside its output, both read as
// they come by the one child runner (platform/spawn), so that neither can fill up and stall the
// tool; what the tool said on its error output is logged once it has ended instead of reaching
// the service's own.
#include "src/lib/systemInfo/macos/CommandRunner.h"

#include "platform/spawn/SpawnedChild.h"
#include "sarvik/base/SourceLocation.h"
#include "src/lib/systemInfo/macos/SystemInfoLogger.h"

namespace telemetry {
namespace {

// Enough for any complaint of a tool; the rest of a longer one is read and dropped.
constexpr std::size_t kMaxErrorText = 4096;

// The tool's lines on one log line.
std::string OneLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line;
    for (const char c : text) {
        if (c == '\n')
            line += " | ";
        else if (c != '\r')
            line += c;
    }
    return line;
}

}  // namespace

sarvik::expected<CommandResult, TlmStatus> CommandRunner::Run(const std::string& command) const {
    platform::spawn::SpawnedChild child;
    if (child.launch("/bin/sh", {"-c", command}))
        return sarvik::unexpected(TlmStatus::Unexpected);
    std::string output;
    std::string errors;
    const auto outcome = child.drain(m_limits, platform::spawn::keepUpTo(output, platform::spawn::kKeptOutput),
                                     platform::spawn::keepUpTo(errors, kMaxErrorText));
    if (!errors.empty())
        macos::SystemInfoLogger()->Warn(sarvik::SourceLocation::Current(), "Command {} wrote to its error output: {}",
                                        command, OneLine(errors));
    // Output cut short by the deadline is no answer of the tool's.
    if (outcome.readFailed || outcome.timedOut || !outcome.reaped)
        return sarvik::unexpected(TlmStatus::Unexpected);
    return CommandResult{std::move(output), (outcome.waitStatus >> 8) & 0xFF};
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
