#pragma once
// Text in and out of the object model's strings, always as UTF-8 (no locale conversion).
//
//   sarvik::unique_cfstring host(sarvik::macos::CreateCFStringFromString(hostName));
//   std::string text = sarvik::macos::GetStringFromCFString(host.get());

#include <string>
#include <string_view>

#include "platform/cf/CFString.h"

namespace sarvik::macos {

// A new string of the bytes taken as UTF-8, owned by the caller; null when they are not UTF-8.
CFStringRef CreateCFStringFromString(std::string_view text);

// The UTF-8 bytes of the string; empty for a null reference or when they cannot be had.
std::string GetStringFromCFString(CFStringRef string);

}  // namespace sarvik::macos
