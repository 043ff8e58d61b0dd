#pragma once
// The agent's telemetry switch, as the agent reports it and the saved configuration keeps it.
// Its text form is "Unknown", "Enabled", "Disabled", and "<Unknown>" for any other value.
//
//   fmt::format("{}", EnabledStatusByVantle::Enabled) == "Enabled"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

enum class EnabledStatusByVantle : std::int32_t {
    Unknown = 0,
    Enabled = 1,
    Disabled = 2,
};

namespace telemetry {
std::string_view EnabledStatusByVantleName(EnabledStatusByVantle status);
}  // namespace telemetry

template <>
struct fmt::formatter<EnabledStatusByVantle> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(EnabledStatusByVantle status, FormatContext& ctx) const -> decltype(ctx.out()) {
        const auto name = telemetry::EnabledStatusByVantleName(status);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(name.data(), name.size()), ctx);
    }
};
