#pragma once
// The analytics mode and its text form. Values outside the four known ones can arrive from
// configuration, so the formatter prints them as "<Not Configured>" rather than "<unknown>"
// (which is why it does not use the shared name formatter).
//
//   logger->Info(loc, "Lumo Mode is changed to {}.", LumoMode::UEM);   // "... to UEM."
//   fmt::format("{:<10}", LumoMode::Zenlith);                          // "Zenlith   "

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

enum class LumoMode : uint32_t {
    NotConfigured = 0,
    UEM = 1,
    Zenlith = 2,
    Disabled = 3,
};

namespace telemetry {

// "<Not Configured>", "UEM", "Zenlith", "Disabled"; "<Not Configured>" for any other value.
std::string_view LumoModeName(LumoMode mode);

}  // namespace telemetry

template <>
struct fmt::formatter<LumoMode> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(LumoMode mode, FormatContext& ctx) const -> decltype(ctx.out()) {
        const std::string_view name = telemetry::LumoModeName(mode);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(name.data(), name.size()), ctx);
    }
};
