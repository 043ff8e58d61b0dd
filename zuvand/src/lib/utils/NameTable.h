#pragma once
// A fixed table of enumeration names, each held as narrow and as wide text, looked up by the
// enumerator's number; numbers without a name read "<unknown>". And the fmt formatter that
// prints such a name with the string format field. Shared by TlmStatus and TlmOpCode.
//
//   constexpr telemetry::NameEntry kNames[] = {{1, "One", L"One"}};
//   telemetry::FindName(kNames, 1);   // "One"
//   template <> struct fmt::formatter<E> : telemetry::NameFormatter<char, &NameOfE> {};

#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace telemetry {

struct NameEntry {
    uint32_t value;
    std::string_view narrow;
    std::wstring_view wide;
};

inline constexpr std::string_view kUnknownName = "<unknown>";
inline constexpr std::wstring_view kUnknownWideName = L"<unknown>";

constexpr std::string_view FindName(std::span<const NameEntry> table, uint32_t value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry.narrow;
        }
    }
    return kUnknownName;
}

constexpr std::wstring_view FindWideName(std::span<const NameEntry> table, uint32_t value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return entry.wide;
        }
    }
    return kUnknownWideName;
}

// Formats an enumerator as the name NameOf gives it (fill, alignment, width and precision apply).
template <typename Char, auto NameOf>
struct NameFormatter : fmt::formatter<fmt::basic_string_view<Char>, Char> {
    template <typename Enum, typename FormatContext>
    auto format(Enum value, FormatContext& ctx) const -> decltype(ctx.out()) {
        const auto name = NameOf(value);
        return fmt::formatter<fmt::basic_string_view<Char>, Char>::format(
            fmt::basic_string_view<Char>(name.data(), name.size()), ctx);
    }
};

}  // namespace telemetry
