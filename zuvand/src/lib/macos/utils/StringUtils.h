#pragma once
// Text between the object model's strings and the system's strings, for the telemetry code.
//
//   sarvik::unique_cfstring name(telemetry::macos::CreateCFStringFromString("disk0"));
//   sarvik::PlatformString text = telemetry::macos::GetStringFromCFString(name.get());
//
// Stateless; every function may run on any thread.

#include <string_view>

#include "platform/cf/CFString.h"
#include "sarvik/base/PlatformString.h"

namespace telemetry::macos {

// Its UTF-8 text up to the first zero; empty for null or when the text cannot be had.
sarvik::PlatformString GetStringFromCFString(CFStringRef string);

// Every byte through the C library's toupper, in place.
void StringToUpper(sarvik::PlatformString& text);

// A new string of the bytes as UTF-8, released by the caller; null when they are not UTF-8.
CFStringRef CreateCFStringFromString(std::string_view text);

}  // namespace telemetry::macos
