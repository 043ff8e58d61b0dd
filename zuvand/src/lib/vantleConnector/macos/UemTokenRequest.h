#pragma once
// The wire form of the device token request, apart from sending it: the URL, the "Date" header,
// the string the signature covers and the checks on the agent's values that go into the URL
// and headers.
//
//   if (!uemTokenRequest::IsValidBaseUrl(baseUrl) || !uemTokenRequest::IsValidDeviceUdid(udid)) return;
//   const std::string url = uemTokenRequest::TokenUrl(baseUrl, udid, packageId);
//   const std::string date = uemTokenRequest::DateHeader(std::chrono::system_clock::now());
//   values[i] = <the request's value of kSignedHeaders[i]>;
//   const std::string signature = hmac.Sign(key, uemTokenRequest::StringToSign(values, udid, url));
//
// Stateless; safe on any thread.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace telemetry::macos::uemTokenRequest {

// The request headers whose values the signature covers, in the order they are signed.
inline constexpr std::array<std::string_view, 9> kSignedHeaders = {
    "Content-Encoding", "Content-Language", "Content-Type",        "Date", "If-Modified-Since",
    "If-Match",         "If-None-Matching", "If-Unmodified-Since", "Range"};

std::string TokenUrl(std::string_view baseUrl, std::string_view deviceUdid, std::string_view packageId);

// Month/day/year hour:minute:second in UTC, plain decimal without zero padding.
std::string DateHeader(std::chrono::system_clock::time_point when);

// The lower-cased URL's host immediately followed by its path: no scheme, port or query. Empty
// when the URL has no host or no path.
std::string CanonicalizedResource(std::string_view url);

// values[i] is the request's value of kSignedHeaders[i] (empty when it has none).
std::string StringToSign(const std::array<std::string_view, 9>& values, std::string_view deviceUdid,
                         std::string_view url);

// The server's address goes into the URL unescaped, so only a host name (letters, digits, '.',
// '-'), or a bracketed IPv6 literal, with an optional port is taken.
bool IsValidBaseUrl(std::string_view baseUrl);

// The identifier is a path segment and a header value: 1 to 128 of [A-Za-z0-9._-], and not a
// dot segment ("." or "..") that would move the path.
bool IsValidDeviceUdid(std::string_view deviceUdid);

}  // namespace telemetry::macos::uemTokenRequest
