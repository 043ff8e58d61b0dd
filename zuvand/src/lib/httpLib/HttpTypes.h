#pragma once
// The small records of the HTTP library that requests, responses and sessions share.
//
//   HttpHeaders headers;
//   headers.emplace("Date", "3/7/2024 9:5:3");
//   auto it = headers.find(std::string_view("Date"));   // no temporary string
//
// Plain values, copied freely; no locking of their own.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace telemetry {

enum class HttpMethod : int32_t { Get = 0, Post = 1, Put = 2, Head = 3, Delete = 4, Options = 5, Connect = 6 };

// Which addresses the resolver may hand the transfer.
enum class HttpIpResolve : int32_t { Whatever = 0, V4 = 1, V6 = 2 };

enum class SslRevocationCheckMode : int32_t { Off = 0, SoftFail = 1, HardFail = 2 };

// The libcurl session is the only kind; every value makes one.
enum class HttpSessionType : int32_t { Default = 0 };

// Header names compare byte for byte: "Date" and "date" are two entries.
struct HttpStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct HttpTransparentCompare {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using HttpHeaders = std::unordered_map<std::string, std::string, HttpStringHash, HttpTransparentCompare>;

// Validity of the server's certificate; the clock's epoch where unknown.
struct HttpsCertInfo {
    std::chrono::system_clock::time_point validFrom{};
    std::chrono::system_clock::time_point expiresAt{};
};

// Milliseconds; all 0 until measured.
struct HttpMetricsData {
    double dnsLookupMs = 0;
    double tcpConnectMs = 0;
    double tlsHandshakeMs = 0;
    double transferMs = 0;  // from the end of connection set-up to the end of the transfer
    double totalMs = 0;
};

enum class HttpErrorKind : int32_t { None = 0, Cancelled = 1, Failed = 2 };

struct HttpError {
    // libcurl's result of a cancelled transfer.
    static constexpr int32_t kCancelledCode = -1;

    HttpErrorKind kind = HttpErrorKind::None;
    int32_t resultCode = 0;  // libcurl's CURLcode, or kCancelledCode
    std::string message;
};

}  // namespace telemetry
