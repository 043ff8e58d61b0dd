// Days and civil dates convert by the proleptic Gregorian calendar's 400-year eras, in 64-bit
// integers, so any year within the bound is exact.
#include "platform/plist/PlistDate.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform::plist {
namespace {

// Days from 1970-01-01 to 2001-01-01.
constexpr std::int64_t kDaysFrom1970To2001 = 11323;
constexpr std::int64_t kSecondsPerDay = 86400;

// Counts days from 1970-01-01, which is day 0. For 2001-01-01 the shifted year is 2000, era 5,
// year of era 0 and day of year 306, so the result is 5 * 146097 + 306 - 719468 = 11323.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the very end and keeps it out of
    // the month arithmetic.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: year -1 belongs to era -1 as year 399. Plain division
    // would give era 0 and a negative year of era, which the unsigned cast would turn into a huge
    // number.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March to July make 153 days in 5 months, and the pattern repeats, so this gives the days
    // before each month: 0 for March, 31 for April.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of DaysFromCivil, using the same eras and March-based years.
Civil CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days gone by, so that dividing by 365 gives 0 to 399. The era's last day,
    // 146096, becomes 145999 and still falls in year 399 rather than 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day of year 306 gives 10, which is January, and the next line
    // makes it day 1.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February close the March-based year, so the civil year is one more.
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Works for negative years as well, since an exact multiple leaves remainder 0 whatever its sign.
bool IsLeap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table directly.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `digits` decimal digits (at least that many when `atLeast`).
bool Digits(std::string_view& text, std::size_t digits, std::int64_t& value, bool atLeast = false) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9' && (atLeast || length < digits)) {
        ++length;
    }
    // Twelve digits fit in 64 bits, so the sum below cannot overflow. On failure the text is left
    // unconsumed.
    if (length < digits || length > 12) {
        return false;
    }
    value = 0;
    for (std::size_t at = 0; at < length; ++at) {
        value = value * 10 + (text[at] - '0');
    }
    text.remove_prefix(length);
    return true;
}

bool Expect(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<double> ParsePlistDate(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    if (!Digits(text, 4, year, true) || !Expect(text, '-') || !Digits(text, 2, month) || !Expect(text, '-') ||
        !Digits(text, 2, day) || !Expect(text, 'T') || !Digits(text, 2, hour) || !Expect(text, ':') ||
        !Digits(text, 2, minute) || !Expect(text, ':') || !Digits(text, 2, second)) {
        return std::nullopt;
    }
    year = negative ? -year : year;
    // The month's range is tested before DaysInMonth uses it; the short-circuit order matters.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    double fraction = 0;
    if (!text.empty() && text.front() == '.') {
        std::size_t length = 1;
        while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
            ++length;
        }
        if (length == 1) {
            return std::nullopt;
        }
        std::string digits = "0" + std::string(text.substr(0, length));
        std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
        text.remove_prefix(length);
    }
    // The result is ignored because the Z is optional; anything still left after it is refused.
    Expect(text, 'Z');
    if (!text.empty()) {
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDaysFrom1970To2001;
    const double whole = static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second);
    if (std::fabs(whole) > kMaxPlistDateSeconds) {
        return std::nullopt;
    }
    // The fraction counts forward even before 2001: 2000-12-31T23:59:59.5Z is -1 + 0.5 = -0.5.
    return whole + fraction;
}

std::optional<std::string> PlistDateText(double since2001) {
    // The negated form also refuses NaN.
    if (!(std::fabs(since2001) <= kMaxPlistDateSeconds)) {
        return std::nullopt;
    }
    // Rounding down keeps the fraction from going negative: -0.5 splits into -1 and 0.5.
    const double whole = std::floor(since2001);
    const double fraction = since2001 - whole;  // exact: both lie within one binade's reach
    const auto seconds = static_cast<std::int64_t>(whole);
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t inDay = seconds % kSecondsPerDay;
    // Division truncates toward zero, so second -1 gives day 0 and -1 in the day; this turns it
    // into day -1 and 86399, that is 23:59:59.
    if (inDay < 0) {
        inDay += kSecondsPerDay;
        --days;
    }
    const Civil civil = CivilFromDays(days + kDaysFrom1970To2001);
    char buffer[96];
    const char* sign = civil.year < 0 ? "-" : civil.year > 9999 ? "+" : "";
    // The sign is printed apart so that the padding applies to the digits alone; formatting -1
    // directly would give "-001".
    const long long year = civil.year < 0 ? -civil.year : civil.year;
    std::snprintf(buffer, sizeof buffer, "%s%04lld-%02u-%02uT%02lld:%02lld:%02lld", sign, year, civil.month, civil.day,
                  static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                  static_cast<long long>(inDay % 60));
    std::string text = buffer;
    if (fraction != 0) {
        char digits[64];
        const auto written = std::to_chars(digits, digits + sizeof digits, fraction, std::chars_format::fixed);
        // "0.5" gives ".5".
        text.append(digits + 1, written.ptr);
    }
    return text + "Z";
}

}  // namespace platform::plist
