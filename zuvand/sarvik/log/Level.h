#pragma once
// The severity scale of log records; a larger value is more verbose.
//
//   if (logger->ShouldLog(sarvik::log::Level::Debug)) ...
//   fmt::format("{:5}", sarvik::log::Level::Warn);   // "warn "
//
// A record at level L passes a threshold T when T >= L. Disabled is a threshold only.

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace sarvik::log {

enum class Level : int32_t {
    Disabled = -1,
    Audit = 0,
    Panic = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Trace = 6,
};

constexpr bool Passes(Level threshold, Level record) noexcept {
    return static_cast<int32_t>(threshold) >= static_cast<int32_t>(record);
}

// "disabled", "audit", ... "trace"; "unknown" for a value outside the scale.
constexpr std::string_view LevelName(Level level) noexcept {
    switch (level) {
        case Level::Disabled:
            return "disabled";
        case Level::Audit:
            return "audit";
        case Level::Panic:
            return "panic";
        case Level::Error:
            return "error";
        case Level::Warn:
            return "warn";
        case Level::Info:
            return "info";
        case Level::Debug:
            return "debug";
        case Level::Trace:
            return "trace";
    }
    return "unknown";
}

}  // namespace sarvik::log

// The level's name with a string format field ("{:5}" pads on the right).
template <>
struct fmt::formatter<sarvik::log::Level> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(sarvik::log::Level level, FormatContext& ctx) const -> decltype(ctx.out()) {
        const auto name = sarvik::log::LevelName(level);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(name.data(), name.size()), ctx);
    }
};
