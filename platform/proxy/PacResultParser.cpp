// Reading a script's answer: split on ';', a keyword, then host and port.
#include "platform/proxy/PacResultParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform::proxy {

namespace {

bool isSpace(char c) {
    // Being a fixed set, this does not depend on the locale and takes negative chars. parseEntry
    // lists the same six characters again in its whitespace check on the host; the two must stay
    // alike.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    // The lambda takes unsigned char because std::toupper is undefined for a negative value, which
    // a byte above 127 can be in a plain char.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::optional<PacProxyType> typeOfKeyword(std::string_view keyword) {
    std::string upper = upperCased(keyword);
    if (upper == "DIRECT")
        return PacProxyType::Direct;
    if (upper == "PROXY" || upper == "HTTP")
        return PacProxyType::Http;
    if (upper == "HTTPS")
        return PacProxyType::Https;
    // The SOCKS version is not kept: all three keywords give the same type.
    if (upper == "SOCKS" || upper == "SOCKS4" || upper == "SOCKS5")
        return PacProxyType::Socks;
    return std::nullopt;
}

// The port text after the host; false when it is not a port number.
bool parsePort(std::string_view text, std::optional<int>& port) {
    // Five digits reach 65535 and can never overflow an int. Leading zeros count too, so "008080"
    // is refused.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "80a" parses as 80 but ends early
    // and is refused. It does accept a minus sign, hence the test for values below 0.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535)
        return false;
    port = value;
    return true;
}

}  // namespace

std::vector<PacProxyEntry> PacResultParser::parse(std::string_view text) {
    std::vector<PacProxyEntry> entries;
    // The cap counts entries kept, not pieces read: pieces that parseEntry drops do not use it up.
    while (!text.empty() && entries.size() < kMaxEntries) {
        std::size_t end = text.find(';');
        std::string_view piece = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (auto entry = parseEntry(trim(piece)))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<PacProxyEntry> PacResultParser::parseEntry(std::string_view entry) {
    if (entry.empty())
        return std::nullopt;
    // Without whitespace this is the entry's full length, so a bare "PROXY" is all keyword and
    // gets an empty host.
    std::size_t space = std::find_if(entry.begin(), entry.end(), isSpace) - entry.begin();
    auto type = typeOfKeyword(entry.substr(0, space));
    if (!type)
        return std::nullopt;
    PacProxyEntry result;
    result.type = *type;
    // Whatever follows DIRECT is ignored.
    if (*type == PacProxyType::Direct)
        return result;
    std::string_view address = space < entry.size() ? trim(entry.substr(space)) : std::string_view();
    std::string_view portText;
    bool hasPort = false;
    if (!address.empty() && address.front() == '[') {
        // For "[::1]:8080", close is 4, rest is ":8080" and the host becomes "::1". rest has to be
        // taken before address is narrowed to the host.
        std::size_t close = address.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            hasPort = true;
        }
        address = address.substr(1, close - 1);
    } else if (std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
        portText = address.substr(colon + 1);
        address = address.substr(0, colon);
        hasPort = true;
        // An IPv6 address outside brackets: where it ends and the port begins cannot be told.
        if (address.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    // hasPort tells "p" from "p:": the first is kept without a port, the second has an empty port
    // text and is dropped.
    if (hasPort && !parsePort(portText, result.port))
        return std::nullopt;
    if (address.size() > kMaxHostBytes)
        return std::nullopt;
    // The ends are already trimmed, so this catches whitespace further in, as in "a b" or "a :80".
    if (address.find_first_of(" \t\r\n\f\v") != std::string_view::npos)
        return std::nullopt;
    result.host = std::string(address);
    return result;
}

}  // namespace platform::proxy
