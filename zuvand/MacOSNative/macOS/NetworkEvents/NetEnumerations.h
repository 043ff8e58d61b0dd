#pragma once
// The vocabulary of the network adapter records: every enumeration a record carries reaches the
// host as its text, so the texts here are exactly the ones a host sees.
//
//   text(NetDot11Mode::ac)                       // "802.11ac"
//   fromText<NetDot11Mode>("802.11ac")           // NetDot11Mode::ac; any other text: nullopt
//   fromValue<NetNotifTypeFlag>(32)              // StatsGather; an unlisted integer: nullopt
//
// Plain values and pure functions: safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace macosnative {

enum class NetAdapterType : std::uint8_t { Unknown = 0, Wireless = 1, Ethernet = 2 };

enum class NetDot11Mode : std::uint8_t { Unknown = 0, Original, a, b, g, n, ac, ad, ax };

enum class NetWifiGen : std::uint8_t { Unknown = 0, Wifi0, Wifi1, Wifi2, Wifi3, Wifi4, Wifi5, Wifi6, Wifi6E };

enum class NetDot11SecurityStandard : std::uint8_t {
    Unknown = 0,
    Open,
    Wep,
    WpaPersonal,
    WpaEnterprise,
    WpaPersonalMixed,
    WpaEnterpriseMixed,
    Wpa2Personal,
    Wpa2Enterprise,
    Wpa3Personal,
    Wpa3Enterprise,
    Wpa3Transition,
    Personal,
    Enterprise,
    DynamicWep,
    Ihv,
};

enum class NetDot11AuthAlgo : std::uint8_t {
    None = 0,
    WepPsk,
    Wpa,
    WpaPsk,
    Wpa2Rsna,
    Wpa2RsnaPsk,
    Wpa3Ent192,
    Wpa3Ent,
    Wpa3Sae,
    Wpa3Owe,
    Ihv,
};

enum class NetDot11EncryptAlgo : std::uint8_t {
    None = 0,
    WepRc440,
    WepRc4104,
    WepRc4Any,
    TkipRc4,
    WpaUseGroup,
    CcmpAes128,
    CcmpAes256,
    BipCmac128,
    BipCmac256,
    BipGmac128,
    BipGmac256,
    GcmpAes128,
    GcmpAes256,
    Ihv,
};

enum class NetDot11WpsMode : int { None = 0, Privacy = 1, Wps = 2, Pin = 4, PushButton = 8 };

// Both a single notification and a bit of a pending notification's set of flags.
enum class NetNotifTypeFlag : int {
    None = 0,
    DeviceAdded = 1,
    DeviceRemoved = 2,
    ConnectionChange = 4,
    PropertyChange = 8,
    Refresh = 16,
    StatsGather = 32,
};

// The outcome of comparing one stored property with a fresh value; outcomes of several
// properties are OR-ed into one unsigned number, 0 meaning nothing was compared.
enum class AdapterUpdateFlag : unsigned { Unavailable = 2, Unchanged = 16, Changed = 64 };

std::string_view text(NetAdapterType value);
std::string_view text(NetDot11Mode value);
std::string_view text(NetWifiGen value);
std::string_view text(NetDot11SecurityStandard value);
std::string_view text(NetDot11AuthAlgo value);
std::string_view text(NetDot11EncryptAlgo value);

// The exact, case-sensitive text of a case gives that case.
template <typename Enumeration>
std::optional<Enumeration> fromText(std::string_view text);

// Only the listed integers give a case.
template <typename Enumeration>
std::optional<Enumeration> fromValue(int value);

constexpr unsigned operator|(unsigned flags, AdapterUpdateFlag flag) {
    return flags | static_cast<unsigned>(flag);
}
constexpr bool has(unsigned flags, AdapterUpdateFlag flag) {
    return (flags & static_cast<unsigned>(flag)) != 0;
}

constexpr int operator|(int flags, NetNotifTypeFlag flag) {
    return flags | static_cast<int>(flag);
}
constexpr bool has(int flags, NetNotifTypeFlag flag) {
    return (flags & static_cast<int>(flag)) != 0;
}

}  // namespace macosnative
