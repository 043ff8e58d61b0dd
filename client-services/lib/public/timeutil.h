/*
 * Calendar and clock functions: date records and their checks, day
 * arithmetic on the Gregorian calendar, seconds since 1970 against 100-ns
 * intervals since 1601 (NT time), the current time as a record, and the
 * Windows time-zone index of the local zone.
 *
 *    TimeUtil_Date date;
 *    if (TimeUtil_ParseDateText(&date, "2024-03-01")) {
 *       TimeUtil_SubtractDays(&date, 1);            // 2024-02-29
 *    }
 *    char *now = TimeUtil_FormatCtime(time(NULL)); // caller frees
 *
 * No shared state; the local-time functions use the process's time zone.
 */
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "lib/public/csTypes.h"

typedef struct TimeUtil_Date {
   unsigned year;
   unsigned month; // 1 to 12
   unsigned day;   // 1 to 31
} TimeUtil_Date;

typedef struct TimeUtil_DateTime {
   unsigned year;
   unsigned month;
   unsigned day;
   unsigned hour;
   unsigned minute;
   unsigned second;
} TimeUtil_DateTime;

typedef struct TimeUtil_Expiration {
   Bool expires; // clearing writes a zero byte here
   TimeUtil_Date when;
} TimeUtil_Expiration;

/* 100-ns intervals from 1601-01-01 to 1970-01-01. */
constexpr uint64_t TIMEUTIL_NT_EPOCH_OFFSET = 116444736000000000ull;

Bool TimeUtil_CheckDate(unsigned year, unsigned month, unsigned day);
Bool TimeUtil_CheckDateTime(const TimeUtil_DateTime *record);

/* Exactly eight digits YYYYMMDD forming a valid date. */
Bool TimeUtil_ParseDateDigits(TimeUtil_Date *date, const char *text);

/* "YYYY-MM-DD", "YYYY/MM/DD" (one separator twice) or "YYYYMMDD". */
Bool TimeUtil_ParseDateText(TimeUtil_Date *date, const char *text);

/* TRUE when a is before b. */
Bool TimeUtil_RecordEarlier(const TimeUtil_DateTime *a, const TimeUtil_DateTime *b);

/* Days from a to b: positive when b is later. */
int TimeUtil_DayDistance(const TimeUtil_Date *a, const TimeUtil_Date *b);

void TimeUtil_AddDays(TimeUtil_Date *date, unsigned days);

/* FALSE, leaving the date, when the year would fall below 1. */
Bool TimeUtil_SubtractDays(TimeUtil_Date *date, unsigned days);

/* Days from today (local) until date: 0 for today or the past, at most 4097. */
unsigned TimeUtil_DaysUntil(const TimeUtil_Date *date);

/* An unset a is never earlier; a set a is earlier than an unset b; else the dates compare. */
Bool TimeUtil_LimitEarlier(const TimeUtil_Expiration *a, const TimeUtil_Expiration *b);
void TimeUtil_LimitClear(TimeUtil_Expiration *limit);

/* Now as a local or UTC record; returns the seconds field. */
unsigned TimeUtil_CurrentRecord(Bool local, TimeUtil_DateTime *record);
void TimeUtil_CurrentTimeval(struct timeval *out);

time_t TimeUtil_LocalRecordToSeconds(const TimeUtil_DateTime *record);
time_t TimeUtil_UtcRecordToSeconds(const TimeUtil_DateTime *record); // -1 before 1970

/* ctime's text without its newline, new string; NULL when ctime fails. */
char *TimeUtil_FormatCtime(time_t seconds);

/* {0, 0} and -1 before 1970; else 0. */
int TimeUtil_NtTimeToUnixTime(struct timespec *out, uint64_t ntTime);
/* Before 1601 answers 0, past the last NT time UINT64_MAX. */
uint64_t TimeUtil_UnixTimeToNtTime(int64_t seconds, int64_t nanoseconds);

/* The index and new UTF-8 name of the local standard zone; -1 and no name when none matches. */
int TimeUtil_WindowsZoneOfLocalTime(char **name);
