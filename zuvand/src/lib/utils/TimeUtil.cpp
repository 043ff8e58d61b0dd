/*
 * Turns calendar dates and date texts into UTC time points, independent of the local time zone.
 * ConvertDateToTimePoint counts the days itself through mkgmtime, while ParseDateTime tries
 * several formats, checks the fields for range and converts them with timegm.
 */
#include "src/lib/utils/TimeUtil.h"

#include <iomanip>
#include <sstream>
#include <string>

namespace telemetry::timeUtil {
namespace {

constexpr int32_t DaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// 64 bits wide, because products with day counts outgrow a 32-bit int from 24856 days on.
constexpr int64_t kSecondsPerDay = 86400;

// "%c" and "%Ec" of the classic locale (the streams' default). The standard library here reads
// nothing for those two conversions and reports no failure, so they are spelled out.
constexpr const char* kClassicDateTime = "%a %b %e %H:%M:%S %Y";

}  // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

time_t mkgmtime(const std::tm& tm) {
    const int year = tm.tm_year + 1900;
    int64_t seconds = 0;
    for (int y = 1970; y < year; ++y) {
        seconds += (IsLeapYear(y) ? 366 : 365) * kSecondsPerDay;
    }
    if (tm.tm_mon == 1) {
        seconds += 31 * kSecondsPerDay;
    } else if (tm.tm_mon >= 2) {
        // January and February together, leap day included; the loop adds the full months from
        // March on. For 2000-03-01 the years give 10957 days and this 60, so 11017 days or
        // 951868800 seconds.
        seconds += (IsLeapYear(year) ? 60 : 59) * kSecondsPerDay;
        for (int month = 2; month < tm.tm_mon; ++month) {
            seconds += DaysOfMonth[month] * kSecondsPerDay;
        }
    }
    seconds += (tm.tm_mday - 1) * kSecondsPerDay + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return static_cast<time_t>(seconds);
}

bool IsTmInRange(const std::tm* tm) {
    if (tm == nullptr) {
        return false;
    }
    // A negative value becomes a huge unsigned one, so a single comparison checks both ends.
    const auto below = [](int value, unsigned limit) { return static_cast<unsigned>(value) <= limit; };
    return tm->tm_year >= 1 && below(tm->tm_mon, 11) && tm->tm_mday >= 1 && below(tm->tm_mday, 31) &&
           below(tm->tm_hour, 23) && below(tm->tm_min, 59) && below(tm->tm_sec, 61);
}

TimePoint ConvertDateToTimePoint(uint32_t year, uint32_t month, uint32_t day) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: 2024-03-01 is stored as 124, 2, 1. The
    // time fields stay zero, which means midnight.
    tm.tm_year = static_cast<int>(year) - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    return std::chrono::system_clock::from_time_t(mkgmtime(tm));
}

std::optional<TimePoint> ParseDateTime(std::string_view text) {
    if (text.size() < 12) {
        return std::nullopt;
    }
    const std::string whole(text);
    for (const char* format : {"%Y-%m-%d %H:%M:%S", "%b %d %H:%M:%S %Y", kClassicDateTime, kClassicDateTime}) {
        // Each attempt needs a fresh tm and stream, since a failed one leaves partly filled fields
        // and a stream in the fail state. Text left over after a match is not looked at.
        std::tm tm{};
        std::istringstream in(whole);
        in >> std::get_time(&tm, format);
        if (in.fail() || !IsTmInRange(&tm)) {
            continue;
        }
        const time_t seconds = to_utc_time(tm);
        if (seconds == -1) {
            return std::nullopt;
        }
        return std::chrono::system_clock::from_time_t(seconds);
    }
    return std::nullopt;
}

// Takes a copy because timegm normalizes the structure it is given; the caller's fields stay as
// they were.
time_t to_utc_time(std::tm tm) {
    return timegm(&tm);
}

}  // namespace telemetry::timeUtil
