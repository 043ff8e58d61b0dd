#include "src/lib/utils/TimeUtil.h"

#include <gtest/gtest.h>

namespace telemetry::timeUtil {
namespace {

std::tm Tm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return tm;
}

time_t Seconds(const TimePoint& point) {
    return std::chrono::system_clock::to_time_t(point);
}

TEST(TimeUtil, LeapYears) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
}

TEST(TimeUtil, MkgmtimeAgreesWithTimegmFrom1970On) {
    EXPECT_EQ(mkgmtime(Tm(2000, 3, 1)), 951868800);
    for (const auto& tm : {Tm(1970, 1, 1), Tm(1972, 2, 29, 12), Tm(2024, 12, 31, 23, 59, 59), Tm(2100, 3, 1, 1, 2, 3),
                           Tm(2023, 2, 1), Tm(2024, 7, 15, 8, 30)}) {
        EXPECT_EQ(mkgmtime(tm), to_utc_time(tm)) << tm.tm_year << "-" << tm.tm_mon;
    }
}

TEST(TimeUtil, MkgmtimeCountsYearsBefore1970As1970) {
    EXPECT_EQ(mkgmtime(Tm(1969, 12, 31, 23, 59, 59)), 31535999);
    EXPECT_EQ(mkgmtime(Tm(1970, 12, 31, 23, 59, 59)), 31535999);
}

TEST(TimeUtil, RangeCheck) {
    EXPECT_FALSE(IsTmInRange(nullptr));
    auto tm = Tm(2024, 1, 31, 23, 59, 61);
    EXPECT_TRUE(IsTmInRange(&tm));
    for (auto bad : {Tm(1900, 1, 1), Tm(2024, 13, 1), Tm(2024, 0, 1), Tm(2024, 1, 0), Tm(2024, 1, 32),
                     Tm(2024, 1, 1, 24), Tm(2024, 1, 1, -1), Tm(2024, 1, 1, 0, 60), Tm(2024, 1, 1, 0, 0, 62)}) {
        EXPECT_FALSE(IsTmInRange(&bad)) << bad.tm_year << " " << bad.tm_mon << " " << bad.tm_mday;
    }
}

TEST(TimeUtil, ConvertsADateToItsMidnight) {
    EXPECT_EQ(Seconds(ConvertDateToTimePoint(2000, 3, 1)), 951868800);
    EXPECT_EQ(Seconds(ConvertDateToTimePoint(1970, 1, 2)), 86400);
}

TEST(TimeUtil, ParsesTheKnownFormatsAsUtc) {
    EXPECT_EQ(Seconds(ParseDateTime("2024-02-01 10:00:00").value()), to_utc_time(Tm(2024, 2, 1, 10)));
    EXPECT_EQ(Seconds(ParseDateTime("Feb 01 10:00:00 2024").value()), to_utc_time(Tm(2024, 2, 1, 10)));
    EXPECT_EQ(Seconds(ParseDateTime("Thu Feb  1 10:00:00 2024").value()), to_utc_time(Tm(2024, 2, 1, 10)));
    // Day 30 of February passes the range check and rolls over like timegm.
    EXPECT_EQ(Seconds(ParseDateTime("2024-02-30 10:00:00").value()), to_utc_time(Tm(2024, 3, 1, 10)));
}

TEST(TimeUtil, RefusesShortAndUnreadableTexts) {
    for (const char* text : {"2024-13-01 10:00:00", "2024-02-01", "", "not a date at all", "2024-02-01 25:00:00"}) {
        EXPECT_FALSE(ParseDateTime(text)) << text;
    }
}

}  // namespace
}  // namespace telemetry::timeUtil
