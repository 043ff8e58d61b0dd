#pragma once
// The library's own text for a libcurl result code, used when libcurl left its error buffer
// empty.
//
//   CurlResultMessage(CURLE_OPERATION_TIMEDOUT);   // "Error: operation timed out"
//
// Stateless.

#include <string_view>

namespace telemetry {

// Empty for 0, "Error: unknown" for a code without a text of its own.
std::string_view CurlResultMessage(int code);

}  // namespace telemetry
