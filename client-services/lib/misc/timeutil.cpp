/*
 * Calendar and clock functions. Day arithmetic runs on day numbers of the
 * proleptic Gregorian calendar, which gives the same dates as stepping one
 * day at a time; the time-zone table maps the local standard offset to the
 * first Windows zone with that offset.
 */
#include "lib/public/timeutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/public/csVerify.h"
#include "lib/public/util.h"

namespace {

// Converts between calendar records, Unix seconds and NT times, and answers date questions such as
// how far apart two days are. Date arithmetic turns a date into a day number with DayNumber, adds
// or subtracts there, and returns through DateOfDayNumber, so its callers never handle month ends.
// The text parsers accept a date only after TimeUtil_CheckDate, while the arithmetic takes its
// dates as given and expects valid ones. Conversions to seconds share RecordToTm and differ in
// whether the C library reads the fields as local time or UTC.
constexpr char kSourceFile[] = "lib/misc/timeutil.cpp";
constexpr int kBrokenClockLine = 472;
constexpr unsigned kDaysUntilLimit = 4097;

struct WindowsZone {
   int index;
   const char *name;
   int offsetMinutes;
};

// Row order decides the lookup result, because the first row with a matching offset wins: -420
// gives index 10, never 13 or 15. Rows are grouped by offset, not sorted by index, so index 110
// stands before 95 and is the answer for 60.
const WindowsZone kZones[] = {
   {0, "Dateline Standard Time", -720},
   {2, "Hawaiian Standard Time", -600},
   {3, "Alaskan Standard Time", -540},
   {4, "Pacific Standard Time", -480},
   {10, "Mountain Standard Time", -420},
   {13, "Mountain Standard Time (Mexico)", -420},
   {15, "US Mountain Standard Time", -420},
   {20, "Central Standard Time", -360},
   {25, "Canada Central Standard Time", -360},
   {30, "Central Standard Time (Mexico)", -360},
   {33, "Central America Standard Time", -360},
   {35, "Eastern Standard Time", -300},
   {40, "US Eastern Standard Time", -300},
   {45, "SA Pacific Standard Time", -300},
   {50, "Atlantic Standard Time", -240},
   {55, "SA Western Standard Time", -240},
   {56, "Pacific SA Standard Time", -240},
   {60, "Newfoundland Standard Time", -210},
   {65, "E. South America Standard Time", -180},
   {70, "SA Eastern Standard Time", -180},
   {73, "Greenland Standard Time", -180},
   {75, "Mid-Atlantic Standard Time", -120},
   {80, "Azores Standard Time", -60},
   {83, "Cape Verde Standard Time", -60},
   {85, "GMT Standard Time", 0},
   {90, "Greenwich Standard Time", 0},
   {110, "W. Europe Standard Time", 60},
   {95, "Central Europe Standard Time", 60},
   {100, "Central European Standard Time", 60},
   {105, "Romance Standard Time", 60},
   {113, "W. Central Africa Standard Time", 60},
   {115, "E. Europe Standard Time", 120},
   {120, "Egypt Standard Time", 120},
   {125, "FLE Standard Time", 120},
   {130, "GTB Standard Time", 120},
   {135, "Israel Standard Time", 120},
   {140, "South Africa Standard Time", 120},
   {150, "Arab Standard Time", 180},
   {155, "E. Africa Standard Time", 180},
   {158, "Arabic Standard Time", 180},
   {160, "Iran Standard Time", 210},
   {145, "Russian Standard Time", 240},
   {165, "Arabian Standard Time", 240},
   {170, "Caucasus Standard Time", 240},
   {175, "Afghanistan Standard Time", 270},
   {185, "West Asia Standard Time", 300},
   {190, "India Standard Time", 330},
   {200, "Sri Lanka Standard Time", 330},
   {193, "Nepal Standard Time", 345},
   {180, "Ekaterinburg Standard Time", 360},
   {195, "Central Asia Standard Time", 360},
   {203, "Myanmar Standard Time", 390},
   {201, "N. Central Asia Standard Time", 420},
   {205, "SE Asia Standard Time", 420},
   {210, "China Standard Time", 480},
   {207, "North Asia Standard Time", 480},
   {215, "Singapore Standard Time", 480},
   {220, "Taipei Standard Time", 480},
   {225, "W. Australia Standard Time", 480},
   {235, "Tokyo Standard Time", 540},
   {230, "Korea Standard Time", 540},
   {227, "North Asia East Standard Time", 540},
   {245, "AUS Central Standard Time", 570},
   {250, "Cen. Australia Standard Time", 570},
   {255, "AUS Eastern Standard Time", 600},
   {260, "E. Australia Standard Time", 600},
   {265, "Tasmania Standard Time", 600},
   {240, "Yakutsk Standard Time", 600},
   {275, "West Pacific Standard Time", 600},
   {280, "Central Pacific Standard Time", 660},
   {270, "Vladivostok Standard Time", 660},
   {290, "New Zealand Standard Time", 720},
   {285, "Fiji Standard Time", 720},
   {1, "Samoa Standard Time", 780},
   {300, "Tonga Standard Time", 780},
};
static_assert(CS_ARRAYSIZE(kZones) == 75, "the zone table has 75 entries");

Bool
IsLeapYear(unsigned year)
{
   // Century years are leap years only when divisible by 400: 1900 is not one, 2000 is.
   return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table unchecked.
unsigned
MonthLength(unsigned year, unsigned month)
{
   static const unsigned kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
   return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

/* Days since 1970-01-01 of a proleptic Gregorian date. */
int64_t
DayNumber(const TimeUtil_Date *date)
{
   // Years are counted from March, which puts the leap day at the very end of a year; January and
   // February therefore belong to the year before.
   int64_t y = (int64_t)date->year - (date->month <= 2 ? 1 : 0);
   // C++ division rounds towards zero, so a negative year is shifted first to round down: y = -1
   // gives era -1 and yearOfEra 399.
   int64_t era = (y >= 0 ? y : y - 399) / 400;
   int64_t yearOfEra = y - era * 400;
   int64_t m = date->month;
   // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
   // for April, 61 for May.
   int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date->day - 1;
   int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
   // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and dayOfEra is
   // 135080; their sum is 719468, so the result is 0.
   return era * 146097 + dayOfEra - 719468;
}

/* The date of a day number; FALSE when its year falls below 1. */
Bool
DateOfDayNumber(int64_t days, TimeUtil_Date *date)
{
   days += 719468;
   int64_t era = (days >= 0 ? days : days - 146096) / 146097;
   int64_t dayOfEra = days - era * 146097;
   // Leap days are taken out before dividing by 365. The last term matters only on the final day
   // of an era: day 146096 gives 145999 / 365 = 399, where without it the result would be 400.
   int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
   int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
   // Inverts the month formula of DayNumber, with 0 for March and 11 for February. Day 31 of the
   // year gives (155 + 2) / 153 = 1, which is April, and the day below becomes 1.
   int64_t mp = (5 * dayOfYear + 2) / 153;
   int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
   int64_t month = mp < 10 ? mp + 3 : mp - 9;
   int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
   // The upper bound keeps the year from wrapping in the cast to unsigned. The output is written
   // only after this test, so a failure leaves it untouched.
   if (year < 1 || year > UINT32_MAX) {
      return FALSE;
   }
   date->year = (unsigned)year;
   date->month = (unsigned)month;
   date->day = (unsigned)day;
   return TRUE;
}

void
LocalToday(TimeUtil_Date *today)
{
   TimeUtil_DateTime now;

   TimeUtil_CurrentRecord(TRUE, &now);
   *today = TimeUtil_Date{now.year, now.month, now.day};
}

struct tm
RecordToTm(const TimeUtil_DateTime *record)
{
   struct tm t {};
   // struct tm counts years from 1900 and months from 0. The fields not set here, tm_isdst among
   // them, stay zero.
   t.tm_year = (int)record->year - 1900;
   t.tm_mon = (int)record->month - 1;
   t.tm_mday = (int)record->day;
   t.tm_hour = (int)record->hour;
   t.tm_min = (int)record->minute;
   t.tm_sec = (int)record->second;
   return t;
}

} // namespace

Bool
TimeUtil_CheckDate(unsigned year, unsigned month, unsigned day)
{
   // The month range is tested before MonthLength is called, because that function indexes its
   // table with it.
   return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= MonthLength(year, month);
}

Bool
TimeUtil_CheckDateTime(const TimeUtil_DateTime *record)
{
   // Second 60 is accepted to allow for a leap second.
   return TimeUtil_CheckDate(record->year, record->month, record->day) && record->hour < 24 &&
          record->minute < 60 && record->second < 61;
}

Bool
TimeUtil_ParseDateDigits(TimeUtil_Date *date, const char *text)
{
   // The exact length lets the loops below read 4 + 2 + 2 characters without looking for the
   // terminator.
   if (strlen(text) != 8) {
      return FALSE;
   }
   unsigned values[3] = {0, 0, 0};
   static const int kWidths[] = {4, 2, 2};
   const char *p = text;
   for (int part = 0; part < 3; part++) {
      for (int i = 0; i < kWidths[part]; i++, p++) {
         if (*p < '0' || *p > '9') {
            return FALSE;
         }
         values[part] = values[part] * 10 + (unsigned)(*p - '0');
      }
   }
   // Eight digits may still name no real day: "20230229" is refused here, "20240229" passes.
   if (!TimeUtil_CheckDate(values[0], values[1], values[2])) {
      return FALSE;
   }
   *date = TimeUtil_Date{values[0], values[1], values[2]};
   return TRUE;
}

Bool
TimeUtil_ParseDateText(TimeUtil_Date *date, const char *text)
{
   size_t length = strlen(text);

   if (length == 10) {
      char separator = text[4];
      // Both separators must be the same character, so "2024-02/29" is refused.
      if ((separator != '-' && separator != '/') || text[7] != separator) {
         return FALSE;
      }
      // Dropping the separators turns "2024-02-29" into "20240229", which leaves the digit and
      // range checks to the one parser.
      char digits[9];
      memcpy(digits, text, 4);
      memcpy(digits + 4, text + 5, 2);
      memcpy(digits + 6, text + 8, 2);
      digits[8] = '\0';
      return TimeUtil_ParseDateDigits(date, digits);
   }
   return length == 8 && TimeUtil_ParseDateDigits(date, text);
}

Bool
TimeUtil_RecordEarlier(const TimeUtil_DateTime *a, const TimeUtil_DateTime *b)
{
   const unsigned av[] = {a->year, a->month, a->day, a->hour, a->minute, a->second};
   const unsigned bv[] = {b->year, b->month, b->day, b->hour, b->minute, b->second};

   // The first field that differs, from the year downwards, decides. Equal records fall through to
   // FALSE, so the order is strict.
   for (size_t i = 0; i < CS_ARRAYSIZE(av); i++) {
      if (av[i] != bv[i]) {
         return av[i] < bv[i];
      }
   }
   return FALSE;
}

int
TimeUtil_DayDistance(const TimeUtil_Date *a, const TimeUtil_Date *b)
{
   // Positive when b is the later date: from 2024-02-28 to 2024-03-01 the distance is 2.
   return (int)(DayNumber(b) - DayNumber(a));
}

void
TimeUtil_AddDays(TimeUtil_Date *date, unsigned days)
{
   TimeUtil_Date result;

   // A result whose year does not fit leaves the date as it was, and the caller is not told.
   if (DateOfDayNumber(DayNumber(date) + days, &result)) {
      *date = result;
   }
}

Bool
TimeUtil_SubtractDays(TimeUtil_Date *date, unsigned days)
{
   TimeUtil_Date result;

   // Going back past 0001-01-01 returns FALSE with the date unchanged.
   if (!DateOfDayNumber(DayNumber(date) - (int64_t)days, &result)) {
      return FALSE;
   }
   *date = result;
   return TRUE;
}

unsigned
TimeUtil_DaysUntil(const TimeUtil_Date *date)
{
   TimeUtil_Date today;

   LocalToday(&today);
   int64_t distance = DayNumber(date) - DayNumber(&today);
   // Today and past dates both give 0, so the result cannot tell them apart.
   if (distance <= 0) {
      return 0;
   }
   return distance > kDaysUntilLimit ? kDaysUntilLimit : (unsigned)distance;
}

Bool
TimeUtil_LimitEarlier(const TimeUtil_Expiration *a, const TimeUtil_Expiration *b)
{
   // A limit that does not expire is never the earlier one, and any expiring limit comes before
   // it. Two limits without expiry, or on the same day, give FALSE.
   if (!a->expires) {
      return FALSE;
   }
   if (!b->expires) {
      return TRUE;
   }
   return DayNumber(&a->when) < DayNumber(&b->when);
}

void
TimeUtil_LimitClear(TimeUtil_Expiration *limit)
{
   // The date itself keeps its old value; TimeUtil_LimitEarlier reads it only when expires is set.
   limit->expires = FALSE;
}

unsigned
TimeUtil_CurrentRecord(Bool local, TimeUtil_DateTime *record)
{
   time_t now = time(NULL);
   struct tm t;

   if ((local ? localtime_r(&now, &t) : gmtime_r(&now, &t)) == NULL) {
      Fatal_Verify(kSourceFile, kBrokenClockLine);
   }
   record->year = (unsigned)t.tm_year + 1900;
   record->month = (unsigned)t.tm_mon + 1;
   record->day = (unsigned)t.tm_mday;
   record->hour = (unsigned)t.tm_hour;
   record->minute = (unsigned)t.tm_min;
   record->second = (unsigned)t.tm_sec;
   return record->second;
}

void
TimeUtil_CurrentTimeval(struct timeval *out)
{
   gettimeofday(out, NULL);
}

time_t
TimeUtil_LocalRecordToSeconds(const TimeUtil_DateTime *record)
{
   struct tm t = RecordToTm(record);

   // A negative value makes mktime work out whether daylight saving applies. The zero left by
   // RecordToTm would declare standard time and shift summer records.
   t.tm_isdst = -1;
   return mktime(&t);
}

time_t
TimeUtil_UtcRecordToSeconds(const TimeUtil_DateTime *record)
{
   if (record->year < 1970) {
      return -1;
   }
   struct tm t = RecordToTm(record);
   return timegm(&t);
}

char *
TimeUtil_FormatCtime(time_t seconds)
{
   char text[32];

   // ctime_r needs room for at least 26 bytes and ends its text with a newline, which is removed
   // below. The caller owns the returned copy.
   if (ctime_r(&seconds, text) == NULL) {
      return NULL;
   }
   size_t length = strlen(text);
   if (length > 0 && text[length - 1] == '\n') {
      text[length - 1] = '\0';
   }
   return Util_SafeStrdup(text);
}

int
TimeUtil_NtTimeToUnixTime(struct timespec *out, uint64_t ntTime)
{
   // Without this test the unsigned subtraction below would wrap for times before 1970.
   if (ntTime < TIMEUTIL_NT_EPOCH_OFFSET) {
      out->tv_sec = 0;
      out->tv_nsec = 0;
      return -1;
   }
   uint64_t since1970 = ntTime - TIMEUTIL_NT_EPOCH_OFFSET;
   // NT time counts units of 100 ns, 10000000 to the second: 15000000 units after the epoch give 1
   // second and 500000000 nanoseconds.
   out->tv_sec = (time_t)(since1970 / 10000000u);
   out->tv_nsec = (long)(since1970 % 10000000u * 100u);
   return 0;
}

/*
 * Worked out in 128 bits, where no product of the arguments overflows; a time
 * the 64 bits of an NT time cannot hold answers the nearer end of their range.
 */
uint64_t
TimeUtil_UnixTimeToNtTime(int64_t seconds, int64_t nanoseconds)
{
   // Nanoseconds that do not fill a 100 ns unit are dropped: 250 adds 2 units.
   __int128 ntTime =
      (__int128)TIMEUTIL_NT_EPOCH_OFFSET + (__int128)seconds * 10000000 + nanoseconds / 100;

   if (ntTime < 0) {
      return 0;
   }
   if (ntTime > (__int128)UINT64_MAX) {
      return UINT64_MAX;
   }
   return (uint64_t)ntTime;
}

int
TimeUtil_WindowsZoneOfLocalTime(char **name)
{
   time_t now = time(NULL);
   struct tm t;

   if (localtime_r(&now, &t) == NULL) {
      return -1;
   }
   // tm_gmtoff includes daylight saving, so an hour is taken off while it applies: 7200 seconds in
   // summer give 120 - 60 = 60, the standard offset the table holds.
   long offset = t.tm_gmtoff / 60 - (t.tm_isdst > 0 ? 60 : 0);
   for (const WindowsZone &zone : kZones) {
      if (zone.offsetMinutes == offset) {
         *name = Util_SafeStrdup(zone.name);
         return zone.index;
      }
   }
   // An offset without a row, such as 765 minutes, ends here with the name never written. On a
   // match the caller owns the name.
   return -1;
}
