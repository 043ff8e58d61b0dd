#pragma once
// A fixed table of enumeration names, each held as narrow and as wide text, looked up by the
// enumerator's number; numbers without a name read "<unknown>". Shared by the formatters of
// TlmStatus and TlmOpCode.
//
//   constexpr telemetry::NameEntry kNames[] = {{1, "One", L"One"}};
//   telemetry::FindName(kNames, 1);   // "One"

#include <cstdint>
#include <span>
#include <string_view>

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

}  // namespace telemetry
