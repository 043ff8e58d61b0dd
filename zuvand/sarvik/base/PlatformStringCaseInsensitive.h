#pragma once
// Byte-wise, locale-dependent case-insensitive comparison and hashing of platform strings;
// configuration keys are compared and hashed with these.
//
//   PlatformStringCaseInsensitiveEquals("Log/Level", "log/level");   // true
//   PlatformStringCaseInsensitiveHash("Key") == PlatformStringCaseInsensitiveHash("KEY");

#include <cstdint>
#include <string_view>

namespace sarvik {

bool PlatformStringCaseInsensitiveEquals(std::string_view a, std::string_view b);

// Negative, zero or positive like strcmp; a shorter string that is a prefix of the other sorts
// first, and an empty string sorts before every other.
int PlatformStringCaseInsensitiveCompare(std::string_view a, std::string_view b);

// 64-bit FNV-1a over the lower-cased bytes.
uint64_t PlatformStringCaseInsensitiveHash(std::string_view a);

}  // namespace sarvik
