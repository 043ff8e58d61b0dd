/*
 * Time utilities: date checks and parsing, day arithmetic across months,
 * leap days and years, NT time, and the Windows zone of a local zone.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "lib/public/timeutil.h"
#include "testing/TakeCString.h"

using zv::testing::TakeCString;

namespace {

/* Sets TZ for the test and puts the previous value back. */
class TimeZoneScope {
 public:
   // TZ belongs to the whole process, so a scope affects other threads too. Scopes must end in
   // reverse order for each to put back the value it found.
   explicit TimeZoneScope(const char *zone)
   {
      // The old value is copied before setenv, which may invalidate the pointer getenv returned.
      const char *previous = getenv("TZ");
      hadPrevious_ = previous != NULL;
      previous_ = previous != NULL ? previous : "";
      setenv("TZ", zone, 1);
      // Makes the C library read TZ again; a changed variable alone need not affect later local
      // time conversions.
      tzset();
   }
   ~TimeZoneScope()
   {
      // An unset TZ means the system's zone while an empty one means UTC, so the two must be
      // restored differently.
      if (hadPrevious_) {
         setenv("TZ", previous_.c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
   }

 private:
   bool hadPrevious_;
   std::string previous_;
};

Bool
Same(const TimeUtil_Date &a, unsigned year, unsigned month, unsigned day)
{
   return a.year == year && a.month == month && a.day == day;
}

TEST(TimeUtilDates, Checks)
{
   // 2000 is a leap year because 400 divides it; 1900, below, is divisible by 100 but not by 400
   // and has no 29 February.
   EXPECT_TRUE(TimeUtil_CheckDate(2000, 2, 29));
   EXPECT_TRUE(TimeUtil_CheckDate(2024, 2, 29));
   EXPECT_FALSE(TimeUtil_CheckDate(1900, 2, 29));
   EXPECT_FALSE(TimeUtil_CheckDate(2023, 4, 31));
   EXPECT_FALSE(TimeUtil_CheckDate(0, 1, 1));
   EXPECT_FALSE(TimeUtil_CheckDate(2023, 13, 1));
   EXPECT_FALSE(TimeUtil_CheckDate(2023, 1, 0));

   // Second 60 is allowed, which leaves room for a leap second; 61 is not.
   TimeUtil_DateTime record = {2024, 1, 1, 23, 59, 60};
   EXPECT_TRUE(TimeUtil_CheckDateTime(&record));
   record.second = 61;
   EXPECT_FALSE(TimeUtil_CheckDateTime(&record));
}

TEST(TimeUtilDates, Parsing)
{
   for (const char *text : {"2024-03-01", "2024/03/01", "20240301"}) {
      // Cleared for each text, so a date left from the previous one cannot satisfy the check.
      TimeUtil_Date date{};
      EXPECT_TRUE(TimeUtil_ParseDateText(&date, text)) << text;
      EXPECT_TRUE(Same(date, 2024, 3, 1)) << text;
   }
   // Refused are mixed or unknown separators, a day that does not exist, and a wrong number of
   // digits. "2024x301" has the right length for the compact form, so only a check of each
   // character catches it.
   for (const char *text : {"2024-03/01", "2024.03.01", "2023-02-29", "202403011", "2024031",
                            "2024-3-01", "2024x301"}) {
      TimeUtil_Date date{};
      EXPECT_FALSE(TimeUtil_ParseDateText(&date, text)) << text;
   }
}

TEST(TimeUtilDates, Arithmetic)
{
   TimeUtil_Date a = {2024, 2, 28};
   TimeUtil_Date b = {2024, 3, 1};
   // Counted from the first date to the second, with a sign: 28 February to 1 March 2024 passes
   // the leap day and gives 2.
   EXPECT_EQ(TimeUtil_DayDistance(&a, &b), 2);
   EXPECT_EQ(TimeUtil_DayDistance(&b, &a), -2);
   EXPECT_EQ(TimeUtil_DayDistance(&a, &a), 0);

   TimeUtil_Date date = {2024, 3, 1};
   // The date is changed in place, and the following calls go on from the result.
   EXPECT_TRUE(TimeUtil_SubtractDays(&date, 1));
   EXPECT_TRUE(Same(date, 2024, 2, 29));
   TimeUtil_AddDays(&date, 1);
   EXPECT_TRUE(Same(date, 2024, 3, 1));
   TimeUtil_AddDays(&date, 0);
   EXPECT_TRUE(Same(date, 2024, 3, 1));

   TimeUtil_Date newYear = {2023, 12, 31};
   TimeUtil_AddDays(&newYear, 1);
   EXPECT_TRUE(Same(newYear, 2024, 1, 1));
   TimeUtil_Date longAgo = {2024, 3, 1};
   // 366 days back cross 29 February 2024 and reach 1 March 2023; 365 more reach 1 March 2022.
   EXPECT_TRUE(TimeUtil_SubtractDays(&longAgo, 366 + 365));
   EXPECT_TRUE(Same(longAgo, 2022, 3, 1));

   // 1 January of year 1 is the earliest date, so one step back works and the second fails.
   TimeUtil_Date first = {1, 1, 2};
   EXPECT_TRUE(TimeUtil_SubtractDays(&first, 1));
   EXPECT_TRUE(Same(first, 1, 1, 1));
   EXPECT_FALSE(TimeUtil_SubtractDays(&first, 1));
   EXPECT_TRUE(Same(first, 1, 1, 1)) << "unchanged on failure";

   TimeUtil_DateTime early = {2024, 1, 1, 10, 0, 0};
   TimeUtil_DateTime late = {2024, 1, 1, 10, 0, 1};
   EXPECT_TRUE(TimeUtil_RecordEarlier(&early, &late));
   EXPECT_FALSE(TimeUtil_RecordEarlier(&late, &early));
   // The comparison is strict; equal records are not earlier than each other.
   EXPECT_FALSE(TimeUtil_RecordEarlier(&early, &early));
}

TEST(TimeUtilDates, DaysUntil)
{
   TimeUtil_DateTime now;
   TimeUtil_CurrentRecord(TRUE, &now);
   TimeUtil_Date today = {now.year, now.month, now.day};
   EXPECT_EQ(TimeUtil_DaysUntil(&today), 0u);
   TimeUtil_Date later = today;
   TimeUtil_AddDays(&later, 10);
   /* Midnight may pass between the two readings of the clock. */
   EXPECT_GE(TimeUtil_DaysUntil(&later), 9u);
   EXPECT_LE(TimeUtil_DaysUntil(&later), 10u);
   TimeUtil_Date past = today;
   TimeUtil_SubtractDays(&past, 3);
   // The result is unsigned, so a date already past gives 0 rather than a negative count.
   EXPECT_EQ(TimeUtil_DaysUntil(&past), 0u);
   TimeUtil_Date far = {9999, 1, 1};
   // Distant dates are capped: nearly eight thousand years still report 4097 days.
   EXPECT_EQ(TimeUtil_DaysUntil(&far), 4097u);
}

TEST(TimeUtilDates, Limits)
{
   // Holds the same date as the early limit, so only the clearing can make the two compare
   // differently. A cleared limit sorts after those with a date.
   TimeUtil_Expiration unset = {TRUE, {2024, 1, 1}};
   TimeUtil_LimitClear(&unset);
   TimeUtil_Expiration early = {TRUE, {2024, 1, 1}};
   TimeUtil_Expiration late = {TRUE, {2024, 6, 1}};
   EXPECT_FALSE(TimeUtil_LimitEarlier(&unset, &early));
   EXPECT_TRUE(TimeUtil_LimitEarlier(&early, &unset));
   EXPECT_TRUE(TimeUtil_LimitEarlier(&early, &late));
   EXPECT_FALSE(TimeUtil_LimitEarlier(&late, &early));
}

TEST(TimeUtilClock, RecordsAndSeconds)
{
   // With the zone fixed to UTC, the local conversion must agree with the UTC one: one day and
   // five seconds are 86400 + 5.
   TimeZoneScope utc("UTC");
   TimeUtil_DateTime record = {1970, 1, 2, 0, 0, 5};
   EXPECT_EQ(TimeUtil_UtcRecordToSeconds(&record), 86405);
   EXPECT_EQ(TimeUtil_LocalRecordToSeconds(&record), 86405);
   TimeUtil_DateTime before = {1969, 12, 31, 0, 0, 0};
   // This is the failure value, not a time; the real offset would be -86400. Records before 1970
   // are not converted.
   EXPECT_EQ(TimeUtil_UtcRecordToSeconds(&before), -1);
   // The text comes without the newline that ctime itself appends.
   EXPECT_EQ(TakeCString(TimeUtil_FormatCtime(0)), "Thu Jan  1 00:00:00 1970");

   TimeUtil_DateTime now;
   unsigned second = TimeUtil_CurrentRecord(FALSE, &now);
   EXPECT_EQ(second, now.second);
   EXPECT_TRUE(TimeUtil_CheckDateTime(&now));
   EXPECT_GE(now.year, 2024u);
   struct timeval tv;
   TimeUtil_CurrentTimeval(&tv);
   EXPECT_GT(tv.tv_sec, 0);
}

TEST(TimeUtilClock, NtTime)
{
   struct timespec out;
   EXPECT_EQ(TimeUtil_NtTimeToUnixTime(&out, TIMEUTIL_NT_EPOCH_OFFSET), 0);
   EXPECT_EQ(out.tv_sec, 0);
   EXPECT_EQ(out.tv_nsec, 0);
   // NT time counts units of 100 ns: 15000000 are 1.5 s and the other 7 are 700 ns.
   EXPECT_EQ(TimeUtil_NtTimeToUnixTime(&out, TIMEUTIL_NT_EPOCH_OFFSET + 15000000ull + 7), 0);
   EXPECT_EQ(out.tv_sec, 1);
   EXPECT_EQ(out.tv_nsec, 500000700);
   EXPECT_EQ(TimeUtil_NtTimeToUnixTime(&out, 5), -1);
   // The output held 1 second before, so the zero shows that a failed conversion clears it.
   EXPECT_EQ(out.tv_sec, 0);
   // The 99 ns below one unit are dropped: 500000799 / 100 gives 5000007, plus 10000000 for the
   // second.
   EXPECT_EQ(TimeUtil_UnixTimeToNtTime(1, 500000799), TIMEUTIL_NT_EPOCH_OFFSET + 15000007ull);
}

TEST(TimeUtilClock, NtTimeAtTheLimits)
{
   constexpr uint64_t kOffset = TIMEUTIL_NT_EPOCH_OFFSET;
   /* The last second an NT time holds, and the first it cannot. */
   constexpr int64_t kLastSecond = (int64_t)((UINT64_MAX - kOffset) / 10000000u);
   // Results saturate: times before the NT epoch give 0 and times past the range give UINT64_MAX.
   // For 1844674407370 seconds the product with 10000000 still fits in 64 bits, and only adding
   // the epoch offset overflows, so both steps need a check.
   struct {
      int64_t seconds;
      int64_t nanoseconds;
      uint64_t ntTime;
   } cases[] = {
      {0, 0, kOffset},
      {-1, 0, kOffset - 10000000u},
      {0, -100, kOffset - 1},
      {-(int64_t)(kOffset / 10000000u), 0, 0},
      {-(int64_t)(kOffset / 10000000u) - 1, 0, 0},
      {kLastSecond, 0, kOffset + (uint64_t)kLastSecond * 10000000u},
      {kLastSecond + 1, 0, UINT64_MAX},
      {1844674407370, 0, UINT64_MAX},
      /* Past INT64_MAX in 64-bit signed sums and products, yet an NT time. */
      {922337203685, 477580700, kOffset + 9223372036854775807u},
      {922337203686, 0, kOffset + 9223372036860000000u},
      {INT64_MAX, INT64_MAX, UINT64_MAX},
      {INT64_MIN, INT64_MIN, 0},
      {INT64_MIN, INT64_MAX, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.nanoseconds) + " ns");
      EXPECT_EQ(TimeUtil_UnixTimeToNtTime(c.seconds, c.nanoseconds), c.ntTime);
   }
}

TEST(TimeUtilClock, WindowsZones)
{
   // POSIX zone texts give the offset west of Greenwich, so "XST-9" is nine hours east. The
   // invented abbreviations leave only the offset to match on. The last row is on daylight time
   // all year, from J1/0 to J365/24, yet is matched by its standard offset of one hour.
   struct {
      const char *zone;
      int index;
      const char *name;
   } cases[] = {
      {"UTC", 85, "GMT Standard Time"},
      {"XST-9", 235, "Tokyo Standard Time"},
      {"XST+5", 35, "Eastern Standard Time"},
      {"XST-5:45", 193, "Nepal Standard Time"},
      {"XST-1XDT-2,J1/0,J365/24", 110, "W. Europe Standard Time"},
   };
   for (const auto &c : cases) {
      TimeZoneScope zone(c.zone);
      char *name = NULL;
      EXPECT_EQ(TimeUtil_WindowsZoneOfLocalTime(&name), c.index) << c.zone;
      EXPECT_EQ(TakeCString(name), c.name) << c.zone;
   }
   // No Windows zone lies seven minutes from UTC, so the lookup reports -1 and gives no name.
   TimeZoneScope odd("XST-0:07");
   char *name = NULL;
   EXPECT_EQ(TimeUtil_WindowsZoneOfLocalTime(&name), -1);
   EXPECT_EQ(name, nullptr);
}

} // namespace
