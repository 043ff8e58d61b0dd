#pragma once
// Runs a shell command line and keeps its standard output and exit code; what the command
// writes on its error output is logged once, on the system information logger, when it ends.
//
//   auto result = telemetry::CommandRunner().Run("/usr/sbin/system_profiler SPHardwareDataType -json");
//   if (result && result->exitCode == 0) parse(result->output);
//
// The command line goes to the shell as it is: callers quote what they put in it
// (QuoteForShell). Blocks until the command ends; past its deadline (120 s unless set) the
// command and what it started are ended and the run answers Unexpected. Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/spawn/SpawnedChild.h"
#include "sarvik/base/Expected.h"
#include "src/lib/utils/TlmStatus.h"

namespace telemetry {

struct CommandResult {
    std::string output;
    int32_t exitCode = 0;
};

class CommandRunner {
public:
    // Tests shorten the deadline; the programs keep the default.
    explicit CommandRunner(platform::spawn::Limits limits = {}) : m_limits(limits) {}
    virtual ~CommandRunner() = default;

    // Unexpected when the command cannot be started or its output cannot be read; a command that
    // the shell cannot find answers its exit code (127).
    virtual sarvik::expected<CommandResult, TlmStatus> Run(const std::string& command) const;

    // The text as one shell word, whatever characters it holds.
    static std::string QuoteForShell(std::string_view text);

private:
    platform::spawn::Limits m_limits;
};

}  // namespace telemetry
