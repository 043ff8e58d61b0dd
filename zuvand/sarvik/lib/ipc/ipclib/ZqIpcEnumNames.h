// Printed names of the library's enumerations: a table lookup that prints "unknown" outside the
// table, and an fmt formatter that prints the name like a string (fill, alignment, width).
//
//   std::string_view linkStateName(ZqIpclibLinkState state) { return enumName(kLinkStateNames, state); }
//   template <> struct fmt::formatter<ZqIpclibLinkState> : NamedEnumFormatter<ZqIpclibLinkState, &linkStateName> {};
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace sarvik::ipc {

template <std::size_t N, typename E>
constexpr std::string_view enumName(const std::array<std::string_view, N>& names, E value) {
    const auto index = static_cast<uint32_t>(value);
    return index < N ? names[index] : std::string_view("unknown");
}

template <typename E, std::string_view (*Name)(E)>
struct NamedEnumFormatter : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(E value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Name(value), ctx);
    }
};

}  // namespace sarvik::ipc
