#pragma once
// The 16-byte identifier of IPC endpoints and telemetry clients, and its two text forms:
// upper case for what is stored or exchanged (socket directories, protocol fields), lower case
// in log records (through fmt).
//
//   _GUID endpoint{0x12, 0xabcd, 0x1, {0, 1, 2, 3, 4, 5, 6, 7}};
//   sarvik::GuidToString(endpoint);     // "00000012-ABCD-0001-0001-020304050607"
//   fmt::format("{}", endpoint);        // "00000012-abcd-0001-0001-020304050607"

#include <cstdint>
#include <string>

#include <fmt/format.h>

// The numbers are in the machine's byte order; the layout is exactly 16 bytes.
struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const _GUID&, const _GUID&) = default;
};
static_assert(sizeof(_GUID) == 16);

namespace sarvik {

inline constexpr std::size_t kGuidTextLength = 36;

// The 36-character upper-case 8-4-4-4-12 form.
std::string GuidToString(const _GUID& guid);

}  // namespace sarvik

// Accepts a string format field for compatibility and ignores it: always the 36 characters.
template <>
struct fmt::formatter<_GUID> : fmt::formatter<fmt::string_view> {
    template <typename FormatContext>
    auto format(const _GUID& guid, FormatContext& ctx) const -> decltype(ctx.out()) {
        const auto& b = guid.Data4;
        return fmt::format_to(ctx.out(),
                              FMT_STRING("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}"
                                         "{:02x}{:02x}"),
                              unsigned{guid.Data1}, unsigned{guid.Data2}, unsigned{guid.Data3}, unsigned{b[0]},
                              unsigned{b[1]}, unsigned{b[2]}, unsigned{b[3]}, unsigned{b[4]}, unsigned{b[5]},
                              unsigned{b[6]}, unsigned{b[7]});
    }
};
