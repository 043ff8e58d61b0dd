#pragma once
// UTC calendar arithmetic for texts and dates the telemetry code reads (certificate dates, token
// times): broken-down UTC time to seconds, range checks and parsing of a few date formats.
//
//   timeUtil::mkgmtime(tm);                                  // seconds since 1970-01-01 UTC
//   auto when = timeUtil::ParseDateTime("2024-02-01 10:00:00");
//
// Stateless; every function may run on any thread.

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace telemetry::timeUtil {

using TimePoint = std::chrono::system_clock::time_point;

bool IsLeapYear(int year);

// Seconds since the epoch of a UTC broken-down time (tm_mon 0 to 11). Years before 1970 count
// as 1970; tm_wday, tm_yday, tm_isdst and the zone are ignored.
time_t mkgmtime(const std::tm& tm);

// False for null; else whether year, month, day, hour, minute and second are in range.
bool IsTmInRange(const std::tm* tm);

// 00:00:00 UTC of that day (month 1 to 12).
TimePoint ConvertDateToTimePoint(uint32_t year, uint32_t month, uint32_t day);

// The time of a text in one of "%Y-%m-%d %H:%M:%S", "%b %d %H:%M:%S %Y", "%c" or "%Ec", read as
// UTC; nothing for shorter texts (under 12 characters) and texts none of them reads.
std::optional<TimePoint> ParseDateTime(std::string_view text);

// The platform's timegm of tm.
time_t to_utc_time(std::tm tm);

}  // namespace telemetry::timeUtil
