#pragma once
// A wall-clock time with milliseconds, formatted in local time with fmt's chrono conversions;
// "%S" writes the seconds with three decimals.
//
//   fmt::format("{:%Y-%m-%d %H:%M:%S%z}", LocalTimestamp(std::chrono::milliseconds(1700000000123)));
//   // "2023-11-14 22:13:20.123+0000" in UTC

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace sarvik::log::detail {

using LocalTimestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// Writes `time` with the chrono format `spec`, the seconds of "%S" as SS.mmm.
fmt::appender FormatLocalTimestamp(fmt::appender out, fmt::string_view spec, LocalTimestamp time);

}  // namespace sarvik::log::detail

template <>
struct fmt::formatter<sarvik::log::detail::LocalTimestamp> {
    // Validated as fmt validates a std::tm format.
    constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
        fmt::formatter<std::tm> check;
        auto end = check.parse(ctx);
        m_spec = fmt::string_view(ctx.begin(), static_cast<std::size_t>(end - ctx.begin()));
        return end;
    }

    auto format(sarvik::log::detail::LocalTimestamp time, fmt::format_context& ctx) const -> decltype(ctx.out()) {
        return sarvik::log::detail::FormatLocalTimestamp(ctx.out(), m_spec, time);
    }

private:
    fmt::string_view m_spec;
};
