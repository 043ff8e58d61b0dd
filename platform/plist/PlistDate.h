#pragma once
// Dates of the XML form: ISO 8601 text in UTC ("2001-01-01T00:00:00Z") to seconds since
// 2001-01-01 00:00:00 UTC and back, whole: a fraction of a second is written after the seconds
// (".5") as far as it takes to read back the same double, and years before 1 or after 9999 carry
// a sign and as many digits as they need ("-0001", "+10000"), as ISO 8601's expanded years do.
//
//   std::optional<double> since2001 = ParsePlistDate("4001-01-01T00:00:00Z");
//   std::optional<std::string> text = PlistDateText(*since2001);
//
// Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist {

// Seconds either side of 2001 the text form takes: some 31 million years.
inline constexpr double kMaxPlistDateSeconds = 1e15;

// Absent for text not of that form, a field out of its range, or a date beyond the bound.
std::optional<double> ParsePlistDate(std::string_view text);
// Absent for a date that is not finite or lies beyond the bound.
std::optional<std::string> PlistDateText(double since2001);

}  // namespace platform::plist
