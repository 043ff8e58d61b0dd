#pragma once
// The computer's name and the local clock's zone and time, as system information reports them.
//
//   std::string name = telemetry::macos::GetComputerName();     // empty when there is none
//   std::string zone = telemetry::macos::GetTimezone();         // "CET"
//   std::string now = telemetry::macos::GetCurrentTimestamp();  // "1765872000123"
//
// Stateless; any thread.

#include <string>

namespace telemetry::macos {

std::string GetComputerName();
// The abbreviation of the local time zone now; empty when there is none.
std::string GetTimezone();
// Milliseconds since 1970, in decimal.
std::string GetCurrentTimestamp();

}  // namespace telemetry::macos
