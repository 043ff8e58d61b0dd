/*
 * Turns the level word of a logging option into a logger level by searching a small fixed table.
 */
#include "src/lib/tlmLogger/TlmLoggerConfig.h"

#include <utility>

#include "sarvik/base/PlatformStringCaseInsensitive.h"

namespace telemetry::tlmLoggerConfig {

sarvik::log::Level LogLevelFromString(std::string_view text) {
    using sarvik::log::Level;
    // Several words share a level: "verbose" gives Trace, as "trace" does, and "fatal" gives
    // Panic.
    static constexpr std::pair<std::string_view, Level> kWords[] = {
        {"trace", Level::Trace},      {"verbose", Level::Trace}, {"debug", Level::Debug},  {"info", Level::Info},
        {"information", Level::Info}, {"warn", Level::Warn},     {"warning", Level::Warn}, {"error", Level::Error},
        {"panic", Level::Panic},      {"fatal", Level::Panic},   {"audit", Level::Audit},
    };
    for (const auto& [word, level] : kWords) {
        if (sarvik::PlatformStringCaseInsensitiveEquals(text, word))
            return level;
    }
    // An empty or misspelt option ends here too, so reading a level cannot fail.
    return Level::Info;
}

}  // namespace telemetry::tlmLoggerConfig
