#pragma once
// The result code of the telemetry code, returned plainly or as the error type of
// sarvik::expected. Its fmt formatter prints the code's name and honours the string format
// field (fill, alignment, width, precision), so log lines read "Timeout", not 13.
//
//   TlmStatus status = client->StartConnection();
//   if (!TlmSuccess(status)) logger->Error(SARVIK_LOC, "start failed: {:>16}", status);

#include <cstdint>
#include <string_view>

#include "src/lib/utils/NameTable.h"

enum class [[nodiscard]] TlmStatus : uint32_t{
    Success = 0,
    Unexpected = 1,
    InvalidState = 2,
    Complete = 3,
    Disconnected = 4,
    NotSupported = 5,
    OutOfMemory = 6,
    AlreadyExists = 7,
    NotFound = 8,
    TypeMismatch = 9,
    InvalidLength = 10,
    InvalidHandle = 11,
    InvalidVersion = 12,
    Timeout = 13,
    AuthenticateFail = 14,
    InvalidFormat = 15,
    InvalidParam = 16,
    InvalidEvent = 17,
    // 18 is not assigned.
    NoValue = 19,
    InvalidPath = 20,
    InvalidFile = 21,
    Empty = 22,
    InvalidConn = 23,
    VersionMismatch = 24,
    FileSystemError = 25,
    IOStreamError = 26,
    OutOfRange = 27,
    InvalidValueConversion = 28,
    BrokenKey = 29,
    TooManyRequests = 30,
};

constexpr bool TlmSuccess(TlmStatus status) {
    return status == TlmStatus::Success;
}

namespace telemetry {

// The status's name, or "<unknown>" for 18 and every value above 30.
std::string_view TlmStatusName(TlmStatus status);
std::wstring_view TlmStatusWideName(TlmStatus status);

}  // namespace telemetry

template <>
struct fmt::formatter<TlmStatus> : telemetry::NameFormatter<char, &telemetry::TlmStatusName> {};

template <>
struct fmt::formatter<TlmStatus, wchar_t> : telemetry::NameFormatter<wchar_t, &telemetry::TlmStatusWideName> {};
