#pragma once
// The logging options of the telemetry programs, read from the settings storage through the
// logging manager's option storage. A service process reads the "Log/" keys (and the session-log
// keys it keeps for its per-user agents); a per-user agent reads the "SessionLog/" twins, whose
// sizes and count carry bounds.
//
//   options->Define(tlmLoggerConfig::LogLevel);
//   sarvik::log::Level level = tlmLoggerConfig::LogLevelFromString(options->ReadValue(tlmLoggerConfig::LogLevel));

#include <string_view>

#include "sarvik/config/DeclareOption.h"
#include "sarvik/log/Level.h"

namespace telemetry::tlmLoggerConfig {

using sarvik::config::options::DeclareOption;

// Folder and name: empty folder gives the mode's default folder.
inline constexpr DeclareOption<const char*> LogFolder{"Log/FolderName", ""};
inline constexpr DeclareOption<const char*> SessionLogFolder{"SessionLog/FolderName", ""};
inline constexpr DeclareOption<const char*> LogFilename{"Log/LogName", "kv7etlm"};
inline constexpr DeclareOption<const char*> SessionLogFilename{"SessionLog/LogName", "kv7etlmu"};

// Level words of the file sink (and the group's default) and of the console sink.
inline constexpr DeclareOption<const char*> LogLevel{"Log/LogLevel", "info"};
inline constexpr DeclareOption<const char*> SessionLogLevel{"SessionLog/LogLevel", "error"};
inline constexpr DeclareOption<const char*> ConsoleLogLevel{"Log/ConsoleLogLevel", "info"};
inline constexpr DeclareOption<const char*> SessionConsoleLogLevel{"SessionLog/ConsoleLogLevel", "error"};

// Sizes in units of 1048576 bytes.
inline constexpr DeclareOption<int> MaxInfoFileSize{"Log/MaxFileSize", 1};
inline constexpr DeclareOption<int> SessionMaxInfoFileSize{"SessionLog/MaxFileSize", 1, 1, 50};
inline constexpr DeclareOption<int> MaxDbgFileSize{"Log/MaxTraceLogSize", 10};
inline constexpr DeclareOption<int> SessionMaxDbgFileSize{"SessionLog/MaxTraceLogSize", 5, 1, 50};

inline constexpr DeclareOption<int> MaxNumFiles{"Log/MaxNumFiles", 10};
inline constexpr DeclareOption<int> SessionMaxNumFiles{"SessionLog/MaxNumFiles", 5, 1, 30};

// Age in days; the test age, when above 0, in seconds instead.
inline constexpr DeclareOption<int> MaxFileAge{"Log/MaxFileAge", 365};
inline constexpr DeclareOption<int> SessionMaxFileAge{"SessionLog/MaxFileAge", 30};
inline constexpr DeclareOption<int> MaxFileAgeTest{"Log/MaxFileAgeTest", 0};
inline constexpr DeclareOption<int> SessionMaxFileAgeTest{"SessionLog/MaxFileAgeTest", 0};

inline constexpr DeclareOption<bool> UseLatestFile{"Log/UseLatestFile", false};
inline constexpr DeclareOption<bool> SessionUseLatestFile{"SessionLog/UseLatestFile", false};

// Service mode only: keep the per-user session-log folder, and the clean-up's user count.
inline constexpr DeclareOption<bool> SessionLogEnabled{"SessionLog/Enabled", true};
inline constexpr DeclareOption<int> SessionUserCountTest{"SessionLog/UserCountTest", 0};

// The level a word names, compared without regard to letter case; Info for any other word.
sarvik::log::Level LogLevelFromString(std::string_view text);

}  // namespace telemetry::tlmLoggerConfig
