// Text tables of the adapter enumerations. Every table is indexed by the case's value, so a
// text lookup is an array read and a build from text is a scan of at most sixteen entries.

#include "MacOSNative/macOS/NetworkEvents/NetEnumerations.h"

#include <array>
#include <cstddef>
#include <span>

namespace macosnative {
namespace {

// The order of the texts must follow the enumeration's values. A text left out of one of these
// arrays still compiles, since the remaining elements become empty, and it shifts the later texts
// to the wrong cases.
constexpr std::array<std::string_view, 3> adapterTypeTexts{"Unknown", "Wireless", "Ethernet"};

// Original sits between Unknown and a, so a has index 2 and ac index 6.
constexpr std::array<std::string_view, 9> dot11ModeTexts{"Unknown", "Original", "802.11a",  "802.11b", "802.11g",
                                                         "802.11n", "802.11ac", "802.11ad", "802.11ax"};

constexpr std::array<std::string_view, 9> wifiGenTexts{"Unknown", "Wifi0", "Wifi1", "Wifi2", "Wifi3",
                                                       "Wifi4",   "Wifi5", "Wifi6", "Wifi6E"};

// The mixed standards at 5 and 6 are the ones shown as "WPA/WPA2"; plain "Personal" and
// "Enterprise" come late, at 12 and 13, as in the enumeration.
constexpr std::array<std::string_view, 16> securityTexts{"Unknown",
                                                         "Open",
                                                         "Wep",
                                                         "WPA Personal",
                                                         "WPA Enterprise",
                                                         "WPA/WPA2 Personal",
                                                         "WPA/WPA2 Enterprise",
                                                         "WPA2 Personal",
                                                         "WPA2 Enterprise",
                                                         "WPA3 Personal",
                                                         "WPA3 Enterprise",
                                                         "WPA3 Transition",
                                                         "Personal",
                                                         "Enterprise",
                                                         "Dynamic WEP",
                                                         "IHV"};

// The 192-bit enterprise case comes before the plain one, at 6 and 7; swapping them would exchange
// their texts without an error.
constexpr std::array<std::string_view, 11> authTexts{
    "None",     "WEP PSK",  "WPA", "WPA PSK", "WPA2 RSNA", "WPA2 RSNA PSK", "WPA3 Enterprise 192", "WPA3 Enterprise",
    "WPA3 SAE", "WPA3 OWE", "IHV"};

constexpr std::array<std::string_view, 15> encryptTexts{"None",         "WEP-RC4-40",    "WEP-RC4-104",  "WEP-RC4-ANY",
                                                        "TKIP-RC4",     "WPA-USE-GROUP", "CCMP-AES-128", "CCMP-AES-256",
                                                        "BIP-CMAC-128", "BIP-CMAC-256",  "BIP-GMAC-128", "BIP-GMAC-256",
                                                        "GCMP-AES-128", "GCMP-AES-256",  "IHV"};

using Texts = std::span<const std::string_view>;

// The overloads choose a table by the argument's type alone and ignore its value, which lets the
// templates below work for each enumeration that has one.
Texts textsOf(NetAdapterType) {
    return adapterTypeTexts;
}
Texts textsOf(NetDot11Mode) {
    return dot11ModeTexts;
}
Texts textsOf(NetWifiGen) {
    return wifiGenTexts;
}
Texts textsOf(NetDot11SecurityStandard) {
    return securityTexts;
}
Texts textsOf(NetDot11AuthAlgo) {
    return authTexts;
}
Texts textsOf(NetDot11EncryptAlgo) {
    return encryptTexts;
}

// A value beyond the table, which a cast can produce, falls back to the first text, "Unknown" or
// "None" depending on the enumeration, instead of reading past the end.
template <typename Enumeration>
std::string_view textOf(Enumeration value) {
    const Texts texts = textsOf(value);
    const auto index = static_cast<std::size_t>(value);
    return index < texts.size() ? texts[index] : texts[0];
}

// Declared without a general body, so fromValue works only for enumerations with a specialization
// below.
template <typename Enumeration>
bool isListed(int value);
// The cases are separate bits, so a range check would not do: 3 lies between Wps and Pin but is no
// case and is refused.
template <>
bool isListed<NetDot11WpsMode>(int value) {
    return value == 0 || value == 1 || value == 2 || value == 4 || value == 8;
}
// Accepts one notification and not a set of them: 4 is ConnectionChange, while 12, which joins it
// with PropertyChange, is refused.
template <>
bool isListed<NetNotifTypeFlag>(int value) {
    return value == 0 || value == 1 || value == 2 || value == 4 || value == 8 || value == 16 || value == 32;
}

}  // namespace

std::string_view text(NetAdapterType value) {
    return textOf(value);
}
std::string_view text(NetDot11Mode value) {
    return textOf(value);
}
std::string_view text(NetWifiGen value) {
    return textOf(value);
}
std::string_view text(NetDot11SecurityStandard value) {
    return textOf(value);
}
std::string_view text(NetDot11AuthAlgo value) {
    return textOf(value);
}
std::string_view text(NetDot11EncryptAlgo value) {
    return textOf(value);
}

// The value-initialized argument only selects the table. The index of the equal text becomes the
// case: "WPA3 SAE" is found at 8, the value of Wpa3Sae. Texts within a table are distinct, so a
// text has at most one case.
template <typename Enumeration>
std::optional<Enumeration> fromText(std::string_view text) {
    const Texts texts = textsOf(Enumeration{});
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (texts[index] == text)
            return static_cast<Enumeration>(index);
    }
    return std::nullopt;
}

// The check has to come before the cast, because the cast itself would accept integers that are no
// case.
template <typename Enumeration>
std::optional<Enumeration> fromValue(int value) {
    if (!isListed<Enumeration>(value))
        return std::nullopt;
    return static_cast<Enumeration>(value);
}

// The header only declares these templates, so other sources link against the instantiations
// listed here. A further enumeration needs its own line, plus a textsOf overload for fromText or
// an isListed specialization for fromValue.
template std::optional<NetAdapterType> fromText<NetAdapterType>(std::string_view);
template std::optional<NetDot11Mode> fromText<NetDot11Mode>(std::string_view);
template std::optional<NetWifiGen> fromText<NetWifiGen>(std::string_view);
template std::optional<NetDot11SecurityStandard> fromText<NetDot11SecurityStandard>(std::string_view);
template std::optional<NetDot11AuthAlgo> fromText<NetDot11AuthAlgo>(std::string_view);
template std::optional<NetDot11EncryptAlgo> fromText<NetDot11EncryptAlgo>(std::string_view);
template std::optional<NetDot11WpsMode> fromValue<NetDot11WpsMode>(int);
template std::optional<NetNotifTypeFlag> fromValue<NetNotifTypeFlag>(int);

}  // namespace macosnative
