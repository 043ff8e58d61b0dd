#pragma once
// Names of log files: "<log name>-<type>-[<user id>-]YYYY-MM-DD-HHMMSS.txt", the time being the
// local time the file was made. The name is the only record of a file's age and type, so the
// folder listing, pruning and the session-log clean-up all read it back through this file.
//
//   auto name = BuildLogFileName("kv7etlm", LoggerFileType::Info, std::nullopt, time(nullptr));
//   if (LogFileNamePattern::Service().Matches(name))
//       auto fields = ParseLogFileName(name, /*withUserId=*/false);
//
// Stateless; the patterns are immutable and may be shared between threads.

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "src/lib/tlmLogger/fileLib/LoggerFileType.h"

namespace telemetry {

// The whole-name patterns that decide which files of a folder are log files at all.
class LogFileNamePattern {
public:
    // Files of a service process: no user id in the name.
    static const LogFileNamePattern& Service();
    // Files of one user's session process.
    static LogFileNamePattern Session(uint32_t userId);
    // Session files of any user (the session-log clean-up).
    static const LogFileNamePattern& AnySession();

    bool Matches(std::string_view name) const;

private:
    explicit LogFileNamePattern(const std::string& expression);
    std::regex m_regex;
};

struct LogFileNameFields {
    std::string logName;
    LoggerFileType type = LoggerFileType::Unknown;
    std::string userId;      // empty for a name without one
    int64_t createTime = 0;  // seconds since the epoch, the name's time read as local standard time
};

// The name of a file made at createTime (seconds since the epoch) in local time.
std::string BuildLogFileName(std::string_view logName, LoggerFileType type, std::optional<uint32_t> userId,
                             int64_t createTime);

// Reads a name back into its fields. Names whose fields cannot be told apart (a log name holding
// '-' or a blank, a field longer than its room) give nullopt, so such files are never taken for
// another file's parts. A type text other than "info" or "debug" reads as Unknown.
std::optional<LogFileNameFields> ParseLogFileName(std::string_view name, bool withUserId);

}  // namespace telemetry
