/*
 * Assembles the pieces of a GET request for a device token as plain strings. IsValidBaseUrl and
 * IsValidDeviceUdid have to pass before TokenUrl is called, since it pastes both values in
 * unescaped. StringToSign ends with what CanonicalizedResource makes of the URL, so it needs the
 * same URL that is requested. Refused input comes back as false or an empty string.
 */
#include "src/lib/vantleConnector/macos/UemTokenRequest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace telemetry::macos::uemTokenRequest {
namespace {

// Plain range comparisons keep the locale out of it, and a negative char is simply refused, where
// std::isalnum would have undefined behaviour.
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsValidHostName(std::string_view host) {
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '-'; });
}

// Hex groups, colons and an embedded dotted IPv4 tail; no zone identifier.
bool IsValidIpv6Literal(std::string_view literal) {
    return literal.find(':') != std::string_view::npos &&
           std::all_of(literal.begin(), literal.end(), [](char c) { return IsHexDigit(c) || c == ':' || c == '.'; });
}

bool IsValidPort(std::string_view port) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // One to five digits are at most 99999, so stoul can't throw here.
    const unsigned long value = std::stoul(std::string(port));
    return value >= 1 && value <= 65535;
}

}  // namespace

std::string TokenUrl(std::string_view baseUrl, std::string_view deviceUdid, std::string_view packageId) {
    return fmt::format("https://{0}/deviceservices/devices/{1}/token?TokenType=Jwt&PackageId={2}", baseUrl, deviceUdid,
                       packageId);
}

std::string DateHeader(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // gmtime_r fills the local struct, so concurrent calls share no buffer. Its months count from
    // 0 and its years from 1900, hence the additions below.
    gmtime_r(&seconds, &utc);
    return fmt::format("{}/{}/{} {}:{}:{}", utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                       utc.tm_sec);
}

std::string CanonicalizedResource(std::string_view url) {
    std::string lower(url);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto schemeEnd = lower.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return {};
    const std::string_view rest = std::string_view(lower).substr(schemeEnd + 3);
    // Cutting the authority off first keeps an '@' or ':' in the path or query from being read as
    // user info or a port.
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    // An IPv6 host has colons of its own, so it ends at the bracket, not at the first colon;
    // "[::1]:443" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    // This must come before the substr below, which throws when given npos.
    if (host.empty() || authorityEnd == std::string_view::npos)
        return {};
    std::string_view path = rest.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.front() != '/')
        return {};
    return std::string(host) + std::string(path);
}

std::string StringToSign(const std::array<std::string_view, 9>& values, std::string_view deviceUdid,
                         std::string_view url) {
    std::string text = "GET\n";
    // An empty value still takes its line, so each value keeps its position in the signed text.
    for (const std::string_view value : values) {
        text += value;
        text += '\n';
    }
    text += fmt::format("qn-device-uid:{0}\n", deviceUdid);
    text += CanonicalizedResource(url);
    return text;
}

bool IsValidBaseUrl(std::string_view baseUrl) {
    std::string_view host = baseUrl;
    std::string_view port;
    // Tells "host" from "host:", whose empty port is refused.
    bool hasPort = false;
    if (!baseUrl.empty() && baseUrl.front() == '[') {
        const auto close = baseUrl.find(']');
        if (close == std::string_view::npos || !IsValidIpv6Literal(baseUrl.substr(1, close - 1)))
            return false;
        const std::string_view after = baseUrl.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        const auto colon = baseUrl.find(':');
        host = baseUrl.substr(0, colon);
        if (!IsValidHostName(host))
            return false;
        if (colon != std::string_view::npos) {
            hasPort = true;
            // Everything after the first colon counts as port, so "a:1:2" fails on "1:2".
            port = baseUrl.substr(colon + 1);
        }
    }
    return !hasPort || IsValidPort(port);
}

bool IsValidDeviceUdid(std::string_view deviceUdid) {
    if (deviceUdid.empty() || deviceUdid.size() > 128 || deviceUdid == "." || deviceUdid == "..")
        return false;
    return std::all_of(deviceUdid.begin(), deviceUdid.end(),
                       [](char c) { return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace telemetry::macos::uemTokenRequest
